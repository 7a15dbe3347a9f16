// Only headers and directories are read, a few bytes at a time, so a large file costs what its
// metadata does.
#include "domain/image/source_metadata.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "domain/file_kind/file_kind.hpp"
#include "domain/image/raw_decoder.hpp"

namespace corlith::image {

namespace {

// Lets unique_ptr close the file on every way out of File::open and when a File is destroyed.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The bytes of a source, read a few at a time: a file's, or those already in memory.
class Source {
public:
    virtual ~Source() = default;
    virtual std::uint64_t size() const = 0;
    // Fills all n bytes and returns true, or returns false; after false the contents of `out` must
    // not be used.
    virtual bool read(std::uint64_t at, std::size_t n, std::uint8_t* out) const = 0;

    // The buffer is allocated before the range is checked, so a length taken from a file has to be
    // capped first, as from_block does.
    std::optional<std::vector<std::uint8_t>> bytes(std::uint64_t at, std::size_t n) const {
        std::vector<std::uint8_t> out(n);
        if (!read(at, n, out.data())) return std::nullopt;
        return out;
    }

    // The callback keeps a plain pointer to this source and must not be called after the source is
    // gone.
    ExifFetch fetch() const {
        return [this](std::uint64_t at, std::size_t n, std::uint8_t* out) { return read(at, n, out); };
    }
};

class File final : public Source {
public:
    static std::optional<File> open(const std::filesystem::path& path) {
        std::error_code ec;
        // Directories, pipes and devices are turned away before fopen, since the readers need a
        // fixed size and seeking.
        if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
        const std::uintmax_t size = std::filesystem::file_size(path, ec);
        if (ec) return std::nullopt;
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
        if (!f) return std::nullopt;
        return File(std::move(f), size);
    }

    std::uint64_t size() const override { return size_; }

