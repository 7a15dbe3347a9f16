#include "ui/library/library_widgets.hpp"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <memory>

#include "ui/kit/kit_assets.hpp"

namespace corlith::ui {

namespace {
constexpr int kHeight = 32;
constexpr int kInset = 12;
constexpr int kGlyphSize = 14;
constexpr int kGlyphGap = 6;
constexpr int kTextSize = 12;
constexpr int kDialogWidth = 380;
}  // namespace

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void HoverButton::enterEvent(QEnterEvent* event) {
    update();
    QAbstractButton::enterEvent(event);
}

void HoverButton::leaveEvent(QEvent* event) {
    update();
    QAbstractButton::leaveEvent(event);
}

QWidget* makeDivider(QWidget* parent) {
    auto* divider = new QWidget(parent);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, toColor(vorn::kSeparator));
    divider->setPalette(dp);
    return divider;
}

LibraryButton::LibraryButton(const QString& text, Look look, std::optional<char32_t> glyph, QWidget* parent)
    : VornFocusButton(parent), look_(look), glyph_(glyph), hover_(this, 0) {
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize LibraryButton::sizeHint() const {
    const QFontMetrics fm(vorn::textFont(kTextSize, 500));
    int w = 2 * kInset + fm.horizontalAdvance(text());
    if (glyph_) w += kGlyphSize + kGlyphGap;
    return {w, kHeight};
}

QSize LibraryButton::minimumSizeHint() const { return {2 * kInset, kHeight}; }

void LibraryButton::paintEvent(QPaintEvent*) {
    const VornuiTheme theme = VornuiTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) p.setOpacity(vorn::kDisabledOpacity);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QRgb fill = 0;
    QRgb border = 0;
    QRgb ink = theme.foreground;
    const double hovered = isEnabled() ? hover_.value() : 0;
    switch (look_) {
    case Look::filled:
        fill = lerpColor(theme.accent, theme.accentLight, hovered * 0.5);
        if (isDown()) fill = theme.accentLight;
        break;
    case Look::outlined:
        fill = lerpColor(theme.panel, theme.hover, hovered);
        border = lerpColor(theme.border, theme.borderStrong, hovered);
        if (isDown()) fill = theme.pressedFill;
        break;
    case Look::plain:
        fill = lerpColor(theme.hover & 0x00FFFFFF, theme.hover, hovered);
        if (isDown()) fill = theme.pressedFill;
        break;
    }
    if (focusRingVisible()) border = theme.ring;
    p.setPen(qAlpha(border) ? QPen(toColor(border), 1) : Qt::NoPen);
    p.setBrush(toColor(fill));
    p.drawRoundedRect(box, vorn::kControlRadius, vorn::kControlRadius);

    const QFont font = vorn::textFont(kTextSize, 500);
    const QFontMetrics fm(font);
    int contentWidth = fm.horizontalAdvance(text());
    if (glyph_) contentWidth += kGlyphSize + kGlyphGap;
    int x = std::max(kInset, (width() - contentWidth) / 2);
    p.setPen(toColor(ink));
    if (glyph_) {
        p.setFont(vorn::iconFont(kGlyphSize));
        p.drawText(QRect(x, 0, kGlyphSize, height()), Qt::AlignCenter, vorn::glyphText(*glyph_));
        x += kGlyphSize + kGlyphGap;
    }
    p.setFont(font);
    const QRect room(x, 0, std::max(0, width() - x - kInset / 2), height());
    p.drawText(room, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(text(), Qt::ElideRight, room.width()));
}

void LibraryButton::enterEvent(QEnterEvent* event) {
    hover_.animateTo(1);
    QAbstractButton::enterEvent(event);
}

void LibraryButton::leaveEvent(QEvent* event) {
    hover_.animateTo(0);
    QAbstractButton::leaveEvent(event);
}

void LibraryButton::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

