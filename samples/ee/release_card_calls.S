/* Calls of the card library's five- and six-argument functions: the
 * arguments past a3 come on the stack in this ABI and go to t0 and t1, where
 * the game's code passes them. A call, not a tail jump, so that discovery in
 * the stripped stand-in ends each of these where it ends. */
    .set noreorder
    .text

#define CARD_CALL(name, target)  \
    .globl name;                 \
    .ent name;                   \
name:                            \
    lw      $8, 16($29);         \
    lw      $9, 20($29);         \
    addiu   $29, $29, -24;       \
    sw      $31, 16($29);        \
    jal     target;              \
    nop;                         \
    lw      $31, 16($29);        \
    jr      $31;                 \
    addiu   $29, $29, 24;        \
    .end name

CARD_CALL(card_read, mc_read)
CARD_CALL(card_write, mc_write)
CARD_CALL(card_list, mc_list_dir)
