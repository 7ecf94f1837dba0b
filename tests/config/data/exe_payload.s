    .set noreorder
    .set noat
    .text
start:
    lui   $sp, 0x801f
    ori   $sp, $sp, 0xfff0
    addiu $v0, $zero, 1
    jr    $ra
    nop
