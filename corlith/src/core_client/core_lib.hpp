// CoreLib: loads the core library, checks that it was built from the same API definition as the UI,
// registers the reply path with it, and holds the binding through which every call is sent.
#pragma once

#include <QString>

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "core_client/bridge_interface.hpp"

namespace corlith::core_client {

inline constexpr const char* kCoreLibraryFileName = "libcorlith_ffi.so";

// Where the library is loaded from: a full path, or the plain file name for the system's search.
struct CoreLibraryLoad {
    QString target;
    QString debugText;  // "by open(...)" with the reason, quoted in lookup errors
};

// The load order: the folder named by CORE_LIBRARY_DIR when it is set, otherwise the folder `lib`
// beside the executable; the file there when it exists, else the plain file name (which the UI
// module's run path resolves beside the executable). Never the current folder.
CoreLibraryLoad planCoreLibraryLoad(const std::optional<QString>& coreLibraryDir, const QString& executableDir,
                                    const std::function<bool(const QString&)>& fileExists);

// The loaded library and its entry points, each looked up by name on first use and kept.
class CoreBinding {
public:
    CoreBinding(void* handle, QString debugText) : handle_(handle), debugText_(std::move(debugText)) {}

    std::expected<ContentHashFn, QString> contentHash();
    std::expected<StorePostFunctionFn, QString> storePostFunction();
    std::expected<InitUiApiFn, QString> initUiApi();
    std::expected<CreateShutdownCallbackFn, QString> createShutdownCallback();
    std::expected<VecNewFn, QString> vecNew();
    std::expected<VecResizeFn, QString> vecResize();
    std::expected<VecFreeFn, QString> vecFree();
    std::expected<DispatchPrimaryFn, QString> dispatchPrimary();

    const QString& debugText() const { return debugText_; }

private:
    template <class Fn>
    std::expected<Fn, QString> lookup(Fn& slot, const char* name, bool explainLoad);

    void* handle_;
    QString debugText_;
    ContentHashFn contentHash_ = nullptr;
    StorePostFunctionFn storePostFunction_ = nullptr;
    InitUiApiFn initUiApi_ = nullptr;
    CreateShutdownCallbackFn createShutdownCallback_ = nullptr;
    VecNewFn vecNew_ = nullptr;
    VecResizeFn vecResize_ = nullptr;
    VecFreeFn vecFree_ = nullptr;
    DispatchPrimaryFn dispatchPrimary_ = nullptr;
};

class CoreLib {
public:
    static CoreLib& instance();

    // Loads and checks the core library and registers the reply path; once per process. Fails
    // with the loader's error, a lookup error or the content-hash mismatch, leaving the client
    // uninitialised, or when the client is initialised already.
    std::expected<void, QString> init();

    // The binding once init has succeeded, else null. UI thread only.
    CoreBinding* binding() const { return binding_.get(); }

private:
    CoreLib() = default;
    std::unique_ptr<CoreBinding> binding_;
};

}  // namespace corlith::core_client
