/*
 * Runs a model on the provider its preference selects and falls back to the processor when
 * DirectML fails. A call checks its inputs, finds or creates a session, and runs it on the worker
 * pool, looking at the cancel flag between these steps. Sessions are shared between calls through
 * a cache keyed by model path and provider. After a fallback the processor session is also filed
 * under the DirectML key, so later calls for that model go straight to it.
 */
#include "ai_runtime/runtime.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "ai_runtime/onnx_session.hpp"

namespace corlith::ai_runtime {

namespace {

// Runtimes built so far; the number becomes part of the pool's name prefix, starting with
// "ai-runtime-0-".
std::atomic<std::uint64_t> runtime_counter{0};

std::string number_text(std::int64_t v) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room and ec needs no check.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

std::string number_text(std::uint64_t v) {
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, end);
}

// One write per line, so lines of concurrent requests do not interleave.
void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

InferenceError invalid_input(std::string message) { return {std::move(message), InferenceErrorKind::InvalidInput}; }

// Rejects an input whose name, shape or data length does not fit before a session is created for
// it. Checking stops at the first mismatch.
std::expected<void, InferenceError> validate_inputs(const ModelSpec& spec, const std::vector<TensorData>& inputs) {
    for (const TensorData& input : inputs) {
        auto declared = std::find_if(spec.inputs.begin(), spec.inputs.end(),
                                     [&](const InputSpec& s) { return s.name == input.name; });
        if (declared == spec.inputs.end())
            return std::unexpected(
                invalid_input("unknown input '" + input.name + "' for model '" + spec.name + "'"));
        bool fits = declared->shape.size() == input.shape.size();
        // A declared -1 accepts every size in that place: [1, 3, -1, -1] takes 1 × 3 × 512 × 512,
        // but not 3 × 512 × 512, whose rank differs.
        for (std::size_t i = 0; fits && i < input.shape.size(); ++i)
            fits = declared->shape[i] == -1 || declared->shape[i] == input.shape[i];
        if (!fits)
            return std::unexpected(invalid_input("input '" + input.name + "' shape " + shape_text(input.shape) +
                                                 " does not match spec " + shape_text(declared->shape)));
        // The product in 128 bits: a shape of huge or negative dimensions never wraps onto the length.
        __int128 product = 1;
        bool representable = true;
        for (std::int64_t d : input.shape) {
            product *= d;
            if (product > (__int128{1} << 64) || product < -(__int128{1} << 64)) representable = false;
            if (!representable) break;
        }
        // A 1 × 3 × 2 × 2 input must carry 12 floats. An empty shape has product 1 and so needs
        // one value, while a zero dimension calls for empty data.
        if (!representable || product != static_cast<__int128>(input.data.size())) {
            std::string product_text = representable ? number_text(static_cast<std::int64_t>(product)) : "overflow";
            if (representable && product > INT64_MAX) product_text = number_text(static_cast<std::uint64_t>(product));
            return std::unexpected(invalid_input("input '" + input.name + "' data length " +
                                                 number_text(static_cast<std::uint64_t>(input.data.size())) +
                                                 " != shape product " + product_text));
        }
    }
    return {};
}

}  // namespace

std::string_view provider_text(ExecutionProvider p) { return p == ExecutionProvider::Cpu ? "Cpu" : "DirectMl"; }

std::string_view kind_name(InferenceErrorKind k) {
    switch (k) {
        case InferenceErrorKind::ModelNotFound: return "ModelNotFound";
        case InferenceErrorKind::InvalidInput: return "InvalidInput";
        case InferenceErrorKind::OutOfMemory: return "OutOfMemory";
        case InferenceErrorKind::Cancelled: return "Cancelled";
        case InferenceErrorKind::Provider: return "Provider";
    }
    // A kind without a case above reads as a provider failure.
    return "Provider";
}

