// The Google Photos client and publisher against a fake Photos Library API on 127.0.0.1.
#include <gtest/gtest.h>

#include "google_photos/google_photos_publisher.hpp"
#include "scripted_service.hpp"

namespace corlith::ports {
// Found by argument-dependent lookup in the namespace of the type, so that a failed comparison of
// results shows their fields instead of raw bytes.
void PrintTo(const PublishItemResult& r, std::ostream* os) {
    *os << "{" << r.image_id << ", " << r.idempotency_key << ", kind " << int(r.kind) << ", " << r.remote_id << ", "
        << r.message << "}";
}
}  // namespace corlith::ports

namespace corlith::google_photos {
namespace {

using ports::PublishItem;
using ports::PublishItemResult;
using ports::PublishRequest;
using ports::PublishTarget;
using testing::Reply;
using testing::Request;
using Kind = PublishItemResult::Kind;

// Runs a real client and publisher against four fake endpoints that follow one item's path: its
// bytes are uploaded for a token, the token is turned into a media item, and the item's id is
// added to an album that may have been created first. Handlers number their answers by request to
// the path, scripted refusals included. The service comes first among the members so that it
// outlives the client and publisher.
struct PhotosRig {
    testing::ScriptedService service;
    std::shared_ptr<GooglePhotosClient> client;
    std::unique_ptr<GooglePhotosPublisher> publisher;

    PhotosRig() {
        service.sign_in(ports::CloudProvider::GooglePhotos, "me@example.com", "photos-token");
        // Upload tokens come with white space around them, as the service's text answers may.
        service.on("/v1/uploads", [](const Request&, int n) { return Reply::text(200, " \n upload-" + std::to_string(n) + "\r\n"); });
        // The id follows the request number: after two refused creations the next item is mi-3.
        service.on("/v1/mediaItems:batchCreate", [](const Request&, int n) {
            return Reply::json(200, R"({"newMediaItemResults":[{"status":{"message":"Success"},"mediaItem":{"id":"mi-)" +
                                        std::to_string(n) + R"(","productUrl":"u"}}]})");
        });
        service.on("/v1/albums", [](const Request& r, int n) {
            // The text before the title is 19 characters and the closing "}} is 3, hence 22. A
            // body of 26 characters therefore yields a title of 4. The title stays JSON-escaped,
            // so it can be put straight into the answer.
            std::string title = r.body.substr(19, r.body.size() - 22);  // {"album":{"title":"…"}}
            return Reply::json(200, R"({"id":"album-)" + std::to_string(n) + R"(","title":")" + title + R"("})");
        });
        // Counted apart from /v1/albums, although the two paths share a prefix.
        service.on("/v1/albums:batchAddMediaItems", [](const Request&, int) { return Reply::json(200, "{}"); });
        client = std::make_shared<GooglePhotosClient>(service.accounts, service.transport, service.url());
        // The publisher waits through the service's sleeper, which lets tests check the retry
        // delays through service.sleeps().
        publisher = std::make_unique<GooglePhotosPublisher>(service.accounts, client, service.sleeper());
    }

    PublishItem item(std::uint64_t id, const std::string& path, const std::string& key) {
        return {id, ports::PublishRendered{path, {"edited"}}, key};
    }
};

PublishItemResult result(std::uint64_t id, std::string key, Kind kind, std::string remote, std::string message = {}) {
    return {id, std::move(key), kind, std::move(remote), std::move(message)};
}

