// The program against its bounds, each side a fresh process or a warm call, side by side in one run:
// - start-up to the first painted frame: the program (build/bundle/corlith, its UI module and a
//   core library, its first frame the splash card over the editor screen while the core starts)
//   against a bare Qt window of the same size, each timed from its start to the line it prints at
//   its first frame, on Qt's offscreen platform. With the fake core the figure is the program's own
//   cost; with the real core it is set against the bare window plus init_editor, taken in a process
//   of its own on a catalog of its own: the core's start (loading the library, which the UI must
//   do before it shows anything, and the call; goal: at most 1.5 times that), and the call alone
//   (reported);
// - the profiling run's cycle on a 24-megapixel JPEG (open through EditorState, then close), read
//   from the program's marker lines, against the core library's own open_image and release_image
//   called straight through its C interface, each side in a fresh process of its own (goal: the UI
//   adds at most 15 %).
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "corlith_api_ids.hpp"
#include "image_fixtures.hpp"
#include "ratio_report.hpp"

#ifdef REAL_CORE
#include <corlith_bridge.h>
#endif

extern char** environ;

namespace {

namespace fn = corlith::api_ids::fn;

namespace fs = std::filesystem;

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("bench_program_" + std::to_string(getpid()));
    Scratch() {
        fs::create_directories(dir);
        // The fake core's replies to the start-up calls: init_editor, restore and list import jobs.
        std::ofstream(dir / "script.txt") << fn::init_editor << " 0 00\n"
                                          << fn::restore_import_jobs << " 0 000000000000000000\n"
                                          << fn::list_import_jobs << " 0 0000000000\n";
    }
    ~Scratch() { fs::remove_all(dir); }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// Starts `program` and returns what it printed on standard error once it has printed `line`; the
// process is then ended.
std::string runUntil(const char* program, const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
                     const std::string& line) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    for (const auto& e : extraEnv) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // What a script prints on standard output (ninja's "no work to do") stays out of the report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    if (posix_spawn(&pid, program, &actions, nullptr, argv.data(), envp.data()) != 0)
        throw std::runtime_error(program);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string seen;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find(line) != std::string::npos) break;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    if (seen.find(line) == std::string::npos)
        throw std::runtime_error(std::string(program) + " did not print \"" + line + "\": " + seen);
    return seen;
}

constexpr const char* kFirstFrame = "[startup] first frame painted";

void firstFrame(const char* program, const std::vector<std::string>& extraEnv) {
    runUntil(program, {}, extraEnv, kFirstFrame);
}

std::vector<std::string> programEnv(bool fakeCore) {
    std::vector<std::string> env{"XDG_DATA_HOME=" + (scratch().dir / (fakeCore ? "fake" : "real")).string(),
                                 "XDG_RUNTIME_DIR=" + scratch().dir.string()};
    if (fakeCore) {
        env.push_back("CORE_LIBRARY_DIR=" FAKE_CORE_DIR);
        env.push_back("FAKE_CORE_SCRIPT=" + (scratch().dir / "script.txt").string());
    }
    return env;
}

void BM_StartupFakeCore(benchmark::State& state) {
    velquin_bench::paired(
        state, "program", [] { firstFrame(PROGRAM, programEnv(true)); }, "bare_qt",
        [] { firstFrame(BARE_WINDOW, {}); });
}
BENCHMARK(BM_StartupFakeCore)->Unit(benchmark::kMillisecond)->Iterations(10);

// A later `scripts/run` with nothing changed against starting the program it built directly: both
// start build/bundle/corlith and run to its first frame, so the difference is what the script adds
// (its setup check and Ninja finding nothing to do). Measured only when build/ is up to date, since
// otherwise the script would build.
void BM_ScriptsRunVsDirect(benchmark::State& state) {
    const std::string direct = SOURCE_DIR "/build/bundle/corlith";
    const std::string check = "ninja -C " SOURCE_DIR "/build -n corlith_bundle 2>/dev/null";
    std::string plan;
    if (FILE* f = popen(check.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, f)) plan += buf;
        pclose(f);
    }
    if (access(direct.c_str(), X_OK) != 0 || plan.find("no work to do") == std::string::npos) {
        state.SkipWithError("build/ is not up to date: run scripts/run once first");
        return;
    }
    const auto env = programEnv(false);
    velquin_bench::paired(
        state, "scripts_run", [&] { firstFrame(SOURCE_DIR "/scripts/run", env); }, "direct",
        [&] { firstFrame(direct.c_str(), env); });
    state.counters["difference_ms"] = state.counters["scripts_run_ms"] - state.counters["direct_ms"];
}
BENCHMARK(BM_ScriptsRunVsDirect)->Unit(benchmark::kMillisecond)->Iterations(10);

