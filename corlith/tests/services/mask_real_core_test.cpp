// The mask selections against the real core library (libcorlith_ffi.so of this build) on a photo
// made by the fixture generator, with no model files anywhere (a fresh data folder): each selection
// gives a layer carrying the core's mask of the preview, linked to the core's layer, and says that
// the simple mask stood in for the model where a model would have made it. The masks, washed red
// over the preview, are saved under the build folder.
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "services/image_state.hpp"
#include "support/fake_core.hpp"
#include "support/real_core.hpp"

using namespace corlith;
using services::EditorState;
namespace fx = velquin::fixtures;

namespace {

constexpr int kTimeoutMs = 60000;

int at(const models::MaskLayer& l, int x, int y) {
    return static_cast<unsigned char>(l.bytes->at(qsizetype(y) * l.width + x));
}

// The preview with the mask washed red over it, saved for a person to look at.
void saveLook(const QImage& preview, const models::MaskLayer& layer, const QString& name) {
    QImage look = preview.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage wash = models::maskOverlayImage(*layer.bytes, layer.width, layer.height, layer.inverted);
    QPainter p(&wash);
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(wash.rect(), QColor(0xEF, 0x44, 0x44, 107));
    p.end();
    QPainter onto(&look);
    onto.drawImage(look.rect(), wash);
    onto.end();
    QDir().mkpath(ARTEFACT_DIR);
    look.save(QString(ARTEFACT_DIR) + "/" + name + ".png");
}

}  // namespace

class MaskRealCoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::unique_ptr<EditorState> editor_;

    models::MaskLayer newest() const { return editor_->image().maskLayers().back(); }
    void idle() { test::until([&] { return !editor_->isProcessing(); }, kTimeoutMs); }

private slots:
    void initTestCase() {
        test::startRealCore(dir_, CORE_LIBRARY_DIR, editor_, kTimeoutMs);
        if (QTest::currentTestFailed()) return;
        test::openPhoto(*editor_, dir_.filePath("photo.jpg"), fx::photo(1500, 1000, 5), 92, kTimeoutMs);
        idle();
    }
    void cleanupTestCase() { test::stopRealCore(editor_); }

    void subjectGivesTheCoresSimpleMask() {
        const std::size_t before = editor_->image().maskLayers().size();
        test::await(editor_->image().selectSubject(), kTimeoutMs);
        QCOMPARE(editor_->image().maskLayers().size(), before + 1);
        const models::MaskLayer layer = newest();
        QCOMPARE(layer.label, QString("Subject"));
        QCOMPARE(layer.width, editor_->image().previewWidth());
        QCOMPARE(layer.height, editor_->image().previewHeight());
        QCOMPARE(layer.bytes->size(), qsizetype(layer.width) * layer.height);
        QVERIFY(layer.coreLayerId && !layer.coreLayerId->isEmpty());
        QVERIFY(layer.simpleMaskStoodIn);
        QCOMPARE(editor_->image().activeMaskId().value_or(""), layer.id);
        // A mask, not a fill: the centre is more the subject's than a corner.
        QVERIFY(at(layer, layer.width / 2, layer.height / 2) > at(layer, 2, 2));
        saveLook(editor_->image().previewImage(), layer, "subject_simple_mask");
        idle();
    }

    void backgroundAndPoint() {
        test::await(editor_->image().selectBackground(), kTimeoutMs);
        const models::MaskLayer background = newest();
        QCOMPARE(background.label, QString("Background"));
        QVERIFY(background.coreLayerId);
        QVERIFY(background.simpleMaskStoodIn);
        QVERIFY(at(background, background.width / 2, background.height / 2) < at(background, 2, 2));

        // No model makes a clicked object's mask: nothing stood in for one.
        test::await(editor_->image().selectPoint({0.25, 0.5}), kTimeoutMs);
        const models::MaskLayer point = newest();
        QCOMPARE(point.label, QString("Object (25%, 50%)"));
        QVERIFY(point.coreLayerId);
        QVERIFY(!point.simpleMaskStoodIn);
        QCOMPARE(point.width, editor_->image().previewWidth());
        saveLook(editor_->image().previewImage(), point, "point_mask");
        QCOMPARE(editor_->image().maskLayers().size(), std::size_t(3));
        idle();
    }
};

QTEST_MAIN(MaskRealCoreTest)
#include "mask_real_core_test.moc"
