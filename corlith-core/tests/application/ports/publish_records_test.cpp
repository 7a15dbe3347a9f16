/*
 * Checks how a publish request is read from JSON, refused and written back. Most inputs are
 * derived from one valid request text by replacing a single piece, so each case differs from a
 * good request in one known place. The derived text then goes through read_both when it should be
 * accepted, or through check_cases when each reader should give a set message. Columns in the
 * expected messages depend on the exact length of the base texts, so editing those shifts the
 * numbers in the error table.
 */
#include "application/ports/publish_records.hpp"

#include <gtest/gtest.h>

#include "record_cases.hpp"

namespace corlith::ports {
namespace {

using testing::check_cases;
using testing::kOk;
using testing::read_both;
using testing::with;

// Has to stay above kRequest, which is built from it: namespace-scope objects in one source file
// are initialised in the order of their definitions. It is also the search text with_source looks
// for, so kRequest must contain it unchanged.
const std::string kRendered = R"({"Rendered":{"artifact_path":"/out/img_7.jpg","explanation":{"summary":"edited"}}})";
// The other kind of source, swapped in for kRendered by with_source. Its metadata has an explicit
// null content, which later cases remove or replace.
const std::string kOriginal =
    R"({"Original":{"asset_path":"/shots/a.cr2","metadata":{"format":"Xmp","content":null},)"
    R"("explanation":{"summary":"as shot"}}})";
// One rendered item, no album.
const std::string kRequest =
    R"({"items":[{"image_id":7,"source":)" + kRendered + R"(,"idempotency_key":"k1"}],"album":"None"})";

// Swaps the whole rendered source of the request for another text. The source starts at column 34,
// after 33 characters of prefix, so an error at the end of a 10-character `"Rendered"` is reported
// at column 43.
std::string with_source(std::string_view source) { return with(kRequest, kRendered, source); }
// Works in two steps: the piece is replaced inside kOriginal first, and the result then takes the
// place of the rendered source. Searching kRequest directly would fail, since it holds no original
// source.
std::string with_original(std::string_view from, std::string_view to) { return with_source(with(kOriginal, from, to)); }

TEST(PublishRequestJson, ReadsItemsSourcesAndAlbums) {
    PublishRequest r = read_both<PublishRequest>(kRequest);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0], (PublishItem{7, PublishRendered{"/out/img_7.jpg", {"edited"}}, "k1"}));
    EXPECT_EQ(r.album, AlbumIntent{AlbumNone{}});

    // Replaces the quoted "None", which occurs once in the request, so the rest of the text stays
    // valid whichever album is put in.
    auto album = [](std::string_view text) { return with(kRequest, R"("None")", text); };
    // A variant without data may be written as a bare string or as an object with a null value;
    // both give AlbumNone.
    EXPECT_EQ(read_both<PublishRequest>(album(R"({"None":null})")).album, AlbumIntent{AlbumNone{}});
    EXPECT_EQ(read_both<PublishRequest>(album(R"({"CreateNew":{"title":"Trip"}})")).album,
              AlbumIntent{AlbumCreateNew{"Trip"}});
    // The array form of a variant's fields, checked here with the text reader.
    EXPECT_EQ(json::read_text<PublishRequest>(album(R"({"CreateNew":["Trip"]})"))->album,
              AlbumIntent{AlbumCreateNew{"Trip"}});
    EXPECT_EQ(read_both<PublishRequest>(album(R"({"Existing":{"album_id":"abc"}})")).album,
              AlbumIntent{AlbumExisting{"abc"}});

    const PublishSource original = PublishOriginal{"/shots/a.cr2", {MetadataFormat::Xmp, std::nullopt}, {"as shot"}};
    EXPECT_EQ(read_both<PublishRequest>(with_source(kOriginal)).items[0].source, original);
    // Leaving out `content` reads the same as giving null: both become nullopt.
    EXPECT_EQ(read_both<PublishRequest>(with_original(R"(,"content":null)", "")).items[0].source, original);
    EXPECT_EQ(read_both<PublishRequest>(with_original(R"({"format":"Xmp","content":null})", R"(["Json","x"])"))
                  .items[0]
                  .source,
              PublishSource(PublishOriginal{"/shots/a.cr2", {MetadataFormat::Json, "x"}, {"as shot"}}));

