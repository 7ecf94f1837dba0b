// Every debug command's handler, one per table entry (four pairs of names
// share one). Each family of commands defines its handlers in its own file
// under debug/commands/; a command whose family is not part of this build is
// defined with DEBUG_COMMAND_NOT_BUILT and answers like an unknown name.
#pragma once
#include "debug/debug_server.h"

#define DEBUG_COMMAND(name, handler) void handler(int id, const char* line);
#include "debug/debug_command_names.inc"
#undef DEBUG_COMMAND

// The reply of a name the table does not hold ("unknown command").
void debug_reply_unknown_command(int id, const char* line);

#define DEBUG_COMMAND_NOT_BUILT(handler) \
  void handler(int id, const char* line) { debug_reply_unknown_command(id, line); }
