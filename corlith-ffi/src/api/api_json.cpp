/*
 * Turns the core's records into the JSON that the API answers with. The field tables in the json
 * namespace drive the record writers, which append straight to a string, while the row functions
 * and the XMP report build a json::Value that json_value_to_string can print. Writers whose
 * records hold a file path return a WriteResult, because the path's bytes may not be UTF-8; the
 * others return a plain string through text_of. The XMP import answer mixes both ways: it writes
 * the report by hand and the settings as a tree, emptying its argument as it goes, so the order of
 * its steps matters.
 */
#include "api/api_json.hpp"

#include <charconv>
#include <chrono>
#include <utility>

#include "domain/json/record.hpp"
#include "domain/json/text_writer.hpp"
#include "presets/preset_package.hpp"

namespace corlith::json {

// A file path written as its bytes, which must be UTF-8 (the one failure a record writer has).
struct FsPathText {
    static std::string expected() { return PathText::expected(); }
    // Reads into a temporary first, so a text that PathText refuses leaves `out` as it was.
    static bool read(Reader& r, std::filesystem::path& out) {
        std::string s;
        if (!PathText::read(r, s)) return false;
        out = std::move(s);
        return true;
    }
    static bool read_tree(Value&& v, std::filesystem::path& out, std::string& err) {
        std::string s;
        if (!PathText::read_tree(std::move(v), s, err)) return false;
        out = std::move(s);
        return true;
    }
    // Hands over the path's native string without a conversion, which relies on that string being
    // made of bytes, as it is on POSIX systems.
    static void write(TextOut& o, const std::filesystem::path& v) { PathText::write(o, v.native()); }
    static Value to_value(const std::filesystem::path& v) { return Value(v.native()); }
};

template <> struct Enum<image::WorkingSpace> {
    static constexpr std::array<std::string_view, 2> names{"Srgb", "ProPhoto"};
};

template <> struct Record<image::ImageInfo> {
    using I = image::ImageInfo;
    static constexpr std::string_view name = "ImageInfo";
    // The order here is the order of the keys in the text, so moving an entry changes the answer.
    // The path is the one entry that goes through FsPathText, and so the one that can make the
    // writing fail.
    static constexpr auto fields = std::tuple{
        field_as<&I::file_path, FsPathText>("file_path"),
        field<&I::file_name>("file_name"),
        field<&I::width>("width"),
        field<&I::height>("height"),
        field<&I::camera_make>("camera_make", Presence::Optional),
        field<&I::camera_model>("camera_model", Presence::Optional),
        field<&I::lens_make>("lens_make", Presence::Optional),
        field<&I::lens_model>("lens_model", Presence::Optional),
        field<&I::iso>("iso", Presence::Optional),
        field<&I::aperture>("aperture", Presence::Optional),
        field<&I::shutter_speed>("shutter_speed", Presence::Optional),
        field<&I::focal_length>("focal_length", Presence::Optional),
        field<&I::date_taken>("date_taken", Presence::Optional),
        field<&I::gps_latitude>("gps_latitude", Presence::Optional),
        field<&I::gps_longitude>("gps_longitude", Presence::Optional),
        field<&I::color_space>("color_space", Presence::Optional),
        field<&I::bits_per_sample>("bits_per_sample", Presence::Optional),
        field<&I::working_space>("working_space", Presence::Optional),
    };
};

template <> struct Record<ports::CatalogEntry> {
    using E = ports::CatalogEntry;
    static constexpr std::string_view name = "CatalogEntry";
    // An entry carries a path too, which is why every function that writes entries returns a
    // WriteResult. Of the fields, color_label and flag are marked optional.
    static constexpr auto fields = std::tuple{
        field<&E::image_id>("image_id"),
        field_as<&E::file_path, FsPathText>("file_path"),
        field<&E::file_name>("file_name"),
        field<&E::file_size>("file_size"),
        field<&E::metadata>("metadata"),
        field<&E::rating>("rating"),
        field<&E::color_label>("color_label", Presence::Optional),
        field<&E::flag>("flag", Presence::Optional),
        field<&E::last_modified>("last_modified"),
        field<&E::imported_at>("imported_at"),
        field<&E::capture_time>("capture_time"),
        field<&E::capture_time_fallback>("capture_time_fallback"),
    };
};

template <> struct Record<ports::PresetSummary> {
    using S = ports::PresetSummary;
    static constexpr std::string_view name = "PresetSummary";
    // There is no path among these fields, and preset_summaries_to_json depends on that: it has no
    // way to report an error.
    static constexpr auto fields = std::tuple{
        field<&S::preset_id>("preset_id"),
        field<&S::name>("name"),
        field<&S::updated_at>("updated_at"),
    };
};

}  // namespace corlith::json

