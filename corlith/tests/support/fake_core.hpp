// The fake core of the UI tests: reply and call bytes, loading the fake library in place of the
// core, its control functions, the calls it recorded and their texts, and its ordinary answers.
#pragma once

#include <dlfcn.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QThreadPool>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core_client/core_lib.hpp"
#include "corlith_api_ids.hpp"
#include "core_client/reply_ports.hpp"
#include "support/fake_core/fake_core.h"
#include "support/waits.hpp"

namespace corlith {
// The calls the tests script, count and read back, by the API's function names.
namespace fn = api_ids::fn;
}  // namespace corlith

namespace corlith::test {

// The API's name of a function number ("open_image"), or the number itself outside the table.
inline QString callName(std::int32_t function) {
    if (function < 1 || function > std::int32_t(fn::kNames.size())) return QString::number(function);
    const std::string_view name = fn::kNames[std::size_t(function - 1)];
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

using Bytes = std::vector<std::uint8_t>;

// Little-endian reply or call bytes, built value by value.
class Wire {
public:
    Wire& u8(std::uint8_t v) {
        b_.push_back(v);
        return *this;
    }
    Wire& u32(std::uint32_t v) { return le(v, 4); }
    Wire& i32(std::int32_t v) { return le(static_cast<std::uint32_t>(v), 4); }
    Wire& u64(std::uint64_t v) { return le(v, 8); }
    Wire& f32(float v) {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        return le(bits, 4);
    }
    Wire& f64(double v) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return le(bits, 8);
    }
    Wire& text(std::string_view s) {
        i32(static_cast<std::int32_t>(s.size()));
        b_.insert(b_.end(), s.begin(), s.end());
        return *this;
    }
    Wire& raw(const Bytes& more) {
        b_.insert(b_.end(), more.begin(), more.end());
        return *this;
    }
    const Bytes& bytes() const { return b_; }
    QByteArray hex() const { return QByteArray(reinterpret_cast<const char*>(b_.data()), qsizetype(b_.size())).toHex(); }

private:
    Wire& le(std::uint64_t v, int width) {
        for (int i = 0; i < width; ++i) b_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        return *this;
    }
    Bytes b_;
};

inline Wire ok() { return Wire().u8(0); }

// The fake core's control interface, looked up in the loaded fake library.
class FakeCore {
public:
    explicit FakeCore(const char* libraryPath) {
        handle_ = dlopen(libraryPath, RTLD_NOW | RTLD_NOLOAD);
        if (handle_ == nullptr) qFatal("the fake core is not loaded: %s", libraryPath);
        script_ = sym<decltype(&fake_core_script)>("fake_core_script");
        default_ = sym<decltype(&fake_core_default)>("fake_core_default");
        callCount_ = sym<decltype(&fake_core_call_count)>("fake_core_call_count");
        call_ = sym<decltype(&fake_core_call)>("fake_core_call");
        counters_ = sym<decltype(&fake_core_counters)>("fake_core_counters");
        reset_ = sym<decltype(&fake_core_reset)>("fake_core_reset");
        post_ = sym<decltype(&fake_core_post)>("fake_core_post");
    }

    void script(int function, const Wire& reply, int delayMs = 0) const {
        script_(function, delayMs, reply.bytes().data(), static_cast<std::int32_t>(reply.bytes().size()));
    }
    // The reply of every unscripted call of the function.
    void byDefault(int function, const Wire& reply, int delayMs = 0) const {
        default_(function, delayMs, reply.bytes().data(), static_cast<std::int32_t>(reply.bytes().size()));
    }
    int callCount() const { return callCount_(); }
    FakeCoreCall call(int index) const {
        FakeCoreCall c{};
        if (!call_(index, &c)) qFatal("no call %d recorded", index);
        return c;
    }
    FakeCoreCall lastCall() const { return call(callCount() - 1); }
    static QByteArray dataHex(const FakeCoreCall& c) {
        return QByteArray(reinterpret_cast<const char*>(c.data), c.data_length).toHex();
    }
    FakeCoreCounters counters() const { return counters_(); }
    void reset() const { reset_(); }
    bool post(std::int64_t port, const Wire& reply) const {
        return post_(port, reply.bytes().data(), static_cast<std::int32_t>(reply.bytes().size())) != 0;
    }

private:
    template <class F>
    F sym(const char* name) {
        void* s = dlsym(handle_, name);
        if (s == nullptr) qFatal("the fake core lacks %s", name);
        return reinterpret_cast<F>(s);
    }

