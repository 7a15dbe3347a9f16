// A slider drag in the real program against the same drag in another build of it, side by side in
// one run on one X server: the program built beside this benchmark (build/bundle/corlith) and the
// one whose path DRAG_PEER_PROGRAM names (a bundle's corlith, e.g. an older commit built in a work
// tree of its own). Each side is a fresh process with fresh HOME and XDG folders, started with
// "--profile-open" on the same 3000 x 2000 JPEG (the fixtures' photograph stand-in); the benchmark
// clicks the Develop tab and drags the Exposure slider with real pointer events (XTest), so the
// whole path a user's drag takes is measured: the X server's events, Qt's delivery, the screens,
// the core's replies and the paints.
// A short drag first (the first live render of a photo prepares its reduced copy), then the
// measured one: a move every 16 ms for about 2 s, back and forth about the thumb's first place.
// Figures, the median over the iterations, the sides' order turning each iteration:
// - "<side>_us_per_move": the UI thread's CPU time over the drag (the main thread's run time from
//   /proc/<pid>/task/<pid>/schedstat) divided by the moves sent; the UI thread sleeps between
//   events, so this is what the moves and the pictures they bring cost it;
// - "<side>_fps": pictures shown per second, counted as changes of a patch of the viewport read
//   back from the X server after each move;
// - "ratio" (this build over the peer's CPU time per move) and "fps_ratio"; "paired_ratio", the
//   median of each iteration's own ratio of CPU time per move.
// Where the controls are: both builds open their window at (10, 10) with 1280 x 720 pixels on a
// first start at scale 1 (no window manager on Xvfb moves it), and lay the frame out alike there:
// the Develop tab left of the top bar's centre, the Exposure slider the first row of the right
// panel's Basic section (the builds at the time of writing place the tab 18 px and the thumb 3 px
// apart; the points chosen are inside both). The window is found by its process id and its
// geometry checked; a window of another size, or a drag that shows no new picture, skips the run.
// Check a new layout by a screenshot of each side before trusting a figure.
//
// Run (the peer built at the older commit in its own tree, `ninja corlith_bundle` there):
//   DRAG_PEER_PROGRAM=/path/to/old/build/bundle/corlith \
//     xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/shell/bench_program_drag
// Without DRAG_PEER_PROGRAM or an X display the benchmark skips with a message.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "image_fixtures.hpp"
#include "ratio_report.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kMoveMs = 16;
constexpr int kWarmMoves = 60;       // one swing there and back
constexpr int kMeasuredMoves = 120;  // two swings, about 2 s
constexpr int kSwing = 30;           // pixels either side of the thumb's first place

// The first-start window and the places in it (window coordinates).
constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
constexpr int kDevelopTabFromCentre = -50;  // inside the tab in both layouts
constexpr int kDevelopTabY = 18;
constexpr int kThumbFromRight = 165;  // the Exposure thumb at 0 EV, within 3 px in both layouts
constexpr int kThumbY = 201;
constexpr int kPatchX = 600;  // a patch of the fitted photo in the viewport
constexpr int kPatchY = 310;
constexpr int kPatch = 40;

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* r) {
    return Reply<T>(r, &std::free);
}

class XServer {
public:
    XServer() {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_) != 0) return;
        const xcb_setup_t* setup = xcb_get_setup(c_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
        root_ = screen->root;
        width_ = screen->width_in_pixels;
        height_ = screen->height_in_pixels;
        const xcb_query_extension_reply_t* test = xcb_get_extension_data(c_, &xcb_test_id);
        hasTest_ = test != nullptr && test->present;
        pidAtom_ = atom("_NET_WM_PID");
    }
    ~XServer() { xcb_disconnect(c_); }

    std::string unusable() const {
        if (xcb_connection_has_error(c_) != 0) return "no X server at DISPLAY (run under xvfb-run)";
        if (!hasTest_) return "the X server has no XTest extension";
        if (width_ < 10 + kWindowWidth || height_ < 10 + kWindowHeight) return "the X screen is smaller than 1290 x 730";
        return {};
    }

    // The viewable top-level window of process `pid`, in root coordinates.
    std::optional<std::array<int, 4>> windowOf(pid_t pid) {
        auto tree = reply(xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr));
        if (!tree) return std::nullopt;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0, n = xcb_query_tree_children_length(tree.get()); i < n; ++i) {
            const xcb_window_t w = children[i];
            auto prop = reply(xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
            if (!prop || xcb_get_property_value_length(prop.get()) != 4) continue;
            if (*static_cast<const uint32_t*>(xcb_get_property_value(prop.get())) != uint32_t(pid)) continue;
            auto attrs = reply(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr));
            if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            auto geo = reply(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr));
            auto at = reply(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr));
            if (!geo || !at || geo->width < 100) continue;
            return std::array<int, 4>{at->dst_x, at->dst_y, geo->width, geo->height};
        }
        return std::nullopt;
    }

    void move(int x, int y) {
        xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, int16_t(x), int16_t(y), 0);
        xcb_flush(c_);
    }
    void button(bool down) {
        xcb_test_fake_input(c_, down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(c_);
    }
    void click(int x, int y) {
        move(x, y);
        button(true);
        button(false);
    }

    // A hash of what the screen shows in a square at (x, y).
    std::size_t patch(int x, int y) {
        auto img = reply(xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, int16_t(x), int16_t(y), kPatch, kPatch, ~0u), nullptr));
        if (!img) return 0;
        const char* data = reinterpret_cast<const char*>(xcb_get_image_data(img.get()));
        return std::hash<std::string_view>{}(std::string_view(data, std::size_t(xcb_get_image_data_length(img.get()))));
    }

