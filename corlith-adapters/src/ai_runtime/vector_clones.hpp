// Marks a row loop to be built for the widest vector set the processor has, chosen when the program
// loads. Sanitizer builds keep one plain version (the loader's choice runs before their start-up).
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define CORLITH_AI_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define CORLITH_AI_CLONES
#endif
