/*
 * Builds the dialogs, divider line and hover repainting that the library's panels share. Both
 * questions follow one path: a common builder makes the dialog with its heading, the question adds
 * its own widgets to the column, and a helper appends the row of answers. The dialog opens without
 * blocking, so the caller gets a pending future at once. Closing the dialog, or destroying it
 * unanswered, completes that future through a small shared object that lets the first result win.
 */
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
#include "ui/kit/vornui_theme.hpp"

namespace corlith::ui {

namespace {
constexpr int kDialogWidth = 380;
}  // namespace

HoverButton::HoverButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

// update() only schedules a repaint, so the button is drawn after the base class has handled the
// event too.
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
    // A plain QWidget does not fill itself from its palette by default; without this the separator
    // colour set below would not show.
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, toColor(vorn::kSeparator));
    divider->setPalette(dp);
    return divider;
}

namespace {

// The parent is the context's top-level window, so destroying that window destroys the dialog too;
// a null context gives a dialog with no parent. The layout must stay a QVBoxLayout, because the
// callers and answerButtons static_cast it to one.
QDialog* makeDialog(QWidget* context, const QString& title) {
    auto* dialog = new QDialog(context ? context->window() : nullptr);
    dialog->setObjectName(QString::fromLatin1(kLibraryDialogName));
    // The dialog frees itself once closed, so the callers keep no pointer to it and must not use
    // it after the answer.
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
    heading->setFont(vorn::textFont(vorn::font::heading));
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
        // Both finished and destroyed report here. After an accepted confirmation, finished sets
        // true, and the later destroyed call with false stops at this check.
        if (done) return;
        // Marked before the promise is set, so a call that comes back in while the promise
        // completes is ignored.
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
    text->setFont(vorn::textFont(vorn::font::body));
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
        // toggled carries the new state, so clearing the tick disables the confirm button again.
        QObject::connect(box, &QCheckBox::toggled, confirm, &QWidget::setEnabled);
    }

    // Shared because the connected lambdas outlive this function and each needs the same promise
    // and flag.
    auto answer = std::make_shared<Answer<bool>>();
    auto f = answer->promise.future();
    QObject::connect(dialog, &QDialog::finished, dialog, [answer](int result) { answer->set(result == QDialog::Accepted); });
    // Covers a dialog deleted without finishing, for example along with its parent window;
    // otherwise the future would stay pending.
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->set(false); });
    dialog->open();
    return f;
}

async::Future<std::optional<QString>> askText(QWidget* context, TextRequest request) {
    QDialog* dialog = makeDialog(context, request.title);
    auto* column = static_cast<QVBoxLayout*>(dialog->layout());
    auto* label = new QLabel(request.label, dialog);
    label->setFont(vorn::textFont(vorn::font::captionMedium));
    column->addWidget(label);
    auto* field = new QLineEdit(dialog);
    field->setObjectName(request.fieldKey);
    field->setPlaceholderText(request.hint);
    field->setAccessibleName(request.label);
    label->setBuddy(field);
    column->addWidget(field);
    answerButtons(dialog, QStringLiteral("Cancel"), request.confirmLabel, request.confirmKey);
    // Enter in the field accepts the dialog directly, without going through the confirm button.
    QObject::connect(field, &QLineEdit::returnPressed, dialog, &QDialog::accept);

    auto answer = std::make_shared<Answer<std::optional<QString>>>();
    auto f = answer->promise.future();
    const QPointer<QLineEdit> guard(field);
    QObject::connect(dialog, &QDialog::finished, dialog, [answer, guard](int result) {
        // Accepting blank input yields an empty string, not nullopt: "  Trip " gives "Trip", and
        // three spaces give "". Callers must check for empty text themselves. The guard turns a
        // field that is already gone into nullopt instead of a dangling read.
        if (result == QDialog::Accepted && guard) answer->set(guard->text().trimmed());
        else answer->set(std::nullopt);
    });
    QObject::connect(dialog, &QObject::destroyed, [answer] { answer->set(std::nullopt); });
    dialog->open();
    field->setFocus(Qt::OtherFocusReason);
    return f;
}

}  // namespace corlith::ui
