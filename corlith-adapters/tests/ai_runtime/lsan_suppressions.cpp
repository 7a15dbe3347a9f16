// ONNX Runtime is not built with the sanitizers; the few bytes it keeps for the life of the process
// are not ours to free.
#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
#endif
