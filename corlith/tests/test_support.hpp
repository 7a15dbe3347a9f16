// Shared by the UI tests: reply bytes, waiting for futures on the event loop, and the fake core's
// control functions, found in the fake library the client has loaded.
#pragma once

#include <dlfcn.h>

#include <QAbstractAnimation>
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTabBar>
#include <QTest>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "async/future.hpp"
#include "fake_core/fake_core.h"

namespace corlith::test {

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

// How long a wait for a state may last before the test fails: long enough for a machine loaded
// with other builds and running the sanitizers. A state that comes ends the wait at once, so only
// a failing test waits this long.
inline constexpr int kStateTimeoutMs = 30000;

// No animation of the object or of its children is running: each has drawn its end state. One
// that loops for ever (a running progress bar) has no end state and does not count.
inline bool animationsDone(const QObject* root) {
    for (const QAbstractAnimation* a : root->findChildren<QAbstractAnimation*>())
        if (a->state() == QAbstractAnimation::Running && a->loopCount() >= 0) return false;
    return true;
}

// Runs the event loop until the future completes (or the time is up, which fails the test).
template <class T>
T await(async::Future<T> f, int timeoutMs = kStateTimeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!f.isReady() && t.elapsed() < timeoutMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!f.isReady()) qFatal("a future did not complete in time");
    if constexpr (!std::is_void_v<T>) return f.take();
}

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

// Clicks the tab a user knows by this text, in whichever tab bar under `root` holds it; false when
// there is none.
inline bool clickTab(QWidget* root, const QString& text) {
    for (QTabBar* bar : root->findChildren<QTabBar*>())
        for (int i = 0; i < bar->count(); ++i)
            if (bar->tabText(i) == text) {
                QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(i).center());
                return true;
            }
    return false;
}

}  // namespace corlith::test
