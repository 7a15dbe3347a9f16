/*
 * Checks how account records are read from JSON and written back: OAuth credentials, the sign-in
 * state, stored account metadata and drive folders. The helpers from record_cases.hpp run an input
 * through two readers, one working on the text and one on an already parsed tree, so an error row
 * holds two messages and a line and column can appear only in the first. Credentials also go
 * through an argument reader, which answers the failures tried here with one fixed text instead of
 * those messages.
 */
#include "application/ports/account_records.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace corlith::ports {
namespace {

using testing::check_cases;
using testing::kOk;
using testing::read_both;
using testing::with;

// Holds the required members only. Tests extend it by replacing the account id value together with
// its comma, so an added member lands between account_id and token_type and the commas still match
// up.
const std::string kCredentials = R"({"access_token":"a","refresh_token":"r","account_id":"u","token_type":"Bearer"})";
constexpr const char* kBadCredentials =
    "Invalid OAuth credentials JSON; paste credentials captured from the OAuth handshake";

// A missing lifetime and a null one both give nullopt, and an unknown member such as scope is
// skipped whatever it holds.
TEST(OAuthCredentialsJson, ReadsWithAndWithoutLifetime) {
    const OAuthCredentials plain{"a", "r", "u", std::nullopt, "Bearer"};
    EXPECT_EQ(read_both<OAuthCredentials>(kCredentials), plain);
    EXPECT_EQ(read_both<OAuthCredentials>(with(kCredentials, R"("u",)", R"("u","expires_in_secs":null,)")), plain);
    EXPECT_EQ(read_both<OAuthCredentials>(with(kCredentials, R"("u",)", R"("u","expires_in_secs":3599,)")).expires_in_secs,
              3599u);
    EXPECT_EQ(read_both<OAuthCredentials>(with(kCredentials, R"("u",)", R"("u","scope":{"x":[1]},)")), plain);
    // Values go by position in the array form, so an absent lifetime still needs its null:
    // token_type comes fifth and is required.
    EXPECT_EQ(read_both<OAuthCredentials>(R"(["a","r","u",null,"Bearer"])"), plain);
    // Empty tokens are the account service's to refuse.
    EXPECT_EQ(read_both<OAuthCredentials>(with(kCredentials, R"("a")", R"("")")).access_token, "");
}

// Broken syntax, wrong types, a repeated member and a wrong element count must all look the same
// to a caller of the argument reader.
TEST(OAuthCredentialsJson, EveryFailureGivesTheFixedText) {
    const std::string failures[] = {
        "",
        "{}",
        R"({"access_token":"a","refresh_token":"r","account_id":"u"})",
        with(kCredentials, R"("u",)", R"("u","expires_in_secs":-1,)"),
        with(kCredentials, R"("u",)", R"("u","expires_in_secs":3599.5,)"),
        with(kCredentials, R"("u",)", R"("u","expires_in_secs":"3599",)"),
        with(kCredentials, R"("a",)", R"("a","access_token":"a",)"),
        R"(["a","r","u",null])",
        R"(["a","r","u",null,"Bearer",1])",
        kCredentials + " x",
    };
    for (const std::string& text : failures) {
        // All inputs share the assertions below, so the trace is what tells which one failed.
        SCOPED_TRACE(text);
        auto r = read_oauth_credentials_argument(text);
        // Ends the test if the read succeeded, because error() on the next line needs a failed
        // result.
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), kBadCredentials);
    }
    // Shows that the reader does not simply refuse everything.
    EXPECT_EQ(read_oauth_credentials_argument(kCredentials)->account_id, "u");
    // The record's own messages, which the argument reader keeps to itself.
    check_cases<OAuthCredentials>({
        {with(kCredentials, R"("u",)", R"("u","expires_in_secs":-1,)"),
         "invalid value: integer `-1`, expected u64 at line 1 column 77", "invalid value: integer `-1`, expected u64"},
        {R"(["a","r","u",null])", "invalid length 4, expected struct OAuthCredentials with 5 elements at line 1 column 18",
         "invalid length 4, expected struct OAuthCredentials with 5 elements"},
    });
}

