// The runtime with a fake session factory: input checks, provider choice, the session cache, both
// DirectML fall-backs, the DirectML run lock, the pool and cancellation.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ai_runtime/runtime.hpp"

namespace corlith::ai_runtime {
namespace {

using Outputs = std::expected<std::vector<TensorData>, InferenceError>;
using RunFn = std::function<Outputs(const std::vector<TensorData>&)>;

// Stands in for a loaded model: `provider()` reports the tag it was built with and `run()` hands
// the inputs to `fn_`. The tests choose tag and function separately, so a session can claim
// DirectML and still echo, fail or block.
class FakeSession final : public ModelSession {
public:
    FakeSession(ExecutionProvider p, RunFn fn) : provider_(p), fn_(std::move(fn)) {}
    ExecutionProvider provider() const override { return provider_; }
    Outputs run(const std::vector<TensorData>& inputs) override {
        // Counted before `fn_` is called, so a run that fails or is later cancelled counts as
        // well. The tests rely on this to show that a failing DirectML session was tried exactly
        // once.
        ++runs;
        return fn_(inputs);
    }
    // Atomic because runs come in on pool threads and can overlap, while the test thread reads the
    // total.
    std::atomic<int> runs{0};

private:
    ExecutionProvider provider_;
    RunFn fn_;
};

// Returning the inputs lets a test recognise its own data in the result: `{1, 2}` in gives `{1,
// 2}` out.
Outputs echo(const std::vector<TensorData>& inputs) { return inputs; }

// The text mentions neither memory nor allocation, so the error is of kind `Provider` with the
// message "run: device removed".
Outputs failing(const std::vector<TensorData>&) {
    return std::unexpected(InferenceError::from_ort("run", "device removed"));
}

// Hands out sessions made by `make` and records every request.
class FakeFactory final : public ModelSessionFactory {
public:
    using MakeFn = std::function<std::expected<std::shared_ptr<ModelSession>, InferenceError>(ExecutionProvider)>;
    explicit FakeFactory(MakeFn make) : make_(std::move(make)) {}
    std::expected<std::shared_ptr<ModelSession>, InferenceError> create_session(const ModelSpec&,
                                                                                 ExecutionProvider p) override {
        // Held through `make_` too, so creations run one after another and a make function may
        // touch plain variables. The tests read `requests` without the lock, after the calls that
        // fill it have returned.
        std::lock_guard hold(lock);
        // Recorded before `make_` runs, so a refused creation is listed as well. The fall-back
        // tests compare this list to see the order of attempts.
        requests.push_back(p);
        return make_(p);
    }
    std::mutex lock;
    std::vector<ExecutionProvider> requests;

private:
    MakeFn make_;
};

// A test may pass null for the provider it expects not to be asked for. The factory would then
// return a successful result holding a null pointer, not an error, so the session has to be real
// wherever a run can reach it.
std::shared_ptr<FakeFactory> factory_of(std::shared_ptr<ModelSession> cpu, std::shared_ptr<ModelSession> dml) {
    return std::make_shared<FakeFactory>([cpu, dml](ExecutionProvider p) -> std::expected<std::shared_ptr<ModelSession>, InferenceError> {
        return p == ExecutionProvider::Cpu ? cpu : dml;
    });
}

// The defaults fit those of `one_input`: shape `{1, 2}` matches `{1, -1}`, since the first size is
// equal and the second is free, and 1 * 2 equals the two values given. The path is the same on
// each call, so a test that needs a second cache entry changes it.
ModelSpec spec_of(ProviderPreference pref, std::vector<InputSpec> inputs = {{"x", {1, -1}}}) {
    return {"tiny", "/models/tiny.onnx", std::move(inputs), pref};
}

std::vector<TensorData> one_input(std::vector<std::int64_t> shape = {1, 2}, model::MaskValues data = {1, 2}) {
    return {{"x", std::move(shape), std::move(data)}};
}

// Collects warnings for later comparison. The sink holds a pointer to this object, so the recorder
// must outlive the runtime that uses it; the tests declare it first, which makes it the last of
// the two to be destroyed.
struct Recorder {
    std::mutex lock;
    std::vector<RuntimeWarning> seen;
    WarningSink sink() {
        return [this](const RuntimeWarning& w) {
            std::lock_guard hold(lock);
            seen.push_back(w);
        };
    }
};

// The kind comes from words in the text, whatever their letter case: both "Out Of Memory" and
// "ALLOCATION" give `OutOfMemory`. This matters beyond the wording, since the kind decides whether
// a failed DirectML creation falls back to the processor.
TEST(InferenceErrorText, OrtErrorsAreClassifiedByTheirTextAndCarryTheStage) {
    struct Case {
        const char* text;
        InferenceErrorKind kind;
    } cases[] = {
        {"CUDA failure: Out Of Memory", InferenceErrorKind::OutOfMemory},
        {"bad ALLOCATION of 4 bytes", InferenceErrorKind::OutOfMemory},
        {"Invalid input name: foo", InferenceErrorKind::Provider},
        {"", InferenceErrorKind::Provider},
    };
    for (const Case& c : cases) {
        const InferenceError e = InferenceError::from_ort("run", c.text);
        EXPECT_EQ(e.kind, c.kind) << c.text;
        // The stage and its separator are kept even for an empty text, which gives "run: ".
        EXPECT_EQ(e.message, std::string("run: ") + c.text);
    }
    EXPECT_EQ(InferenceError::from_ort("run", "boom").display(), "Provider: run: boom");
    EXPECT_EQ((InferenceError{"m", InferenceErrorKind::ModelNotFound}).display(), "ModelNotFound: m");
    EXPECT_EQ((InferenceError{"m", InferenceErrorKind::InvalidInput}).display(), "InvalidInput: m");
    EXPECT_EQ((InferenceError{"m", InferenceErrorKind::OutOfMemory}).display(), "OutOfMemory: m");
    EXPECT_EQ(provider_text(ExecutionProvider::Cpu), "Cpu");
    EXPECT_EQ(provider_text(ExecutionProvider::DirectMl), "DirectMl");
}

// The table also fixes the order of the checks. The case with 256 against 512 gives no data at
// all, yet expects the shape message, so shape is compared before length. An empty shape has the
// product 1, so it takes exactly one value.
TEST(RuntimeInputs, EachGivenInputIsCheckedAgainstItsDeclaration) {
    struct Case {
        const char* what;
        std::vector<InputSpec> declared;
        std::vector<TensorData> given;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {"any size where -1 is declared", {{"x", {1, -1}}}, {{"x", {1, 7}, model::MaskValues(7, 0.0f)}}, nullptr},
        {"empty shape, one value", {{"x", {}}}, {{"x", {}, {3.0f}}}, nullptr},
        {"declared but not given", {{"x", {1, 2}}, {"y", {3}}}, {{"x", {1, 2}, {1, 2}}}, nullptr},
        {"unknown name", {{"x", {1, 2}}}, {{"z", {1, 2}, {1, 2}}}, "unknown input 'z' for model 'tiny'"},
        {"no declared inputs", {}, {{"x", {1}, {1}}}, "unknown input 'x' for model 'tiny'"},
        {"rank differs though all -1", {{"x", {-1, -1}}}, {{"x", {2}, {1, 2}}},
         "input 'x' shape [2] does not match spec [-1, -1]"},
        {"a fixed dimension differs", {{"x", {1, 3, 512, 512}}}, {{"x", {1, 3, 256, 512}, {}}},
         "input 'x' shape [1, 3, 256, 512] does not match spec [1, 3, 512, 512]"},
        {"data length", {{"x", {1, -1}}}, {{"x", {1, 3}, {1, 2}}}, "input 'x' data length 2 != shape product 3"},
        {"empty shape, no value", {{"x", {}}}, {{"x", {}, {}}}, "input 'x' data length 0 != shape product 1"},
        {"the first failure ends the call", {{"x", {2}}}, {{"q", {2}, {1}}, {"x", {3}, {1}}},
         "unknown input 'q' for model 'tiny'"},
    };
    for (const Case& c : cases) {
        auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, echo);
        // A new runtime for each case keeps a session cached by one case from serving the next.
        AiRuntime rt(factory_of(cpu, nullptr), true, 1);
        auto out = rt.run_with_fallback(spec_of(ProviderPreference::Cpu, c.declared), c.given, new_cancel_flag());
        if (!c.message) {
            EXPECT_TRUE(out.has_value()) << c.what;
            // An accepted case has to leave here, because the lines below read `error()`, which is
            // undefined on a result that holds a value.
            continue;
        }
        ASSERT_FALSE(out.has_value()) << c.what;
        EXPECT_EQ(out.error().kind, InferenceErrorKind::InvalidInput) << c.what;
        EXPECT_EQ(out.error().message, c.message) << c.what;
        // A refused input must be stopped before the session sees it, not reported after a run.
        EXPECT_EQ(cpu->runs, 0) << c.what;
    }
}

// The availability flag matters for `Auto` alone: an explicit DirectML preference still asks for
// DirectML when the flag says it is unavailable, as the second case shows.
TEST(RuntimeProviders, PreferenceAndAvailabilityChooseTheProviderAndTheLineNamesIt) {
    struct Case {
        ProviderPreference pref;
        bool directml_unavailable;
        ExecutionProvider expected;
    } cases[] = {
        {ProviderPreference::Cpu, false, ExecutionProvider::Cpu},
        {ProviderPreference::DirectMl, true, ExecutionProvider::DirectMl},
        {ProviderPreference::Auto, true, ExecutionProvider::Cpu},
        {ProviderPreference::Auto, false, ExecutionProvider::DirectMl},
    };
    for (const Case& c : cases) {
        auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, echo);
        auto dml = std::make_shared<FakeSession>(ExecutionProvider::DirectMl, echo);
        auto factory = factory_of(cpu, dml);
        AiRuntime rt(factory, c.directml_unavailable, 2);
        // GoogleTest allows one stdout capture at a time, so each capture is closed by
        // `GetCapturedStdout` before the next pass of the loop opens another.
        testing::internal::CaptureStdout();
        auto out = rt.run_with_fallback(spec_of(c.pref), one_input(), new_cancel_flag());
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(out.has_value());
        // Asserted, not expected, because the next line indexes the first element.
        ASSERT_EQ(factory->requests.size(), 1u);
        EXPECT_EQ(factory->requests[0], c.expected);
        EXPECT_EQ(printed, "[InferenceRuntime] Model: tiny, selected provider: " +
                               std::string(provider_text(c.expected)) + "\n");
        ASSERT_EQ(out->size(), 1u);
        EXPECT_EQ((*out)[0].data, (model::MaskValues{1, 2}));
    }
}

