// libcorlith_ffi.so as the UI uses it: loaded with dlopen, its exports looked up by name, the
// content hash checked, and every one of the 68 functions called through the byte format with the
// reply decoded. Nothing of the bridge is linked in: only the public header crosses.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <thread>

#include "corlith_bridge.h"
#include "domain/edit/api_readers.hpp"
#include "reply_inbox.hpp"

namespace {

using bridge_test::Args;
using bridge_test::Inbox;
using B = std::vector<std::uint8_t>;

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

    template <class F>
    void find(F& slot, const char* name) {
        slot = reinterpret_cast<F>(dlsym(handle, name));
        if (slot == nullptr) ADD_FAILURE() << "missing export " << name;
    }

    // Loaded once per process, as the UI does, with the post function stored before any call.
    static Library& get() {
        static Library lib = [] {
            Library l;
            l.handle = dlopen(CORLITH_FFI_LIBRARY, RTLD_NOW | RTLD_LOCAL);
            if (l.handle == nullptr) {
                ADD_FAILURE() << dlerror();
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
            l.store_post_function(&Inbox::post);
            l.init_ui_api(nullptr);
            return l;
        }();
        return lib;
    }

    std::int64_t call(std::int32_t function, const B& args) const {
        const std::int64_t port = Inbox::get().open_port();
        auto buf = bridge_test::CallBuffer::write(args, vec_new, vec_resize);
        dispatch(function, port, buf.address, buf.capacity, buf.written);
        return port;
    }

    B round_trip(std::int32_t function, const B& args) const {
        auto r = Inbox::get().wait(call(function, args));
        EXPECT_TRUE(r) << "no reply to function " << function;
        return r.value_or(B{});
    }
};

// The reply as the UI reads it: the code, then the text of an error or a panic, read strictly.
struct Decoded {
    std::uint8_t code = 255;
    std::string text;
    B payload;
};

Decoded decode(const B& reply) {
    Decoded d;
    if (reply.empty()) return d;
    d.code = reply[0];
    d.payload.assign(reply.begin() + 1, reply.end());
    if (d.code == CORLITH_REPLY_ERROR || d.code == CORLITH_REPLY_PANIC) {
        if (reply.size() < 5) return d;
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= std::uint32_t{reply[1 + i]} << (8 * i);
        if (reply.size() != 5 + n) ADD_FAILURE() << "text length " << n << " in a reply of " << reply.size();
        else d.text.assign(reply.begin() + 5, reply.end());
    }
    return d;
}

constexpr const char* kEditor = "Editor not initialized. Call init_editor() first.";
constexpr const char* kImport = "Import not initialized. Call init_editor() first.";
constexpr const char* kAccount = "Account not initialized. Call init_editor() first.";
constexpr const char* kDrive = "Drive folder browser not initialized. Call init_editor() first.";
constexpr const char* kOAuth = "OAuth handshake not initialized. Call init_editor() first.";
constexpr const char* kNoCoreApi = "init_editor is not available: this library is built without the core API";

// Argument texts that the API's readers take, so that the answer before init_editor is the cell's
// text also for the functions that read their JSON first.
constexpr const char* kSettings = R"({"schema_version":1})";
constexpr const char* kAdjustTone =
    R"({"AdjustTone":{"deltas":[{"param_id":"exposure","old_value":0,"new_value":0.5}],"label":"Exposure"}})";
constexpr const char* kParams =
    R"({"exposure":0.5,"temperature":0,"tint":0,"saturation":0,"sharpness":0,"clarity":0,"noise_reduction":0,"highlights":0,"shadows":0})";
constexpr const char* kSelection = R"({"basic_tone":true})";
constexpr const char* kTargets = R"([{"image_id":5,"policy":"merge"}])";
constexpr const char* kCredentials =
    R"({"access_token":"a","refresh_token":"r","account_id":"u","expires_in_secs":null,"token_type":"Bearer"})";

struct CallCase {
    std::int32_t number;
    const char* name;
    B args;
    const char* error;  // the error text of the reply (code 1)
};

std::vector<CallCase> all_calls() {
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
        {37, "init_editor", Args().text("/tmp/catalog.db").b, kNoCoreApi},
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

TEST(CoreLibrary, ReportsTheContentHashTheUiWasBuiltWith) {
    Library& lib = Library::get();
    ASSERT_NE(lib.content_hash, nullptr);
    EXPECT_EQ(lib.content_hash(), CORLITH_API_CONTENT_HASH);
    lib.round_trip(11, {});
    EXPECT_EQ(lib.content_hash(), CORLITH_API_CONTENT_HASH);
}

TEST(CoreLibrary, TheArgumentTextsOfTheCallTableAreOnesTheApiReads) {
    using namespace corlith::edit;
    EXPECT_TRUE(read_edit_settings_argument(kSettings)) << read_edit_settings_argument(kSettings).error();
    EXPECT_TRUE(read_command_argument(kAdjustTone)) << read_command_argument(kAdjustTone).error();
    EXPECT_TRUE(read_local_adjustment_params_argument(kParams)) << read_local_adjustment_params_argument(kParams).error();
    EXPECT_TRUE(read_sync_selection_argument(kSelection)) << read_sync_selection_argument(kSelection).error();
    EXPECT_TRUE(read_sync_targets(kTargets)) << read_sync_targets(kTargets).error();
}

TEST(CoreLibrary, EveryFunctionAnswersItsCallThroughTheByteFormat) {
    Library& lib = Library::get();
    const auto calls = all_calls();
    ASSERT_EQ(calls.size(), std::size_t{CORLITH_FUNCTION_COUNT});
    // All issued first, then the replies collected: each on its own port.
    std::vector<std::int64_t> ports;
    for (const CallCase& c : calls) ports.push_back(lib.call(c.number, c.args));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(calls[i].name);
        EXPECT_EQ(calls[i].number, static_cast<std::int32_t>(i + 1));
        auto reply = Inbox::get().wait(ports[i]);
        ASSERT_TRUE(reply);
        const Decoded d = decode(*reply);
        EXPECT_EQ(d.code, CORLITH_REPLY_ERROR);
        EXPECT_EQ(d.text, calls[i].error);
        EXPECT_EQ(Inbox::get().count(ports[i]), 1u);  // one reply per call
    }
}

TEST(CoreLibrary, EveryFunctionRefusesABufferWithAByteTooMany) {
    Library& lib = Library::get();
    for (const CallCase& c : all_calls()) {
        SCOPED_TRACE(c.name);
        B longer = c.args;
        longer.push_back(0);
        const Decoded d = decode(lib.round_trip(c.number, longer));
        EXPECT_EQ(d.code, CORLITH_REPLY_PANIC);
        EXPECT_EQ(d.text, "call buffer not read to its end: position " + std::to_string(c.args.size()) +
                              ", data length " + std::to_string(longer.size()));
    }
}

TEST(CoreLibrary, ExportsOnlyTheBridgesSymbols) {
    const std::string command = std::string("nm -D --defined-only ") + CORLITH_FFI_LIBRARY;
    FILE* nm = popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, nm) != nullptr) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const auto cut = s.rfind(' ');
        if (cut != std::string::npos) names.insert(s.substr(cut + 1));
    }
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
    std::uint8_t* p = lib.vec_new(0);
    ASSERT_NE(p, nullptr);
    p = lib.vec_resize(p, 0, 16);
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(p[i], 0);
    lib.vec_free(p, 16);
    EXPECT_EQ(lib.vec_new(-1), nullptr);
    // A callback output is taken and freed; nothing else happens.
    lib.deliver_callback_output(1, lib.vec_new(8), 8, 8);
}

