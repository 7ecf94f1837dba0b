// game.toml's code-generator inputs ([riravuiler] with its instruction
// patches and hook lists), [data_shards], the Vulkan offer and the
// vertical-blank query hints of load acceleration.
#include <set>

#include "config/game_toml_reader.h"
#include "host/host_paths.h"

namespace TrelvanV4 {

namespace {

// Callers test optional keys with toml_has first, since toml::find throws on a missing key or a
// value that is not a string. The path goes to host_resolve with cfg.project_root, which must
// therefore be set before these readers run.
std::filesystem::path resolved(const GameConfig& cfg, const toml::value& t, const char* key) {
  return host_resolve(cfg.project_root, std::filesystem::path(toml::find<std::string>(t, key)));
}

void read_patches(GameTomlContext& ctx, const toml::value& r) {
  std::set<std::string> ids;
  // Keyed by the masked address, so 0x80010000 and 0xA0010000 both enter as 0x00010000 and the
  // second is refused as a duplicate.
  std::set<uint32_t> physical;
  for (const toml::value& e : toml::find<std::vector<toml::value>>(r, "patch")) {
    RiravuilerPatch p;
    p.id = toml::find<std::string>(e, "id");
    p.address = toml_read_hex(e, "address", "riravuiler.patch.address");
    p.expected = toml_read_hex(e, "expected", "riravuiler.patch.expected");
    p.replacement = toml_read_hex(e, "replacement", "riravuiler.patch.replacement");
    if (toml_has(e, "note")) p.note = toml::find<std::string>(e, "note");
    if (p.id.empty()) config_fail("riravuiler.patch.id must not be empty");
    if (p.address & 3) {
      config_fail("{}: riravuiler patch '{}' address 0x{:08X} is not instruction-aligned", ctx.path, p.id, p.address);
    }
    if (!ids.insert(p.id).second) config_fail("{}: duplicate [[riravuiler.patch]] id '{}'", ctx.path, p.id);
    if (!physical.insert(physical_address(p.address)).second) {
      config_fail("{}: duplicate [[riravuiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases are one site)",
                  ctx.path, physical_address(p.address));
    }
    // Moved last because the checks above still read p; the ids set holds its own copy of the
    // name. Patches keep the order they have in the document.
    ctx.cfg.riravuiler_patches.push_back(std::move(p));
  }
}

// KUSEG, KSEG0 or KSEG1, word-aligned, inside the 8 MiB RAM window.
bool is_aligned_main_ram(uint32_t a) { return (a >> 30) <= 2 && (a & 0x1F800003u) == 0; }

}  // namespace

// Must run before read_riravuiler_lists, which dereferences the table without a check of its own.
// ctx.exe_text must be filled by then too, as the default output stem comes from it.
void read_riravuiler_inputs(GameTomlContext& ctx) {
  GameConfig& cfg = ctx.cfg;
  const toml::value* r = toml_opt_table(ctx.root, "riravuiler");
  if (!r) config_fail("{}: missing [riravuiler] block", ctx.path);
  if (!toml_has(*r, "seeds")) config_fail("{}: [riravuiler] missing 'seeds' field", ctx.path);
  cfg.seeds = resolved(cfg, *r, "seeds");
  if (toml_has(*r, "bios_thunks")) cfg.bios_thunks = resolved(cfg, *r, "bios_thunks");
  if (toml_has(*r, "bios_config")) cfg.bios_config = resolved(cfg, *r, "bios_config");
  cfg.out_dir = toml_has(*r, "out_dir") ? resolved(cfg, *r, "out_dir") : host_resolve(cfg.project_root, "generated");
  // A missing key leaves the field untouched, so the value already in the record stands as the
  // default.
  toml_read_flag(*r, "strict", cfg.strict);
  if (toml_has(*r, "discovery")) {
    cfg.discovery = toml::find<std::string>(*r, "discovery");
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable") {
      config_fail("{}: [riravuiler].discovery must be 'whole-image' or 'reachable'", ctx.path);
    }
  }
  // Without the key, only the last path component is used: an exe of "disc/GAME.EXE" passes
  // "GAME.EXE" to derive_out_stem.
  cfg.out_stem = toml_has(*r, "out_stem") ? toml::find<std::string>(*r, "out_stem")
                                          : derive_out_stem(std::filesystem::path(ctx.exe_text).filename().string());
  if (toml_has(*r, "patch")) read_patches(ctx, *r);
}

