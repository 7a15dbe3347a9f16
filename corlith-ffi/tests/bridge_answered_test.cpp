// The eight functions the bridge answers itself, over fake services in their cells.
#include <gtest/gtest.h>

#include <vector>

#include "bridge/bridge_answered.hpp"
#include "bridge/prepare.hpp"

namespace {

using namespace corlith::bridge;

// Installs the bridge's own answers into an ApiTable and calls the table's slots directly, with no
// dispatch, worker pool or wire format except in one encoding check. table_with turns two fake
// services into the accessors of ServiceCells, where a null pointer leaves that accessor out. The
// fakes record the arguments they receive and answer preset values, so a test sees both what was
// passed on and what came back. The table reaches a fake through a raw pointer, so the fake has to
// outlive the calls made on the table.
struct FakeEditor final : EditorCellService {
    bool redo = false, undo = false;
    std::int64_t cursor = 0;
    std::vector<std::string> calls;
    bool can_redo() const override { return redo; }
    bool can_undo() const override { return undo; }
    std::int64_t current_history_index() const override { return cursor; }
    void protect_image(std::uint64_t id) override { calls.push_back("protect " + std::to_string(id)); }
    void unprotect_image(std::uint64_t id) override { calls.push_back("unprotect " + std::to_string(id)); }
    bool release_image(std::uint64_t id) override {
        calls.push_back("release " + std::to_string(id));
        // True for a single id, so one fake gives both outcomes: release_image(1) is true and
        // release_image(2) is false.
        return id == 1;
    }
    bool remove_job(std::uint64_t id) override {
        calls.push_back("remove " + std::to_string(id));
        // A different id from release_image's: were the two slots crossed, remove_job(2) would
        // come back false.
        return id == 2;
    }
};

struct FakeImport final : ImportCellService {
    // Grows by one per job, which gives the test two ids to compare: 1, then 2.
    std::uint64_t next = 1;
    std::vector<std::uint64_t> totals;
    std::uint64_t create_import_job(std::uint64_t total) override {
        totals.push_back(total);
        return next++;
    }
};

ApiTable table_with(EditorCellService* editor, ImportCellService* import) {
    ApiTable t;
    ServiceCells cells;
    // Without this line the accessor itself stays empty, which is a different state from an
    // accessor that returns null.
    if (editor != nullptr) cells.editor = [editor] { return editor; };
    if (import != nullptr) cells.import = [import] { return import; };
    install_bridge_answered(t, std::move(cells));
    return t;
}

TEST(BridgeAnswered, BeforeInitEditorEachAnswersItsCellsText) {
    // An accessor that reads an unset cell, and no accessor at all, both mean "not set".
    ApiTable unset = table_with(nullptr, nullptr);
    ApiTable t;
    install_bridge_answered(t, ServiceCells{[] { return static_cast<EditorCellService*>(nullptr); },
                                            [] { return static_cast<ImportCellService*>(nullptr); }});
    // Both ways of being unset have to give the same texts.
    for (const ApiTable* table : {&unset, &t}) {
        const std::string editor(kEditorNotInitialized);
        EXPECT_EQ(table->can_redo().error(), editor);
        EXPECT_EQ(table->can_undo().error(), editor);
        EXPECT_EQ(table->current_history_index().error(), editor);
        EXPECT_EQ(table->protect_image(1).error(), editor);
        EXPECT_EQ(table->unprotect_image(1).error(), editor);
        EXPECT_EQ(table->release_image(1).error(), editor);
        EXPECT_EQ(table->remove_job(1).error(), editor);
        EXPECT_EQ(table->create_import_job(0).error(), std::string(kImportNotInitialized));
    }
    // The length also fixes the reply's size: one code byte, a four-byte length and 49 bytes of
    // text make 54 bytes.
    EXPECT_EQ(kEditorNotInitialized.size(), 49u);
    EXPECT_EQ(kImportNotInitialized.size(), 49u);
}

TEST(BridgeAnswered, TheHistoryQuestionsAnswerTheSessionsValues) {
    FakeEditor e;
    ApiTable t = table_with(&e, nullptr);
    struct Case {
        // The order is undo, then redo; the rows below are written in that order.
        bool undo, redo;
        std::int64_t cursor;
        std::uint32_t index;
    };
    // Empty history, one entry applied, one entry undone, three entries at the last, and a cursor
    // beyond 32 bits (sent as its low 32 bits).
    const Case cases[] = {{false, false, 0, 0}, {true, false, 0, 0}, {false, true, 0, 0},
                          {true, false, 2, 2},  {true, true, -1, 0}, {true, false, (std::int64_t{1} << 32) + 5, 5}};
    // One table serves all rows while the fake changes under it, so an answer remembered from an
    // earlier call would fail. The cursor -1 has to give 0 rather than 4294967295, and 2^32 + 5
    // gives 5.
    for (const Case& c : cases) {
        e.undo = c.undo;
        e.redo = c.redo;
        e.cursor = c.cursor;
        EXPECT_EQ(t.can_undo(), c.undo);
        EXPECT_EQ(t.can_redo(), c.redo);
        EXPECT_EQ(t.current_history_index(), c.index) << c.cursor;
    }
    // On the wire: current_history_index 3 replies 00 03 00 00 00.
    e.cursor = 3;
    ReplyEnvelope r = encode_result<std::uint32_t>(t.current_history_index());
    EXPECT_EQ(std::vector<std::uint8_t>(r.data(), r.data() + r.size()), (std::vector<std::uint8_t>{0, 3, 0, 0, 0}));
}

TEST(BridgeAnswered, TheCacheAndJobOperationsPassTheirIdAndResult) {
    FakeEditor e;
    FakeImport i;
    ApiTable t = table_with(&e, &i);
    EXPECT_TRUE(t.protect_image(7).has_value());
    EXPECT_TRUE(t.unprotect_image(7).has_value());
    EXPECT_EQ(t.release_image(1), true);
    EXPECT_EQ(t.release_image(1 + 1), false);
    EXPECT_EQ(t.remove_job(2), true);
    EXPECT_EQ(t.remove_job(3), false);
    EXPECT_EQ(e.calls, (std::vector<std::string>{"protect 7", "unprotect 7", "release 1", "release 2", "remove 2",
                                                 "remove 3"}));
    // Two import jobs: two ids, the second greater; the total is passed as given.
    const auto first = t.create_import_job(0), second = t.create_import_job(12);
    // Stops here on an error, since the next lines dereference both results.
    ASSERT_TRUE(first && second);
    EXPECT_LT(*first, *second);
    EXPECT_EQ(i.totals, (std::vector<std::uint64_t>{0, 12}));
}

// Each slot looks up its own cell, so a missing editor must not block an import job, nor a missing
// import service an editor question.
TEST(BridgeAnswered, TheOtherCellIsNotRequired) {
    FakeImport i;
    ApiTable only_import = table_with(nullptr, &i);
    EXPECT_TRUE(only_import.create_import_job(0).has_value());
    EXPECT_FALSE(only_import.can_undo().has_value());
    FakeEditor e;
    ApiTable only_editor = table_with(&e, nullptr);
    EXPECT_TRUE(only_editor.can_undo().has_value());
    EXPECT_FALSE(only_editor.create_import_job(0).has_value());
}

}  // namespace