// Three runs of one path and one of another make two creations and four runs. Both paths get the
// same fake session, so its counter covers them together.
TEST(RuntimeSessions, ASessionIsMadeOncePerPathAndProvider) {
    auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, echo);
    auto factory = factory_of(cpu, nullptr);
    AiRuntime rt(factory, true, 2);
    ModelSpec a = spec_of(ProviderPreference::Cpu);
    ModelSpec b = a;
    // Only the path changes; the name stays "tiny". A cache keyed by name would make one request
    // here instead of two.
    b.path = "/models/other.onnx";
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rt.run_with_fallback(a, one_input(), new_cancel_flag()));
    ASSERT_TRUE(rt.run_with_fallback(b, one_input(), new_cancel_flag()));
    EXPECT_EQ(factory->requests.size(), 2u);
    EXPECT_EQ(cpu->runs, 4);
}

// The factory is asked again on the second call, so an error leaves no entry behind and a model
// file that turns up later can still be loaded.
TEST(RuntimeSessions, AFailedCreationIsNotCachedAndIsReturnedUnchanged) {
    int calls = 0;
    auto factory = std::make_shared<FakeFactory>([&](ExecutionProvider) -> std::expected<std::shared_ptr<ModelSession>, InferenceError> {
        ++calls;
        return std::unexpected(InferenceError{"model file not found: /m", InferenceErrorKind::ModelNotFound});
    });
    AiRuntime rt(factory, true, 1);
    for (int i = 0; i < 2; ++i) {
        auto out = rt.run_with_fallback(spec_of(ProviderPreference::DirectMl), one_input(), new_cancel_flag());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().display(), "ModelNotFound: model file not found: /m");
    }
    EXPECT_EQ(calls, 2);  // no processor attempt for an error that is not out of memory
}

