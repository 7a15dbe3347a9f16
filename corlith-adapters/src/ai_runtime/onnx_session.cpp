/*
 * Opens ONNX Runtime with dlopen and turns its C function table into model sessions for the rest
 * of the runtime. The table is found once per process and kept, along with any failure to find it;
 * the factory copies that result and reports a failure only when a session is asked for. Creating
 * a session goes through the process-wide environment, temporary options and the model file, and
 * ends with an object that owns the session and knows its output names. Each C call hands back a
 * status that is null on success and must otherwise be released, which is why error text is copied
 * out before anything else happens.
 */
#include "ai_runtime/onnx_session.hpp"

#include <dlfcn.h>
#include <onnxruntime_c_api.h>

#include <cstdio>
#include <mutex>
#include <system_error>

namespace corlith::ai_runtime {

namespace {

// Consumes the status, which must not be null. The message belongs to the status, so it is copied
// into a string before the release.
std::string take_error(const OrtApi* api, OrtStatus* status) {
    std::string text = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return text;
}

// ONNX Runtime's own log lines go to the structured log, which records nothing in this program.
void drop_log(void*, OrtLoggingLevel, const char*, const char*, const char*, const char*) {}

// When creation fails, env stays null and error says why; create_session tests env to tell the two
// apart.
struct ProcessEnv {
    OrtEnv* env = nullptr;
    std::string error;
};

// One environment for the life of the process.
const ProcessEnv& process_env(const OrtApi* api) {
    // Built by the first call, even if several threads arrive together, and never released. A
    // failure is kept as well, so later sessions get the same error without another attempt.
    static const ProcessEnv env = [api] {
        ProcessEnv e;
        if (OrtStatus* st = api->CreateEnvWithCustomLogger(drop_log, nullptr, ORT_LOGGING_LEVEL_WARNING, "default", &e.env))
            e.error = take_error(api, st);
        return e;
    }();
    return env;
}

// The first slot of the DirectML provider's interface table.
struct OrtDmlApiHead {
    // Read straight out of the table the provider hands over, so this must stay the first member
    // with exactly this signature.
    OrtStatusPtr(ORT_API_CALL* SessionOptionsAppendExecutionProvider_DML)(OrtSessionOptions* options, int device_id);
};

void print_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Owns the session and the memory description and releases both; the function table is only
// borrowed and stays valid because its library is never closed.
class OnnxModelSession final : public ModelSession {
public:
    OnnxModelSession(const OrtApi* api, OrtSession* session, OrtMemoryInfo* memory, std::vector<std::string> outputs,
                     ExecutionProvider provider)
        : api_(api), session_(session), memory_(memory), output_names_(std::move(outputs)), provider_(provider) {}

    ~OnnxModelSession() override {
        api_->ReleaseMemoryInfo(memory_);
        api_->ReleaseSession(session_);
    }

    ExecutionProvider provider() const override { return provider_; }

