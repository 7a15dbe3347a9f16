// The Google Drive client, publisher and folder browser against a fake Drive API on 127.0.0.1.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "google_drive/google_drive_publisher.hpp"
#include "scripted_service.hpp"

namespace corlith::ports {
// GoogleTest finds this overload by argument-dependent lookup, so it has to sit in the namespace
// of the type it prints. It makes a failed comparison of item lists readable field by field; the
// kind appears as its number.
void PrintTo(const PublishItemResult& r, std::ostream* os) {
    *os << "{" << r.image_id << ", " << r.idempotency_key << ", kind " << int(r.kind) << ", " << r.remote_id << ", "
        << r.message << "}";
}
// A folder without a parent prints as "none", which keeps it apart from one whose parent is an
// empty string.
void PrintTo(const DriveFolder& f, std::ostream* os) { *os << "{" << f.id << ", " << f.name << ", " << f.parent_id.value_or("none") << "}"; }
}  // namespace corlith::ports

namespace corlith::google_drive {
namespace {

using ports::DriveFolder;
using ports::PublishItem;
using ports::PublishItemResult;
using ports::PublishTarget;
using testing::Reply;
using testing::Request;
using Kind = PublishItemResult::Kind;

constexpr const char* kFolderMime = "application/vnd.google-apps.folder";

// What the fake service reads out of a multipart upload, checked against the exact layout.
struct Multipart {
    std::string boundary, metadata, mime, bytes;
};
// Takes the boundary from the Content-Type header and derives the delimiters from it. An
// unexpected header, opening part or closing delimiter gives nullopt, which the upload handler
// turns into a 400 and so into a failed publish.
std::optional<Multipart> parse_multipart(const Request& r) {
    const std::string prefix = "multipart/related; boundary=";
    std::string ct = r.header("Content-Type");
    if (!ct.starts_with(prefix)) return std::nullopt;
    Multipart m;
    m.boundary = ct.substr(prefix.size());
    const std::string head = "--" + m.boundary + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n";
    if (!r.body.starts_with(head)) return std::nullopt;
    // The search starts after the opening part header, so the match is the delimiter that ends the
    // JSON metadata.
    std::size_t meta_end = r.body.find("\r\n--" + m.boundary + "\r\nContent-Type: ", head.size());
    if (meta_end == std::string::npos) return std::nullopt;
    m.metadata = r.body.substr(head.size(), meta_end - head.size());
    // Skips the delimiter just found: 4 characters for "\r\n--", then the boundary, then 16 for
    // "\r\nContent-Type: ".
    std::size_t mime_at = meta_end + 4 + m.boundary.size() + 16;
    std::size_t mime_end = r.body.find("\r\n\r\n", mime_at);
    m.mime = r.body.substr(mime_at, mime_end - mime_at);
    // The closing delimiter is matched at the end of the body instead of searched for, because the
    // file's own bytes may contain "\r\n--" as well.
    const std::string tail = "\r\n--" + m.boundary + "--\r\n";
    if (!r.body.ends_with(tail)) return std::nullopt;
    // The 4 is the blank line after the part header. With a body of 240 bytes, a tail of 30 and
    // mime_end at 200, the file starts at 204 and has 240 - 30 - 200 - 4 = 6 bytes.
    m.bytes = r.body.substr(mime_end + 4, r.body.size() - tail.size() - mime_end - 4);
    return m;
}

// Connects a real client and publisher to the scripted service. The handlers set here are the
// default answers; a test queues other replies for a path with script(), where nullopt lets the
// default handler answer. The number n counts requests to that path, scripted ones included, so
// the ids in the answers tell which request produced them. The service is declared first and is
// therefore destroyed last, after the client and publisher that use it.
struct DriveRig {
    testing::ScriptedService service;
    std::shared_ptr<GoogleDriveClient> client;
    std::unique_ptr<GoogleDrivePublisher> publisher;

