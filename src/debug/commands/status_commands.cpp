// Handlers of the status debug commands.
#include "debug/debug_command_handlers.h"

DEBUG_COMMAND_NOT_BUILT(handle_xlate)
DEBUG_COMMAND_NOT_BUILT(handle_game_options)
DEBUG_COMMAND_NOT_BUILT(handle_mod_counters)
DEBUG_COMMAND_NOT_BUILT(handle_resident_status)
DEBUG_COMMAND_NOT_BUILT(handle_netplay_status)
DEBUG_COMMAND_NOT_BUILT(handle_resident_events)
