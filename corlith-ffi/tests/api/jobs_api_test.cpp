// The job functions of the session's registry, camera and card import, and the batch functions.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_test_support.hpp"

namespace corlith::api {
namespace {

using testing::err;
using testing::InitedApi;
using testing::ok;
namespace fx = velquin::fixtures;

class ApiJobs : public InitedApi {};

TEST_F(ApiJobs, TheSessionsJobsThroughTheirStates) {
    EXPECT_EQ(ok(job_diagnostics(), "diagnostics"), R"({"active":0,"pruned":0,"terminal":0})");
    EXPECT_TRUE(ok(list_jobs(), "list").empty());
    EXPECT_EQ(ok(get_job_state(77), "unknown"), std::nullopt);

    const std::uint64_t id = ok(create_job("render", 4), "create");
    JobStateDto s = ok(get_job_state(id), "state").value_or(JobStateDto{});
    EXPECT_EQ(s, (JobStateDto{id, "render", "queued", 0, 4, 0.0f, std::nullopt, 0, false, {}}));
    ok(start_job(id), "start");
    ok(report_job_progress(id, 1, std::string("one")), "progress");
    EXPECT_EQ(err(report_job_progress(id, 0, std::nullopt)),
              "Progress failed: progress cannot move backwards: completed 0 < current 1");
    s = ok(get_job_state(id), "state").value_or(JobStateDto{});
    EXPECT_EQ(s.state, "running");
    EXPECT_EQ(s.progress, 0.25f);
    EXPECT_EQ(s.message, "one");
    EXPECT_FALSE(ok(remove_job(id), "remove running"));

    ok(fail_job(id, "disk full"), "fail");
    s = ok(get_job_state(id), "state").value_or(JobStateDto{});
    EXPECT_EQ(s.state, "failed");
    EXPECT_EQ(s.message, "disk full");
    // Jobs made here may be tried three times.
    EXPECT_EQ(s.retryable, s.attempts < 3) << s.attempts;
    EXPECT_EQ(ok(job_diagnostics(), "diagnostics"), R"({"active":0,"pruned":0,"terminal":1})");
    EXPECT_EQ(err(complete_job(id)), "Complete failed: invalid transition from Failed to Completed");
    EXPECT_EQ(ok(list_jobs(), "list").size(), 1u);
    EXPECT_TRUE(ok(remove_job(id), "remove"));
    EXPECT_EQ(ok(get_job_state(id), "removed"), std::nullopt);
    EXPECT_EQ(ok(job_diagnostics(), "diagnostics"), R"({"active":0,"pruned":1,"terminal":0})");

    struct Row {
        std::string got, want;
    };
    const Row rows[] = {
        {err(start_job(99)), "Start job failed: job job_99 not found"},
        {err(complete_job(99)), "Complete failed: job job_99 not found"},
        {err(cancel_job(99)), "Cancel failed: job job_99 not found"},
        {err(fail_job(99, "m")), "Fail job failed: job job_99 not found"},
        {err(report_job_progress(99, 1, std::nullopt)), "Progress failed: job job_99 not found"},
        {err(cancel_import(99)), "Cancel import failed: job job_99 not found"},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want);
}

TEST_F(ApiJobs, ACardImportRunsAsAnImportJobIntoDatedFolders) {
    const auto card = data.path() / "card" / "DCIM";
    write_jpeg("card/DCIM/IMG_0001.JPG", 40, 30);
    write_camera_jpeg("card/DCIM/IMG_0002.JPG", 40, 30);
    ASSERT_TRUE(fx::write_dng(card / "IMG_0002.DNG", fx::DngOptions{}));
    const auto dest = data.path() / "library";

    const std::uint64_t job = ok(create_import_job(0), "create");
    EXPECT_EQ(err(run_import(job, card.string(), "card", "{date}/{name}", dest.string())),
              "Invalid destination template: unknown token `{name}` in destination template");
    EXPECT_FALSE(std::filesystem::exists(dest));  // nothing was touched

    const ImportSummaryDto summary =
        ok(run_import(job, card.string(), "card", "{date}/{base_name}.{ext}", dest.string()), "run");
    EXPECT_EQ(summary, (ImportSummaryDto{3, 0, 0, false, 3, true}));  // the images added, one stack among them
    const JobStateDto state = ok(import_job_state(job), "state").value_or(JobStateDto{});
    EXPECT_EQ(state.kind, "import");
    EXPECT_EQ(state.state, "completed");
    EXPECT_EQ(state.completed, 3u);
    EXPECT_FALSE(state.retryable);
    EXPECT_EQ(ok(list_import_jobs(), "list").size(), 1u);
    EXPECT_EQ(ok(get_job_state(job), "not a session job"), std::nullopt);

    // The imported files are in the catalog, stacked as a RAW+JPEG pair.
    EXPECT_EQ(nlohmann::json::parse(ok(search_catalog("{}"), "search")).size(), 3u);
    EXPECT_EQ(nlohmann::json::parse(ok(list_groups(), "groups")).size(), 1u);
    std::size_t files = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dest))
        if (e.is_regular_file()) ++files;
    EXPECT_EQ(files, 3u);

