// Shared by the develop screens' tests against the fake core: the functions they script and the
// ordinary answers of every call.
#pragma once

#include <QTest>

#include <memory>

#include "services/editor_state.hpp"
#include "support/fake_core.hpp"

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

}  // namespace corlith::test::develop
