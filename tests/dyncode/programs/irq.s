# Interrupts taken by a handler behind a LUI/ADDIU stub at 0x80000080: the
# vertical blank and root counter 2 (target IRQ, repeating). Each is
# acknowledged in I_STAT, counted up to three and then masked; the handler
# returns with jr k0; rfe. The main program waits for both counts.
	.include "psx.inc"
	.text
	.globl _start
_start:
	# Copy the vector stub into place.
	li32 $t0, stub
	lui $t1, 0x8000
	addiu $t1, $t1, 0x80
	addiu $t2, $zero, 4
copy:
	lw $t3, 0($t0)
	addiu $t0, $t0, 4
	sw $t3, 0($t1)
	addiu $t2, $t2, -1
	bne $t2, $zero, copy
	addiu $t1, $t1, 4

	# Root counter 2: sysclock/8, IRQ at target, reset at target, repeat.
	lui $t0, IO_BASE
	addiu $t1, $zero, 0x4000
	sh $t1, 0x1128($t0)
	addiu $t1, $zero, 0x0258
	sh $t1, 0x1124($t0)
	sw $zero, I_STAT($t0)
	addiu $t1, $zero, 0x41
	sw $t1, I_MASK($t0)
	mfc0 $t1, $12
	nop
	ori $t1, $t1, 0x401
	mtc0 $t1, $12

	li32 $s0, counts
wait:
	lw $t1, 0($s0)
	lw $t2, 4($s0)
	addiu $t1, $t1, -3
	bne $t1, $zero, wait
	addiu $t2, $t2, -3
	bne $t2, $zero, wait
	nop

	mtc0 $zero, $12
	li32 $a0, fmt
	lw $a1, 0($s0)
	lw $a2, 4($s0)
	lui $t0, IO_BASE
	lw $a3, I_MASK($t0)
	bios_a 0x3f
	move $a0, $zero
	bios_b 0x38
	nop

stub:
	lui $k0, %hi(handler)
	addiu $k0, $k0, %lo(handler)
	jr $k0
	nop

handler:
	li32 $k1, save
	sw $t0, 0($k1)
	sw $t1, 4($k1)
	sw $t2, 8($k1)
	lui $t0, IO_BASE
	lw $t1, I_STAT($t0)
	lw $t2, I_MASK($t0)
	li32 $k1, counts
	and $t1, $t1, $t2	# masked sources stay pending but are not ours

	andi $k0, $t1, 0x01
	beq $k0, $zero, no_vblank
	addiu $k0, $zero, -2
	sw $k0, I_STAT($t0)
	lw $t2, 0($k1)
	nop
	addiu $t2, $t2, 1
	sw $t2, 0($k1)
	addiu $t2, $t2, -3
	bne $t2, $zero, no_vblank
	lw $t2, I_MASK($t0)
	addiu $k0, $zero, -2
	and $t2, $t2, $k0
	sw $t2, I_MASK($t0)
no_vblank:
	andi $k0, $t1, 0x40
	beq $k0, $zero, no_timer
	addiu $k0, $zero, -0x41
	sw $k0, I_STAT($t0)
	lw $t2, 4($k1)
	nop
	addiu $t2, $t2, 1
	sw $t2, 4($k1)
	addiu $t2, $t2, -3
	bne $t2, $zero, no_timer
	lw $t2, I_MASK($t0)
	nop
	and $t2, $t2, $k0
	sw $t2, I_MASK($t0)
no_timer:
	li32 $k1, save
	lw $t0, 0($k1)
	lw $t1, 4($k1)
	lw $t2, 8($k1)
	mfc0 $k0, $14
	nop
	jr $k0
	rfe

	.data
	.align 2
counts:	.word 0, 0
save:	.word 0, 0, 0
fmt:	.asciz "vblank %d timer %d mask %x\n"
