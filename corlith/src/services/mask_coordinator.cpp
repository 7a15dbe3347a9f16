/*
 * Turns a selection kind or a click into one mask layer, using two masks per request: a quick one
 * computed here from the preview's pixels and one asked of the core. The coordinator starts the
 * core call, fills a complete layer from the local mask, then waits for the answer. It overwrites
 * the mask fields only if the call succeeded and no newer request has raised the shared counter;
 * otherwise the local mask stays. A fixed table indexed by the kind supplies the names, target
 * texts and labels.
 */
#include "services/mask_coordinator.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include "core_client/calls.hpp"
#include "debug/debug_console.hpp"
#include "services/ai_segmenter.hpp"

namespace corlith::services {

namespace cc = core_client;

namespace {

// The three texts of a kind are not interchangeable: name is for the debug console, target goes to
// the core, label goes on the layer. A body skin mask uses bodySkin, body_skin and Body Skin in
// turn.
struct KindRow {
    const char* name;
    const char* target;
    const char* label;
};

// In the order of MaskSelectionKind.
constexpr std::array<KindRow, 9> kKinds{{
    {"subject", "subject", "Subject"},
    {"background", "background", "Background"},
    {"point", "custom", "Object"},
    {"face", "face", "Face Skin"},
    {"hair", "hair", "Hair"},
    {"eyes", "eyes", "Eyes & Brows"},
    {"lips", "lips", "Lips"},
    {"clothes", "clothes", "Clothes"},
    {"bodySkin", "body_skin", "Body Skin"},
}};

// The enum's integer value is the index, so a new kind needs its row at the same position in the
// table and the array size raised with it.
const KindRow& row(MaskSelectionKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// Shortest round-trip digits; a fractional part always; exponent form for tiny magnitudes, with
// the exponent's own digits only ("1e-7", not "1e-07").
std::string hintNumber(double v) {
    // Also catches -0.0, which compares equal to 0 and would otherwise keep its sign in the hint.
    if (v == 0) return "0.0";
    char buf[64];
    const bool tiny = std::abs(v) < 0.000001;
    // Without a precision argument to_chars writes the shortest digits that read back as the same
    // double. A coordinate in 0..1 fits well within the 64 characters.
    const auto done = std::to_chars(buf, buf + sizeof buf, v, tiny ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, done.ptr);
    // For "1e-07" the index steps over the minus sign and the loop erases the one leading zero,
    // giving "1e-7". It stops before the last digit, so the exponent is never left empty.
    if (const auto e = s.find('e'); e != std::string::npos) {
        std::size_t digits = e + 1;
        if (digits < s.size() && (s[digits] == '-' || s[digits] == '+')) ++digits;
        while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
        return s;
    }
    // Fixed form prints 1.0 as "1", which becomes "1.0" here. Infinity and NaN get no suffix.
    if (s.find('.') == std::string::npos && std::isfinite(v)) s += ".0";
    return s;
}

// Rounds halves up: 0.125 gives 12.5, plus 0.5 is 13, so 13 percent.
int percent(double v) { return static_cast<int>(std::floor(v * 100 + 0.5)); }

}  // namespace

QString maskSelectionKindName(MaskSelectionKind kind) { return QString::fromLatin1(row(kind).name); }

QString maskTargetText(MaskSelectionKind kind) { return QString::fromLatin1(row(kind).target); }

// Searches the target column, not the names: "custom" gives point, while "bodySkin" finds nothing.
// The targets are all different, so the first match is the only one.
std::optional<MaskSelectionKind> maskSelectionKindOfTarget(const QString& target) {
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        if (target == QLatin1String(kKinds[i].target)) return static_cast<MaskSelectionKind>(i);
    return std::nullopt;
}

QString pointHint(QPointF p) {
    return QString::fromStdString("point:" + hintNumber(p.x()) + "," + hintNumber(p.y()));
}

async::Future<models::Outcome<std::optional<models::MaskLayer>>> NullMaskCoordinator::select(
    MaskSelectionKind, int width, int height, models::SharedBytes rgba, QString, std::optional<QPointF>) {
    using Result = models::Outcome<std::optional<models::MaskLayer>>;
    // Missing pixels are tested first, so they give an empty success here as in the two-pass
    // coordinator, not the error below.
    if (!rgba || rgba->isEmpty() || width < 1 || height < 1) return async::Future<Result>::ready(Result(std::nullopt));
    return async::Future<Result>::ready(Result(std::unexpected(QStringLiteral("mask selection is not available"))));
}

// ---- the two passes ----

GeneratedMask HeuristicMaskGenerator::generate(MaskSelectionKind kind, int width, int height, const QByteArray& rgba,
                                               std::optional<QPointF> point) const {
    QByteArray bytes;
    if (kind == MaskSelectionKind::point) {
        bytes = AiSegmenter::segmentPoint(rgba, width, height, point.value_or(QPointF(0, 0)));
    } else {
        // Every kind but point starts from the subject's mask, so locally hair or lips get the
        // whole subject until the core's mask replaces it.
        bytes = AiSegmenter::segmentSubject(rgba, width, height);
        // Background is the subject's complement: a byte of 255 becomes 0 and one of 200 becomes
        // 55, so soft edges stay soft.
        if (kind == MaskSelectionKind::background)
            for (char& b : bytes) b = static_cast<char>(255 - static_cast<unsigned char>(b));
    }
    GeneratedMask mask;
    mask.bytes = std::make_shared<const QByteArray>(std::move(bytes));
    // The size is the segmenter's fixed square, not the preview's width and height; a reader of
    // the mask has to scale between the two.
    mask.width = AiSegmenter::kSide;
    mask.height = AiSegmenter::kSide;
    mask.label = TwoPassMaskCoordinator::labelFor(kind, point);
    return mask;
}

// Uses no member, so the answer may arrive after the generator and its coordinator are gone.
async::Future<models::Outcome<GeneratedMask>> FfiMaskGenerator::generate(MaskSelectionKind kind,
                                                                          std::optional<QPointF> point) const {
    const std::optional<QString> hint =
        kind == MaskSelectionKind::point && point ? std::optional<QString>(pointHint(*point)) : std::nullopt;
    auto reply = co_await cc::generateAiMask(maskTargetText(kind), hint);
    if (!reply) co_return std::unexpected(reply.error().text());
    const models::AiMaskDto& dto = *reply;
    const qint64 needed = qint64(dto.width()) * dto.height();
    // Refuses a size that does not fit the int fields below or a buffer too short for it: 512 x
    // 512 needs 262144 bytes. The null test has to come before the size is read; a longer buffer
    // passes.
    if (dto.width() < 1 || dto.height() < 1 || dto.width() > INT32_MAX || dto.height() > INT32_MAX || !dto.mask() ||
        dto.mask()->size() < needed)
        co_return std::unexpected(QStringLiteral("the core's mask has %1 bytes for %2 x %3")
                                      .arg(dto.mask() ? dto.mask()->size() : 0)
                                      .arg(dto.width())
                                      .arg(dto.height()));
    GeneratedMask mask;
    mask.bytes = dto.mask();
    mask.width = static_cast<int>(dto.width());
    mask.height = static_cast<int>(dto.height());
    mask.label = dto.label();
    mask.coreLayerId = dto.maskId();
    mask.madeByModel = dto.madeByModel();
    co_return mask;
}

// ---- the coordinator ----

QString TwoPassMaskCoordinator::labelFor(MaskSelectionKind kind, std::optional<QPointF> point) {
    if (kind == MaskSelectionKind::point && point)
        return QStringLiteral("Object (%1%, %2%)").arg(percent(point->x())).arg(percent(point->y()));
    return QString::fromUtf8(row(kind).label);
}

async::Future<models::Outcome<std::optional<models::MaskLayer>>> TwoPassMaskCoordinator::select(
    MaskSelectionKind kind, int width, int height, models::SharedBytes rgba, QString maskId,
    std::optional<QPointF> normalizedPoint) {
    using Result = models::Outcome<std::optional<models::MaskLayer>>;
    // Returns before the counter is raised, so an empty request does not overtake one still
    // waiting for the core.
    if (!rgba || rgba->isEmpty() || width < 1 || height < 1) co_return Result(std::nullopt);
    // Nothing of `this` is touched after the wait below: the coordinator may be gone by then.
    const std::shared_ptr<std::uint64_t> seq = requestSeq_;
    // Raising the counter overtakes earlier requests: if this one is 1 and another begins during
    // the wait, the counter reads 2 and the comparison with n fails.
    const std::uint64_t n = ++*seq;
    const std::optional<QPointF> point = kind == MaskSelectionKind::point ? normalizedPoint : std::nullopt;

    // The core's call goes out first, so the local pass runs while the core works on its mask.
    auto pending = core_.generate(kind, point);
    const GeneratedMask local = local_.generate(kind, width, height, *rgba, point);
    models::MaskLayer layer;
    layer.id = maskId;
    layer.label = local.label;
    layer.width = local.width;
    layer.height = local.height;
    layer.bytes = local.bytes;
    // No model makes point masks: only the other kinds have one to stand in for.
    layer.simpleMaskStoodIn = kind != MaskSelectionKind::point;

    auto core = co_await std::move(pending);
    // A failed core pass is only logged; the caller still gets a successful layer with the local
    // mask and no core layer id.
    if (!core) {
        debugLog(QStringLiteral("[MaskCoordinator] Refinement pass note: ") + core.error());
    } else if (*seq == n) {
        // Size and bytes must change together, since the core's mask may have another size than
        // the local one. The label and id stay as set above.
        layer.width = core->width;
        layer.height = core->height;
        layer.bytes = core->bytes;
        layer.coreLayerId = core->coreLayerId;
        layer.simpleMaskStoodIn = kind != MaskSelectionKind::point && !core->madeByModel;
    } else if (core->coreLayerId) {
        // Overtaken: the layer keeps its local mask, so the one the core made for it would sit in
        // the image's edits unseen.
        async::detach(cc::deleteLayer(*core->coreLayerId));
    }
    co_return Result(std::move(layer));
}

}  // namespace corlith::services
