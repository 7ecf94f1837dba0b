#!/usr/bin/env python3
"""Regenerates the guest programs of the interpreter's widescreen-site tests.

Needs Debian's binutils-mipsel-linux-gnu. The output is committed so the
tests never need the assembler:
  tests/dyncode/data/ws_interp_programs.inc   each program's words, named
                                              "<program>.<index>", each with
                                              the disassembly objdump gave
Run from the repository root: python3 tools/mips_fixtures/gen_ws_interp_programs.py
"""
import pathlib

from mips_words import assemble_words, write_inc

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "tests" / "dyncode" / "data" / "ws_interp_programs.inc"

# Single instructions run at configured sites (registers: t0 = 8, t1 = 9,
# t2 = 10, a0 = 4). Branch targets are relative (.+n).
SITES = [
    ("bltz", "bltz $t0, .+16"),
    ("bgez", "bgez $t0, .+16"),
    ("bltzal", "bltzal $t0, .+16"),
    ("bgezal", "bgezal $t0, .+16"),
    ("bgtz", "bgtz $t0, .+16"),
    ("blez", "blez $t0, .+16"),
    ("beq", "beq $t0, $t2, .+16"),
    ("bne", "bne $t0, $t2, .+16"),
    ("bne_zero", "bne $t0, $zero, .+16"),
    ("addiu_angle", "addiu $t1, $zero, 512"),
    ("addiu_bias", "addiu $t1, $t0, 10"),
    ("addi_bias", "addi $t1, $t0, 10"),
    ("addiu_edge", "addiu $t1, $zero, -16"),
    ("slti_320", "slti $t1, $t0, 320"),
    ("slti_0", "slti $t1, $t0, 0"),
    ("slti_1000", "slti $t1, $t0, 1000"),
    ("sltiu_320", "sltiu $t1, $t0, 320"),
    ("sltiu_1000", "sltiu $t1, $t0, 1000"),
    ("ori_edge", "ori $t1, $zero, 336"),
    ("lui_bound", "lui $t1, 0x0140"),
    ("subu_neg", "subu $t1, $zero, $t0"),
    ("sub_neg", "sub $t1, $zero, $t0"),
    ("slt", "slt $t1, $t0, $t2"),
    ("sltu", "sltu $t1, $t0, $t2"),
    ("lh", "lh $t1, 0($a0)"),
    ("lhu", "lhu $t1, 0($a0)"),
    ("lw", "lw $t1, 0($a0)"),
    ("sh", "sh $t0, 0($a0)"),
    ("sltiu_t2_t3_100", "sltiu $t2, $t3, 100"),
    ("nop", "nop"),
]

# An overlay function that compares against the screen width and height:
# its BLTZ (index 1) is a screen cull, its SLTIU at index 2 compares against
# the width.
CULL_FUNC = [
    "addu $t0, $a0, $a1",
    "bltz $t0, .+12",
    "sltiu $t1, $t0, 320",
    "sltiu $t2, $t3, 224",
    "jr $ra",
    "nop",
]

# Backdrop scroll: the camera halfword at 0x1F800176 divided by 80 (a MULT
# by 0x66666667, MFHI, SRA 5) and two offsets of the quotient.
CAMERA = [
    "lui $a0, 0x1f80",
    "lh $t0, 0x176($a0)",
    "lui $t1, 0x6666",
]
DIVIDE = [
    "mult $t0, $t1",
    "mfhi $t2",
    "sra $t3, $t2, 5",
]
OFFSETS = [
    "addiu $t4, $t3, 10",  # A
    "addiu $t5, $t3, 30",  # B
    "jr $ra",
    "nop",
]
BACKDROP = CAMERA + ["ori $t1, $t1, 0x6667"] + DIVIDE + OFFSETS  # A at 7
# The same multiplier off by one: not a division by 80.
BACKDROP_OFF = [line.replace("0x6667", "0x6666") for line in BACKDROP]
# The move of the quotient followed by a rounding of a signed halfword,
# then the two offsets.
BACKDROP_SKIP = CAMERA + ["ori $t1, $t1, 0x6667"] + DIVIDE + [
    "addu $t4, $t3, $zero",  # 7: the move
    "sll $t3, $t3, 16",
    "bgez $t3, .+16",
    "addiu $t3, $t4, 7",
    "addu $t4, $zero, $zero",
    "addiu $t3, $t4, 7",
    "addiu $t5, $t3, 10",  # 13: A
    "addiu $t6, $t3, 40",  # 14: B
    "jr $ra",
    "nop",
]
# The multiplier completed on a path that joins after a J and its delay
# slot: exactly one branch (index 3) lands on the join at index 7.
JOIN_ONE = CAMERA + [
    "beq $a1, $zero, .+16",  # 3 -> 7
    "ori $t1, $t1, 0x6667",
    "j .+8",
    "nop",
] + DIVIDE + OFFSETS  # the join (MULT) at 7, A at 10
# No branch lands on the join (the BEQ lands one later).
JOIN_NONE = [line.replace("beq $a1, $zero, .+16", "beq $a1, $zero, .+20") for line in JOIN_ONE]
# Two branches land on the join (index 8 here).
JOIN_TWO = ["bgez $a2, .+32"] + JOIN_ONE


def assemble(named):
    # objdump folds a run of zero words at the end into "...": end every
    # block with a non-zero word and drop it.
    return assemble_words(named + [("end", "break")])[:-1]


def main():
    rows = []
    rows += assemble([(f"site.{name}", line) for name, line in SITES])
    for prog, lines in [("cull_func", CULL_FUNC), ("backdrop", BACKDROP), ("backdrop_off", BACKDROP_OFF),
                        ("backdrop_skip", BACKDROP_SKIP), ("join_one", JOIN_ONE), ("join_none", JOIN_NONE),
                        ("join_two", JOIN_TWO)]:
        rows += assemble([(f"{prog}.{i:02d}", line) for i, line in enumerate(lines)])
    write_inc(OUT, "tools/mips_fixtures/gen_ws_interp_programs.py", rows)


if __name__ == "__main__":
    main()
