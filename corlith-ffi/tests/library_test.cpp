// libcorlith_ffi.so as the UI uses it: loaded with dlopen, its exports looked up by name, the
// content hash checked, and every one of the 68 functions called through the byte format with the
// reply decoded: before init_editor, and after an init_editor on a temporary data folder. Nothing
// of the bridge or the API is linked in: only the public header crosses. The library's service
// cells are set once per process, so each test that calls init_editor needs a process of its own
// (ctest runs every test case in one).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "corlith_api_ids.hpp"
#include "corlith_bridge.h"
#include "domain/edit/api_readers.hpp"
#include "image_fixtures.hpp"
#include <nlohmann/json.hpp>
#include "reply_inbox.hpp"


namespace {

namespace fn = corlith::api_ids::fn;

using bridge_test::Args;
using bridge_test::Inbox;
using B = std::vector<std::uint8_t>;

// Loads the shared library at run time and drives it through its exported functions. Arguments are
// encoded with Args, copied into a buffer from the library's own allocator and dispatched with a
// fresh port; the reply lands in the Inbox under that port, and decode splits it into a code and a
// text or payload. One table lists a call for every function number, and a long session of steps
// checks answers that build on earlier ones. init_editor works once per process, so tests that
// need it skip if it has already run, and the shutdown checks run in child processes.
struct Library {
    void* handle = nullptr;
    decltype(&bridge_dispatch_primary) dispatch = nullptr;
    decltype(&bridge_content_hash) content_hash = nullptr;
    decltype(&bridge_dispatch_sync) dispatch_sync = nullptr;
    decltype(&bridge_deliver_callback_output) deliver_callback_output = nullptr;
    decltype(&bridge_vec_new) vec_new = nullptr;
    decltype(&bridge_vec_resize) vec_resize = nullptr;
    decltype(&bridge_vec_free) vec_free = nullptr;
    decltype(&bridge_store_post_function) store_post_function = nullptr;
    decltype(&bridge_init_ui_api) init_ui_api = nullptr;
    decltype(&bridge_create_shutdown_callback) create_shutdown_callback = nullptr;
    decltype(&bridge_release_reply) release_reply = nullptr;

    // The slot's own type, taken from the public header, decides the type the symbol is cast to. A
    // missing name is a non-fatal failure and leaves the slot null, so one run reports all the
    // names that are missing.
    template <class F>
    void find(F& slot, const char* name) {
        slot = reinterpret_cast<F>(dlsym(handle, name));
        if (slot == nullptr) ADD_FAILURE() << "missing export " << name;
    }

    // Loaded once per process, as the UI does, with the post function stored before any call.
    static Library& get() {
        // A function-local static is initialized once even if several threads arrive together. The
        // handle is not closed again, so the library stays loaded until the process ends.
        static Library lib = [] {
            Library l;
            // RTLD_NOW resolves the library's function references at load time, so an unresolved
            // one fails here and not in the middle of a test. RTLD_LOCAL keeps its symbols out of
            // the lookup for objects loaded later.
            l.handle = dlopen(CORLITH_FFI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (l.handle == nullptr) {
                ADD_FAILURE() << dlerror();
                // The slots are still null at this point; the failure recorded above carries the
                // loader's message.
                return l;
            }
            l.find(l.dispatch, "bridge_dispatch_primary");
            l.find(l.content_hash, "bridge_content_hash");
            l.find(l.dispatch_sync, "bridge_dispatch_sync");
            l.find(l.deliver_callback_output, "bridge_deliver_callback_output");
            l.find(l.vec_new, "bridge_vec_new");
            l.find(l.vec_resize, "bridge_vec_resize");
            l.find(l.vec_free, "bridge_vec_free");
            l.find(l.store_post_function, "bridge_store_post_function");
            l.find(l.init_ui_api, "bridge_init_ui_api");
            l.find(l.create_shutdown_callback, "bridge_create_shutdown_callback");
            l.find(l.release_reply, "bridge_release_reply");
            // Stored first because a reply without a post function is dropped, and the waiting
            // test would then run into its timeout.
            l.store_post_function(&Inbox::post);
            l.init_ui_api(nullptr);
            return l;
        }();
        return lib;
    }

    // Returns without waiting, so a test can have many calls under way and tell the replies apart
    // by port. The buffer comes from the library's allocator and is handed over by dispatch; the
    // test does not free it afterwards.
    std::int64_t call(std::int32_t function, const B& args) const {
        const std::int64_t port = Inbox::get().open_port();
        auto buf = bridge_test::CallBuffer::write(args, vec_new, vec_resize);
        dispatch(function, port, buf.address, buf.capacity, buf.written);
        return port;
    }

    // Waits for the reply to one call. A missing reply fails the test and gives an empty vector,
    // which decode reports as code 255.
    B round_trip(std::int32_t function, const B& args) const {
        auto r = Inbox::get().wait(call(function, args));
        EXPECT_TRUE(r) << "no reply to function " << function;
        return r.value_or(B{});
    }
};

// The reply as the UI reads it: the code, then the text of an error or a panic, read strictly.
struct Decoded {
    // The value kept for an empty reply; it differs from the success, error and panic codes, so a
    // comparison with any of those fails.
    std::uint8_t code = 255;
    std::string text;
    // Everything after the code byte. For an error or a panic this still includes the four length
    // bytes in front of the text.
    B payload;
};

// Splits a reply into its parts. Success payloads are left undecoded, because their layout depends
// on the function; Payload reads them.
Decoded decode(const B& reply) {
    Decoded d;
    if (reply.empty()) return d;
    d.code = reply[0];
    d.payload.assign(reply.begin() + 1, reply.end());
    if (d.code == CORLITH_REPLY_ERROR || d.code == CORLITH_REPLY_PANIC) {
        // Too short to hold a text length. The text stays empty, and the caller's comparison with
        // the expected text reports the difference.
        if (reply.size() < 5) return d;
        std::uint32_t n = 0;
        // The length is little-endian: the bytes 31 00 00 00 give 49. Each byte is widened to 32
        // bits before the shift.
        for (int i = 0; i < 4; ++i) n |= std::uint32_t{reply[1 + i]} << (8 * i);
        // The length has to account for the reply exactly, neither cut short nor followed by more:
        // a text of 49 bytes needs a reply of 54.
        if (reply.size() != 5 + n) ADD_FAILURE() << "text length " << n << " in a reply of " << reply.size();
        else d.text.assign(reply.begin() + 5, reply.end());
    }
    return d;
}

// These texts are spelled out here and compared whole, so a change of wording in the library shows
// up as a failure.
constexpr const char* kEditor = "Editor not initialized. Call init_editor() first.";
constexpr const char* kImport = "Import not initialized. Call init_editor() first.";
constexpr const char* kAccount = "Account not initialized. Call init_editor() first.";
constexpr const char* kDrive = "Drive folder browser not initialized. Call init_editor() first.";
constexpr const char* kOAuth = "OAuth handshake not initialized. Call init_editor() first.";

// Argument texts that the API's readers take, so that the answer before init_editor is the cell's
// text also for the functions that read their JSON first.
constexpr const char* kSettings = R"({"schema_version":1})";
// Also the edit made in the session test, where the history summary is expected to show the label
// "Exposure"; changing the label here breaks that step.
constexpr const char* kAdjustTone =
    R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0,"new_value":0.5}],"label":"Exposure"}})";
