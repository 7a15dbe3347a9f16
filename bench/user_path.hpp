// What the benchmarks of the user's path share: folders of photograph-like JPEGs from the fixture
// generator, the system's programs run as peers (measured for their time, CPU and memory), the page
// cache of a folder dropped so that a run reads its files from disk, and two routines timed in
// alternation with the medians of their times.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image_fixtures.hpp"

extern char** environ;

namespace velquin_bench {

namespace fs = std::filesystem;

inline std::size_t env_size(const char* name, std::size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? std::strtoull(v, nullptr, 10) : fallback;
}

// Photographs as a camera writes them: by default 6000 x 4000 pixels at quality 92, about 5.7 MB
// each. VELQUIN_PHOTO_WIDTH and VELQUIN_PHOTO_HEIGHT make them smaller where the disk is short.
struct PhotoSpec {
    std::uint32_t width = static_cast<std::uint32_t>(env_size("VELQUIN_PHOTO_WIDTH", 6000));
    std::uint32_t height = static_cast<std::uint32_t>(env_size("VELQUIN_PHOTO_HEIGHT", 4000));
    int quality = 92;
};

inline unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

// Writes `count` JPEGs named <prefix><number>.JPG into `folder`: up to 16 different pictures, made
// on every core, then written in turn, so the files differ as a card's do without making each anew.
inline void write_photos(const fs::path& folder, std::size_t count, const std::string& prefix,
                         const PhotoSpec& spec = {}) {
    fs::create_directories(folder);
    const std::size_t kinds = std::clamp<std::size_t>(count, 1, 16);
    std::vector<std::vector<std::uint8_t>> jpegs(kinds);
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> makers;
    for (unsigned t = 0; t < std::min<std::size_t>(cores(), kinds); ++t) {
        makers.emplace_back([&] {
            for (std::size_t k; (k = next++) < kinds;) {
                jpegs[k] = velquin::fixtures::encode_jpeg(
                    velquin::fixtures::photo(spec.width, spec.height, static_cast<std::uint32_t>(k + 1)), spec.quality);
            }
        });
    }
    for (std::thread& t : makers) t.join();
    for (std::size_t i = 0; i < count; ++i) {
        char name[48];
        std::snprintf(name, sizeof name, "%s%04zu.JPG", prefix.c_str(), i);
        const auto& bytes = jpegs[i % kinds];
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

// The regular files under `root`, in a stable order.
inline std::vector<fs::path> files_under(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Writes out what is dirty and drops the page cache of every file under `root`, so that the next
// run reads them from disk. Only these files: the rest of the machine keeps its cache.
inline void drop_cached(const fs::path& root) {
    for (const fs::path& f : files_under(root)) {
        const int fd = ::open(f.c_str(), O_RDONLY);
        if (fd < 0) continue;
        (void)::fdatasync(fd);
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

// Reads every file under `root` once, so that the next run finds them in the page cache.
inline void warm(const fs::path& root) {
    std::vector<char> buf(1 << 20);
    for (const fs::path& f : files_under(root)) {
        std::ifstream in(f, std::ios::binary);
        while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
        }
    }
}

// A folder's files as a run starts with them: read from disk (cold) or from the page cache (warm).
inline void prepare(const fs::path& root, bool cold) {
    if (cold) drop_cached(root);
    else warm(root);
}

// Starts a program with its arguments (no shell), its standard input from `input` when given and
// its standard output into `output` (thrown away when empty); its process id, or 0 when it cannot
// be started.
inline pid_t spawn_program(const std::vector<std::string>& args, const fs::path& input, const fs::path& output) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!input.empty()) posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.empty() ? "/dev/null" : output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : 0;
}

// Runs a program as spawn_program starts it, its output thrown away; false when it cannot be run or
// fails.
inline bool run_program(const std::vector<std::string>& args, const fs::path& input = {}) {
    const pid_t pid = spawn_program(args, input, {});
    if (pid == 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The resident memory of `root` and every process below it, in kB, read from /proc at one moment.
inline long tree_rss_kib(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> parents;  // (pid, parent)
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // The command name is in parentheses and may hold blanks: the fields follow its last ')'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        parents.emplace_back(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent));
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& [pid, parent] : parents)
            if (parent == tree[i]) tree.push_back(pid);
    const long page_kib = ::sysconf(_SC_PAGESIZE) / 1024;
    long kib = 0;
    for (const pid_t pid : tree) {
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        long size = 0, resident = 0;
        if (statm >> size >> resident) kib += resident * page_kib;
    }
    return kib;
}

// What running a program cost: its wall time, the CPU time of it and every process it waited
// for, and the largest sum of their resident memory seen while it ran (sampled every 10 ms).
struct Measured {
    bool ok = false;
    double wall_s = 0;
    double cpu_s = 0;
    double peak_mib = 0;
};

// Runs a program as spawn_program starts it, and measures it.
inline Measured run_measured(const std::vector<std::string>& args, const fs::path& input = {},
                             const fs::path& output = {}) {
    rusage before{};
    ::getrusage(RUSAGE_CHILDREN, &before);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = spawn_program(args, input, output);
    Measured m;
    if (pid == 0) return m;
    long peak_kib = 0;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0) return m;
        peak_kib = std::max(peak_kib, tree_rss_kib(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto t1 = std::chrono::steady_clock::now();
    rusage after{};
    ::getrusage(RUSAGE_CHILDREN, &after);
    auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.wall_s = std::chrono::duration<double>(t1 - t0).count();
    m.cpu_s = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime);
    m.peak_mib = static_cast<double>(peak_kib) / 1024.0;
    return m;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Runs two routines in each iteration, the order swapped from one iteration to the next, so that a
// busy machine and the state of the disk fall on both alike. Each routine prepares what it needs
// and returns the seconds of the part it times, or a negative number when it failed. Counters:
// "<a>_s" and "<b>_s", the medians of their times, and "ratio", the first median over the second.
template <class A, class B>
void alternate(benchmark::State& state, const std::string& a_name, A&& a, const std::string& b_name, B&& b) {
    std::vector<double> a_s, b_s;
    bool a_first = true;
    for (auto _ : state) {
        double ta = 0, tb = 0;
        for (int k = 0; k < 2; ++k) {
            if ((k == 0) == a_first) ta = a();
            else tb = b();
        }
        if (ta < 0 || tb < 0) {
            state.SkipWithError(((ta < 0 ? a_name : b_name) + " failed").c_str());
            return;
        }
        a_s.push_back(ta);
        b_s.push_back(tb);
        state.SetIterationTime(ta);
        a_first = !a_first;
    }
    state.counters[a_name + "_s"] = median(a_s);
    state.counters[b_name + "_s"] = median(b_s);
    state.counters["ratio"] = median(b_s) > 0 ? median(a_s) / median(b_s) : 0.0;
}

}  // namespace velquin_bench
