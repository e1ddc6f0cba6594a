/* k_simd(io): 64-bit and multimedia arithmetic as game code writes it in
 * assembly. io[0] = qword count n (at least 1), io[1] = seed; the data from
 * io + 64 (16-byte aligned). Fills 4n words from the seed, then four passes
 * over the qwords: y = x + K (PADDW, K the first qword), PMULTW products of
 * lanes 0 and 2 summed into an accumulator, x = (y << 3) ^ x stored back, and
 * a 64-bit rotate-and-xor hash over the stored low doublewords. io[2] = the
 * accumulator's words and the hash's halves xored together. */
    .set noreorder
    .set gp=64
    .text
    .globl k_simd
    .ent k_simd
k_simd:
    lw      $5, 0($4)
    lw      $2, 4($4)
    addiu   $6, $4, 64
    lui     $3, 0x9E37
    ori     $3, $3, 0x79B9
    sll     $7, $5, 2
    move    $25, $6
1:  sw      $2, 0($25)
    addu    $2, $2, $3
    addiu   $7, $7, -1
    bnez    $7, 1b
    addiu   $25, $25, 4

    lq      $12, 0($6)
    por     $10, $0, $0
    daddu   $13, $0, $0
    li      $24, 4
2:  move    $25, $6
    move    $7, $5
3:  lq      $8, 0($25)
    paddw   $9, $8, $12
    pmultw  $11, $9, $8
    paddw   $10, $10, $11
    psllw   $9, $9, 3
    pxor    $9, $9, $8
    sq      $9, 0($25)
    ld      $14, 0($25)
    dsll    $15, $13, 7
    dsrl32  $13, $13, 25
    or      $13, $13, $15
    xor     $13, $13, $14
    addiu   $7, $7, -1
    bnez    $7, 3b
    addiu   $25, $25, 16
    addiu   $24, $24, -1
    bnez    $24, 2b
    nop

    sq      $10, 16($4)
    sd      $13, 32($4)
    lw      $2, 16($4)
    lw      $3, 20($4)
    xor     $2, $2, $3
    lw      $3, 24($4)
    xor     $2, $2, $3
    lw      $3, 28($4)
    xor     $2, $2, $3
    lw      $3, 32($4)
    xor     $2, $2, $3
    lw      $3, 36($4)
    xor     $2, $2, $3
    jr      $31
    sw      $2, 8($4)
    .end k_simd
