# A draw routine for render-pass transactions. The entry table right after
# the first jump names the routines a pass runs as guest spans (start, stop):
#   0x80010008 draw, 0x8001000C draw_end, 0x80010010 spin, 0x80010014 spin_end.
# main sets the GTE up (identity rotation, translation, centre, H) and
# exits with 0. draw (a0 = a mod-arena word) writes RAM, the scratchpad and
# the arena word, projects a vertex with RTPS, writes DMA channel 2 and 6
# registers, acknowledges I_STAT and tries a root-counter store. spin
# branches to itself.
	.include "psx.inc"
	.text
	.globl _start
_start:
	j main
	nop
	.word draw
	.word draw_end
	.word spin
	.word spin_end

main:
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
	addiu $t0, $zero, 0x400
	ctc2 $t0, $7
	lui $t0, 160
	ctc2 $t0, $24
	lui $t0, 120
	ctc2 $t0, $25
	addiu $t0, $zero, 0x200
	ctc2 $t0, $26
	addiu $a0, $zero, 0
	bios_a 0x06
	nop

draw:
	li32 $t0, scene_word
	li32 $t1, 0x12345678
	sw $t1, 0($t0)
	lui $t2, 0x1f80
	sw $t1, 0x40($t2)
	sw $t1, 0($a0)
	li32 $t3, 0xffce0064
	mtc2 $t3, $0
	addiu $t3, $zero, 0x100
	mtc2 $t3, $1
	nop
	cop2 0x0180001
	mfc2 $t4, $14
	sw $t4, 4($t0)
	sw $t0, 0x10a0($t2)
	sw $t0, 0x10e0($t2)
	sw $zero, 0x1070($t2)
	addiu $t5, $zero, 0x55
	sh $t5, 0x1100($t2)
	nop
draw_end:
	nop

spin:
	beq $zero, $zero, spin
	nop
spin_end:
	nop

	.data
scene_word:
	.word 0
	.word 0