// The replacement is stored under the DirectML key as well as the processor key. The second run
// therefore makes no new request and no second warning, and the list stays at one DirectML and one
// processor creation.
TEST(RuntimeDirectMlFallback, OutOfMemoryAtCreationServesTheModelOnTheProcessorForGood) {
    auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, echo);
    auto factory = std::make_shared<FakeFactory>([cpu](ExecutionProvider p) -> std::expected<std::shared_ptr<ModelSession>, InferenceError> {
        // "Out Of Memory" in the text is what makes this error eligible for the fall-back; the
        // missing model file in the test above is returned as it is.
        if (p == ExecutionProvider::DirectMl)
            return std::unexpected(InferenceError::from_ort("commit_from_file", "D3D12: Out Of Memory"));
        return cpu;
    });
    Recorder log;
    AiRuntime rt(factory, false, 2, log.sink());
    ModelSpec spec = spec_of(ProviderPreference::Auto);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(rt.run_with_fallback(spec, one_input(), new_cancel_flag()));
    ASSERT_TRUE(rt.run_with_fallback(spec, one_input(), new_cancel_flag()));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(factory->requests, (std::vector{ExecutionProvider::DirectMl, ExecutionProvider::Cpu}));
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].message, "DirectML session creation OOM; falling back to CPU");
    EXPECT_EQ(log.seen[0].fields, (std::vector<std::pair<std::string, std::string>>{{"model", "tiny"}}));
    EXPECT_EQ(cpu->runs, 2);
    // The request was for DirectML, but the line names the provider of the session that came back,
    // and it is printed on each call, cached or not.
    EXPECT_EQ(printed, "[InferenceRuntime] Model: tiny, selected provider: Cpu\n"
                       "[InferenceRuntime] Model: tiny, selected provider: Cpu\n");
    // The processor session is also the one a processor request gets.
    ASSERT_TRUE(rt.create_session_with_fallback(spec, ExecutionProvider::Cpu));
    EXPECT_EQ(factory->requests.size(), 2u);
}

