// The entries through which translated code makes its slow memory accesses
// and its interrupt poll (runtime.h): each keeps every register but its
// result (rax for a read), saving the general registers that the C calling
// convention lets a call change and xmm0-xmm15 around the interface call, so
// that the translated function saves nothing around its slow paths. The
// arguments come as the slow form has them: the context in rdi, the address
// in rsi, a value or buffer pointer in rdx.
#include <cstdint>

#include "runtime.h"

// Two 4-byte reads, the low word first.
extern "C" uint64_t ee_kept_read64_c(EeCpu *ctx, uint32_t addr)
{
    uint64_t lo = mmio_read(ctx, addr, 4);
    return lo | ((uint64_t)mmio_read(ctx, addr + 4, 4) << 32);
}

#if defined(__x86_64__)
// EE_KEPT name, result, target, setup...: the frame keeps rbp for the unwinder (a poll
// may end the host thread through pthread_exit, which unwinds through here);
// the stack is realigned for the call whatever it was at entry.
__asm__(R"(
    .pushsection .text
    .macro EE_KEPT name, result, target, s1, s2
    .globl \name
    .type \name, @function
    .p2align 4
\name:
    .cfi_startproc
    push %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    mov %rsp, %rbp
    .cfi_def_cfa_register %rbp
    push %rax
    push %rcx
    push %rdx
    push %rsi
    push %rdi
    push %r8
    push %r9
    push %r10
    push %r11
    and $-16, %rsp
    sub $256, %rsp
    movaps %xmm0, 0(%rsp)
    movaps %xmm1, 16(%rsp)
    movaps %xmm2, 32(%rsp)
    movaps %xmm3, 48(%rsp)
    movaps %xmm4, 64(%rsp)
    movaps %xmm5, 80(%rsp)
    movaps %xmm6, 96(%rsp)
    movaps %xmm7, 112(%rsp)
    movaps %xmm8, 128(%rsp)
    movaps %xmm9, 144(%rsp)
    movaps %xmm10, 160(%rsp)
    movaps %xmm11, 176(%rsp)
    movaps %xmm12, 192(%rsp)
    movaps %xmm13, 208(%rsp)
    movaps %xmm14, 224(%rsp)
    movaps %xmm15, 240(%rsp)
    \s1
    \s2
    call \target@PLT
    .if \result
    mov %rax, -8(%rbp)
    .endif
    movaps 0(%rsp), %xmm0
    movaps 16(%rsp), %xmm1
    movaps 32(%rsp), %xmm2
    movaps 48(%rsp), %xmm3
    movaps 64(%rsp), %xmm4
    movaps 80(%rsp), %xmm5
    movaps 96(%rsp), %xmm6
    movaps 112(%rsp), %xmm7
    movaps 128(%rsp), %xmm8
    movaps 144(%rsp), %xmm9
    movaps 160(%rsp), %xmm10
    movaps 176(%rsp), %xmm11
    movaps 192(%rsp), %xmm12
    movaps 208(%rsp), %xmm13
    movaps 224(%rsp), %xmm14
    movaps 240(%rsp), %xmm15
    lea -72(%rbp), %rsp
    pop %r11
    pop %r10
    pop %r9
    pop %r8
    pop %rdi
    pop %rsi
    pop %rdx
    pop %rcx
    pop %rax
    pop %rbp
    .cfi_def_cfa %rsp, 8
    ret
    .cfi_endproc
    .size \name, . - \name
    .endm

    EE_KEPT ee_kept_read8, 1, mmio_read, "mov $1, %edx"
    EE_KEPT ee_kept_read16, 1, mmio_read, "mov $2, %edx"
    EE_KEPT ee_kept_read32, 1, mmio_read, "mov $4, %edx"
    EE_KEPT ee_kept_read64, 1, ee_kept_read64_c
    EE_KEPT ee_kept_read128, 0, mmio_read128
    EE_KEPT ee_kept_write8, 0, mmio_write, "movzbl %dl, %ecx", "mov $1, %edx"
    EE_KEPT ee_kept_write16, 0, mmio_write, "movzwl %dx, %ecx", "mov $2, %edx"
    EE_KEPT ee_kept_write32, 0, mmio_write, "mov %edx, %ecx", "mov $4, %edx"
    EE_KEPT ee_kept_write64, 0, mmio_write, "mov %rdx, %rcx", "mov $8, %edx"
    EE_KEPT ee_kept_write128, 0, mmio_write128
    EE_KEPT ee_kept_poll, 0, ee_kernel_poll
    .purgem EE_KEPT
    .popsection
)");
#endif
