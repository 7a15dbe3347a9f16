// Fixtures with colour profiles and camera metadata: the profiles from Little CMS, the EXIF blocks
// written byte by byte, so that the readers under test meet what cameras and editors write.
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstring>
#include <fstream>

#include "image_fixtures.hpp"

namespace velquin::fixtures {

namespace {

// Builds ICC profiles and EXIF blocks in memory and writes pictures that carry them as JPEG, PNG,
// WebP or TIFF. The extension picks the route: TIFF is written straight to disk through libtiff's
// own tags, while the others receive a ready-made EXIF block, are encoded to a byte vector and are
// then saved. An EXIF block is assembled by appending directories to one growing buffer and
// patching pointers once their targets' offsets are known. Pixels come in upright and are turned
// to match the orientation tag before encoding. In the in-memory encoders an empty vector means
// failure, which becomes an error status at the end.
Status fail(std::string why) { return std::unexpected(std::move(why)); }

// One check after the write covers a failed open as well, since writing to a stream that did not
// open leaves it in a failed state.
Status save(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) return fail("cannot write " + path.string());
    return {};
}

// Takes ownership of the profile and closes it on each path. The first save call, without a
// buffer, only reports the size; the second fills the buffer. A null profile or a failed save
// gives an empty vector.
std::vector<std::uint8_t> saved(cmsHPROFILE p) {
    std::vector<std::uint8_t> out;
    cmsUInt32Number size = 0;
    if (p != nullptr && cmsSaveProfileToMem(p, nullptr, &size)) {
        out.resize(size);
        if (!cmsSaveProfileToMem(p, out.data(), &size)) out.clear();
    }
    if (p != nullptr) cmsCloseProfile(p);
    return out;
}

// One curve serves all three channels, with a D65 white point. The curve is freed here, so callers
// must hand over a fresh one and not use it afterwards.
std::vector<std::uint8_t> rgb_profile(const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    auto out = saved(cmsCreateRGBProfile(&d65, &primaries, curves));
    cmsFreeToneCurve(curve);
    return out;
}

// Little CMS's parametric type 4 takes its numbers in the order g, a, b, c, d: (a*x + b)^g from d
// upwards and c*x below it. At x = 0.04045 the linear part gives about 0.00313, where the two
// pieces meet.
cmsToneCurve* srgb_curve() {
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

// A TIFF structure, written by hand in either byte order.
class Block {
public:
    explicit Block(bool big) : big_(big) {}
    // Starts at the TIFF header when a whole block is built, so an index into it is also the file
    // offset that directory entries must hold.
    std::vector<std::uint8_t> b;
    // Only the low 16 bits of the argument are written.
    void u16(std::uint32_t v) {
        if (big_) {
            b.push_back(static_cast<std::uint8_t>(v >> 8));
            b.push_back(static_cast<std::uint8_t>(v));
        } else {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    // The halves are ordered here and the bytes within them by u16: 0x12345678 becomes 12 34 56 78
    // in big-endian order and 78 56 34 12 in little-endian order.
    void u32(std::uint32_t v) {
        if (big_) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    }
    // Overwrites four bytes that must already exist, in the block's own byte order; the buffer
    // does not grow. This is how a pointer written as 0 gets its target once that is known.
    void set32(std::size_t at, std::uint32_t v) {
        Block t(big_);
        t.u32(v);
        std::memcpy(b.data() + at, t.b.data(), 4);
    }

private:
    bool big_;
};

// One directory entry before layout. The count is in units of the type, not bytes: three rationals
// have a count of 3 but 24 bytes of value.
struct Field {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;  // already in the block's order
};

// Type 2 is TIFF's ASCII, whose count includes the closing NUL. "R98" has a count of 4 and so
// still fits inside its entry.
Field text(std::uint16_t tag, const std::string& s) {
    Field f{tag, 2, static_cast<std::uint32_t>(s.size() + 1), {s.begin(), s.end()}};
    f.value.push_back(0);
    return f;
}

// Holds just two bytes; directory() pads them to four behind the value, which is where TIFF wants
// the padding in both byte orders.
Field shorts(bool big, std::uint16_t tag, std::uint16_t v) {
    Block t(big);
    t.u16(v);
    return {tag, 3, 1, t.b};
}

// Four bytes, so the value sits inside the entry itself. That lets a pointer written as 0 be
// patched at its slot.
Field longs(bool big, std::uint16_t tag, std::uint32_t v) {
    Block t(big);
    t.u32(v);
    return {tag, 4, 1, t.b};
}

// Each pair takes eight bytes, so a rational does not fit in an entry and goes to the value area
// after the directory.
Field rationals(bool big, std::uint16_t tag, std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> vs) {
    Block t(big);
    for (const auto& [n, d] : vs) {
        t.u32(n);
        t.u32(d);
    }
    return {tag, 5, static_cast<std::uint32_t>(vs.size()), t.b};
}

// Filler of a chosen length. The type must be one with single-byte units, as n serves both as the
// count and as the number of bytes.
Field bytes(std::uint16_t tag, std::uint16_t type, std::size_t n, std::uint8_t fill) {
    return {tag, type, static_cast<std::uint32_t>(n), std::vector<std::uint8_t>(n, fill)};
}

// Writes a directory; values after it. Returns the offset of the next-directory field, and the
// value offsets of the entries named in `slots` (their values are patched later).
std::size_t directory(Block& out, std::vector<Field> fields, std::vector<std::pair<std::uint16_t, std::size_t>>& slots) {
    // TIFF requires entries in ascending tag order, so callers may list fields and append optional
    // ones in any order.
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.tag < b.tag; });
    // Where the first outlying value will land: after a two-byte count, twelve bytes per entry and
    // a four-byte link. Seven entries starting at offset 8 give 8 + 2 + 84 + 4 = 98.
    std::size_t data = out.b.size() + 2 + 12 * fields.size() + 4;
    out.u16(static_cast<std::uint32_t>(fields.size()));
    for (const Field& f : fields) {
        out.u16(f.tag);
        out.u16(f.type);
        out.u32(f.count);
        // Recorded for every entry, eight bytes into it, where its value or offset begins.
        // Patching through this slot is right only for values stored inside the entry.
        slots.emplace_back(f.tag, out.b.size());
        // Values of up to four bytes stand in the entry itself, first byte first, with zeros after
        // them.
        if (f.value.size() <= 4) {
            out.b.insert(out.b.end(), f.value.begin(), f.value.end());
            out.b.resize(out.b.size() + 4 - f.value.size());
        } else {
            out.u32(static_cast<std::uint32_t>(data));
            // Odd lengths are rounded up to keep offsets even, so 5 bytes advance by 6. The loop
            // that writes the values must pad in the same way and keep the same order, or the
            // offsets stored here point at the wrong bytes.
            data += f.value.size() + (f.value.size() & 1);
        }
    }
    const std::size_t next = out.b.size();
    // Zero ends the chain of directories; a caller that adds another one patches this field
    // through the returned offset.
    out.u32(0);
    for (const Field& f : fields) {
        if (f.value.size() <= 4) continue;
        out.b.insert(out.b.end(), f.value.begin(), f.value.end());
        if (f.value.size() & 1) out.b.push_back(0);
    }
    return next;
}

// Returns 0 when the tag is absent. Offset 0 is the byte-order mark, so look up only tags that
// were put into that directory, or the patch would overwrite the header.
std::size_t slot(const std::vector<std::pair<std::uint16_t, std::size_t>>& slots, std::uint16_t tag) {
    for (const auto& [t, at] : slots) {
        if (t == tag) return at;
    }
    return 0;
}

// Turns the pixels the way a camera would store them, so that a reader applying the orientation
// tag gets the upright picture back. Without EXIF there is no tag to undo a turn, and the picture
// is kept as it is.
Rgba8 turn_for(const Rgba8& upright, const std::optional<CameraExif>& exif) {
    return exif ? stored_for_orientation(upright, exif->orientation) : upright;
}

// SOI and the JFIF segment, then `segments`, then the rest.
std::vector<std::uint8_t> with_segments(std::vector<std::uint8_t> jpeg, const std::vector<std::uint8_t>& segments) {
    std::size_t at = 2;
    // The JFIF segment has to stay directly behind SOI. Its length field counts itself but not the
    // marker, hence the extra 2: a length of 16 puts the insertion point at 2 + 2 + 16 = 20.
    if (jpeg.size() > 6 && jpeg[2] == 0xFF && jpeg[3] == 0xE0) at += 2 + (std::size_t{jpeg[4]} << 8 | jpeg[5]);
    jpeg.insert(jpeg.begin() + static_cast<std::ptrdiff_t>(at), segments.begin(), segments.end());
    return jpeg;
}

void segment(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::vector<std::uint8_t>& body) {
    // JPEG segment lengths include their own two bytes but not the marker. The field has 16 bits,
    // so a body may have at most 65533 bytes.
    const std::size_t length = body.size() + 2;
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)});
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<std::uint8_t> png_tagged(const Rgba8& img, const std::vector<std::uint8_t>& exif,
                                     const std::vector<std::uint8_t>& icc) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here, whichever call below fails. The empty result
    // tells write_tagged that encoding failed.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    // Appends libpng's output to the vector through the io pointer. No flush callback is needed
    // for memory.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep d, png_size_t n) {
            auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            v->insert(v->end(), d, d + n);
        },
        nullptr);
    // libpng checks the profiles it writes; these fixtures include broken ones on purpose.
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    // Turns errors that libpng regards as harmless into warnings, so an odd profile need not stop
    // the write.
    png_set_benign_errors(png, 1);
    png_set_IHDR(png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!icc.empty()) {
        png_set_iCCP(png, info, "embedded", PNG_COMPRESSION_TYPE_BASE, icc.data(), static_cast<png_uint_32>(icc.size()));
    }
    if (!exif.empty()) png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()), const_cast<png_bytep>(exif.data()));
    // The rows point into the image's own pixels, so both must stay alive until png_write_png
    // returns. The casts are there because libpng's row type is not const.
    std::vector<png_bytep> rows(img.height);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        rows[y] = const_cast<png_bytep>(img.rgba.data() + static_cast<std::size_t>(y) * img.width * 4);
    }
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<std::uint8_t> webp_tagged(const Rgba8& img, const std::vector<std::uint8_t>& exif,
                                      const std::vector<std::uint8_t>& icc) {
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessRGBA(img.rgba.data(), static_cast<int>(img.width),
                                                    static_cast<int>(img.height), static_cast<int>(img.width * 4), &encoded);
    if (size == 0) return {};
    const WebPData image{encoded, size};
    // The 1 asks the muxer to copy the data, which is why the encoder's buffer can be freed on the
    // next line.
    WebPMux* mux = WebPMuxCreate(&image, 1);
    WebPFree(encoded);
    if (mux == nullptr) return {};
    bool ok = true;
    if (!exif.empty()) {
        const WebPData chunk{exif.data(), exif.size()};
        // WebP keeps metadata in named chunks. Here the block goes in bare, without the "Exif"
        // prefix that the JPEG branch adds.
        ok = WebPMuxSetChunk(mux, "EXIF", &chunk, 1) == WEBP_MUX_OK;
    }
    if (ok && !icc.empty()) {
        const WebPData chunk{icc.data(), icc.size()};
        ok = WebPMuxSetChunk(mux, "ICCP", &chunk, 1) == WEBP_MUX_OK;
    }
    // Starts zeroed so that clearing it below is harmless even when a chunk failed and nothing was
    // assembled.
    WebPData assembled{};
    std::vector<std::uint8_t> out;
    if (ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK) out.assign(assembled.bytes, assembled.bytes + assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    return out;
}

// Writes EXIF through libtiff instead of camera_exif, so the settings for byte order, GPS, maker
// note, comment and thumbnail have no effect here. Each step runs only while ok holds, and the
// file is closed whether or not the steps succeeded.
Status tiff_tagged(const fs::path& path, const Rgba8& img, const Tagged& tags) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (tif == nullptr) return fail("cannot open " + path.string());
    std::uint64_t exif_offset = 0;
    bool ok = true;
    if (tags.exif) {
        // The EXIF directory first, so the first directory can point at it.
        TIFFCreateEXIFDirectory(tif);
        const std::uint16_t iso[1] = {tags.exif->iso};
        TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 1.0 / tags.exif->exposure_denominator);
        // This tag takes a count and a pointer to an array, not a plain number.
        TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, iso);
        TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, tags.exif->date_time.c_str());
        // Stores the directory and reports its offset, which the main directory later needs for
        // its EXIF pointer.
        ok = TIFFWriteCustomDirectory(tif, &exif_offset);
        TIFFFreeDirectory(tif);
        // Goes back to an ordinary image directory, because the fields set below are not EXIF
        // ones. TIFFCreateDirectory returns 0 on success, unlike the calls around it.
        ok = ok && TIFFCreateDirectory(tif) == 0;
    }
    // Width and height must be taken from the turned picture, since a quarter turn swaps them.
    const Rgba8 stored = turn_for(img, tags.exif);
    ok = ok && TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, stored.width) && TIFFSetField(tif, TIFFTAG_IMAGELENGTH, stored.height) &&
         TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3) &&
         TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
         TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) && TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 4);
    if (ok && tags.exif) {
        const CameraExif& e = *tags.exif;
        ok = TIFFSetField(tif, TIFFTAG_MAKE, e.make.c_str()) && TIFFSetField(tif, TIFFTAG_MODEL, e.model.c_str()) &&
             TIFFSetField(tif, TIFFTAG_DATETIME, e.date_time.c_str()) &&
             TIFFSetField(tif, TIFFTAG_ARTIST, e.artist.c_str()) &&
             TIFFSetField(tif, TIFFTAG_COPYRIGHT, e.copyright.c_str()) &&
             TIFFSetField(tif, TIFFTAG_ORIENTATION, e.orientation) && TIFFSetField(tif, TIFFTAG_EXIFIFD, exif_offset);
    }
    if (ok && !tags.icc.empty()) {
        ok = TIFFSetField(tif, TIFFTAG_ICCPROFILE, static_cast<std::uint32_t>(tags.icc.size()), tags.icc.data());
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(stored.width) * 3);
    for (std::uint32_t y = 0; ok && y < stored.height; ++y) {
        for (std::uint32_t x = 0; x < stored.width; ++x) {
            // Copies three of the four bytes, dropping alpha, to match the three samples per pixel
            // declared above.
            std::memcpy(&row[x * 3], &stored.rgba[(static_cast<std::size_t>(y) * stored.width + x) * 4], 3);
        }
        ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
    }
    TIFFClose(tif);
    return ok ? Status{} : fail("TIFF writing failed for " + path.string());
}

}  // namespace

