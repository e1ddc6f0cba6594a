/* Calls of the card library's five- and six-argument functions: the
 * arguments past a3 come on the stack in this ABI and go to t0 and t1, where
 * the game's code passes them; then a tail jump to the function. */
    .set noreorder
    .text

    .globl card_read
    .ent card_read
card_read:
    lw      $8, 16($29)
    j       mc_read
    nop
    .end card_read

    .globl card_write
    .ent card_write
card_write:
    lw      $8, 16($29)
    j       mc_write
    nop
    .end card_write

    .globl card_list
    .ent card_list
card_list:
    lw      $8, 16($29)
    lw      $9, 20($29)
    j       mc_list_dir
    nop
    .end card_list
