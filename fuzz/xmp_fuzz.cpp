// Any text: the XMP reader never crashes or hangs; a record it reads holds only values the stored
// JSON form can carry, and the packet written from that record is well-formed and reads again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "domain/edit/edit_settings.hpp"
#include "xmp/xmp_adapter.hpp"

namespace {

using namespace corlith;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto read = xmp::xmp_to_settings(text);
    if (!read) {
        if (read.error().kind != xmp::XmpError::Kind::Parse) broken("a reader failure that is not a parse error");
        return 0;
    }
    auto stored = edit::serialize_edit_settings_json(read->settings);
    if (!stored) broken("a read record cannot be written as JSON");
    auto reloaded = edit::edit_settings_from_text(*stored);
    if (!reloaded || !(*reloaded == read->settings)) broken("a read record does not survive its JSON form");

    xmp::XmpDocument doc = xmp::settings_to_xmp(read->settings);
    auto again = xmp::xmp_to_settings(doc.text);
    if (!again) broken("a written packet does not read");
    const edit::EditMetadata& m = read->settings.metadata;
    if (again->settings.metadata.caption != m.caption || again->settings.metadata.copyright != m.copyright)
        broken("a caption or copyright text changed through a written packet");
    // Every kept attribute comes back with the same text, line ends and tabs included, or was left
    // out with a note.
    for (const auto& [name, value] : read->settings.extra_members) {
        auto it = again->settings.extra_members.find(name);
        const std::string* before = value.if_string();
        const std::string* after = it == again->settings.extra_members.end() ? nullptr : it->second.if_string();
        if (before && after && *after == *before) continue;
        bool noted = false;
        for (const auto& note : doc.report.unsupported) noted = noted || note.field == name;
        if (!noted) broken("a kept attribute was lost without a note");
    }
    return 0;
}
