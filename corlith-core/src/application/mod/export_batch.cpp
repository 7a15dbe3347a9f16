// The export batch: the profile check, the widening to whole stacks, the job's lifecycle, and per
// image the render with the image's own edits, the 8-bit form, the crop, rotation and flips, the
// profile's resize, the watermarks and the written file.
#include "application/mod/export_batch.hpp"

#include <time.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "application/mod/editor_session.hpp"
#include "domain/dag/composite.hpp"
#include "domain/dag/parallel.hpp"
#include "domain/export/crop_rotation.hpp"
#include "domain/export/export_options.hpp"
#include "domain/edit/flat_params.hpp"
#include "domain/export/export_resize.hpp"
#include "domain/image/codec.hpp"
#include "domain/image/pixel_buffer.hpp"
#include "domain/model/render_params.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::session {
namespace {

using errors::JobError;
using errors::JobState;
using Error = ExportBatchError;
namespace fs = std::filesystem;

constexpr const char* kExportJobKind = "export";

// Today in the machine's time zone, for the watermark's "{date}".
std::chrono::year_month_day local_today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (::localtime_r(&now, &local) == nullptr) {
        return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
    }
    return std::chrono::year_month_day{std::chrono::year(local.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(local.tm_mday))};
}

// Neither geometry, nor a resize, nor watermarks: the render goes to the encoder as it is.
bool straight_to_encoder(const edit::CropRotation& geometry, const ports::ExportOptions& request, std::uint32_t w,
                         std::uint32_t h) {
    return exporting::is_identity(geometry) && exporting::fit_export_size(request.resize, w, h) == exporting::Size{w, h} &&
           request.watermark_layers.empty();
}

std::expected<void, ExportBatchError> finish_export(const ports::ExportPort& port,
                                                    const ports::WatermarkRendererPort* watermark_renderer,
                                                    std::uint64_t id, const ports::CatalogEntry& e, ports::Rgba8Image image,
                                                    const edit::CropRotation& geometry,
                                                    const std::filesystem::path& destination,
                                                    const ports::ExportOptions& request);

