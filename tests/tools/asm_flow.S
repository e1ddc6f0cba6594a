/* Control flow, pipelines, loads and stores and floating point that gcc never
 * emits in these shapes. Each function takes a0 = a word block for results. */
    .set noreorder
    .set gp=64
    .text

.macro FUNC sym
    .globl \sym
    .ent \sym
\sym:
.endm
.macro END sym
    .end \sym
.endm

/* Delay slots that change the condition register: the condition is read before. */
FUNC f_delay_cond
    li      $2, 1
    li      $3, 0
    beq     $2, $0, 1f          /* not taken although the slot clears $2 */
    move    $2, $0
    li      $3, 5
1:  sw      $3, 0($4)
    li      $2, 1
    bne     $2, $0, 2f          /* taken although the slot clears $2 */
    move    $2, $0
    li      $3, 9
2:  sw      $3, 4($4)
    sw      $2, 8($4)
    jr      $31
    nop
END f_delay_cond

FUNC f_store_a1
    sw      $5, 12($4)
    jr      $31
    nop
END f_store_a1

FUNC f_mark_11
    li      $2, 0x11
    sw      $2, 16($4)
    jr      $31
    nop
END f_mark_11

FUNC f_mark_22
    li      $2, 0x22
    sw      $2, 16($4)
    jr      $31
    nop
END f_mark_22

/* JAL whose slot sets the argument; JALR whose slot overwrites the target. */
FUNC f_delay_call
    addiu   $29, $29, -16
    sw      $31, 0($29)
    li      $5, 1
    jal     f_store_a1
    li      $5, 7               /* the callee sees 7 */
    la      $25, f_mark_11
    jalr    $25
    lui     $25, %hi(f_mark_22)  /* the call still goes to f_mark_11 */
    addiu   $25, $25, %lo(f_mark_22)
    sw      $31, 20($4)         /* JALR's link */
    lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
END f_delay_call

/* Branch-likely: the slot runs only when the branch is taken. */
FUNC f_likely
    li      $2, 0
    li      $3, 1
    li      $6, 0
    beql    $2, $3, 1f
    addiu   $6, $6, 1           /* nullified */
1:  bnel    $2, $3, 2f
    addiu   $6, $6, 0x10        /* runs */
    addiu   $6, $6, 0x1000      /* skipped */
2:  bgezl   $3, 3f
    addiu   $6, $6, 0x100       /* runs */
3:  bltzl   $3, 4f
    addiu   $6, $6, 0x2000      /* nullified */
4:  blezl   $3, 5f
    addiu   $6, $6, 0x4000      /* nullified */
5:  bgtzl   $3, 6f
    addiu   $6, $6, 0x200       /* runs */
6:  sw      $6, 0($4)
    jr      $31
    nop
END f_likely

/* A branch into another branch's delay slot runs the slot and goes on after it. */
FUNC f_into_slot
    li      $2, 0
    b       2f
    nop
1:  beq     $0, $0, 3f
slot:
    addiu   $2, $2, 1
    addiu   $2, $2, 0x10
    b       4f
    nop
2:  b       slot
    nop
3:  addiu   $2, $2, 0x100
4:  sw      $2, 0($4)
    jr      $31
    nop
END f_into_slot

/* Loads into r0 still read; r0 stays zero. */
FUNC f_load_r0
    lw      $0, 0($4)
    lq      $0, 0($4)
    addu    $2, $0, $0
    sw      $2, 4($4)
    pcpyld  $3, $0, $0
    sq      $3, 16($4)
    jr      $31
    nop
END f_load_r0

/* JR through a register: a listed label, then an address the table does not
 * list that is an entry point (through ee_jump). */
FUNC f_jr_table
    lw      $2, 0($4)           /* 0: first label, 1: second, else the outside function */
    la      $3, jr_labels
    sll     $5, $2, 2
    addu    $3, $3, $5
    lw      $3, 0($3)
    jr      $3
    nop
jr_l1:
    li      $6, 0xA1
    sw      $6, 4($4)
    jr      $31
    nop
jr_l2:
    li      $6, 0xA2
    sw      $6, 4($4)
    jr      $31
    nop
END f_jr_table

FUNC f_jr_outside
    li      $6, 0xA3
    sw      $6, 4($4)
    jr      $31
    nop
END f_jr_outside

