// Folder import, entries and thumbnails: entries are read back a chunk at a time under the lock;
// thumbnails, with the pixel sizes read on the way, are made on every core without it (decoding is
// the slow part) and stored under it a chunk at a time, each chunk in one transaction, while the
// next ones are being made.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

namespace {

constexpr std::size_t thumbnail_chunk = 32;
// Thumbnails made ahead of the chunk being stored, at most: enough that no maker waits for the
// store, few enough that finished thumbnails do not pile up in memory.
constexpr std::size_t thumbnails_ahead = 4 * thumbnail_chunk;
// The bytes of the files being read and decoded at once, at most: a camera file per core fits many
// times over, while huge scans are taken a few at a time. A file larger than this is taken alone.
constexpr std::uint64_t bytes_in_flight = std::uint64_t{1} << 30;

std::uint64_t file_size(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

using Thumbnail = FileThumbnail;  // with the size read on the way

// Makes the thumbnails of a list of files on worker threads, in list order as far as the workers
// take them, and keeps them until the caller has taken them a chunk at a time.
class ThumbnailMakers {
public:
    template <class Make>
    ThumbnailMakers(const std::vector<const std::string*>& paths, Make make) : paths_(paths), made_(paths.size()), ready_(paths.size()) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t count = std::min<std::size_t>(cores, paths.size());
        for (std::size_t i = 0; i < count; ++i) {
            try {
                workers_.emplace_back([this, make] { work(make); });
            } catch (const std::system_error&) {
                break;  // the workers started so far do the work
            }
        }
        if (workers_.empty()) {
            // No thread to be had: make them all here, before the first chunk is asked for.
            std::unique_lock lock(mutex_);
            unbounded_ = true;
            lock.unlock();
            work(make);
        }
    }

    ~ThumbnailMakers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : workers_) t.join();
    }

    ThumbnailMakers(const ThumbnailMakers&) = delete;
    ThumbnailMakers& operator=(const ThumbnailMakers&) = delete;

    // Waits until the thumbnails of [begin, end) are made, then hands them over, which lets the
    // workers go on past them.
    std::vector<Thumbnail> take(std::size_t begin, std::size_t end) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done_ >= end; });
        std::vector<Thumbnail> out;
        out.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) out.push_back(std::move(made_[i]));
        taken_ = end;
        lock.unlock();
        changed_.notify_all();
        return out;
    }

private:
    template <class Make>
    void work(const Make& make) {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stopping_ || next_ >= paths_.size() || unbounded_ || next_ < taken_ + thumbnails_ahead;
            });
            if (stopping_ || next_ >= paths_.size()) return;
            const std::size_t i = next_++;
            lock.unlock();
            const std::uint64_t bytes = file_size(*paths_[i]);
            lock.lock();
            // In list order, so a large file waiting for room is not passed by small ones for ever.
            changed_.wait(lock, [&] {
                return admitted_ == i && (in_flight_ == 0 || in_flight_ + bytes <= bytes_in_flight);
            });
            ++admitted_;
            in_flight_ += bytes;
            changed_.notify_all();
            lock.unlock();
            Thumbnail thumb = make(*paths_[i]);
            lock.lock();
            in_flight_ -= bytes;
            made_[i] = std::move(thumb);
            ready_[i] = true;
            while (done_ < paths_.size() && ready_[done_]) ++done_;
            changed_.notify_all();
        }
    }

    const std::vector<const std::string*>& paths_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Thumbnail> made_;
    std::vector<bool> ready_;
    std::size_t next_ = 0;   // the next file to take
    std::size_t done_ = 0;   // every file before it has its thumbnail made
    std::size_t taken_ = 0;  // every file before it has been handed over
    std::size_t admitted_ = 0;  // the next file to be read and decoded
    std::uint64_t in_flight_ = 0;
    bool unbounded_ = false;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace

FileThumbnail CatalogAdapter::make_thumbnail(const std::filesystem::path& path) const {
    return read_file_thumbnail(path, options_.raw_thumbnails.get());
}

