/* Start of an EE sample: the kernel sets up the main thread's stack and heap,
 * then main runs and its result goes to Exit. Registers are numbered, since
 * the names of 8-15 differ between the 32 and n32 ABIs; the kernel's fifth
 * argument is always register 8. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
    .ent _start
_start:
    la      $4, _gp
    li      $5, -1
    li      $6, 0x10000
    move    $7, $0
    move    $8, $0
    li      $3, 60          /* SetupThread -> sp */
    syscall
    move    $29, $2
    la      $4, _end
    li      $5, -1
    li      $3, 61          /* SetupHeap */
    syscall
    jal     main
    nop
    move    $4, $2
    li      $3, 4           /* Exit */
    syscall
1:  b       1b
    nop
    .end _start