namespace corlith::api {

namespace {

// Writes that cannot fail: records without a path field, texts repaired to UTF-8 by the writer.
template <class T>
std::string text_of(const T& value) {
    // The writer's result is thrown away, so a type with a path field must not come through here:
    // its error would be lost and the caller would take the text for a good one.
    std::string out;
    (void)json::append_text(out, value);
    return out;
}

// Pads with zeros on the left up to min_digits and never cuts: 7 with two digits gives "07", 12345
// with four stays "12345". A 64-bit number has at most 20 digits, so the buffer always holds it
// and the result's error code needs no check.
void append_u64(std::string& out, std::uint64_t v, int min_digits = 1) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    for (int n = static_cast<int>(r.ptr - buf); n < min_digits; ++n) out.push_back('0');
    out.append(buf, r.ptr);
}

}  // namespace

std::string serialization_failure(std::string_view writer_error) {
    return "Serialization failed: " + std::string(writer_error);
}

WriteResult<std::string> serialize_image_info(const image::ImageInfo& info) { return json::write_text(info); }

WriteResult<std::string> serialize_catalog_entry(const ports::CatalogEntry& entry) { return json::write_text(entry); }

WriteResult<void> append_catalog_entries(std::string& out, const std::vector<ports::CatalogEntry>& entries) {
    return json::append_text(out, entries);
}

// The reserve is only a first guess: 100 entries ask for 16 + 76,800 = 76,816 bytes, and a longer
// text still grows the string. If an entry cannot be written, the error replaces the whole list;
// no partial text is returned.
WriteResult<std::string> catalog_entries_to_json(const std::vector<ports::CatalogEntry>& entries) {
    std::string out;
    // About 700 bytes per entry with its metadata: one allocation for a page of the catalog.
    out.reserve(16 + entries.size() * 768);
    if (auto r = append_catalog_entries(out, entries); !r) return std::unexpected(std::move(r.error()));
    return out;
}

std::string preset_summaries_to_json(const std::vector<ports::PresetSummary>& summaries) {
    return text_of(summaries);
}

WriteResult<std::string> serialize_preset_package(const ports::PresetPackage& package) {
    // The qualifier is needed: without it the call would find this very function and recurse
    // without end.
    return presets::serialize_preset_package(package);
}

std::string serialize_drive_folder(const ports::DriveFolder& folder) { return text_of(folder); }

std::string drive_folders_to_json(const std::vector<ports::DriveFolder>& folders) { return text_of(folders); }

std::string serialize_account_state(const ports::AccountState& state) { return text_of(state); }

// Copies the notes and leaves the report untouched, unlike xmp_import_answer, which writes the
// same shape by hand and uses its argument up. Notes keep their list order.
json::Value xmp_report_to_value(const ports::XmpReport& report) {
    auto notes = [](const std::vector<ports::XmpNote>& list) {
        json::Array a;
        a.reserve(list.size());
        for (const ports::XmpNote& n : list) a.emplace_back(json::Object{{"field", n.field}, {"reason", n.reason}});
        return json::Value(std::move(a));
    };
    return json::Object{{"converted", notes(report.converted)}, {"unsupported", notes(report.unsupported)}};
}

std::string json_value_to_string(const json::Value& value) { return json::to_text(value); }

