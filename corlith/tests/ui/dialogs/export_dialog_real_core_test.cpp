// The batch export dialog against the real core library, on a catalog of two generated photos in a
// temporary XDG_DATA_HOME: the files each collision policy leaves in the folder ("a (1).png" beside
// "a.png" under auto-rename), one fixed file name for two images, the outcome's words; a folder
// that cannot be written, with a clear error and no file left behind; and a resized JPEG with a
// tiled text watermark that changes the picture. The dialog is saved as a screenshot.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <array>
#include <functional>

#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "support/real_core.hpp"
#include "ui/dialogs/export_dialog.hpp"
#include "ui/kit/slider.hpp"
#include "ui/library/library_support.hpp"

using namespace corlith;
using services::EditorState;
using ui::ExportDialog;
namespace fx = velquin::fixtures;

namespace {

constexpr int kSlow = 120000;

QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

template <class W>
W* key(QWidget* d, const char* name) {
    W* w = d->findChild<W*>(name);
    if (!w) qWarning("no %s in the dialog", name);
    return w;
}

QString text(QWidget* d, const char* name) {
    auto* l = key<QLabel>(d, name);
    return l && l->isVisibleTo(d) ? l->text() : QString();
}

}  // namespace

class ExportDialogRealCoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<EditorState> editor_;
    test::ScriptedDialogs dialogs_;
    std::vector<QString> ids_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // One run through the dialog into `folder` with the controls set by `set`; the dialog kept for
    // a look at what it shows.
    std::unique_ptr<ExportDialog> run(const QString& folder, const std::function<void(ExportDialog*)>& set) {
        auto d = std::make_unique<ExportDialog>(*editor_, dialogs_, ids_);
        d->setDestination(folder);
        d->show();
        set(d.get());
        QTest::mouseClick(key<QAbstractButton>(d.get(), "export_start"), Qt::LeftButton);
        if (!d->running()) {
            QTest::qFail("the run did not start", __FILE__, __LINE__);
            return d;
        }
        if (!QTest::qWaitFor([&] { return !d->running(); }, kSlow)) QTest::qFail("the run did not end", __FILE__, __LINE__);
        return d;
    }