// The kind is judged from the library's wording alone, ignoring case: "Allocation of 64 bytes
// failed" becomes OutOfMemory, other text Provider. The stage is not searched. This choice decides
// whether a failed DirectML session creation is retried on the processor.
InferenceError InferenceError::from_ort(std::string_view stage, std::string_view ort_text) {
    std::string lower(ort_text);
    // tolower is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool oom = lower.find("out of memory") != std::string::npos || lower.find("allocation") != std::string::npos;
    std::string message(stage);
    message += ": ";
    message += ort_text;
    return {std::move(message), oom ? InferenceErrorKind::OutOfMemory : InferenceErrorKind::Provider};
}

// Puts the kind in front, for example "OutOfMemory: run: out of memory".
std::string InferenceError::display() const {
    std::string text(kind_name(kind));
    text += ": ";
    text += message;
    return text;
}

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

// A null flag means the call cannot be cancelled.
std::expected<void, InferenceError> check_cancelled(const CancelFlag& cancel) {
    if (cancel && cancel->load(std::memory_order_acquire))
        return std::unexpected(InferenceError{"inference cancelled", InferenceErrorKind::Cancelled});
    return {};
}

// Gives "[1, 3, 512, 512]", and "[]" for an empty shape.
std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i) text += ", ";
        text += number_text(shape[i]);
    }
    text += "]";
    return text;
}

AiRuntime::AiRuntime(std::shared_ptr<ModelSessionFactory> factory, bool directml_unavailable, std::size_t workers,
                     WarningSink warnings)
    : directml_unavailable_(directml_unavailable), factory_(std::move(factory)), warnings_(std::move(warnings)) {
    const std::string prefix = "ai-runtime-" + number_text(runtime_counter.load()) + "-";
    // At least one worker, since a pool of none could never carry out a run.
    pool_ = std::make_shared<WorkerPool>(std::max<std::size_t>(workers, 1), prefix);
    runtime_counter.fetch_add(1);
}

// Without a sink the warning is dropped. Callers here do not hold sessions_lock_ while the sink
// runs.
void AiRuntime::warn(RuntimeWarning w) const {
    if (warnings_) warnings_(w);
}

// Takes the lock for the lookup alone, so callers must not already hold it. The returned pointer
// keeps the session alive even if its cache entry is replaced afterwards.
std::shared_ptr<ModelSession> AiRuntime::cached(const Key& key) {
    std::lock_guard hold(sessions_lock_);
    auto it = sessions_.find(key);
    return it == sessions_.end() ? nullptr : it->second;
}

// Creation happens outside the lock, so loading a large model does not hold up lookups of others.
// Two calls that miss together each create a session; the later one stays in the cache, and the
// earlier lives as long as its caller holds it.
std::expected<std::shared_ptr<ModelSession>, InferenceError> AiRuntime::create_session_with_fallback(
    const ModelSpec& spec, ExecutionProvider provider) {
    const std::string& path = spec.path.native();
    if (auto hit = cached({path, provider})) return hit;
    auto created = factory_->create_session(spec, provider);
    if (created) {
        std::lock_guard hold(sessions_lock_);
        sessions_[{path, provider}] = *created;
        return created;
    }
    // Only running out of memory on DirectML is worth a second try; a missing or broken model
    // would fail on the processor too.
    if (created.error().kind != InferenceErrorKind::OutOfMemory || provider != ExecutionProvider::DirectMl)
        return created;
    warn({"DirectML session creation OOM; falling back to CPU", {{"model", spec.name}}});
    if (auto hit = cached({path, ExecutionProvider::Cpu})) return hit;
    auto cpu = factory_->create_session(spec, ExecutionProvider::Cpu);
    if (!cpu) return cpu;
    std::lock_guard hold(sessions_lock_);
    sessions_[{path, ExecutionProvider::Cpu}] = *cpu;
    // Under the DirectML key as well, so the next request finds this session instead of running
    // out of memory again. Its provider() still answers Cpu.
    sessions_[{path, ExecutionProvider::DirectMl}] = *cpu;
    return cpu;
}