/* A loop that spins on memory with a one-instruction body; the test releases it. */
FUNC f_spin
    lw      $2, 0($4)
1:  bne     $2, $0, 1b
    lw      $2, 0($4)
    jr      $31
    nop
END f_spin

/* Back edges to one loop head: the first after a call, which leaves only
 * t2 and ra to write back, then three (one conditional, two that always
 * go back) that leave the loop's registers too. Every poll must find all
 * of them in the context. */
FUNC f_poll_share
    addiu   $29, $29, -16
    sw      $31, 0($29)
    li      $8, 0
    li      $9, 0
    li      $10, 0
1:  andi    $11, $8, 3
    addiu   $8, $8, 1
    sltiu   $12, $8, 9
    beq     $12, $0, 9f
    nop
    bne     $11, $0, 2f
    nop
    jal     f_mark_22
    nop
    addiu   $10, $10, 0x100
    b       1b
    nop
2:  addiu   $9, $9, 1
    addu    $10, $10, $11
    andi    $13, $11, 1
    bne     $13, $0, 1b
    nop
    sltiu   $14, $8, 4
    beq     $14, $0, 3f
    nop
    b       1b
    nop
3:  b       1b
    nop
9:  lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
END f_poll_share

/* Slow accesses of every width in pairs, with more registers changed before
 * each pair than before the one before; the block's address comes from
 * memory. */
FUNC f_slow_share
    lw      $23, 0x40($4)
    li      $8, 0x11
    sw      $8, 0($23)
    sw      $8, 4($23)
    li      $9, 0x22
    sw      $9, 8($23)
    sw      $8, 12($23)
    sd      $9, 16($23)
    sd      $8, 24($23)
    mtc1    $9, $f2
    swc1    $f2, 32($23)
    swc1    $f2, 36($23)
    lw      $10, 4($23)
    lw      $10, 8($23)
    lw      $11, 0($23)
    lw      $11, 12($23)
    ld      $12, 16($23)
    ld      $12, 24($23)
    lwc1    $f3, 32($23)
    lwc1    $f3, 36($23)
    sw      $10, 0($4)
    sw      $11, 4($4)
    sd      $12, 8($4)
    jr      $31
    swc1    $f3, 16($4)
END f_slow_share

/* LO and HI at every interface call: two polls after MULTs in a loop, a slow
 * store after MULTU1, a call with a MULT in its delay slot to a function that
 * reads LO and accumulates into HI:LO, and a divide and MTHI1 before the
 * return. */
FUNC f_hilo
    addiu   $29, $29, -16
    sw      $31, 0($29)
    lw      $23, 0x40($4)
    li      $8, 1
    li      $9, -3
1:  mult    $10, $8, $9
    addiu   $8, $8, 1
    sltiu   $11, $8, 4
    bne     $11, $0, 1b
    nop
    multu1  $0, $9, $9          /* 0xFFFFFFFA_00000009 */
    sw      $10, 0($23)
    li      $13, 7
    jal     f_hilo_leaf
    mult    $0, $13, $13        /* 49, in the slot */
    mflo    $14
    mfhi    $15
    sw      $14, 0($4)
    sw      $15, 4($4)
    divu    $0, $9, $8          /* 0xFFFFFFFD / 4 */
    mthi1   $8
    lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
END f_hilo

FUNC f_hilo_leaf
    mflo    $2
    sw      $2, 8($4)
    madd    $0, $13, $13        /* 98 */
    li      $3, 0x10000
    madd    $0, $3, $3          /* + 2^32 */
    jr      $31
    nop
END f_hilo_leaf

/* A slow-path store right after the registers are set: the fatal report
 * must show them, since registers live in the context at interface calls. */
FUNC f_unmapped_store
    li      $9, 0x5A5A1234
    lui     $10, 0x0210
    sw      $9, 0($10)
    jr      $31
    nop
END f_unmapped_store

/* Slow accesses of every width to an I/O register block that only stores
 * them, while registers loaded before hold values used after them. */
.macro KEEP_ALL op, fop, from
    .set    at_, \from
    .irp    r, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 24, 25
    \op     $\r, at_($4)
    .set    at_, at_ + 4
    .endr
    .irp    f, 0, 1, 2, 3, 4, 5
    \fop    $f\f, at_($4)
    .set    at_, at_ + 4
    .endr
