#!/usr/bin/env python3
"""Regenerates the instruction words of the widescreen site-hook tests.

Needs Debian's binutils-mipsel-linux-gnu. The output is committed so the
tests never need the assembler:
  tests/geometry/data/ws_site_words.inc   instruction words, each with the
                                          disassembly objdump gave for it
Run from the repository root: python3 tools/mips_fixtures/gen_ws_site_words.py
"""
import pathlib

from mips_words import assemble_words, write_inc

ROOT = pathlib.Path(__file__).resolve().parents[2]
OUT = ROOT / "tests" / "geometry" / "data" / "ws_site_words.inc"

# (name, source line). Names are what the tests look words up by.
WORDS = [
    ("slti_t1_t0_320", "slti $t1, $t0, 320"),
    ("sltiu_t1_t0_320", "sltiu $t1, $t0, 320"),
    ("slti_t1_t0_224", "slti $t1, $t0, 224"),
    ("sltiu_t1_t0_224", "sltiu $t1, $t0, 224"),
    ("sltiu_t1_t0_241", "sltiu $t1, $t0, 241"),
    ("sltiu_t1_t0_100", "sltiu $t1, $t0, 100"),
    ("slt_t1_t0_t2", "slt $t1, $t0, $t2"),
    ("bltz_t0_8", "bltz $t0, .+12"),
    ("bltz_t3_8", "bltz $t3, .+12"),
    ("bgez_t0_8", "bgez $t0, .+12"),
    ("addu_t0_a0_a1", "addu $t0, $a0, $a1"),
    ("addu_t3_a0_a1", "addu $t3, $a0, $a1"),
    ("subu_t2_a0_a1", "subu $t2, $a0, $a1"),
    ("subu_t2_a1_a0", "subu $t2, $a1, $a0"),
    ("sltiu_t1_t2_320", "sltiu $t1, $t2, 320"),
    ("nop", "nop"),
    ("addiu_v0_zero_512", "addiu $v0, $zero, 512"),
    ("addiu_v0_zero_1024", "addiu $v0, $zero, 1024"),
    ("slti_t1_t0_0", "slti $t1, $t0, 0"),
]


def main():
    write_inc(OUT, "tools/mips_fixtures/gen_ws_site_words.py", assemble_words(WORDS))


if __name__ == "__main__":
    main()