    // Empty lists and texts are read as given; the same image may come twice.
    EXPECT_TRUE(read_both<PublishRequest>(R"({"items":[],"album":"None"})").items.empty());
    EXPECT_EQ(read_both<PublishRequest>(with(kRequest, R"("summary":"edited")", R"("summary":"")")).items[0].source,
              PublishSource(PublishRendered{"/out/img_7.jpg", {""}}));
    // The request itself may also be an array, with its fields in declared order: items first,
    // then album.
    EXPECT_EQ(read_both<PublishRequest>(R"([[],"None"])"), (PublishRequest{{}, AlbumNone{}}));
    // The first item is in array form and the second is an object with an unknown member, `extra`,
    // which is skipped. Both carry the same image and key, so they must compare equal, and neither
    // is dropped as a duplicate.
    PublishRequest twice = read_both<PublishRequest>(
        R"({"items":[[7,)" + kRendered + R"(,"k"],{"image_id":7,"source":)" + kRendered +
        R"(,"idempotency_key":"k","extra":[{}]}],"album":"None"})");
    ASSERT_EQ(twice.items.size(), 2u);
    EXPECT_EQ(twice.items[0], twice.items[1]);
    // The first "7" in the request is the image id, ahead of the one in img_7.jpg, so this
    // replaces the id and leaves the path alone. The new value is the largest u64.
    EXPECT_EQ(read_both<PublishRequest>(with(kRequest, "7", "18446744073709551615")).items[0].image_id,
              18446744073709551615ull);
}

TEST(PublishRequestJson, ReadingErrors) {
    // The tree reader's message for a data-carrying variant given as a bare string, shared by the
    // album and source cases below.
    const char* unit = "invalid type: unit variant, expected struct variant";
    // The two readers can differ on the same text. For `[[],"None",1]` the text reader stops at
    // the third element, column 12, while the tree reader knows the length and reports 3. A
    // repeated `album` is an error at column 163 in the text but passes in the tree. With a second
    // key beside `Rendered`, the text reader meets a comma at column 115 where the variant's
    // object should close, while the tree reader counts the keys.
    check_cases<PublishRequest>({
        {"{}", "missing field `items` at line 1 column 2", "missing field `items`"},
        {R"({"album":"None"})", "missing field `items` at line 1 column 16", "missing field `items`"},
        {R"({"items":[]})", "missing field `album` at line 1 column 12", "missing field `album`"},
        {R"({"items":{},"album":"None"})", "invalid type: map, expected a sequence at line 1 column 10",
         "invalid type: map, expected a sequence"},
        {R"([[]])", "invalid length 1, expected struct PublishRequest with 2 elements at line 1 column 4",
         "invalid length 1, expected struct PublishRequest with 2 elements"},
        {R"([[],"None",1])", "trailing characters at line 1 column 12", "invalid length 3, expected fewer elements in array"},
        {with(kRequest, R"(,"album":"None")", R"(,"album":"None","album":"None")"),
         "duplicate field `album` at line 1 column 163", kOk},

        // the album
        {with(kRequest, R"("None")", R"("CreateNew")"),
         "invalid type: unit variant, expected struct variant at line 1 column 160", unit},
        {with(kRequest, R"("None")", R"("none")"),
         "unknown variant `none`, expected one of `None`, `CreateNew`, `Existing` at line 1 column 155",
         "unknown variant `none`, expected one of `None`, `CreateNew`, `Existing`"},
        {with(kRequest, R"("None")", R"({"Existing":{}})"), "missing field `album_id` at line 1 column 163",
         "missing field `album_id`"},

        // the source
        {with_source(R"("Rendered")"), "invalid type: unit variant, expected struct variant at line 1 column 43", unit},
        {with_source(R"({"Upload":{}})"), "unknown variant `Upload`, expected `Rendered` or `Original` at line 1 column 42",
         "unknown variant `Upload`, expected `Rendered` or `Original`"},
        {with_source(R"("Upload")"), "unknown variant `Upload`, expected `Rendered` or `Original` at line 1 column 41",
         "unknown variant `Upload`, expected `Rendered` or `Original`"},
        {with(kRequest, R"(}}},)", R"(}},"x":1},)"), "expected value at line 1 column 115",
         "invalid value: map, expected map with a single key"},
        {with(kRequest, R"("/out/img_7.jpg")", "5"), "invalid type: integer `5`, expected path string at line 1 column 63",
         "invalid type: integer `5`, expected path string"},
        {with(kRequest, R"({"summary":"edited"})", "[]"),
         "invalid length 0, expected struct MetadataExplanation with 1 element at line 1 column 95",
         "invalid length 0, expected struct MetadataExplanation with 1 element"},
        {with_original(R"(,"explanation":{"summary":"as shot"})", ""),
         "missing field `explanation` at line 1 column 117", "missing field `explanation`"},
        {with_original(R"("format":"Xmp","content":null)", R"("content":"x")"), "missing field `format` at line 1 column 100",
         "missing field `format`"},
        {with_original(R"({"format":"Xmp","content":null})", R"(["Xmp"])"),
         "invalid length 1, expected struct LocalMetadata with 2 elements at line 1 column 92",
         "invalid length 1, expected struct LocalMetadata with 2 elements"},
        {with_original(R"("Xmp")", R"("xmp")"),
         "unknown variant `xmp`, expected one of `None`, `Xmp`, `Json` at line 1 column 100",
         "unknown variant `xmp`, expected one of `None`, `Xmp`, `Json`"},

        // the item
        {with(kRequest, R"("image_id":7)", R"("image_id":-1)"), "invalid value: integer `-1`, expected u64 at line 1 column 24",
         "invalid value: integer `-1`, expected u64"},
        {with(kRequest, R"("image_id":7)", R"("image_id":"7")"),
         "invalid type: string \"7\", expected u64 at line 1 column 25", "invalid type: string \"7\", expected u64"},
        {with(kRequest, R"("image_id":7)", R"("image_id":1.0)"),
         "invalid type: floating point `1.0`, expected u64 at line 1 column 25",
         "invalid type: floating point `1.0`, expected u64"},
        {with(kRequest, R"(,"idempotency_key":"k1")", ""), "missing field `idempotency_key` at line 1 column 116",
         "missing field `idempotency_key`"},
        {R"({"items":[[7,)" + kRendered + R"(]],"album":"None"})",
         "invalid length 2, expected struct PublishItem with 3 elements at line 1 column 96",
         "invalid length 2, expected struct PublishItem with 3 elements"},
    });
}

