/*
 * Turns the JSON text of an API call's argument into a typed record, or into the complete error
 * text the call returns. Most readers here pass the text to a JSON reader and let prefixed put the
 * argument's kind in front of a failure. The sync target list is instead walked element by
 * element, with messages of its own for a bad id or policy.
 */
#include "domain/edit/api_readers.hpp"

#include <utility>

#include "domain/json/record.hpp"

namespace corlith::edit {
namespace {

// A successful value is moved through untouched. A failure builds a new string, so prefix "Invalid
// command JSON: " and reader message "x" give "Invalid command JSON: x".
template <class T> std::expected<T, std::string> prefixed(std::expected<T, std::string>&& r, std::string_view prefix) {
    if (r) return std::move(r);
    std::string message(prefix);
    message += r.error();
    return std::unexpected(std::move(message));
}

}  // namespace

std::expected<EditSettings, std::string> read_edit_settings_argument(std::string_view text) {
    return prefixed(edit_settings_from_text(text), "Invalid settings JSON: ");
}

std::expected<Command, std::string> read_command_argument(std::string_view text) {
    return prefixed(command_from_text(text), "Invalid command JSON: ");
}

std::expected<LocalAdjustmentParams, std::string> read_local_adjustment_params_argument(std::string_view text) {
    return prefixed(json::read_text<LocalAdjustmentParams>(text), "Invalid params JSON: ");
}

std::expected<SyncSelection, std::string> read_sync_selection_argument(std::string_view text) {
    return prefixed(json::read_text<SyncSelection>(text), "Invalid selection JSON: ");
}

// Stops at the first bad element and returns only its error, dropping the targets collected so
// far. An empty array gives an empty list, and repeated ids are kept as separate requests.
std::expected<std::vector<SyncTargetRequest>, std::string> read_sync_targets(std::string_view text) {
    auto items = json::read_text<std::vector<json::Value>>(text);
    if (!items) return std::unexpected("Invalid targets JSON: " + items.error());
    std::vector<SyncTargetRequest> out;
    out.reserve(items->size());
    for (const json::Value& item : *items) {
        const json::Object* o = item.if_object();
        const std::uint64_t* id = nullptr;
        if (o) {
            if (auto it = o->find("image_id"); it != o->end()) id = it->second.if_uint();
        }
        // id is set only when the element is an object, so past this check o is not null and the
        // policy lookup can use it.
        if (!id) return std::unexpected(std::string("Each target needs an \"image_id\" (u64)"));
        SyncTargetRequest request{*id, SyncPolicy::Skip};
        if (auto it = o->find("policy"); it != o->end()) {
            if (const std::string* name = it->second.if_string()) {
                // The match is exact and case-sensitive: "merge" is taken, "Merge" ends the read
                // as an unknown policy.
                if (*name == "overwrite") request.policy = SyncPolicy::Overwrite;
                else if (*name == "merge") request.policy = SyncPolicy::Merge;
                else if (*name == "skip") request.policy = SyncPolicy::Skip;
                else return std::unexpected("Unknown sync policy: " + *name);
            }
        }
        out.push_back(request);
    }
    return out;
}

}  // namespace corlith::edit
