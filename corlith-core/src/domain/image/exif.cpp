/*
 * Reads EXIF blocks into lists of entries, looks values up in them, and writes them back for a new
 * image. Parsing starts at the TIFF header, reads the first directory, and follows the EXIF and
 * GPS pointers found there. Values stay as raw bytes in the source's byte order, so an ExifData's
 * entries and its endian flag belong together, and lookups and writers depend on that flag.
 * Writing drops the tags that described the old pixels or pointed into the old block, then adds
 * fresh ones. Camera data without an EXIF block can be turned into the same structure.
 */
#include "domain/image/exif.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corlith::image {

namespace {

constexpr std::uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};
// More entries than any writer puts in one directory: a longer count is damage.
constexpr std::uint32_t kMaxEntries = 1000;
// No value worth carrying is larger; a larger one is left out before it is read.
constexpr std::uint64_t kMaxValueBytes = std::uint64_t{1} << 20;

// Bytes per single value of a TIFF field type. Zero marks an unknown type, whose length cannot be
// worked out; read_directory skips such entries.
std::size_t type_size(std::uint16_t type) {
    switch (type) {
        case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
        case 3: case 8: return 2;                   // SHORT, SSHORT
        case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
        case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
        default: return 0;
    }
}

// The first directory's tags that describe the photo and not the source's pixels.
bool primary_kept(std::uint16_t tag) {
    // Used when reading and again when writing, so an entry added to ExifData by other means is
    // still filtered by serialize_exif.
    switch (tag) {
        case exif_tag::kImageDescription:
        case exif_tag::kMake:
        case exif_tag::kModel:
        case 0x011A:  // XResolution
        case 0x011B:  // YResolution
        case 0x0128:  // ResolutionUnit
        case 0x0131:  // Software
        case exif_tag::kDateTime:
        case exif_tag::kArtist:
        case 0x013C:  // HostComputer
        case exif_tag::kCopyright:
        case 0x4746:  // Rating
        case 0x4749:  // RatingPercent
            return true;
        default:
            return false;
    }
}

// EXIF directory tags left behind: offsets into the old block (maker notes, the interoperability
// directory and the schema that locates maker notes), padding, and what the writer sets anew.
bool exif_kept(std::uint16_t tag) {
    // The list names what to drop, so an unfamiliar tag passes through. The colour space and
    // dimension tags must be listed here, or exif_directory would write them twice.
    switch (tag) {
        case exif_tag::kMakerNote:
        case 0xA005:  // interoperability directory
        case 0xEA1C:  // padding
        case 0xEA1D:  // offset schema
        case exif_tag::kColorSpace:
        case exif_tag::kPixelXDimension:
        case exif_tag::kPixelYDimension:
            return false;
        default:
            return true;
    }
}

// Reads the structure through `fetch`, a few bytes at a time: a whole file need not be in memory.
class Reader {
public:
    // Keeps a reference to `fetch`, not a copy: the function object must outlive the reader.
    Reader(const ExifFetch& fetch, std::uint64_t size, bool big) : fetch_(fetch), size_(size), big_(big) {}
    bool big() const { return big_; }
    std::uint64_t size() const { return size_; }
    bool read(std::uint64_t at, std::size_t n, std::vector<std::uint8_t>& out) const {
        // Testing `at` first keeps the subtraction from wrapping, and no sum is formed that could
        // overflow. With size 100, a read of 8 at 96 fails because only 4 bytes remain.
        if (at > size_ || size_ - at < n) return false;
        out.resize(n);
        // An empty read succeeds without calling `fetch`.
        return n == 0 || fetch_(at, n, out.data());
    }
    // Needs two readable bytes at `p`. The bytes 00 2A give 42 in big-endian order, and 2A 00 give
    // 42 in little-endian order.
    std::uint32_t u16(const std::uint8_t* p) const {
        return big_ ? (std::uint32_t{p[0]} << 8 | p[1]) : (p[0] | std::uint32_t{p[1]} << 8);
    }
    std::uint32_t u32(const std::uint8_t* p) const {
        return big_ ? (u16(p) << 16 | u16(p + 2)) : (u16(p) | u16(p + 2) << 16);
    }

private:
    const ExifFetch& fetch_;
    std::uint64_t size_;
    bool big_;
};