// Sends one request four times. The first call creates the album and publishes the first file, the
// second file's upload fails in calls one to three, and the fourth call finishes. Album and first
// file must be remembered between calls.
TEST(PhotosPublisher, PublishesExportsIntoANewAlbumAndResumesAfterFailedCalls) {
    PhotosRig rig;
    // The length is given because the content has a NUL in it; together with the 0xff byte it
    // checks that the upload is treated as raw bytes and not as text.
    const std::string a = rig.service.write_file("a.jpg", std::string("JPEG-A\0\xff", 8));
    const std::string b = rig.service.write_file("b.jpg", "JPEG-B");
    const std::string missing = rig.service.path_of("gone.jpg");
    // The second upload fails with 500 three times, then works; the first creation meets two 429s.
    rig.service.script("/v1/uploads", {std::nullopt, Reply::text(500, "backend exploded"), Reply::text(500, "backend exploded"),
                                       Reply::text(500, "backend exploded")});
    // Both refusals fall in the first call, where the first file's creation is retried until its
    // third request succeeds.
    rig.service.script("/v1/mediaItems:batchCreate", {Reply::text(429, "quota"), Reply::text(429, "quota")});
    PublishRequest request{{rig.item(1, a, "k-a"), rig.item(2, b, "k-b"), rig.item(3, missing, "k-c")},
                           ports::AlbumCreateNew{"Trip \"2024\""}};

    // A 500 is not retried: each of the first three calls fails whole, as a resumed batch would see it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto failed = rig.publisher->publish(request);
        ASSERT_FALSE(failed) << attempt;
        EXPECT_EQ(failed.error().display(), "provider error: Google Photos request failed (HTTP 500): backend exploded");
    }
    auto outcome = rig.publisher->publish(request);
    ASSERT_TRUE(outcome) << outcome.error().display();
    // The unreadable third file is reported as a failed item while the call itself succeeds,
    // unlike a refusal by the service.
    EXPECT_EQ(outcome->items, (std::vector<PublishItemResult>{
                                  result(1, "k-a", Kind::AlreadyPublished, "mi-3"),  // after two 429s
                                  result(2, "k-b", Kind::Published, "mi-4"),
                                  result(3, "k-c", Kind::Failed, "",
                                         "could not read source file " + missing + ": No such file or directory"),
                              }));
    // The title comes back with its quotes unescaped, although it travelled as JSON in both
    // directions.
    EXPECT_EQ(outcome->target, (PublishTarget{PublishTarget::Kind::Named, "album-1", "Trip \"2024\""}));
    // These are the waits before the two creation retries; the 500s cause none.
    EXPECT_EQ(rig.service.sleeps(), (std::vector<long>{250, 500}));

    auto albums = rig.service.requests_to("/v1/albums");
    ASSERT_EQ(albums.size(), 1u);  // the album made by the first call is reused
    EXPECT_EQ(albums[0].body, R"({"album":{"title":"Trip \"2024\""}})");
    EXPECT_EQ(albums[0].header("Content-Type"), "application/json");

    auto uploads = rig.service.requests_to("/v1/uploads");
    ASSERT_EQ(uploads.size(), 5u);  // a once, b four times
    EXPECT_EQ(uploads[0].body, std::string("JPEG-A\0\xff", 8));
    for (const auto& u : uploads) {
        ASSERT_GE(u.headers.size(), 2u);
        EXPECT_EQ(u.method, "POST");
        EXPECT_EQ(u.header("Authorization"), "Bearer photos-token");
        EXPECT_EQ(u.header("Content-Type"), "application/octet-stream");
    }
    EXPECT_EQ(uploads[4].body, "JPEG-B");

    auto creates = rig.service.requests_to("/v1/mediaItems:batchCreate");
    ASSERT_EQ(creates.size(), 4u);  // two 429s, a, b
    // Request index 2 is the retry that succeeded. It still carries upload-1, so a refused
    // creation repeats with the same token and the file is not uploaded again.
    EXPECT_EQ(creates[2].body,
              R"({"newMediaItems":[{"simpleMediaItem":{"uploadToken":"upload-1","fileName":"a.jpg"}}],"albumId":"album-1"})");
    // The second file's token is upload-5 because its first three uploads were refused and still
    // counted.
    EXPECT_EQ(creates[3].body,
              R"({"newMediaItems":[{"simpleMediaItem":{"uploadToken":"upload-5","fileName":"b.jpg"}}],"albumId":"album-1"})");

    // The failed calls stop before this step, so there is a single add. It lists the item
    // published in an earlier call together with the new one.
    auto adds = rig.service.requests_to("/v1/albums:batchAddMediaItems");
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0].body, R"({"mediaItemIds":["mi-3","mi-4"],"albumId":"album-1"})");
}

// The first call has no album, so the creation body must lack "albumId" and no add may follow. The
// second names an existing album, which has to receive an item that was published before the album
// was mentioned.
TEST(PhotosPublisher, WithoutAnAlbumNothingIsAddedAndAnExistingAlbumGetsEveryKnownItemOnce) {
    PhotosRig rig;
    const std::string a = rig.service.write_file("a.png", "PNG");
    auto none = rig.publisher->publish({{rig.item(7, a, "k")}, ports::AlbumNone{}});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->target, PublishTarget{});
    EXPECT_EQ(rig.service.requests_to("/v1/mediaItems:batchCreate").at(0).body,
              R"({"newMediaItems":[{"simpleMediaItem":{"uploadToken":"upload-1","fileName":"a.png"}}]})");
    EXPECT_TRUE(rig.service.requests_to("/v1/albums:batchAddMediaItems").empty());

    // The same image twice: one upload, and its id added once.
    std::filesystem::remove(a);  // a known key is not read again
    // Both entries share one key. Each gets its own result in the list, but the id goes into the
    // add request once.
    auto existing = rig.publisher->publish({{rig.item(7, a, "k"), rig.item(7, a, "k")}, ports::AlbumExisting{"al-9"}});
    ASSERT_TRUE(existing) << existing.error().display();
    EXPECT_EQ(existing->items,
              (std::vector<PublishItemResult>{result(7, "k", Kind::AlreadyPublished, "mi-1"),
                                              result(7, "k", Kind::AlreadyPublished, "mi-1")}));
    EXPECT_EQ(existing->target, (PublishTarget{PublishTarget::Kind::Existing, "al-9", ""}));
    EXPECT_EQ(rig.service.requests_to("/v1/albums:batchAddMediaItems").at(0).body, R"({"mediaItemIds":["mi-1"],"albumId":"al-9"})");
    // An existing album is used by its id, with no request to create one.
    EXPECT_TRUE(rig.service.requests_to("/v1/albums").empty());
    EXPECT_EQ(rig.service.requests_to("/v1/uploads").size(), 1u);
}

