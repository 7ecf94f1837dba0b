// The local debug server: a loopback TCP port on which outside tools send one
// request line per connection. An I/O thread accepts and reads; the emulation
// thread picks the line up at its poll points, runs the command and hands the
// reply back for the I/O thread to send.
#pragma once
#include "core/psx_types.h"

#include <cstddef>
#include <cstdio>
#include <functional>

extern "C" {

// Starts listening on 127.0.0.1 (port <= 0 keeps 4370). Failures are printed;
// a second call while listening does nothing.
PSX_EXPORT void debug_server_init(int port);
// No connection state is kept: always 0.
PSX_EXPORT int debug_server_is_connected(void);
// Guest ra / sp of the registered CPU context, 0 while none is registered.
PSX_EXPORT u32 debug_guest_ra(void);
PSX_EXPORT u32 debug_guest_sp(void);
// FMV-quiet flag: while 1 the frame recorder records nothing. PSX_DEBUG_FMV_QUIET
// starting with "0" makes the setter always store 0.
PSX_EXPORT void debug_server_set_fmv_quiet(int on);
PSX_EXPORT int debug_server_fmv_quiet(void);

}  // extern "C"

// ---- Request dispatch (emulation thread) ----------------------------------

// A command handler: request id and the whole request line.
typedef void (*DebugHandler)(int id, const char* line);
struct DebugCommand {
  const char* name;
  DebugHandler handler;
};
// Number of named commands in the table (a null-named entry follows them).
inline constexpr int kDebugCommandCount = 336;
extern const DebugCommand s_commands[kDebugCommandCount + 1];

// Longest request line in characters (the buffers hold one more for the NUL).
inline constexpr size_t kDebugLineMax = 8191;
// Reply buffer: starts at 64 KiB and doubles up to 64 MiB.
inline constexpr size_t kDebugReplyInitial = 65536;
inline constexpr size_t kDebugReplyMax = 67108864;

// String argument of key: a quoted value as it is, or a bare token; a bare
// all-digit token is rewritten as "0x%llX" (refused within a command when it
// passes 64 bits or the buffer). Null when the key is absent.
PSX_EXPORT char* json_get_str(const char* line, const char* key, char* out, unsigned size);
// Integer argument of key (strtol base 0, quotes allowed); def when absent or
// not a number. Within a command, a number beyond int or no whole number
// ("1e10", "1.5") is refused: the command answers with the reason instead
// of running on a wrapped or cut value.
PSX_EXPORT int json_get_int(const char* line, const char* key, int def);

// Reply lines; dropped outside a running command.
PSX_EXPORT void debug_server_send_line(const char* text);
PSX_EXPORT void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// {"id":N,"ok":true}
PSX_EXPORT void send_ok(int id);
// {"id":N,"ok":false,"error":"message"} with the message JSON-escaped.
PSX_EXPORT void send_error(int id, const char* message);

// Runs one request line against a command table (the service point passes
// s_commands): empties the reply, reads the name and id, runs the handler or
// the unknown-command line. Returns the reply text (NUL-terminated) and its
// length; the text stays valid until the next request.
PSX_EXPORT const char* debug_dispatch_line(const char* line, const DebugCommand* table, size_t* length);

// ---- Files written for a client ----------------------------------------------

// True when path names a file inside the working directory: relative, no ".."
// component, no symbolic link on the way nor as the file itself (nor a FIFO or
// a hard link to a file elsewhere), its folder present. Every path a command
// writes (or hands to another writer) passes here; the writers it is handed
// to write through debug_write_file_with, which checks it again on open
// folders and keeps the player's files.
PSX_EXPORT bool debug_path_allowed(const char* path);
// Makes the folder path with any missing parents, inside the working
// directory: relative, no ".." component, no symbolic link on the way. True
// when the folder is there afterwards.
PSX_EXPORT bool debug_make_dir(const char* path);
// Writes bytes to path (checked as above) through a temporary beside it,
// renamed over it when complete. False when refused or not written. A file
// already at path is replaced only when this run's debug writes made it;
// any other is refused (errno EEXIST).
PSX_EXPORT bool debug_write_file(const char* path, const void* bytes, size_t length);
// The same rule for every debug output, whoever writes it (the census, the
// fingerprint and event logs, the renderer's dumps, present shots, a launcher
// script's shots): a file already at path is replaced only when this run's
// debug writes made it. `fill` writes the content; the path is checked as
// core/diag_file.h's diag_write_file_with checks it (an absolute one is the
// program's own: a test's folder, a developer's script).
bool debug_write_file_with(const char* path, const std::function<bool(std::FILE*)>& fill);
// Writes an RGB picture (3 bytes a pixel) as a PNG file to path, checked and
// written as above.
enum DebugPngResult : int { DEBUG_PNG_OK = 0, DEBUG_PNG_CANNOT_OPEN = 1, DEBUG_PNG_ENCODE_FAILED = 2 };
PSX_EXPORT int debug_write_png_rgb(const char* path, const u8* rgb, u32 width, u32 height);
// The PNG file of a debug output the program names itself (the renderer's
// dumps into a folder a client chose, present shots, a launcher script's
// shots), written through debug_write_file_with: 1 when written whole.
int debug_save_png_rgb(const char* path, const u8* rgb, u32 width, u32 height);
// Test seam: while on, every PNG encode counts as failed (nothing is written).
extern "C" SKARVEL_TEST_SEAM void debug_png_set_encode_failure(int on);
