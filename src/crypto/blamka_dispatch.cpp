/*
 * Maps each kernel to a processor check and a function, and picks the best one at run time. Off
 * x86-64 both vector kernels report unsupported and resolve to the portable function.
 */
#include "blamka.hpp"

namespace tarnwell::crypto::argon2 {

bool kernel_supported(Kernel kernel) {
  switch (kernel) {
    case Kernel::Portable:
      return true;
    case Kernel::Avx2:
#if defined(__x86_64__)
      return __builtin_cpu_supports("avx2");
#else
      return false;
#endif
    case Kernel::Avx512:
#if defined(__x86_64__)
      // Both features are needed: the AVX-512 kernel is compiled for exactly this pair.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
      return false;
#endif
  }
  return false;
}

Kernel fastest_kernel() {
  for (const Kernel k : {Kernel::Avx512, Kernel::Avx2}) {
    if (kernel_supported(k)) {
      return k;
    }
  }
  return Kernel::Portable;
}

CompressFn compress_function(Kernel kernel) {
  switch (kernel) {
    case Kernel::Portable:
      return compress_portable;
    case Kernel::Avx2:
#if defined(__x86_64__)
      return compress_avx2;
#else
      // `compress_avx2` is not defined off x86-64, so naming it here would fail to link.
      return compress_portable;
#endif
    case Kernel::Avx512:
#if defined(__x86_64__)
      return compress_avx512;
#else
      return compress_portable;
#endif
  }
  return compress_portable;
}

}  // namespace tarnwell::crypto::argon2
