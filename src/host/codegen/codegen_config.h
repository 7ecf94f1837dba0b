// The game descriptor that parameterises the game-neutral codegen host for
// this game, and the defaults its null or empty fields take.
#pragma once

struct CodegenConfig {
    const char* display_name;
    const char* project_root_env;
    const char* build_dir_env;
    const char* force_setup_env;
    const char* cli_script;
    const char* root_marker;
    const char* config_file;
    const char* game_dispatch;
    const char* build_dir_name;
    const char* cmake_target;  // required
    const char* exe_basename;  // required
    const char* rebuild_help;
    const char* helper_rebuild_help;
    const char* generate_only_help;
};
static_assert(sizeof(CodegenConfig) == 14 * sizeof(const char*));

extern const CodegenConfig kCodegenConfig;

// Valid when both required fields are present; every host entry point does
// nothing with an invalid descriptor.
bool codegen_config_valid(const CodegenConfig* config);

// The field's value, or its default when the descriptor or the field is null
// or empty. (cmake_target and exe_basename have no default: null.)
const char* codegen_display_name(const CodegenConfig* config);
const char* codegen_project_root_env(const CodegenConfig* config);
const char* codegen_build_dir_env(const CodegenConfig* config);
const char* codegen_force_setup_env(const CodegenConfig* config);
const char* codegen_cli_script(const CodegenConfig* config);
const char* codegen_root_marker(const CodegenConfig* config);
const char* codegen_config_file(const CodegenConfig* config);
const char* codegen_game_dispatch(const CodegenConfig* config);
const char* codegen_rebuild_help(const CodegenConfig* config);
const char* codegen_generate_only_help(const CodegenConfig* config);

// The generator script looked for when the descriptor's is absent.
inline constexpr const char* kCodegenDefaultCliScript = "trelvan/trelvan_cli.py";
