// Folder import, entries and thumbnails: entries are read back a chunk at a time under the lock;
// thumbnails are made a chunk at a time without it (decoding is the slow part), then stored under it.
#include <algorithm>

#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

namespace {

constexpr std::size_t thumbnail_chunk = 32;

}  // namespace

std::optional<std::vector<std::uint8_t>> CatalogAdapter::make_thumbnail(const std::filesystem::path& path) const {
    return make_file_thumbnail(path, options_.raw_thumbnails.get());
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

void CatalogAdapter::add_thumbnails(const std::vector<ImportedFile>& files) {
    std::vector<const ImportedFile*> wanted;
    for (const ImportedFile& f : files)
        if (f.thumbnail) wanted.push_back(&f);
    for (std::size_t start = 0; start < wanted.size(); start += thumbnail_chunk) {
        const std::size_t end = std::min(wanted.size(), start + thumbnail_chunk);
        std::vector<std::optional<std::vector<std::uint8_t>>> thumbs;
        thumbs.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) thumbs.push_back(make_thumbnail(wanted[i]->path));

        std::lock_guard lock(mutex_);
        for (std::size_t i = start; i < end; ++i) {
            const auto& thumb = thumbs[i - start];
            if (!thumb) continue;
            auto stmt = conn_.prepare("INSERT OR REPLACE INTO thumbnails (image_id, data) VALUES (?1, ?2)");
            if (!stmt) continue;
            if (!stmt->bind(1, static_cast<std::int64_t>(wanted[i]->id)) || !stmt->bind_blob(2, *thumb)) continue;
            (void)stmt->run();  // a thumbnail that cannot be stored is simply missing
        }
    }
}

}  // namespace corlith::catalog
