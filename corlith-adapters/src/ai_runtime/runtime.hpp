// The AI runtime: runs ONNX models on named tensors of 32-bit floats for the segmentation pipelines.
// Sessions are loaded through a factory and kept per (model path, provider) for the life of the
// process; inferences run on a private pool of worker threads. DirectML is preferred where a model
// allows it, and a model falls back to the processor for good when its DirectML session cannot be
// created for lack of memory or when a DirectML run fails.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai_runtime/worker_pool.hpp"
#include "domain/model/mask_values.hpp"

namespace corlith::ai_runtime {

enum class ExecutionProvider : std::uint8_t { Cpu = 0, DirectMl = 1 };

// "Cpu" or "DirectMl".
std::string_view provider_text(ExecutionProvider p);

enum class ProviderPreference : std::uint8_t { Cpu = 0, DirectMl = 1, Auto = 2 };

struct InputSpec {
    std::string name;
    std::vector<std::int64_t> shape;  // -1: any size
};

struct ModelSpec {
    std::string name;  // short name for messages and log lines
    std::filesystem::path path;
    std::vector<InputSpec> inputs;
    ProviderPreference preference = ProviderPreference::Auto;
};

struct TensorData {
    std::string name;
    std::vector<std::int64_t> shape;
    model::MaskValues data;  // row-major
};

enum class InferenceErrorKind : std::uint8_t {
    ModelNotFound = 0,
    InvalidInput = 1,
    OutOfMemory = 2,
    Cancelled = 3,
    Provider = 4,
};

// The variant name: "ModelNotFound", "InvalidInput", "OutOfMemory", "Cancelled" or "Provider".
std::string_view kind_name(InferenceErrorKind k);

struct InferenceError {
    std::string message;
    InferenceErrorKind kind = InferenceErrorKind::Provider;

    // An error of ONNX Runtime at `stage`: OutOfMemory when its text speaks of running out of memory
    // or of an allocation, else Provider; the message is the stage, ": " and the text.
    static InferenceError from_ort(std::string_view stage, std::string_view ort_text);

    // The kind's name, ": " and the message.
    std::string display() const;
    bool operator==(const InferenceError&) const = default;
};

// Shared between the requester, who may raise it at any time, and the run, which only reads it.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag new_cancel_flag();

// Cancelled with "inference cancelled" when the flag is raised.
[[nodiscard]] std::expected<void, InferenceError> check_cancelled(const CancelFlag& cancel);

class ModelSession {
public:
    virtual ~ModelSession() = default;
    virtual ExecutionProvider provider() const = 0;
    [[nodiscard]] virtual std::expected<std::vector<TensorData>, InferenceError> run(const std::vector<TensorData>& inputs) = 0;
};

class ModelSessionFactory {
public:
    virtual ~ModelSessionFactory() = default;
    [[nodiscard]] virtual std::expected<std::shared_ptr<ModelSession>, InferenceError> create_session(const ModelSpec& spec,
                                                                                         ExecutionProvider provider) = 0;
};

// A warning for the structured log: a message and named fields. No recorder is installed by the
// program; tests install one.
struct RuntimeWarning {
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
};
using WarningSink = std::function<void(const RuntimeWarning&)>;

class AiRuntime {
public:
    // A pool of max(workers, 1) threads named "ai-runtime-<r>-<i>", r counting the runtimes made in
    // this process from 0.
    AiRuntime(std::shared_ptr<ModelSessionFactory> factory, bool directml_unavailable, std::size_t workers,
              WarningSink warnings = {});

    // Validates the inputs against the model's `ModelSpec`, gets a session for the chosen provider
    // and runs it on the pool, blocking until the result is known. A failed DirectML run is retried
    // once on the processor.
    [[nodiscard]] std::expected<std::vector<TensorData>, InferenceError> run_with_fallback(const ModelSpec& spec,
                                                                              std::vector<TensorData> inputs,
                                                                              const CancelFlag& cancel);

    // The cached session for (spec path, provider), else a new one; a DirectML session that cannot be
    // created for lack of memory is replaced by the processor session.
    [[nodiscard]] std::expected<std::shared_ptr<ModelSession>, InferenceError> create_session_with_fallback(
        const ModelSpec& spec, ExecutionProvider provider);

    bool directml_unavailable() const { return directml_unavailable_; }

private:
    using Key = std::pair<std::string, ExecutionProvider>;

    std::shared_ptr<ModelSession> cached(const Key& key);
    void warn(RuntimeWarning w) const;

    bool directml_unavailable_;
    std::shared_ptr<ModelSessionFactory> factory_;
    std::shared_ptr<WorkerPool> pool_;
    std::mutex sessions_lock_;
    std::map<Key, std::shared_ptr<ModelSession>> sessions_;
    std::mutex directml_run_lock_;
    WarningSink warnings_;
};

// The process-wide runtime on ONNX Runtime, made on the first call (concurrent first calls wait for
// one construction) and kept for the life of the process.
std::shared_ptr<AiRuntime> init_ai_runtime();

// A shape as messages write it: "[1, 3, 512, 512]".
std::string shape_text(const std::vector<std::int64_t>& shape);

}  // namespace corlith::ai_runtime
