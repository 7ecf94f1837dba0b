# A frame of projections for projection capture and replay. The entry table
# after the first jump names the routine a frame runs (start, stop) twice:
#   0x80010008 frame, 0x8001000C frame_end (and again at 0x80010010).
# main sets the screen centre and H and exits with 0. frame loads the
# rotation and translation from `transform` (the geometry engine's matrix
# layout), projects V0 with RTPS twice from one call site, then V0..V2 with
# RTPT from another. Each RTPS stores SXY2 and the translation X control
# word read after the command; the RTPT stores SXY0..SXY2 and that word.
	.include "psx.inc"
	.text
	.globl _start
_start:
	j main
	nop
	.word frame
	.word frame_end
	.word frame
	.word frame_end

main:
	mfc0 $t0, $12
	lui $t1, 0x4000
	or $t0, $t0, $t1
	mtc0 $t0, $12
	lui $t0, 160
	ctc2 $t0, $24
	lui $t0, 120
	ctc2 $t0, $25
	addiu $t0, $zero, 0x200
	ctc2 $t0, $26
	addiu $a0, $zero, 0
	bios_a 0x06
	nop

frame:
	li32 $t0, transform
	lw $t1, 0($t0)
	ctc2 $t1, $0
	lw $t1, 4($t0)
	ctc2 $t1, $1
	lw $t1, 8($t0)
	ctc2 $t1, $2
	lw $t1, 12($t0)
	ctc2 $t1, $3
	lh $t1, 16($t0)
	ctc2 $t1, $4
	lw $t1, 20($t0)
	ctc2 $t1, $5
	lw $t1, 24($t0)
	ctc2 $t1, $6
	lw $t1, 28($t0)
	ctc2 $t1, $7
	addiu $s1, $t0, 32
	addiu $s0, $zero, 2
rtps_loop:
	jal site_rtps
	nop
	addiu $s0, $s0, -1
	bne $s0, $zero, rtps_loop
	nop
	jal site_rtpt
	nop
frame_end:
	nop

site_rtps:
	lwc2 $0, 64($t0)
	lwc2 $1, 68($t0)
	nop
	cop2 0x0180001
	mfc2 $t2, $14
	sw $t2, 0($s1)
	cfc2 $t2, $5
	sw $t2, 4($s1)
	jr $ra
	addiu $s1, $s1, 8

site_rtpt:
	lwc2 $0, 64($t0)
	lwc2 $1, 68($t0)
	lwc2 $2, 72($t0)
	lwc2 $3, 76($t0)
	lwc2 $4, 80($t0)
	lwc2 $5, 84($t0)
	nop
	cop2 0x0280030
	mfc2 $t2, $12
	sw $t2, 0($s1)
	mfc2 $t2, $13
	sw $t2, 4($s1)
	mfc2 $t2, $14
	sw $t2, 8($s1)
	cfc2 $t2, $5
	sw $t2, 12($s1)
	jr $ra
	addiu $s1, $s1, 16

	.data
	.align 4
transform:
	.half 0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000, 0
	.word 0, 0, 1000
outputs:
	.space 32
vertices:
	.word 0xffce0064
	.word 0x100
	.word 0x00320032
	.word 0x80
	.word 0xff9c0000
	.word 0x200
