// Proves on every fresh machine that the setup script fetched a working ONNX Runtime.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <string>

TEST(OnnxRuntimeFetch, LibraryGivesApiVersion27AndItsVersionText) {
  void* lib = dlopen(VELQUIN_ORT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using GetApiBase = const OrtApiBase* (*)();
  auto get_base = reinterpret_cast<GetApiBase>(dlsym(lib, "OrtGetApiBase"));
  ASSERT_NE(get_base, nullptr);
  const OrtApiBase* base = get_base();
  ASSERT_NE(base, nullptr);
  const OrtApi* api = base->GetApi(27);
  EXPECT_NE(api, nullptr);
  std::string version = base->GetVersionString();
  EXPECT_EQ(version.rfind("1.", 0), 0u) << version;
  dlclose(lib);
}
