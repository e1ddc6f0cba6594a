/* Float compares over operands of every origin: words loaded as they are,
 * and values the EE's arithmetic gives (clamped results, conversions,
 * quotients, zero from r0, and their moves and sign changes). a0 = a word
 * block: x, y, an integer, a path flag and 1.0 first; each compare's FCR31
 * from 64 on, the operands' words from 384 on. */
    .set noreorder
    .set gp=64
    .text

/* Three compares of a and b, each FCR31 stored at the next word of $7. */
.macro CMP3 a, b
    c.eq.s  \a, \b
    cfc1    $8, $31
    sw      $8, 0($7)
    c.lt.s  \a, \b
    cfc1    $8, $31
    sw      $8, 4($7)
    c.le.s  \a, \b
    cfc1    $8, $31
    sw      $8, 8($7)
    addiu   $7, $7, 12
.endm

    .globl f_fcmp_load_x
    .ent f_fcmp_load_x
f_fcmp_load_x:
    jr      $31
    lwc1    $f18, 0($4)
    .end f_fcmp_load_x

    .globl f_fcmp
    .ent f_fcmp
f_fcmp:
    addiu   $29, $29, -16
    sw      $31, 0($29)
    addiu   $7, $4, 64
    lwc1    $f1, 0($4)          /* x as it is */
    lwc1    $f2, 4($4)          /* y as it is */
    lwc1    $f0, 16($4)         /* 1.0 */
    lw      $5, 8($4)
    lw      $6, 12($4)
    mul.s   $f3, $f1, $f0       /* x clamped */
    mul.s   $f4, $f2, $f0       /* y clamped */
    neg.s   $f5, $f3
    abs.s   $f6, $f4
    mov.s   $f7, $f5
    mtc1    $5, $f8
    cvt.s.w $f8, $f8
    mtc1    $0, $f9             /* +0 */
    neg.s   $f10, $f9           /* -0 */
    max.s   $f11, $f3, $f4
    min.s   $f12, $f3, $f4
    .word   0x46040344          /* sqrt.s $f13 of $f4 (in ft) */
    div.s   $f14, $f3, $f4
    mtc1    $5, $f15            /* an integer's bits */
    trunc.w.s $f16, $f3         /* likewise (the EE's CVT.W.S) */
    neg.s   $f19, $f1           /* moves and roots of words as read */
    .word   0x46020504          /* sqrt.s $f20 of $f2 */
    max.s   $f21, $f1, $f3
    /* either operand as it was read */
    CMP3    $f1, $f2
    CMP3    $f3, $f2
    CMP3    $f8, $f1
    CMP3    $f9, $f2
    CMP3    $f10, $f1
    CMP3    $f1, $f4
    CMP3    $f2, $f9
    CMP3    $f1, $f10
    CMP3    $f15, $f13
    CMP3    $f14, $f16
    CMP3    $f19, $f4
    CMP3    $f20, $f3
    CMP3    $f9, $f21
    /* both operands results */
    CMP3    $f3, $f4
    CMP3    $f5, $f6
    CMP3    $f7, $f8
    CMP3    $f9, $f10
    CMP3    $f10, $f9
    CMP3    $f11, $f12
    CMP3    $f13, $f14
    CMP3    $f4, $f3
    /* a result on one path, x as read on the other */
    mov.s   $f17, $f3
    bne     $6, $0, 1f
    nop
    lwc1    $f17, 0($4)
1:  CMP3    $f17, $f4
    /* a compare in a delay slot */
    b       2f
    c.lt.s  $f1, $f3
    nop
2:  cfc1    $8, $31
    sw      $8, 0($7)
    addiu   $7, $7, 4
    /* a result before a call that loads x into it */
    mov.s   $f18, $f4
    jal     f_fcmp_load_x
    nop
    CMP3    $f18, $f3
    .irp n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21
    swc1    $f\n, 384 + 4 * \n($4)
    .endr
    lw      $31, 0($29)
    jr      $31
    addiu   $29, $29, 16
    .end f_fcmp
