// Any text: the edit-record readers never crash or hang; a stored text that loads is written back
// to a text that loads as the same record; whatever the text readers accept is written back and
// read again as the same record, and the tree reader gives that record too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "domain/edit/api_readers.hpp"
#include "domain/edit/settings_loader.hpp"
#include "domain/json/reader.hpp"

namespace {

using namespace corlith::edit;
namespace json = corlith::json;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void check_loader(std::string_view text) {
    auto loaded = parse_edit_settings_json(text);
    if (!loaded) return;
    auto written = serialize_edit_settings_json(*loaded);
    if (!written) broken("a loaded record could not be written");
    auto again = parse_edit_settings_json(*written);
    if (!again) broken("a written record does not load");
    if (!(*again == *loaded)) broken("a written record loads as another record");
    if (*serialize_edit_settings_json(*again) != *written) broken("writing is not stable");
}

void check_settings_text(std::string_view text) {
    auto read = edit_settings_from_text(text);
    if (!read) return;
    auto written = serialize_edit_settings_json(*read);
    auto again = edit_settings_from_text(*written);
    if (!again || !(*again == *read)) broken("settings text does not read back");
    auto via_tree = edit_settings_from_value(edit_settings_to_value(*read));
    if (!via_tree || !(*via_tree == *read)) broken("settings tree does not read back");
    auto tree = json::parse(text);
    if (!tree) broken("text reader accepted what the parser refuses");
    auto from_tree = edit_settings_from_value(std::move(*tree));
    if (!from_tree || !(*from_tree == *read)) broken("settings readers disagree");
}

void check_command_text(std::string_view text) {
    auto read = command_from_text(text);
    auto tree = json::parse(text);
    if (read && !tree) broken("command text reader accepted what the parser refuses");
    if (tree) {
        auto from_tree = command_from_value(std::move(*tree));
        // The tree reader takes no array payloads, so it may refuse what the text reader takes;
        // what both take must agree (a repeated key aside, which only the tree reader allows).
        if (read && from_tree && !(*from_tree == *read)) broken("command readers disagree");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    check_loader(text);
    check_settings_text(text);
    check_command_text(text);
    (void)read_sync_targets(text);
    (void)read_local_adjustment_params_argument(text);
    (void)read_sync_selection_argument(text);
    return 0;
}
