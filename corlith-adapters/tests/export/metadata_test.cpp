// What exported files keep of their source: the EXIF (upright, sRGB) and the sRGB profile, read
// back with the format libraries themselves.
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <lcms2.h>
#include <png.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <csetjmp>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "domain/image/exif.hpp"
#include "domain/image/source_metadata.hpp"
#include "export/export_adapter.hpp"
#include "image_fixtures.hpp"
#include "temp_folder.hpp"

namespace corlith::adapters {
namespace {

namespace fs = std::filesystem;
namespace fx = velquin::fixtures;
using image::ExifDirectory;
using image::exif_tag::kArtist;
using image::exif_tag::kCopyright;
using image::exif_tag::kDateTime;
using image::exif_tag::kDateTimeOriginal;
using image::exif_tag::kMake;
using image::exif_tag::kModel;
using ports::ExportFormat;

// Gathers the raw bytes that the in-memory readers below work on. A path that can't be opened,
// such as the empty one export_to returns after a failed export, gives an empty vector rather than
// an error; the readers then report a file that doesn't decode.
std::vector<std::uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a file says of itself, through its own format's library.
struct ReadBack {
    // Set only once the pixels themselves have been read, so a file with good headers and broken
    // image data doesn't pass.
    bool decodes = false;
    // Stays empty for PNG: read_png only notes in png_exif whether an EXIF chunk is there.
    std::optional<image::ExifData> exif;
    std::vector<std::uint8_t> icc;
    // Empty when the chunk is absent, which keeps a missing chunk apart from intent 0.
    std::optional<int> srgb_intent;  // PNG's sRGB chunk
    bool png_exif = false;
};

// libjpeg knows only the jpeg_error_mgr and passes its address back through c->err. The handler
// casts that address to JpegFail to reach the jump buffer, so mgr has to stay the first member.
struct JpegFail {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Reads in libjpeg's fixed order: error handler, create, source, markers to keep, header, profile,
// then the pixels. A fatal error at any step jumps back to the setjmp branch, and the caller gets
// an empty ReadBack with decodes false, without whatever had been gathered until then.
ReadBack read_jpeg(const std::vector<std::uint8_t>& bytes) {
    ReadBack out;
    jpeg_decompress_struct cinfo{};
    JpegFail err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    // The library's own error_exit ends the process. This one must not return either, since
    // libjpeg doesn't expect to go on after it, so it jumps out.
    err.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegFail*>(c->err)->jump, 1); };
    JOCTET* icc = nullptr;
    // Reached a second time through longjmp. Setting this up before jpeg_create_decompress means
    // that even an error in the create call, or an empty input refused by jpeg_mem_src, has a
    // place to land.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        std::free(icc);
        return ReadBack{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), bytes.size());
    // libjpeg drops APP markers unless told to keep them, so both calls have to come before
    // jpeg_read_header. APP1 carries the EXIF and APP2 the ICC profile; 0xFFFF is the length
    // limit, enough for the largest segment.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
        // APP1 is shared with other kinds of metadata, so the six-byte "Exif" signature decides.
        // The length test comes first to keep memcmp inside the segment, and a block with nothing
        // after the signature is passed over.
        if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
            out.exif = image::parse_exif(std::span<const std::uint8_t>(m->data, m->data_length));
        }
    }
    unsigned int size = 0;
    // Joins the profile from its APP2 pieces into one malloc'ed buffer, which the caller has to
    // free. It works on the saved markers, so it needs the header read and the APP2 request made
    // above.
    if (jpeg_read_icc_profile(&cinfo, &icc, &size)) out.icc.assign(icc, icc + size);
    jpeg_start_decompress(&cinfo);
    // output_width and output_components are settled by jpeg_start_decompress, so the row can't be
    // sized earlier.
    std::vector<std::uint8_t> row(static_cast<std::size_t>(cinfo.output_width) * cinfo.output_components);
    // The rows are thrown away; reading them all is what shows that the compressed data is whole.
    // Each call moves output_scanline on, which ends the loop.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&cinfo, &r, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::free(icc);
    out.decodes = true;
    return out;
}

