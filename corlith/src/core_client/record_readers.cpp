/*
 * Turns reply bytes into API records: each reader fills a Fields struct in wire order and builds
 * the record once its reads have succeeded. The bytes carry no field names, so swapping two fields
 * of the same type would go unnoticed and mix up their values. The `||` chains keep the order and
 * stop at the first failure; the reason stays in the ReplyReader.
 */
#include "core_client/record_readers.hpp"

namespace corlith::core_client {

using namespace models;

namespace {

// Null means failure. An empty byte block still gives a non-null pointer, so callers can test the
// pointer alone.
SharedBytes readBytes(ReplyReader& r) {
    SharedBytes b;
    if (!r.sharedBytes(b)) return nullptr;
    return b;
}

}  // namespace

template <>
std::optional<PreviewRgba> readRecord(ReplyReader& r) {
    PreviewRgba::Fields f;
    if (!r.u32(f.width) || !r.u32(f.height)) return std::nullopt;
    f.rgba = readBytes(r);
    if (!f.rgba) return std::nullopt;
    return PreviewRgba(std::move(f));
}

template <>
std::optional<AiMaskDto> readRecord(ReplyReader& r) {
    AiMaskDto::Fields f;
    if (!r.text(f.maskId) || !r.text(f.label) || !r.u32(f.width) || !r.u32(f.height)) return std::nullopt;
    f.mask = readBytes(r);
    if (!f.mask || !r.boolean(f.madeByModel)) return std::nullopt;
    return AiMaskDto(std::move(f));
}

template <>
std::optional<PaletteColorDto> readRecord(ReplyReader& r) {
    PaletteColorDto::Fields f;
    if (!r.u8(f.r) || !r.u8(f.g) || !r.u8(f.b) || !r.text(f.hex) || !r.f64(f.share)) return std::nullopt;
    return PaletteColorDto(std::move(f));
}

template <>
std::optional<ItemErrorDto> readRecord(ReplyReader& r) {
    ItemErrorDto::Fields f;
    if (!r.text(f.itemId) || !r.text(f.message)) return std::nullopt;
    return ItemErrorDto(std::move(f));
}

template <>
std::optional<JobStateDto> readRecord(ReplyReader& r) {
    JobStateDto::Fields f;
    // The progress travels as four bytes and is widened to double by f32.
    if (!r.u64(f.jobId) || !r.text(f.kind) || !r.text(f.state) || !r.u64(f.completed) || !r.u64(f.total) ||
        !r.f32(f.progress))
        return std::nullopt;
    // The message is preceded by a presence byte; ReplyReader::text runs if it is set.
    if (!r.optional(f.message, &ReplyReader::text) || !r.u32(f.attempts) || !r.boolean(f.retryable)) return std::nullopt;
    // An empty list is a valid result and differs from nullopt, which means that the count or one
    // of the items could not be read.
    auto errors = readList<ItemErrorDto>(r);
    if (!errors) return std::nullopt;
    f.itemErrors = std::make_shared<const std::vector<ItemErrorDto>>(std::move(*errors));
    return JobStateDto(std::move(f));
}

template <>
std::optional<ImportSummaryDto> readRecord(ReplyReader& r) {
    ImportSummaryDto::Fields f;
    if (!r.u64(f.imported) || !r.u64(f.skipped) || !r.u64(f.failed) || !r.boolean(f.cancelled) || !r.u64(f.cataloged) ||
        !r.boolean(f.verifiedFromDestination))
        return std::nullopt;
    return ImportSummaryDto(f);
}

template <>
std::optional<ImportVolumeDto> readRecord(ReplyReader& r) {
    ImportVolumeDto::Fields f;
    if (!r.text(f.root) || !r.text(f.label) || !r.boolean(f.readOnly)) return std::nullopt;
    return ImportVolumeDto(std::move(f));
}

}  // namespace corlith::core_client