    std::expected<std::vector<TensorData>, InferenceError> run(const std::vector<TensorData>& inputs) override {
        // Releases the values on every way out of run. Output slots are null until the run fills
        // them, hence the test for null.
        struct Values {
            const OrtApi* api;
            std::vector<OrtValue*> v;
            ~Values() {
                for (OrtValue* x : v)
                    if (x) api->ReleaseValue(x);
            }
        } in{api_, {}}, out{api_, {}};
        std::vector<const char*> in_names;
        for (const TensorData& t : inputs) {
            print_line("OrtSession::run input name: '" + t.name + "', shape: " + shape_text(t.shape) + "\n");
            // The tensor reads the caller's buffer in place; the run only reads its inputs.
            OrtValue* value = nullptr;
            // The size is passed in bytes: a 1 × 3 × 512 × 512 input has 786432 floats, so 3145728
            // bytes. The value points into t.data, so the caller's vector must stay alive and
            // unmoved until the run is over.
            if (OrtStatus* st = api_->CreateTensorWithDataAsOrtValue(
                    memory_, const_cast<float*>(t.data.data()), t.data.size() * sizeof(float), t.shape.data(),
                    t.shape.size(), ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &value))
                return std::unexpected(InferenceError::from_ort("tensor build", take_error(api_, st)));
            // Stored at once, so that an error on a later input still releases this one.
            in.v.push_back(value);
            in_names.push_back(t.name.c_str());
        }
        std::vector<const char*> out_names;
        for (const std::string& n : output_names_) out_names.push_back(n.c_str());
        // A null slot asks the library to allocate that output itself; the results come back in
        // the order of output_names_.
        out.v.assign(out_names.size(), nullptr);

        // One run at a time per session. The lock is held until the outputs have been copied, and
        // tensor building above stays outside it.
        std::lock_guard hold(lock_);
        if (OrtStatus* st = api_->Run(session_, nullptr, in_names.data(), in.v.data(), in.v.size(), out_names.data(),
                                      out_names.size(), out.v.data()))
            return std::unexpected(InferenceError::from_ort("run", take_error(api_, st)));

        std::vector<TensorData> result;
        result.reserve(out.v.size());
        for (std::size_t i = 0; i < out.v.size(); ++i) {
            auto tensor = extract(out.v[i], output_names_[i]);
            // One output that cannot be read fails the whole run; the outputs already copied are
            // dropped.
            if (!tensor) return std::unexpected(InferenceError::from_ort("output extract", tensor.error()));
            result.push_back(std::move(*tensor));
        }
        return result;
    }

private:
    // Copies one output into memory of its own, so the result outlives the library's value. Errors
    // come back as bare text, to which run adds the stage.
    std::expected<TensorData, std::string> extract(OrtValue* value, const std::string& name) const {
        int is_tensor = 0;
        if (OrtStatus* st = api_->IsTensor(value, &is_tensor)) return std::unexpected(take_error(api_, st));
        if (!is_tensor) return std::unexpected("output '" + name + "' is not a tensor");
        OrtTensorTypeAndShapeInfo* info = nullptr;
        if (OrtStatus* st = api_->GetTensorTypeAndShape(value, &info)) return std::unexpected(take_error(api_, st));
        // From here on every return, early or not, releases the shape info.
        struct Info {
            const OrtApi* api;
            OrtTensorTypeAndShapeInfo* p;
            ~Info() { api->ReleaseTensorTypeAndShapeInfo(p); }
        } hold{api_, info};
        ONNXTensorElementDataType type{};
        std::size_t rank = 0, count = 0;
        TensorData t;
        t.name = name;
        if (OrtStatus* st = api_->GetTensorElementType(info, &type)) return std::unexpected(take_error(api_, st));
        if (type != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT)
            return std::unexpected("output '" + name + "' is not a tensor of 32-bit floats");
        if (OrtStatus* st = api_->GetDimensionsCount(info, &rank)) return std::unexpected(take_error(api_, st));
        // The shape needs its full length first, because GetDimensions writes rank numbers into
        // it.
        t.shape.assign(rank, 0);
        if (OrtStatus* st = api_->GetDimensions(info, t.shape.data(), rank)) return std::unexpected(take_error(api_, st));
        if (OrtStatus* st = api_->GetTensorShapeElementCount(info, &count)) return std::unexpected(take_error(api_, st));
        float* data = nullptr;
        // An output with a zero dimension has no elements: it keeps its shape and returns with
        // empty data, and its data pointer is never asked for.
        if (count > 0) {
            if (OrtStatus* st = api_->GetTensorMutableData(value, reinterpret_cast<void**>(&data)))
                return std::unexpected(take_error(api_, st));
            t.data.assign(data, data + count);
        }
        return t;
    }

    const OrtApi* api_;
    OrtSession* session_;
    OrtMemoryInfo* memory_;
    std::vector<std::string> output_names_;
    ExecutionProvider provider_;
    std::mutex lock_;
};

}  // namespace

std::vector<std::filesystem::path> default_ort_library_candidates() {
    constexpr const char* kName = "libonnxruntime.so.1";
    std::vector<std::filesystem::path> candidates;
    Dl_info info{};
    // Finds the file this function was loaded from, which is a shared library's path when the code
    // lives in one. A name without a directory part gives nothing to look beside.
    if (dladdr(reinterpret_cast<void*>(&default_ort_library_candidates), &info) && info.dli_fname && *info.dli_fname) {
        std::filesystem::path self(info.dli_fname);
        if (self.has_parent_path()) candidates.push_back(self.parent_path() / kName);
    }
    std::error_code ec;
    // The running executable's directory can be the same as the one above; the second attempt then
    // merely fails or succeeds in the same way.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) candidates.push_back(exe.parent_path() / kName);
    // Without a slash in the name, dlopen searches the dynamic linker's own paths.
    candidates.emplace_back(kName);
#ifdef VELQUIN_ORT_DEV_LIBRARY
    candidates.emplace_back(VELQUIN_ORT_DEV_LIBRARY);
#endif
    return candidates;
}

// Tries the candidates in order and stops at the first that works. If none does, the error joins
// the reason for each with "; ".
OrtApiHandle load_ort_api(const std::vector<std::filesystem::path>& candidates) {
    std::string tried;
    for (const std::filesystem::path& path : candidates) {
        // RTLD_NOW resolves functions at opening, so a library with missing symbols fails here and
        // the next candidate gets its turn.
        void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        std::string why;
        if (!lib) {
            const char* e = dlerror();
            why = e ? e : "cannot be opened";
        } else if (auto get_base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(lib, "OrtGetApiBase")); !get_base) {
            why = "no OrtGetApiBase";
        } else if (const OrtApiBase* base = get_base(); !base) {
            why = "no API base";
        } else if (const OrtApi* api = base->GetApi(kOrtApiVersion)) {
            return api;  // the library stays loaded for the life of the process
        } else {
            // The number is spelled out in this text, so a change to kOrtApiVersion has to be
            // repeated here.
            why = std::string("version ") + base->GetVersionString() + " does not offer API version 27";
        }
        // Only a rejected library gets this far. It is closed after the reason is built, since the
        // version string lives inside it.
        if (lib) dlclose(lib);
        if (!tried.empty()) tried += "; ";
        tried += why;
    }
    if (tried.empty()) tried = "no library to try";
    return std::unexpected("ONNX Runtime could not be loaded: " + tried);
}

