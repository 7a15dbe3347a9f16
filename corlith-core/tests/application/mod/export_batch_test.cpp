// The export batch on the real catalog, the real encoders, the real watermark renderer and the
// real job store, with the files read back by the core's own loader.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "application/mod/export_batch.hpp"
#include "domain/export/crop_rotation.hpp"
#include "domain/image/codec.hpp"
#include "domain/image/srgb.hpp"
#include "export/export_adapter.hpp"
#include "export/output_file.hpp"
#include "job_store/job_store_adapter.hpp"
#include "session_test_support.hpp"
#include "watermark/watermark_renderer_adapter.hpp"

extern char** environ;


namespace corlith::session::testing {
namespace {

using ports::ExportFormat;
using ports::Rgba8Image;
using errors::JobState;

constexpr const char* kChildDirVariable = "VELQUIN_EXPORT_BATCH_CHILD_DIR";
constexpr const char* kChildStallVariable = "VELQUIN_EXPORT_BATCH_CHILD_STALL";

// A smooth picture with some texture, as photographs are, dark enough that +1 EV clips nothing;
// `phase` makes pictures of one size differ.
velquin::fixtures::Rgba8 smooth_picture(std::uint32_t w, std::uint32_t h, double phase = 0) {
    velquin::fixtures::Rgba8 img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = img.rgba.data() + (std::size_t{y} * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(90 + 50 * std::sin(x * 0.05 + phase) * std::cos(y * 0.03));
            p[1] = static_cast<std::uint8_t>(20 + (x * 100 / w + static_cast<std::uint32_t>(phase * 10)) % 100);
            p[2] = static_cast<std::uint8_t>(130 - y * 100 / h);
            p[3] = 255;
        }
    }
    return img;
}

// The loader gives linear floats; each 8-bit sample maps to exactly one table value.
Rgba8Image back_to_bytes(const image::LoadedImage& img) {
    const float* curve = image::srgb_table_u8();
    const float* unit = image::unit_table_u8();
    Rgba8Image out{std::vector<std::uint8_t>(img.pixels.size()), img.width, img.height};
    for (std::size_t i = 0; i < img.pixels.size(); ++i) {
        const float* table = i % 4 == 3 ? unit : curve;
        const float* hit = std::lower_bound(table, table + 256, img.pixels[i]);
        if (hit == table + 256 || *hit != img.pixels[i]) {
            ADD_FAILURE() << "value " << img.pixels[i] << " is no 8-bit sample";
            return out;
        }
        out.pixels[i] = static_cast<std::uint8_t>(hit - table);
    }
    return out;
}

std::optional<Rgba8Image> read_back(const fs::path& file) {
    auto img = image::ImageFileLoader{}.decode_image_file(file);
    if (!img) {
        ADD_FAILURE() << file << ": " << img.error().display();
        return std::nullopt;
    }
    return back_to_bytes(*img);
}

double psnr(const Rgba8Image& a, const Rgba8Image& b) {
    double se = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        se += d * d;
        ++n;
    }
    return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (se / n));
}

// The file's pixels rendered by a fresh engine with these parameters set as the API sets them,
// in 8 bits, then turned by the geometry: what the batch must write.
Rgba8Image expected_render(const fs::path& file, std::vector<std::pair<std::string, double>> params,
                           const edit::CropRotation& geometry = {}) {
    auto img = image::ImageFileLoader{}.decode_image_file(file);
    if (!img) ADD_FAILURE() << img.error().display();
    dag::DagEngine engine;
    for (const auto& [name, value] : params) EXPECT_TRUE(engine.set_param(*dag::parse_param_id(name), json::Value(value)));
    const dag::PixelBuffer out = engine.render(img->pixels, img->width, img->height);
    Rgba8Image rgba = render_to_rgba8(out, img->width, img->height);
    return exporting::is_identity(geometry) ? rgba : exporting::apply_crop_rotation(rgba, geometry);
}

ports::ExportProfile profile_for(ExportFormat format, std::uint8_t quality = 90) {
    ports::ExportProfile p;
    p.name = "test";
    p.format = format;
    p.quality = quality;
    p.filename_template = "{image_name}";
    p.collision_policy = ports::CollisionPolicy::Overwrite;
    p.resize = ports::ResizeOriginal{};
    return p;
}

// Passes a batch's placement records on, then runs a step.
class RelayedPlacement final : public ports::PlacementRecorder {
public:
    RelayedPlacement(std::shared_ptr<const ports::PlacementRecorder> inner, std::function<void()> then)
        : inner_(std::move(inner)), then_(std::move(then)) {}
    bool record(std::string_view file_name) const override {
        const bool recorded = inner_->record(file_name);
        if (recorded) then_();
        return recorded;
    }

private:
    std::shared_ptr<const ports::PlacementRecorder> inner_;
    std::function<void()> then_;
};

// A strip writer that shows each strip to `seen` before it passes it on, and runs `written` after
// its file is written.
class RecordingStrips final : public ports::StripWriter {
public:
    RecordingStrips(std::unique_ptr<ports::StripWriter> inner,
                    std::function<void(std::uint32_t, std::span<const std::uint8_t>)> seen,
                    std::function<void(image::ImageId)> written)
        : inner_(std::move(inner)), seen_(std::move(seen)), written_(std::move(written)) {}
    std::uint32_t strip_rows() const override { return inner_->strip_rows(); }
    void add_strip(std::uint32_t first_row, std::uint32_t count, std::span<const std::uint8_t> rgba8) override {
        if (seen_) seen_(first_row, rgba8);
        inner_->add_strip(first_row, count, rgba8);
    }
    std::expected<ports::ExportOutcome, ports::ExportError> write(image::ImageId id, const std::optional<fs::path>& source,
                                                                  const fs::path& destination_folder) override {
        auto done = inner_->write(id, source, destination_folder);
        if (written_) written_(id);
        return done;
    }
    std::expected<std::vector<std::uint8_t>, ports::ExportError> encode(const std::optional<fs::path>& source) override {
        return inner_->encode(source);
    }

private:
    std::unique_ptr<ports::StripWriter> inner_;
    std::function<void(std::uint32_t, std::span<const std::uint8_t>)> seen_;
    std::function<void(image::ImageId)> written_;
};

// Forwards to the real encoder and records the images it was given, in order; may run a step
// before a chosen write (counted from 1), once its file's name is recorded, or after it.
class RecordingExport final : public ports::ExportPort {
public:
    explicit RecordingExport(std::shared_ptr<const ports::ExportPort> inner) : inner_(std::move(inner)) {}

    std::expected<std::vector<std::uint8_t>, ports::ExportError> encode_image(std::span<const float> pixels,
                                                                              std::uint32_t width, std::uint32_t height,
                                                                              ExportFormat format,
                                                                              std::uint8_t quality) const override {
        return inner_->encode_image(pixels, width, height, format, quality);
    }
    std::expected<std::vector<std::uint8_t>, ports::ExportError> encode_image_of(
        std::span<const float> pixels, std::uint32_t width, std::uint32_t height, ExportFormat format, std::uint8_t quality,
        const fs::path& source) const override {
        return inner_->encode_image_of(pixels, width, height, format, quality, source);
    }
    std::expected<std::vector<std::uint8_t>, ports::ExportError> encode_rgba8_of(
        const Rgba8Image& image, ExportFormat format, std::uint8_t quality,
        const std::optional<fs::path>& source) const override {
        return inner_->encode_rgba8_of(image, format, quality, source);
    }
    std::expected<ports::ExportOutcome, ports::ExportError> write_rgba8_image(
        image::ImageId id, const Rgba8Image& image, const std::optional<fs::path>& source, const fs::path& folder,
        const ports::ExportOptions& options) const override {
        const std::size_t n = record(id, folder);
        auto written = inner_->write_rgba8_image(id, image, source, folder, relayed(options, n));
        if (after_write) after_write(n);
        return written;
    }
    std::expected<ports::ExportOutcome, ports::ExportError> write_render(
        image::ImageId id, std::span<const float> pixels, std::uint32_t width, std::uint32_t height,
        const std::optional<fs::path>& source, const fs::path& folder, const ports::ExportOptions& options) const override {
        const std::size_t n = record(id, folder);
        auto written = inner_->write_render(id, pixels, width, height, source, folder, relayed(options, n));
        if (after_write) after_write(n);
        return written;
    }
    void remove_stale_temporaries(const fs::path& folder) const override { inner_->remove_stale_temporaries(folder); }
    std::unique_ptr<ports::StripWriter> begin_strips(std::uint32_t width, std::uint32_t height,
                                                     const ports::ExportOptions& options) const override {
        auto writer = inner_->begin_strips(width, height, options);
        if (writer) ++strip_writers;
        if (writer && (on_strip || after_strips)) {
            return std::make_unique<RecordingStrips>(std::move(writer), on_strip, after_strips);
        }
        return writer;
    }