// A known key is not enough when its file has changed: the new content is uploaded and yields a
// new media item. An unchanged file stays AlreadyPublished, and the test above shows that a
// deleted one does too.
TEST(PhotosPublisher, AnExportWrittenAgainUnderTheSameKeyIsUploadedAgain) {
    PhotosRig rig;
    const std::string a = rig.service.write_file("a.jpg", "first");
    ASSERT_TRUE(rig.publisher->publish({{rig.item(1, a, "k")}, ports::AlbumNone{}}));
    auto same = rig.publisher->publish({{rig.item(1, a, "k")}, ports::AlbumNone{}});
    EXPECT_EQ(same->items.at(0).kind, Kind::AlreadyPublished);
    // The rewritten file differs in length as well as in content.
    rig.service.write_file("a.jpg", "second, longer");
    auto changed = rig.publisher->publish({{rig.item(1, a, "k")}, ports::AlbumNone{}});
    ASSERT_TRUE(changed);
    // The second creation gives mi-2, which replaces mi-1 in the result for the same key.
    EXPECT_EQ(changed->items.at(0), result(1, "k", Kind::Published, "mi-2"));
    EXPECT_EQ(rig.service.requests_to("/v1/uploads").at(1).body, "second, longer");
}

// The album is created even with no items, so the caller gets a usable target; the add request is
// skipped because there are no ids to send.
TEST(PhotosPublisher, AnEmptyBatchStillResolvesANewAlbum) {
    PhotosRig rig;
    auto r = rig.publisher->publish({{}, ports::AlbumCreateNew{"Empty"}});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->items.empty());
    EXPECT_EQ(r->target, (PublishTarget{PublishTarget::Kind::Named, "album-1", "Empty"}));
    EXPECT_TRUE(rig.service.requests_to("/v1/albums:batchAddMediaItems").empty());
}

TEST(PhotosPublisher, FailureMessages) {
    // Each case scripts one path and leaves the others to their default answers. Asking for a new
    // album makes the publisher pass through album creation, upload, media item creation and album
    // add, so a failure can be placed at any of these steps. The message is compared as a prefix.
    // For the 429 case, 5 requests are the first attempt plus four retries, with waits doubling
    // from 250 to 2000. The last case shows that a refused add fails the whole call although the
    // item itself was created.
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::optional<Reply>> script;
        std::string message;
        std::size_t requests_to_path;
        std::vector<long> sleeps;
    } cases[] = {
        {"always 429", "/v1/uploads", std::vector<std::optional<Reply>>(6, Reply::text(429, "slow")),
         "Google Photos quota exceeded (HTTP 429); gave up after 4 retries", 5, {250, 500, 1000, 2000}},
        {"403", "/v1/uploads", {Reply::text(403, "forbidden here")},
         "Google Photos denied access (HTTP 403); re-authorize the account (me@example.com) to continue: forbidden here", 1, {}},
        {"401 on creation", "/v1/mediaItems:batchCreate", {Reply::text(401, "expired")},
         "Google Photos denied access (HTTP 401); re-authorize the account (me@example.com) to continue: expired", 1, {}},
        {"no media item", "/v1/mediaItems:batchCreate",
         {Reply::json(200, R"({"newMediaItemResults":[{"mediaItem":null},{"status":{}}]})")},
         "batchCreate returned no media item", 1, {}},
        {"bad creation answer", "/v1/mediaItems:batchCreate", {Reply::json(200, R"({"newMediaItemResults":[]} x)")},
         "invalid batchCreate response: ", 1, {}},
        {"bad album answer", "/v1/albums", {Reply::json(200, R"({"id":"x"})")},
         "invalid album response: missing field `title`", 1, {}},
        {"album add refused", "/v1/albums:batchAddMediaItems", {Reply::text(500, "nope")},
         "Google Photos request failed (HTTP 500): nope", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, as remembered keys, request counts and waits belong to one
        // rig.
        PhotosRig rig;
        rig.service.script(c.path, c.script);
        const std::string a = rig.service.write_file("a.jpg", "A");
        auto r = rig.publisher->publish({{rig.item(1, a, "k")}, ports::AlbumCreateNew{"T"}});
        ASSERT_FALSE(r);
        // Refusals and unreadable answers alike are reported as the Provider kind.
        EXPECT_EQ(r.error().kind, ports::PublishBatchError::Kind::Provider);
        EXPECT_TRUE(r.error().text.starts_with(c.message)) << r.error().text;
        EXPECT_EQ(rig.service.requests_to(c.path).size(), c.requests_to_path);
        EXPECT_EQ(rig.service.sleeps(), c.sleeps);
        EXPECT_EQ(r.error().text.find("photos-token"), std::string::npos);
    }
}

