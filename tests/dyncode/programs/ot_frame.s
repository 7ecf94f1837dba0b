# A frame the way a game builds it: clear an ordering table with DMA channel
# 6, link primitive packets into it, set up a 320x240 display and send the
# list through channel 2 in linked-list mode; then wait for the vertical
# blank and exit.
	.include "psx.inc"
	.equ OT, 0x80100000
	.equ OT_ENTRIES, 8
	.equ BUFFER, 0x80110000
	.text
	.globl _start
_start:
	lui $s7, IO_BASE
	lw $t0, 0x10f0($s7)
	lui $t1, 0x0800
	ori $t1, $t1, 0x0800
	or $t0, $t0, $t1
	sw $t0, 0x10f0($s7)

	# Clear the ordering table, top entry first.
	li32 $s1, OT
	addiu $t0, $s1, 4 * (OT_ENTRIES - 1)
	sw $t0, 0x10e0($s7)
	addiu $t0, $zero, OT_ENTRIES
	sw $t0, 0x10e4($s7)
	li32 $t0, 0x11000002
	sw $t0, 0x10e8($s7)

	# Link each packet in front of its entry's chain.
	li32 $s0, packets
	li32 $s2, BUFFER
	lui $t5, 0x00ff
	ori $t5, $t5, 0xffff
link:
	lw $t0, 0($s0)
	lw $t1, 4($s0)
	addiu $s0, $s0, 8
	beq $t1, $zero, linked
	move $t2, $t1
	addiu $t3, $s2, 4
copy:
	lw $t4, 0($s0)
	addiu $s0, $s0, 4
	sw $t4, 0($t3)
	addiu $t2, $t2, -1
	bne $t2, $zero, copy
	addiu $t3, $t3, 4
	sll $t0, $t0, 2
	addu $t0, $s1, $t0
	lw $t4, 0($t0)
	sll $t6, $t1, 24
	and $t4, $t4, $t5
	or $t4, $t4, $t6
	sw $t4, 0($s2)
	and $t7, $s2, $t5
	sw $t7, 0($t0)
	sll $t1, $t1, 2
	addu $s2, $s2, $t1
	beq $zero, $zero, link
	addiu $s2, $s2, 4
linked:
	# 320 x 240, 15-bit, display on, GP0 fed by DMA.
	li32 $s0, gp1_commands
	addiu $t2, $zero, 7
gp1:
	lw $t0, 0($s0)
	addiu $s0, $s0, 4
	sw $t0, 0x1814($s7)
	addiu $t2, $t2, -1
	bne $t2, $zero, gp1
	nop

	addiu $t0, $s1, 4 * (OT_ENTRIES - 1)
	sw $t0, 0x10a0($s7)
	sw $zero, 0x10a4($s7)
	li32 $t0, 0x01000401
	sw $t0, 0x10a8($s7)

	# Wait for the vertical blank that shows the frame.
	sw $zero, I_STAT($s7)
vblank:
	lw $t0, I_STAT($s7)
	nop
	andi $t0, $t0, 1
	beq $t0, $zero, vblank
	nop
	move $a0, $zero
	bios_a 0x06
	nop

	.data
	.align 2
# Packets: depth, word count, words; a count of 0 ends the table.
packets:
	.word 7, 4, 0xe1000400, 0xe3000000, 0xe403bd3f, 0xe5000000
	.word 6, 3, 0x02402010, 0x00000000, 0x00f00140
	.word 3, 3, 0x600000ff, 0x001e0028, 0x003c0064
	.word 3, 5, 0x2800ff00, 0x00500064, 0x005000c8, 0x00a00064, 0x00a000c8
	.word 1, 2, 0x7800ffff, 0x00c8000a
	.word 0, 0
gp1_commands:
	.word 0x00000000, 0x08000001, 0x06c60260, 0x07040010, 0x05000000, 0x04000002, 0x03000000
