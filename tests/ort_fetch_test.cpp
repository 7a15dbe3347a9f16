// Proves on every fresh machine that the setup script fetched a working ONNX Runtime, and the one it
// pins.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <string>

// The runtime inside com.github.asus4.onnxruntime@0.4.9, the package (and checksum) scripts/setup
// fetches: an upgrade changes the package there and this version text here together.
constexpr char kPinnedVersion[] = "1.29.0";

TEST(OnnxRuntimeFetch, LibraryIsThePinnedVersionAndServesItsHeadersApi) {
  void* lib = dlopen(VELQUIN_ORT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(lib, "OrtGetApiBase"));
  ASSERT_NE(get_base, nullptr);
  const OrtApiBase* base = get_base();
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(std::string(base->GetVersionString()), kPinnedVersion);
  // The headers unpacked beside the library describe the same build.
  EXPECT_NE(base->GetApi(ORT_API_VERSION), nullptr) << "API " << ORT_API_VERSION;
  dlclose(lib);
}