bool same_file(const fs::path& a, const fs::path& b) {
    if (a == b || a.lexically_normal() == b.lexically_normal()) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

std::expected<void, Error> job_step(jobs::JobResult<> r) {
    if (!r) return std::unexpected(Error::job_error(std::move(r.error())));
    return {};
}

// Rows converted, rendered and turned into bytes together, while they are in cache.
constexpr std::uint32_t kPieceRows = 8;

// The sink of a decode in bands: each band rendered with the export's stages and handed to the
// export port's strip writer, in the strips the writer asks for. Declines what the strips cannot
// serve: a resize, stages that need neighbouring pixels, a format not written in strips.
class StripExport final : public image::codec::BandSink {
public:
    StripExport(const dag::DagEngine& engine, const ports::ExportPort& port, const ports::ExportOptions& request)
        : engine_(engine), port_(port), request_(request) {}

    std::uint32_t start(std::uint32_t width, std::uint32_t height) override {
        if (exporting::fit_export_size(request_.resize, width, height) != exporting::Size{width, height}) return 0;
        render_ = engine_.piece_render(width, height);
        if (!render_) return 0;
        writer_ = port_.begin_strips(width, height, request_);
        if (!writer_) return 0;
        width_ = width;
        return writer_->strip_rows();
    }

    void band(std::uint32_t first_row, std::uint32_t count, const image::codec::BandRows& rows) override {
        // Kept by each thread from band to band and image to image: their pages stay mapped.
        thread_local std::vector<float> floats;
        thread_local std::vector<std::uint8_t> bytes;
        const std::size_t row_pixels = width_;
        bytes.resize(row_pixels * count * 4);
        for (std::uint32_t r = 0; r < count; r += kPieceRows) {
            const std::uint32_t n = std::min(kPieceRows, count - r);
            floats.clear();
            rows.append_floats(r, n, floats);
            render_->run((std::size_t{first_row} + r) * row_pixels, floats.data(), n * row_pixels);
            dag::rgba_f32_to_u8_range(floats.data(), bytes.data() + r * row_pixels * 4, n * row_pixels);
        }
        writer_->add_strip(first_row, count, bytes);
    }

    ports::StripWriter& writer() { return *writer_; }

private:
    const dag::DagEngine& engine_;
    const ports::ExportPort& port_;
    const ports::ExportOptions& request_;
    std::optional<dag::PieceRender> render_;
    std::unique_ptr<ports::StripWriter> writer_;
    std::uint32_t width_ = 0;
};

// The work of the items after the one the batch has in hand, each on a thread of its own, at most
// `window` items at once (the one in hand among them); what each made waits in its slot until the
// batch takes it, in order. Joined before it goes.
template <class T>
class Ahead {
public:
    using Make = std::function<std::unique_ptr<T>(std::size_t)>;
    Ahead(std::size_t first, std::size_t items, std::size_t window, Make make)
        : slots_(items), window_(window), next_(first), make_(std::move(make)) {}
    ~Ahead() {
        for (Slot& s : slots_)
            if (s.thread.joinable()) s.thread.join();
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;

    // What was made for item i, null where nothing was; the items up to the window after it are
    // started first.
    std::unique_ptr<T> take(std::size_t i) {
        if (window_ > 1) {
            for (; next_ < std::min(slots_.size(), i + window_); ++next_) start(next_);
        }
        if (i >= slots_.size()) return nullptr;
        Slot& s = slots_[i];
        if (s.thread.joinable()) s.thread.join();
        return std::move(s.made);
    }

private:
    struct Slot {
        std::thread thread;
        std::unique_ptr<T> made;
    };
    void start(std::size_t k) {
        try {
            slots_[k].thread = std::thread([this, k] {
                try {
                    slots_[k].made = make_(k);
                } catch (...) {
                    slots_[k].made = nullptr;  // out of memory: the item is made in its turn
                }
            });
        } catch (const std::system_error&) {
            // No thread to be had: the item is made in its turn.
        }
    }

    std::vector<Slot> slots_;
    const std::size_t window_;
    std::size_t next_;
    const Make make_;
};

// How many items of a batch are decoded, rendered and encoded at once: the decode of one file runs
// on one thread, so one item at a time leaves most cores idle. Only where the strips are compressed
// as they come (JPEG, PNG), so each item ahead holds about its file's size, not its pixels.
std::size_t items_at_once(ports::ExportFormat format, int cores) {
    if (format != ports::ExportFormat::Jpeg && format != ports::ExportFormat::Png) return 1;
    return static_cast<std::size_t>(std::clamp(cores / 2, 1, 4));
}

// While an item's file is moved into place under a name AutoRename chose, the job's message names
// that file; the item's progress report clears it. A run stopped in between, killed say, leaves
// the name in its stored job.
constexpr std::string_view kPlacingPrefix = "writing ";

class PlacementInJob final : public ports::PlacementRecorder {
public:
    PlacementInJob(EditorSession& session, jobs::JobId job) : session_(session), job_(job) {}

    bool record(std::string_view file_name) const override {
        std::string message(kPlacingPrefix);
        message += file_name;
        jobs::JobResult<> r = session_.job_registry().report_progress(job_, position, std::move(message));
        if (r) r = session_.persist_job(job_);
        if (!r) failure = std::move(r.error());
        return !failure;
    }

    std::uint64_t position = 0;  // the item's place in the batch: the job's completed count
    mutable std::optional<JobError> failure;

private:
    EditorSession& session_;
    jobs::JobId job_;
};

// Whether the file the stopped run named (above) stands in the destination: then the run stopped
// after placing it, and the item is done. A name AutoRename chooses was free when chosen, so a
// file under it is that item's.
bool placed_before_stop(const jobs::JobRecord& stopped, const fs::path& destination) {
    const std::optional<std::string>& message = stopped.progress.message;
    if (!message || !message->starts_with(kPlacingPrefix)) return false;
    const fs::path name(message->substr(kPlacingPrefix.size()));
    if (name.empty() || name != name.filename() || name == "." || name == "..") return false;
    std::error_code ec;
    return fs::exists(fs::symlink_status(destination / name, ec));
}

// What an export works on: its destination folder and its images, in whatever order. A later
// export of the same images into the same folder has finished the items of an earlier one.
std::string export_items_key(const fs::path& destination, std::span<const std::uint64_t> ids) {
    ports::JobItemsKey key;
    key.add(destination.lexically_normal().native());
    std::vector<std::uint64_t> sorted(ids.begin(), ids.end());
    std::sort(sorted.begin(), sorted.end());
    for (const std::uint64_t id : sorted) key.add(id);
    return key.text();
}

constexpr std::array<std::string_view, 8> kHslBands{"red", "orange", "yellow", "green",
                                                    "aqua", "blue", "purple", "magenta"};

}  // namespace

// One item's file decoded in bands into strips rendered with its record, not yet written.
struct EditorSession::StreamedExport {
    StreamedExport(fs::path f, edit::EditSettings s)
        : file(std::move(f)), settings(std::move(s)), engine(engine_for_settings(settings)) {}

    // False where the file, the stages or the format do not allow it, or the decode failed: what
    // was made is worth nothing then.
    bool stream(const image::ImageLoader& loader, const ports::ExportPort& port, const ports::ExportOptions& request,
                const std::atomic<bool>& stop) {
        engine.stop = &stop;
        strips.emplace(engine, port, request);
        auto streamed = loader.decode_image_bands(file, *strips);
        return streamed && *streamed;
    }

    fs::path file;
    edit::EditSettings settings;
    dag::DagEngine engine;
    std::optional<StripExport> strips;
};

std::string ExportBatchError::display() const {
    switch (kind) {
        case Kind::ExportPortMissing: return "export port not configured";
        case Kind::WatermarkPortMissing: return "watermark port not configured";
        case Kind::InvalidProfile: return "invalid export profile: " + text;
        case Kind::Catalog: return "catalog error: " + text;
        case Kind::Job: return "job error: " + job.display();
        case Kind::Io: return "io error: " + io.display();
        case Kind::Export: return "export failed: " + text;
        case Kind::Watermark: return "watermark failed: " + text;
    }
    return {};
}

std::vector<std::uint64_t> expand_stack_members(std::span<const std::uint64_t> ids,
                                                std::span<const ports::AssetGroup> groups) {
    std::vector<std::uint64_t> out;
    std::set<std::uint64_t> seen;
    auto add = [&](std::uint64_t id) {
        if (seen.insert(id).second) out.push_back(id);
    };
    for (const std::uint64_t id : ids) {
        const auto as_id = static_cast<std::int64_t>(id);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const ports::AssetGroup& g) {
            return g.primary_image_id == as_id ||
                   std::find(g.member_image_ids.begin(), g.member_image_ids.end(), as_id) != g.member_image_ids.end();
        });
        if (group == groups.end()) {
            add(id);
            continue;
        }
        add(static_cast<std::uint64_t>(group->primary_image_id));
        std::vector<std::int64_t> members = group->member_image_ids;
        std::sort(members.begin(), members.end());
        for (const std::int64_t m : members) add(static_cast<std::uint64_t>(m));
    }
    return out;
}

