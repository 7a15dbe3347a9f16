// What the dialog tests share: their controls found by object name, read and clicked as a user
// would, the dialog shown on top, and the folders a Drive picker lists.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStringList>
#include <QTest>

#include "ui/dialogs/drive_folder_picker.hpp"
#include "ui/kit/label.hpp"

namespace corlith::test {

template <class W = QWidget>
W* key(QWidget* root, const QString& name) {
    return root ? root->findChild<W*>(name) : nullptr;
}

inline bool shown(QWidget* root, const QString& name) {
    QWidget* w = key(root, name);
    return w && w->isVisibleTo(root);
}

inline QString labelText(QWidget* root, const QString& name) {
    if (auto* l = key<ui::VornLabel>(root, name)) return l->text();
    if (auto* l = key<QLabel>(root, name)) return l->text();
    return QStringLiteral("<none>");
}

// Clicks the button, which must be enabled and shown; a choice takes the click on its mark.
inline void click(QWidget* root, const QString& name) {
    auto* b = key<QAbstractButton>(root, name);
    QVERIFY2(b, qPrintable(name));
    QVERIFY2(b->isEnabled() && b->isVisibleTo(root), qPrintable(name));
    const QPoint at = qobject_cast<QRadioButton*>(b) ? QPoint(8, b->height() / 2) : b->rect().center();
    QTest::mouseClick(b, Qt::LeftButton, {}, at);
}

inline QDialog* topDialog(const QString& objectName) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == objectName) return d;
    return nullptr;
}

// Answers the sign-in's pasted-credentials fallback: Cancel for a null text, else the text pasted
// and confirmed.
inline void answerSignInFallback(QWidget* fallback, const QString& pasted) {
    if (pasted.isNull()) {
        click(fallback, QStringLiteral("publish_sign_in_cancel"));
        return;
    }
    auto* field = key<QPlainTextEdit>(fallback, QStringLiteral("publish_sign_in_credentials"));
    QVERIFY(field);
    field->setPlainText(pasted);
    click(fallback, QStringLiteral("publish_sign_in_confirm"));
}

// The folders the picker lists, by name, in order.
inline QStringList listed(ui::DriveFolderPicker* p) {
    QStringList names;
    for (const models::DriveFolder& f : p->model()->folders()) names << f.name;
    return names;
}

}  // namespace corlith::test