    // Shown every strip handed to a strip writer, with its first row.
    std::function<void(std::uint32_t, std::span<const std::uint8_t>)> on_strip;
    // Run after a strip writer wrote its file (from the batch's thread).
    std::function<void(image::ImageId)> after_strips;

    std::function<void(std::size_t, image::ImageId, const fs::path&)> before_write;
    std::function<void(std::size_t)> after_recording;  // the write's file named to the batch, not yet placed
    std::function<void(std::size_t)> after_write;
    mutable std::vector<image::ImageId> written;
    mutable std::atomic<int> strip_writers{0};

private:
    std::size_t record(image::ImageId id, const fs::path& folder) const {
        std::size_t n = 0;
        {
            std::lock_guard lock(mutex_);
            written.push_back(id);
            n = written.size();
        }
        if (before_write) before_write(n, id, folder);
        return n;
    }

    ports::ExportOptions relayed(const ports::ExportOptions& options, std::size_t n) const {
        if (!after_recording || !options.placement) return options;
        ports::ExportOptions out = options;
        out.placement = std::make_shared<RelayedPlacement>(options.placement, [this, n] { after_recording(n); });
        return out;
    }

    std::shared_ptr<const ports::ExportPort> inner_;
    mutable std::mutex mutex_;
};

class ExportBatch : public ::testing::Test {
protected:
    ExportBatch()
        : catalog(dir / "catalog.db"),
          exporter(std::make_shared<RecordingExport>(std::make_shared<adapters::ExportAdapter>())),
          session(make_session(catalog.adapter(), exporter)) {
        static const auto renderer = std::make_shared<adapters::WatermarkRendererAdapter>();
        session->with_watermark_renderer(renderer);
        fs::create_directories(dir / "photos");
    }

    // A PNG in the photos folder, registered under the catalog id; its stem names its export.
    fs::path add_image(std::uint64_t id, std::uint32_t w = 40, std::uint32_t h = 30) {
        const fs::path path = dir / "photos" / ("img" + std::to_string(id) + ".png");
        auto status = velquin::fixtures::write_png(path, smooth_picture(w, h, static_cast<double>(id)));
        if (!status) ADD_FAILURE() << status.error();
        catalog.add_image(id, path.string(), w, h);
        return path;
    }

    std::expected<jobs::JobId, ExportBatchError> run(std::vector<std::uint64_t> ids, const ports::ExportProfile& profile,
                                                     std::optional<jobs::JobId> existing = std::nullopt) {
        return session->export_batch(ids, out, profile, existing);
    }

    ports::JobRecord job(jobs::JobId id) {
        auto record = session->get_job_state(id);
        EXPECT_TRUE(record.has_value());
        return record.value_or(ports::JobRecord{});
    }

