/* The hand-written halves of the fault programs. */
    .set noreorder
    .text

/* Two computed jumps through one table: the first in the shape the
 * translator recognises, the second through the table address kept in $8
 * across a loop, which it does not. a0 = index (0-3), the second jump taken
 * with index ^ 1; returns the sum of the two cases' values. */
    .globl f_two_jumps
    .ent f_two_jumps
f_two_jumps:
    move    $2, $0
    andi    $4, $4, 3
    lui     $8, %hi(two_table)
    sll     $9, $4, 2
    addiu   $8, $8, %lo(two_table)
    addu    $9, $9, $8
    lw      $9, 0($9)
    jr      $9
    li      $10, 0
tj_back:
    bne     $10, $0, tj_done
    li      $10, 1
    xori    $4, $4, 1
    sll     $9, $4, 2
    addu    $9, $9, $8
    lw      $9, 0($9)
    jr      $9
    nop
tj_c0:
    b       tj_back
    addiu   $2, $2, 1
tj_c1:
    b       tj_back
    addiu   $2, $2, 20
tj_c2:
    b       tj_back
    addiu   $2, $2, 300
tj_c3:
    b       tj_back
    addiu   $2, $2, 4000
tj_done:
    jr      $31
    nop
    .end f_two_jumps

/* A constant that looks like a code address but names a data word inside
 * the text: no code pointer, and the build goes on. */
    .globl f_data_in_text
    .ent f_data_in_text
f_data_in_text:
    lui     $2, %hi(text_word)
    addiu   $2, $2, %lo(text_word)
    jr      $31
    lw      $2, 0($2)
    .end f_data_in_text
text_word:
    .word   0x74000000

    .section .rodata
    .align 2
two_table:
    .word   tj_c0
    .word   tj_c1
    .word   tj_c2
    .word   tj_c3
