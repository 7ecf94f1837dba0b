# A stand-in for the outside overlay compile command, small enough to read:
# it takes every dispatch entry of the capture store PSX_OVERLAY_CAPTURES,
# follows the guest code to its "jr ra" and delay slot, writes a C twin that
# returns v0 = 42 and marks r3, compiles it with the system gcc into the tier
# folder given, writes its manifest and prints the result line.
# Arguments: tier folder, ABI word, offset of r[] and of pc in the CPU state.
import base64, json, os, struct, subprocess, sys, zlib

tier, abi, off_r, off_pc = sys.argv[1], int(sys.argv[2], 0), int(sys.argv[3]), int(sys.argv[4])
assert os.environ["PSX_OVERLAY_CACHE_DIR"] and tier.startswith(os.environ["PSX_OVERLAY_CACHE_DIR"])
os.makedirs(tier, exist_ok=True)
ok = 0
for window in json.load(open(os.environ["PSX_OVERLAY_CAPTURES"])):
    base = int(window["load_addr"], 16)
    raw = base64.b64decode(window["bytes_b64"])
    for text in window["dispatch_entry_pcs"]:
        entry = int(text, 16)
        at = entry - base
        length = 0
        while struct.unpack_from("<I", raw, at + length)[0] != 0x03E00008:
            length += 4
        length += 8  # the jump and its delay slot
        crc = zlib.crc32(raw[at:at + length]) & 0xFFFFFFFF
        stem = os.path.join(tier, "%08X_%08X" % (entry, crc))
        source = stem + ".c"
        with open(source, "w") as f:
            f.write("""
typedef unsigned int u32;
unsigned overlay_abi(void) { return %#xu; }
unsigned long long overlay_pair_id(void) { return 0x5A5A000000000001ull; }
void overlay_init(const void* table) { (void)table; }
void overlay_flush_cycles(void) {}
void func_%08X(void* ctx) {
  u32* r = (u32*)((char*)ctx + %d);
  r[2] = 42;
  r[3] = 0x4E41;
  *(u32*)((char*)ctx + %d) = r[31];
}
""" % (abi, entry, off_r, off_pc))
        subprocess.check_call(["gcc", "-shared", "-fPIC", "-O1", "-o", stem + ".so", source])
        with open(stem + ".ranges", "w") as f:
            f.write("P 5a5a000000000001\nF %08X %08X\nR %08X %X\n" % (entry, crc, entry, length))
        ok += 1
print("PSX_SHARD_RESULT ok=%d failed=0 skipped=0" % ok)
