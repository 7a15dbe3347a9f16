/*
 * Finds faults in paths and templates and words them, in layers: a search for NUL, then a test for
 * emptiness, then the API function's prefix. The two batch checks walk a profile or a request
 * through the same layers and stop at the first fault. No state is kept and the file system is not
 * touched.
 */
#include "api/path_argument.hpp"

#include <charconv>
#include <variant>

namespace corlith::api {

namespace {

std::string decimal(std::size_t v) {
    // The largest 64-bit value has 20 digits, so the buffer cannot run out and r.ec needs no test.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace

std::optional<std::string> nul_fault(std::string_view text, std::string_view what) {
    const std::size_t at = text.find('\0');
    if (at == std::string_view::npos) return std::nullopt;
    return std::string(what) + " contains a NUL character (U+0000) at position " + decimal(at);
}

std::optional<std::string> path_fault(std::string_view path, std::string_view what) {
    if (path.empty()) return std::string(what) + " is empty";
    return nul_fault(path, what);
}

std::optional<std::string> refused_path(std::string_view prefix, std::string_view what, std::string_view path) {
    auto fault = path_fault(path, what);
    if (!fault) return std::nullopt;
    return std::string(prefix) + *fault;
}

std::optional<std::string> profile_path_fault(const ports::ExportProfile& profile) {
    // The template may be empty, hence nul_fault; the watermark files below must be named, hence
    // path_fault.
    if (auto fault = nul_fault(profile.filename_template, "file name template")) return fault;
    for (std::size_t i = 0; i < profile.watermark_layers.size(); ++i) {
        const model::WatermarkSource& source = profile.watermark_layers[i].source;
        const std::string what = "file of watermark layer " + decimal(i + 1);
        // A source that is neither a raster nor an SVG is passed over.
        if (const auto* raster = std::get_if<model::WatermarkRaster>(&source)) {
            if (auto fault = path_fault(raster->path, what)) return fault;
        } else if (const auto* svg = std::get_if<model::WatermarkSvg>(&source)) {
            if (auto fault = path_fault(svg->path, what)) return fault;
        }
    }
    return std::nullopt;
}

std::optional<std::string> request_path_fault(const ports::PublishRequest& request) {
    for (std::size_t i = 0; i < request.items.size(); ++i) {
        const ports::PublishSource& source = request.items[i].source;
        // Index 0 is reported as item 1: "artifact path of item 1 is empty".
        const std::string item = " of item " + decimal(i + 1);
        if (const auto* rendered = std::get_if<ports::PublishRendered>(&source)) {
            if (auto fault = path_fault(rendered->artifact_path, "artifact path" + item)) return fault;
        } else if (const auto* original = std::get_if<ports::PublishOriginal>(&source)) {
            if (auto fault = path_fault(original->asset_path, "asset path" + item)) return fault;
        }
    }
    return std::nullopt;
}

}  // namespace corlith::api
