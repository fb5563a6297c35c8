// Test support: what a kernel leaves in the vector registers. run_and_dump_xmm runs f, then copies
// xmm0-15 out before anything else can touch them.
#ifndef OVX_LC_TESTS_SUPPORT_VECTOR_REGISTERS_H
#define OVX_LC_TESTS_SUPPORT_VECTOR_REGISTERS_H

#include <cstdint>

namespace ovx_lc_test {

template <typename F>
__attribute__((noinline)) void run_and_dump_xmm(F f, uint8_t dump[256]) {
  f();
  __asm__ volatile(
      "movdqu %%xmm0, 0(%0)\n\tmovdqu %%xmm1, 16(%0)\n\tmovdqu %%xmm2, 32(%0)\n\tmovdqu %%xmm3, 48(%0)\n\t"
      "movdqu %%xmm4, 64(%0)\n\tmovdqu %%xmm5, 80(%0)\n\tmovdqu %%xmm6, 96(%0)\n\tmovdqu %%xmm7, 112(%0)\n\t"
      "movdqu %%xmm8, 128(%0)\n\tmovdqu %%xmm9, 144(%0)\n\tmovdqu %%xmm10, 160(%0)\n\tmovdqu %%xmm11, 176(%0)\n\t"
      "movdqu %%xmm12, 192(%0)\n\tmovdqu %%xmm13, 208(%0)\n\tmovdqu %%xmm14, 224(%0)\n\tmovdqu %%xmm15, 240(%0)"
      :: "r"(dump) : "memory");
}

}  // namespace ovx_lc_test

#endif
