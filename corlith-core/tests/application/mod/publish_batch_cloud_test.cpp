// The publish batch through the real Google Photos and Google Drive publishers against fake
// services on 127.0.0.1, with the real job store on a temporary SQLite file: batches resumed after
// failed calls, a batch whose process is killed and then taken up again, and no credential in any
// text the batch produces.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "application/mod/editor_session.hpp"
#include "google_drive/google_drive_publisher.hpp"
#include "google_photos/google_photos_publisher.hpp"
#include "job_store/job_store_adapter.hpp"
#include "scripted_service.hpp"

namespace corlith::session {
namespace {

using errors::JobState;
using ports::ItemError;
using ports::JobProgress;
using ports::JobRecord;
using ports::PublishItem;
using ports::PublishRequest;
using testing::Reply;
using testing::Request;
using Provider = ports::CloudProvider;

constexpr const char* kPhotosToken = "tok-photos-Zq81xV";
constexpr const char* kDriveToken = "tok-drive-Lm27pW";

// One fake service answering both APIs, with the account signed in to both providers.
struct CloudRig {
    testing::ScriptedService service;

    CloudRig() {
        service.sign_in(Provider::GooglePhotos, "me@example.com", kPhotosToken);
        service.sign_in(Provider::GoogleDrive, "me@example.com", kDriveToken);
        service.on("/v1/uploads", [](const Request&, int n) { return Reply::text(200, "upload-" + std::to_string(n)); });
        service.on("/v1/mediaItems:batchCreate", [](const Request&, int n) {
            return Reply::json(200, R"({"newMediaItemResults":[{"mediaItem":{"id":"mi-)" + std::to_string(n) + R"("}}]})");
        });
        service.on("/v1/albums", [](const Request&, int n) {
            return Reply::json(200, R"({"id":"album-)" + std::to_string(n) + R"(","title":"Trip"})");
        });
        service.on("/v1/albums:batchAddMediaItems", [](const Request&, int) { return Reply::json(200, "{}"); });
        service.on("/drive/v3/files", [](const Request&, int n) {
            return Reply::json(200, R"({"id":"folder-)" + std::to_string(n) + R"(","name":"Trip"})");
        });
        service.on("/upload/drive/v3/files", [](const Request&, int n) {
            return Reply::json(200, R"({"id":"file-)" + std::to_string(n) + R"(","name":"x"})");
        });
    }

    std::shared_ptr<ports::PublisherPort> publisher(Provider provider) {
        if (provider == Provider::GooglePhotos) {
            auto client = std::make_shared<google_photos::GooglePhotosClient>(service.accounts, service.transport, service.url());
            return std::make_shared<google_photos::GooglePhotosPublisher>(service.accounts, client, service.sleeper());
        }
        auto client = std::make_shared<google_drive::GoogleDriveClient>(service.accounts, service.transport, service.url());
        return std::make_shared<google_drive::GoogleDrivePublisher>(service.accounts, client, service.sleeper());
    }

    std::shared_ptr<job_store::JobStoreAdapter> open_store() {
        auto opened = job_store::JobStoreAdapter::open(service.path_of("jobs.db"));
        if (!opened) throw std::runtime_error(opened.error());
        return std::shared_ptr<job_store::JobStoreAdapter>(std::move(*opened));
    }