TEST(CoreLibraryDeathTest, AnUnknownFunctionNumberOrASynchronousCallEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (std::int32_t number : {0, -1, 69, std::numeric_limits<std::int32_t>::min()}) {
        SCOPED_TRACE(number);
        EXPECT_DEATH(
            {
                Library& lib = Library::get();
                lib.dispatch(number, 1, lib.vec_new(8), 8, 0);
            },
            "internal error: entered unreachable code");
    }
    EXPECT_DEATH(
        {
            Library& lib = Library::get();
            lib.dispatch_sync(11, lib.vec_new(8), 8, 0);
        },
        "internal error: entered unreachable code");
}

TEST(CoreLibraryDeathTest, AfterTheShutdownCallbacksHaveRunRepliesGoNowhere) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In a process of its own: the shutdown is for the whole process.
    EXPECT_EXIT(
        {
            Library& lib = Library::get();
            CorlithShutdownCallback a = lib.create_shutdown_callback();
            CorlithShutdownCallback b = lib.create_shutdown_callback();
            a(nullptr);
            const bool delivered_between = Inbox::get().wait(lib.call(11, {})).has_value();
            b(nullptr);
            const bool delivered_after = Inbox::get().wait(lib.call(11, {}), std::chrono::milliseconds(200)).has_value();
            std::exit(delivered_between && !delivered_after ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