.endm
FUNC f_mmio_keep
    lui     $23, 0x1000
    ori     $23, $23, 0x7000
    KEEP_ALL lw, lwc1, 0
    ld      $16, 0x60($4)
    lq      $17, 0x70($4)
    .irp    x, "sb $2, 0", "sh $3, 2", "sw $5, 4", "sd $16, 8", "sq $17, 16", "swc1 $f0, 32"
    \x($23)
    .endr
    .irp    x, "lbu $18, 0", "lhu $19, 2", "lw $20, 4", "ld $21, 8", "lq $22, 16", "lwc1 $f6, 32"
    \x($23)
    .endr
    KEEP_ALL sw, swc1, 0x100
    .irp    x, "sw $18, 0x180", "sw $19, 0x184", "sw $20, 0x188", "sd $21, 0x190", "sq $22, 0x1A0", "swc1 $f6, 0x1B0"
    \x($4)
    .endr
    jr      $31
    nop
END f_mmio_keep

/* Runs of accesses off one base register: below and above the base, of
 * every width, off a RAM mirror and off the scratchpad's last bytes. */
FUNC f_base_runs
    addiu   $8, $4, 0x40
    .irp    x, "lw $2, -0x40", "lbu $5, -0x39", "lhu $6, -0x36", "ld $7, -0x30", "lwc1 $f1, -0x3C"
    \x($8)
    .endr
    .irp    x, "sw $2, 0x20", "sb $5, 0x24", "sh $6, 0x26", "sd $7, 0x28", "swc1 $f1, 0x30"
    \x($8)
    .endr
    lui     $9, 0x2000
    or      $9, $9, $8
    .irp    x, "lw $10, -0x3C", "lw $11, -0x38", "sw $10, 0x34", "sw $11, 0x38"
    \x($9)
    .endr
    lui     $12, 0x7000
    ori     $12, $12, 0x3FF8
    .irp    x, "sw $10, 0", "sw $11, 4", "lw $13, 0", "lw $14, 4"
    \x($12)
    .endr
    .irp    x, "sw $13, 0x40", "sw $14, 0x44"
    \x($8)
    .endr
    jr      $31
    nop
END f_base_runs

/* Runs off bases that change inside them: by arithmetic, by a load into the
 * base itself, and before a base's first access. */
FUNC f_base_moves
    or      $20, $4, $0
    addiu   $8, $4, 0x40
    lw      $15, 0x50($8)
    addiu   $8, $8, 8
    lw      $16, 0x50($8)
    lw      $8, 0x50($8)
    lw      $17, 0($8)
    lw      $18, 4($8)
    .irp    x, "sw $15, 0xC0", "sw $16, 0xC4", "sw $17, 0xC8", "sw $18, 0xCC", "lw $19, 0"
    \x($4)
    .endr
    addiu   $20, $20, 0x90
    lw      $21, 0($20)
    lw      $22, 4($20)
    .irp    x, "lw $23, 8", "sw $21, 0xD0", "sw $22, 0xD4", "sw $19, 0xD8", "sw $23, 0xDC"
    \x($4)
    .endr
    jr      $31
    nop
END f_base_moves

/* Word stores off one base up to the end of RAM and one past it. */
FUNC f_base_past_ram
    li      $9, 0x5A5A1234
    lui     $10, 0x01FF
    ori     $10, $10, 0xFFF8
    .irp    at, 0, 4, 8
    sw      $9, \at($10)
    .endr
    jr      $31
    nop
END f_base_past_ram

/* One register in several webs: $4 comes in and is read in full, then holds
 * words through a polled loop, then a 64-bit value. $8 keeps a negative word across a conditional move that does
 * not move (in a loop, where words may be kept as such), and is stored in
 * full. */
FUNC f_webs
    or      $9, $4, $0
    li      $13, 1
2:  lw      $8, 0($4)
    lw      $10, 4($4)
    ld      $11, 8($4)
    movn    $8, $11, $10
    addiu   $13, $13, -1
    bne     $13, $0, 2b
    nop
    sd      $8, 16($9)
    lui     $4, 0x8000
    li      $12, 3
1:  addiu   $4, $4, 1
    addiu   $12, $12, -1
    bne     $12, $0, 1b
    nop
    sd      $4, 24($9)
    daddu   $4, $4, $11
    jr      $31
    sd      $4, 32($9)