    PublishItem item(std::uint64_t id, const std::string& path) {
        return {id, ports::PublishRendered{path, {"edited"}}, "key-" + std::to_string(id)};
    }
};

struct Cloud {
    const char* name;
    Provider provider;
    std::string upload_path;
    std::string album_path;  // where the new album or folder is made
    std::string failure;     // what a 500 on an upload ends the publisher's call with
    std::string denied;      // what a 403 on an upload ends it with
};

const Cloud kClouds[] = {
    {"Photos", Provider::GooglePhotos, "/v1/uploads", "/v1/albums",
     "Google Photos request failed (HTTP 500): backend exploded",
     "Google Photos denied access (HTTP 403); re-authorize the account (me@example.com) to continue: denied"},
    {"Drive", Provider::GoogleDrive, "/upload/drive/v3/files", "/drive/v3/files",
     "Google Drive request failed: drive provider error: drive api returned HTTP 500: backend exploded",
     "Google Drive denied access (me@example.com); re-authorize the account to continue: drive api returned HTTP 403: denied"},
};

// Three exports into a new album or folder: the second meets a 500 on three calls in a row (a 500
// is not retried within a call, so each call fails and the next one resumes the failed job), the
// third is gone from the disk. Everything the run writes or prints is free of the account's tokens.
TEST(PublishBatchCloud, ThreeExportsAreResumedPastFailedCallsWithTheMissingOneAsItemError) {
    for (const Cloud& cloud : kClouds) {
        SCOPED_TRACE(cloud.name);
        CloudRig rig;
        auto store = rig.open_store();
        EditorSession session(nullptr, nullptr, nullptr, nullptr);
        session.with_job_store(store).with_publisher(cloud.provider, rig.publisher(cloud.provider));
        const std::string a = rig.service.write_file("a.jpg", std::string("JPEG-A\0\xff", 8));
        const std::string b = rig.service.write_file("b.jpg", "JPEG-B");
        const std::string missing = rig.service.path_of("c.jpg");
        const PublishRequest request{{rig.item(1, a), rig.item(2, b), rig.item(3, missing)}, ports::AlbumCreateNew{"Trip"}};
        const Reply exploded = Reply::text(500, "backend exploded");
        rig.service.script(cloud.upload_path, {std::nullopt, exploded, exploded, exploded});

        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        std::vector<std::string> texts;
        std::optional<jobs::JobId> previous;
        for (int call = 0; call < 3; ++call) {
            auto failed = session.publish_batch(cloud.provider, request, previous);
            ASSERT_FALSE(failed) << call;
            EXPECT_EQ(failed.error().display(), "provider error: " + cloud.failure);
            texts.push_back(failed.error().display());
            const JobRecord job = session.list_jobs().back();
            EXPECT_NE(std::optional(job.id), previous);
            EXPECT_EQ(job.state, JobState::Failed);
            EXPECT_EQ(job.progress, (JobProgress{0, 3, "provider error: " + cloud.failure}));
            previous = job.id;
        }
        auto done = session.publish_batch(cloud.provider, request, previous);
        ASSERT_TRUE(done) << done.error().display();
        const JobRecord job = session.get_job_state(*done).value();
        EXPECT_EQ(job.kind, "publish");
        EXPECT_EQ(job.state, JobState::Completed);
        EXPECT_EQ(job.progress, (JobProgress{3, 3, std::nullopt}));
        EXPECT_EQ(job.item_errors,
                  (std::vector<ItemError>{{"img_3", "could not read source file " + missing + ": No such file or directory"}}));
        // Every job's row holds what the registry holds.
        const std::vector<JobRecord> jobs = session.list_jobs();
        ASSERT_EQ(jobs.size(), 4u);
        for (const JobRecord& j : jobs) EXPECT_EQ(store->load_job(j.id).value(), j);

        // The album or folder is made once; the first export goes up once and is known after that.
        EXPECT_EQ(rig.service.requests_to(cloud.album_path).size(), 1u);
        const std::vector<Request> uploads = rig.service.requests_to(cloud.upload_path);
        ASSERT_EQ(uploads.size(), 5u);
        EXPECT_NE(uploads[0].body.find(std::string("JPEG-A\0\xff", 8)), std::string::npos);
        for (std::size_t i = 1; i < uploads.size(); ++i) EXPECT_NE(uploads[i].body.find("JPEG-B"), std::string::npos) << i;
        if (cloud.provider == Provider::GooglePhotos) {
            const auto adds = rig.service.requests_to("/v1/albums:batchAddMediaItems");
            ASSERT_EQ(adds.size(), 1u);
            EXPECT_EQ(adds[0].body, R"({"mediaItemIds":["mi-1","mi-2"],"albumId":"album-1"})");
        } else {
            EXPECT_NE(uploads[4].body.find(R"("parents":["folder-1"])"), std::string::npos);
        }

        // A refusal names the account and the service's answer, never the credential.
        rig.service.script(cloud.upload_path, {Reply::text(403, "denied")});
        const std::string fresh = rig.service.write_file("d.jpg", "JPEG-D");
        auto denied = session.publish_batch(cloud.provider, {{rig.item(4, fresh)}, ports::AlbumNone{}}, std::nullopt);
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().display(), "provider error: " + cloud.denied);

        texts.push_back(denied.error().display());
        texts.push_back(::testing::internal::GetCapturedStdout());
        texts.push_back(::testing::internal::GetCapturedStderr());
        for (const JobRecord& j : session.list_jobs()) {
            texts.push_back(j.progress.message.value_or(""));
            for (const ItemError& e : j.item_errors) texts.push_back(e.item_id + " " + e.message);
        }
        const std::string token = cloud.provider == Provider::GooglePhotos ? kPhotosToken : kDriveToken;
        EXPECT_EQ(rig.service.requests_to(cloud.upload_path).back().header("Authorization"), "Bearer " + token);
        for (const std::string& text : texts) {
            EXPECT_EQ(text.find(token), std::string::npos) << text;
            EXPECT_EQ(text.find("refresh-"), std::string::npos) << text;
        }
    }
}

// A job store that stops its process for good once a running job's row says `halt_at` items are
// done, after telling the test through a pipe, so the test can kill it exactly there.
class HaltingStore final : public ports::JobStorePort {
public:
    HaltingStore(std::shared_ptr<ports::JobStorePort> inner, int signal_fd, std::uint64_t halt_at)
        : inner_(std::move(inner)), fd_(signal_fd), halt_at_(halt_at) {}

