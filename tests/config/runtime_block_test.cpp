// game.toml's run-time tables: defaults, bounds, text forms, warm CD routes,
// the project-relative check and the overlay region floor.
#include <gtest/gtest.h>

#include "config/runtime_config.h"
#include "config_test_support.h"

using namespace TrelvanV4;
using namespace config_test;

namespace {

// Each row spells out only the tables it is about; minimal_game_toml supplies the rest, so that an
// expected error comes from the row's own text.
std::string with(const std::string& tables) { return minimal_game_toml(tables); }

// Builds n route tables that differ in arm_lba, since two routes with the same arm and the same
// first LBA are refused as duplicates. With one arm for all, the 16-route row would fail on that
// rule instead of testing the count. Only the first LBA counts: the duplicate row pairs [9, 1]
// with [9] under arm 7 and is refused as entry 1, counted from 0.
std::string routes(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "[[runtime.warm_cd_routes]]\narm_lba = " + std::to_string(i) + "\nlbas = [1]\n";
  return s;
}

// Uses the single deprecated table, which takes the same lbas list. lbas(3) gives "lbas = [0, 1,
// 2]"; the rows call it with 64, the largest length accepted, and 65.
std::string lbas(int n) {
  std::string s = "[runtime.warm_cd_route]\narm_lba = 5\nlbas = [";
  // The separator goes before each number but the first, so there is no trailing comma. The
  // conditional needs its brackets, as + binds tighter than ?:.
  for (int i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(i);
  return s + "]\n";
}

TEST(RuntimeBlock, DefaultsWithoutAnyTable) {
  // A row holds a name, the file text, the expected error and a check on the loaded config. An
  // empty error means the text must load; the check may be nullptr where loading is the whole
  // point.
  std::vector<GameTomlRow> rows = {{"defaults", minimal_game_toml(), "", [](const GameConfig& c) {
                                      const RuntimeConfig& r = c.runtime;
                                      EXPECT_EQ(r.language, "en");
                                      EXPECT_EQ(r.renderer, 1);
                                      EXPECT_EQ(r.vsync, 1);
                                      EXPECT_EQ(r.buffer_ms, 180u);
                                      EXPECT_EQ(r.aspect_ratio_w, 4);
                                      EXPECT_EQ(r.aspect_ratio_h, 3);
                                      EXPECT_EQ(r.multitap_port, 1u);
                                      EXPECT_EQ(r.multitap_analog, 1);
                                      EXPECT_EQ(r.openbios, 1);
                                      EXPECT_EQ(r.supersampling, 1u);
                                      EXPECT_EQ(r.depth24_trailing_margin, 8u);
                                      EXPECT_EQ(r.resolution_reference_lines, 240u);
                                      // Also the lowest value the file may give: 3 is refused in
                                      // the [video] rows.
                                      EXPECT_EQ(r.fmv_skip_no_xa_hold, 4);
                                      // The has_ fields record whether the file wrote the key, so
                                      // a default can be told from a written value that happens to
                                      // equal it.
                                      EXPECT_EQ(r.has_fmv_skip_end_total, 0);
                                      EXPECT_EQ(r.lumetto_timing_mode, "stock");
                                      EXPECT_DOUBLE_EQ(r.scanline_strength, 0.5);
                                      // 1 is analog and 2 is digital, as the [controller] rows
                                      // show, so a file without that table gives port 1 an analog
                                      // pad.
                                      EXPECT_EQ(r.p1_mode, 1);
                                      EXPECT_EQ(r.has_controller_settings, 0);
                                      EXPECT_TRUE(r.warm_cd_routes.empty());
                                    }}};
  run_game_toml_rows(rows);
}

// The rows mostly come in pairs at a bound, the last value accepted and the first refused. The
// overlay_capture_persist_dir rows pin finer rules: "C:x" is refused as a drive but "1:x" passes,
// since a digit is no drive letter, and 'a/..\..\b' is refused because backslashes count as
// separators too, so the path goes one level in and two out.
TEST(RuntimeBlock, LocalizationAndRuntime) {
  // Ends just before the offending value, which the rows add. A value that fits 32 bits is shown
  // as eight hex digits, 0x0000FFFF, and a larger one in decimal: 0x100000000 appears as
  // 4294967296.
  const std::string floor_msg =
      "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
  // The floor is checked on the physical address, with the segment prefix taken off: 0x80010000
  // becomes 0x10000, the lowest allowed, and A07FFFFF becomes 0x7FFFFF, the highest. 0x00800000
  // and FFFF are the nearest values on the outside.
  std::vector<GameTomlRow> rows = {
      {"language override order",
       with("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\nlanguages = [{code = \"en\"}, {label = \"x\"}, "
            "{code = \"\", label = \"y\"}]\n[runtime]\nlanguage = \"es\"\n"),
       "",
       [](const GameConfig& c) {
         // Three keys compete here: [runtime] language beats [localization] default, which beats
         // [localization] language. So es wins over de and fr, and the next row, without a
         // [runtime] table, gives de.
         EXPECT_EQ(c.runtime.language, "es");
         // ASSERT, because the lines below index element 0. Of the three entries only the first
         // has a non-empty code; the one without a code and the one with an empty code are dropped
         // without an error. The next row shows that languages = 3, not a list at all, is
         // tolerated too.
         ASSERT_EQ(c.runtime.languages.size(), 1u);
         EXPECT_EQ(c.runtime.languages[0].code, "en");
         // An entry without a label shows its code instead.
         EXPECT_EQ(c.runtime.languages[0].label, "en");
       }},
      {"default over language", with("[localization]\nlanguage = \"fr\"\ndefault = \"de\"\nlanguages = 3\n"), "",
       [](const GameConfig& c) { EXPECT_EQ(c.runtime.language, "de"); }},
      {"controller DualShock", with("[runtime]\ncontroller = \"DualShock\"\n"), "",
       [](const GameConfig& c) {
         // The text is lower-cased before it is compared and stored. The error in the next row
         // shows this as well: the file says "Analog" and the message quotes 'analog'.
         EXPECT_EQ(c.runtime.controller, "dualshock");
         EXPECT_EQ(c.runtime.has_controller, 1);
       }},
      {"controller analog", with("[runtime]\ncontroller = \"Analog\"\n"),
       "[runtime] controller must be 'digital' or 'dualshock', got 'analog'", nullptr},
      {"debug_port -1", with("[runtime]\ndebug_port = -1\n"), "[runtime] debug_port out of range (0..65535): -1",
       nullptr},
      {"debug_port 65535", with("[runtime]\ndebug_port = 65535\n"), "",
       [](const GameConfig& c) { EXPECT_EQ(c.runtime.debug_port, 65535); }},
      {"debug_port 65536", with("[runtime]\ndebug_port = 65536\n"), "[runtime] debug_port out of range (0..65535): 65536",
       nullptr},
      {"instant 4097", with("[runtime]\ninstant_max_per_frame = 4097\n"),
       "[runtime] instant_max_per_frame out of range (1..4096): 4097", nullptr},
      {"memcard relative", with("[runtime]\nmemcard_dir = \"cards\"\n"), "",
       [](const GameConfig& c) { EXPECT_EQ(c.runtime.memcard_dir, c.project_root / "cards"); }},
      {"0 warm routes", with("[runtime]\nwarm_cd_routes = []\n"), "[[runtime.warm_cd_routes]] must contain 1..16 routes",
       nullptr},
      {"16 warm routes", with(routes(16)), "", [](const GameConfig& c) {
         EXPECT_EQ(c.runtime.warm_cd_routes.size(), 16u);
         // routes() writes no instant_max_per_frame, so 32 is the default for a route. A written
         // value has to lie in 1..4096, as the row with 0 shows.
         EXPECT_EQ(c.runtime.warm_cd_routes[0].instant_max_per_frame, 32u);
       }},
      {"17 warm routes", with(routes(17)), "[[runtime.warm_cd_routes]] must contain 1..16 routes", nullptr},
      {"routes not a table", with("[runtime]\nwarm_cd_routes = [1]\n"), "[[runtime.warm_cd_routes]] entries must be tables",
       nullptr},
      {"duplicate route",
       with("[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [9, 1]\n[[runtime.warm_cd_routes]]\narm_lba = 7\n"
            "lbas = [9]\n"),
       "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 7 / first LBA 9", nullptr},
      {"deprecated route against array",
       with("[runtime.warm_cd_route]\narm_lba = 7\nlbas = [9]\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [9]\n"),
       "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 7 / first LBA 9", nullptr},
      {"route missing lbas", with("[runtime.warm_cd_route]\narm_lba = 7\n"),
       "[runtime.warm_cd_route] arm_lba and lbas are required", nullptr},
      {"route arm too large", with("[runtime.warm_cd_route]\narm_lba = 2147483648\nlbas = [1]\n"),
       "[runtime.warm_cd_route] arm_lba out of range: 2147483648", nullptr},
      {"64 lbas", with(lbas(64)), "", nullptr},
      {"65 lbas", with(lbas(65)), "[runtime.warm_cd_route] lbas must contain 1..64 entries", nullptr},
      {"negative lba", with("[runtime.warm_cd_route]\narm_lba = 1\nlbas = [-1]\n"),
       "[runtime.warm_cd_route] LBA out of range: -1", nullptr},
      {"route instant 0", with("[runtime.warm_cd_route]\narm_lba = 1\nlbas = [1]\ninstant_max_per_frame = 0\n"),
       "[runtime.warm_cd_route] instant_max_per_frame out of range (1..4096): 0", nullptr},
      {"persist caps/run1", with("[runtime]\noverlay_capture_persist_dir = \"caps/run1\"\n"), "", nullptr},
      {"persist ./caps and 1:x",
       with("[runtime]\noverlay_capture_persist_dir = \"./caps\"\n[lumetto_timing]\nmode = \"1:x\"\n"), "", nullptr},
      {"persist 1:x", with("[runtime]\noverlay_capture_persist_dir = \"1:x\"\n"), "", nullptr},
      {"persist empty", with("[runtime]\noverlay_capture_persist_dir = \"\"\n"), "", nullptr},
      {"persist NUL", with("[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n"),
       "runtime.overlay_capture_persist_dir must not contain a NUL byte", nullptr},
      {"persist absolute", with("[runtime]\noverlay_capture_persist_dir = \"/tmp/x\"\n"),
       "runtime.overlay_capture_persist_dir must be project-relative", nullptr},
      {"persist backslash", with("[runtime]\noverlay_capture_persist_dir = '\\x'\n"),
       "runtime.overlay_capture_persist_dir must be project-relative", nullptr},
      {"persist drive", with("[runtime]\noverlay_capture_persist_dir = \"C:x\"\n"),
       "runtime.overlay_capture_persist_dir must be project-relative", nullptr},
      {"persist escapes", with("[runtime]\noverlay_capture_persist_dir = 'a/..\\..\\b'\n"),
       "runtime.overlay_capture_persist_dir must stay inside the project", nullptr},
      {"floor integer", with("[runtime]\noverlay_region_floor = 0x80010000\n"), "",
       [](const GameConfig& c) {
         // The value is stored as written, segment prefix included; the prefix is removed only for
         // the range check. The next row gives the same number as text without 0x, which is read
         // as hex.
         EXPECT_EQ(c.runtime.overlay_region_floor, 0x80010000u);
         EXPECT_EQ(c.runtime.has_overlay_region_floor, 1);
       }},
      {"floor text", with("[runtime]\noverlay_region_floor = \"80010000\"\n"), "",
       [](const GameConfig& c) { EXPECT_EQ(c.runtime.overlay_region_floor, 0x80010000u); }},
      {"floor last page", with("[runtime]\noverlay_region_floor = \"A07FFFFF\"\n"), "", nullptr},
      {"floor first refused", with("[runtime]\noverlay_region_floor = 0x00800000\n"), floor_msg + "0x00800000",
       nullptr},
      {"floor below", with("[runtime]\noverlay_region_floor = \"FFFF\"\n"), floor_msg + "0x0000FFFF", nullptr},
      {"floor too large", with("[runtime]\noverlay_region_floor = 0x100000000\n"), floor_msg + "4294967296", nullptr},
      {"floor bad hex", with("[runtime]\noverlay_region_floor = \"zz\"\n"),
       "config field 'runtime.overlay_region_floor': expected hex string, got 'zz' (stoull)", nullptr},
      {"native block and flags",
       with("[runtime]\noverlay_native_block = [\"80010000\", \"0x20\"]\nturbo_loads = false\nopenbios = false\n"
            "overlay_autocompile_cmd = \"\"\noverlay_autocompile_cmd_tcc = \"tcc\"\n"),
       "",
       [](const GameConfig& c) {
         // Texts in this list are hex with or without 0x, so "0x20" is 32 and "80010000" is not
         // read as a decimal number.
         EXPECT_EQ(c.runtime.overlay_native_block, (std::vector<uint32_t>{0x80010000, 0x20}));
         // The pair of fields is what makes a written false visible: the value alone would be 0,
         // with no sign that the file asked for it.
         EXPECT_EQ(c.runtime.has_turbo_loads, 1);
         EXPECT_EQ(c.runtime.turbo_loads, 0);
         EXPECT_EQ(c.runtime.openbios, 0);
         // These two flags follow from the command texts: the empty overlay_autocompile_cmd gives
         // 0 and the non-empty overlay_autocompile_cmd_tcc gives 1.
         EXPECT_EQ(c.runtime.overlay_autocompile, 0);
         EXPECT_EQ(c.runtime.overlay_autocompile_tcc, 1);
       }},
      {"lumetto 61", with("[lumetto_timing]\nmode = \"Late\"\nextra_late = 61\n"),
       "[lumetto_timing] extra_late out of range (0..60): 61", nullptr},
      {"lumetto values", with("[lumetto_timing]\nmode = \"Late\"\nextra_early = 60\n"), "",
       [](const GameConfig& c) {
         EXPECT_EQ(c.runtime.has_lumetto_timing, 1);
         EXPECT_EQ(c.runtime.lumetto_timing_mode, "late");
         // 60 is accepted here for extra_early, while 61 for extra_late is refused in the row
         // before.
         EXPECT_EQ(c.runtime.extra_early, 60);
       }},
  };
  run_game_toml_rows(rows);
}

TEST(RuntimeBlock, VideoAudioController) {
  // Complete as it stands: unlike most messages here it does not quote the value, so the rows
  // compare against it unchanged. Integers and texts share one range, 2..8640 lines, and leading
  // zeros do not matter: "0008640" is 8640. A boolean gets the same message as a number out of
  // range.
  const std::string ir_msg =
      "[video] internal_resolution must be native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a number of lines";
  // Ends before the value, which each row adds exactly as the file wrote it, even when it
  // overflows as in 99999999999:9.
  const std::string aspect_msg =
      "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): ";
  // Makes the check for a row. v is captured by value because the check runs only after ir has
  // returned; a reference would dangle by then. "display" is stored as -1, not as a number of
  // lines.
  auto ir = [](int32_t v) { return [v](const GameConfig& c) { EXPECT_EQ(c.runtime.internal_resolution, v); }; };
  // The bounds are ratios and both ends are allowed: 4:3 is 1.33 and 32:9 is 3.56. 4:4 is 1.0 and
  // 33:9 is 3.67, so they fall just outside. 100:50 is 2.0, inside the range, and is refused all
  // the same, so the ratio is not the only test.
  auto aspect = [](int32_t w, int32_t h) {
    return [w, h](const GameConfig& c) {
      EXPECT_EQ(c.runtime.aspect_ratio_w, w);
      EXPECT_EQ(c.runtime.aspect_ratio_h, h);
    };
  };
  std::vector<GameTomlRow> rows = {
      {"supersampling 32", with("[video]\nsupersampling = 32\n"), "", nullptr},
      {"supersampling 33", with("[video]\nsupersampling = 33\n"), "[video] supersampling out of range (1..32): 33",
       nullptr},
      {"supersampling 0", with("[video]\nsupersampling = 0\n"), "[video] supersampling out of range (1..32): 0", nullptr},
      {"ir 1080P", with("[video]\ninternal_resolution = \"1080P\"\n"), "", ir(1080)},
      {"ir display", with("[video]\ninternal_resolution = \"display\"\n"), "", ir(-1)},
      {"ir text 0008640", with("[video]\ninternal_resolution = \"0008640\"\n"), "", ir(8640)},
      {"ir 8640", with("[video]\ninternal_resolution = 8640\n"), "", ir(8640)},
      {"ir 2", with("[video]\ninternal_resolution = 2\n"), "", ir(2)},
      {"ir integer 1", with("[video]\ninternal_resolution = 1\n"), ir_msg, nullptr},
      {"ir text 1", with("[video]\ninternal_resolution = \"1\"\n"), ir_msg, nullptr},
      {"ir 8641", with("[video]\ninternal_resolution = 8641\n"), ir_msg, nullptr},
      {"ir text 8641", with("[video]\ninternal_resolution = \"8641\"\n"), ir_msg, nullptr},
      {"ir boolean", with("[video]\ninternal_resolution = true\n"), ir_msg, nullptr},
      {"reference lines 119", with("[video]\nresolution_reference_lines = 119\n"),
       "[video] resolution_reference_lines out of range (120..1024): 119", nullptr},
      {"window width 7681", with("[video]\nwindow_width = 7681\n"),
       "[video] window_width out of range (640..7680): 7681", nullptr},
      {"texture filtering case", with("[video]\ntexture_filtering = \"Bilinear\"\n"),
       "[video] texture_filtering must be \"nearest\" or \"bilinear\": Bilinear", nullptr},
      {"fmv filter", with("[video]\nfmv_filter = \"lanczos\"\n"),
       "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": lanczos", nullptr},
      {"renderer", with("[video]\nrenderer = \"metal\"\n"),
       "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": metal", nullptr},
      {"crt", with("[video]\ncrt_filter = \"pvm\"\n"),
       "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm", nullptr},
      {"named values",
       with("[video]\ntexture_filtering = \"bilinear\"\nfmv_filter = \"bicubic\"\nrenderer = \"software\"\n"
            "crt_filter = \"trinitron\"\nvsync = \"vsync\"\nscanline_strength = 3.5\npgxp_tolerance = 2.25\n"
            "fmv_skip_movie_id = 4294967297\nfmv_skip_end_total = 0\n[audio]\nbuffer_ms = 500\nspu_hq = true\n"),
       "",
       [](const GameConfig& c) {
         const RuntimeConfig& r = c.runtime;
         // The named values are stored as positions, counted from 0, in the lists the error
         // messages print: "bilinear" is 1 of nearest and bilinear, "bicubic" is 3 in the
         // fmv_filter list, "software" is 0 and "trinitron" is 3. Reordering such a list changes
         // the numbers the code sees.
         EXPECT_EQ(r.texture_filtering, 1);
         EXPECT_EQ(r.fmv_filter, 3);
         EXPECT_EQ(r.renderer, 0);
         EXPECT_EQ(r.crt_filter, 3);
         // "vsync" is accepted as a further name for on, although the error message for a bad
         // value does not list it.
         EXPECT_EQ(r.vsync, 1);
         // scanline_strength is clamped to 0..1 rather than refused: 3.5 becomes 1.0 here and -0.5
         // becomes 0.0 in a later row. Most number keys in this table report an error instead.
         EXPECT_DOUBLE_EQ(r.scanline_strength, 1.0);
         EXPECT_DOUBLE_EQ(r.pgxp_tolerance, 2.25);
         // 4294967297 is 2^32 + 1, so cutting it to 32 bits leaves 1, and no error is raised.
         EXPECT_EQ(r.fmv_skip_movie_id, 1u);  // low 32 bits
         EXPECT_EQ(r.fmv_skip_end_total, 0u);
         EXPECT_EQ(r.has_fmv_skip_end_total, 1) << "a written 0 is the game's, not the default";
         EXPECT_EQ(r.buffer_ms, 500u);
         EXPECT_EQ(r.spu_hq, 1);
       }},
      {"vsync On", with("[video]\nvsync = \"On\"\n"), "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": On",
       nullptr},
      {"vsync adaptive and negative strength", with("[video]\nvsync = \"adaptive\"\nscanline_strength = -0.5\n"), "",
       [](const GameConfig& c) {
         // -1 is a real setting here, so code that takes a negative vsync for "not set" would lose
         // adaptive.
         EXPECT_EQ(c.runtime.vsync, -1);
         EXPECT_DOUBLE_EQ(c.runtime.scanline_strength, 0.0);
       }},
      {"trailing margin 64", with("[video]\ndepth24_trailing_margin = 64\n"), "",
       [](const GameConfig& c) { EXPECT_EQ(c.runtime.depth24_trailing_margin, 64u); }},
      {"trailing margin 65", with("[video]\ndepth24_trailing_margin = 65\n"),
       "[video] depth24_trailing_margin out of range (0..64): 65", nullptr},
      {"trailing margin -1", with("[video]\ndepth24_trailing_margin = -1\n"),
       "[video] depth24_trailing_margin out of range (0..64): -1", nullptr},
      {"no-xa hold 3601", with("[video]\nfmv_skip_no_xa_hold = 3601\n"),
       "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks", nullptr},
      {"no-xa hold 3", with("[video]\nfmv_skip_no_xa_hold = 3\n"),
       "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks", nullptr},
      {"interpolation 90", with("[video]\nframe_interpolation_fps = 90\n"), "", nullptr},
      {"interpolation 89", with("[video]\nframe_interpolation_fps = 89\n"),
       "[video] frame_interpolation_fps must be 0 (display) or >= 90", nullptr},
      {"interpolation -1", with("[video]\nframe_interpolation_fps = -1\n"),
       "[video] frame_interpolation_fps must be 0 (display) or >= 90", nullptr},
      {"aspect 16:9", with("[video]\naspect_ratio = \"16:9\"\n"), "", aspect(16, 9)},
      {"aspect 32:9", with("[video]\naspect_ratio = \"32:9\"\n"), "", aspect(32, 9)},
      {"aspect 4:3", with("[video]\naspect_ratio = \"4:3\"\n"), "", aspect(4, 3)},
      {"aspect 4:4", with("[video]\naspect_ratio = \"4:4\"\n"), aspect_msg + "4:4", nullptr},
      {"aspect 33:9", with("[video]\naspect_ratio = \"33:9\"\n"), aspect_msg + "33:9", nullptr},
      {"aspect :9", with("[video]\naspect_ratio = \":9\"\n"), aspect_msg + ":9", nullptr},
      {"aspect 16:", with("[video]\naspect_ratio = \"16:\"\n"), aspect_msg + "16:", nullptr},
      {"aspect 100:50", with("[video]\naspect_ratio = \"100:50\"\n"), aspect_msg + "100:50", nullptr},
      {"aspect 16:9x", with("[video]\naspect_ratio = \"16:9x\"\n"), aspect_msg + "16:9x", nullptr},
      {"aspect overflow", with("[video]\naspect_ratio = \"99999999999:9\"\n"), aspect_msg + "99999999999:9", nullptr},
      {"buffer 29", with("[audio]\nbuffer_ms = 29\n"), "[audio] buffer_ms out of range (30..500): 29", nullptr},
      {"p1_analog before default_mode",
       with("[controller]\np1_analog = false\ndefault_mode = \"ANALOG\"\np2_mode = \"Digital\"\np1_device = \"\"\n"
            "p2_device = \"guid\"\n"),
       "",
       [](const GameConfig& c) {
         // p1_analog = false would give 2, but default_mode is applied after it and sets both
         // ports to analog, 1. p2_mode is applied later still, so port 2 ends as digital, 2.
         // Changing that order changes what existing files mean. Case is ignored in both mode
         // texts.
         EXPECT_EQ(c.runtime.p1_mode, 1);
         EXPECT_EQ(c.runtime.p2_mode, 2);
         EXPECT_EQ(c.runtime.has_controller_settings, 1);
         // An empty device text counts as not given, while any text such as "guid" sets the flag.
         EXPECT_EQ(c.runtime.has_p1_device, 0);
         EXPECT_EQ(c.runtime.has_p2_device, 1);
       }},
      {"default_analog false", with("[controller]\ndefault_analog = false\nmultitap_port = 2\nmultitap_analog = false\n"),
       "",
       [](const GameConfig& c) {
         // default_analog = false reaches both ports, as neither has a key of its own in this row.
         EXPECT_EQ(c.runtime.p1_mode, 2);
         EXPECT_EQ(c.runtime.p2_mode, 2);
         EXPECT_EQ(c.runtime.multitap_port, 2u);
         // The default for multitap_analog is 1, so the 0 below must come from the file, and the
         // flag says that the file wrote it.
         EXPECT_EQ(c.runtime.has_multitap_analog, 1);
         EXPECT_EQ(c.runtime.multitap_analog, 0);
       }},
      {"hybrid", with("[controller]\ndefault_mode = \"hybrid\"\n"),
       "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
       "Use \"analog\" or \"digital\" here.",
       nullptr},
      {"deadzone 32768", with("[controller]\ndeadzone = 32768\n"), "[controller] deadzone out of range (0..32767): 32768",
       nullptr},
      {"multitap port 3", with("[controller]\nmultitap_port = 3\n"), "[controller] multitap_port must be 1 or 2, got 3",
       nullptr},
      {"anti deadzone -1", with("[controller]\nanti_deadzone = -1\n"),
       "[controller] anti_deadzone out of range (0..32767): -1", nullptr},
      // Both broken: [runtime] is read before [video].
      {"reading order", with("[video]\nsupersampling = 0\n[runtime]\ndebug_port = -1\n"),
       "[runtime] debug_port out of range (0..65535): -1", nullptr},
  };
  // A row expects one message, and the last row breaks two tables, so it passes only while
  // [runtime] is read first and reading stops at the first error.
  run_game_toml_rows(rows);
}

// Calls the parsers directly to see what the rows above cannot: a null text, and whether the
// output variable is left alone on failure.
TEST(RuntimeBlock, ValueParsers) {
  // 77 is a marker that none of the texts below would produce, so a parser that writes before it
  // has accepted the text is caught.
  int32_t v = 77;
  EXPECT_EQ(psx_ir_parse(nullptr, &v), 0);
  EXPECT_EQ(psx_ir_parse("", &v), 0);
  EXPECT_EQ(psx_ir_parse("4K", &v), 1);
  EXPECT_EQ(v, 2160);
  // Puts the marker back, since the "4K" call stored 2160. The single check after the next two
  // calls covers both of them.
  v = 77;
  // Twenty nines in a row are beyond 64 bits, so this covers overflow in the conversion itself,
  // not just the upper bound of 8640.
  EXPECT_EQ(psx_ir_parse("99999999999999999999", &v), 0);
  EXPECT_EQ(psx_ir_parse("-5", &v), 0);
  EXPECT_EQ(v, 77);
  // Filter names are matched with case, unlike "4K" above: "sharp" is a valid name and "Sharp" is
  // not.
  EXPECT_FALSE(video_fmv_filter_parse("Sharp", &v));
  EXPECT_EQ(v, 77);
  int32_t w = 0, h = 0;
  // The 16 could be read before the missing colon is noticed; w must still be 0, so nothing is
  // stored until the whole text is accepted.
  EXPECT_FALSE(parse_aspect_ratio("16", &w, &h));
  EXPECT_EQ(w, 0);
}

}  // namespace
