#include "services/mask_coordinator.hpp"

#include <array>

namespace corlith::services {

QString maskSelectionKindName(MaskSelectionKind kind) {
    static const std::array<const char*, 9> names{"subject", "background", "point", "face",    "hair",
                                                  "eyes",    "lips",       "clothes", "bodySkin"};
    return QString::fromLatin1(names[static_cast<std::size_t>(kind)]);
}

async::Future<models::Outcome<std::optional<models::MaskLayer>>> NullMaskCoordinator::select(
    MaskSelectionKind, int width, int height, models::SharedBytes rgba, QString, std::optional<QPointF>) {
    using Result = models::Outcome<std::optional<models::MaskLayer>>;
    if (!rgba || rgba->isEmpty() || width < 1 || height < 1) return async::Future<Result>::ready(Result(std::nullopt));
    return async::Future<Result>::ready(Result(std::unexpected(QStringLiteral("mask selection is not available"))));
}

}  // namespace corlith::services
