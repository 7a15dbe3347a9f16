// Shared by the develop screens' tests against the fake core: the functions they script, the
// ordinary answers of every call, the AdjustTone commands as the core receives them, and the
// editor state the screens run on.
#pragma once

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <memory>
#include <vector>

#include "services/editor_state.hpp"
#include "support/fake_core.hpp"
#include "ui/develop/tone_panel.hpp"
#include "ui/develop/viewport.hpp"

namespace corlith::test::develop {

// Every call answers something ordinary unless a test scripts it.
inline void defaults(const FakeCore& fake) {
    ordinaryEditorAnswers(fake, previewReply(4, 3));
    fake.byDefault(fn::apply_tone_preview, ok());
    fake.byDefault(fn::execute_command, ok().text("cmd_1"));
    fake.byDefault(fn::undo, ok().u8(0));
    fake.byDefault(fn::redo, ok().u8(0));
}

inline void idle(services::EditorState& e) { until([&] { return !e.isProcessing(); }); }

// A fresh editor state, the test image open in it when asked; false when it did not open.
inline bool newEditor(std::unique_ptr<services::EditorState>& editor, bool withImage = true) {
    editor = std::make_unique<services::EditorState>();
    return !withImage || await(editor->image().openImage("/p/a.jpg")).has_value();
}

// The editor state gone once its work has ended (the screens on it are gone first).
inline void dropEditor(std::unique_ptr<services::EditorState>& editor) {
    if (editor) idle(*editor);
    editor.reset();
}

struct DevelopWindow {
    ui::DevelopViewport* viewport;
    ui::TonePanel* panel;
};

// `window` laid out as the develop screen: the viewport, and the tone panel 320 wide beside it.
inline DevelopWindow developWindow(QWidget& window, services::EditorState& editor) {
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    auto* viewport = new ui::DevelopViewport(editor, &window);
    auto* panel = new ui::TonePanel(editor, &window);
    panel->setFixedWidth(320);
    row->addWidget(viewport, 1);
    row->addWidget(panel);
    return {viewport, panel};
}

// The AdjustTone object of a command or live preview the core received.
inline QJsonObject adjustToneOf(const FakeCoreCall& c) {
    return QJsonDocument::fromJson(Calls::textAt(c).toUtf8()).object()["AdjustTone"].toObject();
}

// Each recorded call of `function`, read by `read`.
template <class Read>
auto readCalls(const Calls& calls, int function, Read read) {
    std::vector<decltype(read(std::declval<const FakeCoreCall&>()))> out;
    for (const auto& c : calls.of(function)) out.push_back(read(c));
    return out;
}

}  // namespace corlith::test::develop