    DriveRig() {
        service.sign_in(ports::CloudProvider::GoogleDrive, "me@example.com", "drive-token");
        service.on("/drive/v3/files", [](const Request& r, int n) {
            // The listing covers the parent cases: "root", two parents, and no parents at all. It
            // also carries fields that a folder has no place for, such as "next", which the client
            // has to tolerate.
            if (r.method == "GET")
                return Reply::json(200, R"({"files":[{"id":"f1","name":"Top","mimeType":"x","parents":["root"]},)"
                                        R"({"id":"f2","name":"Inner","parents":["p1","p2"]},{"id":"f3","name":"Loose"}],"next":1})");
            // Cuts the name out of the creation request: {"name":" is 9 characters long, so for
            // Trip the next delimiter is found at 13 and 13 - 9 = 4 characters are taken. The name
            // stays JSON-escaped and can go into the answer unchanged.
            std::string name = r.body.substr(9, r.body.find("\",\"mimeType\"") - 9);
            return Reply::json(200, R"({"id":"folder-)" + std::to_string(n) + R"(","name":")" + name + R"(","parents":["root"]})");
        });
        service.on("/upload/drive/v3/files", [](const Request& r, int n) {
            auto m = parse_multipart(r);
            if (!m) return Reply::json(400, R"({"error":"malformed multipart body"})");
            return Reply::json(200, R"({"id":"file-)" + std::to_string(n) + R"(","name":"x"})");
        });
        // The client gets the fake service's base URL, and the waits the publisher asks for
        // between retries can be read back from service.sleeps().
        client = std::make_shared<GoogleDriveClient>(service.accounts, service.transport, service.url());
        publisher = std::make_unique<GoogleDrivePublisher>(service.accounts, client, service.sleeper());
    }
    // The key is what the publisher recognises on a later call; repeating it is how the tests
    // provoke AlreadyPublished.
    PublishItem item(std::uint64_t id, const std::string& path, const std::string& key) {
        return {id, ports::PublishOriginal{path, {}, {"original"}}, key};
    }
};

PublishItemResult result(std::uint64_t id, std::string key, Kind kind, std::string remote, std::string message = {}) {
    return {id, std::move(key), kind, std::move(remote), std::move(message)};
}

// Publishes the same request four times. The folder and the first file succeed in the first call,
// the second file meets an HTTP 500 in each of the first three, and the fourth call completes.
// What succeeded earlier must not be sent again.
TEST(DrivePublisher, PublishesExportsIntoANewFolderAndResumesAfterFailedCalls) {
    DriveRig rig;
    // The explicit length keeps the NUL from ending the string early; 11 counts the literal's
    // terminating NUL too. The "\r\n--" inside looks like the start of a delimiter and must still
    // arrive unchanged.
    const std::string a = rig.service.write_file("a.JPG", std::string("JPEG\0\r\n--A", 11));
    const std::string b = rig.service.write_file("b.tif", "TIFF-B");
    const std::string missing = rig.service.path_of("gone.webp");
    rig.service.script("/drive/v3/files", {Reply::text(429, "later")});
    // Upload 1 is the first file and falls through to the default handler. Uploads 2 to 4 are the
    // second file, refused once per call. Upload 5 finds the script used up and succeeds.
    rig.service.script("/upload/drive/v3/files", {std::nullopt, Reply::text(500, "backend exploded"),
                                                  Reply::text(500, "backend exploded"), Reply::text(500, "backend exploded")});
    ports::PublishRequest request{{rig.item(1, a, "k-a"), rig.item(2, b, "k-b"), rig.item(3, missing, "k-c")},
                                  ports::AlbumCreateNew{"Trip"}};
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto failed = rig.publisher->publish(request);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().text,
                  "Google Drive request failed: drive provider error: drive api returned HTTP 500: backend exploded");
    }
    auto outcome = rig.publisher->publish(request);
    ASSERT_TRUE(outcome) << outcome.error().display();
    // The first file keeps the id from upload 1, and the second gets file-5 from the fifth
    // request. An unreadable source file fails just its own item, whereas a provider error fails
    // the whole call.
    EXPECT_EQ(outcome->items, (std::vector<PublishItemResult>{
                                  result(1, "k-a", Kind::AlreadyPublished, "file-1"),
                                  result(2, "k-b", Kind::Published, "file-5"),
                                  result(3, "k-c", Kind::Failed, "",
                                         "could not read source file " + missing + ": No such file or directory"),
                              }));
    // The folder is number 2 because the 429 used up the first request to that path.
    EXPECT_EQ(outcome->target, (PublishTarget{PublishTarget::Kind::Named, "folder-2", "Trip"}));
    // The single wait belongs to the 429 on folder creation. The three 500s add none, since they
    // are not retried within a call.
    EXPECT_EQ(rig.service.sleeps(), (std::vector<long>{250}));

