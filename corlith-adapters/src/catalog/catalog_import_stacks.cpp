// Folder import, stacks: each RAW file with its JPEG, when the camera wrote both.
#include <unordered_set>

#include "catalog/catalog_import.hpp"
#include "domain/file_kind/file_kind.hpp"

namespace corlith::catalog {

namespace {

constexpr std::int64_t pair_window_seconds = 43200;

struct Candidate {
    std::string stem;
    file_kind::FileKind kind;
    std::int64_t time;
};

}  // namespace

CatalogResult<void> stack_raw_with_jpeg(ports::CatalogPort& catalog, const std::vector<CatalogEntry>& entries) {
    using file_kind::FileKind;
    std::vector<Candidate> cands;
    cands.reserve(entries.size());
    for (const auto& e : entries) {
        cands.push_back({file_kind::stem(e.file_name), file_kind::classify(e.file_name), e.capture_time});
    }
    std::unordered_set<ImageId> grouped;
    for (std::size_t r = 0; r < entries.size(); ++r) {
        if (cands[r].kind != FileKind::Raw || grouped.contains(entries[r].image_id)) continue;
        for (std::size_t j = 0; j < entries.size(); ++j) {
            if (j == r || cands[j].kind != FileKind::Jpeg || grouped.contains(entries[j].image_id)) continue;
            if (cands[j].stem != cands[r].stem) continue;
            const std::int64_t dt = cands[j].time - cands[r].time;
            if (dt > pair_window_seconds || dt < -pair_window_seconds) continue;
            // The RAW file is the stack's primary.
            auto g = catalog.ensure_image_group(entries[r].image_id, {entries[j].image_id});
            if (!g) return std::unexpected(g.error());
            grouped.insert(entries[r].image_id);
            grouped.insert(entries[j].image_id);
            break;
        }
    }
    return {};
}

}  // namespace corlith::catalog