ports::Rgba8Image render_to_rgba8(std::span<const float> pixels, std::uint32_t width, std::uint32_t height) {
    return {dag::rgba_f32_to_u8_image(pixels, width, height), width, height};
}

ports::Rgba8Image export_frame(std::span<const float> rendered, std::uint32_t width, std::uint32_t height,
                               const edit::CropRotation& geometry) {
    ports::Rgba8Image image = render_to_rgba8(rendered, width, height);
    if (!exporting::is_identity(geometry)) image = exporting::apply_crop_rotation(image, geometry);
    return image;
}

dag::DagEngine engine_for_settings(const edit::EditSettings& settings) {
    dag::DagEngine engine;
    engine.cache_capacity = 0;
    dag::NodeParams& p = engine.params;
    for (std::size_t i = 0; i < model::kParamIdCount; ++i) {
        const auto id = static_cast<model::ParamId>(i);
        const float* from = edit::flat_field(settings, id);
        float* to = model::numeric_member(p, id);
        if (from != nullptr && to != nullptr) *to = *from;
    }
    static constexpr std::array<std::string_view, 3> kHslParts{"hue", "saturation", "luminance"};
    const std::array<const std::array<float, 8>*, 3> hsl{&settings.hsl.hue, &settings.hsl.saturation,
                                                         &settings.hsl.luminance};
    for (std::size_t band = 0; band < kHslBands.size(); ++band) {
        for (std::size_t part = 0; part < kHslParts.size(); ++part) {
            const std::string name = "hsl_" + std::string(kHslBands[band]) + "_" + std::string(kHslParts[part]);
            if (auto id = model::parse_param_id(name)) {
                if (float* to = model::numeric_member(p, *id)) *to = (*hsl[part])[band];
            }
        }
    }
    p.tone_curve_points = settings.tone_curve.points;
    p.tone_curve_r = settings.tone_curve.points_r;
    p.tone_curve_g = settings.tone_curve.points_g;
    p.tone_curve_b = settings.tone_curve.points_b;
    // A stored radius of 0 is a record that never set one; the engine's own default then holds.
    if (settings.detail.sharpening_radius > 0) p.sharpening_radius = settings.detail.sharpening_radius;

    const edit::CropRotation& g = settings.crop_rotation;
    p.crop_left = g.crop.x;
    p.crop_top = g.crop.y;
    p.crop_right = g.crop.x + g.crop.width;
    p.crop_bottom = g.crop.y + g.crop.height;
    p.rotation = g.rotation_degrees;
    p.flip_horizontal = g.flip_horizontal;
    p.flip_vertical = g.flip_vertical;

    // Switched on by what the record changes, as setting any of their values through the API does.
    p.tone_curve_enabled = !model::at_defaults(p, model::ParamGroup::ToneCurve);
    p.hsl_enabled = !model::at_defaults(p, model::ParamGroup::Hsl);
    p.color_grading_enabled = !model::at_defaults(p, model::ParamGroup::ColorGrading) ||
                              !model::at_defaults(p, model::ParamGroup::GradingGlobal);

    const edit::LocalAdjustments& local = settings.local_adjustments;
    std::size_t n = 0;
    for (const edit::BrushStroke& s : local.brush_strokes) {
        engine.layers.push_back(dag::Brush{"brush_" + std::to_string(++n), {s}, s.adjustment_params, true});
    }
    for (const edit::GradientDef& gr : local.linear_gradients) {
        engine.layers.push_back(dag::LinearGradient{"gradient_" + std::to_string(++n), gr, true});
    }
    for (const edit::RadialGradientDef& gr : local.radial_gradients) {
        engine.layers.push_back(dag::RadialGradient{"radial_" + std::to_string(++n), gr, true});
    }
    engine.dirty = true;
    return engine;
}

edit::CropRotation crop_rotation_of(const dag::NodeParams& p) {
    edit::CropRotation g;
    g.crop = {p.crop_left, p.crop_top, p.crop_right - p.crop_left, p.crop_bottom - p.crop_top};
    g.rotation_degrees = p.rotation;
    g.flip_horizontal = p.flip_horizontal;
    g.flip_vertical = p.flip_vertical;
    return g;
}

