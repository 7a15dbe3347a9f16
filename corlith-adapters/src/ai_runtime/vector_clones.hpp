// Marks a row loop to be built for the widest vector set the processor has, chosen when the program
// loads. Sanitizer builds keep one plain version (the loader's choice runs before their start-up).
#pragma once

// GCC says that AddressSanitizer is on with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define CORLITH_AI_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CORLITH_AI_SANITIZED 1
#endif
#endif

#if defined(__x86_64__) && defined(__GNUC__) && !defined(CORLITH_AI_SANITIZED)
#define CORLITH_AI_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define CORLITH_AI_CLONES
#endif
