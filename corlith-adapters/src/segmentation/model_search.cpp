/*
 * Finds a model file by trying an ordered list of places and taking the first that exists and is
 * not a directory. Paths relative to the working directory come first, then the program's folder,
 * then the user's data folder, so an earlier copy hides a later one. A folder that cannot be
 * determined just leaves its entries out. Building the list does not touch the disk; the resolver
 * does the checking.
 */
#include <cstdlib>
#include <system_error>

#include "domain/text/utf8.hpp"
#include "segmentation/ai_segmentation_adapter.hpp"

namespace corlith::segmentation {

namespace {

// The UI project's folder in the source tree; the compiled UI keeps its assets in "assets" under
// the bundle's "data" folder.
constexpr const char* kUiProject = "corlith";

}  // namespace

std::vector<std::filesystem::path> model_search_candidates(std::string_view file_name,
                                                           const std::optional<std::filesystem::path>& program,
                                                           const std::optional<std::filesystem::path>& user_data) {
    using std::filesystem::path;
    // With an absolute name every candidate is that same path, since `/` drops its left side when
    // the right one is absolute.
    const path f{std::string(file_name)};
    std::vector<path> c = {
        f,
        path("assets/models") / f,
        path("models") / f,
        path(kUiProject) / "assets/models" / f,
        path("..") / kUiProject / "assets/models" / f,
        path("data") / "assets/models" / f,
    };
    if (program) {
        const path& e = *program;
        c.push_back(e / f);
        c.push_back(e / "models" / f);
        c.push_back(e / "assets/models" / f);
        c.push_back(e / "data" / "assets/models" / f);
        // Climbs three levels: from /p/build/x/bin this is /p/assets/models.
        c.push_back(e / "../../../assets/models" / f);
        c.push_back(e / "../../.." / kUiProject / "assets/models" / f);
    }
    if (user_data) {
        c.push_back(*user_data / "Corlith/models/bundled" / f);
        c.push_back(*user_data / "Corlith/models/optional" / f);
    }
    return c;
}

std::optional<std::filesystem::path> user_data_folder() {
    // As the XDG base-directory rules say: a relative value is ignored.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/' && text::is_valid_utf8(xdg))
        return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && *home && text::is_valid_utf8(home))
        return std::filesystem::path(home) / ".local/share";
    return std::nullopt;
}

std::optional<std::filesystem::path> program_folder() {
    std::error_code ec;
    // The link names the running executable whatever the working directory is; where it cannot be
    // read, the program's places are left out.
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::optional<std::filesystem::path> AiSegmentationAdapter::resolve_model_path(std::string_view file_name) {
    for (const std::filesystem::path& candidate : model_search_candidates(file_name, program_folder(), user_data_folder())) {
        std::error_code ec;
        const auto status = std::filesystem::status(candidate, ec);
        // One unreadable candidate must not end the search, so an error is skipped like a missing
        // file.
        if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) continue;
        // Sessions are kept per path: an absolute one stays right if the working directory changes.
        std::filesystem::path found = std::filesystem::absolute(candidate, ec);
        return ec ? candidate : found;
    }
    return std::nullopt;
}

}  // namespace corlith::segmentation
