/* The shapes function discovery has to find without symbols: a switch table,
 * functions reached only through pointers in data and a vtable-like record,
 * two functions that tail-jump into each other, a function entered in its
 * middle from another one, a "b ." loop, and the functions the test hook list
 * binds (at fixed addresses, see discovery.ld). _start reaches everything
 * from the entry point, as a stripped game does. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    jal     d_main
    nop
1:  b       1b
    nop
    .end _start

    .text
#define FUNC(n) .globl n; .type n, @function; .ent n; n:
#define END(n) .end n; .size n, .-n

/* a0 in 0..4 through a table, else -1: 10, 20, 33, 40, 3 + v0. */
FUNC(d_switch)
    sltiu   $2, $4, 5
    beq     $2, $0, 9f
    sll     $3, $4, 2
    lui     $2, %hi(d_table)
    addiu   $2, $2, %lo(d_table)
    addu    $2, $2, $3
    lw      $2, 0($2)
    jr      $2
    nop
.Lcase0:
    jr      $31
    li      $2, 10
.Lcase1:
    jr      $31
    li      $2, 20
.Lcase2:
    b       .Lcase4
    li      $2, 30
.Lcase3:
    jr      $31
    li      $2, 40
.Lcase4:
    jr      $31
    addiu   $2, $2, 3
9:  jr      $31
    li      $2, -1
END(d_switch)

/* v0 = 1 when a0 is even: d_even and d_odd tail-jump into each other. */
FUNC(d_even)
    beq     $4, $0, 1f
    nop
    j       d_odd
    addiu   $4, $4, -1
1:  jr      $31
    li      $2, 1
END(d_even)
FUNC(d_odd)
    beq     $4, $0, 1f
    nop
    j       d_even
    addiu   $4, $4, -1
1:  jr      $31
    li      $2, 0
END(d_odd)

/* v0 = 2 * a0 + 7; .Linner is entered from d_mid_caller too. */
FUNC(d_mid_host)
    sll     $4, $4, 1
.Linner:
    addiu   $2, $4, 7
    jr      $31
    nop
END(d_mid_host)

/* v0 = a0 + 7, through the middle of d_mid_host. */
FUNC(d_mid_caller)
    addiu   $29, $29, -16
    sw      $31, 0($29)
    jal     .Linner
    nop
    lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
END(d_mid_caller)

/* v0 = a0 + 1, and for 0 a loop that only waits. */
FUNC(d_spin)
    beq     $4, $0, 1f
    nop
    jr      $31
    addiu   $2, $4, 1
1:  b       1b
    nop
END(d_spin)

/* Reached only through d_ptrs. */
FUNC(d_ptr_a)
    jr      $31
    addiu   $2, $4, 100
END(d_ptr_a)
FUNC(d_ptr_b)
    jr      $31
    sll     $2, $4, 1
END(d_ptr_b)
/* Reached only through d_vtable. */
FUNC(d_vt_area)
    jr      $31
    mult    $2, $4, $4
END(d_vt_area)
FUNC(d_vt_perimeter)
    jr      $31
    sll     $2, $4, 2
END(d_vt_perimeter)

/* v0 = the function of d_ptrs[a0 & 1] applied to 5. */
FUNC(d_call_ptr)
    addiu   $29, $29, -16
    sw      $31, 0($29)
    andi    $4, $4, 1
    sll     $4, $4, 2
    lui     $8, %hi(d_ptrs)
    addu    $8, $8, $4
    lw      $25, %lo(d_ptrs)($8)
    jalr    $25
    li      $4, 5
    lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
END(d_call_ptr)

/* v0 = area + perimeter of a square of side a0, through d_vtable. */
FUNC(d_call_vt)
    addiu   $29, $29, -16
    sw      $31, 0($29)
    sw      $16, 4($29)
    sw      $17, 8($29)
    move    $16, $4
    lui     $8, %hi(d_vtable)
    lw      $25, %lo(d_vtable + 4)($8)
    jalr    $25
    nop
    move    $17, $2
    lui     $8, %hi(d_vtable)
    lw      $25, %lo(d_vtable + 8)($8)
    jalr    $25
    move    $4, $16
    addu    $2, $2, $17
    lw      $16, 4($29)
    lw      $17, 8($29)
    lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
END(d_call_vt)

/* Calls the rest once, so that everything is reached from the entry. */
FUNC(d_main)
    addiu   $29, $29, -16
    sw      $31, 0($29)
    jal     d_switch
    li      $4, 2
    jal     d_even
    li      $4, 3
    jal     d_odd
    li      $4, 3
    jal     d_mid_host
    li      $4, 1
    jal     d_mid_caller
    li      $4, 1
    jal     d_spin
    li      $4, 1
    jal     d_call_ptr
    li      $4, 0
    jal     d_call_vt
    li      $4, 3
    jal     h_replaced
    nop
    jal     h_call_mid
    li      $4, 1
    jal     h_injected
    li      $4, 1
    jal     h_call_replaced
    nop
    lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
END(d_main)

/* The hook list binds these by address. */
    .section .hooked, "ax"
/* 0x00104000: replaced; its own answer is 1. */
FUNC(h_replaced)
    jr      $31
    li      $2, 1
END(h_replaced)
    .org 0x20
/* 0x00104020: injected; v0 = a0 + 11, or v0 + 10 entered at 0x00104024. */
FUNC(h_injected)
    addiu   $2, $4, 1
.Lh_mid:
    addiu   $2, $2, 10
    jr      $31
    nop
END(h_injected)
/* v0 = a0 + 10 through the middle of h_injected. */
FUNC(h_call_mid)
    addiu   $29, $29, -16
    sw      $31, 0($29)
    jal     .Lh_mid
    move    $2, $4
    lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
END(h_call_mid)
/* v0 + v1 after a call of the replaced function, whose hook writes both
 * while its own code writes only v0. */
FUNC(h_call_replaced)
    addiu   $29, $29, -16
    sw      $31, 0($29)
    jal     h_replaced
    move    $3, $0
    addu    $2, $2, $3
    lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
END(h_call_replaced)

    .section .rodata
    .align 2
d_table:
    .word .Lcase0, .Lcase1, .Lcase2, .Lcase3, .Lcase4
    .data
    .align 2
d_ptrs:
    .word d_ptr_a, d_ptr_b
d_vtable:
    .word 0x1234, d_vt_area, d_vt_perimeter