TEST(PublishRequestJson, RoundTrip) {
    PublishRequest r;
    // The items cover the edges of the fields: ids 0 and 2^64 - 1, an empty key and summary,
    // quotes and a non-ASCII path that must survive writing, and metadata with and without
    // content.
    r.items = {
        {0, PublishRendered{"/out/a b.jpg", {"tone \"warm\""}}, ""},
        {18446744073709551615ull, PublishOriginal{"/shots/ä.cr2", {MetadataFormat::Xmp, "<x:xmpmeta/>"}, {"as shot"}},
         "key"},
        {3, PublishOriginal{"/shots/b.cr2", {MetadataFormat::None, std::nullopt}, {""}}, "k3"},
    };
    for (AlbumIntent album : {AlbumIntent{AlbumNone{}}, AlbumIntent{AlbumCreateNew{"Trip"}}, AlbumIntent{AlbumExisting{"f1"}}}) {
        r.album = album;
        // The comparisons are made inside round_trip, so the returned text is not needed here.
        testing::round_trip(r);
    }
    // Fixes the written form itself, which a round trip alone would not: members come in declared
    // order, and absent content is written as null rather than left out.
    EXPECT_EQ(testing::round_trip(PublishRequest{{r.items[2]}, AlbumCreateNew{"T"}}),
              R"({"items":[{"image_id":3,"source":{"Original":{"asset_path":"/shots/b.cr2",)"
              R"("metadata":{"format":"None","content":null},"explanation":{"summary":""}}},"idempotency_key":"k3"}],)"
              R"("album":{"CreateNew":{"title":"T"}}})");
}

TEST(PublishRequestJson, ArgumentPrefix) {
    // The argument reader puts its own prefix before the text reader's message and keeps the
    // position.
    EXPECT_EQ(read_publish_request_argument(R"({"items":[]})").error(),
              "Invalid publish request JSON: missing field `album` at line 1 column 12");
    EXPECT_TRUE(read_publish_request_argument(kRequest));
}

}  // namespace
}  // namespace corlith::ports