constexpr const char* kParams =
    R"({"exposure":0.5,"temperature":0,"tint":0,"saturation":0,"sharpness":0,"clarity":0,"noise_reduction":0,"highlights":0,"shadows":0})";
constexpr const char* kSelection = R"({"basic_tone":true})";
constexpr const char* kTargets = R"([{"image_id":5,"policy":"merge"}])";
constexpr const char* kCredentials =
    R"({"access_token":"a","refresh_token":"r","account_id":"u","expires_in_secs":null,"token_type":"Bearer"})";

struct CallCase {
    // Has to equal the row's position plus one; the test that runs the table before init_editor
    // checks this.
    std::int32_t number;
    const char* name;
    B args;
    // Null also marks the one row that the first round of calls leaves out.
    const char* error;  // the error text of the reply (code 1); null for init_editor, which succeeds
};

namespace fs = std::filesystem;

// A folder of its own under the system's temporary folder, removed with the object.
class TempFolder {
public:
    // The process id keeps apart test processes that run at the same time, and the random number
    // keeps apart several folders within one process.
    TempFolder() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("velquin-library-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        // With an error code, remove_all reports a failed removal without throwing; an exception
        // leaving a destructor would end the process.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Every call of the table, init_editor on `db_path`.
std::vector<CallCase> all_calls(const std::string& db_path) {
    // Rows stand in the order of their function numbers, without gaps. The test before init_editor
    // relies on it: it compares each number with the index plus one and takes init_editor's
    // arguments from index 36.
    return {
        {1, "account_access_token_for_provider", Args().text("googledrive").b, kAccount},
        {2, "account_refresh", {}, kAccount},
        {3, "account_revoke", {}, kAccount},
        {4, "account_sign_in_for_provider", Args().text(kCredentials).text("GooglePhotos").b, kAccount},
        {5, "account_sign_out_for_provider", Args().text("googlephotos").b, kAccount},
        {6, "account_state_for_provider", Args().text("googledrive").b, kAccount},
        {7, "apply_edit_settings", Args().text(kSettings).b, kEditor},
        {8, "apply_tone_preview", Args().text(kAdjustTone).u32(720).b, kEditor},
        {9, "cache_diagnostics", {}, kEditor},
        {10, "can_redo", {}, kEditor},
        {11, "can_undo", {}, kEditor},
        {12, "cancel_import", Args().u64(1).b, kImport},
        {13, "cancel_job", Args().u64(1).b, kEditor},
        {14, "clear_catalog", {}, kEditor},
        {15, "complete_job", Args().u64(1).b, kEditor},
        {16, "create_import_job", Args().u64(0).b, kImport},
        {17, "create_job", Args().text("export").u64(3).b, kEditor},
        {18, "current_history_index", {}, kEditor},
        {19, "delete_layer", Args().text("mask_1").b, kEditor},
        {20, "delete_preset", Args().u64(4).b, kEditor},
        {21, "drive_create_folder", Args().text("Trip").some_text("root").b, kDrive},
        {22, "drive_list_folders", Args().none().b, kDrive},
        {23, "execute_command", Args().text(kAdjustTone).b, kEditor},
        {24, "export_batch", Args().i32(2).u64(1).u64(2).text("/tmp/out").text("{}").none().b, kEditor},
        {25, "export_image", Args().u64(1).text("/tmp/a.jpg").text("JPG").u8(90).b, kEditor},
        {26, "extract_image_palette", Args().u32(5).b, kEditor},
        {27, "fail_job", Args().u64(1).text("disk full").b, kEditor},
        {28, "generate_ai_mask", Args().text("custom").some_text("point:0.5,0.5").b, kEditor},
        {29, "get_active_image_info", {}, kEditor},
        {30, "get_active_params", {}, kEditor},
        {31, "get_history_summary", {}, kEditor},
        {32, "get_job_state", Args().u64(1).b, kEditor},
        {33, "get_preview_rgba", {}, kEditor},
        {34, "get_thumbnail", Args().u64(1).b, kEditor},
        {35, "import_catalog_folder", Args().text("/tmp/photos").boolean(true).b, kEditor},
        {36, "import_job_state", Args().u64(1).b, kImport},
        {37, "init_editor", Args().text(db_path).b, nullptr},
        {38, "invert_layer", Args().text("mask_1").b, kEditor},
        {39, "job_diagnostics", {}, kEditor},
        {40, "jump_to_history_index", Args().i32(-1).b, kEditor},
        {41, "list_groups", {}, kEditor},
        {42, "list_import_jobs", {}, kImport},
        {43, "list_jobs", {}, kEditor},
        {44, "list_presets", {}, kEditor},
        {45, "list_volumes", {}, kImport},
        {46, "load_preset", Args().u64(1).b, kEditor},
        {47, "open_image", Args().text("/tmp/a.jpg").b, kEditor},
        {48, "protect_image", Args().u64(1).b, kEditor},
        {49, "publish_batch", Args().text("{}").none().text("googledrive").b, kEditor},
        {50, "redo", {}, kEditor},
        {51, "release_image", Args().u64(1).b, kEditor},
        {52, "remove_catalog_entry", Args().u64(1).b, kEditor},
        {53, "remove_job", Args().u64(1).b, kEditor},
        {54, "report_job_progress", Args().u64(1).u64(2).some_text("2 of 4").b, kEditor},
        {55, "restore_import_jobs", {}, kImport},
        {56, "run_import", Args().u64(1).text("/media/card").text("CARD").text("{date}/{base_name}.{ext}").text("/tmp/in").b,
         kImport},
        {57, "save_preset", Args().text("Warm").text(kSettings).b, kEditor},
        {58, "search_catalog", Args().text("{}").b, kEditor},
        {59, "set_group_primary", Args().u64(1).u64(2).b, kEditor},
        {60, "set_layer_params", Args().text("mask_1").text(kParams).b, kEditor},
        {61, "set_stack_state", Args().u64(1).boolean(false).b, kEditor},
        {62, "sign_in_with_browser", Args().text("googledrive").b, kOAuth},
        {63, "start_job", Args().u64(1).b, kEditor},
        {64, "sync_settings", Args().u64(1).text(kTargets).text(kSelection).b, kEditor},
        {65, "undo", {}, kEditor},
        {66, "unprotect_image", Args().u64(1).b, kEditor},
        {67, "xmp_export", Args().text(kSettings).b, kEditor},
        {68, "xmp_import", Args().text("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>").b, kEditor},
    };
}

// Compares the number the library reports with the constant compiled in from the public header. It
// is read again after a call, so it must not depend on whether the library has been used yet.
TEST(CoreLibrary, ReportsTheContentHashTheUiWasBuiltWith) {
    Library& lib = Library::get();
    ASSERT_NE(lib.content_hash, nullptr);
    EXPECT_EQ(lib.content_hash(), CORLITH_API_CONTENT_HASH);
    // The answer itself does not matter here; round_trip still fails the test if no reply comes.
    lib.round_trip(11, {});
    EXPECT_EQ(lib.content_hash(), CORLITH_API_CONTENT_HASH);
}

// Runs the readers directly on the constants. If one of these texts stopped being accepted, this
// test would name the reader's error, while the call table would only show an unexpected reply
// text.
TEST(CoreLibrary, TheArgumentTextsOfTheCallTableAreOnesTheApiReads) {
    using namespace corlith::edit;
    EXPECT_TRUE(read_edit_settings_argument(kSettings)) << read_edit_settings_argument(kSettings).error();
    EXPECT_TRUE(read_command_argument(kAdjustTone)) << read_command_argument(kAdjustTone).error();
    EXPECT_TRUE(read_local_adjustment_params_argument(kParams)) << read_local_adjustment_params_argument(kParams).error();
    EXPECT_TRUE(read_sync_selection_argument(kSelection)) << read_sync_selection_argument(kSelection).error();
    EXPECT_TRUE(read_sync_targets(kTargets)) << read_sync_targets(kTargets).error();
}

TEST(CoreLibrary, BeforeInitEditorEveryFunctionAnswersItsCellsTextAndThenInitEditorRuns) {
    Library& lib = Library::get();
    TempFolder data;
    ::setenv("XDG_DATA_HOME", (data.path() / "share").c_str(), 1);
    // The "data" folder does not exist yet. Opening the catalog there therefore also shows that
    // init_editor creates the folders it needs.
    const auto calls = all_calls((data.path() / "data" / "catalog.db").string());
    // Fatal, because a shorter table would make the access to index 36 below run past its end.
    ASSERT_EQ(calls.size(), std::size_t{CORLITH_FUNCTION_COUNT});
    // All but init_editor issued first, then the replies collected: each on its own port.
    std::vector<std::int64_t> ports(calls.size(), 0);
    // Sends 67 calls without waiting for one of them. The port for init_editor's row stays 0 and
    // is skipped when the replies are collected.
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].number, static_cast<std::int32_t>(i + 1)) << calls[i].name;
        if (calls[i].error != nullptr) ports[i] = lib.call(calls[i].number, calls[i].args);
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].error == nullptr) continue;
        SCOPED_TRACE(calls[i].name);
        // Waits by port, so the order in which the workers finish does not matter.
        auto reply = Inbox::get().wait(ports[i]);
        ASSERT_TRUE(reply);
        const Decoded d = decode(*reply);
        EXPECT_EQ(d.code, CORLITH_REPLY_ERROR);
        EXPECT_EQ(d.text, calls[i].error);
        EXPECT_EQ(Inbox::get().count(ports[i]), 1u);  // one reply per call
    }
    // Once every other call has been answered: init_editor succeeds, and the cells answer.
    EXPECT_EQ(lib.round_trip(37, calls[36].args), (B{0}));
    // A success code alone would not show that the path argument was used; the file at that path
    // does.
    EXPECT_TRUE(fs::exists(data.path() / "data" / "catalog.db"));
    // Code 0, then one byte for false: the question that gave an error text before now gets an
    // answer.
    EXPECT_EQ(lib.round_trip(11, {}), (B{0, 0}));
    // Code 0, then the id as eight little-endian bytes. The first job in a new catalog gets id 1.
    EXPECT_EQ(lib.round_trip(16, Args().u64(0).b), (B{0, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(lib.content_hash(), CORLITH_API_CONTENT_HASH);
}

// A call must use up its buffer exactly. For can_undo, which takes no arguments, the added byte
// gives position 0 and data length 1. init_editor's row is refused like the others, so this test
// leaves the process without an initialized editor.
TEST(CoreLibrary, EveryFunctionRefusesABufferWithAByteTooMany) {
    Library& lib = Library::get();
    TempFolder data;
    for (const CallCase& c : all_calls((data.path() / "catalog.db").string())) {
        SCOPED_TRACE(c.name);
        // Works on a copy, because the message below needs the original length as the position
        // where reading stopped.
        B longer = c.args;
        longer.push_back(0);
        const Decoded d = decode(lib.round_trip(c.number, longer));
        EXPECT_EQ(d.code, CORLITH_REPLY_PANIC);
        EXPECT_EQ(d.text, "call buffer not read to its end: position " + std::to_string(c.args.size()) +
                              ", data length " + std::to_string(longer.size()));
    }
}

// Lists the symbols the library defines for others to link to and compares them with the public
// set. An extra name fails just as a missing one does, so an internal symbol that becomes visible
// is noticed.
TEST(CoreLibrary, ExportsOnlyTheBridgesSymbols) {
    const std::string command = std::string("nm -D --defined-only ") + CORLITH_FFI_LIBRARY;
    FILE* nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512];
    // Reads one symbol per line; a name too long for the buffer would arrive in pieces.
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        // A line holds an address, a type letter and the name, so the name is whatever follows the
        // last space.
        const auto cut = s.rfind(' ');
        if (cut != std::string::npos) names.insert(s.substr(cut + 1));
    }
    // Checked before the comparison, so that an nm that could not run is not mistaken for a
    // library without exports.
    ASSERT_EQ(pclose(nm), 0);
    const std::set<std::string> expected{
        "bridge_content_hash",         "bridge_create_shutdown_callback", "bridge_deliver_callback_output",
        "bridge_dispatch_primary",     "bridge_dispatch_sync",            "bridge_init_ui_api",
        "bridge_release_reply",        "bridge_store_post_function",      "bridge_vec_free",
        "bridge_vec_new",              "bridge_vec_resize"};
    EXPECT_EQ(names, expected);
}