    // Although const, this moves the position of the one FILE it holds. Each call therefore seeks
    // for itself, and threads must not read through the same File at once.
    bool read(std::uint64_t at, std::size_t n, std::uint8_t* out) const override {
        // Subtracting after the first test avoids the wrap that at + n could suffer. With size
        // 100, at 90 and n 20, the 10 bytes left are too few and the read fails.
        if (at > size_ || size_ - at < n) return false;
        if (std::fseek(f_.get(), static_cast<long>(at), SEEK_SET) != 0) return false;
        return std::fread(out, 1, n, f_.get()) == n;
    }

private:
    File(std::unique_ptr<std::FILE, FileCloser> f, std::uint64_t size) : f_(std::move(f)), size_(size) {}
    std::unique_ptr<std::FILE, FileCloser> f_;
    std::uint64_t size_;
};

class Memory final : public Source {
public:
    // Only a view is held: the caller's bytes must outlive this object.
    explicit Memory(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint64_t size() const override { return data_.size(); }
    bool read(std::uint64_t at, std::size_t n, std::uint8_t* out) const override {
        if (at > data_.size() || data_.size() - at < n) return false;
        // An empty span may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n > 0) std::memcpy(out, data_.data() + at, n);
        return true;
    }

private:
    std::span<const std::uint8_t> data_;
};

// No EXIF block is larger: a longer chunk is damage.
constexpr std::uint64_t kMaxBlock = std::uint64_t{16} << 20;

std::optional<ExifData> from_block(const Source& f, std::uint64_t at, std::uint64_t n) {
    // The length comes from the file itself, so it is checked before any memory is allocated for
    // it.
    if (n > kMaxBlock) return std::nullopt;
    auto block = f.bytes(at, static_cast<std::size_t>(n));
    if (!block) return std::nullopt;
    return parse_exif(*block);
}

// Walks the segments from just after the start marker, with `pos` on the 0xFF that opens each one.
// The walk ends without a result at the scan, at the end of the file, or at bytes that do not form
// a segment.
std::optional<ExifData> jpeg(const Source& f) {
    std::uint8_t b[4];
    if (!f.read(0, 2, b) || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
    std::uint64_t pos = 2;
    while (f.read(pos, 2, b)) {
        if (b[0] != 0xFF) return std::nullopt;
        const std::uint8_t marker = b[1];
        if (marker == 0xFF) {  // fill byte
            // Advances one byte, not two, because the second 0xFF may be the one that opens the
            // real marker.
            ++pos;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // the scan: no header segment follows
        // TEM and the restart markers stand alone, with no length field to read.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;
            continue;
        }
        if (!f.read(pos + 2, 2, b + 2)) return std::nullopt;
        const std::uint32_t length = std::uint32_t{b[2]} << 8 | b[3];
        // The length counts its own two bytes, so a smaller value is malformed.
        if (length < 2) return std::nullopt;
        // Eight is the two length bytes plus the six-byte Exif header. An APP1 segment without
        // that header, such as XMP, is stepped over and the search goes on.
        if (marker == 0xE1 && length >= 8) {
            std::uint8_t head[6];
            if (f.read(pos + 4, 6, head) && std::memcmp(head, "Exif\0\0", 6) == 0) {
                // The block starts after marker (2), length (2) and header (6). A segment length
                // of 108 leaves 100 bytes of EXIF.
                return from_block(f, pos + 10, length - 8);
            }
        }
        // The marker is not counted in the length: from pos 2, a length of 16 leads to the next
        // segment at 20.
        pos += 2 + length;
    }
    return std::nullopt;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

std::optional<ExifData> png(const Source& f) {
    std::uint8_t b[8];
    static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (!f.read(0, 8, b) || std::memcmp(b, kSignature, 8) != 0) return std::nullopt;
    std::uint64_t pos = 8;
    while (f.read(pos, 8, b)) {
        const std::uint32_t length = be32(b);
        // A chunk is length, type, data, then checksum, so the data begins 8 bytes in.
        if (std::memcmp(b + 4, "eXIf", 4) == 0) return from_block(f, pos + 8, length);
        if (std::memcmp(b + 4, "IEND", 4) == 0) return std::nullopt;
        // Twelve covers length, type and checksum, which is not verified. The 64-bit sum keeps a
        // length near 2^32 from wrapping back into the file.
        pos += std::uint64_t{12} + length;
    }
    return std::nullopt;
}

std::optional<ExifData> webp(const Source& f) {
    std::uint8_t b[12];
    if (!f.read(0, 12, b) || std::memcmp(b, "RIFF", 4) != 0 || std::memcmp(b + 8, "WEBP", 4) != 0) return std::nullopt;
    // The RIFF size leaves out its own first 8 bytes. Taking the smaller end ignores anything
    // appended after the container and copes with a truncated file.
    const std::uint64_t end = std::min<std::uint64_t>(f.size(), std::uint64_t{le32(b + 4)} + 8);
    std::uint64_t pos = 12;
    while (pos + 8 <= end && f.read(pos, 8, b)) {
        const std::uint32_t length = le32(b + 4);
        if (std::memcmp(b, "EXIF", 4) == 0) return from_block(f, pos + 8, length);
        // RIFF chunks are padded to an even length, and the pad is not counted: a length of 5
        // advances 8 + 5 + 1 = 14.
        pos += std::uint64_t{8} + length + (length & 1);
    }
    return std::nullopt;
}

// The whole file is the TIFF structure, so it is parsed in place through the callback, without
// from_block's size cap.
std::optional<ExifData> tiff(const Source& f) { return parse_exif(f.fetch(), f.size()); }

std::optional<ExifData> raw(const std::filesystem::path& path, const Source& f) {
    // Most camera files are TIFF structures whose first directory names the camera.
    if (auto taken = tiff(f); taken && find_exif(*taken, ExifDirectory::Primary, exif_tag::kMake)) return taken;
    // Entries that parsed but lack a Make are dropped here in favour of what the decoder reads.
    auto decoder = RawDecoder::open_thumbnail_only(path);
    if (!decoder) return std::nullopt;
    return exif_from_shot(decoder->read_shot());
}

// Compares exactly, so the extension must already be in lower case.
bool is_jpeg(std::string_view ext) {
    return ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif" || ext == "jif";
}

// The EXIF of a picture file's bytes by its extension; RAW files are not pictures here.
std::optional<ExifData> picture_exif(const Source& f, std::string_view ext) {
    if (is_jpeg(ext)) return jpeg(f);
    if (ext == "png") return png(f);
    if (ext == "webp") return webp(f);
    if (ext == "tif" || ext == "tiff") return tiff(f);
    return std::nullopt;
}

}  // namespace

std::optional<ExifData> read_source_exif(const std::filesystem::path& path) {
    const std::string ext = file_kind::lower_extension(path.native()).value_or(std::string());
    const std::optional<File> f = File::open(path);
    if (!f) return std::nullopt;
    if (file_kind::is_raw_extension(ext)) return raw(path, *f);
    return picture_exif(*f, ext);
}

std::optional<ExifData> read_bytes_exif(std::span<const std::uint8_t> data, std::string_view lower_extension) {
    // The temporary Memory lives until the full expression ends, which covers the whole parse.
    return picture_exif(Memory(data), lower_extension);
}

ShotMetadata read_shot_metadata(const std::filesystem::path& path) {
    const std::string ext = file_kind::lower_extension(path.native()).value_or(std::string());
    if (file_kind::is_raw_extension(ext)) {
        // Unlike read_source_exif, this asks the decoder straight away; if it cannot open the file
        // the result is empty, with no attempt at its EXIF.
        auto decoder = RawDecoder::open_thumbnail_only(path);
        return decoder ? decoder->read_metadata() : ShotMetadata{};
    }
    const std::optional<File> f = File::open(path);
    if (!f) return {};
    const auto exif = picture_exif(*f, ext);
    return exif ? shot_from_exif(*exif) : ShotMetadata{};
}

}  // namespace corlith::image
