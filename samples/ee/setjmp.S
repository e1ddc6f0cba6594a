/* setjmp and longjmp of the test programs. */
    .set noreorder
    .text

/* setjmp and longjmp as a C library writes them: longjmp restores ra, sp and
 * the saved registers and returns through ra. */
    .globl lib_setjmp
    .ent lib_setjmp
lib_setjmp:
    sw      $31, 0($4)
    sw      $29, 4($4)
    sw      $30, 8($4)
    sw      $16, 12($4)
    sw      $17, 16($4)
    sw      $18, 20($4)
    sw      $19, 24($4)
    sw      $20, 28($4)
    sw      $21, 32($4)
    sw      $22, 36($4)
    sw      $23, 40($4)
    jr      $31
    move    $2, $0
    .end lib_setjmp

    .globl lib_longjmp
    .ent lib_longjmp
lib_longjmp:
    lw      $31, 0($4)
    lw      $29, 4($4)
    lw      $30, 8($4)
    lw      $16, 12($4)
    lw      $17, 16($4)
    lw      $18, 20($4)
    lw      $19, 24($4)
    lw      $20, 28($4)
    lw      $21, 32($4)
    lw      $22, 36($4)
    lw      $23, 40($4)
    jr      $31
    move    $2, $5
    .end lib_longjmp