const OrtApiHandle& process_ort_api() {
    // A failed load is remembered too, so a library installed later is seen only after a restart.
    static const OrtApiHandle api = load_ort_api(default_ort_library_candidates());
    return api;
}

bool directml_provider_available() {
    const OrtApiHandle& api = process_ort_api();
    if (!api) return false;
    const void* dml = nullptr;
    if (OrtStatus* st = (*api)->GetExecutionProviderApi("DML", 0, &dml)) {
        (*api)->ReleaseStatus(st);
        return false;
    }
    return dml != nullptr;
}

OnnxSessionFactory::OnnxSessionFactory() : api_(process_ort_api()) {}

// Takes a model from path to ready session. Until the final line hands over ownership, each
// failure has to release what was created before it.
std::expected<std::shared_ptr<ModelSession>, InferenceError> OnnxSessionFactory::create_session(
    const ModelSpec& spec, ExecutionProvider provider) {
    std::error_code ec;
    // Checked before the library, so a missing model reports ModelNotFound even when ONNX Runtime
    // cannot be loaded.
    const std::filesystem::file_status status = std::filesystem::status(spec.path, ec);
    if (ec || !std::filesystem::exists(status))
        return std::unexpected(InferenceError{"model file not found: " + spec.path.string(), InferenceErrorKind::ModelNotFound});
    if (!api_) return std::unexpected(InferenceError::from_ort("session builder", api_.error()));
    const OrtApi* api = *api_;
    const ProcessEnv& env = process_env(api);
    if (!env.env) return std::unexpected(InferenceError::from_ort("session builder", env.error));

    OrtSessionOptions* options = nullptr;
    if (OrtStatus* st = api->CreateSessionOptions(&options))
        return std::unexpected(InferenceError::from_ort("session builder", take_error(api, st)));
    // The options are needed only until CreateSession returns; this releases them on every path.
    struct Options {
        const OrtApi* api;
        OrtSessionOptions* p;
        ~Options() { api->ReleaseSessionOptions(p); }
    } hold_options{api, options};

    if (provider == ExecutionProvider::DirectMl) {
        // A provider that cannot be registered leaves the session on the processor; the session
        // still answers DirectMl as the provider it was made for. The warning would go to the
        // structured log, which records nothing here.
        const void* dml = nullptr;
        if (OrtStatus* st = api->GetExecutionProviderApi("DML", 0, &dml)) {
            api->ReleaseStatus(st);
        } else if (dml) {
            if (OrtStatus* st2 = static_cast<const OrtDmlApiHead*>(dml)->SessionOptionsAppendExecutionProvider_DML(options, 0))
                api->ReleaseStatus(st2);
        }
    }

    OrtSession* session = nullptr;
    if (OrtStatus* st = api->CreateSession(env.env, spec.path.c_str(), options, &session))
        return std::unexpected(InferenceError::from_ort("commit_from_file", take_error(api, st)));
    // For errors after the session exists but before an OnnxModelSession owns it. Returning
    // without this would leak the session.
    auto fail = [&](OrtStatus* st) {
        std::string text = take_error(api, st);
        api->ReleaseSession(session);
        return std::unexpected(InferenceError::from_ort("commit_from_file", text));
    };
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* st = api->GetAllocatorWithDefaultOptions(&allocator)) return fail(st);
    std::size_t count = 0;
    if (OrtStatus* st = api->SessionGetOutputCount(session, &count)) return fail(st);
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        // The name is allocated by the library, so it is copied and then given back to the same
        // allocator. The order collected here is the order of run's results.
        if (OrtStatus* st = api->SessionGetOutputName(session, i, allocator, &name)) return fail(st);
        outputs.emplace_back(name);
        if (OrtStatus* st = api->AllocatorFree(allocator, name)) api->ReleaseStatus(st);
    }
    OrtMemoryInfo* memory = nullptr;
    // Describes ordinary processor memory, where the input vectors live. It is the last call that
    // can fail, so fail never has to release it.
    if (OrtStatus* st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)) return fail(st);
    return std::make_shared<OnnxModelSession>(api, session, memory, std::move(outputs), provider);
}

}  // namespace corlith::ai_runtime