END f_webs

/* A conditional move that does not move keeps its register's value from
 * the function's start (so the start must load it). */
FUNC f_movz_keep
    li      $5, 1
    movz    $4, $0, $5
    li      $6, 0x77
    sw      $6, 0($4)
    jr      $31
    nop
END f_movz_keep

FUNC f_endless
1:  b       1b
    nop
END f_endless

/* A loop that changes gp: its polls write gp back, and only gp. */
FUNC f_poll_gp
    li      $8, 2
    lui     $28, 0x0123
1:  addiu   $28, $28, 4
    addiu   $8, $8, -1
    bne     $8, $0, 1b
    nop
    sw      $28, 0($4)
    jr      $31
    nop
END f_poll_gp

/* Both multiply/divide pipelines, three-operand MULT and MADD. */
FUNC f_pipelines
    li      $8, -7
    li      $9, 3
    div     $0, $8, $9
    div1    $0, $9, $8
    mfhi    $2
    mflo    $3
    mfhi1   $5
    mflo1   $6
    sw      $2, 0($4)
    sw      $3, 4($4)
    sw      $5, 8($4)
    sw      $6, 12($4)
    li      $8, 0x10000
    li      $9, 0x30001
    mult    $10, $8, $9         /* 0x3_0001_0000 */
    multu1  $11, $9, $9
    sw      $10, 16($4)
    mfhi    $2
    sw      $2, 20($4)
    sw      $11, 24($4)
    mfhi1   $2
    sw      $2, 28($4)
    madd    $12, $8, $8         /* HI:LO += 2^32 */
    mfhi    $2
    sw      $12, 32($4)
    sw      $2, 36($4)
    li      $8, -1
    madd1   $13, $8, $9         /* HI1:LO1 += -0x30001 */
    mflo1   $2
    mfhi1   $3
    sw      $2, 40($4)
    sw      $3, 44($4)
    li      $8, 100
    divu1   $0, $8, $0          /* by zero */
    mflo1   $2
    mfhi1   $3
    sw      $2, 48($4)
    sw      $3, 52($4)
    mthi1   $8
    mtlo1   $9
    mfhi1   $2
    mflo1   $3
    sw      $2, 56($4)
    sw      $3, 60($4)
    jr      $31
    nop
END f_pipelines

/* LQ and SQ ignore the low four address bits; LWL/LWR and LDL/LDR assemble
 * unaligned data. */
FUNC f_loadstore
    lq      $8, 7($4)           /* reads offset 0 */
    sq      $8, 0x2F($4)        /* writes offset 0x20 */
    lwl     $2, 0x43($4)        /* the word at 0x40, unaligned start 0x40 + 3 - 3 */
    lwr     $2, 0x40($4)
    lwl     $3, 0x46($4)        /* the word at 0x43 */
    lwr     $3, 0x43($4)
    ldl     $5, 0x4C($4)        /* the doubleword at 0x45 */
    ldr     $5, 0x45($4)
    sw      $2, 0x30($4)
    sw      $3, 0x34($4)
    sd      $5, 0x38($4)
    swl     $3, 0x54($4)        /* store it unaligned at 0x51 */
    swr     $3, 0x51($4)
    li      $6, -1
    dsll32  $6, $6, 0
    lwr     $6, 0x41($4)        /* k = 1: bits 32-63 stay */
    sd      $6, 0x58($4)
    lb      $7, 0x40($4)
    lbu     $9, 0x40($4)
    lh      $10, 0x40($4)
    lhu     $11, 0x40($4)
    lwu     $12, 0x40($4)
    sw      $7, 0x60($4)
    sw      $9, 0x64($4)
    sw      $10, 0x68($4)
    sw      $11, 0x6C($4)
    sd      $12, 0x70($4)
    jr      $31
    nop
END f_loadstore

/* QFSRV after MTSAB and MTSAH; MFSA/MTSA keep the value. */
FUNC f_funnel
    lq      $8, 0($4)
    lq      $9, 16($4)
    li      $2, 5
    mtsab   $2, 3               /* (5 ^ 3) & 15 = 6 bytes */
    qfsrv   $10, $8, $9
    sq      $10, 32($4)
    mtsah   $2, 4               /* (5 ^ 4) & 7 = 1 halfword */
    qfsrv   $10, $8, $9
    sq      $10, 48($4)
    mfsa    $3
    mtsab   $0, 0
    mtsa    $3
    qfsrv   $10, $8, $9
    sq      $10, 64($4)
    jr      $31
    nop
