// The link surface plugins see: every service, the renderer's and GPU's
// questions, the built-in registrars and callbacks are exported by the
// product though nothing in it calls most of them; a plugin calling each
// service loads with immediate binding; the bundled packages sit beside the
// executable and the start-up audit over them passes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/memory.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "devices/spu.h"
#include "geometry/motion_matrix.h"
#include "geometry/projection_capture.h"
#include "geometry/render_pass_transaction.h"
#include "mods/mod_builtin_plugins.h"
#include "mods/mod_runtime_hooks.h"
#include "mods/mod_services.h"
#include "mods/mod_session.h"
#include "mods/mod_texture_bank_hooks.h"
#include "mods/services_plugin/services_plugin.h"
#include "support/guest_machine.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Ties the spelling of a symbol to its address: the name is searched for in the product's symbol
// listing, the address makes the linker resolve the function here as well.
struct Export {
  // Matched letter for letter, so a function that lost its C linkage would be listed under a
  // mangled name and fail the search.
  const char* name;
  const void* address;  // taken so this program links and exports it too
};

// EXPORT(psx_mod_read_byte) becomes Export{"psx_mod_read_byte", &psx_mod_read_byte}. Because name
// and address come from one token, a function renamed in its header breaks the build here instead
// of leaving a stale string behind.
#define EXPORT(f) Export{#f, reinterpret_cast<const void*>(&f)}
// A new service needs a row here to be covered by the export test; nothing derives this table from
// the headers.
const Export kExports[] = {
    EXPORT(psx_mod_option_value), EXPORT(psx_mod_current_option_value), EXPORT(psx_mod_current_resource_path),
    EXPORT(psx_mod_set_hd_texture_pack), EXPORT(psx_mod_set_hd_texture_dump),
    EXPORT(psx_mod_reload_hd_texture_pack), EXPORT(psx_mod_game_started), EXPORT(psx_mod_read_byte),
    EXPORT(psx_mod_read_half), EXPORT(psx_mod_read_word), EXPORT(psx_mod_write_byte), EXPORT(psx_mod_write_half),
    EXPORT(psx_mod_write_word), EXPORT(psx_mod_write_code_word), EXPORT(psx_mod_alloc_guest_memory),
    EXPORT(psx_mod_alloc_gpu_dma_memory), EXPORT(psx_mod_dma_write_ram), EXPORT(psx_mod_host_write_ram),
    EXPORT(psx_mod_counter_add), EXPORT(psx_mod_counters_snapshot), EXPORT(psx_mod_widescreen_x_margin),
    EXPORT(psx_mod_widescreen_view_x_margin), EXPORT(psx_mod_tag_hud_primitive),
    EXPORT(psx_mod_anchor_hud_primitive), EXPORT(psx_mod_tag_screen_mask_quad),
    EXPORT(psx_mod_tag_radial_screen_mask_quad), EXPORT(psx_mod_tag_world_primitive),
    EXPORT(psx_mod_set_adaptive_backdrop_preload), EXPORT(psx_mod_display_width), EXPORT(psx_mod_display_height),
    EXPORT(psx_mod_call_guest), EXPORT(psx_mod_call_guest_uncharged), EXPORT(psx_mod_spu_upload),
    EXPORT(psx_mod_psyq_load_image), EXPORT(psx_mod_set_texture_bank_batching), EXPORT(mod_texture_bank_batchable),
    EXPORT(psx_mod_set_texture_bank_resolver), EXPORT(psx_mod_define_texture_bank), EXPORT(mod_texture_bank_pixels),
    EXPORT(psx_mod_alloc_texture_packet_memory), EXPORT(mod_texture_packet_bank),
    EXPORT(mod_texture_packet_precision), EXPORT(psx_register_builtin_speed_plugins),
    EXPORT(psx_register_builtin_pgxp_plugin), EXPORT(psx_register_builtin_bezel_plugin),
    EXPORT(psx_register_builtin_ram_plugins), EXPORT(psx_register_builtin_hd_textures_plugin),
    EXPORT(builtin_fast_loading_activate), EXPORT(builtin_cd_speed_activate), EXPORT(builtin_pgxp_activate),
    EXPORT(builtin_bezel_activate), EXPORT(builtin_8mb_ram_activate), EXPORT(builtin_hd_textures_activate),
    // Render passes, stereo pairs, motion sets and projection replay.
    EXPORT(psx_mod_render_pass), EXPORT(psx_mod_render_pass_plan), EXPORT(psx_mod_render_stereo),
    EXPORT(psx_mod_render_pass_status), EXPORT(psx_mod_render_stereo_status), EXPORT(psx_mod_set_render_pass_flip),
    EXPORT(psx_mod_set_stereo_presentation), EXPORT(psx_mod_render_view_offset), EXPORT(psx_mod_render_view),
    EXPORT(psx_mod_run_guest_span), EXPORT(psx_motion_set_create), EXPORT(psx_motion_set_destroy),
    EXPORT(psx_motion_invalidate), EXPORT(psx_motion_begin), EXPORT(psx_motion_track),
    EXPORT(psx_motion_read_matrix), EXPORT(psx_motion_write_matrix), EXPORT(psx_motion_blend_matrix),
    EXPORT(psx_motion_prepare), EXPORT(psx_motion_apply), EXPORT(psx_motion_blend_at), EXPORT(psx_motion_identity),
    EXPORT(psx_projection_create), EXPORT(psx_projection_destroy), EXPORT(psx_projection_invalidate),
    EXPORT(psx_projection_capture_begin), EXPORT(psx_projection_capture_end), EXPORT(psx_projection_replay_begin),
    EXPORT(psx_projection_replay_end), EXPORT(psx_projection_stats), EXPORT(psx_mod_activate_render_pass_rate),
    EXPORT(psx_mod_render_pass_frame),
};
#undef EXPORT