    // A second run of the same files skips them all.
    const std::uint64_t again = ok(create_import_job(0), "create");
    EXPECT_EQ(ok(run_import(again, card.string(), "card", "{date}/{base_name}.{ext}", dest.string()), "rerun"),
              (ImportSummaryDto{0, 3, 0, false, 0, false}));
    EXPECT_TRUE(err(run_import(4242, card.string(), "card", "{date}/{base_name}.{ext}", dest.string()))
                    .starts_with("Import failed: "));
    EXPECT_TRUE(list_volumes().has_value()) << err(list_volumes());
}

TEST_F(ApiJobs, TheBatchesReadTheirArgumentsAfterTheCell) {
    const std::string profile = R"({"name":"p","format":"Jpeg","quality":90,"filename_template":"{image_name}",)"
                                R"("collision_policy":"AutoRename","watermark_layers":[]})";
    EXPECT_EQ(err(export_batch({1}, data.path().string(), "", std::nullopt)),
              "Invalid export profile JSON: EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(err(export_batch({1}, data.path().string(), R"({"name":"p","format":"jpeg"})", std::nullopt)),
              "Invalid export profile JSON: unknown variant `jpeg`, expected one of `Jpeg`, `Png`, `Tiff`, `Webp` at line 1 column 27");
    std::string loud = profile;
    loud.replace(loud.find("90"), 2, "101");
    EXPECT_EQ(err(export_batch({1}, data.path().string(), loud, std::nullopt)),
              "Batch export failed: invalid export profile: Encoder quality 101 is out of range (0-100)");
    EXPECT_TRUE(ok(list_jobs(), "jobs").empty());  // no job was left behind
    // An id the catalog does not know is an item error of a batch that completes.
    const std::uint64_t job = ok(export_batch({1}, (data.path() / "out").string(), profile, std::nullopt), "export");
    const auto state = ok(get_job_state(job), "export job");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->state, "completed");
    ASSERT_EQ(state->item_errors.size(), 1u);
    EXPECT_EQ(state->item_errors[0].message, "catalog error: Not found: no catalog entry for img_1");

    const std::string request = R"({"items":[],"album":"None"})";
    EXPECT_EQ(err(publish_batch("[", std::nullopt, "Dropbox")),
              "Invalid publish request JSON: EOF while parsing a list at line 1 column 1");
    EXPECT_EQ(err(publish_batch(request, std::nullopt, "Dropbox")), "Unknown provider: Dropbox");
    // Neither batch needs the network: one has no items, the other's only file cannot be read.
    const std::uint64_t empty = ok(publish_batch(request, std::nullopt, "GoogleDrive"), "empty publish");
    EXPECT_EQ(ok(get_job_state(empty), "empty publish job"),
              (JobStateDto{empty, "publish", "completed", 0, 0, 0.0f, std::nullopt, 0, false, {}}));
    const std::string gone = (data.path() / "gone.jpg").string();
    const std::string one = R"({"items":[{"image_id":5,"source":{"Rendered":{"artifact_path":")" + gone +
                            R"(","explanation":{"summary":""}}},"idempotency_key":"k"}],"album":"None"})";
    const std::uint64_t failed = ok(publish_batch(one, std::nullopt, "google photos"), "publish");
    EXPECT_EQ(ok(get_job_state(failed), "publish job"),
              (JobStateDto{failed, "publish", "completed", 1, 1, 1.0f, std::nullopt, 0, false,
                           {{"img_5", "could not read source file " + gone + ": No such file or directory"}}}));
}

}  // namespace
}  // namespace corlith::api
