// Which vector instructions the module's kernels may use. SSE2 is part of
// every x86-64 processor and is used wherever the compiler targets it; AVX2
// kernels are compiled beside the plain ones and chosen at run time, on
// processors that have it. Building with -DTOLVARIN_SCALAR leaves only the
// plain C++ loops, so that they can be tested on any machine.
#ifndef TOLVARIN_SIMD_H
#define TOLVARIN_SIMD_H

#if !defined(TOLVARIN_SCALAR) && defined(__SSE2__)
#define TOLVARIN_SSE2 1
#include <emmintrin.h>
#endif

#if !defined(TOLVARIN_SCALAR) && defined(__GNUC__) && defined(__x86_64__)
#define TOLVARIN_AVX2 1
#include <immintrin.h>
#endif

// Whether this processor runs the AVX2 kernels. Asked wherever it is
// needed, and kept nowhere: the answer is read from the processor's
// features as the compiler's runtime noted them when it was loaded, which
// costs a load or two.
inline bool have_avx2() {
#ifdef TOLVARIN_AVX2
  return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

#endif