void read_offer_vulkan(GameTomlContext& ctx) {
  if (const toml::value* v = toml_opt_table(ctx.root, "video")) toml_read_flag(*v, "offer_vulkan", ctx.cfg.offer_vulkan);
}

void read_data_shards(GameTomlContext& ctx) {
  const toml::value* d = toml_opt_table(ctx.root, "data_shards");
  if (d && toml_has(*d, "funcs")) ctx.cfg.data_shard_funcs = toml_read_hex_list(*d, "funcs", "data_shards.funcs");
}

void read_riravuiler_lists(GameTomlContext& ctx) {
  GameConfig& cfg = ctx.cfg;
  const toml::value& r = *toml_opt_table(ctx.root, "riravuiler");
  if (toml_has(r, "mod_instruction_sites")) {
    cfg.mod_instruction_sites =
        toml_read_hex_list(r, "mod_instruction_sites", "riravuiler.mod_instruction_sites");
    for (uint32_t a : cfg.mod_instruction_sites) {
      // The mask refuses bits 23 to 28 and the two low bits: 0x80010000 passes, 0x80800000 lies
      // just past the 8 MiB window, and 0xC0000000 fails the segment test because its top two bits
      // give 3.
      if (!is_aligned_main_ram(a)) config_fail("mod instruction site must be aligned main RAM");
    }
  }
  if (toml_has(r, "mod_function_entry_funcs")) {
    cfg.mod_function_entry_funcs =
        toml_read_hex_list(r, "mod_function_entry_funcs", "riravuiler.mod_function_entry_funcs");
  }
  if (toml_has(r, "hot_funcs")) cfg.hot_funcs = toml_read_hex_list(r, "hot_funcs", "riravuiler.hot_funcs");
  toml_read_flag(r, "load_charge_batch", cfg.load_charge_batch);
  if (toml_has(r, "load_charge_batch_funcs")) {
    cfg.load_charge_batch_funcs =
        toml_read_hex_list(r, "load_charge_batch_funcs", "riravuiler.load_charge_batch_funcs");
  }
  // Has to follow both list reads and the flag. An empty list counts the same as a missing one, so
  // batching turned on without functions of its own takes a copy of hot_funcs; with the flag off
  // the list stays as given.
  if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

// The five addresses are all or nothing: none leaves the record as it was, one to four is an
// error, and five are stored.
void read_vsync_query(GameTomlContext& ctx) {
  const toml::value* la = toml_opt_table(ctx.root, "load_accel");
  const toml::value* q = la ? toml_opt_table(*la, "vsync_query") : nullptr;
  if (!q) return;
  static constexpr const char* kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                          "timer1_cache_addr"};
  int given = 0;
  for (const char* k : kKeys) given += toml_has(*q, k) ? 1 : 0;
  // Also skips the event_horizon keys below, which are read only once all five addresses are
  // given.
  if (given == 0) return;
  if (given != 5) {
    config_fail("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                "timer1_cache_addr must be set together",
                ctx.path);
  }
  GameConfig& cfg = ctx.cfg;
  // Must stay in the order of kKeys, since the loop pairs the two arrays by index. A new key also
  // means raising the 5 in the count check and in the loop.
  uint32_t* const fields[] = {&cfg.vsync_query_func, &cfg.counter_addr, &cfg.gpustat_ptr_addr, &cfg.timer1_ptr_addr,
                              &cfg.timer1_cache_addr};
  for (size_t i = 0; i < 5; ++i) {
    *fields[i] = toml_read_hex(*q, kKeys[i], std::string("load_accel.vsync_query.") + kKeys[i]);
  }
  if (toml_has(*q, "event_horizon_sites")) {
    cfg.event_horizon_sites =
        toml_read_hex_list(*q, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
  }
  if (toml_has(*q, "event_horizon_extra_sites")) {
    cfg.event_horizon_extra_sites =
        toml_read_hex_list(*q, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
  }
  toml_read_flag(*q, "event_horizon_any", cfg.event_horizon_any);
}

}  // namespace TrelvanV4