// The P3 primaries with the sRGB tone curve: only the gamut differs from sRGB, so a reader that
// ignores the profile shows wrong saturation rather than wrong brightness.
std::vector<std::uint8_t> display_p3_profile() {
    return rgb_profile({{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}, srgb_curve());
}

std::vector<std::uint8_t> adobe_rgb_profile() {
    // The exponent 563/256 is 2.19921875, the exact value Adobe RGB uses in place of a rounded
    // 2.2.
    return rgb_profile({{0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}},
                       cmsBuildGamma(nullptr, 563.0 / 256.0));
}

std::vector<std::uint8_t> gray_profile() {
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
    auto out = saved(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return out;
}

// A device link goes from CMYK to CMYK with an ink limit of 300 percent. It names CMYK as its
// colour space but holds no conversion to a connection space such as Lab.
std::vector<std::uint8_t> cmyk_profile() { return saved(cmsCreateInkLimitingDeviceLink(cmsSigCmykData, 300)); }

std::vector<std::uint8_t> srgb_profile() { return saved(cmsCreate_sRGBProfile()); }

// Describes P3 input through a lookup table instead of primaries and curves, so readers cannot
// reduce it to a matrix. The table is filled by running a normal P3-to-Lab transform at each grid
// point.
std::vector<std::uint8_t> lut_profile() {
    const std::vector<std::uint8_t> p3_bytes = display_p3_profile();
    cmsHPROFILE p3 = cmsOpenProfileFromMem(p3_bytes.data(), static_cast<cmsUInt32Number>(p3_bytes.size()));
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    // The version 2 Lab encoding matches the version 2.1 profile written below; the version 4
    // encoding scales 16-bit values differently. The transform stays usable after its source
    // profiles are closed.
    cmsHTRANSFORM to_lab = cmsCreateTransform(p3, TYPE_RGB_16, lab, TYPE_LabV2_16, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    cmsCloseProfile(p3);
    cmsCloseProfile(lab);
    if (to_lab == nullptr) return {};
    cmsHPROFILE out = cmsCreateProfilePlaceholder(nullptr);
    cmsSetProfileVersion(out, 2.1);  // a lut16 table, which holds a lone grid
    cmsSetDeviceClass(out, cmsSigInputClass);
    cmsSetColorSpace(out, cmsSigRgbData);
    cmsSetPCS(out, cmsSigLabData);
    cmsWriteTag(out, cmsSigMediaWhitePointTag, cmsD50_XYZ());
    cmsPipeline* lut = cmsPipelineAlloc(nullptr, 3, 3);
    // Seventeen steps on each of three axes make 4913 grid points with three outputs each.
    cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 17, 3, 3, nullptr);
    cmsStageSampleCLut16bit(
        clut,
        [](const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) -> cmsInt32Number {
            // The cargo is the transform handle. The out here is the grid point's result and hides
            // the profile of the same name.
            cmsDoTransform(static_cast<cmsHTRANSFORM>(cargo), in, out, 1);
            return TRUE;
        },
        to_lab, 0);
    // The pipeline owns the stage from here on, so freeing the pipeline frees both. Writing the
    // tag stores a copy, which lets the pipeline go before the profile is saved.
    cmsPipelineInsertStage(lut, cmsAT_BEGIN, clut);
    cmsWriteTag(out, cmsSigAToB0Tag, lut);
    cmsPipelineFree(lut);
    cmsDeleteTransform(to_lab);
    return saved(out);
}

// Returns a bare TIFF structure whose offsets count from its first byte. Directories follow in the
// order primary, EXIF, interoperability, GPS and thumbnail, the last two only on request; each
// pointer is patched just before its target is appended.
std::vector<std::uint8_t> camera_exif(const CameraExif& e, bool big) {
    Block out(big);
    // The two letters tell a reader the byte order of everything after them. The 42 is TIFF's
    // fixed mark, and the 8 says that the first directory starts right after this header.
    out.b = {static_cast<std::uint8_t>(big ? 'M' : 'I'), static_cast<std::uint8_t>(big ? 'M' : 'I')};
    out.u16(42);
    out.u32(8);
    std::vector<std::pair<std::uint16_t, std::size_t>> primary_slots, exif_slots, ignored;
    // The EXIF pointer is 0 for now, because its target depends on how long the texts turn out to
    // be.
    std::vector<Field> primary = {text(0x010F, e.make),      text(0x0110, e.model),   shorts(big, 0x0112, static_cast<std::uint16_t>(e.orientation)),
                                  text(0x0132, e.date_time), text(0x013B, e.artist),  text(0x8298, e.copyright),
                                  longs(big, 0x8769, 0)};
    if (e.gps) primary.push_back(longs(big, 0x8825, 0));
    const std::size_t next = directory(out, primary, primary_slots);
    // The buffer's end is where the next directory will start, so this patch must come before the
    // call that appends it.
    out.set32(slot(primary_slots, 0x8769), static_cast<std::uint32_t>(out.b.size()));
    // Rationals are numerator and denominator: 28/10 stands for 2.8, and an exposure_denominator
    // of 250 for 1/250 second.
    std::vector<Field> exif = {rationals(big, 0x829A, {{1, e.exposure_denominator}}), rationals(big, 0x829D, {{28, 10}}),
                               shorts(big, 0x8827, e.iso), text(0x9003, e.date_time),
                               rationals(big, 0x920A, {{50, 1}}), longs(big, 0xA005, 0)};
    if (e.maker_note_bytes > 0) exif.push_back(bytes(0x927C, 7, e.maker_note_bytes, 0x4D));
    if (e.comment_bytes > 0) exif.push_back(bytes(0x9286, 7, e.comment_bytes, 'c'));
    directory(out, exif, exif_slots);
    // The interoperability directory, which the pointer above leaves at 0 in the EXIF directory.
    out.set32(slot(exif_slots, 0xA005), static_cast<std::uint32_t>(out.b.size()));
    directory(out, {text(0x0001, "R98")}, ignored);
    if (e.gps) {
        out.set32(slot(primary_slots, 0x8825), static_cast<std::uint32_t>(out.b.size()));
        // Latitude and longitude are degrees, minutes and seconds: 51, 30 and 0 mean 51.5 degrees.
        // No entry here needs patching, so the slots are thrown away.
        directory(out,
                  {Field{0x0000, 1, 4, {2, 3, 0, 0}}, text(0x0001, "N"), rationals(big, 0x0002, {{51, 1}, {30, 1}, {0, 1}}),
                   text(0x0003, "W"), rationals(big, 0x0004, {{0, 1}, {7, 1}, {39, 1}})},
                  ignored);
    }
    if (e.thumbnail_bytes > 0) {
        // Links the thumbnail's directory behind the primary one. Without a thumbnail the field
        // stays 0 and the chain ends there.
        out.set32(next, static_cast<std::uint32_t>(out.b.size()));
        std::vector<std::pair<std::uint16_t, std::size_t>> thumb_slots;
        const std::size_t after = directory(out, {longs(big, 0x0201, 0), longs(big, 0x0202, static_cast<std::uint32_t>(e.thumbnail_bytes))},
                                            thumb_slots);
        (void)after;
        out.set32(slot(thumb_slots, 0x0201), static_cast<std::uint32_t>(out.b.size()));
        out.b.insert(out.b.end(), {0xFF, 0xD8});
        // The filler leaves room for the two markers before and the two after it, so the total
        // equals thumbnail_bytes: 100 gives 2 + 96 + 2. A size other than zero must be at least 4.
        // The content has JPEG's first and last markers but no picture.
        out.b.resize(out.b.size() + e.thumbnail_bytes - 4, 0x11);
        out.b.insert(out.b.end(), {0xFF, 0xD9});
    }
    // A member of a local object is not moved on return by itself; without std::move the whole
    // block would be copied.
    return std::move(out.b);
}

Status write_tagged(const fs::path& path, const Rgba8& upright, const Tagged& tags) {
    std::string ext = path.extension().string();
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));  // cameras write IMG_0001.JPG
    // Leaves before the turn below because tiff_tagged turns the picture itself; turning here as
    // well would apply the orientation twice.
    if (ext == ".tif" || ext == ".tiff") return tiff_tagged(path, upright, tags);
    const Rgba8 stored = turn_for(upright, tags.exif);
    const std::vector<std::uint8_t> exif =
        tags.exif ? camera_exif(*tags.exif, tags.exif_big_endian) : std::vector<std::uint8_t>{};
    std::vector<std::uint8_t> out;
    if (ext == ".jpg" || ext == ".jpeg") {
        std::vector<std::uint8_t> segments;
        if (!exif.empty()) {
            // In JPEG the EXIF block sits in an APP1 segment behind this six-byte signature.
            // Offsets inside the block still count from its own first byte, not from the
            // signature.
            std::vector<std::uint8_t> body{'E', 'x', 'i', 'f', 0, 0};
            body.insert(body.end(), exif.begin(), exif.end());
            segment(segments, 0xE1, body);
        }
        // A chunk size of 0 would divide by zero on the next line, so it counts as 1.
        const std::size_t chunk = std::max<std::size_t>(1, tags.jpeg_icc_chunk);
        // Rounds up: 2500 bytes in chunks of 1000 make 3 segments of 1000, 1000 and 500 bytes. An
        // empty profile makes none.
        const std::size_t chunks = (tags.icc.size() + chunk - 1) / chunk;
        for (std::size_t k = 0; k < chunks; ++k) {
            // Each piece carries its number, counted from 1, and the total, so readers can join
            // them in order. Both are single bytes, which limits a profile to 255 pieces.
            std::vector<std::uint8_t> body{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                                           static_cast<std::uint8_t>(k + 1), static_cast<std::uint8_t>(chunks)};
            const std::size_t from = k * chunk;
            body.insert(body.end(), tags.icc.begin() + static_cast<std::ptrdiff_t>(from),
                        tags.icc.begin() + static_cast<std::ptrdiff_t>(std::min(tags.icc.size(), from + chunk)));
            segment(segments, 0xE2, body);
        }
        out = with_segments(encode_jpeg(stored, 98), segments);
    } else if (ext == ".png") {
        out = png_tagged(stored, exif, tags.icc);
    } else if (ext == ".webp") {
        out = webp_tagged(stored, exif, tags.icc);
    } else {
        return fail("no tagged writer for " + ext);
    }
    // All three encoders are covered by this one check, so nothing is saved after a failure.
    if (out.empty()) return fail("encoding failed for " + path.string());
    return save(path, out);
}