    std::vector<std::string> out_entries() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(out, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    TestCatalog catalog;
    std::shared_ptr<RecordingExport> exporter;
    std::shared_ptr<EditorSession> session;
    fs::path out = dir / "out" / "batch";
};

TEST(ExportBatchParts, StacksWidenInTheCallersOrder) {
    const std::vector<ports::AssetGroup> groups{{1, 7, {3, 9}, false}, {2, 20, {22, 21}, true}};
    const struct {
        const char* name;
        std::vector<std::uint64_t> ids;
        std::vector<std::uint64_t> widened;
    } cases[] = {
        {"a member brings its stack, primary first", {9, 5, 3}, {7, 3, 9, 5}},
        {"two members of one stack give it once", {3, 9}, {7, 3, 9}},
        {"members taken ascending whatever their stored order", {20}, {20, 21, 22}},
        {"ids outside stacks stand for themselves, repeats dropped", {5, 4, 5}, {5, 4}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(expand_stack_members(c.ids, groups), c.widened) << c.name;
}

TEST(ExportBatchParts, ErrorTexts) {
    const struct {
        ExportBatchError error;
        const char* text;
    } cases[] = {
        {ExportBatchError::export_port_missing(), "export port not configured"},
        {ExportBatchError::watermark_port_missing(), "watermark port not configured"},
        {ExportBatchError::invalid_profile("Encoder quality 120 is out of range (0-100)"),
         "invalid export profile: Encoder quality 120 is out of range (0-100)"},
        {ExportBatchError::catalog("Database error: locked"), "catalog error: Database error: locked"},
        {ExportBatchError::job_error(errors::JobError::not_found(7)), "job error: job job_7 not found"},
        {ExportBatchError::io_error(errors::IoError::from(std::make_error_code(std::errc::permission_denied))),
         "io error: Permission denied"},
        {ExportBatchError::export_failed("image img_42 is not loaded"), "export failed: image img_42 is not loaded"},
        {ExportBatchError::watermark("Text watermark render failed: x"), "watermark failed: Text watermark render failed: x"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

// The open image goes out with the editor's current parameters; an image that is not open is
// decoded from its file and rendered with its stored record, crop, rotation and flip included.
TEST_F(ExportBatch, EachEncoderWritesEachImageWithItsOwnEdits) {
    const fs::path a = add_image(1, 160, 120);
    const fs::path b = add_image(2, 160, 120);
    ASSERT_TRUE(session->open_image(a));
    ASSERT_TRUE(session->execute_command(tone("exposure", 1.0)));
    edit::EditSettings stored;
    stored.basic_tone.exposure = -0.5f;
    stored.crop_rotation.crop = {0.25f, 0.0f, 0.5f, 1.0f};
    stored.crop_rotation.rotation_degrees = 90;
    stored.crop_rotation.flip_horizontal = true;
    catalog.store(2, stored);

    const Rgba8Image want_a = expected_render(a, {{"exposure", 1.0}});
    const Rgba8Image want_b = expected_render(b, {{"exposure", -0.5}}, stored.crop_rotation);
    ASSERT_EQ(want_b.width, 120u);
    ASSERT_EQ(want_b.height, 80u);
    const struct {
        ExportFormat format;
        const char* ext;
        bool exact;
    } cases[] = {{ExportFormat::Png, "png", true},
                 {ExportFormat::Tiff, "tif", true},
                 {ExportFormat::Webp, "webp", true},
                 {ExportFormat::Jpeg, "jpg", false}};
    for (const auto& c : cases) {
        out = dir / "out" / c.ext;
        auto id = run({1, 2}, profile_for(c.format));
        ASSERT_TRUE(id) << id.error().display();
        const ports::JobRecord record = job(*id);
        EXPECT_EQ(record.state, JobState::Completed) << c.ext;
        EXPECT_TRUE(record.item_errors.empty()) << c.ext << ": " << record.item_errors.front().message;
        for (const auto& [file, want] : {std::pair{"img1", &want_a}, std::pair{"img2", &want_b}}) {
            auto got = read_back(out / (std::string(file) + "." + c.ext));
            ASSERT_TRUE(got);
            ASSERT_EQ(got->width, want->width) << c.ext << " " << file;
            ASSERT_EQ(got->height, want->height) << c.ext << " " << file;
            if (c.exact) EXPECT_TRUE(got->pixels == want->pixels) << c.ext << " " << file;
            else EXPECT_GE(psnr(*want, *got), 40.0) << file;
        }
    }
}

// A large JPEG that is not open goes from its file to the encoder a band of rows at a time where its
// orientation, its stages and the profile allow, the open image from its cached pixels a strip at a
// time (a band of rows at a time where its stages read neighbouring pixels), and either way the file
// is the one the whole image makes: the same bytes as encoding the whole render.
TEST_F(ExportBatch, LargeJpegsGoOutInBandsAsTheirWholeRenderWould) {
    constexpr std::uint32_t kW = 1280, kH = 960;  // large enough for the encoder's strips
    const auto picture = smooth_picture(kW, kH, 0.5);
    const fs::path upright = dir / "photos" / "upright.jpg";
    const fs::path turned = dir / "photos" / "turned.jpg";
    ASSERT_TRUE(velquin::fixtures::write_jpeg(upright, picture, 90));
    ASSERT_TRUE(velquin::fixtures::write_oriented(turned, picture, 6));
    edit::EditSettings plus_one;
    plus_one.basic_tone.exposure = 1.0f;
    edit::EditSettings graded = plus_one;  // each row's place in the image counts
    edit::GradientDef gradient;
    gradient.start_x = 0.5f;
    gradient.start_y = 0.1f;
    gradient.end_x = 0.6f;
    gradient.end_y = 0.9f;
    gradient.feather = 0.5f;
    gradient.adjustment_params.exposure = -1.5f;
    graded.local_adjustments.linear_gradients.push_back(gradient);
    edit::EditSettings sharpened = plus_one;  // reads neighbouring pixels
    sharpened.detail.sharpening = 60;
    edit::EditSettings clear = graded;  // reads a window of neighbouring pixels
    clear.basic_tone.clarity = 35;
    edit::EditSettings both = clear;
    both.detail.sharpening = 60;
    const struct {
        const char* what;
        fs::path file;
        edit::EditSettings settings;
        bool resized;
        bool in_bands;
        bool open = false;
        bool left = false;  // opened, then left for another image: cached, not the open one
    } cases[] = {
        {"per-pixel edits", upright, plus_one, false, true},
        {"a gradient layer", upright, graded, false, true},
        {"sharpening", upright, sharpened, false, false},
        {"stored turned", turned, plus_one, false, false},
        {"resized", upright, plus_one, true, false},
        {"open, a gradient layer", upright, graded, false, true, true},
        {"open, stored turned", turned, plus_one, false, true, true},
        {"open, sharpening", upright, sharpened, false, true, true},
        {"open, clarity", upright, clear, false, true, true},
        {"open, sharpening and clarity", upright, both, false, true, true},
        {"open, resized", upright, plus_one, true, false, true},
        // From the cached pixels with the stored record, as the open image goes out, never copied.
        {"cached, a gradient layer", upright, graded, false, true, true, true},
        {"cached, stored turned", turned, plus_one, false, true, true, true},
        {"cached, sharpening and clarity", upright, both, false, true, true, true},
        {"cached, resized", upright, plus_one, true, false, true, true},
    };
    std::uint64_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++id;
        // A file of its own: the catalog holds each path once.
        const fs::path photo = dir / "photos" / (c.file.stem().string() + "_" + std::to_string(id) + ".jpg");
        fs::copy_file(c.file, photo);
        catalog.add_image(id, photo.string(), kW, kH);
        catalog.store(id, c.settings);
        if (c.open) {
            ASSERT_TRUE(session->open_image(photo));
        }
        if (c.left) {
            ASSERT_TRUE(session->open_image(add_image(100 + id)));
        }
        ports::ExportProfile profile = profile_for(ExportFormat::Jpeg);
        if (c.resized) profile.resize = ports::ResizeByLongEdge{640};
        out = dir / "out" / std::to_string(id);
        const int writers = exporter->strip_writers;
        auto job_id = run({id}, profile);
        ASSERT_TRUE(job_id) << job_id.error().display();
        EXPECT_TRUE(job(*job_id).item_errors.empty());
        EXPECT_EQ(exporter->strip_writers - writers, c.in_bands ? 1 : 0);
        const fs::path file = out / photo.filename();
        if (c.resized) {
            auto got = read_back(file);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->width, 640u);
            EXPECT_EQ(got->height, 480u);
            continue;
        }
        auto source = image::ImageFileLoader{}.decode_image_file(photo);
        ASSERT_TRUE(source);
        dag::DagEngine engine = engine_for_settings(c.settings);
        const dag::PixelBuffer render = engine.render(source->pixels, source->width, source->height);
        // The file keeps the source's EXIF (a stored turn among it, written upright).
        const ports::Rgba8Image frame = render_to_rgba8(render, source->width, source->height);
        std::vector<float> floats(frame.pixels.size());
        for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = frame.pixels[i] / 255.0f;
        auto want = adapters::ExportAdapter{}.encode_image_of(floats, frame.width, frame.height, ExportFormat::Jpeg, 90,
                                                              photo);
        ASSERT_TRUE(want);
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(got == *want);
    }
}

// Several large JPEGs go out at once, each decoded, rendered and encoded ahead of its turn; one
// whose stored record changes before its turn (an edit landing while the batch runs) is written
// with the record it has then, as a batch that takes its items one by one writes it.
TEST_F(ExportBatch, JpegsMadeAheadOfTheirTurnFollowTheirRecordAtTheirTurn) {
    constexpr std::uint32_t kW = 1280, kH = 960;  // large enough for the encoder's strips
    edit::EditSettings brighter;
    brighter.basic_tone.exposure = 1.0f;
    edit::EditSettings darker;
    darker.basic_tone.exposure = -1.0f;
    std::vector<std::uint64_t> ids;
    std::vector<fs::path> photos;
    for (std::uint64_t id = 21; id <= 24; ++id) {
        photos.push_back(dir / "photos" / ("big" + std::to_string(id) + ".jpg"));
        ASSERT_TRUE(velquin::fixtures::write_jpeg(photos.back(), smooth_picture(kW, kH, static_cast<double>(id)), 90));
        catalog.add_image(id, photos.back().string(), kW, kH);
        catalog.store(id, brighter);
        ids.push_back(id);
    }
    // Once the first file is written, the last two images are given another record.
    exporter->after_strips = [&](image::ImageId id) {
        if (id != ids.front()) return;
        for (std::size_t k = 2; k < ids.size(); ++k) catalog.store(ids[k], darker);
    };
    auto job_id = run(ids, profile_for(ExportFormat::Jpeg));
    exporter->after_strips = nullptr;
    ASSERT_TRUE(job_id) << job_id.error().display();
    EXPECT_TRUE(job(*job_id).item_errors.empty());
    EXPECT_EQ(job(*job_id).progress.completed, ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        SCOPED_TRACE(photos[k].filename().string());
        auto got = read_back(out / photos[k].filename());
        ASSERT_TRUE(got);
        const double exposure = k >= 2 ? -1.0 : 1.0;
        EXPECT_GT(psnr(*got, expected_render(photos[k], {{"exposure", exposure}})), 35.0);
        EXPECT_LT(psnr(*got, expected_render(photos[k], {{"exposure", -exposure}})), 25.0);
    }
}

// The top bar's export of the open image renders its cached pixels piece by piece, or a band of rows
// at a time where its stages read neighbouring pixels (into the encoder's strips where it can), and
// still writes the very file the whole render did: its pixels, cut, turned and flipped, and the
// source's EXIF (a PNG from strips, deflated apart, its pixels).
TEST_F(ExportBatch, TheSingleExportOfTheOpenImageWritesTheWholeRendersFile) {
    constexpr std::uint32_t kW = 1280, kH = 960;  // large enough for the encoder's strips
    const fs::path photo = dir / "photos" / "turned.jpg";
    ASSERT_TRUE(velquin::fixtures::write_oriented(photo, smooth_picture(kW, kH, 0.5), 6));
    ASSERT_TRUE(session->open_image(photo));
    auto source = image::ImageFileLoader{}.decode_image_file(photo);
    ASSERT_TRUE(source);
    const std::uint32_t w = source->width, h = source->height;
    edit::CropRotation turned;
    turned.crop = {0.25f, 0.1f, 0.5f, 0.8f};
    turned.rotation_degrees = 90;
    turned.flip_horizontal = true;
    const struct {
        const char* what;
        ExportFormat format;
        std::uint8_t quality;
        double sharpening;  // reads neighbouring pixels
        bool geometry;
        bool in_strips;
        double clarity = 0;  // reads a window of them
    } cases[] = {
        {"jpeg", ExportFormat::Jpeg, 90, 0, false, true},
        {"jpeg, sharpened", ExportFormat::Jpeg, 90, 60, false, true},
        {"jpeg, clarity", ExportFormat::Jpeg, 90, 0, false, true, 35},
        {"jpeg, sharpened and clarity", ExportFormat::Jpeg, 90, 60, false, true, -35},
        {"png, sharpened and clarity, cut and turned", ExportFormat::Png, 6, 60, true, false, 35},
        {"jpeg, cut and turned", ExportFormat::Jpeg, 90, 0, true, false},
        {"jpeg, sharpened, cut and turned", ExportFormat::Jpeg, 90, 60, true, false},
        {"png", ExportFormat::Png, 6, 0, false, true},
        {"png, sharpened, cut and turned", ExportFormat::Png, 6, 60, true, false},
        {"png, cut and turned", ExportFormat::Png, 6, 0, true, false},
        {"tiff", ExportFormat::Tiff, 90, 0, false, true},
        {"tiff, sharpened", ExportFormat::Tiff, 90, 60, false, true},
        {"png, clarity", ExportFormat::Png, 6, 0, false, true, 35},
        {"tiff, cut and turned", ExportFormat::Tiff, 90, 0, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(session->execute_command(
            tone({delta("exposure", 1.0), delta("sharpening", c.sharpening), delta("clarity", c.clarity)})));
        const edit::CropRotation geometry = c.geometry ? turned : edit::CropRotation{};
        ASSERT_TRUE(session->execute_command(edit::cmd::CropRotate{
            {0, 0, 1, 1}, geometry.crop, {}, {geometry.rotation_degrees, geometry.flip_horizontal, geometry.flip_vertical}}));
        const fs::path file = dir / "out" / "single";
        fs::create_directories(file.parent_path());
        const int writers = exporter->strip_writers;
        auto exported = session->export_image_cached(*session->active_image_id(), file, c.format, c.quality);
        ASSERT_TRUE(exported) << exported.error().display();
        EXPECT_EQ(exporter->strip_writers - writers, c.in_strips ? 1 : 0);

        // What the export wrote before: the whole render's floats, or its 8-bit form cut and turned
        // given back as floats.
        dag::DagEngine engine;
        ASSERT_TRUE(engine.set_param(*dag::parse_param_id("exposure"), json::Value(1.0)));
        ASSERT_TRUE(engine.set_param(*dag::parse_param_id("sharpening"), json::Value(c.sharpening)));
        ASSERT_TRUE(engine.set_param(*dag::parse_param_id("clarity"), json::Value(c.clarity)));
        dag::PixelBuffer render = engine.render(source->pixels, w, h);
        std::uint32_t fw = w, fh = h;
        if (c.geometry) {
            const ports::Rgba8Image frame = export_frame(render, w, h, geometry);
            render.assign(frame.pixels.size(), 0.0f);
            for (std::size_t i = 0; i < frame.pixels.size(); ++i) render[i] = frame.pixels[i] / 255.0f;
            fw = frame.width;
            fh = frame.height;
        }
        auto want = adapters::ExportAdapter{}.encode_image_of(render, fw, fh, c.format, c.quality, photo);
        ASSERT_TRUE(want);
        if (c.format == ExportFormat::Png && c.in_strips) {
            const fs::path whole = dir / "out" / "whole.png", strips = dir / "out" / "strips.png";
            std::ofstream(whole, std::ios::binary).write(reinterpret_cast<const char*>(want->data()),
                                                         static_cast<std::streamsize>(want->size()));
            fs::rename(file, strips);
            auto got = read_back(strips), expected = read_back(whole);
            ASSERT_TRUE(got && expected);
            EXPECT_TRUE(got->pixels == expected->pixels);
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got.size(), want->size());
        EXPECT_TRUE(got == *want);
    }
}

TEST_F(ExportBatch, ACachedImageThatIsNotOpenUsesItsStoredRecord) {
    const fs::path a = add_image(1);
    const fs::path b = add_image(2);
    ASSERT_TRUE(session->open_image(b));
    ASSERT_TRUE(session->open_image(a));  // b stays cached, a is the open image
    ASSERT_TRUE(session->execute_command(tone("exposure", 2.0)));
    edit::EditSettings stored;
    stored.basic_tone.contrast = 30;
    catalog.store(2, stored);
    auto id = run({2}, profile_for(ExportFormat::Png));
    ASSERT_TRUE(id) << id.error().display();
    auto got = read_back(out / "img2.png");
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->pixels == expected_render(b, {{"contrast", 30.0}}).pixels);
}

// The open image goes out as the editor shows it, whether its stages are all per pixel (rendered
// from the cached pixels piece by piece) or read neighbouring pixels (a band of rows at a time).
TEST_F(ExportBatch, TheOpenImageGoesOutAsShownWithEitherKindOfStages) {
    const fs::path a = add_image(1, 160, 120);
    ASSERT_TRUE(session->open_image(a));
    const std::vector<std::pair<std::string, double>> cases[] = {
        {{"exposure", 1.0}, {"contrast", 20.0}},
        {{"exposure", 1.0}, {"clarity", 40.0}},
    };
    int n = 0;
    for (const auto& params : cases) {
        SCOPED_TRACE(params.back().first);
        std::vector<edit::ParameterDelta> deltas;
        for (const auto& [name, value] : params) deltas.push_back(delta(name, value));
        ASSERT_TRUE(session->execute_command(tone(deltas)));
        out = dir / "out" / std::to_string(++n);
        auto id = run({1}, profile_for(ExportFormat::Png));
        ASSERT_TRUE(id) << id.error().display();
        EXPECT_TRUE(job(*id).item_errors.empty());
        auto got = read_back(out / "img1.png");
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->pixels == expected_render(a, params).pixels);
        ASSERT_TRUE(session->jump_to_original());
    }
}

// The open image, opened reduced from a large JPEG, goes out as shown: streamed from its file in
// bands while what it shows is its stored record, no full-size image decoded for it; from its full
// size once the editor shows more than the record (a slider held).
TEST_F(ExportBatch, TheOpenImageOfALargeJpegStreamsWhileItShowsItsRecord) {
    constexpr std::uint32_t kW = 4000, kH = 120;  // half of it still covers the large preview
    const fs::path photo = dir / "photos" / "wide.jpg";
    ASSERT_TRUE(velquin::fixtures::write_jpeg(photo, smooth_picture(kW, kH, 0.3), 90));
    catalog.add_image(7, photo.string(), kW, kH);
    ASSERT_TRUE(session->open_image(photo));
    ASSERT_TRUE(session->execute_command(tone("exposure", 1.0)));
    struct Case {
        const char* what;
        double exposure;
        bool streamed;
    };
    for (const Case c : {Case{"as stored", 1.0, true}, Case{"a slider held", 1.5, false}}) {
        SCOPED_TRACE(c.what);
        if (!c.streamed) {
            const std::vector<edit::ParameterDelta> held{delta("exposure", c.exposure, 1.0)};
            ASSERT_TRUE(session->apply_tone_preview(held, 1920));
        }
        out = dir / "out" / (c.streamed ? "streamed" : "shown");
        auto job_id = run({7}, profile_for(ExportFormat::Png));
        ASSERT_TRUE(job_id) << job_id.error().display();
        EXPECT_TRUE(job(*job_id).item_errors.empty());
        EXPECT_EQ(session->cache_diagnostics()[0].item_count, c.streamed ? 0u : 1u) << "full-size images held";
        auto got = read_back(out / "wide.png");
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->pixels == expected_render(photo, {{"exposure", c.exposure}}).pixels);
    }
}

// Edits stay with their image: an image left for another goes out with the edits it was left with,
// from the cache, as a cached export, and after a restart from its file.
TEST_F(ExportBatch, AnImageLeftForAnotherGoesOutWithTheEditsItWasLeftWith) {
    const fs::path a = add_image(1);
    const fs::path b = add_image(2);
    const auto a_id = session->open_image(a);
    ASSERT_TRUE(a_id);
    ASSERT_TRUE(session->execute_command(tone("exposure", 1.0)));
    ASSERT_TRUE(session->open_image(b));  // a stays cached; b is open with no edits of its own
    const Rgba8Image want_a = expected_render(a, {{"exposure", 1.0}});
    const Rgba8Image want_b = expected_render(b, {});
    const auto check = [&](const char* what) {
        SCOPED_TRACE(what);
        auto id = run({1, 2}, profile_for(ExportFormat::Png));
        ASSERT_TRUE(id) << id.error().display();
        EXPECT_TRUE(job(*id).item_errors.empty());
        for (const auto& [name, want] : {std::pair{"img1.png", &want_a}, std::pair{"img2.png", &want_b}}) {
            auto got = read_back(out / name);
            ASSERT_TRUE(got);
            EXPECT_TRUE(got->pixels == want->pixels) << name;
        }
    };
    check("cached");
    ASSERT_TRUE(session->export_image_cached(*a_id, dir / "out" / "a.png", ExportFormat::Png, 90));
    auto cached = read_back(dir / "out" / "a.png");
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->pixels == want_a.pixels) << "a cached export of an image that is not open";

    session = make_session(catalog.adapter(), exporter);
    out = dir / "out" / "restarted";
    check("from its file");
}

TEST_F(ExportBatch, AStackIsExportedAsAllItsMembersPrimaryFirst) {
    for (std::uint64_t id : {3, 7, 9}) add_image(id);
    add_image(5);
    ASSERT_TRUE(catalog.adapter()->ensure_image_group(7, {3, 9}));
    auto id = run({9, 5}, profile_for(ExportFormat::Png));
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(exporter->written, (std::vector<image::ImageId>{7, 3, 9, 5}));
    const ports::JobRecord record = job(*id);
    EXPECT_EQ(record.progress.total, 4u);
    EXPECT_EQ(record.progress.completed, 4u);
    EXPECT_EQ(out_entries(), (std::vector<std::string>{"img3.png", "img5.png", "img7.png", "img9.png"}));
}

TEST_F(ExportBatch, FailedImagesAreItemErrorsOfACompletedJob) {
    add_image(1);
    const fs::path gone = add_image(3);
    fs::remove(gone);
    auto id = run({1, 99, 3}, profile_for(ExportFormat::Png));
    ASSERT_TRUE(id) << id.error().display();
    const ports::JobRecord record = job(*id);
    EXPECT_EQ(record.state, JobState::Completed);
    EXPECT_EQ(record.progress.completed, 3u);
    ASSERT_EQ(record.item_errors.size(), 2u);
    EXPECT_EQ(record.item_errors[0].item_id, "img_99");
    EXPECT_EQ(record.item_errors[0].message, "catalog error: Not found: no catalog entry for img_99");
    EXPECT_EQ(record.item_errors[1].item_id, "img_3");
    EXPECT_TRUE(record.item_errors[1].message.starts_with("export failed: image img_3 is not loaded: "))
        << record.item_errors[1].message;
    EXPECT_EQ(out_entries(), (std::vector<std::string>{"img1.png"}));

    // Without an export port every image fails the same way and the job still completes.
    auto bare = make_session(catalog.adapter());
    auto bare_id = bare->export_batch(std::vector<std::uint64_t>{1, 3}, out, profile_for(ExportFormat::Png), std::nullopt);
    ASSERT_TRUE(bare_id);
    const ports::JobRecord bare_record = *bare->get_job_state(*bare_id);
    EXPECT_EQ(bare_record.state, JobState::Completed);
    ASSERT_EQ(bare_record.item_errors.size(), 2u);
    for (const ports::ItemError& e : bare_record.item_errors) EXPECT_EQ(e.message, "export port not configured");
}

TEST_F(ExportBatch, TheBatchItselfFailsOnlyBeforeItsImagesOrOnItsJob) {
    add_image(1);
    auto loud = run({1}, profile_for(ExportFormat::Jpeg, 101));
    ASSERT_FALSE(loud);
    EXPECT_EQ(loud.error().display(), "invalid export profile: Encoder quality 101 is out of range (0-100)");
    EXPECT_TRUE(session->list_jobs().empty());

    std::ofstream(dir / "in-the-way") << "x";
    out = dir / "in-the-way" / "sub";
    auto blocked = run({1}, profile_for(ExportFormat::Png));
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().display(), "io error: Not a directory: " + out.string());
    EXPECT_TRUE(exporter->written.empty());