std::expected<jobs::JobId, ExportBatchError> EditorSession::export_batch(std::span<const std::uint64_t> image_ids,
                                                                         const std::filesystem::path& destination,
                                                                         const ports::ExportProfile& profile,
                                                                         std::optional<jobs::JobId> existing_job_id) {
    auto request = exporting::export_options_from_profile(profile);
    if (!request) return std::unexpected(Error::invalid_profile(exporting::quality_error_text(request.error())));
    auto groups = catalog_->list_group_ids();
    if (!groups) return std::unexpected(Error::catalog(groups.error().display()));
    const std::vector<std::uint64_t> ids = expand_stack_members(image_ids, *groups);

    if (existing_job_id) {
        // A job made for this batch (the export dialog's, which it polls and may cancel) runs it.
        auto handed = jobs_.take_created_job(*existing_job_id, kExportJobKind, ids.size());
        if (!handed) return std::unexpected(Error::job_error(std::move(handed.error())));
        if (*handed == jobs::HandedJob::Cancelled) return *existing_job_id;
        if (*handed == jobs::HandedJob::Running) {
            // Saved with the first item's progress.
            if (auto r = job_step(job_registry().set_items_key(*existing_job_id, export_items_key(destination, ids))); !r)
                return std::unexpected(r.error());
            if (auto r = run_export_batch(*existing_job_id, ids, destination, *request); !r)
                return std::unexpected(r.error());
            return *existing_job_id;
        }
    }
    jobs::JobRegistry& registry = job_registry();
    const jobs::JobId job = registry.create_job_record(kExportJobKind, ids.size(), 0, 0);
    if (auto r = job_step(registry.set_items_key(job, export_items_key(destination, ids))); !r)
        return std::unexpected(r.error());
    if (auto r = job_step(persist_job(job)); !r) return std::unexpected(r.error());
    if (existing_job_id && *existing_job_id != job) {
        // The job of an earlier run of this process, or one read back from the store after a restart.
        std::optional<jobs::JobRecord> old = registry.get_job(*existing_job_id);
        if (!old && job_store()) {
            auto stored = job_store()->load_job(*existing_job_id);
            if (!stored) return std::unexpected(Error::job_error(JobError::persistence(stored.error().display())));
            if (*stored && (*stored)->kind == kExportJobKind) old = std::move(**stored);
        }
        if (old) {
            const std::uint64_t done = old->progress.completed + (placed_before_stop(*old, destination) ? 1 : 0);
            if (auto r = job_step(registry.report_progress(job, done, std::nullopt)); !r) return std::unexpected(r.error());
            if (auto r = job_step(persist_job(job)); !r) return std::unexpected(r.error());
        }
    }
    if (auto r = job_step(registry.start_job_record(job)); !r) return std::unexpected(r.error());
    if (auto r = job_step(persist_job(job)); !r) return std::unexpected(r.error());
    if (auto r = run_export_batch(job, ids, destination, *request); !r) return std::unexpected(r.error());
    return job;
}

std::expected<void, ExportBatchError> EditorSession::run_export_batch(jobs::JobId job,
                                                                      std::span<const std::uint64_t> image_ids,
                                                                      const std::filesystem::path& destination,
                                                                      const ports::ExportOptions& request) {
    std::error_code ec;
    fs::create_directories(destination, ec);
    if (ec) {
        return std::unexpected(
            Error::io_error(errors::IoError::with_text(ec, ec.message() + ": " + text::repair_utf8(destination.native()))));
    }
    // What an export killed mid-write left behind; files of exports still running stay.
    if (export_) export_->remove_stale_temporaries(destination);

    jobs::JobRegistry& registry = job_registry();
    // Raised when the job stops running: a render under way stops within the image.
    const std::shared_ptr<const std::atomic<bool>> stop = registry.stop_flag(job);
    std::uint64_t done = 0;
    if (auto record = registry.get_job(job)) done = record->progress.completed;
    // Only AutoRename writes an item again under a new name; the others replace or keep the file.
    std::shared_ptr<PlacementInJob> placement;
    ports::ExportOptions options = request;
    if (request.collision_policy == ports::CollisionPolicy::AutoRename) {
        placement = std::make_shared<PlacementInJob>(*this, job);
        options.placement = placement;
    }
    const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(done, image_ids.size()));
    // The items after the one in hand are decoded, rendered and encoded meanwhile (the band
    // decodes running at once share the cores); they are written, counted and reported here, in
    // order, as before.
    const int cores = std::max(1, tbb::this_task_arena::max_concurrency());
    Ahead<StreamedExport> ahead(first, image_ids.size(), items_at_once(options.format, cores),
                                [&](std::size_t k) { return stream_export(image_ids[k], options, *stop); });
    for (std::size_t i = first; i < image_ids.size(); ++i) {
        auto record = registry.get_job(job);
        if (!record) return std::unexpected(Error::job_error(JobError::not_found(job)));
        if (record->state != JobState::Running) return {};
        const std::uint64_t id = image_ids[i];
        if (placement) placement->position = i;
        auto exported = export_one_image(id, destination, options, *stop, ahead.take(i));
        if (exported && *exported == ImageExport::Stopped) return {};  // nothing written, nothing counted
        if (!exported) {
            if (placement && placement->failure) return std::unexpected(Error::job_error(*placement->failure));
            if (auto r = job_step(registry.record_item_error(job, image::image_id_text(id), exported.error().display())); !r)
                return r;
            if (auto r = job_step(persist_job(job)); !r) return r;
        }
        if (auto r = job_step(registry.report_progress(job, i + 1, std::nullopt)); !r) return r;
        if (auto r = job_step(persist_job(job)); !r) return r;
    }
    auto record = registry.get_job(job);
    if (!record) return std::unexpected(Error::job_error(JobError::not_found(job)));
    if (record->state == JobState::Running) {
        if (auto r = job_step(registry.complete_job_record(job)); !r) return r;
        if (auto r = job_step(persist_job(job)); !r) return r;
    }
    return {};
}

