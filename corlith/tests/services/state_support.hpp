// Shared by the state and screen tests against the fake core: loading it, the calls it recorded,
// their texts, held replies, and waiting on the event loop.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core_client/core_lib.hpp"
#include "core_client/reply_ports.hpp"
#include "test_support.hpp"

namespace corlith::test {

// Runs the event loop until the condition holds (failing hard after the time).
inline void until(const std::function<bool()>& done, int timeoutMs = kStateTimeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) qFatal("a condition did not come true in time");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// A few turns of the event loop, for what must not happen.
inline void settle(int ms = 30) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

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
        if (all.empty()) qFatal("no call of function %d", function);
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
    // The little-endian uint64 argument at a byte offset of the call's data (an id).
    static std::uint64_t u64At(const FakeCoreCall& c, int offset = 0) {
        if (offset + 8 > c.data_length) qFatal("no uint64 at offset %d of a call of function %d", offset, c.function);
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v |= std::uint64_t(c.data[offset + i]) << (8 * i);
        return v;
    }

private:
    const FakeCore& fake_;
};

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
