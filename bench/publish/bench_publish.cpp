// Upload throughput on loopback: a 50 MB file posted by the curl program, sent through the
// transport's `send`, and published through the Drive multipart path (read, body, send), each
// round running the three side by side in a rotating order against one discarding server. Also
// the peak memory the multipart path adds, as a multiple of the file's size.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "google_drive/google_drive_publisher.hpp"
#include "http/http_transport.hpp"
#include "oauth/oauth_account_adapter.hpp"
#include "ratio_report.hpp"

// The benchmark fills a temporary file with random bytes and uploads it to a server thread in this
// same process, timing each upload with a closure that returns seconds, or -1.0 on failure.
// Completed rounds collect in the global `figures`, which outlives the benchmark function. `main`
// therefore has to run the benchmarks first and only then turn the medians into ratios and compare
// them with the goals. If no round completed, that closing report is left out.
extern char** environ;

namespace {

constexpr std::size_t kFileBytes = 50'000'000;

// Reads each request whole, keeps nothing of its body, answers with a small Drive file record.
class SinkServer {
public:
    // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
    // it back for `url()`. The thread starts last because `run` uses `fd_` at once.
    SinkServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || ::listen(fd_, 16) < 0) std::abort();
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    // The order matters: the flag is set before the join so that the loop can end, and the
    // descriptor is closed only after the join, when `run` can no longer use it.
    ~SinkServer() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    void run() {
        std::vector<char> buf(1 << 18);
        while (!stop_) {
            // The 100 ms timeout brings an idle loop back to its check of `stop_`, so the
            // destructor's join does not depend on another client connecting.
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head;
            std::size_t end = std::string::npos;
            ssize_t n = 0;
            // A read may run past the blank line, so `head` can also hold the first bytes of the
            // body.
            while (end == std::string::npos && (n = ::recv(c, buf.data(), buf.size(), 0)) > 0) {
                head.append(buf.data(), static_cast<std::size_t>(n));
                end = head.find("\r\n\r\n");
            }
            if (end != std::string::npos) {
                std::size_t length = 0;
                for (const char* key : {"Content-Length: ", "content-length: "}) {
                    std::size_t at = head.find(key);
                    // A match at or after `end` lies in the body and is not taken for a header.
                    // With neither spelling present, `length` stays 0 and the answer goes out
                    // without waiting for a body.
                    if (at != std::string::npos && at < end) {
                        const char* v = head.data() + at + std::strlen(key);
                        std::from_chars(v, head.data() + end, length);
                    }
                }
                // Body bytes that came with the headers count as received: with 1000 bytes read
                // and the blank line at 200, 1000 - 200 - 4 = 796 are already here.
                std::size_t have = head.size() - end - 4;
                while (have < length && (n = ::recv(c, buf.data(), buf.size(), 0)) > 0) have += static_cast<std::size_t>(n);
                const std::string body = R"({"id":"file","name":"x"})";
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
                ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Returns the number after `field` in the process's status, which the kernel gives in KiB, or -1
// if no line starts with it.
long status_kib(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// Lets the peak resident size start again from the current one.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Sorts its own copy, so the caller's order is kept. An even count averages the middle two: {4, 1,
// 3, 2} gives 2.5. The vector must not be empty, which the callers check through `figures.curl`.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The three vectors grow together, one entry per completed round, so checking one for emptiness
// covers all of them.
struct Figures {
    std::vector<double> curl, send, multipart;
    double peak_ratio = 0;
} figures;

void bm_upload_side_by_side(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path file = fs::temp_directory_path() / ("velquin-bench-upload-" + std::to_string(::getpid()) + ".jpg");
    std::string bytes(kFileBytes, '\0');
    // The fixed seed gives the same bytes on every run. The size is a multiple of 8, so the loop
    // below leaves no unfilled tail.
    std::mt19937_64 rng(7);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t v = rng();
        std::memcpy(bytes.data() + i, &v, 8);
    }
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    SinkServer server;
    auto transport = std::make_shared<corlith::http::HttpTransport>(std::chrono::seconds(60));
    auto store = std::make_shared<corlith::oauth::MemorySecretStore>();
    auto accounts = std::make_shared<corlith::oauth::OAuthAccountAdapter>(corlith::oauth::OAuthProviderConfig::make("c"),
                                                                          store, transport);
    (void)accounts->sign_in_for_provider(corlith::ports::CloudProvider::GoogleDrive,
                                         {"token", "refresh", "bench@example.com", std::nullopt, "Bearer"});
    auto client = std::make_shared<corlith::google_drive::GoogleDriveClient>(accounts, transport, server.url());
    corlith::google_drive::GoogleDrivePublisher publisher(accounts, client);

    const std::string url = server.url() + "/upload";
    const std::string data_arg = "@" + file.string();
    // The bare "Expect:" makes curl drop that header. Otherwise it could pause before a large body
    // for an interim 100 reply, which `SinkServer` does not send.
    std::vector<std::string> curl_args{"curl", "-s", "-o", "/dev/null", "-H", "Expect:", "-H",
                                       "Content-Type: application/octet-stream", "--data-binary", data_arg, url};
    // These pointers refer to the strings in `curl_args`, which must stay unchanged as long as
    // `run_curl` is used.
    std::vector<char*> argv;
    for (auto& a : curl_args) argv.push_back(a.data());
    argv.push_back(nullptr);

    auto run_curl = [&] {
        // The time covers starting the curl process and waiting for its exit, not just the
        // transfer.
        auto t = std::chrono::steady_clock::now();
        pid_t pid;
        if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1.0;
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds_since(t) : -1.0;
    };
    auto run_send = [&] {
        auto t = std::chrono::steady_clock::now();
        auto r = transport->send(url, {{{"Content-Type", "application/octet-stream"}}}, bytes);
        return r && r->status == 200 ? seconds_since(t) : -1.0;
    };
    std::uint64_t key = 0;
    auto run_multipart = [&] {
        corlith::ports::PublishRequest request{
            {{1, corlith::ports::PublishRendered{file.string(), {}}, "bench-" + std::to_string(key++)}},
            corlith::ports::AlbumNone{}};
        // The resident size already includes `bytes`, so it is taken as the baseline and the peak
        // is reset just before publishing. The difference is what the publish adds, including
        // anything the server thread allocates meanwhile.
        const long before = status_kib("VmRSS:");
        reset_peak();
        auto t = std::chrono::steady_clock::now();
        auto r = publisher.publish(request);
        double took = seconds_since(t);
        const long peak = status_kib("VmHWM:");
        // Keeps the worst round. Status figures are in KiB, hence the 1024: a rise of 97,656 KiB
        // is about 100 MB, a ratio of about 2.0.
        figures.peak_ratio = std::max(figures.peak_ratio, (peak - before) * 1024.0 / kFileBytes);
        return r && r->items.at(0).kind == corlith::ports::PublishItemResult::Kind::Published ? took : -1.0;
    };

    // Warm the page cache and the connections' paths once.
    run_curl();
    run_send();
    run_multipart();
    // Drops the peak that the warm-up publish recorded, so only measured rounds count.
    figures = {};
    int round = 0;
    for (auto _ : state) {
        double times[3];
        for (int k = 0; k < 3; ++k) {
            // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1. Over nine
            // rounds each upload takes each position three times.
            int which = (k + round) % 3;
            times[which] = which == 0 ? run_curl() : which == 1 ? run_send() : run_multipart();
        }
        ++round;
        // One failed upload discards the whole round, so a -1.0 never reaches the medians.
        if (times[0] < 0 || times[1] < 0 || times[2] < 0) {
            state.SkipWithError("an upload failed (is curl installed?)");
            break;
        }
        figures.curl.push_back(times[0]);
        figures.send.push_back(times[1]);
        figures.multipart.push_back(times[2]);
        // The benchmark is registered with manual time, so each iteration has to report its own
        // duration.
        state.SetIterationTime(times[0] + times[1] + times[2]);
    }
    if (!figures.curl.empty()) {
        const double mb = kFileBytes / 1e6;
        state.counters["curl_MB_per_s"] = mb / median(figures.curl);
        state.counters["send_MB_per_s"] = mb / median(figures.send);
        state.counters["multipart_MB_per_s"] = mb / median(figures.multipart);
        state.counters["multipart_peak_x_file"] = figures.peak_ratio;
    }
    fs::remove(file);
}

void line(const char* label, double v, double goal, bool at_least) {
    bool met = at_least ? v >= goal : v <= goal;
    std::printf("  %-58s  %6.2f  (goal %s %.2f: %s)\n", label, v, at_least ? ">=" : "<=", goal, met ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("upload_50MB/curl_send_multipart_rounds", bm_upload_side_by_side)
        ->UseManualTime()
        ->Iterations(9)
        ->Unit(benchmark::kMillisecond);
    // The goals printed below do not affect `rc`; a missed one shows only in the text.
    int rc = velquin_bench::run(argc, argv, {});
    if (!figures.curl.empty()) {
        std::printf("Upload of a 50 MB file on loopback (medians of %zu interleaved rounds):\n", figures.curl.size());
        // All sides move the same number of bytes, so the throughput ratio is the inverse time
        // ratio: curl at 0.10 s and send at 0.125 s give 0.8, which meets 0.7.
        line("throughput of send / curl program", median(figures.curl) / median(figures.send), 0.7, true);
        line("throughput of the Drive multipart path / curl program", median(figures.curl) / median(figures.multipart), 0.7,
             true);
        line("peak memory added by the multipart path / file size", figures.peak_ratio, 2.2, false);
    }
    return rc;
}