bool EditorSession::render_open_image(const image_cache::CachedImage& source, const std::atomic<bool>& stop,
                                      const ports::ExportOptions* strips_for, std::unique_ptr<ports::StripWriter>& strips,
                                      std::optional<ports::Rgba8Image>& out, edit::CropRotation& geometry,
                                      dag::DagEngine* engine) {
    const std::uint32_t w = source.width, h = source.height;
    const std::size_t n = std::size_t{w} * h;
    if (source.pixels.size() != n * 4) return false;
    // The editor's engine is shared and held while it is read; an engine of the caller's is not.
    std::unique_lock lock(engine_lock_, std::defer_lock);
    if (engine == nullptr) lock.lock();
    dag::DagEngine& e = engine != nullptr ? *engine : engine_;
    e.stop = &stop;
    const std::optional<dag::PieceRender> piece = e.piece_render(w, h);
    geometry = crop_rotation_of(e.params);
    if (strips_for != nullptr && straight_to_encoder(geometry, *strips_for, w, h)) {
        strips = export_->begin_strips(w, h, *strips_for);
    }
    if (!piece) {
        // Stages that read neighbouring pixels: rendered a band of rows at a time, each band's bytes
        // straight into the strips (encoded while the next bands render) or the 8-bit form, so the
        // export holds a few bands' floats, not a full-size output beside the cached pixels.
        const std::uint32_t rows = strips ? std::max<std::uint32_t>(1, strips->strip_rows()) : 1;
        if (!strips) out.emplace(ports::Rgba8Image{dag::rgba8_storage(n), w, h});
        const std::size_t row_bytes = std::size_t{w} * 4;
        // Isolated: the tier's lock is held, so this thread must not take up unrelated work meanwhile.
        tbb::this_task_arena::isolate([&] {
            tbb::task_group encoding;
            auto take = [&](std::uint32_t first, std::uint32_t count, std::span<const std::uint8_t> bytes) {
                if (!strips) {
                    std::memcpy(out->pixels.data() + first * row_bytes, bytes.data(), bytes.size());
                    return;
                }
                // Each strip is encoded from its own copy while the next bands render.
                for (std::uint32_t k = 0; k < count; k += rows) {
                    const std::uint32_t m = std::min(rows, count - k);
                    const std::span<const std::uint8_t> part = bytes.subspan(k * row_bytes, m * row_bytes);
                    encoding.run([writer = strips.get(), row = first + k, m,
                                  copy = std::vector<std::uint8_t>(part.begin(), part.end())] {
                        writer->add_strip(row, m, copy);
                    });
                }
            };
            e.render_rgba8_bands(source.pixels, w, h, rows, take);
            encoding.wait();
        });
        e.stop = nullptr;
        return true;
    }
    e.stop = nullptr;
    if (lock.owns_lock()) lock.unlock();
    // The open image with what the editor shows now, its stages all per pixel: each piece of the
    // cached pixels is rendered in a small buffer and goes straight into the 8-bit form, so the
    // export adds at most a quarter of the image's floats, not a copy of them and a render beside
    // them; in strips, where the format and the profile allow, not even that.
    const float* const from = source.pixels.data();
    // Isolated: the tier's lock is held, so this thread must not take up unrelated work meanwhile.
    if (strips) {
        const std::uint32_t rows = std::max<std::uint32_t>(1, strips->strip_rows());
        tbb::this_task_arena::isolate([&] {
            dag::for_each_chunk((h + rows - 1) / rows, [&](std::size_t i) {
                thread_local std::vector<float> floats;
                thread_local std::vector<std::uint8_t> bytes;
                const std::uint32_t first = static_cast<std::uint32_t>(i) * rows;
                const std::uint32_t count = std::min(rows, h - first);
                const std::size_t begin = std::size_t{first} * w, pixels = std::size_t{count} * w;
                bytes.resize(pixels * 4);
                for (std::size_t p = 0; p < pixels; p += std::size_t{kPieceRows} * w) {
                    const std::size_t m = std::min<std::size_t>(std::size_t{kPieceRows} * w, pixels - p);
                    floats.assign(from + (begin + p) * 4, from + (begin + p + m) * 4);
                    piece->run(begin + p, floats.data(), m);
                    dag::rgba_f32_to_u8_range(floats.data(), bytes.data() + p * 4, m);
                }
                strips->add_strip(first, count, bytes);
            });
        });
        return true;
    }
    out.emplace(ports::Rgba8Image{dag::rgba8_storage(n), w, h});
    std::uint8_t* const to = out->pixels.data();
    tbb::this_task_arena::isolate([&] {
        dag::for_each_pixel_range(n, [&](std::size_t b, std::size_t end) {
            thread_local std::vector<float> floats;
            floats.assign(from + b * 4, from + end * 4);
            piece->run(b, floats.data(), end - b);
            dag::rgba_f32_to_u8_range(floats.data(), to + b * 4, end - b);
        });
    });
    return true;
}

