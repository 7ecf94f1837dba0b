// This game's codegen descriptor and the field defaults.
#include "host/codegen/codegen_config.h"

// Holds this game's descriptor and the accessors through which a descriptor's fields are read.
// Each accessor made by CODEGEN_FIELD passes its field to or_default, so a null descriptor, a null
// field and an empty string all end at the same fallback text. build_dir_name and
// helper_rebuild_help have no accessor here, so code that uses them gets the raw field with no
// default.
const CodegenConfig kCodegenConfig = {
    .display_name = "Skarvel",
    .project_root_env = "SKARVEL_PROJECT_ROOT",
    .build_dir_env = "SKARVEL_BUILD_DIR",
    .force_setup_env = "SKARVEL_FORCE_SETUP",
    .cli_script = "trelvan/trelvan_cli.py",
    .root_marker = "game.toml",
    .config_file = "game.toml",
    .game_dispatch = "generated/SCUS_913.46_dispatch.c",
    .build_dir_name = "build-release",
    .cmake_target = "psx-runtime",
    .exe_basename = "Skarvel",
    .rebuild_help =
        "Uses your legal disc with the local trelvan SDK to generate BIOS + game C, then builds the game with cmake "
        "and restarts into it.",
    .helper_rebuild_help =
        "Uses your legal disc with the local trelvan SDK to generate BIOS + game C, then quits and rebuilds via a "
        "helper. Start the built game once the helper has finished.",
    .generate_only_help =
        "Uses your legal disc with the local trelvan SDK to generate BIOS + game C. No build folder was found: build "
        "the game yourself with cmake, then start the executable it makes.",
};

namespace {

// Hands back one of the two pointers and copies nothing, so the result lives as long as the string
// it came from.
const char* or_default(const char* value, const char* fallback) { return value && *value ? value : fallback; }

}  // namespace

// The descriptor is tested first, so a null one gives false before a field is read.
bool codegen_config_valid(const CodegenConfig* config) {
    return config && config->cmake_target && config->exe_basename;
}

// The null test sits inside the macro because config->field is evaluated before or_default is
// entered.
#define CODEGEN_FIELD(fn, field, fallback) \
    const char* fn(const CodegenConfig* config) { return or_default(config ? config->field : nullptr, fallback); }

// With kCodegenConfig this gives "Skarvel"; with a null descriptor it gives "Game".
CODEGEN_FIELD(codegen_display_name, display_name, "Game")
CODEGEN_FIELD(codegen_project_root_env, project_root_env, "TRELVAN_PROJECT_ROOT")
CODEGEN_FIELD(codegen_build_dir_env, build_dir_env, "TRELVAN_BUILD_DIR")
CODEGEN_FIELD(codegen_force_setup_env, force_setup_env, "TRELVAN_FORCE_SETUP")
CODEGEN_FIELD(codegen_cli_script, cli_script, kCodegenDefaultCliScript)
CODEGEN_FIELD(codegen_root_marker, root_marker, "game.toml")
CODEGEN_FIELD(codegen_config_file, config_file, "game.toml")
CODEGEN_FIELD(codegen_game_dispatch, game_dispatch, "generated/SLUS_042.17_dispatch.c")
CODEGEN_FIELD(codegen_rebuild_help, rebuild_help,
              "Uses your disc with the local trelvan SDK to regenerate generated/, then runs cmake --build and "
              "restarts.")
CODEGEN_FIELD(codegen_generate_only_help, generate_only_help,
              "Regenerates generated/ with the local trelvan SDK. Build dir could not be resolved \xE2\x80\x94 "
              "rebuild manually, then relaunch.")

#undef CODEGEN_FIELD