TEST(RuntimeDirectMlFallback, OutOfMemoryWithACachedProcessorSessionLeavesTheDirectMlEntryAlone) {
    auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, echo);
    auto factory = std::make_shared<FakeFactory>([cpu](ExecutionProvider p) -> std::expected<std::shared_ptr<ModelSession>, InferenceError> {
        if (p == ExecutionProvider::DirectMl) return std::unexpected(InferenceError::from_ort("run", "out of memory"));
        return cpu;
    });
    Recorder log;
    AiRuntime rt(factory, false, 1, log.sink());
    ModelSpec spec = spec_of(ProviderPreference::DirectMl);
    // Filling the processor entry first is what sets this case apart from the test before it: the
    // fall-back now finds a ready session instead of creating one.
    ASSERT_TRUE(rt.create_session_with_fallback(spec, ExecutionProvider::Cpu));
    // Comparing shared pointers checks that it is the very same session, not merely another one
    // for the processor.
    ASSERT_EQ(rt.create_session_with_fallback(spec, ExecutionProvider::DirectMl).value(), cpu);
    ASSERT_EQ(rt.create_session_with_fallback(spec, ExecutionProvider::DirectMl).value(), cpu);
    // Each DirectML request tried again, since the hit on the processor entry was not stored under it.
    EXPECT_EQ(factory->requests,
              (std::vector{ExecutionProvider::Cpu, ExecutionProvider::DirectMl, ExecutionProvider::DirectMl}));
    // One warning for each of the two refused creations.
    EXPECT_EQ(log.seen.size(), 2u);
}