private slots:
    void initTestCase() {
        test::startRealCore(dir_, CORE_LIBRARY_DIR, editor_, kSlow);
        QDir().mkpath(path("photos"));
        for (auto [name, seed] : {std::pair{"a.jpg", 1u}, std::pair{"b.jpg", 2u}}) {
            auto written = fx::write_jpeg((path("photos") + "/" + name).toStdString(), fx::photo(96, 64, seed), 92);
            QVERIFY2(written, written ? "" : written.error().c_str());
        }
        auto imported = test::await(editor_->catalog().importCatalogFolder(path("photos")), kSlow);
        QVERIFY2(imported, imported ? "" : qPrintable(imported.error()));
        for (const models::CatalogEntry& e : editor_->catalog().catalogEntries()) ids_.push_back(e.imageId);
        QCOMPARE(int(ids_.size()), 2);
    }

    void cleanupTestCase() { test::stopRealCore(editor_); }

    // Run after run into one folder: the names each policy leaves there and what the outcome says.
    void namesUnderEachPolicy() {
        const QString out = path("out");
        QDir().mkpath(out);
        struct Run {
            const char* what;
            int policy;  // the drop-down's row: overwrite, skip, auto-rename
            const char* fileName;
            QStringList files;
            const char* outcome;
        };
        const std::vector<Run> runs{
            {"the first export", 0, "{image_name}", {"a.png", "b.png"}, "Exported 2 of 2 images"},
            {"auto-rename writes beside them", 2, "{image_name}", {"a (1).png", "a.png", "b (1).png", "b.png"}, "Exported 2 of 2 images"},
            {"skip leaves them", 1, "{image_name}", {"a (1).png", "a.png", "b (1).png", "b.png"}, "Exported 2 of 2 images"},
            {"overwrite replaces them", 0, "{image_name}", {"a (1).png", "a.png", "b (1).png", "b.png"}, "Exported 2 of 2 images"},
            {"one name for two images, auto-renamed", 2, "same",
             {"a (1).png", "a.png", "b (1).png", "b.png", "same (1).png", "same.png"}, "Exported 2 of 2 images"},
        };
        const QDateTime long_ago(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
        for (const Run& r : runs) {
            // Marked old, so that a file written again shows it.
            for (const QString& f : filesIn(out)) {
                QFile file(out + "/" + f);
                QVERIFY(file.open(QIODevice::ReadWrite));
                QVERIFY(file.setFileTime(long_ago, QFileDevice::FileModificationTime));
            }
            auto d = run(out, [&](ExportDialog* d) {
                key<QComboBox>(d, "export_collision")->setCurrentIndex(r.policy);
                key<QLineEdit>(d, "export_filename")->setText(r.fileName);
            });
            QVERIFY2(!d->error(), qPrintable(QString("%1: %2").arg(r.what, d->error().value_or(""))));
            QVERIFY2(filesIn(out) == r.files, qPrintable(QString("%1: %2").arg(r.what, filesIn(out).join(", "))));
            QVERIFY2(d->progress() && d->progress()->isTerminal(), r.what);
            if (r.outcome) {
                QCOMPARE(text(d.get(), "export_outcome"), QString(r.outcome));
                QCOMPARE(text(d.get(), "export_item_errors"), QString());
            }
            // Skip writes nothing; every other run writes its two files again.
            int written = 0;
            for (const QString& f : filesIn(out)) written += QFileInfo(out + "/" + f).lastModified() != long_ago;
            QVERIFY2(written == (r.policy == 1 ? 0 : 2), qPrintable(QString("%1: %2 written").arg(r.what).arg(written)));
        }
        for (const QString& f : filesIn(out)) QVERIFY2(!QImage(out + "/" + f).isNull(), qPrintable(f));
    }

    // A folder that cannot be written: the dialog says so clearly, and nothing is left behind.
    void anUnwritableFolder() {
        const QString root = path("blocked");
        QDir().mkpath(root);
        QFile inTheWay(root + "/file.txt");
        QVERIFY(inTheWay.open(QIODevice::WriteOnly));
        inTheWay.close();
        std::vector<QString> folders{root + "/file.txt/sub"};
        if (geteuid() != 0) {
            // Permissions bind everyone but the superuser.
            QDir().mkpath(root + "/read-only");
            QFile::setPermissions(root + "/read-only", QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            folders.push_back(root + "/read-only");
        }
        for (const QString& folder : folders) {
            auto d = run(folder, [](ExportDialog*) {});
            const QString said = d->error().value_or(text(d.get(), "export_item_errors"));
            QVERIFY2(!said.isEmpty(), qPrintable(folder));
            QVERIFY2(said.contains("Not a directory") || said.contains("Permission denied") || said.contains("IO error"),
                     qPrintable(said));
            QVERIFY2(text(d.get(), "export_outcome") != "Exported 2 of 2 images", qPrintable(folder));
        }
        QCOMPARE(filesIn(root), QStringList({"file.txt"}));
        if (geteuid() != 0) QCOMPARE(filesIn(root + "/read-only"), QStringList());
    }

    // A JPEG at a long edge of 40 pixels; PNGs with and without a tiled text watermark, which is
    // in the pixels.
    void resizedAndWatermarked() {
        const QString small = path("small");
        const QString plain = path("plain");
        const QString marked = path("marked");
        auto sized = run(small, [](ExportDialog* d) {
            key<QComboBox>(d, "export_format")->setCurrentIndex(0);
            key<QCheckBox>(d, "export_resize")->setChecked(true);
            key<QSpinBox>(d, "export_resize_pixels")->setValue(40);
        });
        QVERIFY(!sized->error());
        QCOMPARE(filesIn(small), QStringList({"a.jpg", "b.jpg"}));
        for (const char* f : {"a.jpg", "b.jpg"}) QCOMPARE(QImage(small + "/" + f).size(), QSize(40, 27));

        auto first = run(plain, [](ExportDialog*) {});
        QVERIFY(!first->error());
        // Changed pixels in each quarter of a.png, against the plain export.
        const auto changes = [&](const QString& folder) {
            const QImage a(plain + "/a.png"), b(folder + "/a.png");
            std::array<int, 4> quarter{};  // top left, top right, bottom left, bottom right
            if (a.size() != b.size()) return quarter;
            for (int y = 0; y < a.height(); ++y)
                for (int x = 0; x < a.width(); ++x)
                    if (a.pixel(x, y) != b.pixel(x, y)) ++quarter[std::size_t((y >= a.height() / 2) * 2 + (x >= a.width() / 2))];
            return quarter;
        };
        const auto mark = [](bool tiled) {
            return [tiled](ExportDialog* d) {
                key<QCheckBox>(d, "export_watermark_toggle")->setChecked(true);
                key<QLineEdit>(d, "export_watermark_text")->setText("MARK {image_name}");
                key<ui::VornSlider>(d, "export_watermark_opacity")->setValue(1.0);
                key<ui::VornSlider>(d, "export_watermark_scale")->setValue(0.4);
                key<QCheckBox>(d, "export_watermark_tile")->setChecked(tiled);
            };
        };
        auto single = run(marked, mark(false));
        QVERIFY(!single->error());
        QCOMPARE(filesIn(marked), QStringList({"a.png", "b.png"}));
        // Bottom right, inside the picture: the top half untouched.
        const std::array<int, 4> one = changes(marked);
        QVERIFY2(one[3] > 20 && one[0] == 0 && one[1] == 0,
                 qPrintable(QString("%1 %2 %3 %4").arg(one[0]).arg(one[1]).arg(one[2]).arg(one[3])));
        auto d = run(marked, mark(true));
        QVERIFY(!d->error());
        QCOMPARE(text(d.get(), "export_outcome"), QString("Exported 2 of 2 images"));
        // Tiled across the whole picture.
        const std::array<int, 4> all = changes(marked);
        for (int q : all) QVERIFY2(q > 20, qPrintable(QString("%1 %2 %3 %4").arg(all[0]).arg(all[1]).arg(all[2]).arg(all[3])));
        QDir().mkpath(SCREENSHOT_DIR);
        d->resize(d->width(), 900);
        QVERIFY(d->grab().save(QString(SCREENSHOT_DIR) + "/export_dialog_outcome.png"));
    }
};

QTEST_MAIN(ExportDialogRealCoreTest)
#include "export_dialog_real_core_test.moc"
