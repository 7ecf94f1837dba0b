#!/usr/bin/env python3
"""Second implementation of the overlay code-generation hash, reading game.toml
with tomllib. Prints the hash as eight upper-case hex digits.
Usage: config_hash_reference.py game.toml"""
import sys
import tomllib

M32 = 0xFFFFFFFF


def hx(text):
    t = text.strip().lower()
    return int(t[2:] if t.startswith("0x") else t, 16) & M32


class Hash:
    def __init__(self):
        self.h = 0x8FA669A6

    def bytes(self, data):
        for b in data:
            self.h = ((self.h ^ b) * 0x01000193) & M32

    def name(self, n):
        self.bytes(n.encode() + b"\0")

    def word(self, v):
        self.bytes((v & M32).to_bytes(4, "little"))

    def words(self, n, values):
        self.name(n)
        vals = sorted(set(values))
        self.word(len(vals))
        for v in vals:
            self.word(v)

    def records(self, n, recs, key):
        self.name(n)
        self.word(len(recs))
        for r in sorted(recs, key=key):
            for v in r:
                self.word(v)


def main():
    doc = tomllib.load(open(sys.argv[1], "rb"))
    ws = doc.get("widescreen", {})
    cull = ws.get("cull", {})
    rira = doc.get("riravuiler", {})
    net = doc.get("netplay", {})
    lst = lambda t, k: [hx(s) for s in t.get(k, [])]
    phys = lambda a: a & 0x1FFFFFFF
    w_imms = lst(cull, "screen_w_imms") if "screen_w_imms" in cull else [320, 321]
    h_imms = lst(cull, "screen_h_imms") if "screen_h_imms" in cull else [224, 241]

    h = Hash()
    h.words("sprite_tag_funcs", lst(ws, "sprite_tag_funcs"))
    h.words("mod_function_entry_funcs", lst(rira, "mod_function_entry_funcs"))
    masked = [(phys(hx(e["address"])), hx(e["expected"]), hx(e["reject_mask"])) for e in cull.get("masked_reject", [])]
    if masked:
        h.records("cull_masked_reject", masked, key=lambda r: r[0])
    if lst(rira, "mod_instruction_sites"):
        h.words("mod_instruction_sites", lst(rira, "mod_instruction_sites"))
    h.words("cull_bias", lst(cull, "bias_sites"))
    if lst(cull, "bias_lower_sites"):
        h.words("cull_bias_lower", lst(cull, "bias_lower_sites"))
    for name, key in [("cull_range", "range_sites"), ("cull_a1", "a1_sites"), ("cull_screen_x", "screen_x_sites"),
                      ("cull_slti", "slti_sites"), ("cull_slti_lower", "slti_lower_sites"),
                      ("cull_bltz", "bltz_sites"), ("cull_negsub", "negsub_sites"),
                      ("cull_vxrange", "vxrange_sites"), ("cull_depth", "depth_sites"),
                      ("cull_plane_nx", "plane_nx_sites"), ("cull_xclip_load", "xclip_load_sites"),
                      ("cull_nclip_keep", "nclip_keep_sites"), ("cull_nclip_exact", "nclip_exact_sites"),
                      ("cull_branch_keep", "branch_keep_sites")]:
        h.words(name, lst(cull, key))
    h.words("cull_w_imms", w_imms)
    h.words("cull_h_imms", h_imms)
    backdrop = ws.get("backdrop", {})
    h.words("backdrop_x", lst(backdrop, "x_sites"))
    h.words("backdrop_unsquash", lst(backdrop, "unsquash_funcs"))
    if lst(cull, "bgez_sites"):
        h.words("cull_bgez", lst(cull, "bgez_sites"))
    if lst(cull, "clip_edge_x_load_sites"):
        h.words("cull_clip_edge_x_load", lst(cull, "clip_edge_x_load_sites"))
        width = cull.get("clip_edge_width", 0)
        h.word(width if width else (w_imms[0] if w_imms else 320))
    if lst(net, "local_viewport_width_sites"):
        h.words("local_viewport_width", lst(net, "local_viewport_width_sites"))
    h.name("flags")
    bg2d = ws.get("bg2d", {})
    for v in [int(cull.get("auto_screen_x", False)), int(cull.get("auto_backdrop", False)),
              hx(bg2d["init_func"]) if "init_func" in bg2d else 0, cull.get("guard_pixels", 0),
              cull.get("activation_guard_pixels", 0)]:
        h.word(v)
    h.records("signed_x_bounds", [(hx(e["address"]), hx(e["expected"])) for e in ws.get("signed_x_bound", [])],
              key=lambda r: r)
    h.records("cull_keep", [(hx(e["address"]), hx(e["expected"]), e["result"]) for e in cull.get("keep", [])],
              key=lambda r: r)
    scales = [(hx(e["address"]), hx(e["expected"]), 1 if e["operand"] == "rt" else 0, e["half_extent"])
              for e in cull.get("scale", [])]
    if scales:
        h.records("cull_scale", scales, key=lambda r: r[0])
    h.records("cull_angle", [(hx(e["address"]), hx(e["expected"])) for e in cull.get("angle", [])], key=lambda r: r)
    cone = cull.get("aspect_cone")
    sites, tail = [], [0] * 17
    if cone:
        regs = [cone["object_reg"], cone["x_reg"], cone["z_reg"], cone["y_reg"]]
        for s in cone["sites"]:
            exp = hx(s["expected"])
            cos = s.get("cosine_threshold", (exp & 0xFFFF) if (exp >> 26) == 0x0A else -1)
            own = [s.get(k, regs[i]) for i, k in enumerate(["object_reg", "x_reg", "z_reg", "y_reg"])]
            sites.append((hx(s["address"]), exp, cos, *own, int(s.get("queue_guard", True))))
        tail = ([hx(cone["forward_addr"]), cone["object_type_offset"], *regs, cone.get("hysteresis_pixels", 0),
                 cone.get("queue_reserve", 0)] + [hx(v) for v in cone["queue_count_addrs"]] +
                cone["queue_capacities"] + [hx(v) for v in cone["queue_type_masks"]])
    h.records("aspect_cone", sites, key=lambda r: r[:2])
    for v in tail:
        h.word(v)
    patches = [(phys(hx(p["address"])), hx(p["expected"]), hx(p["replacement"])) for p in rira.get("patch", [])]
    h.records("instruction_patches", patches, key=lambda r: r)
    batch = rira.get("load_charge_batch", False)
    funcs = lst(rira, "load_charge_batch_funcs")
    if batch and not funcs:
        funcs = lst(rira, "hot_funcs")
    h.name("load_charge_batch")
    h.word(int(batch))
    h.word(len(funcs))
    for f in sorted(funcs):
        h.word(f)
    print(f"{h.h:08X}")


if __name__ == "__main__":
    main()
