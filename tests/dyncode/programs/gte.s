# RTPS and NCLIP through COP2, printing what the geometry engine computed:
# an identity rotation, screen centre (160, 120), H = 0x200, DQA = 0x100,
# DQB = 0x10000; V0 = (100, -50, 0x400); then both triangle windings.
	.include "psx.inc"
	.text
	.globl _start
_start:
	mfc0 $t0, $12
	lui $t1, 0x4000
	or $t0, $t0, $t1
	mtc0 $t0, $12
	addiu $t0, $zero, 0x1000
	ctc2 $t0, $0
	ctc2 $zero, $1
	ctc2 $t0, $2
	ctc2 $zero, $3
	ctc2 $t0, $4
	ctc2 $zero, $5
	ctc2 $zero, $6
	ctc2 $zero, $7
	lui $t0, 160
	ctc2 $t0, $24
	lui $t0, 120
	ctc2 $t0, $25
	addiu $t0, $zero, 0x200
	ctc2 $t0, $26
	addiu $t0, $zero, 0x100
	ctc2 $t0, $27
	lui $t0, 1
	ctc2 $t0, $28
	li32 $t0, 0xffce0064
	mtc2 $t0, $0
	addiu $t0, $zero, 0x400
	mtc2 $t0, $1
	nop
	cop2 0x0180001
	mfc2 $t0, $14
	mfc2 $a3, $19
	sll $a1, $t0, 16
	sra $a1, $a1, 16
	sra $a2, $t0, 16
	li32 $a0, fmt_rtps
	bios_a 0x3f

	# NCLIP, counter-clockwise (0,0) (10,0) (0,10), then clockwise.
	li32 $s0, triangles
	addiu $s1, $zero, 2
nclip:
	lwc2 $12, 0($s0)
	lwc2 $13, 4($s0)
	lwc2 $14, 8($s0)
	nop
	cop2 0x1400006
	mfc2 $a1, $24
	li32 $a0, fmt_nclip
	bios_a 0x3f
	addiu $s1, $s1, -1
	bne $s1, $zero, nclip
	addiu $s0, $s0, 12

	# IR0 and MAC0 of the projection, read back after a store through SWC2.
	li32 $s0, stored
	swc2 $8, 0($s0)
	lw $a1, 0($s0)
	li32 $a0, fmt_ir0
	bios_a 0x3f
	move $a0, $zero
	bios_a 0x06
	nop

	.data
	.align 2
triangles:
	.word 0x00000000, 0x0000000a, 0x000a0000
	.word 0x00000000, 0x000a0000, 0x0000000a
stored:	.word 0
fmt_rtps:	.asciz "rtps sx=%d sy=%d sz=%d\n"
fmt_nclip:	.asciz "nclip %d\n"
fmt_ir0:	.asciz "ir0 %x\n"