EditorSession::OpenImageExport EditorSession::export_open_image(std::unique_lock<Lock>& lock, ImageId s,
                                                                const image_cache::CachedImage& source,
                                                                const std::atomic<bool>& stop,
                                                                const ports::ExportOptions& options,
                                                                const FinishStrips& finish_strips, dag::DagEngine* engine) {
    using Kind = OpenImageExport::Kind;
    OpenImageExport r;
    std::unique_ptr<ports::StripWriter> strips;
    if (!render_open_image(source, stop, &options, strips, r.bytes, r.geometry, engine)) return r;
    lock.unlock();
    auto stopped = [&] { return stop.load(std::memory_order_relaxed); };
    if (stopped()) {
        r.kind = Kind::Stopped;
        return r;
    }
    if (strips) {
        auto finished = finish_strips(*strips);
        if (finished) {
            r.kind = Kind::Finished;
            return r;
        }
        if (finished.error().kind != ports::ExportError::Kind::Encoding) {
            r.kind = Kind::Failed;
            r.error = std::move(finished.error());
            return r;
        }
        // The strips could not be made into one file: the whole 8-bit image then.
        strips.reset();
        lock.lock();
        const image_cache::CachedImage* again = full_tier_.cache.lookup_and_touch(s);
        const bool rendered =
            again != nullptr && render_open_image(*again, stop, nullptr, strips, r.bytes, r.geometry, engine);
        lock.unlock();
        if (!rendered) {
            r.kind = Kind::NotLoaded;
            return r;
        }
        if (stopped()) {
            r.kind = Kind::Stopped;
            return r;
        }
    }
    r.kind = Kind::Bytes;
    return r;
}

bool EditorSession::file_cached(const std::filesystem::path& file) {
    const std::optional<ImageId> active = active_image_id();
    std::vector<ImageId> opened;
    {
        std::shared_lock lock(infos_lock_);
        for (const auto& [session_id, info] : image_infos_) {
            if (!same_file(info.file_path, file)) continue;
            // The active image's full size is decoded for its export when its opening deferred it.
            if (session_id == active && deferred_full_.contains(session_id)) return true;
            opened.push_back(session_id);
        }
    }
    if (opened.empty()) return false;
    std::shared_lock lock(full_tier_.lock);
    return std::any_of(opened.begin(), opened.end(), [&](ImageId s) { return full_tier_.cache.contains(s); });
}

std::unique_ptr<EditorSession::StreamedExport> EditorSession::stream_export(std::uint64_t id,
                                                                            const ports::ExportOptions& request,
                                                                            const std::atomic<bool>& stop) {
    if (!export_ || !request.watermark_layers.empty()) return nullptr;
    auto entry = catalog_->load_catalog_entry(id);
    if (!entry || !*entry) return nullptr;
    auto stored = catalog_->load_edit_settings(id);
    if (!stored) return nullptr;
    auto item = std::make_unique<StreamedExport>((*entry)->file_path,
                                                 *stored ? std::move(**stored) : edit::default_edit_settings());
    if (!active_streams_as(item->file, &item->engine) && file_cached(item->file)) return nullptr;
    if (!exporting::is_identity(item->settings.crop_rotation)) return nullptr;
    if (!item->stream(*image_loader_, *export_, request, stop)) return nullptr;
    return item;
}

bool EditorSession::active_streams_as(const std::filesystem::path& file, const dag::DagEngine* stored) {
    const std::optional<ImageId> active = active_image_id();
    if (!active) return false;
    std::optional<DeferredFull> deferred;
    {
        std::shared_lock lock(infos_lock_);
        const auto info = image_infos_.find(*active);
        if (info == image_infos_.end() || !same_file(info->second.file_path, file)) return false;
        const auto d = deferred_full_.find(*active);
        if (d == deferred_full_.end()) return false;
        deferred = d->second;
    }
    {
        std::shared_lock lock(full_tier_.lock);
        if (full_tier_.cache.contains(*active)) return false;
    }
    if (stored != nullptr) {
        std::unique_lock lock(engine_lock_);
        if (engine_.params != stored->params || engine_.layers != stored->layers) return false;
    }
    // A file changed since the opening fails the export of the open image, as its full decode does.
    return stamp_of(deferred->file) == deferred->stamp;
}