// Runs nm over the product's dynamic symbol table, the one dlopen resolves plugins against.
// --defined-only leaves out symbols the product merely imports, which would otherwise look like
// exports.
TEST(ModServicesLink, ProductExportsEveryServiceAndBuiltIn) {
  test_support::TempDir dir("services-exports");
  const fs::path out = dir.path() / "nm.txt";
  ASSERT_EQ(test_files::run_program({SKARVEL_NM, "-D", "--defined-only", SKARVEL_PRODUCT}, out), 0);
  const std::string symbols = test_files::read_text(out);
  for (const Export& e : kExports) {
    ASSERT_NE(e.address, nullptr);
    // T marks a global symbol in the code section. The leading blank and the closing newline pin
    // the whole name: without the newline, psx_mod_render_pass would be found inside
    // psx_mod_render_pass_plan even if it were not exported itself.
    EXPECT_NE(symbols.find(std::string(" T ") + e.name + "\n"), std::string::npos) << e.name;
  }
  // B marks zero-initialised global data. Giving one of these a non-zero initialiser moves it to
  // the D section and fails this search although it is still exported.
  for (const char* data : {"g_mod_counters", "mod_counter_count", "mod_counter_overflow"}) {
    EXPECT_NE(symbols.find(std::string(" B ") + data + "\n"), std::string::npos) << data;
  }
}

