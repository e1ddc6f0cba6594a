# Instruction cases for the IOP interpreter. Each label is a function called
# with a0-a3; results come back in v0 or are stored where a2 points.
        .set noreorder
        .set noat
        .text

        .globl delay_slot_return
delay_slot_return:              # the delay slot of jr ra runs
        jr      $ra
        addiu   $v0, $zero, 7

        .globl branch_in_delay
branch_in_delay:                # runs the first target, then the second
        addiu   $v0, $zero, 0
        beq     $zero, $zero, 1f
        beq     $zero, $zero, 2f
        addiu   $v0, $v0, 1000
1:      addiu   $v0, $v0, 1
        addiu   $v0, $v0, 10
2:      addiu   $v0, $v0, 100
        jr      $ra
        nop

        .globl load_then_use
load_then_use:                  # the next instruction sees the loaded value
        lw      $t0, 0($a0)
        addu    $v0, $t0, $zero
        jr      $ra
        nop

        .globl not_taken_skips
not_taken_skips:                # a branch not taken still runs its delay slot
        addiu   $v0, $zero, 0
        bne     $zero, $zero, 1f
        addiu   $v0, $v0, 1
        addiu   $v0, $v0, 10
1:      jr      $ra
        nop

# Two-operand arithmetic: v0 = result (LO for the multiply and divide forms),
# HI stored at a2.
        .globl op_div
op_div: div     $zero, $a0, $a1
        mfhi    $t0
        sw      $t0, 0($a2)
        mflo    $v0
        jr      $ra
        nop
        .globl op_divu
op_divu: divu   $zero, $a0, $a1
        mfhi    $t0
        sw      $t0, 0($a2)
        mflo    $v0
        jr      $ra
        nop
        .globl op_mult
op_mult: mult   $a0, $a1
        mfhi    $t0
        sw      $t0, 0($a2)
        mflo    $v0
        jr      $ra
        nop
        .globl op_multu
op_multu: multu $a0, $a1
        mfhi    $t0
        sw      $t0, 0($a2)
        mflo    $v0
        jr      $ra
        nop
        .globl op_slt
op_slt: jr      $ra
        slt     $v0, $a0, $a1
        .globl op_sltu
op_sltu: jr     $ra
        sltu    $v0, $a0, $a1
        .globl op_slti
op_slti: jr     $ra
        slti    $v0, $a0, -1
        .globl op_sltiu
op_sltiu: jr    $ra
        sltiu   $v0, $a0, -1
        .globl op_srav
op_srav: jr     $ra
        srav    $v0, $a0, $a1
        .globl op_srlv
op_srlv: jr     $ra
        srlv    $v0, $a0, $a1
        .globl op_sra4
op_sra4: jr     $ra
        sra     $v0, $a0, 4
        .globl op_nor
op_nor: jr      $ra
        nor     $v0, $a0, $a1
        .globl op_lui_ori
op_lui_ori: lui $v0, 0x8001
        jr      $ra
        ori     $v0, $v0, 0xFFFF
        .globl op_addiu_r0
op_addiu_r0: addiu $zero, $zero, 5
        jr      $ra
        addu    $v0, $zero, $zero
        .globl op_mfc0_status
op_mfc0_status: mfc0 $v0, $12
        jr      $ra
        nop
        .globl op_mfc0_other
op_mfc0_other: mfc0 $v0, $13
        jr      $ra
        nop

# Loads and stores at a0 (value a1); a load returns what it read.
        .globl ld_w
ld_w:   jr      $ra
        lw      $v0, 0($a0)
        .globl ld_h
ld_h:   jr      $ra
        lh      $v0, 0($a0)
        .globl ld_hu
ld_hu:  jr      $ra
        lhu     $v0, 0($a0)
        .globl ld_b
ld_b:   jr      $ra
        lb      $v0, 0($a0)
        .globl ld_bu
ld_bu:  jr      $ra
        lbu     $v0, 0($a0)
        .globl ld_wl
ld_wl:  addu    $v0, $a1, $zero
        jr      $ra
        lwl     $v0, 0($a0)
        .globl ld_wr
ld_wr:  addu    $v0, $a1, $zero
        jr      $ra
        lwr     $v0, 0($a0)
        .globl st_w
st_w:   jr      $ra
        sw      $a1, 0($a0)
        .globl st_h
st_h:   jr      $ra
        sh      $a1, 0($a0)
        .globl st_b
st_b:   jr      $ra
        sb      $a1, 0($a0)
        .globl st_wl
st_wl:  jr      $ra
        swl     $a1, 0($a0)
        .globl st_wr
st_wr:  jr      $ra
        swr     $a1, 0($a0)

        .globl unknown_opcode
unknown_opcode:                 # logged and skipped
        .word   0xBC000000
        jr      $ra
        addiu   $v0, $zero, 3

        .globl regimm_link
regimm_link:                    # bltzal links whether or not it branches
        addu    $t0, $ra, $zero
        addiu   $v0, $zero, 0
        bltzal  $a0, 1f
        nop
        addiu   $v0, $zero, 1
1:      sw      $ra, 0($a2)
        jr      $t0
        nop

        .globl bgez_case
bgez_case:                      # v0 = 1 when a0 >= 0
        bgez    $a0, 1f
        addiu   $v0, $zero, 1
        addiu   $v0, $zero, 0
1:      jr      $ra
        nop

        .globl jalr_link
jalr_link:                      # jalr links into t1; v0 = t1 - own address
        addu    $t0, $ra, $zero
        lui     $t2, %hi(return_t1)
        addiu   $t2, $t2, %lo(return_t1)
        jalr    $t1, $t2
        nop
        lui     $t2, %hi(jalr_link)
        addiu   $t2, $t2, %lo(jalr_link)
        jr      $t0
        subu    $v0, $t1, $t2

# Calls native_stub (a hook) with a1 as its argument and adds 1 to its answer.
        .globl call_native
call_native:
        addiu   $sp, $sp, -8
        sw      $ra, 0($sp)
        jal     native_stub
        addu    $a0, $a1, $zero
        lw      $ra, 0($sp)
        addiu   $sp, $sp, 8
        jr      $ra
        addiu   $v0, $v0, 1

# Calls native_stub with six arguments, the last two on the stack.
        .globl call_six
call_six:
        addiu   $sp, $sp, -32
        sw      $ra, 28($sp)
        addiu   $t0, $zero, 0x55
        sw      $t0, 16($sp)
        addiu   $t0, $zero, 0x66
        sw      $t0, 20($sp)
        addiu   $a0, $zero, 1
        addiu   $a1, $zero, 2
        addiu   $a2, $zero, 3
        jal     native_stub
        addiu   $a3, $zero, 4
        lw      $ra, 28($sp)
        jr      $ra
        addiu   $sp, $sp, 32

        .globl add_one
add_one: jr     $ra
        addiu   $v0, $a0, 1

# Counts down a0 times; the interpreter's speed figure.
        .globl count_down
count_down:
        addu    $v0, $zero, $zero
1:      addiu   $a0, $a0, -1
        bne     $a0, $zero, 1b
        addiu   $v0, $v0, 1
        jr      $ra
        nop

return_t1:
        jr      $t1
        nop

        .globl native_stub
native_stub:
        jr      $ra
        nop