// Reads the bytes twice: libpng's simplified interface decodes the pixels, then the classic one
// looks at the chunks, which the simplified one doesn't hand out. The two passes are independent,
// so decodes can be true while the chunk fields stay empty, and the other way round.
ReadBack read_png(const std::vector<std::uint8_t>& bytes) {
    ReadBack out;
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&img, bytes.data(), bytes.size())) {
        // PNG_IMAGE_SIZE works from the format, so this has to be set before the buffer is sized.
        img.format = PNG_FORMAT_RGBA;
        std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
        out.decodes = png_image_finish_read(&img, nullptr, px.data(), 0, nullptr) != 0;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The read position in the byte vector. libpng carries it as an opaque pointer and hands it
    // back to the read callback, so it must outlive the png_read_info call.
    struct Cursor {
        const std::vector<std::uint8_t>* b;
        std::size_t at;
    } cursor{&bytes, 0};
    // png_error, from the library or from the callback below, jumps back here with a nonzero
    // value. The block is then skipped and control goes on to the cleanup.
    if (!setjmp(png_jmpbuf(png))) {
        png_set_read_fn(png, &cursor, [](png_structp p, png_bytep d, png_size_t n) {
            auto* c = static_cast<Cursor*>(png_get_io_ptr(p));
            // Compares what is left with what is asked for, so a truncated file ends in png_error
            // instead of a read past the vector. With 100 bytes and at = 96, a request for 8 is
            // refused because only 4 remain.
            if (c->b->size() - c->at < n) png_error(p, "short");
            std::memcpy(d, c->b->data() + c->at, n);
            c->at += n;
        });
        // Stops at the first image data chunk, so the lookups below see the chunks that stand
        // before the pixels.
        png_read_info(png, info);
        int intent = 0;
        if (png_get_sRGB(png, info, &intent)) out.srgb_intent = intent;
        png_uint_32 n = 0;
        png_bytep exif = nullptr;
        out.png_exif = png_get_eXIf_1(png, info, &n, &exif) != 0;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep icc = nullptr;
        // The profile memory belongs to the info struct, so it is copied before
        // png_destroy_read_struct frees it.
        if (png_get_iCCP(png, info, &name, &compression, &icc, &n)) out.icc.assign(icc, icc + n);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return out;
}

// Decodes the pixels in one call, then opens the container again with the demuxer to reach the
// metadata chunks. Both steps report failure by a null pointer, and the free and delete calls
// accept null, so there is no early return.
ReadBack read_webp(const std::vector<std::uint8_t>& bytes) {
    ReadBack out;
    int w = 0, h = 0;
    std::uint8_t* px = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
    out.decodes = px != nullptr;
    WebPFree(px);
    // Only points at the caller's bytes. The demuxer and the chunks it finds point there too, so
    // bytes has to live until the demuxer is deleted.
    const WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    WebPChunkIterator chunk;
    // Asks for the first chunk of that name. The iterator is filled, and needs releasing, only
    // when the call succeeds.
    if (demux != nullptr && WebPDemuxGetChunk(demux, "EXIF", 1, &chunk)) {
        out.exif = image::parse_exif(std::span<const std::uint8_t>(chunk.chunk.bytes, chunk.chunk.size));
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (demux != nullptr && WebPDemuxGetChunk(demux, "ICCP", 1, &chunk)) {
        out.icc.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    WebPDemuxDelete(demux);
    return out;
}

// libtiff reads the first directory's tags and the EXIF directory itself; our reader the whole.
ReadBack read_tiff(const fs::path& path, const fx::CameraExif* camera) {
    // Unlike the other readers this one also checks: its EXPECT calls fail the running test
    // directly. A null camera leaves out the comparison of text tags and the EXIF directory, while
    // the orientation is checked either way.
    ReadBack out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (t == nullptr) return out;
    std::vector<std::uint32_t> raster(64 * 64);
    std::uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    raster.resize(std::size_t{w} * h);
    out.decodes = TIFFReadRGBAImage(t, w, h, raster.data(), 0) != 0;
    std::uint32_t n = 0;
    void* icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &n, &icc)) {
        out.icc.assign(static_cast<std::uint8_t*>(icc), static_cast<std::uint8_t*>(icc) + n);
    }
    // TIFFGetField leaves the variable alone when the tag is absent, so a file without an
    // orientation tag stays at 0 and fails the check. The tag has to be written, not just implied
    // by its default.
    std::uint16_t orientation = 0;
    TIFFGetField(t, TIFFTAG_ORIENTATION, &orientation);
    EXPECT_EQ(orientation, 1);
    if (camera != nullptr) {
        for (const auto& [tag, want] : {std::pair{TIFFTAG_MAKE, camera->make}, std::pair{TIFFTAG_MODEL, camera->model},
                                        std::pair{TIFFTAG_ARTIST, camera->artist},
                                        std::pair{TIFFTAG_COPYRIGHT, camera->copyright},
                                        std::pair{TIFFTAG_DATETIME, camera->date_time}}) {
            char* text = nullptr;
            EXPECT_TRUE(TIFFGetField(t, tag, &text)) << tag;
            EXPECT_EQ(text != nullptr ? std::string(text) : std::string(), want) << tag;
        }
        toff_t exif = 0;
        EXPECT_TRUE(TIFFGetField(t, TIFFTAG_EXIFIFD, &exif));
        // Makes the EXIF directory the current one. The tags of the first directory must be read
        // before this, and EXIFTAG_DATETIMEORIGINAL can be found only after it.
        EXPECT_TRUE(TIFFReadEXIFDirectory(t, exif));
        char* original = nullptr;
        EXPECT_TRUE(TIFFGetField(t, EXIFTAG_DATETIMEORIGINAL, &original));
        EXPECT_EQ(original != nullptr ? std::string(original) : std::string(), camera->date_time);
    }
    TIFFClose(t);
    // Opens the file anew from its path, so it comes after TIFFClose. This fills the field that
    // expect_camera looks at, independently of the libtiff checks above.
    out.exif = image::read_source_exif(path);
    return out;
}

// Sends the file to the reader of its format. The camera matters for TIFF alone; the other readers
// leave the comparison to the test.
ReadBack read_back(const fs::path& path, ExportFormat format, const fx::CameraExif* camera) {
    switch (format) {
        case ExportFormat::Jpeg: return read_jpeg(read_file(path));
        case ExportFormat::Png: return read_png(read_file(path));
        case ExportFormat::Tiff: return read_tiff(path, camera);
        case ExportFormat::Webp: return read_webp(read_file(path));
    }
    return {};
}

// An sRGB profile: it says so, and maps colours to sRGB unchanged.
bool is_srgb(const std::vector<std::uint8_t>& icc) {
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    // Bytes that aren't a profile, including the empty vector of a file without one, end here as
    // "not sRGB".
    if (p == nullptr) return false;
    char description[256] = {};
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", description, sizeof description);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHTRANSFORM t = cmsCreateTransform(p, TYPE_RGB_8, srgb, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, 0);
    bool same = t != nullptr;
    // Six colours of three bytes: black, white, the three primaries and one mixed colour. The
    // mixed one would show a different tone curve, which the extremes of 0 and 255 can hide.
    const std::uint8_t in[] = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 30, 128, 200};
    std::uint8_t out[sizeof in] = {};
    if (t != nullptr) {
        cmsDoTransform(t, in, out, sizeof in / 3);
        // One step of difference is allowed for rounding in the transform: 128 may come back as
        // 127 or 129, not 130.
        for (std::size_t i = 0; i < sizeof in; ++i) same = same && std::abs(in[i] - out[i]) <= 1;
        cmsDeleteTransform(t);
    }
    cmsCloseProfile(srgb);
    cmsCloseProfile(p);
    // Both are needed: a profile with the right name but other colours fails, and so does one with
    // the right colours under another name.
    return same && std::string(description).find("sRGB") != std::string::npos;
}

