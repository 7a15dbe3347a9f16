#include "api/sync_json.hpp"

#include "domain/json/record.hpp"

namespace corlith::json {

template <> struct Record<session::SyncResult> {
    using R = session::SyncResult;
    static constexpr std::string_view name = "SyncResult";
    static constexpr auto fields = std::tuple{
        field<&R::image_id>("image_id"),
        field<&R::policy>("policy"),
        field<&R::changed>("changed"),
        field<&R::warnings>("warnings"),
        field<&R::error>("error", Presence::Optional),
    };
};

}  // namespace corlith::json

namespace corlith::api {

std::string sync_results_to_json(const std::vector<session::SyncResult>& results) {
    std::string out;
    // Texts repaired to UTF-8 by the writer and no path: the write cannot fail.
    (void)json::append_text(out, results);
    return out;
}

}  // namespace corlith::api