END f_funnel

/* Floating point: accumulator forms, MAX/MIN, RSQRT, SQRT (operand in ft, as
 * the EE reads it), clamped results, compares with BC1TL/BC1FL, CVT. */
FUNC f_float
    lwc1    $f1, 0($4)          /* 2.0 */
    lwc1    $f2, 4($4)          /* 3.0 */
    lwc1    $f3, 8($4)          /* 0x7F000000, a large value */
    lwc1    $f4, 12($4)         /* 0x00800000, the smallest normal */
    lwc1    $f5, 16($4)         /* -0.0 */
    mula.s  $f1, $f2            /* ACC = 6 */
    madd.s  $f6, $f1, $f1       /* 6 + 4 = 10 */
    msub.s  $f7, $f2, $f2       /* 6 - 9 = -3 */
    adda.s  $f1, $f1            /* ACC = 4 */
    madda.s $f2, $f2            /* ACC = 13 */
    msuba.s $f1, $f2            /* ACC = 7 */
    madd.s  $f8, $f0, $f0       /* 7 + 0 */
    swc1    $f6, 32($4)
    swc1    $f7, 36($4)
    swc1    $f8, 40($4)
    max.s   $f9, $f1, $f2
    min.s   $f10, $f1, $f2
    swc1    $f9, 44($4)
    swc1    $f10, 48($4)
    mul.s   $f11, $f3, $f3      /* overflows: largest finite */
    mul.s   $f12, $f4, $f4      /* underflows: zero */
    div.s   $f13, $f1, $f5      /* by -0: negative largest */
    swc1    $f11, 52($4)
    swc1    $f12, 56($4)
    swc1    $f13, 60($4)
    rsqrt.s $f14, $f2, $f1      /* 3 / sqrt(2) */
    .word   0x460203C4          /* sqrt.s $f15 with the operand $f2 in ft */
    swc1    $f14, 64($4)
    swc1    $f15, 68($4)
    li      $6, 0
    c.lt.s  $f1, $f2
    bc1tl   1f
    addiu   $6, $6, 1           /* runs */
1:  c.eq.s  $f1, $f2
    bc1tl   2f
    addiu   $6, $6, 0x10        /* nullified */
2:  c.le.s  $f2, $f2
    bc1fl   3f
    addiu   $6, $6, 0x100       /* nullified */
3:  c.f.s   $f1, $f1
    bc1f    4f
    addiu   $6, $6, 0x1000      /* runs: the slot of a plain branch */
4:  sw      $6, 72($4)
    lwc1    $f16, 20($4)        /* -2.75 */
    trunc.w.s $f17, $f16     /* the EE's CVT.W.S, which truncates */
    swc1    $f17, 76($4)
    trunc.w.s $f18, $f3          /* saturates */
    swc1    $f18, 80($4)
    li      $7, -5
    mtc1    $7, $f19
    cvt.s.w $f20, $f19
    swc1    $f20, 84($4)
    neg.s   $f21, $f1
    abs.s   $f22, $f21
    swc1    $f21, 88($4)
    swc1    $f22, 92($4)
    cfc1    $2, $31
    sw      $2, 96($4)
    mfc1    $3, $f1
    sw      $3, 100($4)
    jr      $31
    nop
END f_float

/* A straight run of float arithmetic, with integer work and a negation
 * inside it: results feed later ones, an input is overwritten, and the
 * accumulator is read before the run writes it. */