namespace {

// The length of the text a tree writes, give or take the digits of its numbers and the escapes of
// its strings: reserved up front, the answer is not copied again each time it outgrows its buffer.
std::size_t text_length_estimate(const json::Value& v) {
    // The 2 stands for the quotes. Below, the starting 2 is the pair of brackets, each array
    // element adds a comma, and each object member adds 4 for the key's quotes, the colon and the
    // comma. So {"a":"xy"} is estimated at 2 + 1 + 4 + 4 = 11 for a text of 10 characters.
    if (const std::string* s = v.if_string()) return s->size() + 2;
    std::size_t n = 2;
    if (const json::Array* a = v.if_array()) {
        for (const json::Value& e : *a) n += text_length_estimate(e) + 1;
    } else if (const json::Object* o = v.if_object()) {
        for (const auto& [key, e] : *o) n += key.size() + 4 + text_length_estimate(e);
    } else {
        // Numbers, booleans and null all count as a flat 24, which replaces the bracket pair set
        // above.
        n = 24;
    }
    return n;
}

}  // namespace

// The report is written by hand with its keys already in byte order (converted, unsupported;
// field, reason; report before settings). That order has to stay, or the text would no longer
// equal that of the value result.
std::string xmp_import_answer(ports::XmpSettings converted) {
    auto notes = [](std::string& out, const std::vector<ports::XmpNote>& list) {
        out += '[';
        for (std::size_t i = 0; i < list.size(); ++i) {
            // The comma goes before every note but the first, so an empty list comes out as [].
            if (i) out += ',';
            out += "{\"field\":";
            json::write_string(out, list[i].field);
            out += ",\"reason\":";
            json::write_string(out, list[i].reason);
            out += '}';
        }
        out += ']';
    };
    std::string out = "{\"report\":{\"converted\":";
    notes(out, converted.report.converted);
    out += ",\"unsupported\":";
    notes(out, converted.report.unsupported);
    out += "},\"settings\":";
    // The report's text is already in `out`, so its notes are released before the settings' tree
    // is built.
    converted.report = {};

    // Taken out before write_tree runs, so that the tree is not built with copies of these
    // members. The clear() is needed because a moved-from container may still hold something.
    json::Object kept = std::move(converted.settings.extra_members);
    converted.settings.extra_members.clear();
    // The caption and the copyright go into the tree as they are, not as copies: either may be
    // most of what the document held. The tree is written with them empty, then given them.
    std::optional<std::string>& caption_in = converted.settings.metadata.caption;
    std::optional<std::string>& copyright_in = converted.settings.metadata.copyright;
    // The exchange leaves a present caption present but empty, so the tree still gets a string
    // member to fill later. An absent one stays absent, and the local string is then just empty.
    std::string caption = caption_in ? std::exchange(*caption_in, {}) : std::string();
    std::string copyright = copyright_in ? std::exchange(*copyright_in, {}) : std::string();
    json::Value tree = json::write_tree(converted.settings);
    // From here the tree holds what is left to write. The two references above point into these
    // settings and are not used again.
    converted.settings = {};
    // The tree is taken to be an object without a check, so write_tree must produce one for the
    // settings.
    if (auto field = tree.if_object()->find("metadata"); field != tree.if_object()->end()) {
        if (json::Object* metadata = field->second.if_object()) {
            for (auto [key, text] : {std::pair{"caption", &caption}, std::pair{"copyright", &copyright}}) {
                const auto it = metadata->find(key);
                std::string* written = it == metadata->end() ? nullptr : it->second.if_string();
                if (written != nullptr) written->swap(*text);
            }
        }
    }
    // A kept member never replaces a declared one (the record's tree writer lets the declared one
    // win the same way); the XMP reader's names all have a prefix and a colon, which none has.
    tree.if_object()->merge(kept);
    // reserve() counts the whole string, so the report already written is included; the extra 1 is
    // for the closing brace.
    out.reserve(out.size() + text_length_estimate(tree) + 1);
    json::write_value(out, tree);
    // Closes the outermost object; the report's own brace was written along with the settings key.
    out += '}';
    return out;
}

