// Progressive JPEGs rewritten as sequential streams of the same coefficients, and the forms made
// kept for the next decode of the same file. A progressive decode spends most of its time on the
// entropy-coded scans, at any DCT scale; a file registered, opened and exported is decoded three
// times, and only the first pays for them.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <jpeglib.h>

#include "domain/image/codec.hpp"

namespace corlith::image::codec {

namespace {

struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool warned = false;
};

[[noreturn]] void on_error(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<Errors*>(cinfo->err)->jump, 1); }

// Any warning (a truncated scan, a stray marker) leaves the stream to the decoders, which judge it.
void on_message(j_common_ptr cinfo, int level) {
    if (level < 0) reinterpret_cast<Errors*>(cinfo->err)->warned = true;
}

// Everything with a destructor stays outside the setjmp frame.
struct Transcode {
    Errors errors{};
    jpeg_decompress_struct src{};
    jpeg_compress_struct dst{};
    bool src_made = false;
    bool dst_made = false;
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    Transcode() = default;
    Transcode(const Transcode&) = delete;
    Transcode& operator=(const Transcode&) = delete;
    ~Transcode() {
        if (dst_made) jpeg_destroy_compress(&dst);
        if (src_made) jpeg_destroy_decompress(&src);
        std::free(out);
    }
};

// A complete progressive stream leaves every coefficient's last bit read; one whose scans stop
// short is smoothed by the decoder, which a sequential stream of the same coefficients is not.
bool fully_refined(const jpeg_decompress_struct& src) {
    if (src.coef_bits == nullptr) return false;
    for (int c = 0; c < src.num_components; ++c) {
        for (int k = 0; k < DCTSIZE2; ++k) {
            if (src.coef_bits[c][k] != 0) return false;
        }
    }
    return true;
}

bool transcode(Transcode& t, Bytes jpeg) {
    if (setjmp(t.errors.jump)) return false;
    t.src.err = jpeg_std_error(&t.errors.pub);
    t.errors.pub.error_exit = on_error;
    t.errors.pub.emit_message = on_message;
    jpeg_create_decompress(&t.src);
    t.src_made = true;
    jpeg_mem_src(&t.src, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    // Every marker travels as it is: EXIF (orientation), ICC profile, and the JFIF and Adobe
    // markers from which the decoder tells the colour space.
    jpeg_save_markers(&t.src, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&t.src, JPEG_APP0 + m, 0xFFFF);
    if (jpeg_read_header(&t.src, TRUE) != JPEG_HEADER_OK) return false;
    if (!t.src.progressive_mode || t.src.arith_code || t.src.data_precision != 8) return false;
    if (t.src.jpeg_color_space != JCS_YCbCr && t.src.jpeg_color_space != JCS_GRAYSCALE) return false;
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&t.src);
    if (coefficients == nullptr || t.errors.warned || !fully_refined(t.src)) return false;
    t.dst.err = &t.errors.pub;
    jpeg_create_compress(&t.dst);
    t.dst_made = true;
    jpeg_mem_dest(&t.dst, &t.out, &t.out_size);
    jpeg_copy_critical_parameters(&t.src, &t.dst);
    t.dst.write_JFIF_header = FALSE;
    t.dst.write_Adobe_marker = FALSE;
    jpeg_write_coefficients(&t.dst, coefficients);
    for (jpeg_saved_marker_ptr m = t.src.marker_list; m != nullptr; m = m->next) {
        jpeg_write_marker(&t.dst, m->marker, m->data, m->data_length);
    }
    jpeg_finish_compress(&t.dst);
    jpeg_finish_decompress(&t.src);
    return !t.errors.warned;
}

struct Kept {
    FileIdentity identity;
    SharedBytes bytes;  // null for a progressive file that has no sequential form
    std::list<std::filesystem::path>::iterator use;  // its place in the use order
};

// The sequential forms made, most recently used first, up to a budget of bytes.
class KeptForms {
public:
    std::optional<SharedBytes> find(const std::filesystem::path& path, const FileIdentity& identity) {
        std::lock_guard lock(mutex_);
        const auto it = kept_.find(path);
        if (it == kept_.end()) return std::nullopt;
        if (it->second.identity != identity) {
            drop(it);
            return std::nullopt;
        }
        order_.splice(order_.begin(), order_, it->second.use);
        return it->second.bytes;
    }

    void keep(const std::filesystem::path& path, const FileIdentity& identity, SharedBytes bytes) {
        if (bytes != nullptr && bytes->size() > kKeptSequentialBytes) return;
        std::lock_guard lock(mutex_);
        if (const auto it = kept_.find(path); it != kept_.end()) drop(it);
        order_.push_front(path);
        bytes_ += size_of(bytes);
        kept_.emplace(path, Kept{identity, std::move(bytes), order_.begin()});
        while ((bytes_ > kKeptSequentialBytes || kept_.size() > kKeptSequentialFiles) && !order_.empty()) {
            drop(kept_.find(order_.back()));
        }
    }

    void clear() {
        std::lock_guard lock(mutex_);
        kept_.clear();
        order_.clear();
        bytes_ = 0;
    }

private:
    using Map = std::unordered_map<std::filesystem::path, Kept, decltype([](const std::filesystem::path& p) {
                                       return std::filesystem::hash_value(p);
                                   })>;
    static std::size_t size_of(const SharedBytes& bytes) { return bytes ? bytes->size() : 0; }
    void drop(Map::iterator it) {
        bytes_ -= size_of(it->second.bytes);
        order_.erase(it->second.use);
        kept_.erase(it);
    }

    std::mutex mutex_;
    Map kept_;
    std::list<std::filesystem::path> order_;
    std::size_t bytes_ = 0;
};

KeptForms& kept_forms() {
    static KeptForms* const forms = new KeptForms;  // never destroyed: a decode may run while the process ends
    return *forms;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> jpeg_sequential_form(Bytes jpeg) {
    Transcode t;
    if (!transcode(t, jpeg) || t.out == nullptr || t.out_size == 0) return std::nullopt;
    return std::vector<std::uint8_t>(t.out, t.out + t.out_size);
}

bool jpeg_is_progressive(Bytes jpeg) {
    // Markers up to the first frame header: SOF2 (Huffman) or SOF6, SOF10, SOF14 (the others).
    std::size_t i = 2;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF) return false;
        const std::uint8_t marker = jpeg[i + 1];
        if (marker == 0xFF) {
            ++i;
            continue;
        }
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;
        i += 2 + ((std::size_t{jpeg[i + 2]} << 8) | jpeg[i + 3]);
    }
    return false;
}

std::optional<SharedBytes> kept_sequential_form(const std::filesystem::path& path, const FileIdentity& identity) {
    return kept_forms().find(path, identity);
}

void keep_sequential_form(const std::filesystem::path& path, const FileIdentity& identity, SharedBytes bytes) {
    kept_forms().keep(path, identity, std::move(bytes));
}

void forget_sequential_forms() { kept_forms().clear(); }

}  // namespace corlith::image::codec