FUNC f_frun
    lwc1    $f0, 0($4)          /* x */
    lwc1    $f1, 4($4)          /* y */
    lwc1    $f2, 8($4)          /* z */
    mula.s  $f1, $f2            /* ACC = y z */
    lwc1    $f3, 12($4)         /* w */
    mul.s   $f4, $f0, $f1       /* p = x y */
    madd.s  $f10, $f3, $f3      /* m = ACC + w w */
    add.s   $f5, $f4, $f2       /* q = p + z */
    addiu   $6, $0, 5
    mul.s   $f6, $f5, $f3       /* r = q w */
    sub.s   $f7, $f6, $f4       /* s = r - p */
    neg.s   $f9, $f5            /* -q */
    mul.s   $f0, $f0, $f0       /* x x, over x */
    adda.s  $f7, $f1            /* ACC = s + y */
    madd.s  $f8, $f2, $f3       /* t = ACC + z w */
    add.s   $f9, $f9, $f0       /* u = x x - q */
    swc1    $f0, 16($4)
    swc1    $f4, 20($4)
    swc1    $f5, 24($4)
    swc1    $f6, 28($4)
    swc1    $f7, 32($4)
    swc1    $f8, 36($4)
    swc1    $f9, 40($4)
    swc1    $f10, 44($4)
    mtc1    $0, $f12
    madd.s  $f11, $f12, $f12    /* ACC + 0 */
    swc1    $f11, 48($4)
    sw      $6, 52($4)
    jr      $31
    nop
END f_frun

/* Loads of a base whose accesses share one RAM test, inside a run of float
 * results: one overwrites a register that an earlier result read, and an
 * integer load sits between. */
FUNC f_frun_load
    lwc1    $f0, 0($4)          /* x */
    lwc1    $f1, 4($4)          /* y */
    mul.s   $f2, $f0, $f1       /* p = x y */
    lwc1    $f1, 8($4)          /* z, over y */
    add.s   $f3, $f2, $f1       /* q = p + z */
    lw      $6, 12($4)
    mul.s   $f4, $f3, $f1       /* r = q z */
    sub.s   $f5, $f4, $f0       /* s = r - x */
    swc1    $f2, 16($4)
    swc1    $f3, 20($4)
    swc1    $f4, 24($4)
    swc1    $f5, 28($4)
    sw      $6, 32($4)
    jr      $31
    nop
END f_frun_load

/* A run that overwrites more of its inputs than one batch keeps: it is
 * checked in two parts, the second starting from the first's results. */
FUNC f_frun_wide
    lwc1    $f0, 0($4)
    lwc1    $f1, 4($4)
    lwc1    $f2, 8($4)
    lwc1    $f3, 12($4)
    lw      $8, 16($4)
    mtc1    $8, $f4
    lwc1    $f5, 20($4)
    mul.s   $f0, $f0, $f1
    max.s   $f8, $f1, $f2       /* so that the run is not tested first */
    mul.s   $f1, $f1, $f2
    mul.s   $f2, $f2, $f3
    mul.s   $f3, $f3, $f4
    mul.s   $f4, $f4, $f5
    min.s   $f9, $f4, $f5       /* nor this part */
    mul.s   $f5, $f5, $f0
    add.s   $f6, $f0, $f5
    sub.s   $f7, $f1, $f4
    swc1    $f0, 24($4)
    swc1    $f1, 28($4)
    swc1    $f2, 32($4)
    swc1    $f3, 36($4)
    addiu   $5, $4, 40
    swc1    $f4, 0($5)
    swc1    $f5, 4($5)
    swc1    $f6, 8($5)
    swc1    $f7, 12($5)
    jr      $31
    nop
END f_frun_wide

/* An integer store between float results: its slow path writes the float
 * registers back, so a batched run must not reach over it. */
FUNC f_frun_store
    lwc1    $f0, 0($4)
    lwc1    $f1, 4($4)
    add.s   $f2, $f0, $f1
    mul.s   $f3, $f0, $f1
    sw      $5, 8($4)
    add.s   $f4, $f2, $f3
    sub.s   $f5, $f2, $f3
    mul.s   $f6, $f4, $f5
    add.s   $f7, $f6, $f0
    swc1    $f7, 12($4)
    jr      $31
    nop
END f_frun_store

/* VU0 registers through COP2 moves and loads; VF0 reads (0, 0, 0, 1). */
FUNC f_cop2
    lq      $8, 0($4)
    qmtc2   $8, $vf1
    qmfc2   $9, $vf1
    sq      $9, 16($4)
    lqc2    $vf2, 9($4)         /* offset 0 */
    sqc2    $vf2, 0x25($4)      /* offset 0x20 */
    sqc2    $vf0, 0x30($4)
    qmfc2.i $10, $vf0
    sq      $10, 0x40($4)
    jr      $31
    nop
END f_cop2