// Holds its own copy of the inputs, since a failed DirectML run needs them a second time.
std::expected<std::vector<TensorData>, InferenceError> AiRuntime::run_with_fallback(const ModelSpec& spec,
                                                                                     std::vector<TensorData> inputs,
                                                                                     const CancelFlag& cancel) {
    using Outputs = std::expected<std::vector<TensorData>, InferenceError>;
    if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
    if (auto v = validate_inputs(spec, inputs); !v) return std::unexpected(v.error());

    // Auto gives way to the processor when DirectML is known to be unavailable; a preference that
    // is neither Cpu nor Auto still tries DirectML first.
    ExecutionProvider provider = ExecutionProvider::DirectMl;
    if (spec.preference == ProviderPreference::Cpu ||
        (spec.preference == ProviderPreference::Auto && directml_unavailable_))
        provider = ExecutionProvider::Cpu;

    auto session = create_session_with_fallback(spec, provider);
    if (!session) return std::unexpected(session.error());
    if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
    print_line("[InferenceRuntime] Model: " + spec.name + ", selected provider: " +
               std::string(provider_text((*session)->provider())) + "\n");

    // A cancellation seen on the pool thread ends the call; it is no failure of the provider.
    bool cancelled_before_run = false;
    // The job writes to locals of this call by reference, so it relies on pool_->run returning
    // only once the job has finished.
    auto run_on_pool = [&](ModelSession& s, bool directml_lock) {
        Outputs result = std::unexpected(InferenceError{});
        pool_->run([&] {
            std::unique_lock<std::mutex> exclusive;
            // Locked before the flag is checked, so a cancellation that arrives while waiting for
            // another DirectML run is still noticed. The lock is kept until s.run returns.
            if (directml_lock) exclusive = std::unique_lock(directml_run_lock_);
            if (auto c = check_cancelled(cancel); !c) {
                cancelled_before_run = true;
                result = std::unexpected(c.error());
                return;
            }
            result = s.run(inputs);
        });
        return result;
    };

    // Asks the session rather than using the provider chosen above: the cache may hold a processor
    // session under the DirectML key, which needs neither the DirectML lock nor a fallback.
    const bool on_directml = (*session)->provider() == ExecutionProvider::DirectMl;
    Outputs outputs = run_on_pool(**session, on_directml);
    if (outputs) {
        // A run is not interrupted midway; if the flag was set meanwhile, its finished outputs are
        // discarded.
        if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
        return outputs;
    }
    if (cancelled_before_run || !on_directml) return outputs;

    // Here any DirectML error leads to the processor, not only lack of memory as in session
    // creation.
    warn({"DirectML execution failed; falling back to CPU", {{"model", spec.name}, {"error", outputs.error().display()}}});
    auto cpu = create_session_with_fallback(spec, ExecutionProvider::Cpu);
    if (!cpu) return std::unexpected(cpu.error());
    {
        std::lock_guard hold(sessions_lock_);
        // Replaced before the retry, so later calls avoid DirectML even if the retry fails. Calls
        // still using the old session keep it through their own pointers.
        sessions_[{spec.path.native(), ExecutionProvider::DirectMl}] = *cpu;
    }
    Outputs retried = run_on_pool(**cpu, false);
    if (retried) {
        if (auto c = check_cancelled(cancel); !c) return std::unexpected(c.error());
    }
    return retried;
}

std::shared_ptr<AiRuntime> init_ai_runtime() {
    // Never destroyed: pool threads may still be inside ONNX Runtime when the process ends.
    static std::shared_ptr<AiRuntime>* instance = [] {
        // Asked once, on the first call, which also loads the ONNX Runtime library; the answer
        // holds for the life of the process.
        const bool directml_unavailable = !directml_provider_available();
        return new std::shared_ptr<AiRuntime>(
            std::make_shared<AiRuntime>(std::make_shared<OnnxSessionFactory>(), directml_unavailable, 4));
    }();
    return *instance;
}

}  // namespace corlith::ai_runtime