    void* handle_;
    decltype(&fake_core_script) script_;
    decltype(&fake_core_default) default_;
    decltype(&fake_core_call_count) callCount_;
    decltype(&fake_core_call) call_;
    decltype(&fake_core_counters) counters_;
    decltype(&fake_core_reset) reset_;
    decltype(&fake_core_post) post_;
};

// The fake core library the client loads in place of the real one.
inline const char* const kFakeCoreLibrary = FAKE_CORE_DIR "/libcorlith_ffi.so";

// Points the client at the core library in `dir` and loads it, ending the program when it does not load.
inline void loadCoreFrom(const char* dir) {
    qputenv("CORE_LIBRARY_DIR", dir);
    auto loaded = core_client::CoreLib::instance().init();
    if (!loaded) qFatal("the core in %s did not load: %s", dir, qPrintable(loaded.error()));
}

// Loads the fake core; the fake to script it with.
inline std::unique_ptr<FakeCore> startFakeCore() {
    loadCoreFrom(FAKE_CORE_DIR);
    return std::make_unique<FakeCore>(kFakeCoreLibrary);
}

// Whatever a test left under way ends before the next: no call waits for an answer, and the
// workers' last results have been handed back to the UI thread.
inline void finishCalls() {
    until([] { return core_client::ReplyPorts::instance().openCount() == 0; });
    QThreadPool::globalInstance()->waitForDone();
    settle();
}

class Calls {
public:
    explicit Calls(const FakeCore& fake) : fake_(fake) {}

    std::vector<FakeCoreCall> of(int function) const {
        std::vector<FakeCoreCall> out;
        for (int i = 0; i < fake_.callCount(); ++i)
            if (FakeCoreCall c = fake_.call(i); c.function == function) out.push_back(c);
        return out;
    }
    int count(int function) const { return static_cast<int>(of(function).size()); }
    FakeCoreCall last(int function) const {
        auto all = of(function);
        if (all.empty()) {
            waitFailed(qPrintable(QStringLiteral("no call of function %1").arg(function)), std::source_location::current());
            return FakeCoreCall{};
        }
        return all.back();
    }
    // The functions called, in order, by name: "open_image get_active_image_info get_active_params".
    QString sequence() const {
        QStringList out;
        for (int i = 0; i < fake_.callCount(); ++i) out << callName(fake_.call(i).function);
        return out.join(' ');
    }

    // The text argument at a byte offset of the call's data (an int32 length and UTF-8).
    static QString textAt(const FakeCoreCall& c, int offset = 0) {
        if (offset + 4 > c.data_length) return QString("<no text>");
        std::uint32_t n = 0;
        for (int i = 0; i < 4; ++i) n |= std::uint32_t(c.data[offset + i]) << (8 * i);
        if (offset + 4 + int(n) > c.data_length) return QString("<cut text>");
        return QString::fromUtf8(reinterpret_cast<const char*>(c.data + offset + 4), qsizetype(n));
    }
    // The little-endian uint32 argument at a byte offset of the call's data.
    static std::uint32_t u32At(const FakeCoreCall& c, int offset = 0) {
        if (offset + 4 > c.data_length) {
            waitFailed(qPrintable(QStringLiteral("no uint32 at offset %1 of a call of function %2").arg(offset).arg(c.function)),
                       std::source_location::current());
            return 0;
        }
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= std::uint32_t(c.data[offset + i]) << (8 * i);
        return v;
    }
    // The little-endian uint64 argument at a byte offset of the call's data (an id).
    static std::uint64_t u64At(const FakeCoreCall& c, int offset = 0) {
        if (offset + 8 > c.data_length) {
            waitFailed(qPrintable(QStringLiteral("no uint64 at offset %1 of a call of function %2").arg(offset).arg(c.function)),
                       std::source_location::current());
            return 0;
        }
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(c.data[offset + i]) << (8 * i);
        return v;
    }

private:
    const FakeCore& fake_;
};

// The fake core loaded for a test class, and its calls recorded.
inline void startFakeCore(std::unique_ptr<FakeCore>& fake, std::unique_ptr<Calls>& calls) {
    fake = startFakeCore();
    calls = std::make_unique<Calls>(*fake);
}

// A preview reply: width x height pixels of one colour.
inline Wire previewReply(std::uint32_t w, std::uint32_t h, std::uint8_t r = 10, std::uint8_t g = 20, std::uint8_t b = 30) {
    Wire out = ok().u8(1).u32(w).u32(h).i32(std::int32_t(w * h * 4));
    for (std::uint32_t i = 0; i < w * h; ++i) out.u8(r).u8(g).u8(b).u8(255);
    return out;
}

// Ordinary answers to the calls an editor makes on its own as it opens an image and reads it back:
// nothing to undo or redo, no history, no stored parameters, an empty catalog, no stacks and no
// presets; the open gives "img_1" and the preview is `preview`.
inline void ordinaryEditorAnswers(const FakeCore& fake, const Wire& preview) {
    fake.byDefault(fn::can_redo, ok().u8(0));
    fake.byDefault(fn::can_undo, ok().u8(0));
    fake.byDefault(fn::current_history_index, ok().u32(0));
    fake.byDefault(fn::extract_image_palette, ok().i32(0));
    fake.byDefault(fn::get_active_image_info, ok().u8(0));
    fake.byDefault(fn::get_active_params, ok().u8(0));
    fake.byDefault(fn::get_history_summary, ok().text("[]"));
    fake.byDefault(fn::get_preview_rgba, preview);
    fake.byDefault(fn::list_groups, ok().text("[]"));
    fake.byDefault(fn::list_presets, ok().text("[]"));
    fake.byDefault(fn::open_image, ok().text("img_1"));
    fake.byDefault(fn::search_catalog, ok().text("[]"));
}

}  // namespace corlith::test
