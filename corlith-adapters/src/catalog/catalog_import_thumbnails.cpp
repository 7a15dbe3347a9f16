// Folder import, reads and thumbnails: each file is read once for what its row lacks (thumbnail,
// pixel size and shot together, or the shot alone), on every core without the lock (decoding is
// the slow part); what was read is stored under the lock a chunk at a time, each chunk in one
// transaction with the stacks of its files, while the next ones are being read; the entries of the
// chunk are read back after it.
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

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

using Thumbnail = FileThumbnail;  // with the size and shot read on the way

// Reads a list of files on worker threads, in list order as far as the workers take them, and
// keeps what each gave until the caller has taken it a chunk at a time. `weigh(i)` is the number of
// bytes reading file i takes in memory, `make(i)` the read.
class ThumbnailMakers {
public:
    template <class Weigh, class Make>
    ThumbnailMakers(std::size_t files, Weigh weigh, Make make) : files_(files), made_(files), ready_(files) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        const std::size_t count = std::min<std::size_t>(cores, files);
        for (std::size_t i = 0; i < count; ++i) {
            try {
                workers_.emplace_back([this, weigh, make] { work(weigh, make); });
            } catch (const std::system_error&) {
                break;  // the workers started so far do the work
            }
        }
        if (workers_.empty()) {
            // No thread to be had: make them all here, before the first chunk is asked for.
            std::unique_lock lock(mutex_);
            unbounded_ = true;
            lock.unlock();
            work(weigh, make);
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
    template <class Weigh, class Make>
    void work(const Weigh& weigh, const Make& make) {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stopping_ || next_ >= files_ || unbounded_ || next_ < taken_ + thumbnails_ahead;
            });
            if (stopping_ || next_ >= files_) return;
            const std::size_t i = next_++;
            lock.unlock();
            const std::uint64_t bytes = weigh(i);
            lock.lock();
            // In list order, so a large file waiting for room is not passed by small ones for ever.
            changed_.wait(lock, [&] {
                return admitted_ == i && (in_flight_ == 0 || in_flight_ + bytes <= bytes_in_flight);
            });
            ++admitted_;
            in_flight_ += bytes;
            changed_.notify_all();
            lock.unlock();
            Thumbnail thumb = make(i);
            lock.lock();
            in_flight_ -= bytes;
            made_[i] = std::move(thumb);
            ready_[i] = true;
            while (done_ < files_ && ready_[done_]) ++done_;
            changed_.notify_all();
        }
    }

    const std::size_t files_;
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

// The import warning of a thumbnail the catalog could not take: the file is registered without it
// and gets it from the next import.
std::string thumbnail_warning(const std::string& path, const sqlite::Error& e) {
    return "Failed to store the thumbnail of " + path + ": " + e.message;
}

}  // namespace

FileThumbnail CatalogAdapter::make_thumbnail(const std::filesystem::path& path) const {
    return read_file_thumbnail(path, options_.raw_thumbnails.get());
}

CatalogResult<std::vector<CatalogEntry>> CatalogAdapter::complete_files(const std::vector<ImportedFile>& files) {
    std::vector<CatalogEntry> entries;
    if (files.empty()) return entries;
    // The thumbnail's read gives the size and shot too; a file that lacks neither is only asked for
    // its shot, which costs its header.
    const auto full_read = [&](std::size_t i) { return files[i].thumbnail || files[i].size; };
    ThumbnailMakers makers(
        files.size(), [&](std::size_t i) { return full_read(i) ? file_size(files[i].path) : 0; },
        [&](std::size_t i) {
            return full_read(i) ? make_thumbnail(files[i].path)
                                : read_file_shot(files[i].path, options_.raw_thumbnails.get());
        });
    // Files of this import whose reads are not stored yet.
    std::unordered_set<ImageId> pending;
    for (const ImportedFile& f : files) pending.insert(f.id);

    for (std::size_t start = 0; start < files.size(); start += thumbnail_chunk) {
        const std::size_t end = std::min(files.size(), start + thumbnail_chunk);
        const std::vector<Thumbnail> reads = makers.take(start, end);
        for (std::size_t i = start; i < end; ++i) pending.erase(files[i].id);
        std::vector<std::string> warnings;
        {
            std::lock_guard lock(mutex_);
            // One commit for the chunk. Its stacks are made in the same transaction as its
            // thumbnails, so a file with its thumbnail has had its pairing.
            std::optional<sqlite::Error> failure;  // the chunk's writes stopped here
            auto batch = sqlite::Transaction::begin(conn_, "BEGIN IMMEDIATE");
            if (!batch) failure = batch.error();
            for (std::size_t i = start; i < end && !failure; ++i) {
                const ImportedFile& f = files[i];
                const Thumbnail& read = reads[i - start];
                if ((f.shot && read.shot) || (f.size && read.width > 0 && read.height > 0)) {
                    // A shot or size that cannot be stored is missing, and read again next time.
                    Thumbnail wanted{std::nullopt, read.width, read.height, f.shot ? read.shot : std::nullopt};
                    if (auto r = store_read_locked(f.id, wanted, f.size); !r && !conn_.in_transaction()) failure = r.error();
                }
                if (failure || !f.thumbnail || !read.jpeg) continue;
                auto stmt = conn_.prepare("INSERT OR REPLACE INTO thumbnails (image_id, data) VALUES (?1, ?2)");
                sqlite::Result<void> r = stmt ? sqlite::Result<void>{} : std::unexpected(stmt.error());
                if (r) r = stmt->bind(1, static_cast<std::int64_t>(f.id));
                if (r) r = stmt->bind_blob(2, *read.jpeg);
                if (r) r = stmt->run();
                if (r) continue;
                if (conn_.in_transaction()) {
                    warnings.push_back(thumbnail_warning(f.path, r.error()));
                } else {
                    failure = r.error();  // the library rolled the whole chunk back
                }
            }
            for (std::size_t i = start; i < end && !failure; ++i) {
                if (!files[i].pairing) continue;
                if (auto stacked = stack_with_partners_locked(files[i], pending); !stacked) {
                    // Nothing of the chunk is kept: its files are read and stacked again next time.
                    return std::unexpected(stacked.error());
                }
            }
            if (!failure) {
                if (auto committed = batch->commit(); !committed) failure = committed.error();
            }
            if (failure) {
                // Nothing of the chunk was kept: every thumbnail it was to store is missing.
                warnings.clear();
                for (std::size_t i = start; i < end; ++i) {
                    if (files[i].thumbnail && reads[i - start].jpeg) warnings.push_back(thumbnail_warning(files[i].path, *failure));
                }
            }
            for (std::size_t i = start; i < end; ++i) {
                if (!files[i].added) continue;
                // An entry that cannot be read, or whose row is gone, is left out.
                auto entry = load_entry_locked(files[i].id);
                if (entry && *entry) entries.push_back(std::move(**entry));
            }
        }
        // The sink may call into the catalog, so it is called without the lock.
        for (const std::string& w : warnings) warn(w);
    }
    return entries;
}

}  // namespace corlith::catalog