// A pointer stays unset when its tag is absent or has the wrong type or count; parse_exif then
// skips that directory.
struct Pointers {
    std::optional<std::uint32_t> exif, gps;
};

// The entries of the directory at `offset` that `keep` accepts; the EXIF and GPS pointers apart.
std::vector<ExifEntry> read_directory(const Reader& r, std::uint64_t offset, bool (*keep)(std::uint16_t),
                                      Pointers* pointers) {
    std::vector<ExifEntry> out;
    std::vector<std::uint8_t> b;
    if (!r.read(offset, 2, b)) return out;
    const std::uint32_t count = r.u16(b.data());
    // A count over the limit discards the whole directory, not just the surplus entries.
    if (count > kMaxEntries) return out;
    std::vector<std::uint8_t> table;
    // A directory cut short keeps the entries that are there.
    const std::uint64_t whole = std::uint64_t{12} * count;
    // Rounds the remaining bytes down to whole 12-byte entries. With a size of 40, an offset of 8
    // and a count of 5, 30 bytes follow the count, so 24 are read and two entries survive. The
    // inner min gives zero instead of wrapping when the offset lies at the end.
    const std::uint64_t there = std::min<std::uint64_t>(whole, r.size() - std::min(r.size(), offset + 2)) / 12 * 12;
    if (!r.read(offset + 2, static_cast<std::size_t>(there), table)) return out;
    for (std::size_t e = 0; e + 12 <= table.size(); e += 12) {
        const std::uint8_t* p = table.data() + e;
        ExifEntry entry;
        entry.tag = static_cast<std::uint16_t>(r.u16(p));
        entry.type = static_cast<std::uint16_t>(r.u16(p + 2));
        entry.count = r.u32(p + 4);
        if (pointers != nullptr && (entry.tag == exif_tag::kExifPointer || entry.tag == exif_tag::kGpsPointer)) {
            // Accepts a LONG or an IFD value, the two types that hold a directory offset.
            if ((entry.type == 4 || entry.type == 13) && entry.count == 1) {
                (entry.tag == exif_tag::kExifPointer ? pointers->exif : pointers->gps) = r.u32(p + 8);
            }
            // Pointer entries never join the list, well formed or not: their offsets belong to the
            // old block, and serialize_exif writes its own.
            continue;
        }
        if (!keep(entry.tag)) continue;
        const std::size_t size = type_size(entry.type);
        // An IFD-typed value is an offset into the old block and would point at the wrong place
        // once rewritten.
        if (size == 0 || entry.type == 13) continue;
        // The 64-bit product cannot overflow: a 32-bit count times at most 8.
        const std::uint64_t bytes = std::uint64_t{entry.count} * size;
        if (bytes == 0 || bytes > kMaxValueBytes) continue;
        // Values of up to four bytes sit in the entry itself, from its first byte; longer ones are
        // found at the offset stored there. Two SHORTs (4 bytes) are inline, one RATIONAL (8
        // bytes) is not. A value that cannot be read in full costs only its own entry.
        if (bytes <= 4) {
            entry.value.assign(p + 8, p + 8 + bytes);
        } else if (!r.read(r.u32(p + 8), static_cast<std::size_t>(bytes), entry.value)) {
            continue;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

bool keep_all(std::uint16_t) { return true; }

// Read as well: the tags the writer sets anew, so a block written reads back whole.
bool primary_read(std::uint16_t tag) { return primary_kept(tag) || tag == exif_tag::kOrientation; }
// Wider than exif_kept, which still filters on writing, so the old colour space and dimensions can
// be looked up but are not carried over.
bool exif_read(std::uint16_t tag) {
    return exif_kept(tag) || tag == exif_tag::kColorSpace || tag == exif_tag::kPixelXDimension ||
           tag == exif_tag::kPixelYDimension;
}

class Writer {
public:
    explicit Writer(bool big) : big_(big) {}
    std::vector<std::uint8_t> bytes;
    void u16(std::uint32_t v) {
        if (big_) {
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
            bytes.push_back(static_cast<std::uint8_t>(v));
        } else {
            bytes.push_back(static_cast<std::uint8_t>(v));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    void u32(std::uint32_t v) {
        if (big_) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    }
    // Overwrites four bytes already written, in the writer's own byte order; `at` + 4 must not
    // pass the end of `bytes`.
    void put_u32_at(std::size_t at, std::uint32_t v) {
        Writer w(big_);
        w.u32(v);
        std::memcpy(bytes.data() + at, w.bytes.data(), 4);
    }

private:
    bool big_;
};

// Type 3 with a count of 1. The value holds just two bytes; write_directory pads it to the
// four-byte field.
ExifEntry short_entry(bool big, std::uint16_t tag, std::uint16_t v) {
    Writer w(big);
    w.u16(v);
    return {tag, 3, 1, std::move(w.bytes)};
}

ExifEntry long_entry(bool big, std::uint16_t tag, std::uint32_t v) {
    Writer w(big);
    w.u32(v);
    return {tag, 4, 1, std::move(w.bytes)};
}

// Writes one directory at the end of `w` with its values after it; the offset of each pointer
// entry's value is reported so the caller can place what it points at.
void write_directory(Writer& w, std::vector<ExifEntry> entries, std::vector<std::pair<std::uint16_t, std::size_t>>& slots,
                     std::uint32_t base = 0) {
    // TIFF wants entries in ascending tag order. The sort must come before pointers into `entries`
    // are collected below, since it moves the elements.
    std::stable_sort(entries.begin(), entries.end(), [](const ExifEntry& a, const ExifEntry& b) { return a.tag < b.tag; });
    const std::size_t start = w.bytes.size();
    // Where the first out-of-line value will land: after the entry count, the entries and the
    // next-directory offset. With base 0, a start of 8 and three entries, that is 8 + 2 + 36 + 4 =
    // 50.
    std::size_t data = base + start + 2 + 12 * entries.size() + 4;
    w.u16(static_cast<std::uint32_t>(entries.size()));
    std::vector<const ExifEntry*> out_of_line;
    for (const ExifEntry& e : entries) {
        w.u16(e.tag);
        w.u16(e.type);
        w.u32(e.count);
        // The length of the value bytes decides the placement, not the count, so the two must
        // agree for a reader to find the value.
        if (e.value.size() <= 4) {
            // The slot is an index into `w.bytes`, without `base`, as put_u32_at expects.
            if (e.tag == exif_tag::kExifPointer || e.tag == exif_tag::kGpsPointer) slots.emplace_back(e.tag, w.bytes.size());
            w.bytes.insert(w.bytes.end(), e.value.begin(), e.value.end());
            w.bytes.resize(w.bytes.size() + 4 - e.value.size(), 0);
        } else {
            w.u32(static_cast<std::uint32_t>(data));
            // Odd lengths are rounded up so that the next value starts on an even offset; a 5-byte
            // value advances by 6. The loop that writes the values must use the same order and
            // padding, or the stored offsets go wrong.
            data += e.value.size() + (e.value.size() & 1);
            out_of_line.push_back(&e);
        }
    }
    w.u32(0);  // no further directory: the source's thumbnail stays behind
    for (const ExifEntry* e : out_of_line) {
        w.bytes.insert(w.bytes.end(), e->value.begin(), e->value.end());
        if (e->value.size() & 1) w.bytes.push_back(0);
    }
}

// The count includes the terminating NUL: "Abc" gives 4, and so fits inline.
ExifEntry ascii_entry(std::uint16_t tag, const std::string& text) {
    ExifEntry e{tag, 2, static_cast<std::uint32_t>(text.size() + 1), {}};
    e.value.assign(text.begin(), text.end());
    e.value.push_back(0);
    return e;
}

// A little-endian RATIONAL of `v` (at least 0) with a denominator fit for its size.
void append_rational(std::vector<std::uint8_t>& out, double v) {
    std::uint32_t den = 1;
    if (v > 0 && v < 1) {
        // Exposure times as cameras write them: 1/N where that is exact enough.
        const double n = std::round(1.0 / v);
        // 0.004 gives n = 250 and is stored as 1/250. For 0.3, n is 3 and 1/3 is too far off, so
        // it becomes 300000/1000000. The upper limit on n keeps it within 32 bits.
        if (n > 0 && n < 4e9 && std::abs(1.0 / n - v) <= v * 1e-3) {
            den = static_cast<std::uint32_t>(n);
            v = 1.0;
        } else {
            den = 1000000;
            v *= den;
        }
    } else if (v < 40000) {
        // Three decimals for ordinary values: 2.8 becomes 2800/1000. From 40000 upwards the
        // denominator stays 1, and the numerator is capped at the 32-bit maximum.
        den = 1000;
        v *= den;
    }
    const std::uint32_t num = static_cast<std::uint32_t>(std::min(std::round(v), 4294967295.0));
    Writer w(false);
    w.u32(num);
    w.u32(den);
    out.insert(out.end(), w.bytes.begin(), w.bytes.end());
}

ExifEntry rational_entry(std::uint16_t tag, double v) {
    ExifEntry e{tag, 5, 1, {}};
    append_rational(e.value, v);
    return e;
}

void add_gps(std::vector<ExifEntry>& gps, double value, std::uint16_t ref_tag, char positive, char negative) {
    const char ref[2] = {value < 0 ? negative : positive, 0};
    gps.push_back({ref_tag, 2, 2, {static_cast<std::uint8_t>(ref[0]), 0}});
    double a = std::abs(value);
    const double degrees = std::floor(a);
    a = (a - degrees) * 60;
    const double minutes = std::floor(a);
    const double seconds = (a - minutes) * 60;
    ExifEntry e{static_cast<std::uint16_t>(ref_tag + 1), 5, 3, {}};
    append_rational(e.value, degrees);
    append_rational(e.value, minutes);
    append_rational(e.value, seconds);
    gps.push_back(std::move(e));
}

// The EXIF directory's entries as written: the source's, and what says the pixels are upright sRGB
// of this size.
std::vector<ExifEntry> exif_directory(const ExifData& data, std::uint32_t width, std::uint32_t height) {
    const bool big = data.big_endian;
    std::vector<ExifEntry> exif;
    for (const ExifEntry& e : data.exif) {
        // Leaves out the old colour space and dimensions, so the ones added below are the only
        // ones.
        if (exif_kept(e.tag)) exif.push_back(e);
    }
    // The version is supplied only when the source has none; a source's own version is kept.
    if (!find_exif(data, ExifDirectory::Exif, exif_tag::kExifVersion)) {
        exif.push_back({exif_tag::kExifVersion, 7, 4, {'0', '2', '3', '2'}});
    }
    exif.push_back(short_entry(big, exif_tag::kColorSpace, 1));
    exif.push_back(long_entry(big, exif_tag::kPixelXDimension, width));
    exif.push_back(long_entry(big, exif_tag::kPixelYDimension, height));
    return exif;
}

}  // namespace

ExifDirectories serialize_exif_directories(const ExifData& data, std::uint32_t width, std::uint32_t height,
                                           std::uint32_t base) {
    // Builds the two directories without a TIFF header or first directory, for a caller that
    // places them at `base` in its own file. Offsets inside count from that file's start, so the
    // bytes are valid only at that position.
    Writer w(data.big_endian);
    // Receives pointer slots that nobody patches here; the caller gets the directory offsets in
    // the result instead.
    std::vector<std::pair<std::uint16_t, std::size_t>> none;
    ExifDirectories out;
    out.exif_offset = base;
    write_directory(w, exif_directory(data, width, height), none, base);
    if (!data.gps.empty()) {
        // Taken before the GPS directory is written, while the end of the buffer is still its
        // start. With no GPS entries the field is left as constructed.
        out.gps_offset = static_cast<std::uint32_t>(base + w.bytes.size());
        write_directory(w, data.gps, none, base);
    }
    out.bytes = std::move(w.bytes);
    return out;
}

std::optional<ExifData> parse_exif(const ExifFetch& fetch, std::uint64_t size) {
    std::uint8_t head[8];
    if (size < 8 || !fetch(0, 8, head)) return std::nullopt;
    if (!((head[0] == 'I' && head[1] == 'I') || (head[0] == 'M' && head[1] == 'M'))) return std::nullopt;
    const Reader r(fetch, size, head[0] == 'M');
    // 42 is TIFF's magic number, read in the byte order just detected.
    if (r.u16(head + 2) != 42) return std::nullopt;
    ExifData out;
    out.big_endian = r.big();
    Pointers pointers;
    // Must run first: it fills the pointers that the next two reads depend on.
    out.primary = read_directory(r, r.u32(head + 4), primary_read, &pointers);
    if (pointers.exif) out.exif = read_directory(r, *pointers.exif, exif_read, nullptr);
    if (pointers.gps) out.gps = read_directory(r, *pointers.gps, keep_all, nullptr);
    // A valid header with no usable entries counts as no EXIF at all.
    if (out.primary.empty() && out.exif.empty() && out.gps.empty()) return std::nullopt;
    return out;
}

std::optional<ExifData> parse_exif(std::span<const std::uint8_t> b) {
    // Offsets count from the TIFF header, so the JPEG-style prefix has to go before anything is
    // read.
    if (b.size() >= 6 && std::memcmp(b.data(), kExifHeader, 6) == 0) b = b.subspan(6);
    const ExifFetch fetch = [b](std::uint64_t at, std::size_t n, std::uint8_t* out) {
        // Needs no bounds check of its own: the header read follows a size test, and Reader::read
        // checks the range before it calls this.
        std::memcpy(out, b.data() + at, n);
        return true;
    };
    return parse_exif(fetch, b.size());
}

std::vector<std::uint8_t> serialize_exif(const ExifData& data, std::uint32_t width, std::uint32_t height) {
    const bool big = data.big_endian;
    Writer w(big);
    w.bytes.push_back(big ? 'M' : 'I');
    w.bytes.push_back(big ? 'M' : 'I');
    w.u16(42);
    // The first directory follows directly after the 8-byte header. The block starts at the TIFF
    // header, without the "Exif" prefix.
    w.u32(8);

    std::vector<ExifEntry> primary;
    for (const ExifEntry& e : data.primary) {
        if (primary_kept(e.tag)) primary.push_back(e);
    }
    primary.push_back(short_entry(big, exif_tag::kOrientation, 1));
    // Zero is a placeholder: the target's offset is known only once this directory and its values
    // are written. The slots record where to patch it.
    primary.push_back(long_entry(big, exif_tag::kExifPointer, 0));
    if (!data.gps.empty()) primary.push_back(long_entry(big, exif_tag::kGpsPointer, 0));
    std::vector<std::pair<std::uint16_t, std::size_t>> slots;
    write_directory(w, std::move(primary), slots);

    std::vector<ExifEntry> exif = exif_directory(data, width, height);
    std::vector<std::pair<std::uint16_t, std::size_t>> none;
    for (const auto& [tag, at] : slots) {
        // The EXIF directory will start at the current end of the buffer, so the patch has to come
        // before the directory is written. The GPS pointer below follows the same order.
        if (tag == exif_tag::kExifPointer) w.put_u32_at(at, static_cast<std::uint32_t>(w.bytes.size()));
    }
    write_directory(w, std::move(exif), none);
    if (!data.gps.empty()) {
        for (const auto& [tag, at] : slots) {
            if (tag == exif_tag::kGpsPointer) w.put_u32_at(at, static_cast<std::uint32_t>(w.bytes.size()));
        }
        write_directory(w, data.gps, none);
    }
    return std::move(w.bytes);
}

const ExifEntry* find_exif(const ExifData& data, ExifDirectory directory, std::uint16_t tag) {
    const std::vector<ExifEntry>& entries = directory == ExifDirectory::Primary ? data.primary
                                            : directory == ExifDirectory::Exif  ? data.exif
                                                                                : data.gps;
    // The first match wins if a tag occurs twice. The pointer refers into `data` and lasts only as
    // long as that vector is unchanged.
    for (const ExifEntry& e : entries) {
        if (e.tag == tag) return &e;
    }
    return nullptr;
}

std::optional<std::string> exif_text(const ExifData& data, ExifDirectory directory, std::uint16_t tag) {
    const ExifEntry* e = find_exif(data, directory, tag);
    if (e == nullptr || e->type != 2) return std::nullopt;
    // Stops at the first NUL; a value without one is returned whole.
    const auto nul = std::find(e->value.begin(), e->value.end(), std::uint8_t{0});
    return std::string(e->value.begin(), nul);
}

std::optional<std::uint32_t> exif_unsigned(const ExifData& data, ExifDirectory directory, std::uint16_t tag) {
    const ExifEntry* e = find_exif(data, directory, tag);
    if (e == nullptr || e->count < 1) return std::nullopt;
    const ExifFetch none;
    // Used only to convert bytes in the data's order. Its fetch function is empty, so reading
    // through it is ruled out; the size of 0 refuses any non-empty read.
    const Reader r(none, 0, data.big_endian);
    // An array yields its first element only. Types other than SHORT and LONG give no value.
    if (e->type == 3 && e->value.size() >= 2) return r.u16(e->value.data());
    if (e->type == 4 && e->value.size() >= 4) return r.u32(e->value.data());
    return std::nullopt;
}

std::optional<double> exif_rational(const ExifData& data, ExifDirectory directory, std::uint16_t tag,
                                    std::uint32_t index) {
    const ExifEntry* e = find_exif(data, directory, tag);
    if (e == nullptr || (e->type != 5 && e->type != 10) || index >= e->count ||
        e->value.size() < (std::size_t{index} + 1) * 8) {
        return std::nullopt;
    }
    const ExifFetch none;
    const Reader r(none, 0, data.big_endian);
    const std::uint8_t* p = e->value.data() + std::size_t{index} * 8;
    const std::uint32_t num = r.u32(p), den = r.u32(p + 4);
    if (den == 0) return std::nullopt;
    if (e->type == 10) {
        // The same 32 bits are read as signed: FFFFFFFF over 3 is -1/3, not a huge number.
        return static_cast<double>(static_cast<std::int32_t>(num)) / static_cast<double>(static_cast<std::int32_t>(den));
    }
    return static_cast<double>(num) / static_cast<double>(den);
}

std::optional<ExifData> exif_from_shot(const CameraShot& shot) {
    ExifData out;
    auto text = [](std::vector<ExifEntry>& to, std::uint16_t tag, const std::optional<std::string>& v) {
        if (v && !v->empty()) to.push_back(ascii_entry(tag, *v));
    };
    text(out.primary, exif_tag::kMake, shot.make);
    text(out.primary, exif_tag::kModel, shot.model);
    text(out.primary, exif_tag::kArtist, shot.artist);
    text(out.primary, exif_tag::kDateTime, shot.date_time);
    text(out.exif, exif_tag::kDateTimeOriginal, shot.date_time);
    if (shot.exposure_seconds && *shot.exposure_seconds > 0) {
        out.exif.push_back(rational_entry(exif_tag::kExposureTime, *shot.exposure_seconds));
    }
    if (shot.aperture && *shot.aperture > 0) out.exif.push_back(rational_entry(exif_tag::kFNumber, *shot.aperture));
    if (shot.iso && *shot.iso > 0) {
        // Stored as a SHORT, so larger sensitivities are capped: 102400 is written as 65535.
        const auto iso = static_cast<std::uint16_t>(std::min(std::round(*shot.iso), 65535.0f));
        // Written little-endian, like the rationals, so the result is right only while its
        // big_endian flag is false.
        out.exif.push_back(short_entry(false, exif_tag::kIsoSpeed, iso));
    }
    if (shot.focal_length && *shot.focal_length > 0) {
        out.exif.push_back(rational_entry(exif_tag::kFocalLength, *shot.focal_length));
    }
    text(out.exif, exif_tag::kLensMake, shot.lens_make);
    text(out.exif, exif_tag::kLensModel, shot.lens_model);
    // A position needs both coordinates; one alone is dropped.
    if (shot.gps_latitude && shot.gps_longitude) {
        out.gps.push_back({0x0000, 1, 4, {2, 3, 0, 0}});  // version
        add_gps(out.gps, *shot.gps_latitude, 0x0001, 'N', 'S');
        add_gps(out.gps, *shot.gps_longitude, 0x0003, 'E', 'W');
    }
    if (out.primary.empty() && out.exif.empty() && out.gps.empty()) return std::nullopt;
    return out;
}

}  // namespace corlith::image
