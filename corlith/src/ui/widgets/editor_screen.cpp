/*
 * Lays out the editor's main window as a column of top strip, error banner and a row with sidebar
 * and viewport, coloured from the theme through style sheets. The theme is read once, in the
 * constructor, so the sheets keep those colours. The banner is the part that changes:
 * EditorState's change signal leads to refreshBanner, which shows or hides it.
 */
#include "ui/widgets/editor_screen.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/editor_state.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {

// Alpha is written on the 0 to 255 scale, like the colours: 0x33FFFFFF becomes "rgba(255, 255,
// 255, 51)".
QString rgba(QRgb c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).arg(qAlpha(c));
}

// The name is both the object name and the sheet's id selector, so the rule applies to this box
// and does not spread to its children. It must therefore be valid as a selector.
QWidget* styledBox(const QString& name, const QString& sheet, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(name);
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("#") + name + QStringLiteral(" { ") + sheet + QStringLiteral(" }"));
    return w;
}

}  // namespace

EditorScreen::EditorScreen(services::EditorState& editor, QWidget* parent) : QWidget(parent), editor_(editor) {
    const VornuiTheme theme = VornuiTheme::of(this);
    setObjectName(QStringLiteral("editor_screen"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#editor_screen { background: %1; }").arg(rgba(theme.background)));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    QWidget* topBar = styledBox(
        QStringLiteral("top_bar"),
        QStringLiteral("background: %1; border-bottom: 1px solid %2;").arg(rgba(theme.surface), rgba(theme.border)), this);
    topBar->setFixedHeight(kTopBarHeight);
    column->addWidget(topBar);

    banner_ = styledBox(QStringLiteral("init_error_banner"), QStringLiteral("background: %1;").arg(rgba(kBannerColor)),
                        this);
    auto* bannerRow = new QHBoxLayout(banner_);
    bannerRow->setContentsMargins(12, 8, 8, 8);
    bannerText_ = new QLabel(banner_);
    bannerText_->setObjectName(QStringLiteral("init_error_text"));
    bannerText_->setWordWrap(true);
    // Error text can hold characters such as "<"; plain text shows them as they are instead of
    // reading them as markup.
    bannerText_->setTextFormat(Qt::PlainText);
    bannerText_->setStyleSheet(QStringLiteral("color: white; font-size: 12px;"));
    auto* dismiss = new QPushButton(QStringLiteral("DISMISS"), banner_);
    dismiss->setObjectName(QStringLiteral("init_error_dismiss"));
    dismiss->setFlat(true);
    dismiss->setCursor(Qt::PointingHandCursor);
    dismiss->setStyleSheet(QStringLiteral("QPushButton { color: white; border: none; padding: 4px 8px; font-size: "
                                          "12px; font-weight: 600; } QPushButton:hover { background: %1; }")
                               .arg(rgba(0x33FFFFFF)));
    bannerRow->addWidget(bannerText_, 1);
    bannerRow->addWidget(dismiss);
    column->addWidget(banner_);
    // The button does not hide the banner itself. It changes the state, and refreshBanner alone
    // decides what is shown.
    connect(dismiss, &QPushButton::clicked, this, [this] { editor_.setInitError(QString()); });

    auto* mainRow = new QHBoxLayout();
    mainRow->setContentsMargins(0, 0, 0, 0);
    mainRow->setSpacing(0);
    QWidget* left = styledBox(
        QStringLiteral("left_sidebar"),
        QStringLiteral("background: %1; border-right: 1px solid %2;").arg(rgba(theme.surface), rgba(theme.border)), this);
    left->setFixedWidth(kLeftSidebarWidth);
    QWidget* viewport =
        styledBox(QStringLiteral("viewport"), QStringLiteral("background: %1;").arg(rgba(theme.background)), this);
    mainRow->addWidget(left);
    mainRow->addWidget(viewport, 1);
    // Stretch 1 gives this row the height left over by the strip and banner; a hidden banner takes
    // no space.
    column->addLayout(mainRow, 1);

    connect(&editor_, &services::EditorState::changed, this, &EditorScreen::refreshBanner);
    refreshBanner();
}

void EditorScreen::refreshBanner() {
    const auto& error = editor_.initError();
    // Without an error the label keeps its old text, which is harmless to the layout because the
    // whole banner is hidden.
    banner_->setVisible(error.has_value());
    if (error) bannerText_->setText(QStringLiteral("Editor failed to start: ") + *error);
}

}  // namespace corlith::ui