private:
    xcb_atom_t atom(const char* name) {
        auto r = reply(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    int width_ = 0, height_ = 0;
    bool hasTest_ = false;
    xcb_atom_t pidAtom_ = XCB_ATOM_NONE;
};

// The first field of a schedstat file: the task's time on a CPU, in nanoseconds.
double runNs(const fs::path& schedstat) {
    std::ifstream in(schedstat);
    double ns = 0;
    in >> ns;
    return ns;
}

double processRunNs(pid_t pid) {
    double sum = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec))
        sum += runNs(task.path() / "schedstat");
    return sum;
}

struct Scratch {
    fs::path dir;
    fs::path photo;
    Scratch() {
        char name[] = "/tmp/bench_program_drag_XXXXXX";
        if (mkdtemp(name) == nullptr) throw std::runtime_error("mkdtemp");
        dir = name;
        photo = dir / "photo.jpg";
        if (!velquin::fixtures::write_jpeg(photo, velquin::fixtures::photo(3000, 2000, 5), 90))
            throw std::runtime_error("the photo could not be written");
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// One program running on a profile of its own, its standard error in a file.
class Program {
public:
    Program(const std::string& path, const fs::path& photo, const fs::path& home) : home_(home) {
        for (const char* d : {"home", "data", "config", "cache", "runtime"}) fs::create_directories(home / d);
        fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            if (v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("QT_") || v.starts_with("CORE_LIBRARY_DIR="))
                continue;
            env.emplace_back(v);
        }
        for (auto [key, folder] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "data"}, {"XDG_CONFIG_HOME", "config"},
                                   {"XDG_CACHE_HOME", "cache"}, {"XDG_RUNTIME_DIR", "runtime"}})
            env.push_back(std::string(key) + "=" + (home / folder).string());
        env.push_back("QT_QPA_PLATFORM=xcb");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> args{path, "--profile-open", photo.string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (home / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + path);
    }
    ~Program() {
        kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(50ms);
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

    pid_t pid() const { return pid_; }
    double uiThreadNs() const { return runNs(fs::path("/proc") / std::to_string(pid_) / "task" / std::to_string(pid_) / "schedstat"); }

    std::string printed() const {
        std::ifstream in(home_ / "stderr.txt");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool exited() const {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == pid_;
    }

    // Until the program printed `line` and its threads together ran under 5 % of a core for 0.4 s.
    void settle(const std::string& line = {}) const {
        const auto give_up = Clock::now() + 90s;
        while (!line.empty() && printed().find(line) == std::string::npos) {
            if (exited() || Clock::now() > give_up) throw std::runtime_error("the program did not print \"" + line + "\": " + printed());
            std::this_thread::sleep_for(50ms);
        }
        int quiet = 0;
        double before = processRunNs(pid_);
        while (quiet < 2) {
            std::this_thread::sleep_for(200ms);
            const double now = processRunNs(pid_);
            quiet = now - before < 10e6 ? quiet + 1 : 0;
            before = now;
            if (Clock::now() > give_up) throw std::runtime_error("the program did not come to rest");
        }
    }

private:
    fs::path home_;
    pid_t pid_ = 0;
};

struct DragFigures {
    double usPerMove = 0;
    double fps = 0;
};

// The pointer moves `moves` times, one every 16 ms, in swings of 60 moves about `x0` that end
// where they began.
DragFigures drag(XServer& x, const Program& p, int x0, int y0, int moves, std::array<int, 2> patchAt) {
    x.move(x0, y0);
    std::this_thread::sleep_for(100ms);
    std::size_t shown = x.patch(patchAt[0], patchAt[1]);
    int pictures = 0;
    const double cpu0 = p.uiThreadNs();
    const auto t0 = Clock::now();
    x.button(true);
    auto next = t0;
    for (int step = 1; step <= moves; ++step) {
        next += std::chrono::milliseconds(kMoveMs);
        std::this_thread::sleep_until(next);
        const int phase = step % 60;  // 0 to 15 right, to 45 left, to 60 back
        const int offset = phase <= 15 ? phase * kSwing / 15 : phase <= 45 ? (30 - phase) * kSwing / 15 : (phase - 60) * kSwing / 15;
        x.move(x0 + offset, y0);
        if (const std::size_t now = x.patch(patchAt[0], patchAt[1]); now != shown) {
            shown = now;
            ++pictures;
        }
    }
    std::this_thread::sleep_until(next + std::chrono::milliseconds(kMoveMs));
    const double cpu = p.uiThreadNs() - cpu0;
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    x.button(false);
    return {cpu / 1e3 / moves, pictures / seconds};
}

// A fresh program with the photo open in Develop, a drag to warm it, then the measured drag.
DragFigures session(XServer& x, const std::string& program, const Scratch& scratch, int run) {
    Program p(program, scratch.photo, scratch.dir / ("run" + std::to_string(run)));
    p.settle("[startup] splash hidden");
    std::optional<std::array<int, 4>> w;
    for (int i = 0; i < 100 && !(w = x.windowOf(p.pid())); ++i) std::this_thread::sleep_for(50ms);
    if (!w) throw std::runtime_error(program + " showed no window");
    if ((*w)[2] != kWindowWidth || (*w)[3] != kWindowHeight)
        throw std::runtime_error(program + "'s window is " + std::to_string((*w)[2]) + " x " + std::to_string((*w)[3]) +
                                 ", not the first start's 1280 x 720 the places are taken from");
    const int left = (*w)[0], top = (*w)[1];
    x.click(left + kWindowWidth / 2 + kDevelopTabFromCentre, top + kDevelopTabY);
    p.settle();
    const int thumbX = left + kWindowWidth - kThumbFromRight, thumbY = top + kThumbY;
    const std::array<int, 2> patchAt{left + kPatchX, top + kPatchY};
    drag(x, p, thumbX, thumbY, kWarmMoves, patchAt);
    p.settle();
    const DragFigures f = drag(x, p, thumbX, thumbY, kMeasuredMoves, patchAt);
    p.settle();
    // A press that missed the thumb, or a tab that did not switch, shows no new picture.
    if (f.fps == 0) throw std::runtime_error(program + ": the drag showed no new picture");
    return f;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_program_drag(benchmark::State& state) {
    const char* peer = std::getenv("DRAG_PEER_PROGRAM");
    if (peer == nullptr || *peer == '\0') {
        state.SkipWithError("DRAG_PEER_PROGRAM is not set: name the other build's bundle/corlith to measure against");
        return;
    }
    if (access(peer, X_OK) != 0) {
        state.SkipWithError((std::string("DRAG_PEER_PROGRAM is not an executable: ") + peer).c_str());
        return;
    }
    XServer x;
    if (const std::string why = x.unusable(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::string sides[2] = {PROGRAM, peer};
    std::vector<double> cpu[2], fps[2], paired;
    try {
        Scratch scratch;
        int run = 0;
        for (auto _ : state) {
            for (int k = 0; k < 2; ++k) {
                const int side = (run + k) % 2;
                const DragFigures f = session(x, sides[side], scratch, run * 2 + k);
                cpu[side].push_back(f.usPerMove);
                fps[side].push_back(f.fps);
            }
            paired.push_back(cpu[0].back() / cpu[1].back());
            std::fprintf(stderr, "iteration %d: %.0f / %.0f us per move\n", run, cpu[0].back(), cpu[1].back());
            ++run;
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    const char* names[] = {"new", "peer"};
    for (int side = 0; side < 2; ++side) {
        state.counters[std::string(names[side]) + "_us_per_move"] = median(cpu[side]);
        state.counters[std::string(names[side]) + "_fps"] = median(fps[side]);
    }
    auto over = [](double a, double b) { return b > 0 ? a / b : 0; };
    state.counters["ratio"] = over(median(cpu[0]), median(cpu[1]));
    state.counters["fps_ratio"] = over(median(fps[0]), median(fps[1]));
    // The load of a shared machine drifts between iterations; each iteration's own ratio less so.
    state.counters["paired_ratio"] = median(paired);
}

}  // namespace

BENCHMARK(BM_program_drag)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(7);

int main(int argc, char** argv) {
    return velquin_bench::run(
        argc, argv,
        {{"program drag: UI thread CPU per move, this build / peer (goal <= 0.5)", "BM_program_drag/iterations:7/real_time:ratio", "", 0.5},
         {"program drag: UI thread CPU per move, this build (us)", "BM_program_drag/iterations:7/real_time:new_us_per_move", "", 0},
         {"program drag: UI thread CPU per move, peer (us)", "BM_program_drag/iterations:7/real_time:peer_us_per_move", "", 0},
         {"program drag: UI thread CPU per move, median of each iteration's ratio", "BM_program_drag/iterations:7/real_time:paired_ratio", "", 0},
         {"program drag: pictures per second, this build / peer", "BM_program_drag/iterations:7/real_time:fps_ratio", "", 0}});
}