TEST(ModServicesLink, PluginCallingEveryServiceLoadsWithImmediateBinding) {
  GuestMachine m;
  // The machine, sound unit and GPU must be up before the plugin runs, because its calls touch
  // guest RAM, SPU memory and VRAM. The software backend is chosen before gpu_init.
  m.boot();
  spu_init();
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  // Counters, texture banks and packet regions are process-wide, so leftovers from another test
  // would break the checks below for exactly one counter, sitting at index 0.
  mod_counters_reset_for_tests();
  mod_texture_banks_reset_for_tests();
  mod_texture_packet_regions_reset_for_tests();

  // RTLD_NOW resolves the plugin's undefined functions during the load, so a service the
  // executable does not export fails here, with its name in dlerror, and not at the first call.
  // RTLD_LOCAL keeps the plugin's own symbols from serving later loads.
  void* lib = dlopen(SKARVEL_SERVICES_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto run = reinterpret_cast<void (*)(ServicesPluginReport*)>(dlsym(lib, "services_plugin_run"));
  ASSERT_NE(run, nullptr) << dlerror();
  // Zeroed first, so a field the plugin does not fill in reads as 0.
  ServicesPluginReport r{};
  testing::internal::CaptureStderr();
  run(&r);
  testing::internal::GetCapturedStderr();
  // Guest memory is little-endian: reading the word 0x11223344 at its own address as a half gives
  // 0x3344, and as a byte 0x44.
  EXPECT_EQ(r.word_read, 0x11223344u);
  EXPECT_EQ(r.half_read, 0x3344u);
  EXPECT_EQ(r.byte_read, 0x44u);
  // Read from the test's side, which shows that the plugin's writes landed in the same guest
  // memory the executable uses.
  EXPECT_EQ(psx_mod_read_word(0x80040004), 0x00775566u);
  EXPECT_EQ(psx_mod_read_word(0x80040008), 0x03E00008u);
  EXPECT_EQ(r.host_write_ok, 1u);
  // The bytes 05 06 07 08 in rising address order make this word.
  EXPECT_EQ(psx_mod_read_word(0x80040010), 0x08070605u);
  EXPECT_EQ(r.dma_write_ok, 1u);
  EXPECT_NE(r.arena, 0u);
  EXPECT_NE(r.dma_arena, 0u);
  EXPECT_EQ(r.option_ok, 0) << "no committed plan";
  EXPECT_EQ(r.current_option_ok, 0) << "outside a callback";
  EXPECT_EQ(r.resource_ok, 0);
  EXPECT_EQ(r.hd_pack, 0);
  EXPECT_EQ(r.hd_dump, 0);
  EXPECT_EQ(r.hd_reload, 0);
  EXPECT_EQ(r.counters, 1);
  EXPECT_STREQ(g_mod_counters[0].name, SERVICES_PLUGIN_COUNTER);
  EXPECT_EQ(r.guest_call, 0u);
  EXPECT_EQ(r.spu_ok, 1);
  EXPECT_EQ(r.image_ok, 1);
  EXPECT_EQ(gpu_get_vram()[0], 0x3344) << "the image reached VRAM";
  EXPECT_EQ(r.bank_defined, 1);
  EXPECT_NE(r.packet_region, 0u);
  EXPECT_EQ(r.packet_bank, 9u);
  EXPECT_EQ(r.packet_precision, 0) << "a 40-byte region has no room for a trailer";
  EXPECT_EQ(dlclose(lib), 0);
  // Leaves the shared tables empty for whichever test runs next in this process.
  mod_counters_reset_for_tests();
  mod_texture_banks_reset_for_tests();
  mod_texture_packet_regions_reset_for_tests();
}

TEST(ModServicesLink, BundledPackagesBesideTheExecutablePassTheAudit) {
  // Found from the product's own path, so the test follows the executable into whatever build
  // folder it lands in.
  const fs::path bundled = fs::path(SKARVEL_PRODUCT).parent_path() / "mods" / "bundled";
  for (const char* id : {"psx.enhancement.fast-loading", "psx.enhancement.cd-speed", "psx.enhancement.pgxp",
                         "psx.enhancement.bezel", "psx.enhancement.8mb-ram", "psx.enhancement.hd-textures"}) {
    // The version is part of the path, so raising a bundled package's version means changing this
    // line too.
    EXPECT_TRUE(fs::is_regular_file(bundled / id / "1.0.0" / "manifest.toml")) << id;
  }
  test_support::TempDir dir("services-audit");
  const fs::path out = dir.path() / "audit.txt";
  // The audit must both exit with 0 and print exactly this text. A seventh bundled package changes
  // the three counts and fails here until the list above and the text below are brought up to
  // date.
  EXPECT_EQ(test_files::run_program({SKARVEL_PRODUCT, "--audit-mod-plugins", bundled.string()}, out), 0);
  EXPECT_EQ(test_files::read_text(out),
            "mod plugin audit: 6 manifest(s), 6 declared id(s), 6 registered id(s)\nmod plugin audit: PASS\n");
}

}  // namespace
