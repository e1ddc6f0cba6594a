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

/* Two switches on one value, the second after the cases of the first and
 * far from the bound check that it shares with it; the word after its table
 * points at the function after it. Returns 11 (a0 + 1) for a0 & 7 below 4,
 * else 0. */
    .globl f_switch_twice
    .ent f_switch_twice
f_switch_twice:
    andi    $4, $4, 7
    sltiu   $9, $4, 4
    beq     $9, $0, st_out
    move    $2, $0
    lui     $8, %hi(st_table1)
    sll     $10, $4, 2
    addiu   $8, $8, %lo(st_table1)
    addu    $10, $10, $8
    lw      $10, 0($10)
    jr      $10
    nop
st_a0:
    b       st_second
    addiu   $2, $2, 1
st_a1:
    b       st_second
    addiu   $2, $2, 2
st_a2:
    b       st_second
    addiu   $2, $2, 3
st_a3:
    addiu   $2, $2, 4
st_second:
    addiu   $2, $2, 0
    addiu   $2, $2, 0
    addiu   $2, $2, 0
    addiu   $2, $2, 0
    addiu   $2, $2, 0
    addiu   $2, $2, 0
    lui     $11, %hi(st_table2)
    addiu   $11, $11, %lo(st_table2)
    sll     $12, $4, 2
    addu    $12, $12, $11
    lw      $12, 0($12)
    jr      $12
    nop
st_b0:
    jr      $31
    addiu   $2, $2, 10
st_b1:
    jr      $31
    addiu   $2, $2, 20
st_b2:
    jr      $31
    addiu   $2, $2, 30
st_b3:
    jr      $31
    addiu   $2, $2, 40
st_out:
    jr      $31
    nop
    .end f_switch_twice

    .globl f_after_tables
    .ent f_after_tables
f_after_tables:
    jr      $31
    addiu   $2, $4, 5
    .end f_after_tables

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
st_table1:
    .word   st_a0, st_a1, st_a2, st_a3
st_table2:
    .word   st_b0, st_b1, st_b2, st_b3
    .word   f_after_tables