#ifdef REAL_CORE
double coreInitSeconds(std::string& error, double* callSeconds = nullptr);

// Each iteration the program, the bare window and init_editor alone, in an order that turns.
void BM_StartupRealCore(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    std::string error;
    if (coreInitSeconds(error); !error.empty()) {
        state.SkipWithError(("the core library cannot initialise the editor: " + error).c_str());
        return;
    }
    double program = 0, bare = 0, init = 0, call = 0;
    int turn = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; ++k) {
            const auto t0 = clock::now();
            switch ((k + turn) % 3) {
            case 0:
                firstFrame(PROGRAM, programEnv(false));
                program += std::chrono::duration<double>(clock::now() - t0).count();
                break;
            case 1:
                firstFrame(BARE_WINDOW, {});
                bare += std::chrono::duration<double>(clock::now() - t0).count();
                break;
            default: {
                double callSeconds = 0;
                init += coreInitSeconds(error, &callSeconds);
                call += callSeconds;
                break;
            }
            }
        }
        ++turn;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["program_ms"] = program * 1e3 / n;
    state.counters["bare_qt_ms"] = bare * 1e3 / n;
    state.counters["core_start_ms"] = init * 1e3 / n;
    state.counters["init_call_ms"] = call * 1e3 / n;
    state.counters["ratio_to_bare"] = program / bare;
    state.counters["ratio"] = program / (bare + init);
    state.counters["ratio_call_only"] = program / (bare + call);
}
BENCHMARK(BM_StartupRealCore)->Unit(benchmark::kMillisecond)->Iterations(10);

// ---- the profiling run's cycle against the core's own open_image ----

// The 24-megapixel JPEG both sides open, with some texture so that decoding it is real work.
const fs::path& bigJpeg() {
    static const fs::path path = [] {
        velquin::fixtures::Rgba8 img = velquin::fixtures::gradient(6000, 4000);
        std::mt19937 rng(7);
        for (std::size_t i = 0; i < img.rgba.size(); ++i)
            if (i % 4 != 3) img.rgba[i] = static_cast<std::uint8_t>((img.rgba[i] + rng() % 24) & 0xFF);
        const fs::path p = scratch().dir / "big.jpg";
        if (!velquin::fixtures::write_jpeg(p, img, 90)) throw std::runtime_error("cannot write " + p.string());
        return p;
    }();
    return path;
}

// A bare client of the core library: its exports called straight, each reply waited for.
class CoreClient {
public:
    CoreClient() {
        handle_ = dlopen(CORE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) throw std::runtime_error(dlerror());
        vecNew_ = reinterpret_cast<decltype(vecNew_)>(dlsym(handle_, "bridge_vec_new"));
        dispatch_ = reinterpret_cast<decltype(dispatch_)>(dlsym(handle_, "bridge_dispatch_primary"));
        auto store = reinterpret_cast<decltype(&bridge_store_post_function)>(dlsym(handle_, "bridge_store_post_function"));
        if (!vecNew_ || !dispatch_ || !store) throw std::runtime_error("the core library lacks its exports");
        store(&CoreClient::post);
    }

    struct Reply {
        std::uint8_t code;
        std::string payload;
    };

    Reply call(std::int32_t function, const std::string& args) {
        const auto n = static_cast<std::int32_t>(args.size());
        std::uint8_t* buffer = vecNew_(n);
        std::memcpy(buffer, args.data(), args.size());
        const std::int64_t port = nextPort_++;
        dispatch_(function, port, buffer, n, n);
        std::unique_lock lock(mutex());
        cv().wait(lock, [&] { return replies().count(port) != 0; });
        Reply r = std::move(replies()[port]);
        replies().erase(port);
        return r;
    }

    static std::string text(const std::string& s) {
        std::string out(4, '\0');
        const auto n = static_cast<std::uint32_t>(s.size());
        for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(n >> (8 * i));
        return out + s;
    }
    static std::string u64(std::uint64_t v) {
        std::string out(8, '\0');
        for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(v >> (8 * i));
        return out;
    }
    // The text of an error or a success reply.
    static std::string readText(const Reply& r) { return r.payload.size() >= 4 ? r.payload.substr(4) : std::string(); }

private:
    static std::mutex& mutex() {
        static std::mutex m;
        return m;
    }
    static std::condition_variable& cv() {
        static std::condition_variable c;
        return c;
    }
    static std::map<std::int64_t, Reply>& replies() {
        static std::map<std::int64_t, Reply> r;
        return r;
    }
    static bool post(std::int64_t port, const CorlithReplyMessage* m) {
        Reply r{m->data[0], std::string(reinterpret_cast<const char*>(m->data) + 1, static_cast<std::size_t>(m->length - 1))};
        m->release(m->data, m->length, m->release_context);
        {
            std::lock_guard lock(mutex());
            replies()[port] = std::move(r);
        }
        cv().notify_all();
        return true;
    }

