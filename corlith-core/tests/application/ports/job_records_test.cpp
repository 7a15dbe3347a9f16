/*
 * Pins the state names and JSON forms of the job records, using the helpers from record_cases.hpp.
 * Well-formed records go through round_trip, which writes them, reads them back with both the text
 * reader and the tree reader, and returns the text for an exact comparison. Accepted texts in
 * another shape go through read_both, and refused ones through check_cases, which compares the
 * full message of each reader.
 */
#include "application/ports/job_records.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace corlith::ports {
namespace {

using testing::check_cases;
using testing::kOk;
using testing::read_both;

TEST(JobRecords, StateNames) {
    const std::pair<JobState, std::string_view> names[] = {
        {JobState::Queued, "queued"},       {JobState::Running, "running"},     {JobState::Paused, "paused"},
        {JobState::Cancelled, "cancelled"}, {JobState::Completed, "completed"}, {JobState::Failed, "failed"},
    };
    for (const auto& [state, name] : names) {
        EXPECT_EQ(job_state_name(state), name);
        EXPECT_EQ(parse_job_state(name), state);
    }
    // Parsing is case-sensitive and has no fallback state: a near miss and an empty text both give
    // nullopt.
    EXPECT_EQ(parse_job_state("Running"), std::nullopt);
    EXPECT_EQ(parse_job_state(""), std::nullopt);
}

TEST(JobRecords, StoredForms) {
    EXPECT_EQ(testing::round_trip(JobProgress{3, 10, std::nullopt}), R"({"completed":3,"total":10,"message":null})");
    // 18446744073709551615 is 2^64 - 1, the largest u64. It has to travel as an integer, because a
    // detour through double would round it up to 2^64.
    EXPECT_EQ(testing::round_trip(JobProgress{18446744073709551615ull, 0, "copying \"a\"\n"}),
              R"({"completed":18446744073709551615,"total":0,"message":"copying \"a\"\n"})");
    EXPECT_EQ(testing::round_trip(RetryPolicy{3, 100}), R"({"max_attempts":3,"base_delay_ms":100})");
    EXPECT_EQ(testing::round_trip(std::vector<ItemError>{}), "[]");
    EXPECT_EQ(testing::round_trip(std::vector<ItemError>{{"img_42", "export failed: x"}, {"DCIM/a.jpg", ""}}),
              R"([{"item_id":"img_42","message":"export failed: x"},{"item_id":"DCIM/a.jpg","message":""}])");

    // Members in any order, others skipped, a missing message is none, the array form holds all three.
    EXPECT_EQ(read_both<JobProgress>(R"({"total":2,"completed":1,"x":3})"), (JobProgress{1, 2, std::nullopt}));
    EXPECT_EQ(read_both<JobProgress>(R"([1,2,"m"])"), (JobProgress{1, 2, "m"}));
    EXPECT_EQ(read_both<RetryPolicy>(R"([0,0])"), (RetryPolicy{0, 0}));
    EXPECT_EQ(read_both<std::vector<ItemError>>(R"([["a","b"]])"), (std::vector<ItemError>{{"a", "b"}}));
}

TEST(JobRecords, ReadingErrors) {
    // Columns count from 1, so the repeated `completed` is reported at column 26, where the second
    // key ends. The tree reader works on an already parsed value: its messages have no position,
    // and the repeat passes there.
    check_cases<JobProgress>({
        {R"({"completed":1})", "missing field `total` at line 1 column 15", "missing field `total`"},
        {"[1,2]", "invalid length 2, expected struct JobProgress with 3 elements at line 1 column 5",
         "invalid length 2, expected struct JobProgress with 3 elements"},
        {R"({"completed":1,"completed":1,"total":2})", "duplicate field `completed` at line 1 column 26", kOk},
        {R"({"completed":-1,"total":2})", "invalid value: integer `-1`, expected u64 at line 1 column 15",
         "invalid value: integer `-1`, expected u64"},
        {R"({"completed":1,"total":2} ,)", "trailing characters at line 1 column 27", nullptr},
    });
    // 4294967296 is 2^32, one above the largest u32, and must be refused rather than wrapped to 0.
    check_cases<RetryPolicy>({
        {R"({"max_attempts":4294967296,"base_delay_ms":0})",
         "invalid value: integer `4294967296`, expected u32 at line 1 column 26",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"max_attempts":3})", "missing field `base_delay_ms` at line 1 column 18", "missing field `base_delay_ms`"},
    });
    check_cases<std::vector<ItemError>>({
        {R"({"item_id":"a","message":"m"})", "invalid type: map, expected a sequence at line 1 column 1",
         "invalid type: map, expected a sequence"},
        {R"([{"item_id":"a"}])", "missing field `message` at line 1 column 16", "missing field `message`"},
    });
}

}  // namespace
}  // namespace corlith::ports
