// Shared by the UI tests against the real core library: the kit's fonts and theme, the library
// loaded, an editor state on a fresh catalog, and generated photos written and opened. The
// helpers fail the slot they run in; a caller that goes on after one checks
// QTest::currentTestFailed().
#pragma once

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

#include "image_fixtures.hpp"
#include "services/editor_state.hpp"
#include "support/fake_core.hpp"
#include "ui/kit/kit_assets.hpp"
#include "ui/kit/vornui_theme.hpp"

namespace corlith::test {

// The kit's fonts and theme installed, the core in `coreDir` loaded, and `editor` a state on a
// fresh catalog (and data folder) under `dir`, its selections made by `masks` (none: no masks).
inline void startRealCore(const QTemporaryDir& dir, const char* coreDir, std::unique_ptr<services::EditorState>& editor,
                          int timeoutMs, std::unique_ptr<services::MaskCoordinator> masks = nullptr) {
    QVERIFY(dir.isValid());
    QVERIFY(ui::loadKitFonts());
    ui::installAppTheme(*qApp, ui::buildVornuiTheme());
    qputenv("XDG_DATA_HOME", dir.filePath("share").toUtf8());
    loadCoreFrom(coreDir);
    editor = std::make_unique<services::EditorState>(std::move(masks));
    auto init = await(editor->initialize(dir.filePath("data/catalog.db")), timeoutMs);
    QVERIFY2(init.has_value(), init ? "" : qPrintable(init.error()));
}

// The state gone and the workers' last results handed back.
inline void stopRealCore(std::unique_ptr<services::EditorState>& editor) {
    editor.reset();
    QThreadPool::globalInstance()->waitForDone();
    settle();
}

// `picture` written to `path` as a JPEG of `quality`, then opened in `editor`.
inline void openPhoto(services::EditorState& editor, const QString& path, const velquin::fixtures::Rgba8& picture,
                      int quality, int timeoutMs) {
    auto written = velquin::fixtures::write_jpeg(path.toStdString(), picture, quality);
    QVERIFY2(written, written ? "" : written.error().c_str());
    auto opened = await(editor.image().openImage(path), timeoutMs);
    QVERIFY2(opened, opened ? "" : qPrintable(opened.error()));
}

}  // namespace corlith::test