ports::ExportOptions metadata_options(ExportFormat format) {
    ports::ExportOptions o;
    o.filename_template = "{image_name}";
    o.format = format;
    o.quality = 90;
    return o;
}

ports::Rgba8Image picture(std::uint32_t w, std::uint32_t h) {
    ports::Rgba8Image img{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
    // 7 and 251 share no factor, so the values run through 0 to 250 and repeat only after 251
    // bytes. That isn't a multiple of four, so the pattern shifts against the pixels: byte 35 is
    // 245, byte 36 is 252 % 251 = 1.
    for (std::size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = static_cast<std::uint8_t>(i * 7 % 251);
    return img;
}

constexpr std::array<ExportFormat, 4> kFormats = {ExportFormat::Jpeg, ExportFormat::Png, ExportFormat::Tiff,
                                                  ExportFormat::Webp};
const char* name_of(ExportFormat f) {
    return f == ExportFormat::Jpeg ? "jpeg" : f == ExportFormat::Png ? "png" : f == ExportFormat::Tiff ? "tiff" : "webp";
}

class ExportMetadata : public testing::TempFolder {
protected:
    // Writes a picture carrying the camera's tags into the test's folder. The pixels given to the
    // export come from picture() instead, so this file matters to the tests for its name and
    // metadata.
    fs::path source(const std::string& name, const fx::CameraExif& camera) {
        fx::Tagged tags;
        tags.exif = camera;
        const fs::path path = dir_ / name;
        auto written = fx::write_tagged(path, fx::block_picture(), tags);
        EXPECT_TRUE(written) << written.error();
        return path;
    }

    fs::path export_to(const fs::path& from, ExportFormat format, const ports::Rgba8Image& image) {
        // One folder for each source stem and format, so exports within a test don't meet:
        // camera.jpg as JPEG goes to "out_camera_jpeg".
        const fs::path out = dir_ / ("out_" + from.stem().string() + "_" + name_of(format));
        auto r = adapter.write_rgba8_image(1, image, from, out, metadata_options(format));
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        // A failed export has already been reported by the EXPECT; the empty path lets the test go
        // on, and reading it back then fails too.
        return r ? r->path : fs::path();
    }

    const ExportAdapter adapter;
};

void expect_camera(const image::ExifData& e, const fx::CameraExif& camera, std::uint32_t w, std::uint32_t h) {
    EXPECT_EQ(image::exif_text(e, ExifDirectory::Primary, kMake), camera.make);
    EXPECT_EQ(image::exif_text(e, ExifDirectory::Primary, kModel), camera.model);
    EXPECT_EQ(image::exif_text(e, ExifDirectory::Primary, kDateTime), camera.date_time);
    EXPECT_EQ(image::exif_text(e, ExifDirectory::Primary, kArtist), camera.artist);
    EXPECT_EQ(image::exif_text(e, ExifDirectory::Primary, kCopyright), camera.copyright);
    EXPECT_EQ(image::exif_text(e, ExifDirectory::Exif, kDateTimeOriginal), camera.date_time);
    EXPECT_EQ(image::exif_unsigned(e, ExifDirectory::Primary, image::exif_tag::kOrientation), 1u);
    EXPECT_EQ(image::exif_unsigned(e, ExifDirectory::Exif, image::exif_tag::kPixelXDimension), w);
    EXPECT_EQ(image::exif_unsigned(e, ExifDirectory::Exif, image::exif_tag::kPixelYDimension), h);
    EXPECT_EQ(image::exif_unsigned(e, ExifDirectory::Exif, image::exif_tag::kColorSpace), 1u);
    EXPECT_EQ(image::find_exif(e, ExifDirectory::Exif, image::exif_tag::kMakerNote), nullptr);
}

TEST_F(ExportMetadata, EveryFormatKeepsTheSourcesExifUprightAndSaysSrgb) {
    fx::CameraExif camera;
    camera.orientation = 6;  // the pixels handed over are upright already
    camera.thumbnail_bytes = 20000;
    camera.maker_note_bytes = 500;
    // Orientation 6 asks a viewer for a quarter turn. Copied unchanged, it would turn the upright
    // pixels again, so expect_camera wants 1 here.
    const fs::path from = source("camera.jpg", camera);
    const ports::Rgba8Image image = picture(48, 64);
    for (const ExportFormat format : kFormats) {
        SCOPED_TRACE(name_of(format));
        const fs::path file = export_to(from, format, image);
        const ReadBack back = read_back(file, format, &camera);
        EXPECT_TRUE(back.decodes);
        if (format == ExportFormat::Png) {
            // PNG says sRGB with its chunk; it carries no EXIF.
            EXPECT_EQ(back.srgb_intent, PNG_sRGB_INTENT_PERCEPTUAL);
            EXPECT_TRUE(back.icc.empty());
            EXPECT_FALSE(back.png_exif);
            continue;
        }
        EXPECT_TRUE(is_srgb(back.icc));
        // ASSERT rather than EXPECT, because the next lines dereference the optional.
        ASSERT_TRUE(back.exif);
        expect_camera(*back.exif, camera, image.width, image.height);
        EXPECT_EQ(back.exif->gps.size(), 5u);
    }
}

TEST_F(ExportMetadata, AnExifBlockNoJpegSegmentHoldsIsLeftOutOfJpegAlone) {
    fx::CameraExif camera;
    // A JPEG segment states its length in two bytes, so it holds less than 65536 bytes and 70000
    // can't fit. TIFF and WebP count in 32 bits and have room.
    camera.comment_bytes = 70000;
    const fs::path from = source("long_comment.png", camera);
    const ports::Rgba8Image image = picture(16, 16);
    const ReadBack jpeg = read_back(export_to(from, ExportFormat::Jpeg, image), ExportFormat::Jpeg, nullptr);
    EXPECT_TRUE(jpeg.decodes);
    EXPECT_FALSE(jpeg.exif);
    // The profile travels in segments of its own, so dropping the EXIF must not take it along.
    EXPECT_TRUE(is_srgb(jpeg.icc));
    for (const ExportFormat format : {ExportFormat::Tiff, ExportFormat::Webp}) {
        SCOPED_TRACE(name_of(format));
        const ReadBack back = read_back(export_to(from, format, image), format, &camera);
        EXPECT_TRUE(back.decodes);
        ASSERT_TRUE(back.exif);
        expect_camera(*back.exif, camera, 16, 16);
        const image::ExifEntry* comment = image::find_exif(*back.exif, ExifDirectory::Exif, 0x9286);
        ASSERT_NE(comment, nullptr);
        // The full length, which rules out a comment cut down to fit.
        EXPECT_EQ(comment->value.size(), 70000u);
    }
}

TEST_F(ExportMetadata, ACameraFileGivesItsShot) {
    fx::DngOptions dng;
    const fs::path raw = dir_ / "shot.dng";
    ASSERT_TRUE(fx::write_dng(raw, dng));
    // The raw file gives the metadata and the name, while the pixels are handed in separately.
    // Default DngOptions are used, so the fixed 400 and the 5 GPS entries below depend on what
    // write_dng puts in by default.
    const ReadBack back = read_back(export_to(raw, ExportFormat::Jpeg, picture(32, 24)), ExportFormat::Jpeg, nullptr);
    ASSERT_TRUE(back.exif);
    EXPECT_EQ(image::exif_text(*back.exif, ExifDirectory::Primary, kMake), dng.make);
    EXPECT_EQ(image::exif_text(*back.exif, ExifDirectory::Primary, kModel), dng.model);
    EXPECT_EQ(image::exif_text(*back.exif, ExifDirectory::Exif, kDateTimeOriginal), dng.date_time);
    EXPECT_EQ(image::exif_text(*back.exif, ExifDirectory::Exif, image::exif_tag::kLensModel), dng.lens_model);
    EXPECT_EQ(image::exif_unsigned(*back.exif, ExifDirectory::Exif, image::exif_tag::kIsoSpeed), 400u);
    EXPECT_EQ(back.exif->gps.size(), 5u);
}

TEST_F(ExportMetadata, TheSingleExportAndTheStripsCarryItToo) {
    fx::CameraExif camera;
    const fs::path from = source("single.jpg", camera);
    // The single export's encoder: from its source's file, or with the profile alone without one.
    const std::vector<float> floats(16 * 8 * 4, 0.5f);
    for (const ExportFormat format : {ExportFormat::Jpeg, ExportFormat::Webp}) {
        SCOPED_TRACE(name_of(format));
        auto bytes = adapter.encode_image_of(floats, 16, 8, format, 90, from);
        ASSERT_TRUE(bytes);
        const ReadBack back = format == ExportFormat::Jpeg ? read_jpeg(*bytes) : read_webp(*bytes);
        ASSERT_TRUE(back.exif);
        expect_camera(*back.exif, camera, 16, 8);
        // The same pixels with no source path: there is nothing to take EXIF from, yet the profile
        // has to be there.
        auto plain = adapter.encode_image(floats, 16, 8, format, 90);
        ASSERT_TRUE(plain);
        const ReadBack bare = format == ExportFormat::Jpeg ? read_jpeg(*plain) : read_webp(*plain);
        EXPECT_FALSE(bare.exif);
        EXPECT_TRUE(is_srgb(bare.icc));
    }
    // A file written strip by strip carries what the whole image's does: JPEG and TIFF are its
    // very bytes, PNG its sRGB chunk.
    const ports::Rgba8Image big = picture(1280, 1024);
    for (const ExportFormat format : {ExportFormat::Jpeg, ExportFormat::Png, ExportFormat::Tiff}) {
        SCOPED_TRACE(name_of(format));
        auto writer = adapter.begin_strips(big.width, big.height, metadata_options(format));
        ASSERT_TRUE(writer);
        // The writer sets the strip height and the loop follows it. Strips go in from top to
        // bottom without gaps.
        const std::uint32_t rows = writer->strip_rows();
        for (std::uint32_t y = 0; y < big.height; y += rows) {
            // The last strip may be shorter. If strip_rows() were 100, the 1024 rows would end
            // with a strip at y = 1000 of 24 rows.
            const std::uint32_t n = std::min(rows, big.height - y);
            writer->add_strip(y, n, std::span(big.pixels).subspan(std::size_t{y} * big.width * 4, std::size_t{n} * big.width * 4));
        }
        auto strips = writer->write(2, from, dir_ / "strips");
        ASSERT_TRUE(strips);
        const fs::path whole = export_to(from, format, big);
        // PNG is left out of the byte comparison and is judged by its decoded pixels and its
        // chunks below.
        if (format != ExportFormat::Png) EXPECT_EQ(read_file(strips->path), read_file(whole));
        const ReadBack back = read_back(strips->path, format, &camera);
        EXPECT_TRUE(back.decodes);
        if (format == ExportFormat::Png) {
            EXPECT_EQ(back.srgb_intent, PNG_sRGB_INTENT_PERCEPTUAL);
            EXPECT_FALSE(back.png_exif);
            continue;
        }
        EXPECT_TRUE(is_srgb(back.icc));
        ASSERT_TRUE(back.exif);
        expect_camera(*back.exif, camera, big.width, big.height);
    }
}

}  // namespace
}  // namespace corlith::adapters
