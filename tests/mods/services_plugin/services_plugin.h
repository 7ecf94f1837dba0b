// What the services test plugin reports of its calls into the program.
#pragma once
#include "core/psx_types.h"

#define SERVICES_PLUGIN_COUNTER "services-plugin.calls"

// Addresses the plugin works on: a word of main RAM and a 40-byte packet region.
struct ServicesPluginReport {
  u32 word_read;             // psx_mod_read_word after the writes
  u32 half_read, byte_read;  // the same word's low half and byte
  u32 host_write_ok;         // psx_mod_host_write_ram of 8 bytes
  u32 dma_write_ok;          // psx_mod_dma_write_ram of 4 bytes
  u32 arena, dma_arena;      // the two allocations
  u32 packet_region;         // psx_mod_alloc_texture_packet_memory
  int option_ok;             // outside a committed plan: 0
  int current_option_ok;     // outside a callback: 0
  int resource_ok;           // outside a callback: 0
  int counters;              // rows after one addition
  int bank_defined;          // bank 9, 2 x 1
  int hd_pack, hd_dump, hd_reload;
  int spu_ok, image_ok;
  u32 display_width, display_height;
  u32 guest_call;            // with no CPU: 0
  u32 packet_bank;
  int packet_precision;
  int game_started;
  int ws_margin, ws_view_margin;
};

// Calls every service once with arguments a plugin would use.
PSX_EXPORT void services_plugin_run(ServicesPluginReport* report);
