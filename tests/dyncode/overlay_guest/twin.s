# Guest code of the native-dispatch tests. Each label is one case; the words
# are committed beside this file in guest_words.h (regenerate with
# make_words.sh after an edit).
        .set noreorder
        .set nomacro
        .text

# The function with native twins: v0 = a0 + 7.
add7:
        jr      $ra
        addiu   $v0, $a0, 7

# Its other twin target: v0 = a0 + 100.
add100:
        jr      $ra
        addiu   $v0, $a0, 100

# Reads the interrupt status register: a device access.
read_istat:
        lui     $t0, 0x1f80
        lw      $v0, 0x1070($t0)
        jr      $ra
        nop

# v0 = the winding of the three screen points already in the GTE (NCLIP).
nclip_v0:
        c2      0x0000006
        nop
        mfc2    $v0, $24
        nop
        jr      $ra
        nop

# Delay-slot cases.
sound:
        beq     $a0, $zero, 1f
        addiu   $v0, $zero, 1
        addiu   $v0, $zero, 2
1:      jr      $ra
        nop

branch_last:
        addiu   $v0, $zero, 1
        bne     $a0, $zero, branch_last

branch_likely:
        # Branch-likely forms are MIPS II; the R3000 never runs them.
        .set push
        .set mips2
        beql    $a0, $zero, 1f
        .set pop
        nop
1:      jr      $ra
        nop

cop2_branch:
        bc2f    1f
        nop
1:      jr      $ra
        nop

jump_in_slot:
        jr      $ra
        j       jump_in_slot
        nop
        nop
