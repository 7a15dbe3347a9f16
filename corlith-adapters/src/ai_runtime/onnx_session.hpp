// ONNX Runtime behind the runtime's session interfaces. The library is opened with dlopen on first
// use, so the program starts (and makes heuristic masks) when it is missing; its function table is
// taken at API version 27.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "ai_runtime/runtime.hpp"

struct OrtApi;

namespace corlith::ai_runtime {

inline constexpr unsigned kOrtApiVersion = 27;

// The function table, or why it could not be had.
using OrtApiHandle = std::expected<const OrtApi*, std::string>;

// The first candidate that opens and offers the API version: libonnxruntime.so.1 beside the binary
// that holds this code, then through the dynamic linker's search, then in the build tree.
std::vector<std::filesystem::path> default_ort_library_candidates();
[[nodiscard]] OrtApiHandle load_ort_api(const std::vector<std::filesystem::path>& candidates);

// The process's table, loaded once from the default candidates.
const OrtApiHandle& process_ort_api();

// Whether ONNX Runtime is there and hands out its DirectML provider interface.
bool directml_provider_available();

class OnnxSessionFactory final : public ModelSessionFactory {
public:
    OnnxSessionFactory();  // the process's table
    explicit OnnxSessionFactory(OrtApiHandle api) : api_(std::move(api)) {}

    [[nodiscard]] std::expected<std::shared_ptr<ModelSession>, InferenceError> create_session(const ModelSpec& spec,
                                                                                 ExecutionProvider provider) override;

private:
    OrtApiHandle api_;
};

}  // namespace corlith::ai_runtime
