#pragma once
// Eight-lane vectors for the demodulator's inner loops. Each lane does the scalar arithmetic
// of its own output or slice, in the same order, so results do not depend on the vector
// width; the hot loops are compiled twice (AVX2 and the baseline) and picked at run time.

#include <cstdint>
#include <cstring>

namespace afsk_modem::simd {

typedef float F8 __attribute__((vector_size(32)));
typedef std::int32_t I8 __attribute__((vector_size(32)));
typedef double D4 __attribute__((vector_size(32)));
typedef std::int64_t L4 __attribute__((vector_size(32)));

constexpr std::size_t kLanes = 8;

template <typename V, typename T>
[[gnu::always_inline]] inline void load(V& v, const T* p) {
  std::memcpy(&v, p, sizeof v);
}

template <typename V, typename T>
[[gnu::always_inline]] inline void store(T* p, const V& v) {
  std::memcpy(p, &v, sizeof v);
}

}  // namespace afsk_modem::simd

// A function compiled for each target and picked at run time by an ifunc resolver. Builds that
// cannot run resolvers before their run time starts (the thread sanitizer's) define
// AFSK_MODEM_NO_FUNCTION_CLONES and keep the baseline alone.
#ifdef AFSK_MODEM_NO_FUNCTION_CLONES
#define AFSK_MODEM_CLONES(...)
#else
#define AFSK_MODEM_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
#define AFSK_MODEM_VECTOR_CLONES AFSK_MODEM_CLONES("avx2", "default")
