// game.toml as a whole: the reading order of its tables, [game] with the
// executable-header defaults, and [netplay].
#include "config/game_config.h"

#include <set>
#include <system_error>

#include "config/game_toml_reader.h"
#include "config/toml_file.h"
#include "core/psx_exe.h"
#include "geometry/projection_scale_config.h"
#include "host/host_paths.h"

namespace TrelvanV4 {

namespace {

// Sixteen bytes below the end of the 2 MB main RAM as seen at 0x80000000; used when neither the
// file nor the header gives a stack address.
constexpr uint32_t kDefaultStackBase = 0x801FFFF0;
constexpr uint32_t kExeTextPage = 4096;

// Paths in game.toml are relative to the project root, so cfg.project_root has to be set before
// any reader calls this.
std::filesystem::path resolved(const GameConfig& cfg, const std::string& text) {
  return host_resolve(cfg.project_root, std::filesystem::path(text));
}

// Each field is taken from the file first and the executable's header second. What follows
// differs: load_address and text_size then fail, while entry_pc falls back to load_address and
// stack_base to a constant.
void read_header_defaults(const toml::value& g, GameConfig& cfg) {
  // The executable is opened only when at least one field is missing, so a file that gives all
  // four loads without this step touching it.
  const bool all_given =
      toml_has(g, "load_address") && toml_has(g, "entry_pc") && toml_has(g, "text_size") && toml_has(g, "stack_base");
  std::optional<Trelvan::PS1Executable> image;
  if (!all_given) {
    // The parser's message is dropped on purpose: a failed parse matters only if load_address or
    // text_size is missing, and those branches report it themselves.
    std::string ignored;
    image = Trelvan::PS1ExeParser::parse_file(cfg.exe.string(), ignored);
  }
  if (toml_has(g, "load_address")) {
    cfg.load_address = toml_read_hex(g, "load_address", "game.load_address");
  } else if (image) {
    cfg.load_address = image->header.load_address();
  } else {
    config_fail("game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header");
  }
  if (toml_has(g, "entry_pc")) {
    cfg.entry_pc = toml_read_hex(g, "entry_pc", "game.entry_pc");
  } else {
    cfg.entry_pc = image ? image->header.entry_point() : cfg.load_address;
  }
  if (toml_has(g, "text_size")) {
    cfg.text_size = toml_read_hex(g, "text_size", "game.text_size");
  } else if (image) {
    // Rounds up to whole pages: 0x1800 becomes 0x2000, while 0x2000 stays. A text_size written in
    // the file is used unrounded.
    cfg.text_size = (image->header.text_size() + (kExeTextPage - 1)) & ~(kExeTextPage - 1);
  } else {
    config_fail("game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header");
  }
  if (toml_has(g, "stack_base")) {
    cfg.stack_base = toml_read_hex(g, "stack_base", "game.stack_base");
  } else {
    // 0x38 follows the stack-size word; ordinary images leave it 0.
    const uint32_t word = image ? image->header.word(0x38) : 0;
    cfg.stack_base = word != 0 ? word : kDefaultStackBase;
  }
}

void read_game(GameTomlContext& ctx) {
  GameConfig& cfg = ctx.cfg;
  const toml::value* g = toml_opt_table(ctx.root, "game");
  // [game] wins when both blocks exist, the reverse of the BIOS profile reader.
  if (!g) g = toml_opt_table(ctx.root, "program");
  if (!g) config_fail("{}: missing [game] (or [program]) block", ctx.path);
  cfg.name = toml::find<std::string>(*g, "name");
  if (toml_has(*g, "id")) cfg.id = toml::find<std::string>(*g, "id");
  if (toml_has(*g, "region")) cfg.region = toml::find<std::string>(*g, "region");
  if (toml_has(*g, "players")) cfg.players = static_cast<int32_t>(toml::find<std::int64_t>(*g, "players"));
  if (toml_has(*g, "exe")) {
    // The text is also kept as written in the context, apart from the resolved path in cfg.exe.
    ctx.exe_text = toml::find<std::string>(*g, "exe");
  } else if (toml_has(*g, "rom")) {
    ctx.exe_text = toml::find<std::string>(*g, "rom");
  } else {
    config_fail("{}: [game] missing 'exe' or 'rom' field", ctx.path);
  }
  cfg.exe = resolved(cfg, ctx.exe_text);
  // Must follow the assignment of cfg.exe, because the header is read from that path.
  read_header_defaults(*g, cfg);
  // A discs list takes precedence, and a single disc beside it is then ignored. With neither key
  // the list stays empty without an error.
  if (toml_has(*g, "discs")) {
    for (const std::string& d : toml::find<std::vector<std::string>>(*g, "discs")) cfg.discs.push_back(resolved(cfg, d));
  } else if (toml_has(*g, "disc")) {
    cfg.discs.push_back(resolved(cfg, toml::find<std::string>(*g, "disc")));
  }
  if (toml_has(*g, "disc_serials")) cfg.disc_serials = toml::find<std::vector<std::string>>(*g, "disc_serials");
  if (toml_has(*g, "disc_crc")) {
    cfg.disc_crc = toml_read_hex(*g, "disc_crc", "game.disc_crc");
    // Zero is a possible checksum, so a separate flag records that one was given.
    cfg.has_disc_crc = 1;
  }
  if (toml_has(*g, "disc_sha1")) cfg.disc_sha1 = ascii_lower(toml::find<std::string>(*g, "disc_sha1"));
}

// An absent key and an empty text both come back as the empty string, which the checks in
// read_netplay treat as not set.
std::string read_lower(const toml::value& t, const char* key) {
  return toml_has(t, key) ? ascii_lower(toml::find<std::string>(t, key)) : std::string();
}

// Called only for a non-empty list and after the renderer has been read. Since a renderer itself
// requires local_viewport, passing the first test also implies that a viewport is set.
void check_width_sites(const GameConfig& cfg) {
  if (cfg.local_viewport_renderer != "projection") {
    config_fail("[netplay] local_viewport_width_sites requires projection renderer");
  }
  if (cfg.local_viewport_width_sites.size() > kLocalViewportWidthSitesMax) {
    config_fail("[netplay] local_viewport_width_sites supports at most 16 sites");
  }
  std::set<uint32_t> seen;
  for (uint32_t a : cfg.local_viewport_width_sites) {
    // A word address has its two low bits clear, so 0x80010002 is refused. The range is tested on
    // the physical address.
    if ((a & 3) != 0 || word_physical_address(a) >= kMainRamWindow) {
      config_fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
    }
    // Repeats are found by physical address, so the same word written with two different address
    // prefixes counts as a duplicate.
    if (!seen.insert(word_physical_address(a)).second) config_fail("[netplay] duplicate local_viewport_width_sites address");
  }
}

// Without the table every netplay field keeps its default. The combination checks come after the
// fields they depend on, so the order of reads here matters.
void read_netplay(GameTomlContext& ctx) {
  const toml::value* n = toml_opt_table(ctx.root, "netplay");
  if (!n) return;
  GameConfig& cfg = ctx.cfg;
  toml_read_flag(*n, "content_negotiation", cfg.content_negotiation);
  toml_read_flag(*n, "require_cue", cfg.require_cue);
  if (toml_has(*n, "required_tracks")) cfg.required_tracks = toml::find<std::int32_t>(*n, "required_tracks");
  if (toml_has(*n, "required_leadout_lba")) {
    cfg.required_leadout_lba = static_cast<int32_t>(toml::find<std::int64_t>(*n, "required_leadout_lba"));
    cfg.has_required_leadout = 1;
  }
  cfg.required_disc_fp = read_lower(*n, "required_disc_fp");
  if (toml_has(*n, "required_disc_fps")) {
    for (const std::string& fp : toml::find<std::vector<std::string>>(*n, "required_disc_fps")) {
      cfg.required_disc_fps.push_back(ascii_lower(fp));
    }
  }
  cfg.local_viewport = read_lower(*n, "local_viewport");
  if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split") {
    config_fail("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport);
  }
  cfg.local_viewport_aspect = read_lower(*n, "local_viewport_aspect");
  if (!cfg.local_viewport_aspect.empty()) {
    const std::string& a = cfg.local_viewport_aspect;
    if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive") {
      config_fail("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or \"adaptive\", got '{}'", a);
    }
    if (cfg.local_viewport.empty()) config_fail("[netplay] local_viewport_aspect requires local_viewport");
  }
  if (toml_has(*n, "local_viewport_width_sites")) {
    // Only stored at this point: the sites are valid solely with the "projection" renderer, which
    // is read next.
    cfg.local_viewport_width_sites =
        toml_read_hex_list(*n, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
  }
  cfg.local_viewport_renderer = read_lower(*n, "local_viewport_renderer");
  if (!cfg.local_viewport_renderer.empty()) {
    const std::string& r = cfg.local_viewport_renderer;
    if (r != "native_wide" && r != "projection") {
      config_fail("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'", r);
    }
    if (cfg.local_viewport.empty()) config_fail("[netplay] local_viewport_renderer requires local_viewport");
  }
  if (!cfg.local_viewport_width_sites.empty()) check_width_sites(cfg);
  const bool has_addr = toml_has(*n, "local_viewport_state_addr");
  const bool has_values = toml_has(*n, "local_viewport_state_values");
  // The two keys are useful only as a pair, so exactly one of them is an error; neither is fine.
  if (has_addr != has_values) {
    config_fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
  }
  if (has_addr) {
    if (cfg.local_viewport.empty()) config_fail("[netplay] local_viewport_state_addr requires local_viewport");
    cfg.local_viewport_state_addr =
        toml_read_hex(*n, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
    cfg.local_viewport_state_values =
        toml_read_hex_list(*n, "local_viewport_state_values", "netplay.local_viewport_state_values");
    // The pair test proves only that the key is present, so an explicit empty list has to be
    // caught separately.
    if (cfg.local_viewport_state_values.empty()) config_fail("[netplay] local_viewport_state_values must not be empty");
  }
}

}  // namespace

GameConfig load_game_config(const std::filesystem::path& path) {
  GameConfig cfg;
  cfg.config_path = host_resolve({}, path);
  const std::string shown = cfg.config_path.string();
  std::error_code ec;
  // With an error code, exists returns false instead of throwing when the status cannot be read,
  // so that case gives the same message.
  if (!std::filesystem::exists(cfg.config_path, ec)) config_fail("game config not found: {}", shown);
  cfg.project_root = find_project_root(cfg.config_path);

  toml::value root;
  try {
    root = toml_file_parse(cfg.config_path);
  } catch (const toml::syntax_error& e) {
    config_fail("TOML syntax error in {}: {}", shown, e.what());
  }

  // The readers share this context, and what they write to ctx.cfg lands in the local cfg returned
  // at the end.
  GameTomlContext ctx{root, shown, std::string(), cfg};
  // read_game comes first because it fills exe_text in the context. As each reader throws at its
  // first broken rule, this order also decides which of several mistakes is reported.
  read_game(ctx);
  read_netplay(ctx);
  read_riravuiler_inputs(ctx);
  read_offer_vulkan(ctx);
  read_data_shards(ctx);
  read_riravuiler_lists(ctx);
  read_vsync_query(ctx);
  read_widescreen_main(ctx);
  read_widescreen_cull(ctx);
  read_widescreen_layers(ctx);
  // This reader returns its own record and takes the root folder directly instead of going through
  // the context.
  cfg.runtime = parse_runtime_block(root, cfg.project_root);
  read_draw_distance_clamps(ctx);
  // Taken from this parse: game.toml is read once per start.
  cfg.fov_scale = projection_scale_from_game_toml(root);
  return cfg;
}

}  // namespace TrelvanV4
