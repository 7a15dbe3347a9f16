// Folder import, thumbnails: made a chunk at a time without the lock (decoding is the slow part),
// then stored, and the chunk's entries read back, under it.
#include <algorithm>

#include "catalog/catalog_adapter.hpp"

namespace corlith::catalog {

namespace {

constexpr std::size_t thumbnail_chunk = 32;

}  // namespace

std::optional<std::vector<std::uint8_t>> CatalogAdapter::make_thumbnail(const std::filesystem::path& path) const {
    return make_file_thumbnail(path, options_.raw_thumbnails.get());
}

std::vector<CatalogEntry> CatalogAdapter::add_thumbnails(const std::vector<ImportedFile>& files) {
    std::vector<CatalogEntry> entries;
    for (std::size_t start = 0; start < files.size(); start += thumbnail_chunk) {
        const std::size_t end = std::min(files.size(), start + thumbnail_chunk);
        std::vector<std::optional<std::vector<std::uint8_t>>> thumbs;
        thumbs.reserve(end - start);
        for (std::size_t i = start; i < end; ++i) thumbs.push_back(make_thumbnail(files[i].path));

        std::lock_guard lock(mutex_);
        for (std::size_t i = start; i < end; ++i) {
            const auto& thumb = thumbs[i - start];
            if (!thumb) continue;
            auto stmt = conn_.prepare("INSERT OR REPLACE INTO thumbnails (image_id, data) VALUES (?1, ?2)");
            if (!stmt) continue;
            if (!stmt->bind(1, static_cast<std::int64_t>(files[i].id)) || !stmt->bind_blob(2, *thumb)) continue;
            (void)stmt->run();  // a thumbnail that cannot be stored is simply missing
        }
        for (std::size_t i = start; i < end; ++i) {
            auto entry = load_entry_locked(files[i].id);
            if (entry && *entry) entries.push_back(std::move(**entry));
        }
    }
    return entries;
}

}  // namespace corlith::catalog
