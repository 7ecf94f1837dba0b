// The readiness report for outside tools (see codegen_entry.h): one JSON
// object on standard output, one member per line, and nothing else there.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/toml_file.h"
#include "core/player_file.h"
#include "host/codegen/codegen_entry.h"
#include "host/codegen/codegen_host.h"
#include "host/codegen/toolchain_pack.h"

namespace {

constexpr const char* kOverlayCacheKey = "overlay_cache";

// -1 when the line does not set the key, else 1 for true and 0 for false.
int overlay_cache_line_value(const char* line) {
    // Worked example: "  overlay_cache = true # on" skips to the key, then to '=', then compares
    // four characters at "true" and gives 1; "overlay_cache = false" gives 0. The '=' test also
    // keeps a longer key out: "overlay_cache_dir = x" stops at '_' and gives -1.
    const char* s = codegen_skip_blanks(line);
    const size_t key = std::strlen(kOverlayCacheKey);
    if (std::strncmp(s, kOverlayCacheKey, key) != 0) return -1;
    s = codegen_skip_blanks(s + key);
    if (*s != '=') return -1;
    return std::strncmp(codegen_skip_blanks(s + 1), "true", 4) == 0 ? 1 : 0;
}

// Member names are fixed texts without characters JSON escapes.
void member(const char* name) { std::printf("  \"%s\": ", name); }

// JSON allows no comma after the final member, so exactly one call in the report passes last as
// true.
void end_member(bool last) { std::fputs(last ? "\n" : ",\n", stdout); }

void string_member(const char* name, const char* value, bool last = false) {
    member(name);
    host_json_str(value);
    end_member(last);
}

void literal_member(const char* name, const char* literal, bool last = false) {
    member(name);
    std::fputs(literal, stdout);
    end_member(last);
}

void bool_member(const char* name, bool value, bool last = false) {
    literal_member(name, value ? "true" : "false", last);
}

// The message goes out unescaped, so callers pass fixed text without quotes or backslashes. Call
// it only before the report's opening brace, or standard output would hold two objects.
[[noreturn]] void fail(const char* message) {
    std::printf("{\"error\": \"%s\"}\n", message);
    std::fflush(stdout);
    std::exit(1);
}

bool toolchain_ready_now() {
    // Cleared first, so that the note reported afterwards cannot be text left from before this
    // check.
    g_toolchain_note[0] = '\0';
    activate_toolchain_path();
    return host_portable_cmake_ready() && host_system_compiler_ready();
}

// Every answer is gathered before the first brace is printed, which leaves fail() free to write
// its own object instead. Ends the process: 1 for an error object, 2 for a report with sources
// missing, 0 otherwise.
[[noreturn]] void print_report(const CodegenConfig* config) {
    if (!codegen_config_valid(config)) fail("no codegen host config linked");
    const bool missing = trelvan_codegen_host_sources_missing(config) != 0;
    if (!g_project_root[0]) fail("project root not found");

    char dispatch[kCodegenPathBytes];
    // A path that does not fit counts as not present; the && keeps the unfilled buffer from being
    // looked up.
    const bool dispatch_present = join_path(dispatch, sizeof dispatch, g_project_root,
                                            codegen_game_dispatch(config)) &&
                                  codegen_exists_as_file(dispatch);
    const bool backends_present = !bios_backends_missing();
    const bool overlay_cache = codegen_overlay_cache_configured(g_project_root);
    const bool toolchain_ready = toolchain_ready_now();

    std::fputs("{\n", stdout);
    string_member("display_name", codegen_display_name(config));
    string_member("project_root", g_project_root);
    string_member("expected_bios_stem", "");
    string_member("expected_bios_id", "");
    // Written as a literal because string_member is for text values, while this is JSON's bare
    // null.
    literal_member("expected_bios_crc32", "null");
    string_member("game_dispatch", codegen_game_dispatch(config));
    bool_member("game_dispatch_present", dispatch_present);
    bool_member("bios_backends_present", backends_present);
    bool_member("sources_missing", missing);
    bool_member("overlay_cache_configured", overlay_cache);
    bool_member("toolchain_ready", toolchain_ready);
    string_member("toolchain_note", g_toolchain_note, true);
    std::fputs("}\n", stdout);
    std::fflush(stdout);
    std::exit(missing ? 2 : 0);
}

}  // namespace

bool codegen_overlay_cache_configured(const char* root) {
    char path[kCodegenPathBytes];
    if (!root || !root[0] || !join_path(path, sizeof path, root, "game.toml")) return false;
    bool configured = false;
    // Within game.toml's own size cap, checked before a byte is read; a pipe
    // at the path is refused without waiting for a writer.
    TrelvanV4::player_file_each_line(
        path, TrelvanV4::kTomlFileMaxBytes, kCodegenConfigLineBytes - 1,
        [&](char* line) {
            const int value = overlay_cache_line_value(line);
            // A line without the key (-1) changes nothing, so the last line that sets it wins:
            // true followed by false ends as false.
            if (value >= 0) configured = value == 1;
        },
        nullptr);
    return configured;
}

int trelvan_codegen_host_forward_if_built(const CodegenConfig* config, int argc, char** argv) {
    codegen_absolutize_path_variables(config);
    for (int i = 1; argv && i < argc; ++i) {
        // print_report never returns, so the first match ends the program and the return below is
        // reached only without the switch.
        if (argv[i] && std::strcmp(argv[i], kCodegenSelfCheckSwitch) == 0) print_report(config);
    }
    return 0;
}