    // An empty list still makes the folder and completes its job at once.
    out = dir / "out" / "empty" / "deep";
    auto empty = run({}, profile_for(ExportFormat::Png));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_EQ(job(*empty).state, JobState::Completed);
    EXPECT_EQ(job(*empty).progress.total, 0u);
}

TEST_F(ExportBatch, AResumedBatchWritesOnlyTheRemainingImages) {
    for (std::uint64_t id = 1; id <= 5; ++id) add_image(id);
    auto old = session->create_job("export", 5, 0, 0);
    ASSERT_TRUE(old);
    ASSERT_TRUE(session->start_job(*old));
    ASSERT_TRUE(session->report_job_progress(*old, 2, std::nullopt));
    auto id = run({1, 2, 3, 4, 5}, profile_for(ExportFormat::Png), *old);
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(exporter->written, (std::vector<image::ImageId>{3, 4, 5}));
    EXPECT_EQ(job(*id).progress.completed, 5u);
    EXPECT_EQ(job(*id).state, JobState::Completed);
    EXPECT_EQ(job(*old).state, JobState::Running);  // left as it was
}

// An export's job names what it works on, so that a start-up can tell a later export that did the
// same work (the same images into the same folder, in any order) from one that did other work.
TEST_F(ExportBatch, AJobNamesWhatItWorksOn) {
    for (std::uint64_t id = 1; id <= 3; ++id) add_image(id);
    const fs::path a = dir / "out" / "a", b = dir / "out" / "b";
    auto key_of = [&](std::vector<std::uint64_t> ids, const fs::path& to) {
        out = to;
        auto id = run(std::move(ids), profile_for(ExportFormat::Png));
        EXPECT_TRUE(id) << (id ? "" : id.error().display());
        return id ? job(*id).items_key : std::nullopt;
    };
    const std::optional<std::string> first = key_of({1, 2}, a);
    ASSERT_TRUE(first);
    const struct {
        const char* name;
        std::vector<std::uint64_t> ids;
        fs::path to;
        bool same;
    } cases[] = {
        {"the same again", {1, 2}, a, true},
        {"in another order", {2, 1}, a, true},
        {"into another folder", {1, 2}, b, false},
        {"other images", {1, 3}, a, false},
        {"fewer images", {1}, a, false},
    };
    for (const auto& c : cases) EXPECT_EQ(key_of(c.ids, c.to) == first, c.same) << c.name;
}

