/*
 * Turns a mask's float values into bytes behind a small header, and back, with one file per
 * catalog id and mask id. Writing, reading and single removal all get their path from the same
 * naming function, so they agree on the file. Bulk removal goes the other way and parses each name
 * in the folder to find its owner, so a change to the naming has to be made in both places.
 * Nothing is cached between calls: the folder is the only state.
 */
#include "application/mod/layer_mask_files.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <vector>

namespace corlith::session {
namespace {

namespace fs = std::filesystem;

constexpr std::array<char, 4> kMagic{'V', 'Q', 'L', 'M'};
constexpr std::size_t kHeaderBytes = 12;
// Larger than any preview a mask is made from; a bigger header is a damaged file.
constexpr std::uint64_t kMaxPixels = std::uint64_t{1} << 28;

// Shifts put the low byte first whatever the host's byte order: 640 (0x280) becomes 80 02 00 00.
void put_u32(std::vector<char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

std::uint32_t get_u32(const char* p) {
    std::uint32_t v = 0;
    // Where char is signed, a byte such as 0x80 would widen to 0xffffff80 and spoil the higher
    // bytes, hence the unsigned cast.
    for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(p[i])} << (8 * i);
    return v;
}

std::uint8_t to_byte(float value) {
    // fmaxf/fminf give the number when one side is NaN, so NaN clamps to 0.
    const float v = std::fminf(std::fmaxf(value, 0.0f), 1.0f);
    // Rounding keeps the stored value within half a step: 0.5 gives 127.5, is stored as 128 and
    // reads back as about 0.502.
    return static_cast<std::uint8_t>(std::roundf(v * 255.0f));
}

// A mask file's catalog id, when the name is one this module writes: decimal digits, "-", hex
// digits, ".mask" (with ".part" while it is written).
std::optional<std::uint64_t> mask_file_owner(const std::string& name) {
    std::string_view rest(name);
    if (rest.ends_with(".part")) rest.remove_suffix(5);
    if (!rest.ends_with(".mask")) return std::nullopt;
    rest.remove_suffix(5);
    const std::size_t dash = rest.find('-');
    // A dash in front means an empty id. An empty hex part is accepted, since an empty mask id
    // produces one.
    if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
    const std::string_view id = rest.substr(0, dash), hex = rest.substr(dash + 1);
    if (hex.size() % 2 != 0 || !std::all_of(hex.begin(), hex.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        }))
        return std::nullopt;
    std::uint64_t owner = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), owner);
    // The whole id must be consumed, so "12x" is refused, as is a number too large for 64 bits.
    if (ec != std::errc() || end != id.data() + id.size()) return std::nullopt;
    return owner;
}

// Without an id in only, the files of every image match. Paths are gathered before anything is
// deleted, because deleting during the walk leaves it unspecified what the iterator still returns.
// A folder that cannot be opened gives an empty list.
void remove_mask_files(const fs::path& folder, std::optional<std::uint64_t> only) {
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::optional<std::uint64_t> owner = mask_file_owner(it->path().filename().string());
        if (owner && (!only || *owner == *only)) doomed.push_back(it->path());
    }
    for (const fs::path& p : doomed) fs::remove(p, ec);
}

}  // namespace

// Each byte becomes two digits, high half first: catalog id 7 with mask id "a/1" gives
// "7-612f31.mask".
fs::path layer_mask_file(const fs::path& folder, std::uint64_t catalog_id, std::string_view mask_id) {
    // Hex keeps any id a plain file name.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string name = std::to_string(catalog_id) + "-";
    for (const char c : mask_id) {
        const auto b = static_cast<unsigned char>(c);
        name.push_back(kHex[b >> 4]);
        name.push_back(kHex[b & 0xf]);
    }
    return folder / (name + ".mask");
}

std::expected<void, std::string> write_layer_mask(const fs::path& folder, std::uint64_t catalog_id,
                                                  const dag::AiMask& mask) {
    // Widened before multiplying, since 65536 by 65536 would wrap to 0 in 32 bits.
    const std::uint64_t pixels = std::uint64_t{mask.mask_width} * mask.mask_height;
    if (pixels != mask.mask.size()) return std::unexpected("the mask " + mask.id + " has no pixels to keep");
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot make the folder " + folder.string() + ": " + ec.message());
    std::vector<char> bytes(kMagic.begin(), kMagic.end());
    bytes.reserve(kHeaderBytes + pixels);
    put_u32(bytes, mask.mask_width);
    put_u32(bytes, mask.mask_height);
    for (const float v : mask.mask) bytes.push_back(static_cast<char>(to_byte(v)));

    const fs::path target = layer_mask_file(folder, catalog_id, mask.id);
    fs::path temporary = target;
    // The suffix is one mask_file_owner accepts, so bulk removal also finds a leftover.
    temporary += ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, so a write that fails only then still shows in the test
        // below.
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return std::unexpected("cannot write " + target.string());
        }
    }
    fs::rename(temporary, target, ec);
    if (ec) {
        // A separate code keeps the rename's error for the message.
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return std::unexpected("cannot write " + target.string() + ": " + ec.message());
    }
    return {};
}

std::optional<dag::AiMask> read_layer_mask(const fs::path& folder, std::uint64_t catalog_id, std::string_view mask_id) {
    std::ifstream in(layer_mask_file(folder, catalog_id, mask_id), std::ios::binary);
    if (!in) return std::nullopt;
    std::array<char, kHeaderBytes> header{};
    if (!in.read(header.data(), header.size())) return std::nullopt;
    if (!std::equal(kMagic.begin(), kMagic.end(), header.begin())) return std::nullopt;
    dag::AiMask mask;
    mask.id = std::string(mask_id);
    mask.mask_width = get_u32(header.data() + 4);
    mask.mask_height = get_u32(header.data() + 8);
    const std::uint64_t pixels = std::uint64_t{mask.mask_width} * mask.mask_height;
    // Tested before the buffer is allocated, so a damaged header cannot demand a huge one; 16384
    // by 16384 is exactly the limit.
    if (pixels == 0 || pixels > kMaxPixels) return std::nullopt;
    std::vector<char> bytes(pixels);
    // A file shorter than its header promises is refused; bytes after the last pixel are ignored.
    if (!in.read(bytes.data(), static_cast<std::streamsize>(pixels))) return std::nullopt;
    mask.mask.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        mask.mask[i] = static_cast<float>(static_cast<unsigned char>(bytes[i])) / 255.0f;
    return mask;
}

void remove_layer_mask(const fs::path& folder, std::uint64_t catalog_id, std::string_view mask_id) {
    std::error_code ignored;
    fs::remove(layer_mask_file(folder, catalog_id, mask_id), ignored);
}

void remove_image_layer_masks(const fs::path& folder, std::uint64_t catalog_id) { remove_mask_files(folder, catalog_id); }

void remove_all_layer_masks(const fs::path& folder) { remove_mask_files(folder, std::nullopt); }

}  // namespace corlith::session
