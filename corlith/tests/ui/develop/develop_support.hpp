// Shared by the develop screens' tests against the fake core: the functions they script and the
// ordinary answers of every call.
#pragma once

#include <QTest>

#include <memory>

#include "services/editor_state.hpp"
#include "support/fake_core.hpp"

namespace corlith::test::develop {

enum Fn {
    kApplyTonePreview = 8,
    kCanRedo = 10,
    kCanUndo = 11,
    kCurrentHistoryIndex = 18,
    kExecuteCommand = 23,
    kPalette = 26,
    kActiveImageInfo = 29,
    kActiveParams = 30,
    kHistorySummary = 31,
    kPreview = 33,
    kListGroups = 41,
    kListPresets = 44,
    kOpenImage = 47,
    kRedo = 50,
    kSearchCatalog = 58,
    kUndo = 65,
};

// Every call answers something ordinary unless a test scripts it.
inline void defaults(const FakeCore& fake) {
    ordinaryEditorAnswers(fake, previewReply(4, 3));
    fake.byDefault(kApplyTonePreview, ok());
    fake.byDefault(kExecuteCommand, ok().text("cmd_1"));
    fake.byDefault(kUndo, ok().u8(0));
    fake.byDefault(kRedo, ok().u8(0));
}

inline void idle(services::EditorState& e) { until([&] { return !e.isProcessing(); }); }

}  // namespace corlith::test::develop