TEST_F(ExportBatch, ACancelledJobStopsBeforeTheNextImage) {
    for (std::uint64_t id = 1; id <= 4; ++id) add_image(id);
    exporter->before_write = [&](std::size_t n, image::ImageId, const fs::path&) {
        if (n == 2) {
            ASSERT_TRUE(session->cancel_job(session->list_jobs().front().id));
        }
    };
    auto id = run({1, 2, 3, 4}, profile_for(ExportFormat::Png));
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(job(*id).state, JobState::Cancelled);
    EXPECT_EQ(exporter->written, (std::vector<image::ImageId>{1, 2}));
}

// The export dialog makes the job first, passes it in and polls it: a created job that never ran is
// the batch's own, with the batch's total (three images here, one asked for at creation), and a
// cancel of it reaches the batch; cancelled before, it stays so and nothing is exported. Any other job passed in gives a new job that takes over its count.
TEST_F(ExportBatch, AJobCreatedForTheBatchRunsIt) {
    auto store = job_store::JobStoreAdapter::open(dir / "jobs.db");
    ASSERT_TRUE(store);
    const std::shared_ptr<job_store::JobStoreAdapter> jobs_db(std::move(*store));
    session->with_job_store(jobs_db);
    for (std::uint64_t id = 1; id <= 3; ++id) add_image(id);
    const auto created = [&](std::string kind) { return session->create_job(std::move(kind), 1, 100, 3).value(); };

    struct Case {
        const char* name;
        std::function<jobs::JobId()> passed;
        bool runs_it;  // else a new job runs the batch
        std::size_t cancel_at_write = 0;  // 0: no cancel while the batch runs
        JobState ends;
        std::uint64_t completed;
        std::uint64_t total;
        std::vector<image::ImageId> written;
    };
    const Case cases[] = {
        {"created", [&] { return created("export"); }, true, 0, JobState::Completed, 3, 3, {1, 2, 3}},
        {"cancelled while it runs", [&] { return created("export"); }, true, 2, JobState::Cancelled, 2, 3, {1, 2}},
        {"cancelled before", [&] {
             const jobs::JobId id = created("export");
             EXPECT_TRUE(session->cancel_job(id));
             return id;
         }, true, 0, JobState::Cancelled, 0, 1, {}},
        {"reported on while idle", [&] {
             const jobs::JobId id = created("export");
             EXPECT_TRUE(session->report_job_progress(id, 1, std::nullopt));
             return id;
         }, true, 0, JobState::Completed, 3, 3, {1, 2, 3}},
        {"created for another kind", [&] { return created("publish"); }, false, 0, JobState::Completed, 3, 3, {1, 2, 3}},
        {"unknown", [] { return jobs::JobId{9999}; }, false, 0, JobState::Completed, 3, 3, {1, 2, 3}},
        {"finished", [&] {
             const jobs::JobId id = created("export");
             EXPECT_TRUE(run({1, 2, 3}, profile_for(ExportFormat::Png), id));
             return id;
         }, false, 0, JobState::Completed, 3, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out = dir / "out" / c.name;
        const jobs::JobId passed = c.passed();
        const std::optional<ports::JobRecord> passed_before = session->get_job_state(passed);
        exporter->written.clear();
        std::vector<ports::JobRecord> seen;  // the passed job as a poll sees it before each write
        exporter->before_write = [&](std::size_t n, image::ImageId, const fs::path&) {
            if (auto polled = session->get_job_state(passed)) seen.push_back(*polled);
            if (n == c.cancel_at_write) {
                EXPECT_TRUE(session->cancel_job(passed));
            }
        };
        auto id = run({1, 2, 3}, profile_for(ExportFormat::Png), passed);
        exporter->before_write = nullptr;
        ASSERT_TRUE(id) << id.error().display();
        EXPECT_EQ(*id == passed, c.runs_it);
        EXPECT_EQ(exporter->written, c.written);
        const ports::JobRecord ran = job(*id);
        EXPECT_EQ(ran.state, c.ends);
        EXPECT_EQ(ran.progress.completed, c.completed);
        EXPECT_EQ(ran.progress.total, c.total);
        EXPECT_EQ(jobs_db->load_job(*id).value(), ran);
        if (c.runs_it) {
            for (const ports::JobRecord& r : seen) {
                EXPECT_EQ(r.state, JobState::Running);
                EXPECT_EQ(r.progress.total, 3u);
            }
            EXPECT_EQ(seen.size(), c.written.size());
        } else {
            EXPECT_EQ(session->get_job_state(passed), passed_before);  // left as it was
        }
    }
}

// The real loader, which says when it has decoded a file: what comes after is the render. It never
// decodes in bands, so the whole image is rendered at once.
class SignallingLoader final : public image::ImageLoader {
public:
    std::expected<image::LoadedImage, image::ImageError> decode_image_file(const fs::path& path) const override {
        auto img = inner_.decode_image_file(path);
        std::call_once(once_, [&] { decoded.set_value(); });
        return img;
    }
    bool is_supported_image_path(const fs::path& path) const override { return inner_.is_supported_image_path(path); }
    std::span<const std::string_view> supported_extensions() const override { return inner_.supported_extensions(); }

    mutable std::promise<void> decoded;

private:
    image::ImageFileLoader inner_;
    mutable std::once_flag once_;
};

// A cancel that arrives while an image renders stops that image: nothing is written and nothing is
// counted, and the call returns without rendering the rest. The stroke covers the whole picture
// with thousands of segments, so its whole render takes far longer than the cancel needs to arrive;
// the cancel comes right after the decode, while the render is under way or about to begin (the
// render checks the flag either way). A wait before it would let a fast render finish first.
TEST_F(ExportBatch, ACancelWhileAnImageRendersStopsThatImage) {
    add_image(1, 800, 600);
    edit::EditSettings heavy = edit::default_edit_settings();
    edit::BrushStroke stroke;
    for (int i = 0; i < 4000; ++i) stroke.points.emplace_back(0.2f + 0.6f * (i % 100) / 100.0f, 0.1f + 0.8f * (i / 100) / 40.0f, 1.0f);
    stroke.size = 4.0f;
    stroke.flow = 0.01f;
    stroke.density = 0.5f;
    stroke.feather = 0.5f;
    stroke.adjustment_params.exposure = 0.5f;
    heavy.local_adjustments.brush_strokes = {stroke};
    catalog.store(1, heavy);

    const auto loader = std::make_shared<SignallingLoader>();
    const auto cancelling = std::make_shared<EditorSession>(loader, catalog.adapter(), nullptr, exporter);
    std::future<void> decoded = loader->decoded.get_future();
    std::expected<jobs::JobId, ExportBatchError> result = std::unexpected(ExportBatchError::export_port_missing());
    std::thread batch([&] { result = cancelling->export_batch(std::vector<std::uint64_t>{1}, out, profile_for(ExportFormat::Png), std::nullopt); });
    decoded.wait();
    const std::vector<ports::JobRecord> jobs = cancelling->list_jobs();
    ASSERT_EQ(jobs.size(), 1u);
    ASSERT_TRUE(cancelling->cancel_job(jobs.front().id));
    batch.join();

    ASSERT_TRUE(result) << result.error().display();
    const auto record = cancelling->get_job_state(*result);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->state, JobState::Cancelled);
    EXPECT_EQ(record->progress.completed, 0u);
    EXPECT_TRUE(record->item_errors.empty());
    EXPECT_TRUE(exporter->written.empty());
    EXPECT_EQ(out_entries(), std::vector<std::string>{});
}

