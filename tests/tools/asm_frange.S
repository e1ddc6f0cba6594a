/* Float runs whose inputs are tested before they start. Each function takes
 * a0 = a word block: inputs first, results after. */
    .set noreorder
    .set gp=64
    .text

/* Products of three factors, a difference of two products that may cancel,
 * the accumulator, a sign change and a move, and integer work between. */
    .globl f_frange
    .ent f_frange
f_frange:
    lwc1    $f0, 0($4)          /* a */
    lwc1    $f1, 4($4)          /* b */
    lwc1    $f2, 8($4)          /* c */
    lwc1    $f3, 12($4)         /* d */
    lwc1    $f4, 16($4)         /* e */
    mul.s   $f5, $f0, $f1       /* p = a b */
    mul.s   $f6, $f2, $f3       /* q = c d */
    sub.s   $f7, $f5, $f6       /* r = p - q */
    addiu   $6, $0, 7
    mul.s   $f8, $f7, $f4       /* s = r e */
    abs.s   $f9, $f5            /* |p| */
    mula.s  $f2, $f4            /* ACC = c e */
    madd.s  $f10, $f9, $f0      /* t = ACC + |p| a */
    mov.s   $f12, $f7
    add.s   $f11, $f8, $f10     /* u = s + t */
    neg.s   $f13, $f11
    swc1    $f5, 20($4)
    swc1    $f6, 24($4)
    swc1    $f7, 28($4)
    mfc1    $8, $f8
    sw      $8, 32($4)
    swc1    $f9, 36($4)
    swc1    $f10, 40($4)
    mfc1    $9, $f11
    swc1    $f12, 48($4)
    sw      $9, 44($4)
    swc1    $f13, 52($4)
    sw      $6, 56($4)
    jr      $31
    nop
    .end f_frange
