// The field-of-view scale a game configuration asks for: game.toml's
// [video] fov_scale.
#pragma once
#include "config/toml_file.h"
#include "core/psx_types.h"

// [video] fov_scale of the TOML file at path (an integer or a float in
// (0, 8]); 1.0 when the table or key is absent. Anything unusable (not a
// number, out of range, a [video] that is no table, a file that cannot be
// read or parsed) is reported on standard error and gives 1.0.
PSX_EXPORT double psx_projection_scale_load_config(const char* path);

// The same from game.toml as already parsed: start-up reads the file once
// and takes the scale from that parse. Reports and falls back as above.
double projection_scale_from_game_toml(const toml::value& root);