// Hands the picture over in bands of a flat grey, as a decode in bands does, and runs `between`
// once, after the first band.
class BandLoader final : public image::ImageLoader {
public:
    BandLoader(std::uint32_t w, std::uint32_t h) : w_(w), h_(h) {}
    std::expected<image::LoadedImage, image::ImageError> decode_image_file(const fs::path& path) const override {
        return inner_.decode_image_file(path);
    }
    std::expected<bool, image::ImageError> decode_image_bands(const fs::path&, image::codec::BandSink& sink) const override {
        const std::uint32_t rows = sink.start(w_, h_);
        if (rows == 0) return false;
        const Grey grey(w_);
        for (std::uint32_t first = 0; first < h_; first += rows) {
            if (first > 0 && between) std::exchange(between, nullptr)();
            sink.band(first, std::min(rows, h_ - first), grey);
        }
        return true;
    }
    bool is_supported_image_path(const fs::path& path) const override { return inner_.is_supported_image_path(path); }
    std::span<const std::string_view> supported_extensions() const override { return inner_.supported_extensions(); }

    mutable std::function<void()> between;

private:
    struct Grey final : image::codec::BandRows {
        explicit Grey(std::uint32_t w) : w(w) {}
        void append_floats(std::uint32_t, std::uint32_t count, std::vector<float>& out) const override {
            for (std::size_t i = 0; i < std::size_t{count} * w; ++i) out.insert(out.end(), {0.18f, 0.18f, 0.18f, 1.0f});
        }
        std::uint32_t w;
    };
    image::ImageFileLoader inner_;
    std::uint32_t w_, h_;
};

// A cancel that arrives while an image renders reaches the render itself: the rows rendered after
// it are left as they were (the image is not written either way).
TEST_F(ExportBatch, ACancelReachesTheRenderOfTheImageUnderWay) {
    constexpr std::uint32_t w = 1024, h = 1024;  // large enough to go out in strips
    add_image(1, w, h);
    edit::EditSettings brighter = edit::default_edit_settings();
    brighter.basic_tone.exposure = 1.0f;
    catalog.store(1, brighter);
    const auto loader = std::make_shared<BandLoader>(w, h);
    const auto cancelling = std::make_shared<EditorSession>(loader, catalog.adapter(), nullptr, exporter);
    loader->between = [&] {
        const std::vector<ports::JobRecord> jobs = cancelling->list_jobs();
        ASSERT_EQ(jobs.size(), 1u);
        ASSERT_TRUE(cancelling->cancel_job(jobs.front().id));
    };
    std::map<std::uint32_t, std::uint8_t> first_byte;  // of each strip, by its first row
    exporter->on_strip = [&](std::uint32_t row, std::span<const std::uint8_t> rgba8) { first_byte[row] = rgba8[0]; };
    auto id = cancelling->export_batch(std::vector<std::uint64_t>{1}, out, profile_for(ExportFormat::Jpeg), std::nullopt);
    exporter->on_strip = nullptr;

    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(cancelling->get_job_state(*id)->state, JobState::Cancelled);
    EXPECT_EQ(out_entries(), std::vector<std::string>{});
    ASSERT_GE(first_byte.size(), 2u) << "the image went out in strips";
    const std::uint8_t rendered = first_byte.begin()->second;
    for (auto it = std::next(first_byte.begin()); it != first_byte.end(); ++it)
        EXPECT_LT(it->second, rendered) << "the strip from row " << it->first << " was rendered after the cancel";
}

TEST_F(ExportBatch, TheProfilesResizeAndWatermarksApplyAfterTheRender) {
    const fs::path a = add_image(1);
    ports::ExportProfile profile = profile_for(ExportFormat::Png);
    profile.resize = ports::ResizeByLongEdge{20};
    ASSERT_TRUE(run({1}, profile));
    auto plain = read_back(out / "img1.png");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->width, 20u);
    EXPECT_EQ(plain->height, 15u);

    // A solid SVG square over the bottom right corner: that corner changes, the opposite one not.
    const fs::path mark = dir / "mark.svg";
    std::ofstream(mark) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4" fill="#ff00ff"/></svg>)";
    profile.watermark_layers.push_back({ports::WatermarkSvg{mark.string()}, 1.0f, 0.25f, ports::WatermarkAnchor::BottomRight,
                                        {0, 0}, ports::WatermarkSingle{}});
    out = dir / "out" / "marked";
    ASSERT_TRUE(run({1}, profile));
    auto marked = read_back(out / "img1.png");
    ASSERT_TRUE(marked);
    auto px = [](const Rgba8Image& img, std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
        return std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(px(*marked, 0, 0), px(*plain, 0, 0));
    EXPECT_NE(px(*marked, 19, 14), px(*plain, 19, 14));
}

