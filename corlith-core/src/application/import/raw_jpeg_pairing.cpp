/*
 * Decides which RAW and JPEG catalog entries belong to the same shot and asks the catalog to stack
 * them. Entries are first bucketed by lowercase stem, so a RAW is compared only with JPEGs of the
 * same name; each candidate is then reduced to a PairingKey, and two keys match on kind, stem,
 * camera and nearness in time. RAWs claim JPEGs in entry order, and the catalog is called once the
 * stacks of a stem are settled. Nothing is kept between calls.
 */
#include "application/import/raw_jpeg_pairing.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <unordered_map>
#include <vector>

#include "domain/text/ascii.hpp"

namespace corlith::import {

namespace {

// Lowercase and without the dot, because they are compared with an extension that has already been
// lowered.
constexpr std::array<std::string_view, 10> raw_extensions = {"cr2", "cr3", "nef", "arw", "dng",
                                                             "orf", "rw2", "pef", "raf", "srw"};

using text::ascii_lower;

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Reads 1 to `max_digits` decimal digits.
bool read_number(std::string_view& s, int max_digits, long& out) {
    int n = 0;
    out = 0;
    // Digits beyond the limit stay in `s`, so the separator expected next fails to match: "123"
    // read with a limit of 2 gives 12 and leaves "3". The limit also keeps `out` from overflowing.
    while (n < max_digits && !s.empty() && s.front() >= '0' && s.front() <= '9') {
        out = out * 10 + (s.front() - '0');
        s.remove_prefix(1);
        ++n;
    }
    return n > 0;
}

bool read_char(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) return false;
    s.remove_prefix(1);
    return true;
}

}  // namespace

// Only the text after the last dot counts: "a.cr2.jpg" is a JPEG, and its stem is "a.cr2".
FileKind classify_file_kind(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos) return FileKind::Other;
    const std::string ext = ascii_lower(file_name.substr(dot + 1));
    for (std::string_view raw : raw_extensions)
        if (ext == raw) return FileKind::Raw;
    if (ext == "jpg" || ext == "jpeg") return FileKind::Jpeg;
    return FileKind::Other;
}

std::string lowercase_stem(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    return ascii_lower(dot == std::string_view::npos ? file_name : file_name.substr(0, dot));
}

// Seconds since 1970 with no time zone applied: "1970:01:02 00:00:10" gives 1 * 86400 + 10 =
// 86410. The whole text must be consumed, so anything after the seconds gives no value.
std::optional<std::int64_t> parse_exif_date_time(std::string_view s) {
    long year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!read_number(s, 6, year) || !read_char(s, ':') || !read_number(s, 2, month) || !read_char(s, ':') ||
        !read_number(s, 2, day))
        return std::nullopt;
    if (s.empty() || !is_space(s.front())) return std::nullopt;
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    if (!read_number(s, 2, hour) || !read_char(s, ':') || !read_number(s, 2, minute) || !read_char(s, ':') ||
        !read_number(s, 2, second) || !s.empty())
        return std::nullopt;
    const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    // The date is checked before its conversion to days, which turns away dates such as 30
    // February. Second 60 is let through for leap seconds; 23:59:60 equals 00:00:00 of the next
    // day.
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * 86'400 + hour * 3'600 + minute * 60 + second;
}

PairingKey pairing_key(const ports::CatalogEntry& entry) {
    const std::string& name = entry.metadata.file_name;
    PairingKey key;
    key.stem = lowercase_stem(name);
    key.kind = classify_file_kind(name);
    key.camera_make = entry.metadata.camera_make;
    key.camera_model = entry.metadata.camera_model;
    // The catalog's own capture time is the one its file records (the date taken, in the form the
    // catalog stores it), unless it is the file time it fell back to.
    key.capture_time = !entry.capture_time_fallback && entry.capture_time > 0 ? entry.capture_time : entry.last_modified;
    if (entry.metadata.date_taken) {
        const std::string_view taken = trim(*entry.metadata.date_taken);
        // 19 is the length of a fully padded "YYYY:MM:DD HH:MM:SS". A shorter or unparsable text
        // leaves the time chosen above in place.
        if (taken.size() >= 19) {
            if (auto t = parse_exif_date_time(taken)) key.capture_time = *t;
        }
    }
    return key;
}

