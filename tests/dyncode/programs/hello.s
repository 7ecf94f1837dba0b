# printf with every supported conversion, putchar and puts, then exit(7).
	.include "psx.inc"
	.text
	.globl _start
_start:
	li32 $a0, fmt
	addiu $a1, $zero, -42
	addiu $a2, $zero, 42
	li32 $a3, 0xbeef
	addiu $sp, $sp, -40
	li32 $t0, word
	sw $t0, 16($sp)
	addiu $t0, $zero, 0x5a
	sw $t0, 20($sp)
	addiu $t0, $zero, 7
	sw $t0, 24($sp)
	addiu $t0, $zero, 0xab
	sw $t0, 28($sp)
	sw $t0, 32($sp)
	bios_a 0x3f
	addiu $sp, $sp, 40
	addiu $a0, $zero, 0x41
	bios_a 0x3c
	addiu $a0, $zero, 0x0a
	bios_b 0x3d
	li32 $a0, line
	bios_a 0x3e
	addiu $a0, $zero, 7
	bios_a 0x06
	nop
hang:
	beq $zero, $zero, hang
	nop

	.data
fmt:	.asciz "d=%d u=%u x=%x s=%s c=%c [%5d] [%-4x|%04X] 100%%\n"
word:	.asciz "word"
line:	.asciz "line\n"