// An upload token lets its holder make a media item of the uploaded bytes: a refusal of the media
// item creation that quotes it back keeps it out of the error text, as the access token is.
TEST(PhotosPublisher, UploadTokensQuotedBackAreRedacted) {
    // The messages are compared in full, so the text around a token has to survive redaction as it
    // was. The second reply quotes the upload token and the access token, and both must be
    // replaced.
    struct Case {
        const char* name;
        Reply reply;
        std::string message;
    } cases[] = {
        {"400 quoting the token in JSON",
         Reply::json(400, R"({"error":{"code":400,"message":"Invalid upload token: upload-1","status":"INVALID_ARGUMENT"}})"),
         R"(Google Photos request failed (HTTP 400): {"error":{"code":400,"message":"Invalid upload token: [redacted]","status":"INVALID_ARGUMENT"}})"},
        {"403 quoting the request", Reply::text(403, R"(refused {"uploadToken":"upload-1"} for photos-token)"),
         R"(Google Photos denied access (HTTP 403); re-authorize the account (me@example.com) to continue: refused {"uploadToken":"[redacted]"} for [redacted])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PhotosRig rig;
        rig.service.script("/v1/mediaItems:batchCreate", {c.reply});
        const std::string a = rig.service.write_file("a.jpg", "A");
        auto r = rig.publisher->publish({{rig.item(1, a, "k")}, ports::AlbumNone{}});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text, c.message);
        ASSERT_EQ(rig.service.requests_to("/v1/mediaItems:batchCreate").size(), 1u);
        // Confirms that upload-1 really was the token sent; otherwise the redaction would prove
        // nothing.
        EXPECT_NE(rig.service.requests_to("/v1/mediaItems:batchCreate")[0].body.find("\"uploadToken\":\"upload-1\""),
                  std::string::npos);
    }
}

TEST(PhotosPublisher, NetworkFailuresAreRetriedThenReported) {
    PhotosRig rig;
    // The server lives just until its URL has been copied, which leaves an address that refuses
    // connections.
    std::string closed;
    { closed = testing::FakeHttpServer([](const Request&) { return Reply::text(200, ""); }).url(); }
    // This client shares the rig's accounts and transport but points at the closed address, and
    // the publisher uses the rig's sleeper so that its waits are recorded.
    auto client = std::make_shared<GooglePhotosClient>(rig.service.accounts, rig.service.transport, closed);
    GooglePhotosPublisher publisher(rig.service.accounts, client, rig.service.sleeper());
    const std::string a = rig.service.write_file("a.jpg", "A");
    auto r = publisher.publish({{rig.item(1, a, "k")}, ports::AlbumNone{}});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text.starts_with("Google Photos network error; gave up after 4 retries: http transport error: " +
                                           closed + "/v1/uploads: "))
        << r.error().text;
    // A failed connection follows the same schedule as a 429: four retries with doubling waits. An
    // HTTP 500, by contrast, is not retried.
    EXPECT_EQ(rig.service.sleeps(), (std::vector<long>{250, 500, 1000, 2000}));
}

// The missing account is noticed before the file is uploaded, and requests() covers every path, so
// the empty list shows that nothing reached the service.
TEST(PhotosPublisher, ASignedOutAccountStopsBeforeAnyRequest) {
    PhotosRig rig;
    ASSERT_TRUE(rig.service.accounts->sign_out());
    const std::string a = rig.service.write_file("a.jpg", "A");
    auto r = rig.publisher->publish({{rig.item(1, a, "k")}, ports::AlbumNone{}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "Google Photos authorization failed; re-authorize your account: no account is signed in");
    EXPECT_TRUE(rig.service.requests().empty());
}

}  // namespace
}  // namespace corlith::google_photos