std::expected<EditorSession::ImageExport, ExportBatchError> EditorSession::export_one_image(
    std::uint64_t id, const std::filesystem::path& destination, const ports::ExportOptions& request,
    const std::atomic<bool>& stop, std::unique_ptr<StreamedExport> ahead) {
    if (!export_) return std::unexpected(Error::export_port_missing());
    auto stopped = [&] { return stop.load(std::memory_order_relaxed); };
    auto finished = [](std::expected<void, ExportBatchError> r) -> std::expected<ImageExport, ExportBatchError> {
        if (!r) return std::unexpected(std::move(r.error()));
        return ImageExport::Done;
    };
    auto entry = catalog_->load_catalog_entry(id);
    if (!entry) return std::unexpected(Error::catalog(entry.error().display()));
    if (!*entry) {
        return std::unexpected(
            Error::catalog(ports::CatalogError::not_found("no catalog entry for " + image::image_id_text(id)).display()));
    }
    const ports::CatalogEntry& e = **entry;

    // The opened image that is this entry's file, the active one first: its pixels are in the cache.
    std::optional<ImageId> active;
    {
        std::shared_lock lock(active_lock_);
        active = active_image_;
    }
    std::vector<ImageId> opened;
    {
        std::shared_lock lock(infos_lock_);
        for (const auto& [session_id, info] : image_infos_) {
            if (!same_file(info.file_path, e.file_path)) continue;
            if (session_id == active) opened.insert(opened.begin(), session_id);
            else opened.push_back(session_id);
        }
    }
    // The open image is exported with what the editor shows: its full size is decoded now where its
    // opening left that for later, unless what the editor shows is its stored record, made ahead
    // from its file in bands as that of any image not open.
    if (active && !opened.empty() && opened.front() == *active) {
        if (request.watermark_layers.empty() && active_streams_as(e.file_path, nullptr)) {
            auto stored = catalog_->load_edit_settings(id);
            if (!stored) return std::unexpected(Error::catalog(stored.error().display()));
            edit::EditSettings settings = *stored ? std::move(**stored) : edit::default_edit_settings();
            std::unique_ptr<StreamedExport> item;
            if (ahead && ahead->file == e.file_path && ahead->settings == settings) item = std::move(ahead);
            if (!item && exporting::is_identity(settings.crop_rotation)) {
                item = std::make_unique<StreamedExport>(e.file_path, std::move(settings));
                if (!active_streams_as(item->file, &item->engine) || !item->stream(*image_loader_, *export_, request, stop)) {
                    item.reset();
                }
            }
            // Checked again once it is made: an edit may have landed meanwhile.
            if (item && active_streams_as(item->file, &item->engine)) {
                if (stopped()) return ImageExport::Stopped;
                auto written = item->strips->writer().write(id, e.file_path, destination);
                if (written) return ImageExport::Done;
                if (written.error().kind != ports::ExportError::Kind::Encoding) {
                    return std::unexpected(Error::export_failed(written.error().display()));
                }
            }
        }
        if (auto full = ensure_full_tier(*active); !full) {
            return std::unexpected(Error::export_failed("image " + image::image_id_text(id) + " is not loaded: " + full.error()));
        }
    }
    // Any other image is rendered with its stored edits; read before the tier's lock is taken.
    const bool active_first = active && !opened.empty() && opened.front() == *active;
    std::optional<edit::EditSettings> stored_settings;
    if (!active_first) {
        auto stored = catalog_->load_edit_settings(id);
        if (!stored) return std::unexpected(Error::catalog(stored.error().display()));
        stored_settings = *stored ? std::move(**stored) : edit::default_edit_settings();
    }
    std::vector<float> pixels;
    std::uint32_t w = 0, h = 0;
    std::optional<ImageId> cached;
    dag::PixelBuffer rendered;
    bool in_place = false;
    edit::CropRotation geometry;
    {
        std::unique_lock lock(full_tier_.lock);
        for (const ImageId s : opened) {
            if (const image_cache::CachedImage* source = full_tier_.cache.lookup_and_touch(s); source != nullptr) {
                w = source->width;
                h = source->height;
                cached = s;
                // From the cached pixels, piece by piece into the strips or the 8-bit form; none when
                // the pixels must be rendered whole first.
                const FinishStrips write = [&](ports::StripWriter& strips) -> std::expected<void, ports::ExportError> {
                    auto written = strips.write(id, e.file_path, destination);
                    if (!written) return std::unexpected(std::move(written.error()));
                    return {};
                };
                auto settled = [&](OpenImageExport& open, const edit::CropRotation& placed)
                    -> std::optional<std::expected<ImageExport, ExportBatchError>> {
                    using Kind = OpenImageExport::Kind;
                    switch (open.kind) {
                        case Kind::Finished: return ImageExport::Done;
                        case Kind::Stopped: return ImageExport::Stopped;
                        case Kind::Failed: return std::unexpected(Error::export_failed(open.error->display()));
                        case Kind::NotLoaded:
                            return std::unexpected(Error::export_failed("image " + image::image_id_text(id) + " is not loaded"));
                        case Kind::Bytes:
                            return finished(finish_export(*export_, watermark_renderer_.get(), id, e, std::move(*open.bytes),
                                                          placed, destination, request));
                        case Kind::NeedsWholeImage: break;
                    }
                    return std::nullopt;
                };
                if (s == active) {
                    // The open image: rendered with what the editor shows now, not the last stored record.
                    OpenImageExport open = export_open_image(lock, s, *source, stop, request, write);
                    if (auto done = settled(open, open.geometry)) return std::move(*done);
                    // Cached pixels not of the image's size: the whole render reads them as it
                    // reads any source, with no copy of them first.
                    std::unique_lock engine_lock(engine_lock_);
                    engine_.stop = &stop;
                    tbb::this_task_arena::isolate([&] { rendered = engine_.render(source->pixels, w, h); });
                    engine_.stop = nullptr;
                    geometry = crop_rotation_of(engine_.params);
                    break;
                }
                if (stored_settings) {
                    // Another opened image: rendered from its cached pixels with its stored edits, piece by
                    // piece into the strips or its 8-bit form, as the active image is, with no copy.
                    dag::DagEngine engine = engine_for_settings(*stored_settings);
                    OpenImageExport open = export_open_image(lock, s, *source, stop, request, write, &engine);
                    if (auto done = settled(open, stored_settings->crop_rotation)) return std::move(*done);
                }
                // On huge pages: faulting in a full-size copy 4 KiB at a time costs more than copying it.
                image::reserve_pixels(pixels, source->pixels.size());
                image::prefault_pixels(pixels);
                pixels.assign(source->pixels.begin(), source->pixels.end());
                break;
            }
        }
    }

    if (cached && cached == active) {
        if (stopped()) return ImageExport::Stopped;
    } else {
        if (!stored_settings) {
            auto stored = catalog_->load_edit_settings(id);
            if (!stored) return std::unexpected(Error::catalog(stored.error().display()));
            stored_settings = *stored ? std::move(**stored) : edit::default_edit_settings();
        }
        const edit::EditSettings settings = std::move(*stored_settings);
        dag::DagEngine engine = engine_for_settings(settings);
        engine.stop = &stop;
        if (!cached && exporting::is_identity(settings.crop_rotation) && request.watermark_layers.empty()) {
            // Decoded, rendered and encoded a band of rows at a time, the bands overlapping: no
            // full-size image is ever made. Where the file, the stages or the format do not allow
            // it, or the strips fail to encode, the whole image takes the path below.
            // Made ahead, it serves when it was made from this file and record.
            std::unique_ptr<StreamedExport> item = std::move(ahead);
            if (!item || item->file != e.file_path || item->settings != settings) {
                item = std::make_unique<StreamedExport>(e.file_path, settings);
                if (!item->stream(*image_loader_, *export_, request, stop)) item.reset();
            }
            if (item) {
                if (stopped()) return ImageExport::Stopped;
                auto written = item->strips->writer().write(id, e.file_path, destination);
                if (written) return ImageExport::Done;
                if (written.error().kind != ports::ExportError::Kind::Encoding) {
                    return std::unexpected(Error::export_failed(written.error().display()));
                }
            }
        }
        if (!cached) {
            auto decoded = image_loader_->decode_image_file(e.file_path);
            if (!decoded) {
                return std::unexpected(Error::export_failed("image " + image::image_id_text(id) +
                                                            " is not loaded: " + decoded.error().display()));
            }
            pixels = std::move(decoded->pixels);
            w = decoded->width;
            h = decoded->height;
        }
        geometry = settings.crop_rotation;
        const std::optional<dag::PieceRender> piece = engine.piece_render(w, h);
        if (piece && pixels.size() == std::size_t{w} * h * 4 && !straight_to_encoder(geometry, request, w, h)) {
            // Steps follow the render: each piece goes over this export's own copy of the pixels
            // and into its 8-bit form while it is still in cache.
            ports::Rgba8Image bytes{dag::rgba8_storage(std::size_t{w} * h), w, h};
            float* const px = pixels.data();
            std::uint8_t* const out = bytes.pixels.data();
            dag::for_each_pixel_range(std::size_t{w} * h, [&](std::size_t b, std::size_t end) {
                piece->run(b, px + b * 4, end - b);
                dag::rgba_f32_to_u8_range(px + b * 4, out + b * 4, end - b);
            });
            pixels = {};
            if (stopped()) return ImageExport::Stopped;
            return finished(finish_export(*export_, watermark_renderer_.get(), id, e, std::move(bytes), geometry,
                                          destination, request));
        }
        // `pixels` is this export's own copy: where the stages allow, the render goes over it and
        // no second full-size buffer is faulted in.
        in_place = engine.render_in_place(pixels, w, h);
        if (!in_place) {
            rendered = engine.render(pixels, w, h);
            pixels = {};
        }
        if (stopped()) return ImageExport::Stopped;
    }
    const std::span<const float> output = in_place ? std::span<const float>(pixels) : std::span<const float>(rendered);
    if (straight_to_encoder(geometry, request, w, h)) {
        // Nothing between the render and the encoder: the port takes the floats as they are.
        auto written = export_->write_render(id, output, w, h, e.file_path, destination, request);
        if (!written) return std::unexpected(Error::export_failed(written.error().display()));
        return ImageExport::Done;
    }
    ports::Rgba8Image image = render_to_rgba8(output, w, h);
    rendered = {};
    pixels = {};
    return finished(finish_export(*export_, watermark_renderer_.get(), id, e, std::move(image), geometry, destination,
                                  request));
}

namespace {

// The steps after the render's 8-bit form: the geometry, the resize, the watermarks, the file.
std::expected<void, ExportBatchError> finish_export(const ports::ExportPort& port,
                                                    const ports::WatermarkRendererPort* watermark_renderer,
                                                    std::uint64_t id, const ports::CatalogEntry& e, ports::Rgba8Image image,
                                                    const edit::CropRotation& geometry,
                                                    const std::filesystem::path& destination,
                                                    const ports::ExportOptions& request) {
    if (!exporting::is_identity(geometry)) image = exporting::apply_crop_rotation(image, geometry);
    image = exporting::apply_export_resize(std::move(image), request.resize);

    if (!request.watermark_layers.empty()) {
        if (watermark_renderer == nullptr) return std::unexpected(Error::watermark_port_missing());
        const ports::NameTemplateContext context{e.file_name, local_today()};
        auto marked = watermark_renderer->render(image, request.watermark_layers, context);
        if (!marked) return std::unexpected(Error::watermark(marked.error().display()));
        image = std::move(*marked);
    }
    auto written = port.write_rgba8_image(id, image, e.file_path, destination, request);
    if (!written) return std::unexpected(Error::export_failed(written.error().display()));
    return {};
}

}  // namespace

}  // namespace corlith::session