namespace {

QDialog* makeDialog(QWidget* context, const QString& title) {
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QString::fromLatin1(kLibraryDialogName));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setModal(true);
    dialog->setMinimumWidth(kDialogWidth);
    auto* column = new QVBoxLayout(dialog);
    column->setContentsMargins(20, 18, 20, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("library_dialog_title"));
    heading->setFont(vorn::textFont(14, 600));
    column->addWidget(heading);
    return dialog;
}

// The row of answers at the foot of the dialog, to the right: cancel (left out without a label)
// rejects it, confirm accepts it.
LibraryButton* answerButtons(QDialog* dialog, const QString& cancelLabel, const QString& confirmLabel,
                             const QString& confirmKey) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    static_cast<QVBoxLayout*>(dialog->layout())->addSpacing(4);
    static_cast<QVBoxLayout*>(dialog->layout())->addLayout(row);
    if (!cancelLabel.isEmpty()) {
        auto* cancel = new LibraryButton(cancelLabel, LibraryButton::Look::plain, std::nullopt, dialog);
        cancel->setObjectName(QStringLiteral("library_dialog_cancel"));
        QObject::connect(cancel, &QAbstractButton::clicked, dialog, &QDialog::reject);
        row->addWidget(cancel);
    }
    auto* confirm = new LibraryButton(confirmLabel, LibraryButton::Look::filled, std::nullopt, dialog);
    confirm->setObjectName(confirmKey);
    QObject::connect(confirm, &QAbstractButton::clicked, dialog, &QDialog::accept);
    row->addWidget(confirm);
    return confirm;
}

// Completes once: with the dialog's answer when it finishes, with `fallback` when it goes first.
template <class T>
struct Answer {
    async::Promise<T> promise;
    bool done = false;
    void set(T value) {
        if (done) return;
        done = true;
        promise.set(std::move(value));
    }
};

}  // namespace

async::Future<bool> askConfirm(QWidget* context, ConfirmRequest request) {
    QDialog* dialog = makeDialog(context, request.title);
    auto* column = static_cast<QVBoxLayout*>(dialog->layout());
    auto* text = new QLabel(request.text, dialog);
    text->setObjectName(QStringLiteral("library_dialog_text"));
    text->setWordWrap(true);
    text->setFont(vorn::textFont(12));
    column->addWidget(text);
    QCheckBox* box = nullptr;
    if (request.checkboxTitle) {
        box = new QCheckBox(*request.checkboxTitle, dialog);
        box->setObjectName(request.checkboxKey);
        box->setAccessibleName(*request.checkboxTitle);
        column->addWidget(box);
    }
    LibraryButton* confirm = answerButtons(dialog, request.cancelLabel, request.confirmLabel, request.confirmKey);
    if (box) {
        confirm->setEnabled(false);
        QObject::connect(box, &QCheckBox::toggled, confirm, &QWidget::setEnabled);
    }

    auto answer = std::make_shared<Answer<bool>>();
    auto f = answer->promise.future();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) { answer->set(result == QDialog::Accepted); });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->set(false); });
    dialog->open();
    return f;
}

async::Future<std::optional<QString>> askText(QWidget* context, TextRequest request) {
    QDialog* dialog = makeDialog(context, request.title);
    auto* column = static_cast<QVBoxLayout*>(dialog->layout());
    auto* label = new QLabel(request.label, dialog);
    label->setFont(vorn::textFont(11, 500));
    column->addWidget(label);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(request.fieldKey);
    field->setPlaceholderText(request.hint);
    field->setAccessibleName(request.label);
    label->setBuddy(field);
    column->addWidget(field);
    answerButtons(dialog, QStringLiteral("Cancel"), request.confirmLabel, request.confirmKey);
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);

    auto answer = std::make_shared<Answer<std::optional<QString>>>();
    auto f = answer->promise.future();
    const QPointer<QLineEdit> guard(field);
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, guard](int result) {
        if (result == QDialog::Accepted && guard) answer->set(guard->text().trimmed());
        else answer->set(std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->set(std::nullopt); });
    dialog->open();
    field->setFocus(Qt::OtherFocusReason);
    return f;
}

}  // namespace corlith::ui