// The first call runs DirectML, fails, then runs the processor session with the same inputs. The
// second goes straight to the processor, since the DirectML entry has been replaced. That gives
// one DirectML run and two processor runs.
TEST(RuntimeDirectMlFallback, AFailedDirectMlRunIsRetriedOnceOnTheProcessorWhichThenServesTheModel) {
    auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, echo);
    auto dml = std::make_shared<FakeSession>(ExecutionProvider::DirectMl, failing);
    auto factory = factory_of(cpu, dml);
    Recorder log;
    AiRuntime rt(factory, false, 2, log.sink());
    ModelSpec spec = spec_of(ProviderPreference::Auto);
    testing::internal::CaptureStdout();
    auto first = rt.run_with_fallback(spec, one_input(), new_cancel_flag());
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(first);
    // The echoed values show that the inputs were still intact for the retry after the failed run.
    EXPECT_EQ((*first)[0].data, (model::MaskValues{1, 2}));
    // The information line is written for the DirectML session only, not for the retry.
    EXPECT_EQ(printed, "[InferenceRuntime] Model: tiny, selected provider: DirectMl\n");
    ASSERT_EQ(log.seen.size(), 1u);
    EXPECT_EQ(log.seen[0].message, "DirectML execution failed; falling back to CPU");
    // The error field holds the full display text: kind, then stage, then the session's own
    // message.
    EXPECT_EQ(log.seen[0].fields, (std::vector<std::pair<std::string, std::string>>{
                                      {"model", "tiny"}, {"error", "Provider: run: device removed"}}));

    ASSERT_TRUE(rt.run_with_fallback(spec, one_input(), new_cancel_flag()));
    EXPECT_EQ(dml->runs, 1);
    EXPECT_EQ(cpu->runs, 2);
    EXPECT_EQ(factory->requests, (std::vector{ExecutionProvider::DirectMl, ExecutionProvider::Cpu}));
    EXPECT_EQ(log.seen.size(), 1u);
}

// The caller gets the error of the last attempt, the processor's, and not "device removed". The
// DirectML entry is replaced although the retry failed.
TEST(RuntimeDirectMlFallback, WhenTheRetryFailsTooTheProcessorErrorIsReturnedAndStaysCached) {
    auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, [](const std::vector<TensorData>&) -> Outputs {
        return std::unexpected(InferenceError::from_ort("run", "cpu says no"));
    });
    auto dml = std::make_shared<FakeSession>(ExecutionProvider::DirectMl, failing);
    auto factory = factory_of(cpu, dml);
    AiRuntime rt(factory, false, 1);
    ModelSpec spec = spec_of(ProviderPreference::DirectMl);
    auto out = rt.run_with_fallback(spec, one_input(), new_cancel_flag());
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Provider: run: cpu says no");
    EXPECT_EQ(rt.create_session_with_fallback(spec, ExecutionProvider::DirectMl).value(), cpu);
    // A failed processor run is not retried.
    out = rt.run_with_fallback(spec, one_input(), new_cancel_flag());
    EXPECT_EQ(out.error().display(), "Provider: run: cpu says no");
    // One run was the retry and one the second call; a retry of the processor itself would make
    // this three.
    EXPECT_EQ(cpu->runs, 2);
    EXPECT_EQ(dml->runs, 1);
}

// The empty request list shows that the flag is looked at before a session is fetched or created,
// so a cancelled call costs no model load.
TEST(RuntimeCancel, ARaisedFlagEndsTheCallWithoutTouchingTheCache) {
    auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, echo);
    auto factory = factory_of(cpu, nullptr);
    AiRuntime rt(factory, true, 1);
    CancelFlag cancel = new_cancel_flag();
    cancel->store(true);
    auto out = rt.run_with_fallback(spec_of(ProviderPreference::Cpu), one_input(), cancel);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, InferenceErrorKind::Cancelled);
    EXPECT_EQ(out.error().message, "inference cancelled");
    EXPECT_TRUE(factory->requests.empty());
    // A null flag counts as not cancelled.
    EXPECT_TRUE(check_cancelled(nullptr).has_value());
}