std::string rfc3339_utc(command::HistoryTimestamp time) {
    using namespace std::chrono;
    // Rounds down, not towards zero, which matters before 1970: one second before the epoch gives
    // the day 1969-12-31 and a time of day of 86,399 s, so 23:59:59 and never a negative part.
    const auto day = floor<days>(time);
    const year_month_day ymd{day};
    const auto in_day = time - day;
    const auto secs = floor<seconds>(in_day);
    // count() is in the timestamp's own tick, so the fraction below is right only while that tick
    // is a nanosecond.
    const std::uint64_t nanos = static_cast<std::uint64_t>((in_day - secs).count());
    const hh_mm_ss<seconds> hms{secs};

    std::string out;
    // The longest usual text: 19 characters up to the seconds, 10 for the point and nine digits, 6
    // for the offset.
    out.reserve(35);
    const int y = static_cast<int>(ymd.year());
    // append_u64 takes unsigned numbers, so the sign is written apart: year -44 becomes "-0044".
    if (y < 0) out.push_back('-');
    append_u64(out, static_cast<std::uint64_t>(y < 0 ? -y : y), 4);
    out.push_back('-');
    append_u64(out, static_cast<unsigned>(ymd.month()), 2);
    out.push_back('-');
    append_u64(out, static_cast<unsigned>(ymd.day()), 2);
    out.push_back('T');
    append_u64(out, static_cast<std::uint64_t>(hms.hours().count()), 2);
    out.push_back(':');
    append_u64(out, static_cast<std::uint64_t>(hms.minutes().count()), 2);
    out.push_back(':');
    append_u64(out, static_cast<std::uint64_t>(hms.seconds().count()), 2);
    // The padding keeps the fraction's leading zeros, without which its value would change.
    // 250,000,000 ns gives ".250", 1,500,000 ns gives ".001500" and 1,500 ns gives ".000001500".
    // The coarsest unit is tried first, so the shortest form wins.
    if (nanos != 0) {
        out.push_back('.');
        if (nanos % 1'000'000 == 0) append_u64(out, nanos / 1'000'000, 3);
        else if (nanos % 1'000 == 0) append_u64(out, nanos / 1'000, 6);
        else append_u64(out, nanos, 9);
    }
    out.append("+00:00");
    return out;
}

json::Value history_rows(const std::vector<command::CommandHistoryEntry>& entries) {
    json::Array rows;
    rows.reserve(entries.size());
    for (const command::CommandHistoryEntry& e : entries) {
        rows.emplace_back(json::Object{
            {"command_id", command::command_id_text(e.id)},
            {"label", e.label},
            {"timestamp", rfc3339_utc(e.timestamp)},
        });
    }
    return rows;
}

// Groups and the member ids within them keep the order they arrive in; a group without members
// gets an empty array.
json::Value group_rows(const std::vector<ports::AssetGroup>& groups) {
    json::Array rows;
    rows.reserve(groups.size());
    for (const ports::AssetGroup& g : groups) {
        json::Array members;
        members.reserve(g.member_image_ids.size());
        for (std::int64_t id : g.member_image_ids) members.emplace_back(id);
        rows.emplace_back(json::Object{
            {"expanded", g.expanded},
            {"group_id", g.group_id},
            {"member_image_ids", std::move(members)},
            {"primary_image_id", g.primary_image_id},
        });
    }
    return rows;
}

// The counters are passed on as the tier reported them, not worked out again from the entries. The
// member is called is_protected because `protected` is a C++ keyword; the JSON key has no such
// limit.
json::Value cache_tier_rows(const std::vector<image_cache::TierReport>& tiers) {
    json::Array rows;
    rows.reserve(tiers.size());
    for (const image_cache::TierReport& t : tiers) {
        json::Array entries;
        entries.reserve(t.entries.size());
        for (const image_cache::TierReportEntry& e : t.entries) {
            entries.emplace_back(json::Object{
                {"bytes", e.bytes},
                {"key", e.key},
                {"protected", e.is_protected},
                {"recency", e.recency},
            });
        }
        rows.emplace_back(json::Object{
            {"entries", std::move(entries)},
            {"evicted_count", t.evicted_count},
            {"item_count", t.item_count},
            {"max_bytes", t.max_bytes},
            {"max_items", t.max_items},
            {"over_budget", t.over_budget},
            {"protected_count", t.protected_count},
            {"total_bytes", t.total_bytes},
        });
    }
    return rows;
}

}  // namespace corlith::api
