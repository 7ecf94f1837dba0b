// A plugin library that calls every mod service, built like a player's
// plugin: it sees only the exported C entry points, so loading it with
// immediate binding proves the program exports each one.
#include "mods/services_plugin/services_plugin.h"

#include "mods/mod_runtime_hooks.h"
#include "mods/mod_services.h"
#include "mods/mod_session.h"

namespace {
// Base of every RAM access below. The writes reach from here to kWord + 23, so whatever the
// running program keeps in those 24 bytes is overwritten.
constexpr u32 kWord = 0x80040000;
// Has an empty body and leaves its two int outputs untouched; it only gives the setter a non-null
// function to take.
void resolver(u32, int*, int*) {}
}  // namespace

void services_plugin_run(ServicesPluginReport* r) {
  *r = ServicesPluginReport{};
  // Shared by the three lookups that follow. Its contents are never read, since only their return
  // values are reported.
  char text[64];
  r->option_ok = psx_mod_option_value("pkg", "main", "opt", text, sizeof text);
  r->current_option_ok = psx_mod_current_option_value("opt", text, sizeof text);
  r->resource_ok = psx_mod_current_resource_path("res", text, sizeof text);
  r->hd_pack = psx_mod_set_hd_texture_pack("pack", 1, 0);
  r->hd_dump = psx_mod_set_hd_texture_dump(1);
  r->hd_reload = psx_mod_reload_hd_texture_pack();
  r->game_started = psx_mod_game_started();

  // The writes sit side by side without overlapping: word at +0, half at +4, byte at +6, code word
  // at +8, host bytes at +12 to +19, DMA bytes at +20 to +23. The later reads at kWord therefore
  // look at this first value, whose low half is 0x3344 and low byte 0x44.
  psx_mod_write_word(kWord, 0x11223344);
  psx_mod_write_half(kWord + 4, 0x5566);
  psx_mod_write_byte(kWord + 6, 0x77);
  psx_mod_write_code_word(kWord + 8, 0x03E00008);
  const u8 bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  r->host_write_ok = psx_mod_host_write_ram(kWord + 12, bytes, 8);
  r->dma_write_ok = psx_mod_dma_write_ram(kWord + 20, bytes, 4, -1);
  r->word_read = psx_mod_read_word(kWord);
  r->half_read = psx_mod_read_half(kWord);
  r->byte_read = psx_mod_read_byte(kWord);
  r->arena = psx_mod_alloc_guest_memory(16, 16);
  r->dma_arena = psx_mod_alloc_gpu_dma_memory(16, 16);

  // Must come before the snapshot, which would otherwise have no row from this plugin to count.
  psx_mod_counter_add(SERVICES_PLUGIN_COUNTER, 1);
  const char* names[4];
  u64 values[4], frames[4], overflow = 0;
  r->counters = psx_mod_counters_snapshot(names, values, frames, 4, &overflow);

  r->ws_margin = psx_mod_widescreen_x_margin();
  r->ws_view_margin = psx_mod_widescreen_view_x_margin();
  psx_mod_tag_hud_primitive(kWord, -1);
  psx_mod_anchor_hud_primitive(kWord, 1);
  psx_mod_tag_screen_mask_quad(kWord);
  psx_mod_tag_radial_screen_mask_quad(kWord, 2.0f);
  psx_mod_tag_world_primitive(kWord, 1);
  psx_mod_set_adaptive_backdrop_preload(0);
  r->display_width = psx_mod_display_width();
  r->display_height = psx_mod_display_height();

  r->guest_call = psx_mod_call_guest(nullptr, 0x80010000, 0x80020000, 1, 2, 3, 4);
  int timed_out = 0;
  // Or-ed into the same field, so a nonzero result from either call shows.
  r->guest_call |= psx_mod_call_guest_uncharged(nullptr, 0x80010000, 0x80020000, 1, 2, 3, 4, 100, &timed_out);

  r->spu_ok = psx_mod_spu_upload(0x1000, kWord, 16, 1);
  r->image_ok = psx_mod_psyq_load_image(0, 0, 2, 2, kWord);

  psx_mod_set_texture_bank_batching(0);
  psx_mod_set_texture_bank_resolver(resolver);
  const u16 pixels[2] = {0x7FFF, 0x001F};
  r->bank_defined = psx_mod_define_texture_bank(9, 2, 1, pixels);
  // The pointer set above lies in this library and would dangle if kept after an unload.
  psx_mod_set_texture_bank_resolver(nullptr);
  r->packet_region = psx_mod_alloc_texture_packet_memory(40, 4);
  const u32 words[9] = {0x34000000, 0, 0, 0x09000000, 0, 0, 0, 0, 0};
  r->packet_bank = mod_texture_packet_bank(r->packet_region, words, 9);
  float perspective[3], coords[6];
  r->packet_precision = mod_texture_packet_precision(r->packet_region, perspective, coords);
}