    auto folders = rig.service.requests_to("/drive/v3/files");
    ASSERT_EQ(folders.size(), 2u);  // one 429, then the folder; later calls reuse it
    EXPECT_EQ(folders[1].method, "POST");
    EXPECT_EQ(folders[1].body, R"({"name":"Trip","mimeType":"application/vnd.google-apps.folder"})");
    EXPECT_EQ(folders[1].header("Content-Type"), "application/json");
    EXPECT_EQ(folders[1].header("Authorization"), "Bearer drive-token");

    auto uploads = rig.service.requests_to("/upload/drive/v3/files");
    ASSERT_EQ(uploads.size(), 5u);
    // A boundary is a fixed prefix, a number and the process id; the set below checks that no two
    // requests share one.
    const std::regex boundary("eph_drive_([0-9]+)_" + std::to_string(::getpid()));
    std::set<std::string> boundaries;
    for (const auto& u : uploads) {
        EXPECT_EQ(u.target, "/upload/drive/v3/files?uploadType=multipart");
        EXPECT_EQ(u.header("Authorization"), "Bearer drive-token");
        auto m = parse_multipart(u);
        ASSERT_TRUE(m);
        EXPECT_TRUE(std::regex_match(m->boundary, boundary)) << m->boundary;
        boundaries.insert(m->boundary);
    }
    EXPECT_EQ(boundaries.size(), 5u);  // a new boundary for every request, retries included
    auto first = parse_multipart(uploads[0]);
    const std::string& bd = first->boundary;
    // Compares the raw body as a whole, so that the exact framing is pinned down independently of
    // parse_multipart.
    EXPECT_EQ(uploads[0].body, "--" + bd + "\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" +
                                   R"({"name":"a.JPG","mimeType":"image/jpeg","parents":["folder-2"]})" + "\r\n--" + bd +
                                   "\r\nContent-Type: image/jpeg\r\n\r\n" + std::string("JPEG\0\r\n--A", 11) + "\r\n--" +
                                   bd + "--\r\n");
    auto last = parse_multipart(uploads[4]);
    EXPECT_EQ(last->metadata, R"({"name":"b.tif","mimeType":"image/tiff","parents":["folder-2"]})");
    EXPECT_EQ(last->bytes, "TIFF-B");
}

