/*
 * Gives access to the kit's bundled resources: a fixed table of glyph names, the one-time
 * registration of the icon font and the program's icon.
 */
#include "ui/kit/kit_assets.hpp"

#include <QFontDatabase>

namespace corlith::ui {

namespace glyph {

std::span<const Named> all() {
    // Static storage keeps the returned span valid after the call. A new glyph constant needs a
    // row here as well, or the check against the font misses it.
    static constexpr Named table[] = {
        {"check", kCheck},
        {"chevron-down", kChevronDown},
        {"chevron-left", kChevronLeft},
        {"chevron-right", kChevronRight},
        {"folder", kFolder},
        {"image", kImage},
        {"plus", kPlus},
        {"search", kSearch},
        {"x", kX},
        {"sparkles", kSparkles},
        {"folder-input", kFolderInput},
        {"folder-open", kFolderOpen},
        {"undo-2", kUndo},
        {"redo-2", kRedo},
        {"download", kDownload},
        {"cloud-upload", kCloudUpload},
        {"rotate-cw", kRotateCw},
        {"rotate-ccw", kRotateCcw},
        {"flip-horizontal-2", kFlipHorizontal},
        {"flip-vertical-2", kFlipVertical},
        {"crop", kCrop},
        {"image-off", kImageOff},
        {"star", kStar},
        {"trash-2", kTrash},
        {"eye", kEye},
        {"eye-off", kEyeOff},
        {"refresh-cw", kRefresh},
        {"contrast", kContrast},
        {"user", kUser},
        {"mountain", kMountain},
        {"mouse-pointer-click", kMousePointerClick},
        {"scan-face", kScanFace},
        {"wand-sparkles", kWandSparkles},
        {"smile", kSmile},
        {"shirt", kShirt},
        {"hand", kHand},
        {"layers", kLayers},
    };
    return table;
}

}  // namespace glyph

bool loadKitFonts() {
    // addApplicationFont() returns -1 on failure. The static keeps the first answer, failure
    // included, so a later call does not try again; the first call belongs after the application
    // object is created, which Qt's font database needs.
    static const bool loaded = QFontDatabase::addApplicationFont(QString::fromLatin1(kIconFontResource)) >= 0;
    return loaded;
}

QIcon appIcon() { return QIcon(QString::fromLatin1(kAppIconResource)); }

}  // namespace corlith::ui
