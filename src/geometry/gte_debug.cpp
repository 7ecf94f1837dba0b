// Debug entries of the geometry engine. It keeps no diagnostic rings or
// statistics, so every getter reports nothing; the debug server still finds a
// target for each of its queries.
#include "geometry/gte.h"

namespace {

int empty_json(char* out, int size) {
  if (out && size != 0) out[0] = '\0';
  return 0;
}

}  // namespace

u64 gte_get_exec_count(void) { return 0; }
u64 gte_rtp_ring_total(void) { return 0; }
u64 gte_latch_total(void) { return 0; }
u64 gte_intpl_ring_total(void) { return 0; }
int gte_intpl_ring_dump_json(char* out, int size) { return empty_json(out, size); }
int gte_fstat_dump_json(char* out, int size) { return empty_json(out, size); }
int gte_latch_dump_json(char* out, int size) { return empty_json(out, size); }
int gte_rtp_ring_dump_json(char* out, int size) { return empty_json(out, size); }
