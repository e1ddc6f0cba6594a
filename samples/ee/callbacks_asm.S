/* The hand-written half of the callbacks program: an exit call, a raise
 * through a pointer, and returns through t0 and t1. */
    .set noreorder
    .text

/* The kernel's Exit. */
    .globl cb_exit
    .ent cb_exit
cb_exit:
    li      $3, 4
    syscall
    jr      $31
    nop
    .end cb_exit

/* A jump through the pointer cb_raise_to, to code that never comes back. */
    .globl cb_raise
    .ent cb_raise
cb_raise:
    lui     $25, %hi(cb_raise_to)
    lw      $25, %lo(cb_raise_to)($25)
    jr      $25
    nop
    .end cb_raise

/* a0 + 1, returned through a copy of ra in t0. */
    .globl ret_t0
    .ent ret_t0
ret_t0:
    move    $8, $31
    addiu   $2, $4, 1
    jr      $8
    nop
    .end ret_t0

/* 2 a0 + 3: ra kept in t1 across a call of a leaf that leaves t1 alone. */
    .globl ret_t1
    .ent ret_t1
ret_t1:
    move    $9, $31
    jal     ret_leaf
    nop
    jr      $9
    addiu   $2, $2, 3
    .end ret_t1

    .globl ret_leaf
    .ent ret_leaf
ret_leaf:
    jr      $31
    sll     $2, $4, 1
    .end ret_leaf

    .data
    .align 2
    .globl cb_raise_to
cb_raise_to:
    .word   cb_raised