    void* handle_;
    decltype(&bridge_vec_new) vecNew_;
    decltype(&bridge_dispatch_primary) dispatch_;
    std::int64_t nextPort_ = 1;
};

constexpr int kProgramCycles = 8;
constexpr int kCloseAfterMs = 1;
constexpr const char* kCoreCyclesDone = "[core] done";
constexpr const char* kStartupEnded = "[startup] start-up ended";

// The core's start alone, in a process of its own (this binary, run with "--core-init"), on the
// catalog it is given: the microseconds of loading the library and of init_editor on standard error.
int coreInitMain(const char* catalog) {
    using clock = std::chrono::steady_clock;
    const auto t0 = clock::now();
    CoreClient client;
    const auto t1 = clock::now();
    const CoreClient::Reply init = client.call(fn::init_editor, CoreClient::text(catalog));
    const auto t2 = clock::now();
    auto us = [](auto d) { return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()); };
    if (init.code != 0)
        std::fprintf(stderr, "[core] init failed: %s\n", CoreClient::readText(init).c_str());
    else
        std::fprintf(stderr, "[core] init %lld %lld\n", us(t1 - t0), us(t2 - t1));
    std::fprintf(stderr, "%s\n", kCoreCyclesDone);
    return init.code == 0 ? 0 : 1;
}

// The seconds of the core's start (loading and init_editor, on a catalog kept from run to run as the
// program's is) and, in `callSeconds`, of the call alone; an error text when the library cannot
// initialise the editor.
double coreInitSeconds(std::string& error, double* callSeconds) {
    const fs::path catalog = scratch().dir / "init" / "catalog.db";
    fs::create_directories(catalog.parent_path());
    const std::string out = runUntil("/proc/self/exe", {"--core-init", catalog.string()}, {}, kCoreCyclesDone);
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[core] init failed: ", 0) == 0) error = line.substr(20);
        if (line.rfind("[core] init ", 0) == 0 && error.empty()) {
            std::istringstream fields(line.substr(12));
            double load = 0, initCall = 0;
            fields >> load >> initCall;
            if (callSeconds) *callSeconds = initCall / 1e6;
            return (load + initCall) / 1e6;
        }
    }
    if (error.empty()) error = "no time reported: " + out;
    return 0;
}

// The core's own cycles, in a process of its own as the program's are (this binary, run with
// "--core-cycles"): init_editor on a catalog of its own, then kProgramCycles times open_image and
// release_image of the id it answers ("img_N"), each cycle's microseconds on standard error.
int coreCyclesMain(const char* jpeg, const char* catalog) {
    CoreClient client;
    const CoreClient::Reply init = client.call(fn::init_editor, CoreClient::text(catalog));
    if (init.code != 0) {
        std::fprintf(stderr, "[core] init failed: %s\n%s\n", CoreClient::readText(init).c_str(), kCoreCyclesDone);
        return 1;
    }
    using clock = std::chrono::steady_clock;
    for (int i = 0; i < kProgramCycles; ++i) {
        const auto t0 = clock::now();
        const CoreClient::Reply opened = client.call(fn::open_image, CoreClient::text(jpeg));
        if (opened.code != 0) {
            std::fprintf(stderr, "[core] open_image failed: %s\n%s\n", CoreClient::readText(opened).c_str(),
                         kCoreCyclesDone);
            return 1;
        }
        const std::string id = CoreClient::readText(opened);
        (void)client.call(fn::release_image, CoreClient::u64(std::stoull(id.substr(id.find('_') + 1))));
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock::now() - t0).count();
        std::fprintf(stderr, "[core] cycle %lld\n", static_cast<long long>(us));
    }
    std::fprintf(stderr, "%s\n", kCoreCyclesDone);
    return 0;
}

