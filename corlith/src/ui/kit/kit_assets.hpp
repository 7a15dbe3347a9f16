// What the kit carries in the program's resources: the icon font and the glyphs the screens draw
// with it, and the program's icon.
#pragma once

#include <QIcon>
#include <QString>

#include <span>

namespace corlith::ui {

// Code points of the icon font "Lucide" (lucide-static 1.62.0), named as the font names them.
namespace glyph {
inline constexpr char32_t kCheck = 0xE06C;           // check
inline constexpr char32_t kChevronDown = 0xE06D;     // chevron-down
inline constexpr char32_t kChevronLeft = 0xE06E;     // chevron-left
inline constexpr char32_t kChevronRight = 0xE06F;    // chevron-right
inline constexpr char32_t kFolder = 0xE0D7;          // folder
inline constexpr char32_t kImage = 0xE0F6;           // image
inline constexpr char32_t kPlus = 0xE13D;            // plus
inline constexpr char32_t kSearch = 0xE151;          // search
inline constexpr char32_t kX = 0xE1B2;               // x
inline constexpr char32_t kSparkles = 0xE412;        // sparkles
inline constexpr char32_t kFolderInput = 0xE334;     // folder-input
inline constexpr char32_t kFolderOpen = 0xE247;      // folder-open
inline constexpr char32_t kUndo = 0xE2A1;            // undo-2
inline constexpr char32_t kRedo = 0xE2A0;            // redo-2
inline constexpr char32_t kDownload = 0xE0B2;        // download
inline constexpr char32_t kCloudUpload = 0xE091;     // cloud-upload
inline constexpr char32_t kRotateCw = 0xE149;        // rotate-cw
inline constexpr char32_t kRotateCcw = 0xE148;       // rotate-ccw
inline constexpr char32_t kFlipHorizontal = 0xE35E;  // flip-horizontal-2
inline constexpr char32_t kFlipVertical = 0xE360;    // flip-vertical-2
inline constexpr char32_t kCrop = 0xE0AB;            // crop
inline constexpr char32_t kImageOff = 0xE1C0;        // image-off
inline constexpr char32_t kStar = 0xE176;            // star
inline constexpr char32_t kTrash = 0xE18E;           // trash-2
inline constexpr char32_t kEye = 0xE0BA;             // eye
inline constexpr char32_t kEyeOff = 0xE0BB;          // eye-off
inline constexpr char32_t kRefresh = 0xE145;         // refresh-cw
inline constexpr char32_t kContrast = 0xE09D;  // contrast
inline constexpr char32_t kUser = 0xE19F;  // user
inline constexpr char32_t kMountain = 0xE231;  // mountain
inline constexpr char32_t kMousePointerClick = 0xE120;  // mouse-pointer-click
inline constexpr char32_t kScanFace = 0xE371;  // scan-face
inline constexpr char32_t kWandSparkles = 0xE357;  // wand-sparkles
inline constexpr char32_t kSmile = 0xE164;  // smile
inline constexpr char32_t kShirt = 0xE1CA;  // shirt
inline constexpr char32_t kHand = 0xE1D7;  // hand
inline constexpr char32_t kLayers = 0xE529;  // layers

// The font's "flip-vertical-2" glyph draws the left-right mirror (two triangles either side of an
// upright line) and "flip-horizontal-2" the top-bottom one: buttons take these names, which say
// what the glyph shows.
inline constexpr char32_t kMirrorLeftRight = kFlipVertical;
inline constexpr char32_t kMirrorTopBottom = kFlipHorizontal;

struct Named {
    const char* name;  // the font's name of the glyph
    char32_t codePoint;
};
// Every glyph above with its name, for the check against the font's own table.
std::span<const Named> all();
}  // namespace glyph

// Registers the bundled icon font with Qt's font database (once; later calls only answer). False
// when the resource is missing or not a font.
bool loadKitFonts();

// The program's icon, drawn by tools/app_icon and bundled as "assets/icon/app_icon.png".
QIcon appIcon();
inline constexpr const char* kAppIconResource = ":/assets/icon/app_icon.png";
inline constexpr const char* kIconFontResource = ":/fonts/lucide.ttf";

}  // namespace corlith::ui
