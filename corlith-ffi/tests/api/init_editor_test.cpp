// init_editor on a temporary data folder: what it fills, a second call, a path that is no
// database, and the one job-id source of both registries.
#include <gtest/gtest.h>

#include <fstream>

#include "api/api.hpp"
#include "api_test_support.hpp"
#include "job_store/job_store_adapter.hpp"

namespace corlith::api {
namespace {

using testing::err;
using testing::ok;
using testing::TempFolder;

TEST(ApiInitEditor, FillsEveryCellOnceAndASecondCallKeepsTheFirstServices) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const std::string db = (data.path() / "a" / "catalog.db").string();
    ok(init_editor(db), "init");
    EXPECT_TRUE(editor_cell().get());
    EXPECT_TRUE(import_cell().get());
    EXPECT_TRUE(account_cell().get());
    EXPECT_TRUE(drive_folder_browser_cell().get());
    ASSERT_TRUE(oauth_sign_in_cell().get());
    auto* first_editor = editor_cell().get();
    auto* first_sign_in = oauth_sign_in_cell().get();
    const std::uint64_t job = ok(create_job("k", 2), "job");

    EXPECT_EQ(err(init_editor(db)), "Account already initialized. init_editor() must be called only once.");
    EXPECT_EQ(editor_cell().get(), first_editor);
    EXPECT_EQ(oauth_sign_in_cell().get(), first_sign_in);
    // The first session works on: its job is there, and the functions answer.
    EXPECT_TRUE(ok(get_job_state(job), "state").has_value());
    EXPECT_EQ(ok(job_diagnostics(), "diagnostics"), R"({"active":1,"pruned":0,"terminal":0})");
    EXPECT_EQ(ok(get_active_image_info(), "info"), std::nullopt);
    EXPECT_EQ(ok(undo(), "undo"), std::nullopt);
    EXPECT_TRUE(list_volumes().has_value());
}

TEST(ApiInitEditor, APathThatIsNoDatabaseLeavesEveryCellEmptyAndALaterCallMayTryAgain) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    std::ofstream(data.path() / "file") << "x";
    const std::string r = err(init_editor((data.path() / "file" / "catalog.db").string()));
    EXPECT_TRUE(r.starts_with("Failed to init catalog: ")) << r;
    EXPECT_TRUE(testing::cells_are_empty());

    std::ofstream(data.path() / "not_sqlite.db") << std::string(4096, 'x');
    const std::string r2 = err(init_editor((data.path() / "not_sqlite.db").string()));
    EXPECT_TRUE(r2.starts_with("Failed to init catalog: ")) << r2;
    EXPECT_TRUE(testing::cells_are_empty());

    ok(init_editor((data.path() / "good.db").string()), "retry");
    EXPECT_FALSE(testing::cells_are_empty());
}

// Both registries draw from one source that starts above the largest stored id, so a session job
// and an import job never share a row of the job store.
TEST(ApiInitEditor, JobIdsComeFromOneSourceAboveTheStoredJobs) {
    CORLITH_REQUIRE_FRESH_CELLS();
    TempFolder data;
    const auto db = data.path() / "catalog.db";
    {
        auto store = job_store::JobStoreAdapter::open(db);
        ASSERT_TRUE(store) << store.error();
        ports::JobRecord old;
        old.id = 41;
        old.kind = "export";
        old.state = errors::JobState::Completed;
        ASSERT_TRUE((*store)->save_job(old));
    }
    ok(init_editor(db.string()), "init");
    EXPECT_EQ(ok(create_job("k", 1), "job"), 42u);
    EXPECT_EQ(ok(create_import_job(0), "import job"), 43u);
    EXPECT_EQ(ok(create_job("k", 1), "job"), 44u);
    EXPECT_EQ(ok(get_job_state(43), "state"), std::nullopt);  // an import job, not the session's
    ASSERT_TRUE(ok(import_job_state(43), "import state").has_value());
    EXPECT_EQ(ok(import_job_state(42), "import state"), std::nullopt);
}

}  // namespace
}  // namespace corlith::api
