"""Reference checks for the primitive-tagging test.

hash FILE: each line is a packet as hexadecimal words; prints the packet hash
(FNV-1a 64 over the words' little-endian bytes with this program's basis,
then (hash XOR count) x prime) of each line in hexadecimal.
json FILE: parses the file's text wrapped in braces and prints its keys,
one per line, the nested ones as parent.child.
json-lines FILE: parses each line wrapped in braces; prints the number of
lines that parsed and fails on the first that does not.
"""
import json
import struct
import sys

BASIS = 0x14650FB0739D0383
PRIME = 0x100000001B3
MASK = (1 << 64) - 1


def packet_hash(words):
    h = BASIS
    for b in b"".join(struct.pack("<I", w) for w in words):
        h = ((h ^ b) * PRIME) & MASK
    return ((h ^ len(words)) * PRIME) & MASK


def keys(obj, prefix=""):
    for k, v in obj.items():
        yield prefix + k
        if isinstance(v, dict):
            yield from keys(v, prefix + k + ".")
        if isinstance(v, list):
            for e in v:
                if isinstance(e, dict):
                    yield from keys(e, prefix + k + "[].")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path) as f:
        text = f.read()
    if mode == "hash":
        for line in text.splitlines():
            words = [int(w, 16) for w in line.split()]
            print("%016x" % packet_hash(words))
    elif mode == "json":
        for k in sorted(set(keys(json.loads("{" + text + "}")))):
            print(k)
    elif mode == "json-lines":
        lines = text.splitlines()
        for n, line in enumerate(lines):
            try:
                json.loads("{" + line + "}")
            except ValueError as e:
                print("line %d does not parse: %s: %s" % (n, e, line))
                return 1
        print(len(lines))
    else:
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