/* Traps that do not fire, and a 64-bit sequence under the 32-bit ABI. */
FUNC f_traps_64
    li      $2, 3
    teq     $2, $0
    tne     $2, $2
    tlt     $2, $2
    tgei    $2, 4
    tltiu   $2, 3
    li      $3, 0x12345678
    dsll32  $3, $3, 0
    ori     $3, $3, 0x9ABC
    dsrl    $5, $3, 4
    dsra32  $6, $3, 8
    daddiu  $7, $3, -1
    dsubu   $8, $0, $3
    sd      $3, 0($4)
    sd      $5, 8($4)
    sd      $6, 16($4)
    sd      $7, 24($4)
    sd      $8, 32($4)
    jr      $31
    nop
END f_traps_64

FUNC f_break
    break   7
    jr      $31
    nop
END f_break

FUNC f_trap
    li      $2, 0
    teq     $2, $0
    jr      $31
    nop
END f_trap

/* No return at the end: runs off into the next function. */
FUNC f_falls
    li      $2, 1
END f_falls

FUNC f_jump_nowhere
    lui     $2, 0x0010          /* summed, not built as a constant: no code pointer */
    ori     $3, $0, 4
    addu    $2, $2, $3
    jr      $2
    nop
END f_jump_nowhere

/* The same through a call: the stop names this function, from the link
 * that the call has written. */
FUNC f_call_nowhere
    addiu   $29, $29, -16
    sw      $31, 0($29)
    lui     $25, 0x0010
    ori     $3, $0, 4
    addu    $25, $25, $3
    jalr    $25
    nop
    lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
END f_call_nowhere

    .section .rodata
    .align 2
jr_labels:
    .word   jr_l1
    .word   jr_l2
    .word   f_jr_outside
    .text

/* Loops of float arithmetic that store nothing: a0 holds the x and y
 * pointers, the pass count, a scale; the results go to 16-36(a0). The first
 * loop sums in its back edge's slot, the second in a branch-likely slot. */
.macro FDOT sym, branch
FUNC \sym
    lw      $8, 0($4)
    lw      $9, 4($4)
    lw      $10, 8($4)
    sll     $11, $10, 2
    addu    $11, $11, $8
    mtc1    $0, $f1
    lwc1    $f3, 12($4)
1:  lwc1    $f0, 0($8)
    lwc1    $f2, 0($9)
    addiu   $8, $8, 4
    addiu   $9, $9, 12
    mul.s   $f0, $f0, $f2
    neg.s   $f4, $f0
    mul.s   $f5, $f4, $f3
    \branch $8, $11, 1b
    add.s   $f1, $f1, $f5
    swc1    $f1, 16($4)
    swc1    $f0, 20($4)
    swc1    $f4, 24($4)
    swc1    $f5, 28($4)
    sw      $8, 32($4)
    sw      $9, 36($4)
    jr      $31
    nop
END \sym
.endm
FDOT f_fdot, bne
FDOT f_fdotl, bnel

/* Store-free float loops over constants alone, so that the compiler of the
 * translation knows every float value in them: f6 = 2^-100 * 2^-45 is 0 to
 * the EE (the back edge's slot overwrites it), so its product by -2^127 is
 * -0. The constants come before the loop, inside it, or from words stored
 * before it and loaded in it. f6 and f7 go to 0-4(a0). */
.macro FCONST_SET
    lui     $8, 0x0D80
    mtc1    $8, $f1
    lui     $8, 0x2900
    mtc1    $8, $f2
    lui     $8, 0xFF00
    mtc1    $8, $f3
.endm
.macro FCONST sym, inside
FUNC \sym
    ori     $9, $0, 3
    .if \inside == 0
    FCONST_SET
    .endif
    .if \inside == 2
    lui     $8, 0x0D80
    sw      $8, 8($4)
    lui     $8, 0x2900
    mtc1    $8, $f2
    lui     $8, 0xFF00
    mtc1    $8, $f3
    .endif
1:
    .if \inside == 1
    FCONST_SET
    .endif
    .if \inside == 2
    lwc1    $f1, 8($4)
    .endif
    mul.s   $f6, $f1, $f2
    mul.s   $f7, $f6, $f3
    addiu   $9, $9, -1
    bne     $9, $0, 1b
    mov.s   $f6, $f1
    swc1    $f6, 0($4)
    swc1    $f7, 4($4)
    jr      $31
    nop
END \sym
.endm
FCONST f_fconst, 0
FCONST f_fconst_in, 1
FCONST f_fconst_stored, 2
