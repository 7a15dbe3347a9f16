// Folder import, stacks: each RAW file with its JPEG, when the camera wrote both.
#include <optional>
#include <unordered_map>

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
    const auto pairs = [&](std::size_t raw, std::size_t jpeg) {
        if (jpeg == raw || cands[jpeg].kind != FileKind::Jpeg || cands[jpeg].stem != cands[raw].stem) return false;
        const std::int64_t dt = cands[jpeg].time - cands[raw].time;
        return dt <= pair_window_seconds && dt >= -pair_window_seconds;
    };
    struct Stack {
        ImageId primary;  // the RAW file
        std::vector<ImageId> members;
    };
    std::vector<Stack> stacks;
    std::unordered_map<std::size_t, std::size_t> stack_of_jpeg;  // entry index to stack
    for (std::size_t r = 0; r < entries.size(); ++r) {
        if (cands[r].kind != FileKind::Raw) continue;
        std::optional<std::size_t> free, taken;
        for (std::size_t j = 0; j < entries.size() && !free; ++j) {
            if (!pairs(r, j)) continue;
            if (!stack_of_jpeg.contains(j)) free = j;
            else if (!taken) taken = j;
        }
        if (free) {
            stack_of_jpeg.emplace(*free, stacks.size());
            stacks.push_back({entries[r].image_id, {entries[*free].image_id}});
        } else if (taken) {
            // Two RAW files of one shot (a camera's and its DNG) and their JPEG: one stack, since
            // the JPEG can be a member of one only.
            stacks[stack_of_jpeg.at(*taken)].members.push_back(entries[r].image_id);
        }
    }
    for (const Stack& s : stacks) {
        if (auto g = catalog.ensure_image_group(s.primary, s.members); !g) return std::unexpected(g.error());
    }
    return {};
}

}  // namespace corlith::catalog
