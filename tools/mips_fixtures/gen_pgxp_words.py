#!/usr/bin/env python3
"""Regenerates the instruction words of the precision-tracking tests.

Needs Debian's binutils-mipsel-linux-gnu. The output is committed so the
tests never need the assembler:
  tests/geometry/data/pgxp_words.inc   instruction words, each with the
                                       disassembly objdump gave for it
Run from the repository root: python3 tools/mips_fixtures/gen_pgxp_words.py
"""
import pathlib

from mips_words import assemble_words, write_inc

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "tests" / "geometry" / "data" / "pgxp_words.inc"

# (name, source line). Names are what the tests look words up by. Registers:
# a0 and a1 hold addresses, t0..t2 the values moved.
WORDS = [
    ("lw_t0_0_a0", "lw $t0, 0($a0)"),
    ("lwl_t0_3_a0", "lwl $t0, 3($a0)"),
    ("lwl_t0_1_a0", "lwl $t0, 1($a0)"),
    ("lwr_t0_0_a0", "lwr $t0, 0($a0)"),
    ("lwr_t0_2_a0", "lwr $t0, 2($a0)"),
    ("lh_t0_0_a0", "lh $t0, 0($a0)"),
    ("lh_t0_2_a0", "lh $t0, 2($a0)"),
    ("lhu_t0_2_a0", "lhu $t0, 2($a0)"),
    ("lb_t0_0_a0", "lb $t0, 0($a0)"),
    ("lw_zero_0_a0", "lw $zero, 0($a0)"),
    ("sw_t0_0_a0", "sw $t0, 0($a0)"),
    ("sw_t1_0_a0", "sw $t1, 0($a0)"),
    ("sw_t2_0_a0", "sw $t2, 0($a0)"),
    ("sh_t0_0_a0", "sh $t0, 0($a0)"),
    ("sh_t1_0_a0", "sh $t1, 0($a0)"),
    ("sh_t1_2_a0", "sh $t1, 2($a0)"),
    ("sb_t0_0_a0", "sb $t0, 0($a0)"),
    ("sb_t0_3_a0", "sb $t0, 3($a0)"),
    ("swl_t0_3_a0", "swl $t0, 3($a0)"),
    ("swl_t0_1_a0", "swl $t0, 1($a0)"),
    ("swr_t0_0_a0", "swr $t0, 0($a0)"),
    ("swr_t0_2_a0", "swr $t0, 2($a0)"),
    ("addiu_t1_t0_0", "addiu $t1, $t0, 0"),
    ("addiu_t1_t0_4", "addiu $t1, $t0, 4"),
    ("addi_t1_t0_0", "addi $t1, $t0, 0"),
    ("addu_t1_t0_zero", "addu $t1, $t0, $zero"),
    ("addu_t1_zero_t0", "addu $t1, $zero, $t0"),
    ("or_t1_t0_zero", "or $t1, $t0, $zero"),
    ("subu_t1_t0_zero", "subu $t1, $t0, $zero"),
    ("addu_t2_t0_t1", "addu $t2, $t0, $t1"),
    ("subu_t2_t0_t1", "subu $t2, $t0, $t1"),
    ("lui_t0_0x1234", "lui $t0, 0x1234"),
    ("ori_t0_t0_0x56", "ori $t0, $t0, 0x56"),
    ("andi_t1_t0_0xffff", "andi $t1, $t0, 0xffff"),
    ("and_t2_t0_t1", "and $t2, $t0, $t1"),
    ("sll_t1_t0_16", "sll $t1, $t0, 16"),
    ("srl_t1_t0_16", "srl $t1, $t0, 16"),
    ("sra_t1_t0_16", "sra $t1, $t0, 16"),
    ("sra_t1_t0_4", "sra $t1, $t0, 4"),
    ("slt_t1_t0_t2", "slt $t1, $t0, $t2"),
    ("mfhi_t1", "mfhi $t1"),
    ("mflo_t1", "mflo $t1"),
    ("mtlo_t0", "mtlo $t0"),
    ("mult_t0_t1", "mult $t0, $t1"),
    ("div_t0_t1", "div $zero, $t0, $t1"),
    ("mtc2_t0_sxyp", "mtc2 $t0, $15"),
    ("mtc2_t0_sxy2", "mtc2 $t0, $14"),
    ("mtc2_t0_ir1", "mtc2 $t0, $9"),
    ("mfc2_t1_sxy2", "mfc2 $t1, $14"),
    ("mfc2_t1_ir1", "mfc2 $t1, $9"),
    ("cfc2_t1_trx", "cfc2 $t1, $5"),
    ("ctc2_t0_trx", "ctc2 $t0, $5"),
    ("lwc2_sxyp_0_a0", "lwc2 $15, 0($a0)"),
    ("swc2_sxy2_0_a0", "swc2 $14, 0($a0)"),
    ("move_t1_t0", "move $t1, $t0"),
    ("mfc2_t0_sxy2", "mfc2 $t0, $14"),
    ("sw_t1_0_a1", "sw $t1, 0($a1)"),
    ("sw_t2_0_a1", "sw $t2, 0($a1)"),
    ("sh_t2_0_a1", "sh $t2, 0($a1)"),
    ("sb_t0_0_a1", "sb $t0, 0($a1)"),
    ("mtc2_t1_sxyp", "mtc2 $t1, $15"),
    ("mtc2_t0_vxy0", "mtc2 $t0, $0"),
]


def main():
    OUT.parent.mkdir(parents=True, exist_ok=True)
    write_inc(OUT, "tools/mips_fixtures/gen_pgxp_words.py", assemble_words(WORDS))


if __name__ == "__main__":
    main()
