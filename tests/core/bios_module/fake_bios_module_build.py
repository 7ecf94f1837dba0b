#!/usr/bin/env python3
"""Stand-in for the outside BIOS module build script in tests.

Prints one line of every kind the host reacts to, then compiles the loader
tests' module source (FAKE_BIOS_MODULE_SOURCE) with the system compiler into
--out. FAKE_BIOS_BUILD_MODE: "ok" (default), "exit3", "signal" (killed),
"nofile" (exit 0 without a module). FAKE_BIOS_BUILD_ARGS names a file that
receives the --dump argument exactly as it arrived.
"""
import argparse
import os
import signal
import subprocess
import sys
import zlib

parser = argparse.ArgumentParser()
for name in ("dump", "toolchain", "stem", "out", "flavor", "arch-abi", "compiler", "tcc", "gcc"):
    parser.add_argument("--" + name)
args = parser.parse_args()

record = os.environ.get("FAKE_BIOS_BUILD_ARGS")
if record:
    with open(record, "w", encoding="utf-8", newline="") as fh:
        fh.write(args.dump)

for line in ("dump: reading %s" % os.path.basename(args.dump), "  emit: 412 functions", "opcode 0x2F seen",
             "compile: cc", "x" * 300, "", "self-check: 4 entries", "some other line", "PSX_BIOS_MODULE_PUBLISHED"):
    print(line, flush=True)

mode = os.environ.get("FAKE_BIOS_BUILD_MODE", "ok")
if mode == "exit3":
    sys.exit(3)
if mode == "signal":
    os.kill(os.getpid(), signal.SIGKILL)
if mode == "nofile":
    sys.exit(0)
with open(args.dump, "rb") as fh:
    crc = zlib.crc32(fh.read())
subprocess.run(["cc", "-shared", "-fPIC", "-DVARIANT_GOOD", "-DMODULE_CRC=0x%08Xu" % crc, "-o", args.out,
                os.environ["FAKE_BIOS_MODULE_SOURCE"]], check=True)