bool is_raw_jpeg_pair(const PairingKey& a, const PairingKey& b) {
    const bool kinds = (a.kind == FileKind::Raw && b.kind == FileKind::Jpeg) ||
                       (a.kind == FileKind::Jpeg && b.kind == FileKind::Raw);
    if (!kinds || !equal_ignoring_ascii_case(a.stem, b.stem)) return false;
    // Make and model rule a pair out only when both sides record them and they differ; a missing
    // value matches anything.
    if (a.camera_make && b.camera_make && *a.camera_make != *b.camera_make) return false;
    if (a.camera_model && b.camera_model && *a.camera_model != *b.camera_model) return false;
    // Unsigned difference: capture times read from files may lie anywhere in the 64-bit range.
    const std::uint64_t ua = static_cast<std::uint64_t>(a.capture_time);
    const std::uint64_t ub = static_cast<std::uint64_t>(b.capture_time);
    // The smaller is taken from the larger, so wraparound cancels out: for -5 and 10 the result is
    // 15.
    const std::uint64_t apart = a.capture_time >= b.capture_time ? ua - ub : ub - ua;
    return apart <= static_cast<std::uint64_t>(pairing_window_seconds);
}

// Returns the number of matching RAW/JPEG combinations, which can exceed the number of stacks. The
// first catalog error ends the call, and groups made before it are not undone here.
ports::CatalogResult<std::uint64_t> group_raw_jpeg_pairs(ports::CatalogPort& catalog,
                                                         const std::vector<ports::CatalogEntry>& entries) {
    // Groups by stem in the order their first entries come.
    std::vector<std::string> stems;
    std::unordered_map<std::string, std::vector<std::size_t>> by_stem;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto [it, added] = by_stem.try_emplace(lowercase_stem(entries[i].file_name));
        if (added) stems.push_back(it->first);
        it->second.push_back(i);
    }
    std::uint64_t pairs = 0;
    for (const std::string& stem : stems) {
        std::vector<std::size_t> raws, jpegs;
        for (std::size_t i : by_stem[stem]) {
            const FileKind kind = classify_file_kind(entries[i].file_name);
            if (kind == FileKind::Raw) raws.push_back(i);
            if (kind == FileKind::Jpeg) jpegs.push_back(i);
        }
        if (raws.empty() || jpegs.empty()) continue;
        std::vector<PairingKey> jpeg_keys;
        for (std::size_t j : jpegs) jpeg_keys.push_back(pairing_key(entries[j]));
        struct Stack {
            ports::ImageId primary;
            std::vector<ports::ImageId> members;
        };
        std::vector<Stack> stacks;
        // For each JPEG, the index of its stack in `stacks`, empty while no RAW has claimed it. An
        // index stays valid when `stacks` grows.
        std::vector<std::optional<std::size_t>> stack_of(jpegs.size());
        for (std::size_t r : raws) {
            const PairingKey raw_key = pairing_key(entries[r]);
            std::optional<std::size_t> free, taken;
            // Runs through all JPEGs even after a free one is found, since every match adds to
            // `pairs`.
            for (std::size_t k = 0; k < jpegs.size(); ++k) {
                if (!is_raw_jpeg_pair(raw_key, jpeg_keys[k])) continue;
                ++pairs;
                if (!stack_of[k]) {
                    if (!free) free = k;
                } else if (!taken) {
                    taken = k;
                }
            }
            // A free JPEG is preferred, so two RAWs and two JPEGs that all match give two stacks
            // and `pairs` of 4. With a single JPEG, the first RAW becomes the primary and the
            // second joins as a member beside the JPEG.
            if (free) {
                stack_of[*free] = stacks.size();
                stacks.push_back({entries[r].image_id, {entries[jpegs[*free]].image_id}});
            } else if (taken) {
                stacks[*stack_of[*taken]].members.push_back(entries[r].image_id);
            }
        }
        for (const Stack& stack : stacks) {
            auto grouped = catalog.ensure_image_group(stack.primary, stack.members);
            if (!grouped) return std::unexpected(grouped.error());
        }
    }
    return pairs;
}

}  // namespace corlith::import