Rgba8 colour_chart() {
    // Colours in the spirit of a photographer's chart: skin, sky, foliage, saturated primaries and
    // secondaries (beyond sRGB when taken as P3) and a grey ramp.
    static constexpr std::uint8_t kPatches[24][3] = {
        {115, 82, 68},   {194, 150, 130}, {98, 122, 157},  {87, 108, 67},   {133, 128, 177}, {103, 189, 170},
        {214, 126, 44},  {80, 91, 166},   {193, 90, 99},   {94, 60, 108},   {157, 188, 64},  {224, 163, 46},
        {56, 61, 150},   {70, 148, 73},   {175, 54, 60},   {231, 199, 31},  {187, 86, 149},  {8, 133, 161},
        {243, 243, 242}, {200, 200, 200}, {160, 160, 160}, {122, 122, 121}, {85, 85, 85},    {52, 52, 52},
    };
    constexpr std::uint32_t kSide = 16;
    Rgba8 img{6 * kSide, 4 * kSide, {}};
    img.rgba.resize(static_cast<std::size_t>(img.width) * img.height * 4);
    for (std::uint32_t y = 0; y < img.height; ++y) {
        for (std::uint32_t x = 0; x < img.width; ++x) {
            // Six patches to a row, each 16 pixels square, in a picture of 96 by 64. Pixel (20,
            // 40) gives 2 * 6 + 1 = 13, the green {70, 148, 73}.
            const std::uint8_t* c = kPatches[(y / kSide) * 6 + x / kSide];
            std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * img.width + x) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 255;
        }
    }
    return img;
}

}  // namespace velquin::fixtures
