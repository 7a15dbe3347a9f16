// Shared by the filmstrip, history panel and frame tests: the fake core answering an ordinary editor,
// catalog listings of generated image files, and colour checks on grabbed pixels.
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QTabBar>
#include <QTest>

#include <cstdlib>
#include <vector>

#include "support/fake_core.hpp"

namespace corlith::test {

// Every call the panels lead to answers something ordinary unless a test scripts it.
inline void ordinaryEditor(const FakeCore& fake) {
    ordinaryEditorAnswers(fake, previewReply(2, 1));
    fake.byDefault(fn::get_thumbnail, ok().u8(0));  // no stored thumbnail: the file itself
    fake.byDefault(fn::jump_to_history_index, ok());
}

struct ListedFile {
    int id;
    QString path;
};

// A catalog listing of the files, ids as given.
inline QString catalogJson(const std::vector<ListedFile>& files) {
    QJsonArray rows;
    for (const ListedFile& f : files)
        rows.append(QJsonObject{{"image_id", f.id}, {"file_path", f.path}, {"file_name", QFileInfo(f.path).fileName()}});
    return QString::fromUtf8(QJsonDocument(rows).toJson(QJsonDocument::Compact));
}

// Clicks the tab a user knows by this text, in whichever tab bar under `root` holds it; false when
// there is none.
inline bool clickTab(QWidget* root, const QString& text) {
    for (QTabBar* bar : root->findChildren<QTabBar*>())
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i) == text) {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
                return true;
            }
    return false;
}

inline bool near(QRgb a, QRgb b, int tolerance = 6) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

inline QString hex(QRgb c) { return QString::number(c & 0xFFFFFF, 16).rightJustified(6, '0'); }

// Where the tests keep the screenshots they take, to be looked at.
inline QString screenshotPath(const QString& name) {
    const QString dir = QDir::current().absoluteFilePath("screenshots");
    QDir().mkpath(dir);
    return dir + "/" + name;
}

}  // namespace corlith::test
