#!/usr/bin/env python3
"""Regenerates the MIPS fixtures of the configuration tests with binutils.

Needs Debian's binutils-mipsel-linux-gnu. Its outputs are committed so the
tests never need the assembler:
  tests/config/data/exe_payload.bin   a few R3000 instructions, flat binary
  tests/config/data/mips_words.inc    instruction words, each with the
                                      disassembly objdump gave for it
Run from the repository root: python3 tools/mips_fixtures/gen_config_fixtures.py
"""
import pathlib
import tempfile

from mips_words import assemble, assemble_words, run, write_inc

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "config" / "data"

# Payload of the executable-header fixture: five instructions (the assembler
# pads the section to 32 bytes), so
# the header's text size is not a multiple of 4096.
PAYLOAD = """
    .set noreorder
    .set noat
    .text
start:
    lui   $sp, 0x801f
    ori   $sp, $sp, 0xfff0
    addiu $v0, $zero, 1
    jr    $ra
    nop
"""

# (name, source line). Names are what the tests look words up by.
WORDS = [
    ("bne_v0_zero", "bne $v0, $zero, .+8"),
    ("bne_zero_zero", "bne $zero, $zero, .+8"),
    ("bne_v0_v1", "bne $v0, $v1, .+8"),
    ("slt_v0_a0_a1", "slt $v0, $a0, $a1"),
    ("sltu_v0_a0_a1", "sltu $v0, $a0, $a1"),
    ("slti_v0_a0_0x200", "slti $v0, $a0, 0x200"),
    ("slti_v0_a0_0", "slti $v0, $a0, 0"),
    ("sltiu_v0_a0_0x100", "sltiu $v0, $a0, 0x100"),
    ("addi_v0_zero_0", "addi $v0, $zero, 0"),
    ("addi_v0_zero_1", "addi $v0, $zero, 1"),
    ("addi_v0_zero_1023", "addi $v0, $zero, 1023"),
    ("addi_v0_zero_1024", "addi $v0, $zero, 1024"),
    ("addiu_v0_zero_0", "addiu $v0, $zero, 0"),
    ("addiu_v0_zero_1", "addiu $v0, $zero, 1"),
    ("addiu_v0_zero_1023", "addiu $v0, $zero, 1023"),
    ("addiu_v0_zero_1024", "addiu $v0, $zero, 1024"),
    ("addiu_v0_zero_m160", "addiu $v0, $zero, -160"),
    ("addiu_zero_zero_160", "addiu $zero, $zero, 160"),
    ("addiu_v0_v1_5", "addiu $v0, $v1, 5"),
    ("ori_v0_zero_0x140", "ori $v0, $zero, 0x140"),
    ("ori_v0_zero_0", "ori $v0, $zero, 0"),
    ("ori_v0_v1_0x140", "ori $v0, $v1, 0x140"),
    ("lui_v0_0x8001", "lui $v0, 0x8001"),
    ("addu_v0_v1_a0", "addu $v0, $v1, $a0"),
    ("sll_v0_v1_4", "sll $v0, $v1, 4"),
    ("sllv_v0_v1_a0", "sllv $v0, $v1, $a0"),
    ("lw_v0_0_v1", "lw $v0, 0($v1)"),
    ("j_0x80010000", "j 0x80010000"),
]


def main():
    DATA.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as tmp:
        obj = assemble(PAYLOAD, pathlib.Path(tmp), "payload")
        run(["mipsel-linux-gnu-objcopy", "-O", "binary", "-j", ".text", str(obj), str(DATA / "exe_payload.bin")])
    (DATA / "exe_payload.s").write_text(PAYLOAD.lstrip("\n"))
    write_inc(DATA / "mips_words.inc", "tools/mips_fixtures/gen_config_fixtures.py", assemble_words(WORDS))


if __name__ == "__main__":
    main()