// The session succeeds, but the flag is raised inside the run, so it must be checked again
// afterwards. The zero processor runs show that the cancellation does not set off the DirectML
// fall-back.
TEST(RuntimeCancel, AFlagRaisedDuringTheRunDropsTheOutputs) {
    CancelFlag cancel = new_cancel_flag();
    auto dml = std::make_shared<FakeSession>(ExecutionProvider::DirectMl, [&](const std::vector<TensorData>& in) -> Outputs {
        cancel->store(true);
        return in;
    });
    auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, echo);
    auto factory = factory_of(cpu, dml);
    AiRuntime rt(factory, false, 1);
    auto out = rt.run_with_fallback(spec_of(ProviderPreference::DirectMl), one_input(), cancel);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Cancelled: inference cancelled");
    EXPECT_EQ(cpu->runs, 0);
}

TEST(RuntimeCancel, ACancellationSeenOnThePoolIsNoDirectMlFailure) {
    // The second request waits in the one-thread pool behind a run that blocks; its flag goes up
    // meanwhile, so the check on the pool thread sees it. The DirectML session must stay in place.
    std::mutex gate;
    // Locked before the first request starts, so its run is bound to stop at the gate. The same
    // thread has to unlock it, as `std::mutex` requires.
    gate.lock();
    std::atomic<bool> blocking{false};
    auto dml = std::make_shared<FakeSession>(ExecutionProvider::DirectMl, [&](const std::vector<TensorData>& in) -> Outputs {
        // `exchange` returns the old value, so only the first run to arrive waits at the gate. It
        // also tells the test thread that the pool's one worker is now occupied.
        if (!blocking.exchange(true)) {
            gate.lock();
            gate.unlock();
        }
        return in;
    });
    auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, echo);
    auto factory = factory_of(cpu, dml);
    Recorder log;
    AiRuntime rt(factory, false, 1, log.sink());
    const ModelSpec spec = spec_of(ProviderPreference::DirectMl);
    std::thread first([&] { EXPECT_TRUE(rt.run_with_fallback(spec, one_input(), new_cancel_flag())); });
    while (!blocking) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    CancelFlag cancel = new_cancel_flag();
    // Starts out holding an empty vector, which counts as success, so the later assertion passes
    // only if the second thread stored an error. It is read after the join, which makes that
    // access free of a race.
    std::expected<std::vector<TensorData>, InferenceError> out;
    std::thread second([&] { out = rt.run_with_fallback(spec, one_input(), cancel); });
    // Gives the second request time to pass its first check and join the queue; a flag raised
    // before that would end the call on the caller's thread instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Must come before the unlock: once the gate opens, the worker may take the second job at once
    // and has to find the flag raised.
    cancel->store(true);
    gate.unlock();
    first.join();
    second.join();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, InferenceErrorKind::Cancelled);
    EXPECT_TRUE(log.seen.empty());
    EXPECT_EQ(cpu->runs, 0);
    EXPECT_EQ(dml->runs, 1);
    // Had the cancellation been treated as a failed run, this entry would now hold the processor
    // session.
    EXPECT_EQ(rt.create_session_with_fallback(spec, ExecutionProvider::DirectMl).value(), dml);
}

// Runs `n` requests at once and reports the most runs that were inside a session at the same time.
int most_at_once(AiRuntime& rt, const ModelSpec& spec, int n, const std::atomic<int>& peak) {
    std::vector<std::thread> callers;
    for (int i = 0; i < n; ++i)
        callers.emplace_back([&] { EXPECT_TRUE(rt.run_with_fallback(spec, one_input(), new_cancel_flag())); });
    // All callers are joined before `peak` is read, so no run can still raise it.
    for (std::thread& t : callers) t.join();
    return peak.load();
}