// The seconds of the core's cycles after the first and before the last, as the program's are
// counted; an error text when the library cannot initialise the editor.
std::vector<double> coreCycles(std::string& error) {
    const fs::path catalog = scratch().dir / "peer" / "catalog.db";
    fs::create_directories(catalog.parent_path());
    const std::string out = runUntil("/proc/self/exe", {"--core-cycles", bigJpeg().string(), catalog.string()}, {},
                                     kCoreCyclesDone);
    std::vector<double> seconds;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("[core] cycle ", 0) == 0) seconds.push_back(std::stod(line.substr(13)) / 1e6);
        if (line.rfind("[core] init failed: ", 0) == 0) error = line.substr(20);
        if (line.rfind("[core] open_image failed: ", 0) == 0) throw std::runtime_error(line);
    }
    if (seconds.size() == kProgramCycles) seconds = std::vector<double>(seconds.begin() + 1, seconds.end() - 1);
    return seconds;
}

// Microseconds of a marker line's local time stamp (YYYY-MM-DDTHH:MM:SS.mmm[uuu]).
std::int64_t markerMicros(const std::string& line) {
    std::tm t{};
    std::istringstream in(line.substr(0, 19));
    in >> std::get_time(&t, "%Y-%m-%dT%H:%M:%S");
    t.tm_isdst = -1;
    const std::string fraction = line.substr(20, line.find(' ') - 20);
    std::int64_t us = std::stoll(fraction);
    if (fraction.size() == 3) us *= 1000;
    return static_cast<std::int64_t>(std::mktime(&t)) * 1'000'000 + us;
}

// One program run of kProgramCycles cycles; the seconds of each cycle after the first (which pays
// for the first touch of the process's memory), from one open to the next, less the close-after
// wait. The last cycle has no next open and is not counted either.
std::vector<double> programCycles() {
    const fs::path marker = scratch().dir / "marker.txt";
    fs::remove(marker);
    runUntil(PROGRAM,
             {"--profile-open", bigJpeg().string(), "--profile-repeat", std::to_string(kProgramCycles),
              "--profile-close-after", std::to_string(kCloseAfterMs), "--profile-marker", marker.string()},
             programEnv(false), kStartupEnded);
    std::vector<std::int64_t> opens;
    std::ifstream in(marker);
    for (std::string line; std::getline(in, line);)
        if (line.find(" open ") != std::string::npos) opens.push_back(markerMicros(line));
    if (opens.size() != kProgramCycles) throw std::runtime_error("the profiling run did not open every cycle");
    std::vector<double> seconds;
    for (std::size_t i = 2; i < opens.size(); ++i)
        seconds.push_back(static_cast<double>(opens[i] - opens[i - 1]) / 1e6 - kCloseAfterMs / 1e3);
    return seconds;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Each iteration one program run and one core run, the order swapped every iteration. On a busy
// machine single cycles stray by a factor of two, so the figures are the medians of the cycles of
// all iterations.
void BM_ProfilingCycleVsOpenImage(benchmark::State& state) {
    std::string error;
    if (coreCycles(error); !error.empty()) {
        state.SkipWithError(("the core library cannot initialise the editor: " + error).c_str());
        return;
    }
    std::vector<double> ui;
    std::vector<double> core;
    bool programFirst = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            for (double s : (k == 0) == programFirst ? programCycles() : coreCycles(error))
                ((k == 0) == programFirst ? ui : core).push_back(s);
        }
        programFirst = !programFirst;
    }
    state.counters["profiling_cycle_ms"] = median(ui) * 1e3;
    state.counters["open_release_ms"] = median(core) * 1e3;
    state.counters["ratio"] = median(ui) / median(core);
}
BENCHMARK(BM_ProfilingCycleVsOpenImage)->Unit(benchmark::kMillisecond)->Iterations(4);
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef REAL_CORE
    if (argc == 4 && std::string(argv[1]) == "--core-cycles") return coreCyclesMain(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "--core-init") return coreInitMain(argv[2]);
#endif
    return velquin_bench::run(
        argc, argv,
        {
            {"start-up to first frame, fake core / bare Qt window", "BM_StartupFakeCore:ratio", "", 0},
            {"start-up to first frame, real core / bare Qt window", "BM_StartupRealCore:ratio_to_bare", "", 0},
            {"first frame, real core / (bare Qt window + core start)", "BM_StartupRealCore:ratio", "", 1.5},
            {"first frame, real core / (bare Qt window + init_editor call)", "BM_StartupRealCore:ratio_call_only", "", 0},
            {"profiling cycle 24 MP JPEG / core open_image + release", "BM_ProfilingCycleVsOpenImage:ratio", "", 1.15},
            {"later scripts/run minus build/bundle/corlith, to the first frame (ms)", "BM_ScriptsRunVsDirect:difference_ms", "", 500},
        });
}
