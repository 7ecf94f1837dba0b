// Files the debug commands write for a client stay inside the working
// directory: the client is local but its paths are outside input.
#include "debug/debug_server.h"

#include "frontend/png_writer.h"

#include "core/diag_file.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool s_png_encode_fails = false;

}  // namespace

void debug_png_set_encode_failure(int on) { s_png_encode_fails = on != 0; }

// The rules and the write itself are the diagnostic files' own; a client's
// path is always relative, so an absolute one is refused here.
bool debug_path_allowed(const char* path) { return diag_path_allowed(path); }

bool debug_make_dir(const char* path) { return diag_make_dir(path); }

bool debug_write_file(const char* path, const void* bytes, size_t length) {
  return diag_path_allowed(path) && diag_write_file(path, bytes, length);
}

int debug_write_png_rgb(const char* path, const u8* rgb, u32 width, u32 height) {
  if (!debug_path_allowed(path)) return DEBUG_PNG_CANNOT_OPEN;
  // Encoded in memory first, so the file is written whole through
  // debug_write_file or not at all.
  char* data = nullptr;
  size_t size = 0;
  FILE* mem = open_memstream(&data, &size);
  if (!mem) return DEBUG_PNG_ENCODE_FAILED;
  const int encoded = png_write_rgb(mem, rgb, width, height);
  const bool closed = std::fclose(mem) == 0;
  int result = DEBUG_PNG_OK;
  if (!encoded || !closed || s_png_encode_fails)
    result = DEBUG_PNG_ENCODE_FAILED;
  else if (!debug_write_file(path, data, size))
    result = DEBUG_PNG_CANNOT_OPEN;
  std::free(data);
  return result;
}
