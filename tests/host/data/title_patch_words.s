# The words the title hooks write, in the order the test lists them:
# the boot patch, the developer-racers patch and the two stock probe words.
# Assembled with: mipsel-linux-gnu-as -march=r3000, then
# mipsel-linux-gnu-objcopy -O binary -j .text, cut to its 88 bytes.
        .set noreorder
        .set noat
        .text
        nop
        jr      $ra
        slti    $v0, $zero, 0
        slti    $v0, $s1, 16
        slti    $v0, $v0, 16
        slti    $v0, $a3, 15
        slti    $v0, $t0, 16
        slti    $v0, $a3, 16
        lui     $a1, 0x800b
        addiu   $a1, $a1, 0
        lui     $a0, 0x800b
        addiu   $a0, $a0, 0x100
        lui     $at, 0x800b
        sh      $s1, 0x1ac($at)
        lui     $s1, 0x800b
        addiu   $s1, $s1, 0
        lui     $t4, 0x800b
        addiu   $t4, $t4, 0
        lui     $v1, 0x800b
        addiu   $v1, $v1, 0
        slti    $v0, $s1, 10
        slti    $v0, $t0, 10
