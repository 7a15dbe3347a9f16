/*
 * Opens the core's shared library at run time and connects the UI to it. CoreLib::init picks a
 * target with planCoreLibraryLoad, opens it, compares content hashes and then registers the reply
 * path and a shutdown callback. The new CoreBinding stays in a local until the last step, so
 * binding() is still null after a failed attempt. Entry points are fetched through
 * CoreBinding::lookup, which caches each pointer in a member slot; the slots have no lock and rely
 * on use from the UI thread.
 */
#include "core_client/core_lib.hpp"

#include <dlfcn.h>
#include <link.h>

#include <QCoreApplication>
#include <QFileInfo>

#include "core_client/reply_ports.hpp"
#include "debug/debug_console.hpp"

namespace corlith::core_client {

// The file check is passed in, so the choice itself touches no disk. With executableDir "/opt/app"
// and no override, the candidate is "/opt/app/lib/libcorlith_ffi.so"; if fileExists refuses it,
// the target becomes the bare "libcorlith_ffi.so" and debugText still names the path that was
// tried.
CoreLibraryLoad planCoreLibraryLoad(const std::optional<QString>& coreLibraryDir, const QString& executableDir,
                                    const std::function<bool(const QString&)>& fileExists) {
    const QString folder = coreLibraryDir ? *coreLibraryDir : executableDir + QStringLiteral("/lib");
    const QString candidate = folder + QLatin1Char('/') + QLatin1String(kCoreLibraryFileName);
    if (fileExists(candidate)) return {candidate, QStringLiteral("by open(") + candidate + QLatin1Char(')')};
    // A name without a slash makes dlopen search the system's library paths instead of opening one
    // fixed file.
    const QString name = QLatin1String(kCoreLibraryFileName);
    return {name, QStringLiteral("by open(") + name + QStringLiteral(")(after trying ") + candidate +
                      QStringLiteral(" but it does not exist)")};
}

// Fn is deduced from the slot, so the slot's type decides how the symbol is cast. A failed lookup
// leaves the slot null, and the next call tries again.
template <class Fn>
std::expected<Fn, QString> CoreBinding::lookup(Fn& slot, const char* name, bool explainLoad) {
    if (slot != nullptr) return slot;
    // Clears any older loader error, so that the text read after a failed dlsym belongs to this
    // symbol.
    dlerror();
    void* symbol = dlsym(handle_, name);
    if (symbol == nullptr) {
        const char* why = dlerror();
        QString message = why ? QString::fromLocal8Bit(why) : QStringLiteral("undefined symbol: ") + QLatin1String(name);
        if (explainLoad)
            message += QStringLiteral(" (this is often because the core library was not loaded correctly: ") +
                       debugText_ + QLatin1Char(')');
        return std::unexpected(message);
    }
    slot = reinterpret_cast<Fn>(symbol);
    return slot;
}

// The first two entry points init asks for pass explainLoad as true: if the wrong file was opened,
// the missing symbol shows up here, and the message then says how the library was found.
std::expected<ContentHashFn, QString> CoreBinding::contentHash() {
    return lookup(contentHash_, "bridge_content_hash", true);
}
std::expected<StorePostFunctionFn, QString> CoreBinding::storePostFunction() {
    return lookup(storePostFunction_, "bridge_store_post_function", true);
}
std::expected<InitUiApiFn, QString> CoreBinding::initUiApi() { return lookup(initUiApi_, "bridge_init_ui_api", false); }
std::expected<CreateShutdownCallbackFn, QString> CoreBinding::createShutdownCallback() {
    return lookup(createShutdownCallback_, "bridge_create_shutdown_callback", false);
}
std::expected<VecNewFn, QString> CoreBinding::vecNew() { return lookup(vecNew_, "bridge_vec_new", false); }
std::expected<VecResizeFn, QString> CoreBinding::vecResize() { return lookup(vecResize_, "bridge_vec_resize", false); }
std::expected<VecFreeFn, QString> CoreBinding::vecFree() { return lookup(vecFree_, "bridge_vec_free", false); }
std::expected<DispatchPrimaryFn, QString> CoreBinding::dispatchPrimary() {
    return lookup(dispatchPrimary_, "bridge_dispatch_primary", false);
}

CoreLib& CoreLib::instance() {
    static CoreLib lib;
    return lib;
}

namespace {

std::optional<QString> environmentFolder() {
    // A variable that is set but empty still counts as set, so the `lib` folder is not tried then.
    if (!qEnvironmentVariableIsSet("CORE_LIBRARY_DIR")) return std::nullopt;
    return qEnvironmentVariable("CORE_LIBRARY_DIR");
}

// Asks the loader which file it really mapped. This matters after a plain-name load, where the
// target alone does not tell which folder the library came from.
QString loadedFile(void* handle, const QString& fallback) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr && *map->l_name)
        return QFileInfo(QFile::decodeName(map->l_name)).absoluteFilePath();
    return fallback;
}

}  // namespace

std::expected<void, QString> CoreLib::init() {
    if (binding_)
        return std::unexpected(
            QStringLiteral("CoreLib.init must not be called twice: the core client is initialised already"));

    const CoreLibraryLoad load = planCoreLibraryLoad(environmentFolder(), QCoreApplication::applicationDirPath(),
                                                     [](const QString& p) { return QFileInfo(p).isFile(); });
    // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails the
    // load and not a later call. RTLD_LOCAL keeps its symbols out of the global scope; lookups
    // therefore go through the handle.
    void* handle = dlopen(QFile::encodeName(load.target).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        return std::unexpected(QStringLiteral("Failed to load the core library ") + load.debugText +
                               QStringLiteral(": ") + (why ? QString::fromLocal8Bit(why) : QString()));
    }
    debugLog(QStringLiteral("Core library loaded from ") + loadedFile(handle, load.target));

    auto binding = std::make_unique<CoreBinding>(handle, load.debugText);
    auto hash = binding->contentHash();
    if (!hash) return std::unexpected(hash.error());
    const std::int32_t coreHash = (*hash)();
    // Compared before the other entry points are called, because their signatures are compiled
    // into the UI and hold only for a core built from the same API definition.
    if (coreHash != kApiContentHash)
        return std::unexpected(QStringLiteral("API content hash mismatch: the UI was built with %1 and the core "
                                              "library reports %2; UI and core are out of sync, rebuild the core "
                                              "library")
                                   .arg(kApiContentHash)
                                   .arg(coreHash));

    // Both pointers are fetched before either is called, so a missing one ends init with nothing
    // registered.
    auto store = binding->storePostFunction();
    if (!store) return std::unexpected(store.error());
    auto initUi = binding->initUiApi();
    if (!initUi) return std::unexpected(initUi.error());
    ReplyPorts::instance();  // made here, on the UI thread, before any reply can come
    (*store)(&ReplyPorts::post);
    (*initUi)(nullptr);  // the UI has no interface table of its own to offer; the answer is ignored

    // One shutdown callback per process, run when the event loop ends.
    static bool watcherAttached = false;
    // The flag is set after the lookup has succeeded, so a missing entry point leaves it false for
    // a later attempt.
    if (!watcherAttached) {
        auto create = binding->createShutdownCallback();
        if (!create) return std::unexpected(create.error());
        CorlithShutdownCallback callback = (*create)();
        watcherAttached = true;
        if (callback != nullptr && QCoreApplication::instance() != nullptr)
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                             [callback] { callback(nullptr); });
    }

    binding_ = std::move(binding);
    return {};
}

}  // namespace corlith::core_client