// Each run waits (bounded by `wait_ms`) until `wait_for` runs are inside, so runs that may overlap do.
RunFn counting_run(std::atomic<int>& inside, std::atomic<int>& peak, int wait_for, int wait_ms) {
    // The counters are captured by reference and must outlive the session, while the two limits
    // are copied because they are parameters that end with this function.
    return [&inside, &peak, wait_for, wait_ms](const std::vector<TensorData>& in) -> Outputs {
        const int now = ++inside;
        int seen = peak.load();
        // Raises `peak` to `now` without losing a higher value from another thread. A failed
        // exchange reloads `seen`: with `now` 2 and `peak` just set to 3, `seen` becomes 3 and the
        // loop ends.
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
        // Waits on `peak`, which does not fall, and not on `inside`. A run that looks late is
        // still released after the others have left.
        while (peak.load() < wait_for && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        --inside;
        return in;
    };
}

// Both pools have four threads, so pool size cannot explain the difference. Each DirectML run
// waits 30 ms for a second one that must not come, about 120 ms in all. The processor runs are
// released as soon as the fourth enters, so their 3000 ms is only an upper bound.
TEST(RuntimePool, DirectMlRunsOneAtATimeWhileProcessorRunsOverlap) {
    std::atomic<int> inside{0}, peak{0};
    auto dml = std::make_shared<FakeSession>(ExecutionProvider::DirectMl, counting_run(inside, peak, 2, 30));
    AiRuntime gpu(factory_of(nullptr, dml), false, 4);
    EXPECT_EQ(most_at_once(gpu, spec_of(ProviderPreference::DirectMl), 4, peak), 1);
    EXPECT_EQ(dml->runs, 4);

    // Separate counters, because the DirectML part has already left its own peak at 1.
    std::atomic<int> cpu_inside{0}, cpu_peak{0};
    auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, counting_run(cpu_inside, cpu_peak, 4, 3000));
    AiRuntime processor(factory_of(cpu, nullptr), true, 4);
    EXPECT_EQ(most_at_once(processor, spec_of(ProviderPreference::Cpu), 4, cpu_peak), 4);
}

TEST(RuntimePool, RunsHappenOnThePoolsNamedThreadsNeverOnTheCaller) {
    std::mutex lock;
    std::vector<std::string> names;
    auto cpu = std::make_shared<FakeSession>(ExecutionProvider::Cpu, [&](const std::vector<TensorData>& in) -> Outputs {
        // Linux limits a thread name to 15 characters plus the terminator, so 32 bytes are ample.
        // The prefix takes 11 of them, which leaves four for both numbers and the dash between
        // them, as in "ai-runtime-12-0".
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard hold(lock);
        names.emplace_back(name);
        return in;
    });
    AiRuntime rt(factory_of(cpu, nullptr), true, 0);  // at least one thread
    ASSERT_TRUE(rt.run_with_fallback(spec_of(ProviderPreference::Cpu), one_input(), new_cancel_flag()));
    AiRuntime next(factory_of(cpu, nullptr), true, 4);
    ASSERT_TRUE(next.run_with_fallback(spec_of(ProviderPreference::Cpu), one_input(), new_cancel_flag()));
    ASSERT_EQ(names.size(), 2u);
    // "ai-runtime-<runtime>-<thread>": the second runtime's number is the first's plus one.
    const std::string prefix = "ai-runtime-";
    ASSERT_EQ(names[0].rfind(prefix, 0), 0u) << names[0];
    // The search starts behind the prefix, which contains dashes itself. In "ai-runtime-7-0" the
    // prefix ends at 11 and the dash is found at 12, so the number is the one character "7".
    const std::size_t dash = names[0].find('-', prefix.size());
    // Read from the name, not assumed, since runtimes made by earlier tests in the same process
    // move the count on.
    const int first = std::stoi(names[0].substr(prefix.size(), dash - prefix.size()));
    // A pool size of 0 still gave a thread, and its number is 0.
    EXPECT_EQ(names[0].substr(dash), "-0");
    // The thread number is left open because any of the second pool's four threads may take the
    // job.
    EXPECT_EQ(names[1].rfind(prefix + std::to_string(first + 1) + "-", 0), 0u) << names[1];
}

TEST(WorkerPoolNesting, AJobHandedOverFromAPoolThreadRunsInPlace) {
    WorkerPool pool(1, "nest-");
    // Both are written on the pool thread and read here once the outer `run` has returned, which
    // it does only after its job has finished.
    std::thread::id outer, inner;
    pool.run([&] {
        outer = std::this_thread::get_id();
        pool.run([&] { inner = std::this_thread::get_id(); });  // one thread: would wait on itself
    });
    EXPECT_EQ(outer, inner);
    // Without this check the test would also pass if both jobs simply ran on the calling thread.
    EXPECT_NE(outer, std::this_thread::get_id());
}

}  // namespace
}  // namespace corlith::ai_runtime