TEST(CoreLibrary, TheAllocatorExportsHandOutZeroFilledBlocks) {
    Library& lib = Library::get();
    // A size of zero still has to give a pointer that is not null, because the next call resizes
    // that block.
    std::uint8_t* p = lib.vec_new(0);
    ASSERT_NE(p, nullptr);
    // The block may move when it grows, so the returned pointer replaces the old one. From here on
    // its size is 16, and that is what vec_free is given.
    p = lib.vec_resize(p, 0, 16);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
    lib.vec_free(p, 16);
    // A negative size gives null; it must not be converted into a huge unsigned one.
    EXPECT_EQ(lib.vec_new(-1), nullptr);
    // A callback output is taken and freed; nothing else happens.
    lib.deliver_callback_output(1, lib.vec_new(8), 8, 8);
}

// Calls the library inside the death statements only, so the test process itself does not load it
// here and each child gets a copy of its own.
TEST(CoreLibraryDeathTest, AnUnknownFunctionNumberOrASynchronousCallEndsTheProcess) {
    // This style starts the test binary anew for the child instead of continuing from a bare fork,
    // which matters for a library that runs worker threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 0 and 69 lie directly outside the valid range of 1 to 68; -1 and the smallest 32-bit value
    // cover the negative side.
    for (std::int32_t number : {0, -1, 69, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(number);
        EXPECT_DEATH(
            {
                Library& lib = Library::get();
                lib.dispatch(number, 1, lib.vec_new(8), 8, 0);
            },
            "internal error: entered unreachable code");
    }
    // The function number is a valid one, so it is the synchronous entry itself that ends the
    // process.
    EXPECT_DEATH(
        {
            Library& lib = Library::get();
            lib.dispatch_sync(fn::can_undo, lib.vec_new(8), 8, 0);
        },
        "internal error: entered unreachable code");
}

// Creates two callbacks and runs them one after the other: replies must still arrive after the
// first and stop after the second. The parent cannot see the child's inbox, so the child folds
// both observations into its exit code, 0 if both hold and 1 otherwise. The missing reply can only
// be seen by letting the short wait run out.
TEST(CoreLibraryDeathTest, AfterTheShutdownCallbacksHaveRunRepliesGoNowhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a process of its own: the shutdown is for the whole process.
    EXPECT_EXIT(
        {
            Library& lib = Library::get();
            CorlithShutdownCallback a = lib.create_shutdown_callback();
            CorlithShutdownCallback b = lib.create_shutdown_callback();
            a(nullptr);
            const bool delivered_between = Inbox::get().wait(lib.call(fn::can_undo, {})).has_value();
            b(nullptr);
            const bool delivered_after = Inbox::get().wait(lib.call(fn::can_undo, {}), std::chrono::milliseconds(200)).has_value();
            std::exit(delivered_between && !delivered_after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---- after init_editor on a temporary data folder

// Reads a success payload as the UI's readers do, little-endian, failing the test on a short read.
struct Payload {
    // A reference, not a copy: the bytes have to outlive the reader, so callers keep the decoded
    // reply in a named variable.
    const B& b;
    std::size_t at = 0;
    // Stays set after the first short read. Later, smaller reads may still fit, but done() reports
    // the payload as wrong.
    bool bad = false;

    // Reads n bytes, at most 8, with the lowest byte first: 05 01 gives 261. A read past the end
    // returns 0, leaves the position where it was and sets bad.
    std::uint64_t le(int n) {
        if (at + n > b.size()) {
            bad = true;
            return 0;
        }
        std::uint64_t v = 0;
        // Widened to 64 bits before the shift, which goes up to 56 and would overflow an int.
        for (int i = 0; i < n; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
        at += n;
        return v;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
    std::uint64_t u64() { return le(8); }
    double f64() {
        const std::uint64_t bits = le(8);
        double d;
        // Copies the bit pattern; converting the integer would give its numeric value instead.
        std::memcpy(&d, &bits, 8);
        return d;
    }
    // Reads a four-byte length and then that many bytes, whatever they contain, so it serves for
    // pixels and JPEG data as well. The length is checked against the bytes left before the string
    // is built; a length that is too large gives an empty string and sets bad.
    std::string text() {
        const std::size_t n = u32();
        if (bad || at + n > b.size()) {
            bad = true;
            return {};
        }
        std::string t(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
        return t;
    }
    // True when every byte was read and none was missing.
    bool done() const { return !bad && at == b.size(); }
};

// What a step of the session expects: the success payload's exact bytes, an error text, or a check
// of the success payload.
struct Expect {
    // The functions below fill exactly one of the three members. An empty payload is still an
    // expectation: ok({}) demands a success reply with nothing after its code.
    std::optional<B> payload;
    std::optional<std::string> error;
    // Called when the other two members are unset. It need not check for leftover bytes, because
    // the step loop does that afterwards.
    std::function<void(Payload&)> check;
};
// Takes the bytes without the leading success code, since decode has already removed it.
Expect ok(B payload) { return {std::move(payload), std::nullopt, {}}; }
Expect fails(std::string text) { return {std::nullopt, std::move(text), {}}; }
Expect ok_if(std::function<void(Payload&)> check) { return {std::nullopt, std::nullopt, std::move(check)}; }
Expect ok_text(std::string text) { return ok(Args().text(text).b); }
// For an optional text that is present: a byte 1 comes before the length. One that is absent is
// written as ok({0}).
Expect ok_some_text(std::string text) { return ok(Args().some_text(text).b); }
// A text payload that starts with `prefix`.
Expect ok_text_starting(std::string prefix) {
    // Captures the prefix by value, because the check runs long after this function has returned.
    return ok_if([prefix](Payload& p) {
        const std::string t = p.text();
        EXPECT_EQ(t.substr(0, prefix.size()), prefix) << t;
    });
}

// Payloads are compared as hex text, so that a failure prints both sides readably: the bytes 0 and
// 3 become "00 03 ".
std::string hex(const B& b) {
    std::string s;
    // Two digits, a space and the terminating zero fill the four characters.
    char buf[4];
    for (std::uint8_t c : b) {
        std::snprintf(buf, sizeof buf, "%02x ", c);
        s += buf;
    }
    return s;
}

struct Step {
    // Shown in failure messages only; the number selects the function. That is why a name may add
    // words about the situation.
    const char* name;
    std::int32_t number;
    B args;
    Expect want;
};

// The bytes of a JobStateDto without item errors.
B job_state(std::uint64_t id, std::string_view kind, std::string_view state, std::uint64_t completed,
            std::uint64_t total, float progress, std::optional<std::string_view> message, std::uint32_t attempts,
            bool retryable = false) {
    std::uint32_t bits;
    // The progress travels as the bits of a 32-bit float: 0.25 is 0x3E800000, sent as 00 00 80 3E.
    std::memcpy(&bits, &progress, 4);
    Args a;
    a.u64(id).text(kind).text(state).u64(completed).u64(total).u32(bits);
    // A present message is a byte 1 and a text; an absent one is a single byte 0.
    if (message) a.some_text(*message);
    else a.none();
    // The closing zero is the count of an empty list, the item errors.
    a.u32(attempts).boolean(retryable).i32(0);
    return a.b;
}

// Marks a record as present by putting the byte 1 in front of it. The parameter is a copy, so the
// caller's bytes stay as they are.
B some(B record) {
    record.insert(record.begin(), 1);
    return record;
}

// A four-byte count followed by the items with nothing between them. An empty list is therefore
// four zero bytes, as list_jobs answers at the start of the session.
B list_of(const std::vector<B>& items) {
    B out = Args().i32(static_cast<std::int32_t>(items.size())).b;
    for (const B& item : items) out.insert(out.end(), item.begin(), item.end());
    return out;
}

// init_editor through the library on <folder>/data/catalog.db, with the data home inside the
// folder too, so nothing outside it is read or written. Once per process: a test binary run as a
// whole skips the later cases (ctest runs each case in a process of its own).
#define INIT_EDITOR_IN(lib, folder)                                                                  \
    do {                                                                                             \
        ::setenv("XDG_DATA_HOME", ((folder).path() / "share").c_str(), 1);                           \
        const B init = (lib).round_trip(37, Args().text(((folder).path() / "data" / "catalog.db").string()).b); \
        if (decode(init).text.find("already initialized") != std::string::npos)                      \
            GTEST_SKIP() << "init_editor runs once per process: run this test on its own (ctest does)"; \
        ASSERT_EQ(init, (B{0}));                                                                     \
    } while (0)

// Creates missing parent folders first. A failed write is recorded without stopping the test, and
// the path is returned either way.
fs::path write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h) {
    fs::create_directories(path.parent_path());
    auto r = velquin::fixtures::write_jpeg(path, velquin::fixtures::gradient(w, h), 90);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return path;
}

constexpr const char* kQuery =
    R"({"text":null,"min_rating":null,"color_label":null,"flag":null,"folder":null,"limit":200,"sort":"file_name","sort_descending":false})";

// Runs one session from an empty catalog through jobs, catalog, presets, editing, export and
// import, then checks the files it left and an XMP round trip.
TEST(CoreLibraryAfterInit, EveryFunctionThatCanRunHereAnswersThroughTheByteFormat) {
    Library& lib = Library::get();
    TempFolder data;
    const fs::path photos = data.path() / "photos";
    const std::string a_jpg = write_jpeg(photos / "a.jpg", 160, 120).string();
    // One folder deeper than a.jpg, so the counts of 2 expected from both imports hold only if
    // subfolders are searched too.
    write_jpeg(photos / "sub" / "b.jpg", 120, 90);
    // The export's target folder is made here, whereas the destination of the camera import is
    // left for the import to create.
    fs::create_directories(data.path() / "out");
    const std::string exported = (data.path() / "out" / "a.jpg").string();
    const std::string imported = (data.path() / "imported").string();
    // A macro and not a function, because the skip and the fatal assertion inside it have to
    // return from this test body.
    INIT_EDITOR_IN(lib, data);

    const std::string E = kEditor;
    // The order of the steps is part of the test. Ids come from counters: the import and export
    // jobs take 1 to 4 as they are created, and the camera import's job gets 5. A step that
    // creates a job, inserted in between, shifts the ids after it. Likewise import job 1 stays
    // queued on purpose: it makes the first clear_catalog fail, and the second succeeds once that
    // job is cancelled.
    const std::vector<Step> steps = {
        // A fresh session: no image, no history, no jobs.
        {"can_undo", 11, {}, ok({0})},
        {"can_redo", 10, {}, ok({0})},
        {"current_history_index", 18, {}, ok({0, 0, 0, 0})},
        {"get_active_image_info", 29, {}, ok({0})},
        {"get_active_params", 30, {}, ok({0})},
        {"get_preview_rgba", 33, {}, ok({0})},
        {"list_jobs", 43, {}, ok({0, 0, 0, 0})},
        {"list_import_jobs", 42, {}, ok({0, 0, 0, 0})},
        {"get_job_state", 32, Args().u64(1).b, ok({0})},
        {"import_job_state", 36, Args().u64(1).b, ok({0})},
        {"list_presets", 44, {}, ok_text("[]")},
        {"list_groups", 41, {}, ok_text("[]")},
        {"get_history_summary", 31, {}, ok_text("[]")},
        // Jobs: one id source for both registries.
        {"create_import_job", 16, Args().u64(0).b, ok(Args().u64(1).b)},
        {"import_job_state", 36, Args().u64(1).b, ok(some(job_state(1, "import", "queued", 0, 0, 0.0f, {}, 0)))},
        {"create_job", 17, Args().text("export").u64(4).b, ok(Args().u64(2).b)},
        {"get_job_state of an import job", 32, Args().u64(1).b, ok({0})},
        {"start_job", 63, Args().u64(2).b, ok({})},
        {"report_job_progress", 54, Args().u64(2).u64(1).some_text("1 of 4").b, ok({})},
        {"get_job_state", 32, Args().u64(2).b, ok(some(job_state(2, "export", "running", 1, 4, 0.25f, "1 of 4", 0)))},
        {"list_jobs", 43, {}, ok(list_of({job_state(2, "export", "running", 1, 4, 0.25f, "1 of 4", 0)}))},
        {"remove_job while running", 53, Args().u64(2).b, ok({0})},
        {"complete_job", 15, Args().u64(2).b, ok({})},
        {"remove_job", 53, Args().u64(2).b, ok({1})},
        {"get_job_state after remove_job", 32, Args().u64(2).b, ok({0})},
        {"remove_job of an import job", 53, Args().u64(1).b, ok({0})},
        {"create_job", 17, Args().text("export").u64(1).b, ok(Args().u64(3).b)},
        {"start_job", 63, Args().u64(3).b, ok({})},
        {"fail_job", 27, Args().u64(3).text("disk full").b, ok({})},
        {"get_job_state of a failed job with attempts left", 32, Args().u64(3).b,
         ok(some(job_state(3, "export", "failed", 0, 1, 0.0f, "disk full", 0, true)))},
        {"create_job", 17, Args().text("export").u64(1).b, ok(Args().u64(4).b)},
        {"cancel_job", 13, Args().u64(4).b, ok({})},
        {"get_job_state of a cancelled job", 32, Args().u64(4).b,
         ok(some(job_state(4, "export", "cancelled", 0, 1, 0.0f, {}, 0)))},
        // The catalog.
        {"import_catalog_folder", 35, Args().text(photos.string()).boolean(true).b, ok(Args().u32(2).b)},
        {"search_catalog", 58, Args().text(kQuery).b, ok_if([](Payload& p) {
             const std::string t = p.text();
             EXPECT_EQ(t.front(), '[') << t;
             // A smaller offset in the text means an earlier entry, so this checks the sort order
             // without fixing the rest of the JSON.
             EXPECT_LT(t.find("\"a.jpg\""), t.find("\"b.jpg\"")) << t;
             EXPECT_EQ(t.find("\"c.jpg\""), std::string::npos) << t;
         })},
        {"search_catalog bad", 58, Args().text("{").b, fails("Invalid query JSON: EOF while parsing an object at line 1 column 1")},
        {"get_thumbnail", 34, Args().u64(1).b, ok_if([](Payload& p) {
             // The first byte says whether a thumbnail is present; the step after this one gets a
             // lone 0 for an id without an image.
             EXPECT_EQ(p.u8(), 1);
             const std::string jpeg = p.text();  // bytes: the same layout as a text
             // JPEG data starts with the marker FF D8, and the FF after it opens the next marker.
             EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
         })},
        {"get_thumbnail of no image", 34, Args().u64(99).b, ok({0})},
        {"remove_catalog_entry", 52, Args().u64(2).b, ok({})},
        // Presets.
        {"save_preset", 57, Args().text("Warm").text(kSettings).b, ok_text("prs_1")},
        {"list_presets", 44, {}, ok_text_starting("[{")},
        {"load_preset", 46, Args().u64(1).b, ok_if([](Payload& p) {
             // Byte 1 means the preset was found. After delete_preset the same call answers a
             // single 0.
             EXPECT_EQ(p.u8(), 1);
             EXPECT_NE(p.text().find("\"Warm\""), std::string::npos);
         })},
        {"delete_preset", 20, Args().u64(1).b, ok({})},
        {"load_preset after delete_preset", 46, Args().u64(1).b, ok({0})},
        // An image: open, edit, undo, redo, preview, palette, export.
        {"open_image", 47, Args().text(a_jpg).b, ok_text("img_1")},
        {"get_active_image_info", 29, {}, ok_some_text(R"({"ai_masks":[],"file_name":"a.jpg","height":120,"image_id":"img_1","width":160})")},
        {"can_undo after open_image", 11, {}, ok({0})},
        {"execute_command", 23, Args().text(kAdjustTone).b, ok_text("cmd_1")},
        {"can_undo", 11, {}, ok({1})},
        {"current_history_index", 18, {}, ok({0, 0, 0, 0})},
        {"get_history_summary", 31, {}, ok_text_starting(R"([{"command_id":"cmd_1","label":"Exposure","timestamp":")")},
        {"undo", 65, {}, ok_some_text("cmd_1")},
        {"can_undo after undo", 11, {}, ok({0})},
        {"can_redo after undo", 10, {}, ok({1})},
        {"undo with nothing to undo", 65, {}, ok({0})},
        {"redo", 50, {}, ok_some_text("cmd_1")},
        {"jump_to_history_index", 40, Args().i32(-1).b, ok({})},
        {"can_undo after the jump, which keeps the entries and the cursor", 11, {}, ok({1})},
        {"apply_tone_preview", 8, Args().text(kAdjustTone).u32(720).b, ok({})},
        {"get_active_params", 30, {}, ok_if([](Payload& p) {
             // The content depends on the parameters the editor keeps, so the check stops at a
             // present value that starts a JSON object.
             EXPECT_EQ(p.u8(), 1);
             EXPECT_EQ(p.text().front(), '{');
         })},
        {"get_preview_rgba", 33, {}, ok_if([](Payload& p) {
             EXPECT_EQ(p.u8(), 1);
             // The frame has the size of the opened image, 160 by 120. At four bytes a pixel that
             // makes 76800 bytes of data.
             EXPECT_EQ(p.u32(), 160u);
             EXPECT_EQ(p.u32(), 120u);
             EXPECT_EQ(p.text().size(), 160u * 120u * 4u);
         })},
        {"extract_image_palette", 26, Args().u32(5).b, ok_if([](Payload& p) {
             const std::uint32_t n = p.u32();
             // Five colours were asked for; a picture may yield fewer, but at least one.
             EXPECT_GE(n, 1u);
             EXPECT_LE(n, 5u);
             double shares = 0;
             // Stops at the first short read, so a wrong count cannot keep the loop running on a
             // payload that is used up.
             for (std::uint32_t i = 0; i < n && !p.bad; ++i) {
                 // Three single bytes come before the text and the share. The comma operator
                 // evaluates them from left to right, so the position moves on correctly.
                 p.u8(), p.u8(), p.u8();
                 EXPECT_EQ(p.text().size(), 7u);  // "#rrggbb"
                 shares += p.f64();
             }
             // The shares are sums of rounded floating-point values, hence the tolerance.
             EXPECT_NEAR(shares, 100.0, 1e-3);  // percentages
         })},
        {"invert_layer of no layer", 38, Args().text("mask_1").b, ok({0})},
        {"delete_layer of no layer", 19, Args().text("mask_1").b, ok({})},
        {"set_layer_params of no layer", 60, Args().text("mask_1").text(kParams).b, ok({})},
        {"export_image", 25, Args().u64(1).text(exported).text("JPG").u8(90).b, ok({})},
        {"export_image gif", 25, Args().u64(1).text(exported).text("GIF").u8(90).b, fails("Unsupported export format: gif")},
        {"xmp_export", 67, Args().text(kSettings).b, ok_text_starting(R"({"report":)")},
        {"cache_diagnostics", 9, {}, ok_text_starting("[")},
        {"job_diagnostics", 39, {}, ok_text_starting(R"({"active":0,)")},
        {"generate_ai_mask", 28, Args().text("subject").none().b, ok_if([](Payload& p) {
             EXPECT_FALSE(p.text().empty());  // mask id
             EXPECT_EQ(p.text(), "Subject");
             // Declarators are initialized in order, so the width is read before the height.
             const std::uint32_t w = p.u32(), h = p.u32();
             // One byte per pixel, unlike the preview's four. The width is widened first so that
             // the product is not computed in 32 bits.
             EXPECT_EQ(p.text().size(), std::size_t{w} * h);
             EXPECT_LE(p.u8(), 1);  // whether the model made it: a bool
         })},
        {"protect_image", 48, Args().u64(1).b, ok({})},
        {"unprotect_image", 66, Args().u64(1).b, ok({})},
        {"release_image", 51, Args().u64(1).b, ok({1})},
        {"release_image again", 51, Args().u64(1).b, ok({0})},
        {"get_active_image_info after release_image", 29, {}, ok({0})},
        // Words checked before anything is reached.
        {"account_state_for_provider", 6, Args().text("dropbox").b, fails("Unknown provider: dropbox")},
        {"account_access_token_for_provider", 1, Args().text("dropbox").b, fails("Unknown provider: dropbox")},
        {"account_sign_out_for_provider", 5, Args().text("dropbox").b, fails("Unknown provider: dropbox")},
        {"sign_in_with_browser", 62, Args().text("dropbox").b, fails("Unknown provider: dropbox")},
        {"sync_settings", 64, Args().u64(1).text(kTargets).text("7").b,
         fails("Invalid selection JSON: invalid type: integer `7`, expected struct SyncSelection at line 1 column 1")},
        {"list_volumes", 45, {}, ok_if([](Payload& p) {
             const std::uint32_t n = p.u32();
             // The volumes differ from machine to machine, so the values are not compared. Reading
             // two texts and a byte per entry still proves the layout, because done() requires the
             // payload to end exactly there.
             for (std::uint32_t i = 0; i < n && !p.bad; ++i) p.text(), p.text(), p.u8();
         })},
        {"clear_catalog with an import job queued", 14, {}, fails("Cannot clear catalog while jobs are running")},
        // A camera import from a folder: its own job, copies under the destination, cataloged.
        {"create_import_job", 16, Args().u64(0).b, ok(Args().u64(5).b)},
        {"run_import", 56, Args().u64(5).text(photos.string()).text("CARD").text("{base_name}.{ext}").text(imported).b,
         ok(Args().u64(2).u64(0).u64(0).boolean(false).u64(2).boolean(true).b)},  // two JPEGs added, verified
        {"import_job_state", 36, Args().u64(5).b, ok(some(job_state(5, "import", "completed", 2, 2, 1.0f, "b.jpg", 0)))},
        // Which stored jobs it reloads is the import service's rule; here the answer's shape.
        {"restore_import_jobs", 55, {}, ok_if([](Payload& p) { EXPECT_GE(p.u64(), 1u); })},
        {"cancel_import", 12, Args().u64(1).b, ok({})},
        {"import_job_state after cancel_import", 36, Args().u64(1).b,
         ok(some(job_state(1, "import", "cancelled", 0, 0, 0.0f, {}, 0)))},
        {"clear_catalog", 14, {}, ok(Args().u64(3).b)},
        {"search_catalog after clear_catalog", 58, Args().text(kQuery).b, ok_text("[]")},
        {"export_batch bad profile", 24, Args().i32(1).u64(1).text(imported).text("{").none().b,
         fails("Invalid export profile JSON: EOF while parsing an object at line 1 column 1")},
        {"publish_batch bad request", 49, Args().text("{").none().text("googledrive").b,
         fails("Invalid publish request JSON: EOF while parsing an object at line 1 column 1")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const Decoded d = decode(lib.round_trip(step.number, step.args));
        // An expected error is compared and the session goes on, whether or not the text matched.
        if (step.want.error) {
            EXPECT_EQ(d.code, CORLITH_REPLY_ERROR);
            EXPECT_EQ(d.text, *step.want.error);
            continue;
        }
        // Stops the whole session, because later steps build on the state this one should have
        // produced; the message shows the error text received.
        ASSERT_EQ(d.code, CORLITH_REPLY_SUCCESS) << d.text;
        if (step.want.payload) {
            EXPECT_EQ(hex(d.payload), hex(*step.want.payload));
        } else {
            // Refers to the payload inside d, which lives until the end of this step.
            Payload p{d.payload};
            step.want.check(p);
            // Fails on leftover bytes as well as on a short read, so a check cannot pass by
            // looking at the start of a payload only.
            EXPECT_TRUE(p.done()) << "payload of " << d.payload.size() << " bytes read to " << p.at;
        }
    }
    // Looks at the disk after the session, whose steps included clear_catalog: emptying the
    // catalog must leave exported and imported files in place.
    EXPECT_TRUE(fs::exists(exported));
    EXPECT_TRUE(fs::exists(fs::path(imported) / "a.jpg"));
    // The source was photos/sub/b.jpg. The name template has no folder part, so the copy lies
    // directly in the destination.
    EXPECT_TRUE(fs::exists(fs::path(imported) / "b.jpg"));

    // The XMP text that xmp_export answers reads back through xmp_import.
    const Decoded exported_xmp = decode(lib.round_trip(67, Args().text(kSettings).b));
    ASSERT_EQ(exported_xmp.code, CORLITH_REPLY_SUCCESS);
    Payload p{exported_xmp.payload};
    // The answer is a JSON object that carries the XMP as a string. A missing "xmp" key throws,
    // which fails the test.
    const auto xmp = nlohmann::json::parse(p.text()).at("xmp").get<std::string>();
    const Decoded imported_xmp = decode(lib.round_trip(68, Args().text(xmp).b));
    ASSERT_EQ(imported_xmp.code, CORLITH_REPLY_SUCCESS) << imported_xmp.text;
    Payload q{imported_xmp.payload};
    const auto settings = nlohmann::json::parse(q.text());
    EXPECT_TRUE(settings.contains("report"));
    // The version comes from kSettings, so the value has travelled out through the XMP text and
    // back in.
    EXPECT_EQ(settings.at("settings").at("schema_version"), 1);
}

// The position of `port`'s reply among all replies so far.
std::size_t arrival_of(std::int64_t port) {
    // Works on a snapshot of the ports in order of arrival. A port without a reply gives the
    // number of replies so far, so wait for the reply before asking.
    const auto order = Inbox::get().arrival_order();
    return static_cast<std::size_t>(std::find(order.begin(), order.end(), port) - order.begin());
}

// Needs the open to take longer than can_undo and a second worker to be free, which is why the
// image is larger than those of the session test.
TEST(CoreLibraryAfterInit, AShortCallIssuedAfterALongOneIsAnsweredFirst) {
    Library& lib = Library::get();
    TempFolder data;
    const std::string big = write_jpeg(data.path() / "big.jpg", 1024, 768).string();
    INIT_EDITOR_IN(lib, data);
    const std::int64_t open = lib.call(fn::open_image, Args().text(big).b);
    const std::int64_t undo = lib.call(fn::can_undo, {});
    // Waiting for this reply first proves nothing about the order, since the other could already
    // be in the inbox; the comparison of arrival positions at the end does.
    EXPECT_EQ(Inbox::get().wait(undo), (B{0, 0}));
    const auto opened = Inbox::get().wait(open);
    ASSERT_TRUE(opened);
    EXPECT_EQ(decode(*opened).code, CORLITH_REPLY_SUCCESS);
    EXPECT_LT(arrival_of(undo), arrival_of(open));
}

TEST(CoreLibraryAfterInit, WithEveryWorkerBusyACanUndoWaitsForOneAndIsAnswered) {
    Library& lib = Library::get();
    TempFolder data;
    const std::string big = write_jpeg(data.path() / "big.jpg", 1024, 768).string();
    INIT_EDITOR_IN(lib, data);
    // As many long calls as the library has workers (one per logical processor, at least four):
    // the queue is first-in, first-out, so can_undo runs only once one of them has ended.
    const unsigned workers = std::max(4u, std::thread::hardware_concurrency());
    // Keeps the ports so that the reply to each open can be placed in the order of arrival.
    std::vector<std::int64_t> opens;
    for (unsigned i = 0; i < workers; ++i) opens.push_back(lib.call(fn::open_image, Args().text(big).b));
    const std::int64_t undo = lib.call(fn::can_undo, {});
    EXPECT_EQ(Inbox::get().wait(undo), (B{0, 0}));
    // Starts at the largest value, so the first port's position replaces it.
    std::size_t first_open = std::numeric_limits<std::size_t>::max();
    for (std::int64_t port : opens) {
        const auto reply = Inbox::get().wait(port);
        ASSERT_TRUE(reply);
        EXPECT_EQ(decode(*reply).code, CORLITH_REPLY_SUCCESS) << decode(*reply).text;
        // Keeps the earliest arrival among the opens, whichever worker finished first.
        first_open = std::min(first_open, arrival_of(port));
    }
    // One finished open is enough to free a worker for can_undo, so its reply has to come after
    // the earliest open but may come before the others.
    EXPECT_GT(arrival_of(undo), first_open);
}

// A normal exit closes the three stores' connections; the last to close checkpoints the write-ahead
// log and removes it, so the catalog file itself holds every edit. The UI engine's shutdown callback
// closes them, and so do the exit handlers when no callback runs.
TEST(CoreLibraryAfterInit, ANormalExitLeavesTheCatalogCheckpointedWithoutItsLog) {
    // RTLD_NOLOAD returns a handle only if the library is already loaded, and that handle counts
    // as one more reference, which dlclose gives back. A fork copies just the calling thread, so a
    // child of a process with running workers would wait for replies that no thread produces.
    if (void* loaded = dlopen(CORLITH_FFI_LIBRARY, RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(loaded);
        GTEST_SKIP() << "the library's workers do not survive a fork: run this test on its own (ctest does)";
    }
    struct Case {
        const char* name;
        bool callback;  // the shutdown callback runs, then the process ends without its exit handlers
    };
    // Each case gets its own folder and child process, because init_editor runs once per process.
    // The parent does not load the library, so the second child starts as fresh as the first.
    for (const Case c : {Case{"shutdown callback", true}, Case{"exit handlers", false}}) {
        SCOPED_TRACE(c.name);
        TempFolder data;
        const fs::path db = data.path() / "data" / "catalog.db";
        // SQLite keeps its write-ahead log next to the database, under the same name with "-wal"
        // added.
        const fs::path wal = db.string() + "-wal";
        const std::string photos = write_jpeg(data.path() / "photos" / "a.jpg", 64, 48).parent_path().string();
        // A distinctive text that can be searched for in the raw bytes of the database file.
        const std::string marker = "Preset-7f3a9c";
        // Output still in the buffers would be copied by the fork and could then be written twice,
        // as std::exit in the child flushes its copy.
        std::fflush(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child reports through its exit code, with a different number for each point of
        // failure, since a failed assertion recorded in its memory would not reach the parent.
        if (child == 0) {
            Library& lib = Library::get();
            // Created in both cases and run in one. As it is the only one created, running it once
            // completes the shutdown.
            CorlithShutdownCallback shutdown = lib.create_shutdown_callback();
            ::setenv("XDG_DATA_HOME", (data.path() / "share").c_str(), 1);
            if (lib.round_trip(37, Args().text(db.string()).b) != B{0}) ::_exit(2);
            // One write through each store.
            if (decode(lib.round_trip(35, Args().text(photos).boolean(false).b)).code != CORLITH_REPLY_SUCCESS) ::_exit(3);
            if (decode(lib.round_trip(57, Args().text(marker).text(kSettings).b)).code != CORLITH_REPLY_SUCCESS) ::_exit(4);
            if (decode(lib.round_trip(17, Args().text("export").u64(1).b)).code != CORLITH_REPLY_SUCCESS) ::_exit(5);
            // Without this check the test could pass for the wrong reason: a log that was never
            // written is also absent at the end.
            if (!fs::exists(wal)) ::_exit(6);  // the writes are in the log while the stores are open
            if (c.callback) {
                // The log is looked for right after the callback, and _exit skips the exit
                // handlers, so its removal can only be the callback's work.
                shutdown(nullptr);
                ::_exit(fs::exists(wal) ? 7 : 0);
            }
            // Runs the exit handlers but does not destroy local objects, so the child leaves the
            // temporary folder for the parent to inspect.
            std::exit(0);
        }
        int status = 0;
        // The files may be examined only after the child has ended and its connections are closed.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child killed by a signal has no exit code to read, so this is checked first.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        ASSERT_EQ(WEXITSTATUS(status), 0);
        EXPECT_FALSE(fs::exists(wal));
        // The shared-memory file goes with the log and disappears with it on a clean close.
        EXPECT_FALSE(fs::exists(db.string() + "-shm"));
        // Reads the file as plain bytes. Opening it as a database could bring in a remaining log
        // and hide that the edits were not yet in the file itself.
        std::ifstream in(db, std::ios::binary);
        const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(file.find(marker), std::string::npos) << "the preset is not in the catalog file";
        EXPECT_NE(file.find("a.jpg"), std::string::npos) << "the image is not in the catalog file";
    }
}

}  // namespace