// With no album the metadata must have no "parents" key at all. The two files also cover the
// fallback type: dng is not a mapped extension, and noext has none.
TEST(DrivePublisher, WithoutAFolderFilesGoWhereTheServicePutsThem) {
    DriveRig rig;
    const std::string a = rig.service.write_file("raw.dng", "DNG");
    const std::string b = rig.service.write_file("noext", "X");
    auto r = rig.publisher->publish({{rig.item(1, a, "1"), rig.item(2, b, "2")}, ports::AlbumNone{}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->target, PublishTarget{});
    auto uploads = rig.service.requests_to("/upload/drive/v3/files");
    EXPECT_EQ(parse_multipart(uploads[0])->metadata, R"({"name":"raw.dng","mimeType":"application/octet-stream"})");
    EXPECT_EQ(parse_multipart(uploads[1])->mime, "application/octet-stream");
    // Key "1" is already known from the call above, so the item is reported as published even
    // though the target is now another folder. The target's name stays empty because the request
    // gave just an id.
    auto existing = rig.publisher->publish({{rig.item(1, a, "1")}, ports::AlbumExisting{"fid"}});
    EXPECT_EQ(existing->target, (PublishTarget{PublishTarget::Kind::Existing, "fid", ""}));
    EXPECT_EQ(existing->items.at(0).kind, Kind::AlreadyPublished);
}

TEST(DrivePublisher, FailureMessages) {
    // Each case scripts the upload answers and states the start of the error text, the number of
    // uploads and the waits. A 429 is retried four times, making 5 requests with waits that double
    // from 250 to 2000; the script holds six refusals, so a sixth attempt would not meet the
    // default success. A 403 or an answer without an id ends the call after one request.
    struct Case {
        const char* name;
        std::vector<std::optional<Reply>> uploads;
        std::string message;
        std::size_t requests;
        std::vector<long> sleeps;
    } cases[] = {
        {"always 429", std::vector<std::optional<Reply>>(6, Reply::text(429, "slow")),
         "Google Drive quota exceeded; gave up after 4 retries", 5, {250, 500, 1000, 2000}},
        {"403", {Reply::text(403, "denied")},
         "Google Drive denied access (me@example.com); re-authorize the account to continue: drive api returned HTTP 403: denied",
         1, {}},
        {"bad answer", {Reply::json(200, R"({"name":"x"})")},
         "Google Drive request failed: drive provider error: upload response parse: missing field `id`", 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig per case, because request counts, recorded waits and remembered keys would
        // otherwise carry over.
        DriveRig rig;
        rig.service.script("/upload/drive/v3/files", c.uploads);
        const std::string a = rig.service.write_file("a.png", "A");
        auto r = rig.publisher->publish({{rig.item(1, a, "k")}, ports::AlbumNone{}});
        ASSERT_FALSE(r);
        EXPECT_TRUE(r.error().text.starts_with(c.message)) << r.error().text;
        EXPECT_EQ(rig.service.requests_to("/upload/drive/v3/files").size(), c.requests);
        EXPECT_EQ(rig.service.sleeps(), c.sleeps);
        // The access token must not leak into text that may be shown or logged.
        EXPECT_EQ(r.error().text.find("drive-token"), std::string::npos);
    }
    DriveRig rig;
    // Without an account the call fails before any request, even with no items to upload and a
    // folder still to be created.
    ASSERT_TRUE(rig.service.accounts->sign_out_for_provider(ports::CloudProvider::GoogleDrive));
    auto out = rig.publisher->publish({{}, ports::AlbumCreateNew{"T"}});
    EXPECT_EQ(out.error().text, "Google Drive authorization failed; re-authorize your account: no account is signed in");
    EXPECT_TRUE(rig.service.requests().empty());
}

TEST(DriveFolderBrowser, ListsChildFoldersWithAnEscapedQuery) {
    DriveRig rig;
    // No parent means the top level, which the query names as 'root'.
    auto top = rig.publisher->list_folders(std::nullopt);
    ASSERT_TRUE(top) << top.error().display();
    // A parent of "root" becomes nullopt, the same as no parent, and of two parents the first is
    // taken.
    EXPECT_EQ(*top, (std::vector<DriveFolder>{{"f1", "Top", std::nullopt}, {"f2", "Inner", "p1"}, {"f3", "Loose", std::nullopt}}));
    // The input is it's\x. Escaping for the query gives it\'s\\x, and percent-encoding the added
    // and original characters gives it%5C%27s%5C%5Cx.
    ASSERT_TRUE(rig.publisher->list_folders("it's\\x"));
    auto reqs = rig.service.requests_to("/drive/v3/files");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_TRUE(reqs[0].body.empty());
    EXPECT_EQ(reqs[0].target,
              "/drive/v3/files?q=mimeType='application/vnd.google-apps.folder'+and+'root'+in+parents&fields=files(id,name,parents)");
    // The quote cannot end the literal: it is escaped for the query language, then percent-encoded.
    EXPECT_EQ(reqs[1].target,
              "/drive/v3/files?q=mimeType='application/vnd.google-apps.folder'+and+'it%5C%27s%5C%5Cx'+in+parents&fields=files(id,name,parents)");
}

TEST(DriveFolderBrowser, CreatesFoldersAndMapsFailuresWithoutRetrying) {
    DriveRig rig;
    auto made = rig.publisher->create_folder("New \"one\"", "p1");
    ASSERT_TRUE(made);
    // The parent comes from the answer and not from the request: p1 was asked for, but the fake
    // service answers "root", which maps to nullopt.
    EXPECT_EQ(*made, (DriveFolder{"folder-1", "New \"one\"", std::nullopt}));
    EXPECT_EQ(rig.service.requests_to("/drive/v3/files").at(0).body,
              R"({"name":"New \"one\"","mimeType":"application/vnd.google-apps.folder","parents":["p1"]})");

    // One reply for each of the two listings. If the 429 were retried, the first call would
    // consume the second reply as well and report a parse error instead. "[]" is valid JSON but
    // not the object a listing needs.
    rig.service.script("/drive/v3/files", {Reply::text(429, "slow"), Reply::json(200, "[]")});
    EXPECT_EQ(rig.publisher->list_folders(std::nullopt).error().display(), "provider error: drive api returned HTTP 429: slow");
    EXPECT_TRUE(rig.publisher->list_folders(std::nullopt).error().display().starts_with(
        "provider error: list response parse: "));
    EXPECT_TRUE(rig.service.sleeps().empty());

    // The temporary server is destroyed at the end of the statement, after its URL has been
    // copied. That leaves an address where nothing listens, so connecting to it fails.
    std::string closed;
    { closed = testing::FakeHttpServer([](const Request&) { return Reply::text(200, ""); }).url(); }
    GoogleDrivePublisher offline(rig.service.accounts,
                                 std::make_shared<GoogleDriveClient>(rig.service.accounts, rig.service.transport, closed));
    // Just the start is compared, as the rest of the text comes from the transport.
    EXPECT_TRUE(offline.create_folder("x", std::nullopt).error().display().starts_with(
        "network error: http transport error: " + closed + "/drive/v3/files: "));

    ASSERT_TRUE(rig.service.accounts->sign_out_for_provider(ports::CloudProvider::GoogleDrive));
    EXPECT_EQ(rig.publisher->list_folders(std::nullopt).error().display(), "folder browser requires authentication");
}

TEST(DriveClient, MimeTypesAndFailureClasses) {
    // Leading dots, even two, and letter case make no difference; an unknown or empty extension
    // falls back to application/octet-stream.
    for (auto [ext, mime] : std::vector<std::pair<const char*, const char*>>{
             {"jpg", "image/jpeg"}, {".JPEG", "image/jpeg"}, {"..png", "image/png"}, {"Tif", "image/tiff"},
             {"tiff", "image/tiff"}, {"webp", "image/webp"}, {"dng", "application/octet-stream"}, {"", "application/octet-stream"}})
        EXPECT_EQ(mime_type_for_extension(ext), mime) << ext;

    // For API errors the class depends on the status read from the text after the first "HTTP".
    // The number may carry a plus sign or surrounding spaces, and may end at a colon or at the end
    // of the text. With "HTTP 500: HTTP 429" the 500 decides, giving Other. Text that is no
    // number, such as 4x9, or no known status, such as 99999, is Other too.
    struct Case {
        DriveClientError error;
        FailureClass cls;
    } cases[] = {
        {DriveClientError::transport("http transport error: x"), FailureClass::Network},
        {DriveClientError::account_error(errors::AccountError::not_signed_in()), FailureClass::Authorization},
        {DriveClientError::api("drive api returned HTTP 429: x"), FailureClass::Quota},
        {DriveClientError::api("drive api returned HTTP +401: x"), FailureClass::Authorization},
        {DriveClientError::api("drive api returned HTTP  403 :x"), FailureClass::Authorization},
        {DriveClientError::api("drive api returned HTTP 500: HTTP 429: x"), FailureClass::Other},
        {DriveClientError::api("drive api returned HTTP 99999: x"), FailureClass::Other},
        {DriveClientError::api("drive api returned HTTP 4x9: x"), FailureClass::Other},
        {DriveClientError::api("list response parse: HTTP"), FailureClass::Other},
        {DriveClientError::api("upload response parse: HTTP 429"), FailureClass::Quota},
    };
    for (const Case& c : cases) EXPECT_EQ(classify(c.error), c.cls) << c.error.text;
}

}  // namespace
}  // namespace corlith::google_drive