TEST_F(ExportBatch, HostileSvgWatermarksAreItemErrorsAndTheBatchGoesOn) {
    add_image(1);
    add_image(2);
    const std::string rect = R"(<rect width="4" height="4" fill="red"/>)";
    auto svg = [](const std::string& body) {
        return R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="4" height="4">)" +
               body + "</svg>";
    };
    const struct {
        const char* name;
        std::string document;
    } cases[] = {
        {"script", svg("<script>alert(1)</script>" + rect)},
        {"file reference", svg(R"(<image xlink:href="file:///etc/passwd" width="4" height="4"/>)")},
        {"CSS url()", svg(R"x(<rect width="4" height="4" style="fill:url(http://x.invalid/p)"/>)x")},
        {"entity expansion", R"(<!DOCTYPE svg [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)" +
                                 svg("<text>&b;</text>")},
        {"too large a canvas",
         R"(<svg xmlns="http://www.w3.org/2000/svg" width="9000" height="10"><rect width="4" height="4"/></svg>)"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const fs::path asset = dir / ("hostile" + std::to_string(++n) + ".svg");
        std::ofstream(asset) << c.document;
        ports::ExportProfile profile = profile_for(ExportFormat::Png);
        profile.watermark_layers.push_back({ports::WatermarkSvg{asset.string()}, 1.0f, 1.0f,
                                            ports::WatermarkAnchor::Center, {0, 0}, ports::WatermarkSingle{}});
        out = dir / "out" / ("hostile" + std::to_string(n));
        auto id = run({1, 2}, profile);
        ASSERT_TRUE(id) << c.name << ": " << id.error().display();
        const ports::JobRecord record = job(*id);
        EXPECT_EQ(record.state, JobState::Completed) << c.name;
        EXPECT_EQ(record.progress.completed, 2u) << c.name;
        ASSERT_EQ(record.item_errors.size(), 2u) << c.name;
        for (const ports::ItemError& e : record.item_errors)
            EXPECT_TRUE(e.message.starts_with("watermark failed: Unsafe or unparseable SVG " + asset.string() + ": "))
                << c.name << ": " << e.message;
        EXPECT_TRUE(out_entries().empty()) << c.name;
    }
}

// ---- An export killed half-way ----

// Where the child stops at its third image and waits to be killed:
constexpr std::string_view kPartialWrite = "partial write";   // mid-write, Overwrite
constexpr std::string_view kNameRecorded = "name recorded";   // file named to the job, not placed; AutoRename
constexpr std::string_view kFilePlaced = "file placed";       // file in place, not yet counted; AutoRename

ports::ExportProfile profile_for_stall(std::string_view stall) {
    ports::ExportProfile profile = profile_for(ExportFormat::Png);
    if (stall != kPartialWrite) profile.collision_policy = ports::CollisionPolicy::AutoRename;
    return profile;
}

// The child's side: runs the batch over images 1 to 5, its job store and output in its folder and
// the catalog in the folder above, until the parent kills it at the third image. For a partial
// write it leaves what a write cut off by the kill leaves (a partial temporary file beside the
// target).
TEST(ExportBatchChild, RunsUntilKilled) {
    const char* where = std::getenv(kChildDirVariable);
    const char* stall_name = std::getenv(kChildStallVariable);
    if (where == nullptr || stall_name == nullptr) GTEST_SKIP() << "run by the ExportBatch tests of killed batches";
    const fs::path dir = where;
    const std::string stall = stall_name;
    auto catalog = catalog::CatalogAdapter::open(dir.parent_path() / "catalog.db");
    ASSERT_TRUE(catalog);
    auto store = job_store::JobStoreAdapter::open(dir / "jobs.db");
    ASSERT_TRUE(store);
    auto exporter = std::make_shared<RecordingExport>(std::make_shared<adapters::ExportAdapter>());
    const auto stop = [&] {
        std::ofstream(dir / "stalled") << stall;
        for (;;) ::pause();
    };
    if (stall == kPartialWrite) {
        exporter->before_write = [&](std::size_t n, image::ImageId, const fs::path& folder) {
            if (n != 3) return;
            std::ofstream(folder / adapters::export_file::temporary_name("img3.png", 0)) << "\x89PNG\r\n";
            stop();
        };
    } else if (stall == kNameRecorded) {
        exporter->after_recording = [&](std::size_t n) {
            if (n == 3) stop();
        };
    } else if (stall == kFilePlaced) {
        exporter->after_write = [&](std::size_t n) {
            if (n == 3) stop();
        };
    } else {
        FAIL() << "unknown stall " << stall;
    }
    auto session = make_session(std::shared_ptr<catalog::CatalogAdapter>(std::move(*catalog)), exporter);
    session->with_job_store(std::shared_ptr<job_store::JobStoreAdapter>(std::move(*store)));
    (void)session->export_batch(std::vector<std::uint64_t>{1, 2, 3, 4, 5}, dir / "out", profile_for_stall(stall),
                                std::nullopt);
    ADD_FAILURE() << "the batch ended before it was killed";
}

// Runs the child on `folder` (a folder of the fixture's) until it stalls, then kills it; its pid.
std::optional<pid_t> kill_when_stalled(const fs::path& folder, std::string_view stall) {
    fs::create_directories(folder);
    const std::string filter = "--gtest_filter=ExportBatchChild.RunsUntilKilled";
    const std::string dir_variable = std::string(kChildDirVariable) + "=" + folder.string();
    const std::string stall_variable = std::string(kChildStallVariable) + "=" + std::string(stall);
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    env.push_back(const_cast<char*>(dir_variable.c_str()));
    env.push_back(const_cast<char*>(stall_variable.c_str()));
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, self, &quiet, nullptr, argv, env.data());
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        ADD_FAILURE() << "the child could not be started";
        return std::nullopt;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(folder / "stalled") && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(child, &status, WNOHANG) == child) {
            ADD_FAILURE() << "the child ended on its own";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !fs::exists(folder / "stalled")) {
        ADD_FAILURE() << "the child never reached its third image";
        return std::nullopt;
    }
    return child;
}

// The next start after the kill: the same stores, the killed job read back from its row (running,
// two images counted) and the batch resumed under a new job; that job's stored row at its end.
std::optional<ports::JobRecord> resume_killed(EditorSession& session, const fs::path& folder, const fs::path& out,
                                              const ports::ExportProfile& profile) {
    auto store = job_store::JobStoreAdapter::open(folder / "jobs.db");
    if (!store) {
        ADD_FAILURE() << store.error();
        return std::nullopt;
    }
    std::shared_ptr<job_store::JobStoreAdapter> jobs_db(std::move(*store));
    auto rows = jobs_db->list_jobs();
    if (!rows || rows->size() != 1) {
        ADD_FAILURE() << "the killed batch left no single job row";
        return std::nullopt;
    }
    const ports::JobRecord killed = rows->front();
    EXPECT_EQ(killed.state, JobState::Running);
    EXPECT_EQ(killed.progress.completed, 2u);
    session.with_job_store(jobs_db);
    session.with_job_id_allocator(std::make_shared<jobs::JobIdAllocator>(*jobs_db->largest_job_id()));

    auto id = session.export_batch(std::vector<std::uint64_t>{1, 2, 3, 4, 5}, out, profile, killed.id);
    if (!id) {
        ADD_FAILURE() << id.error().display();
        return std::nullopt;
    }
    EXPECT_NE(*id, killed.id);
    auto stored = jobs_db->load_job(*id);
    if (!stored || !*stored) {
        ADD_FAILURE() << "the resumed job has no row";
        return std::nullopt;
    }
    return **stored;
}

TEST_F(ExportBatch, AKilledBatchLeavesNoPartialFileAndResumes) {
    for (std::uint64_t id = 1; id <= 5; ++id) add_image(id);
    const fs::path folder = dir / "killed";
    out = folder / "out";
    const std::optional<pid_t> child = kill_when_stalled(folder, kPartialWrite);
    ASSERT_TRUE(child);

    // What the kill left: two whole files, no file under the third's name, its temporary file.
    const std::string stray = ".img3.png." + std::to_string(*child) + ".0.tmp";
    EXPECT_EQ(out_entries(), (std::vector<std::string>{stray, "img1.png", "img2.png"}));
    for (const char* name : {"img1.png", "img2.png"}) EXPECT_TRUE(read_back(out / name)) << name;

    const std::optional<ports::JobRecord> resumed = resume_killed(*session, folder, out, profile_for_stall(kPartialWrite));
    ASSERT_TRUE(resumed);
    EXPECT_EQ(exporter->written, (std::vector<image::ImageId>{3, 4, 5}));
    EXPECT_EQ(out_entries(), (std::vector<std::string>{"img1.png", "img2.png", "img3.png", "img4.png", "img5.png"}));
    for (const std::string& name : out_entries()) EXPECT_TRUE(read_back(out / name)) << name;
    EXPECT_EQ(resumed->state, JobState::Completed);
    EXPECT_EQ(resumed->progress.completed, 5u);
}

// With AutoRename a file written again would stand beside the first as "name (1)": whether the
// kill came before or after the third file was placed, the resumed batch writes each image once.
TEST_F(ExportBatch, AKilledAutoRenameBatchResumesWritingEachImageOnce) {
    for (std::uint64_t id = 1; id <= 5; ++id) add_image(id);
    const std::vector<std::string> five{"img1.png", "img2.png", "img3.png", "img4.png", "img5.png"};
    const struct {
        std::string_view stall;
        std::vector<std::string> earlier;  // files of an earlier export in the folder
        std::vector<image::ImageId> resumed_writes;
        std::vector<std::string> files;
    } cases[] = {
        {kFilePlaced, {}, {4, 5}, five},
        {kNameRecorded, {}, {3, 4, 5}, five},
        // The killed run had named its third file "img3 (1).png".
        {kFilePlaced, {"img3.png"}, {4, 5}, {"img1.png", "img2.png", "img3 (1).png", "img3.png", "img4.png", "img5.png"}},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stall) + (c.earlier.empty() ? "" : ", with an earlier file"));
        const fs::path folder = dir / ("killed" + std::to_string(++n));
        out = folder / "out";
        fs::create_directories(out);
        for (const std::string& name : c.earlier) std::ofstream(out / name) << "an earlier export";
        ASSERT_TRUE(kill_when_stalled(folder, c.stall));

        exporter->written.clear();
        const std::optional<ports::JobRecord> resumed = resume_killed(*session, folder, out, profile_for_stall(c.stall));
        ASSERT_TRUE(resumed);
        EXPECT_EQ(exporter->written, c.resumed_writes);
        EXPECT_EQ(out_entries(), c.files);
        for (const std::string& name : out_entries()) {
            if (std::find(c.earlier.begin(), c.earlier.end(), name) == c.earlier.end()) {
                EXPECT_TRUE(read_back(out / name)) << name;
            }
        }
        EXPECT_EQ(resumed->state, JobState::Completed);
        EXPECT_EQ(resumed->progress.completed, 5u);
        EXPECT_TRUE(resumed->item_errors.empty());
    }
}

// Refuses every save of a job whose message names a file, as a full disk would; keeps the others.
class NoNamedFilesStore final : public ports::JobStorePort {
public:
    ports::JobStoreResult<void> save_job(const ports::JobRecord& record) override {
        if (record.progress.message) return std::unexpected(ports::JobStoreError::database("database or disk is full"));
        return {};
    }
    ports::JobStoreResult<std::optional<ports::JobRecord>> load_job(jobs::JobId) override { return std::nullopt; }
    ports::JobStoreResult<void> delete_job(jobs::JobId) override { return {}; }
    ports::JobStoreResult<std::vector<ports::JobRecord>> list_jobs() override { return std::vector<ports::JobRecord>{}; }
};

// A file the job could not name first is not placed: the batch ends on its job, nothing written.
TEST_F(ExportBatch, AnAutoRenameFileIsNotPlacedWhenItsJobCannotNameIt) {
    add_image(1);
    session->with_job_store(std::make_shared<NoNamedFilesStore>());
    ports::ExportProfile profile = profile_for(ExportFormat::Png);
    profile.collision_policy = ports::CollisionPolicy::AutoRename;
    auto id = run({1, 2}, profile);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().display(), "job error: job persistence error: database error: database or disk is full");
    EXPECT_EQ(exporter->written, (std::vector<image::ImageId>{1}));
    EXPECT_TRUE(out_entries().empty());
}

}  // namespace
}  // namespace corlith::session::testing

