// The mod runtime's side of the launcher's Mods view: the one provider table
// the launcher lists, edits and commits mods through, and the switch that
// conceals features marked hidden. Everything the table's functions read or
// change belongs to the runtime state (the catalogue, the preview plan and the
// error text); the table itself holds nothing else.
#pragma once
#include "launcher/launcher_mod_provider.h"

namespace TrelvanV4 {

// The table; the same address on every call. Only the runtime writes it.
const RiravuLauncherCModProvider* mod_runtime_launcher_provider();

// Writes 0 or 1 into the table's hide_hidden_features.
void mod_runtime_set_hide_hidden_features(bool hide);

}  // namespace TrelvanV4
