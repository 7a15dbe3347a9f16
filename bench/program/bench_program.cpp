// Start-up to the first painted frame: the program (build/bundle/corlith, its UI module and a core
// library, through init_editor to the editor screen) against a bare Qt window of the same size, each
// a fresh process timed from its start to the line it prints at its first frame, side by side on
// Qt's offscreen platform. With the fake core the figure is the program's own cost; with the real
// core (when the build has it) init_editor's work on a new catalog is part of it.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ratio_report.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Scratch {
    fs::path dir = fs::temp_directory_path() / ("bench_program_" + std::to_string(getpid()));
    Scratch() {
        fs::create_directories(dir);
        // The fake core's replies to the start-up calls: init_editor, restore and list import jobs.
        std::ofstream(dir / "script.txt") << "37 0 00\n55 0 000000000000000000\n42 0 0000000000\n";
    }
    ~Scratch() { fs::remove_all(dir); }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

// Starts `program` and returns once it has printed its first-frame line; the process is then ended.
void firstFrame(const char* program, const std::vector<std::string>& extraEnv) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    for (const auto& e : extraEnv) env.push_back(e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(program), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, envp.data()) != 0) throw std::runtime_error(program);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string seen;
    char buf[4096];
    for (;;) {
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<std::size_t>(n));
        if (seen.find("[startup] first frame painted") != std::string::npos) break;
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(out[0]);
    if (seen.find("[startup] first frame painted") == std::string::npos)
        throw std::runtime_error(std::string(program) + " painted no frame: " + seen);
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

#ifdef REAL_CORE
void BM_StartupRealCore(benchmark::State& state) {
    velquin_bench::paired(
        state, "program", [] { firstFrame(PROGRAM, programEnv(false)); }, "bare_qt",
        [] { firstFrame(BARE_WINDOW, {}); });
}
BENCHMARK(BM_StartupRealCore)->Unit(benchmark::kMillisecond)->Iterations(10);
#endif

}  // namespace

int main(int argc, char** argv) {
    return velquin_bench::run(argc, argv,
                              {
                                  {"start-up to first frame, fake core / bare Qt window", "BM_StartupFakeCore:ratio", "", 0},
                                  {"start-up to first frame, real core / bare Qt window", "BM_StartupRealCore:ratio", "", 0},
                              });
}