    ports::JobStoreResult<void> save_job(const JobRecord& record) override {
        auto saved = inner_->save_job(record);
        if (saved && record.state == JobState::Running && record.progress.completed == halt_at_) {
            if (::write(fd_, "h", 1) != 1) ::_exit(4);
            for (;;) ::pause();
        }
        return saved;
    }
    ports::JobStoreResult<std::optional<JobRecord>> load_job(jobs::JobId id) override { return inner_->load_job(id); }
    ports::JobStoreResult<void> delete_job(jobs::JobId id) override { return inner_->delete_job(id); }
    ports::JobStoreResult<std::vector<JobRecord>> list_jobs() override { return inner_->list_jobs(); }

private:
    std::shared_ptr<ports::JobStorePort> inner_;
    int fd_;
    std::uint64_t halt_at_;
};

// The process is killed with two of three results booked. The next process restores the stored
// job into its registry and resumes it: only the third export is uploaded again.
TEST(PublishBatchCloud, ABatchKilledPartWayIsResumedWithOnlyWhatIsLeft) {
    CloudRig rig;
    const PublishRequest request{{rig.item(1, rig.service.write_file("a.jpg", "JPEG-A")),
                                  rig.item(2, rig.service.write_file("b.jpg", "JPEG-B")),
                                  rig.item(3, rig.service.write_file("c.jpg", "JPEG-C"))},
                                 ports::AlbumExisting{"folder-9"}};

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipe_fds[0]);
        EditorSession session(nullptr, nullptr, nullptr, nullptr);
        session.with_job_store(std::make_shared<HaltingStore>(rig.open_store(), pipe_fds[1], 2))
            .with_publisher(Provider::GoogleDrive, rig.publisher(Provider::GoogleDrive));
        (void)session.publish_batch(Provider::GoogleDrive, request, std::nullopt);
        ::_exit(5);  // not reached: the store halts the process first
    }
    ::close(pipe_fds[1]);
    char signal_byte = 0;
    const bool halted = ::read(pipe_fds[0], &signal_byte, 1) == 1;
    ::close(pipe_fds[0]);
    if (halted) {
        ASSERT_EQ(::kill(child, SIGKILL), 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(halted) << "the child ended with status " << status << " before its second booking";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    ASSERT_EQ(rig.service.requests_to("/upload/drive/v3/files").size(), 3u);

    // The next start: the stored row is taken into the session's registry and the batch resumed
    // with a publisher whose caches are empty, as after any restart.
    auto store = rig.open_store();
    const std::vector<JobRecord> rows = store->list_jobs().value();
    ASSERT_EQ(rows.size(), 1u);
    const JobRecord killed = rows[0];
    EXPECT_EQ(killed.kind, "publish");
    EXPECT_EQ(killed.state, JobState::Running);
    EXPECT_EQ(killed.progress, (JobProgress{2, 3, std::nullopt}));

    EditorSession session(nullptr, nullptr, nullptr, nullptr);
    session.with_job_store(store)
        .with_job_id_allocator(std::make_shared<jobs::JobIdAllocator>(store->largest_job_id().value()))
        .with_publisher(Provider::GoogleDrive, rig.publisher(Provider::GoogleDrive));
    ASSERT_EQ(session.job_registry().restore(rows), 1u);
    auto resumed = session.publish_batch(Provider::GoogleDrive, request, killed.id);
    ASSERT_TRUE(resumed) << resumed.error().display();
    EXPECT_NE(*resumed, killed.id);

    const std::vector<Request> uploads = rig.service.requests_to("/upload/drive/v3/files");
    ASSERT_EQ(uploads.size(), 4u);
    EXPECT_NE(uploads[3].body.find("JPEG-C"), std::string::npos);
    EXPECT_NE(uploads[3].body.find(R"("parents":["folder-9"])"), std::string::npos);
    const JobRecord job = session.get_job_state(*resumed).value();
    EXPECT_EQ(job.state, JobState::Completed);
    EXPECT_EQ(job.progress, (JobProgress{3, 3, std::nullopt}));
    EXPECT_TRUE(job.item_errors.empty());
    EXPECT_EQ(store->load_job(*resumed).value(), job);
    EXPECT_EQ(store->load_job(killed.id).value(), killed);  // the old job's row is left as it was
}

}  // namespace
}  // namespace corlith::session
