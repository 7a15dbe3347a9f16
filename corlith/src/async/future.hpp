// Futures and coroutines of the UI thread.
//
// A `Future<T>` is the one-time result of an asynchronous step. A function returning `Future<T>`
// may be a coroutine: it runs at once, up to its first `co_await` of a result that is not there
// yet, and resumes on the thread that completes that result (for core replies and timers, the UI
// thread). A result has one consumer: one `co_await`, or one `then` callback.
//
// Errors are values (`std::expected`), never exceptions: a coroutine that lets an exception escape
// ends the process.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace corlith::async {

template <class T>
class Future;

namespace detail {

struct Unit {};

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

template <class T>
struct State {
    std::optional<Stored<T>> value;
    std::coroutine_handle<> waiter;
    std::function<void(Stored<T>&&)> callback;

    // Stores the value and hands back whoever waits for it (or runs the callback).
    std::coroutine_handle<> complete(Stored<T>&& v) {
        if (callback) {
            auto cb = std::move(callback);
            callback = nullptr;
            cb(std::move(v));
            return std::noop_coroutine();
        }
        value.emplace(std::move(v));
        auto w = std::exchange(waiter, nullptr);
        return w ? w : std::noop_coroutine();
    }
};

template <class T>
struct PromiseBase {
    std::shared_ptr<State<T>> state = std::make_shared<State<T>>();
    std::optional<T> result;
    void return_value(T v) { result.emplace(std::move(v)); }
    Stored<T> take() { return std::move(*result); }
};

template <>
struct PromiseBase<void> {
    std::shared_ptr<State<void>> state = std::make_shared<State<void>>();
    void return_void() {}
    Unit take() { return {}; }
};

}  // namespace detail

// The producer side of a future that no coroutine completes (core replies, timers, dialogs).
template <class T>
class Promise {
public:
    Promise() : state_(std::make_shared<detail::State<T>>()) {}

    Future<T> future() const;

    template <class... A>
    void set(A&&... a) const {
        if constexpr (std::is_void_v<T>) {
            state_->complete(detail::Unit{}).resume();
        } else {
            state_->complete(T(std::forward<A>(a)...)).resume();
        }
    }

private:
    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class [[nodiscard]] Future {
public:
    struct promise_type : detail::PromiseBase<T> {
        Future get_return_object() { return Future(this->state); }
        std::suspend_never initial_suspend() noexcept { return {}; }
        auto final_suspend() noexcept {
            struct Finish {
                bool await_ready() noexcept { return false; }
                std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> h) noexcept {
                    auto state = h.promise().state;
                    auto value = h.promise().take();
                    h.destroy();
                    return state->complete(std::move(value));
                }
                void await_resume() noexcept {}
            };
            return Finish{};
        }
        void unhandled_exception() noexcept { std::terminate(); }
    };

    // An already completed future.
    template <class... A>
    static Future ready(A&&... a) {
        Promise<T> p;
        Future f = p.future();
        p.set(std::forward<A>(a)...);
        return f;
    }

    bool isReady() const { return state_ && state_->value.has_value(); }

    // The value of a completed future, taken out (once).
    T take()
        requires(!std::is_void_v<T>)
    {
        return std::move(*state_->value);
    }

    // Runs `f` with the value when it arrives (at once when it is there already). Replaces awaiting.
    template <class F>
    void then(F f) && {
        auto state = std::move(state_);
        if (state->value) {
            if constexpr (std::is_void_v<T>)
                f();
            else
                f(std::move(*state->value));
            return;
        }
        if constexpr (std::is_void_v<T>)
            state->callback = [f = std::move(f)](detail::Unit&&) mutable { f(); };
        else
            state->callback = std::move(f);
    }

    bool await_ready() const noexcept { return state_->value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { state_->waiter = h; }
    T await_resume() {
        if constexpr (!std::is_void_v<T>) return std::move(*state_->value);
    }

private:
    friend class Promise<T>;
    explicit Future(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::State<T>> state_;
};

template <class T>
Future<T> Promise<T>::future() const {
    return Future<T>(state_);
}

// Starts a coroutine whose result nobody awaits.
template <class T>
void detach(Future<T>&& f) {
    std::move(f).then([](auto&&...) {});
}

}  // namespace corlith::async