TEST(OAuthCredentialsJson, RoundTrip) {
    // The lifetime is the largest unsigned 64-bit value, and the quote inside the token has to be
    // escaped on writing and restored on reading.
    testing::round_trip(OAuthCredentials{"ya29.a\"b", "1//r", "user@example.com", 18446744073709551615ull, "Bearer"});
    testing::round_trip(OAuthCredentials{"", "", "", std::nullopt, ""});
}

// An alternative without fields is written as its bare name, one with fields as an object whose
// single key is the name.
TEST(AccountStateJson, Forms) {
    EXPECT_EQ(testing::round_trip(AccountState{AccountSignedOut{}}), R"("SignedOut")");
    EXPECT_EQ(testing::round_trip(AccountState{AccountSignedIn{"u@example.com", 1700000000, true}}),
              R"({"SignedIn":{"account_id":"u@example.com","access_token_expires_at":1700000000,"needs_refresh":true}})");
    EXPECT_EQ(testing::round_trip(AccountState{AccountSignedIn{"u", std::nullopt, false}}),
              R"({"SignedIn":{"account_id":"u","access_token_expires_at":null,"needs_refresh":false}})");
    // The expiry may be left out on reading, although writing puts an explicit null.
    EXPECT_EQ(read_both<AccountState>(R"({"SignedIn":{"account_id":"u","needs_refresh":false}})"),
              AccountState(AccountSignedIn{"u", std::nullopt, false}));
    // A bare name that is the whole text is reported without a position.
    check_cases<AccountState>({
        {R"("SignedIn")", "invalid type: unit variant, expected struct variant",
         "invalid type: unit variant, expected struct variant"},
    });
}

TEST(AccountMetaJson, StoredForm) {
    EXPECT_EQ(testing::round_trip(AccountMeta{"u", "Bearer", 1700000000}),
              R"({"account_id":"u","token_type":"Bearer","expires_at":1700000000})");
    EXPECT_EQ(testing::round_trip(AccountMeta{"u", "", std::nullopt}), R"({"account_id":"u","token_type":"","expires_at":null})");
    // The expiry is a signed 64-bit number, so a negative value has to survive.
    testing::round_trip(AccountMeta{"u", "Bearer", -5});
    EXPECT_EQ(read_both<AccountMeta>(R"({"token_type":"Bearer","account_id":"u","scope":"x"})"),
              (AccountMeta{"u", "Bearer", std::nullopt}));
    // A missing field is reported at the closing brace, here column 18. A repeated key is reported
    // at its own closing quote, column 64; the tree reader accepts that input, since a parsed tree
    // holds the key only once.
    check_cases<AccountMeta>({
        {R"({"account_id":"u"})", "missing field `token_type` at line 1 column 18", "missing field `token_type`"},
        {R"({"account_id":"u","token_type":"","expires_at":null,"account_id":"v"})",
         "duplicate field `account_id` at line 1 column 64", kOk},
        {R"({"account_id":"u","token_type":"","expires_at":"soon"})",
         "invalid type: string \"soon\", expected i64 at line 1 column 53", "invalid type: string \"soon\", expected i64"},
    });
}

TEST(DriveFolderJson, Form) {
    // A folder without a parent is written with an explicit null, not without the member.
    EXPECT_EQ(testing::round_trip(DriveFolder{"1a", "Trip", std::nullopt}), R"({"id":"1a","name":"Trip","parent_id":null})");
    EXPECT_EQ(testing::round_trip(DriveFolder{"2b", "Day 1", "1a"}), R"({"id":"2b","name":"Day 1","parent_id":"1a"})");
}

}  // namespace
}  // namespace corlith::ports
