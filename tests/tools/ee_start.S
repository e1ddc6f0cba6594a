/* Entry of the EE test programs: the tests call their functions directly. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    jr      $31
    nop
    .end _start
