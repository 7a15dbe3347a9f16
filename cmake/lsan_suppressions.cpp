// Linked into every test binary of a sanitizer build. Two libraries that are not built with the
// sanitizers keep allocations for the life of the process, as they are meant to: fontconfig its
// font configuration (the watermark renderer, and init_editor which builds it), ONNX Runtime a few
// bytes of its environment. Neither is ours to free.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libonnxruntime.so\n";
}
