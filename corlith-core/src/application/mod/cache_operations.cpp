// Opening an image into the tiers, rendering the preview, exporting a cached image (cut, turned
// and flipped as every export is), protection, release and the tiers' diagnostics.
#include <array>
#include <mutex>
#include <system_error>
#include <utility>

#include "application/mod/editor_session.hpp"
#include "application/mod/export_batch.hpp"
#include "application/mod/file_output.hpp"
#include "domain/dag/composite.hpp"
#include "domain/export/crop_rotation.hpp"
#include "domain/image/pixel_buffer.hpp"
#include "domain/image/resize.hpp"
#include "domain/text/utf8.hpp"

namespace corlith::session {
namespace {

std::uint64_t bytes_of(const std::vector<float>& pixels) { return std::uint64_t{pixels.size()} * sizeof(float); }

}  // namespace

std::optional<EditorSession::FileStamp> EditorSession::stamp_of(const std::filesystem::path& file) {
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    const std::filesystem::file_time_type modified = std::filesystem::last_write_time(file, ec);
    if (ec) return std::nullopt;
    return FileStamp{bytes, modified};
}

std::expected<ImageId, image::ImageError> EditorSession::open_image(const std::filesystem::path& path) {
    // The previews need no more than the 1920 tier's size: a large JPEG is decoded at a DCT scale,
    // its full size only when something needs it. The file as it is now stands for that decode.
    const std::optional<FileStamp> stamp = stamp_of(path);
    // Where the decoder can make both previews as it goes, its image is never held whole, and the
    // full size waits for its first use as a reduced opening's does.
    if (stamp) {
        static constexpr std::array<std::uint32_t, 2> kEdges{kLargePreviewEdge, kSmallPreviewEdge};
        auto fitted = image_loader_->decode_image_fits(path, kLargePreviewEdge, kEdges);
        if (!fitted) return std::unexpected(std::move(fitted.error()));
        if (*fitted && (*fitted)->fits.size() == kEdges.size()) {
            image::LoadedFits& f = **fitted;
            std::optional<DeferredFull> deferred = DeferredFull{path, *stamp, f.info.width, f.info.height};
            std::optional<std::uint64_t> catalog_id;
            if (catalog_) {
                auto entry = catalog_entry_for(path);
                if (!entry) return std::unexpected(std::move(entry.error()));
                catalog_id = *entry;
            }
            return install_opened(f.id, std::move(f.info), std::nullopt, std::move(f.fits[0]), std::move(f.fits[1]),
                                  catalog_id, std::move(deferred));
        }
    }
    auto loaded = stamp ? image_loader_->decode_image_reduced(path, kLargePreviewEdge) : image_loader_->decode_image_file(path);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    std::optional<DeferredFull> deferred;
    if (loaded->reduced) deferred = DeferredFull{path, *stamp, loaded->info.width, loaded->info.height};
    // A session without a catalog keeps no edits.
    if (!catalog_) return open_decoded(std::move(*loaded), std::nullopt, std::move(deferred));
    // Registering a new file makes its thumbnail: done before the edits lock is taken.
    auto catalog_id = catalog_entry_for(path);
    if (!catalog_id) return std::unexpected(std::move(catalog_id.error()));
    return open_decoded(std::move(*loaded), *catalog_id, std::move(deferred));
}

std::expected<ImageId, image::ImageError> EditorSession::open_loaded_image(image::LoadedImage image,
                                                                           std::optional<std::uint64_t> catalog_id) {
    std::optional<DeferredFull> deferred;
    if (image.reduced) {
        const std::optional<FileStamp> stamp = stamp_of(image.info.file_path);
        if (!stamp) return std::unexpected(image::ImageError::file_not_found(text::repair_utf8(image.info.file_path.native())));
        deferred = DeferredFull{image.info.file_path, *stamp, image.info.width, image.info.height};
    }
    return open_decoded(std::move(image), catalog_id, std::move(deferred));
}

std::expected<ImageId, image::ImageError> EditorSession::open_decoded(image::LoadedImage image,
                                                                      std::optional<std::uint64_t> catalog_id,
                                                                      std::optional<DeferredFull> deferred) {
    const ImageId id = image.id;
    const std::uint32_t w = image.width;
    const std::uint32_t h = image.height;
    const auto channels = static_cast<std::uint8_t>(image.channels);
    // A reduced decode is fitted as the full image would be: the same sizes, nearly the same pixels.
    auto fit = [&](std::uint32_t edge) {
        if (!deferred) return image::resize_to_fit(image.pixels, w, h, channels, edge);
        return image::resize_to_fit_reduced(image.pixels, w, h, channels, deferred->width, deferred->height, edge);
    };
    image::FloatImage fit_1920 = fit(kLargePreviewEdge);
    image::FloatImage fit_720 = fit(kSmallPreviewEdge);
    // The reduced decode has served: its buffer takes the next image's decode or fit.
    std::optional<image::FloatImage> full;
    if (deferred) image::recycle_pixels(std::move(image.pixels));
    else full = image::FloatImage{std::move(image.pixels), w, h, channels};
    return install_opened(id, std::move(image.info), std::move(full), std::move(fit_1920), std::move(fit_720), catalog_id,
                          std::move(deferred));
}

std::expected<ImageId, image::ImageError> EditorSession::install_opened(
    ImageId id, image::ImageInfo info, std::optional<image::FloatImage> full, image::FloatImage fit_1920,
    image::FloatImage fit_720, std::optional<std::uint64_t> catalog_id, std::optional<DeferredFull> deferred) {
    const std::uint32_t channels = fit_1920.channels;

    // Read and put in place under one hold of the edits lock, so no change of the image's edits
    // falls between them, and no edit of the previous image lands on this one.
    std::unique_lock edits(edits_);
    ImageEdits stored;
    if (catalog_id) {
        auto loaded = load_image_edits(*catalog_id);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        stored = std::move(*loaded);
    }
    auto insert = [&](Tier& tier, std::vector<float> pixels, std::uint32_t pw, std::uint32_t ph) {
        const std::uint64_t bytes = bytes_of(pixels);
        std::unique_lock lock(tier.lock);
        tier.cache.insert(id, std::move(pixels), pw, ph, channels, bytes);
    };
    if (full) insert(full_tier_, std::move(full->pixels), full->width, full->height);
    insert(tier_1920_, std::move(fit_1920.pixels), fit_1920.width, fit_1920.height);
    insert(tier_720_, std::move(fit_720.pixels), fit_720.width, fit_720.height);
    {
        std::unique_lock lock(infos_lock_);
        image_infos_.insert_or_assign(id, std::move(info));
        if (catalog_id) catalog_ids_.insert_or_assign(id, *catalog_id);
        else catalog_ids_.erase(id);
        if (deferred) deferred_full_.insert_or_assign(id, std::move(*deferred));
        else deferred_full_.erase(id);
    }
    install_edits(std::move(stored));
    std::optional<ImageId> previous;
    {
        std::unique_lock lock(active_lock_);
        previous = std::exchange(active_image_, id);
    }
    edits.unlock();
    {
        std::unique_lock lock(protected_lock_);
        if (previous) protected_images_.erase(*previous);
        protected_images_.insert(id);
    }
    apply_protection();
    // The previous image, protected while this one went in, leaves the tiers now where they are
    // over their budget, rather than at the next open, which would hold three full-size images.
    for (Tier* t : {&full_tier_, &tier_1920_, &tier_720_}) {
        std::unique_lock lock(t->lock);
        t->cache.trim();
    }
    if (auto r = render_preview(id, kLargePreviewEdge); !r) {
        return std::unexpected(image::ImageError::decode_failed(r.error().display()));
    }
    return id;
}

std::expected<void, std::string> EditorSession::ensure_full_tier(ImageId id) {
    auto held = [&] {
        std::shared_lock lock(full_tier_.lock);
        return full_tier_.cache.contains(id);
    };
    auto deferred = [&]() -> std::optional<DeferredFull> {
        std::shared_lock lock(infos_lock_);
        const auto it = deferred_full_.find(id);
        if (it == deferred_full_.end()) return std::nullopt;
        return it->second;
    };
    if (held() || !deferred()) return {};
    std::lock_guard decoding(full_decode_);
    // Another export may have decoded it meanwhile, or the image been released.
    if (held()) return {};
    const std::optional<DeferredFull> d = deferred();
    if (!d) return {};
    const std::string shown = text::repair_utf8(d->file.native());
    const std::string changed = "the file changed since the image was opened: " + shown;
    if (const std::optional<FileStamp> now = stamp_of(d->file); now && *now != d->stamp) return std::unexpected(changed);
    auto loaded = image_loader_->decode_image_file(d->file);
    if (!loaded) return std::unexpected(loaded.error().display());
    if (loaded->width != d->width || loaded->height != d->height) return std::unexpected(changed);
    const std::uint64_t bytes = bytes_of(loaded->pixels);
    {
        // Under the record's lock, so a release either comes first (and nothing goes in) or after.
        std::shared_lock infos(infos_lock_);
        if (!deferred_full_.contains(id)) return {};
        std::unique_lock lock(full_tier_.lock);
        full_tier_.cache.insert(id, std::move(loaded->pixels), loaded->width, loaded->height, loaded->channels, bytes);
    }
    // The open image is protected in every tier; this one was not there when that was applied.
    apply_protection();
    return {};
}

HistoryResult<> EditorSession::render_preview(ImageId id, std::uint32_t size) { return publish_preview(id, size, false); }

HistoryResult<> EditorSession::publish_preview(ImageId id, std::uint32_t size, bool live) {
    Tier& tier = tier_for(size);
    std::unique_lock tier_lock(tier.lock);
    const image_cache::CachedImage* source = tier.cache.lookup_and_touch(id);
    if (source == nullptr) return std::unexpected(HistoryError::no_image_loaded());
    std::unique_lock engine_lock(engine_lock_);
    // Rendered straight to bytes, into the storage of the frame the slot gave back last time.
    std::vector<std::uint8_t> frame = std::move(spare_frame_);
    engine_.render_rgba8(source->pixels, source->width, source->height, frame);
    // Published while the engine is held, so frames reach the slot in the order they were rendered.
    spare_frame_ = preview_.publish_and_reclaim({std::move(frame), source->width, source->height});
    if (&tier == &tier_1920_ && !live) {
        image_cache::SharedPreviewFrame previous;
        {
            std::lock_guard lock(committed_lock_);
            previous = std::exchange(committed_frame_, preview_.current());
        }
        // The slot could not give back a frame the committed one still held; once neither holds it
        // (a count of one cannot grow again), its pages serve the next preview. The frame was made
        // as a mutable object by the slot.
        if (previous && previous.use_count() == 1 && previous->rgba.capacity() > spare_frame_.capacity()) {
            spare_frame_ = std::move(const_cast<image_cache::PreviewFrame&>(*previous).rgba);
        }
    }
    return {};
}

image_cache::SharedPreviewFrame EditorSession::committed_preview() const {
    std::lock_guard lock(committed_lock_);
    return committed_frame_;
}

HistoryResult<> EditorSession::export_image_cached(ImageId id, const std::filesystem::path& path,
                                                   ports::ExportFormat format, std::uint8_t quality) {
    if (!export_) return std::unexpected(HistoryError::command_failed("Export port not configured"));
    if (auto full = ensure_full_tier(id); !full) {
        return std::unexpected(HistoryError::command_failed("Export failed: " + full.error()));
    }
    // The engine holds the active image's edits; any other image is rendered with its stored ones.
    std::optional<dag::DagEngine> own;
    if (active_image_id() != id) {
        edit::EditSettings settings = edit::default_edit_settings();
        if (const std::optional<std::uint64_t> entry = catalog_id_of_image(id)) {
            auto stored = catalog_->load_edit_settings(*entry);
            if (!stored) return std::unexpected(HistoryError::command_failed("Catalog error: " + stored.error().display()));
            if (*stored) settings = std::move(**stored);
        }
        own = engine_for_settings(settings);
    }
    std::optional<std::filesystem::path> source_file;
    {
        std::shared_lock lock(infos_lock_);
        if (const auto info = image_infos_.find(id); info != image_infos_.end()) source_file = info->second.file_path;
    }
    dag::PixelBuffer rendered;
    std::optional<ports::Rgba8Image> frame;  // the render's 8-bit form
    std::optional<std::expected<std::vector<std::uint8_t>, ports::ExportError>> encoded;
    std::uint32_t w = 0, h = 0;
    edit::CropRotation geometry;
    {
        std::unique_lock tier_lock(full_tier_.lock);
        const image_cache::CachedImage* source = full_tier_.cache.lookup_and_touch(id);
        if (source == nullptr) return std::unexpected(HistoryError::no_image_loaded());
        w = source->width;
        h = source->height;
        if (own) {
            rendered = own->render(source->pixels, w, h);
            geometry = crop_rotation_of(own->params);
        } else {
            // The open image as the batch exports it: rendered piece by piece (a band of rows at a
            // time with sharpening or clarity) from the cached pixels into JPEG strips or the 8-bit
            // form, never a full-size float copy.
            const std::atomic<bool> never_stopped{false};
            ports::ExportOptions options;
            options.format = format;
            options.quality = quality;
            const FinishStrips join = [&](ports::StripWriter& strips) -> std::expected<void, ports::ExportError> {
                auto bytes = strips.encode(source_file);
                if (!bytes) return std::unexpected(std::move(bytes.error()));
                encoded = std::move(bytes);
                return {};
            };
            OpenImageExport open = export_open_image(tier_lock, id, *source, never_stopped, options, join);
            using Kind = OpenImageExport::Kind;
            switch (open.kind) {
                case Kind::Finished: break;
                case Kind::Failed: return std::unexpected(HistoryError::command_failed(open.error->display()));
                case Kind::Stopped:
                case Kind::NotLoaded: return std::unexpected(HistoryError::no_image_loaded());
                case Kind::Bytes:
                    frame = std::move(open.bytes);
                    geometry = open.geometry;
                    break;
                case Kind::NeedsWholeImage: {
                    std::unique_lock engine_lock(engine_lock_);
                    rendered = engine_.render(source->pixels, w, h);
                    geometry = crop_rotation_of(engine_.params);
                    break;
                }
            }
        }
    }
    if (!encoded) {
        // The batch's picture: the render's 8-bit form, cut, turned and flipped.
        if (!frame && !exporting::is_identity(geometry)) frame = export_frame(rendered, w, h, geometry);
        else if (frame && !exporting::is_identity(geometry)) frame = exporting::apply_crop_rotation(*frame, geometry);
        if (frame) rendered = {};
        // The file keeps what the export keeps of its source (its EXIF).
        if (frame) encoded = export_->encode_rgba8_of(*frame, format, quality, source_file);
        else if (source_file) encoded = export_->encode_image_of(rendered, w, h, format, quality, *source_file);
        else encoded = export_->encode_image(rendered, w, h, format, quality);
    }
    if (!*encoded) return std::unexpected(HistoryError::command_failed(encoded->error().display()));
    rendered = {};
    frame.reset();
    if (auto written = write_file_replacing(path, **encoded); !written) {
        return std::unexpected(HistoryError::command_failed("Write failed: " + written.error().message() + ": " +
                                                            text::repair_utf8(path.native())));
    }
    return {};
}

void EditorSession::protect_image(ImageId id) {
    {
        std::unique_lock lock(protected_lock_);
        protected_images_.insert(id);
    }
    apply_protection();
}

void EditorSession::unprotect_image(ImageId id) {
    {
        std::unique_lock lock(protected_lock_);
        protected_images_.erase(id);
    }
    apply_protection();
}

void EditorSession::apply_protection() {
    std::vector<ImageId> ids;
    {
        std::shared_lock lock(protected_lock_);
        ids.assign(protected_images_.begin(), protected_images_.end());
    }
    for (Tier* t : {&full_tier_, &tier_1920_, &tier_720_}) {
        std::unique_lock lock(t->lock);
        t->cache.apply_protection(ids);
    }
}

bool EditorSession::release_image(ImageId id) {
    bool in_full = false;
    {
        // First, so a deferred full-size decode still under way puts nothing in after the tiers are cleared.
        std::unique_lock lock(infos_lock_);
        in_full = deferred_full_.erase(id) > 0;
    }
    for (Tier* t : {&full_tier_, &tier_1920_, &tier_720_}) {
        std::optional<image_cache::CachedImage> removed;  // let go after the lock
        std::unique_lock lock(t->lock);
        removed = t->cache.remove(id);
        lock.unlock();
        if (t == &full_tier_) in_full = in_full || removed.has_value();
    }
    {
        std::unique_lock lock(infos_lock_);
        image_infos_.erase(id);
        catalog_ids_.erase(id);
    }
    {
        std::unique_lock lock(protected_lock_);
        protected_images_.erase(id);
    }
    {
        // Checked and cleared under one hold: an image made active meanwhile stays active.
        std::unique_lock lock(active_lock_);
        if (active_image_ == id) active_image_.reset();
    }
    return in_full;
}

std::vector<TierReport> EditorSession::cache_diagnostics() const {
    std::shared_lock full(full_tier_.lock);
    std::shared_lock large(tier_1920_.lock);
    std::shared_lock small(tier_720_.lock);
    return {full_tier_.cache.report(), tier_1920_.cache.report(), tier_720_.cache.report()};
}

}  // namespace corlith::session