namespace corlith::session::testing {
namespace {

// The picture `big` scaled down to w × h, each pixel the mean of the source pixels its cell covers.
Rgba8Image box_down(const Rgba8Image& big, std::uint32_t w, std::uint32_t h) {
    Rgba8Image out{std::vector<std::uint8_t>(std::size_t{w} * h * 4), w, h};
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint32_t y0 = std::uint32_t(std::uint64_t{y} * big.height / h);
        const std::uint32_t y1 = std::max(y0 + 1, std::uint32_t(std::uint64_t{y + 1} * big.height / h));
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint32_t x0 = std::uint32_t(std::uint64_t{x} * big.width / w);
            const std::uint32_t x1 = std::max(x0 + 1, std::uint32_t(std::uint64_t{x + 1} * big.width / w));
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (std::uint32_t yy = y0; yy < y1; ++yy)
                    for (std::uint32_t xx = x0; xx < x1; ++xx) sum += big.pixels[(std::size_t{yy} * big.width + xx) * 4 + c];
                out.pixels[(std::size_t{y} * w + x) * 4 + c] = std::uint8_t(std::lround(sum / ((y1 - y0) * (x1 - x0))));
            }
        }
    }
    return out;
}

struct Difference {
    double mean = 0;       // codes, over R, G and B
    double p99 = 0;        // the 99th percentile
    double mean_signed = 0;
};

Difference difference(const Rgba8Image& a, const Rgba8Image& b) {
    std::vector<int> d;
    double sum = 0, signed_sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 == 3) continue;
        const int s = int(a.pixels[i]) - int(b.pixels[i]);
        d.push_back(std::abs(s));
        sum += std::abs(s);
        signed_sum += s;
    }
    std::sort(d.begin(), d.end());
    return {sum / d.size(), double(d[d.size() * 99 / 100]), signed_sum / d.size()};
}

// A mask layer's adjustment shows in the preview as the export writes it: the committed preview, cut
// and turned as the viewport shows it, against the batch's file of the same image scaled down to its
// size. The mask has the committed frame's size, as the layer functions make it; the export samples
// it at the full size.
TEST_F(ExportBatch, AMaskLayerLooksTheSameInThePreviewAndTheExport) {
    constexpr std::uint32_t kW = 2400, kH = 1600;
    const fs::path photo = dir / "photos" / "masked.jpg";
    ASSERT_TRUE(velquin::fixtures::write_jpeg(photo, smooth_picture(kW, kH, 0.3), 92));
    catalog.add_image(7, photo.string(), kW, kH);
    auto id = session->open_image(photo);
    ASSERT_TRUE(id);
    const image_cache::SharedPreviewFrame first = session->committed_preview();
    ASSERT_TRUE(first);
    const std::uint32_t mw = first->width, mh = first->height;
    dag::AiMask layer;
    layer.id = "subject";
    layer.mask_width = mw;
    layer.mask_height = mh;
    layer.mask.resize(std::size_t{mw} * mh);
    for (std::uint32_t y = 0; y < mh; ++y)
        for (std::uint32_t x = 0; x < mw; ++x) {
            const double dx = (x + 0.5) / mw - 0.4, dy = (y + 0.5) / mh - 0.45;
            layer.mask[std::size_t{y} * mw + x] = float(std::clamp(1.6 - 3.0 * std::sqrt(dx * dx + dy * dy), 0.0, 1.0));
        }
    ASSERT_TRUE(session->change_layers([&](dag::DagEngine& e) {
        EditorSession::push_local_adjustment(e.layers, layer);
        e.dirty = true;
    }));

    edit::CropRotation cropped;
    cropped.crop = {0.3f, 0.2f, 0.5f, 0.6f};
    edit::CropRotation turned;
    turned.rotation_degrees = 90;
    const struct {
        const char* name;
        dag::LocalAdjustmentParams params;
        edit::CropRotation geometry;
        double sharpening = 0;  // the export then renders a band of rows at a time
    } cases[] = {
        {"exposure", {.exposure = 2.8f}, {}},
        {"exposure and temperature", {.exposure = 1.5f, .temperature = 60.0f}, {}},
        {"exposure, cropped", {.exposure = 2.8f}, cropped},
        {"exposure, turned", {.exposure = 2.8f}, turned},
        {"exposure, sharpened", {.exposure = 2.8f}, {}, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(session->change_layers([&](dag::DagEngine& e) {
            std::get<dag::AiMask>(e.layers.front()).params = c.params;
            e.dirty = true;
        }));
        ASSERT_TRUE(session->execute_command(tone("sharpening", c.sharpening)));
        const edit::CropRotation& g = c.geometry;
        ASSERT_TRUE(session->execute_command(edit::cmd::CropRotate{
            {0, 0, 1, 1}, g.crop, {}, {g.rotation_degrees, g.flip_horizontal, g.flip_vertical}}));
        ASSERT_TRUE(session->render_preview(*id, kLargePreviewEdge));
        const image_cache::SharedPreviewFrame frame = session->committed_preview();
        ASSERT_TRUE(frame);
        Rgba8Image shown{frame->rgba, frame->width, frame->height};
        if (!exporting::is_identity(g)) shown = exporting::apply_crop_rotation(shown, g);

        ASSERT_TRUE(run({7}, profile_for(ExportFormat::Png, 6)));
        auto file = read_back(out / "masked.png");
        ASSERT_TRUE(file);
        const Rgba8Image written = box_down(*file, shown.width, shown.height);
        const Difference d = difference(written, shown);
        EXPECT_LT(d.mean, 1.5) << "lifted by " << d.mean_signed;
        EXPECT_LE(d.p99, 6.0);
    }
}

}  // namespace
}  // namespace corlith::session::testing
