// What the library's panels share: the glyphs they draw beyond the kit's, a text button in the
// theme's looks, the base of the rows and buttons they draw themselves, a divider line, and the small dialogs they ask with (opened with open(), answered through a
// future when they close).
#pragma once

#include <QAbstractButton>

#include <optional>

#include "async/future.hpp"
#include "ui/kit/text_button.hpp"
#include "ui/kit/tween.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace libglyph {
inline constexpr char32_t kSort = 0xE37D;          // arrow-up-down
inline constexpr char32_t kArrowUp = 0xE04A;       // arrow-up
inline constexpr char32_t kArrowDown = 0xE042;     // arrow-down
inline constexpr char32_t kCornerDownRight = 0xE0A2;  // corner-down-right
inline constexpr char32_t kCamera = 0xE064;        // camera
inline constexpr char32_t kMemoryStick = 0xE445;   // memory-stick
inline constexpr char32_t kFolderUp = 0xE33D;      // folder-up
inline constexpr char32_t kFileInput = 0xE0C5;     // file-input
inline constexpr char32_t kBookmark = 0xE060;      // bookmark
inline constexpr char32_t kSparkle = 0xE47E;       // sparkle
}  // namespace libglyph

// A button a panel draws itself, hovered or focused in its own way: the hand pointer, keyboard
// focus, and a repaint as the pointer comes and goes.
class HoverButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit HoverButton(QWidget* parent = nullptr);

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// The 1 px line in the separator colour between a panel's controls and its list.
QWidget* makeDivider(QWidget* parent);

// The library's text buttons: filled with the accent, outlined on the panel colour, or plain.
class LibraryButton : public VornTextButton {
    Q_OBJECT

public:
    using VornTextButton::VornTextButton;
};

// A question with a confirm button (and, when `checkboxTitle` is set, a check box that must be
// ticked before the confirm button is enabled). Without a cancel label the dialog has one button.
struct ConfirmRequest {
    QString title;
    QString text;
    QString confirmLabel;
    QString confirmKey;  // the confirm button's object name
    QString cancelLabel = QStringLiteral("Cancel");
    std::optional<QString> checkboxTitle;
    QString checkboxKey;
};
// True only when the confirm button closed the dialog; false when the context goes first.
async::Future<bool> askConfirm(QWidget* context, ConfirmRequest request);

// A one-line text question ("Save as Preset"): the trimmed text on the confirm button, none on
// cancel or when the context goes first.
struct TextRequest {
    QString title;
    QString label;
    QString hint;
    QString confirmLabel;
    QString fieldKey;
    QString confirmKey;
};
async::Future<std::optional<QString>> askText(QWidget* context, TextRequest request);

// The object name every library dialog carries, so that tests and the frame can find it.
inline constexpr const char* kLibraryDialogName = "library_dialog";

}  // namespace corlith::ui
