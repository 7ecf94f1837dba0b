// What the host frame and its pause loops use of the input subsystem: pad
// configuration, pad sampling, keyboard bindings, host hotkeys, the mouse
// policy and mod controller sources.
#pragma once
#include "frontend/input/controller_sources.h"
#include "frontend/input/host_keymap.h"
#include "frontend/input/keybinds.h"
#include "frontend/input/mouse_policy.h"
#include "frontend/input/pad_config.h"
#include "frontend/input/pad_sampler.h"