std::vector<CatalogEntry> CatalogAdapter::read_entries(const std::vector<ImportedFile>& files) {
    std::vector<CatalogEntry> entries;
    for (std::size_t start = 0; start < files.size(); start += thumbnail_chunk) {
        const std::size_t end = std::min(files.size(), start + thumbnail_chunk);
        std::lock_guard lock(mutex_);
        for (std::size_t i = start; i < end; ++i) {
            if (!files[i].pairing) continue;
            // An entry that cannot be read, or whose row is gone, is left out.
            auto entry = load_entry_locked(files[i].id);
            if (entry && *entry) entries.push_back(std::move(**entry));
        }
    }
    return entries;
}

std::unordered_map<ImageId, std::pair<std::uint32_t, std::uint32_t>> CatalogAdapter::add_thumbnails(
    const std::vector<ImportedFile>& files) {
    std::unordered_map<ImageId, std::pair<std::uint32_t, std::uint32_t>> sizes;
    std::vector<const ImportedFile*> wanted;
    std::vector<const std::string*> paths;
    for (const ImportedFile& f : files) {
        if (!f.thumbnail && !f.size) continue;
        wanted.push_back(&f);
        paths.push_back(&f.path);
    }
    if (wanted.empty()) return sizes;
    ThumbnailMakers makers(paths, [this](const std::string& path) { return make_thumbnail(path); });
    // What of a made thumbnail the file's row lacks and takes.
    const auto stores_thumbnail = [&](std::size_t i, const Thumbnail& t) { return wanted[i]->thumbnail && t.jpeg; };
    const auto stores_size = [&](std::size_t i, const Thumbnail& t) { return wanted[i]->size && t.width > 0 && t.height > 0; };
    for (std::size_t start = 0; start < wanted.size(); start += thumbnail_chunk) {
        const std::size_t end = std::min(wanted.size(), start + thumbnail_chunk);
        const std::vector<Thumbnail> thumbs = makers.take(start, end);
        bool any = false;
        for (std::size_t i = start; i < end && !any; ++i) {
            any = stores_thumbnail(i, thumbs[i - start]) || stores_size(i, thumbs[i - start]);
        }
        if (!any) continue;

        std::lock_guard lock(mutex_);
        // One commit for the chunk; a chunk that cannot be written leaves its images without
        // thumbnails and sizes, like a thumbnail that cannot be stored.
        auto batch = sqlite::Transaction::begin(conn_, "BEGIN IMMEDIATE");
        auto thumbnail = conn_.prepare("INSERT OR REPLACE INTO thumbnails (image_id, data) VALUES (?1, ?2)");
        // Only the size: the row's other columns, whoever wrote them, stay.
        auto size = conn_.prepare(
            "INSERT INTO image_metadata (image_id, width, height) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (image_id) DO UPDATE SET width = excluded.width, height = excluded.height");
        std::vector<std::pair<ImageId, std::pair<std::uint32_t, std::uint32_t>>> stored;
        for (std::size_t i = start; i < end; ++i) {
            const Thumbnail& thumb = thumbs[i - start];
            const auto id = static_cast<std::int64_t>(wanted[i]->id);
            // A thumbnail or size that cannot be stored is simply missing.
            if (thumbnail && stores_thumbnail(i, thumb)) {
                thumbnail->reset();
                if (thumbnail->bind(1, id) && thumbnail->bind_blob(2, *thumb.jpeg)) (void)thumbnail->run();
            }
            if (size && stores_size(i, thumb)) {
                size->reset();
                if (size->bind(1, id) && size->bind(2, static_cast<std::int64_t>(thumb.width)) &&
                    size->bind(3, static_cast<std::int64_t>(thumb.height)) && size->run()) {
                    stored.push_back({wanted[i]->id, {thumb.width, thumb.height}});
                }
            }
        }
        if (batch && batch->commit()) sizes.insert(stored.begin(), stored.end());
    }
    return sizes;
}

}  // namespace corlith::catalog
