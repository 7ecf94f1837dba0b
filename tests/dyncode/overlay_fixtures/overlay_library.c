/* An overlay library as the compile step makes one, built in variants that
 * each leave one export out or answer another word (see the CMake list):
 * ABI word, pair id, init, 4096 functions func_801XYZ00 and the cycle flush.
 * Its functions only count their calls; init keeps the table it is given. */
#ifndef ABI_WORD
#define ABI_WORD 0x0002001Eu
#endif
#ifndef PAIR_ID
#define PAIR_ID 0x1122334455667788ull
#endif

static const void* s_table;
static unsigned s_calls;
static unsigned s_flushes;

#ifndef NO_ABI
unsigned overlay_abi(void) { return ABI_WORD; }
#endif
#ifndef NO_PAIR
unsigned long long overlay_pair_id(void) { return PAIR_ID; }
#endif
#ifndef NO_INIT
void overlay_init(const void* table) { s_table = table; }
#endif
#ifndef NO_FLUSH
void overlay_flush_cycles(void) { ++s_flushes; }
#endif

#ifdef MARK_ON_LOAD
/* A library's constructor runs the moment it is loaded, before any export is
 * asked anything: this one leaves a line in the file the test names, so a
 * test sees whether the loader ever opened it. */
#include <stdio.h>
#include <stdlib.h>
__attribute__((constructor)) static void mark_on_load(void) {
  const char* path = getenv("SKARVEL_TEST_LOAD_MARK");
  FILE* f = path ? fopen(path, "a") : NULL;
  if (f) {
    fputs("loaded\n", f);
    fclose(f);
  }
}
#endif

const void* fixture_table(void) { return s_table; }
unsigned fixture_calls(void) { return s_calls; }

#define FN(x, y, z) \
  void func_801##x##y##z##00(void* ctx) { (void)ctx; ++s_calls; }
#define FN_Z(x, y) \
  FN(x, y, 0) FN(x, y, 1) FN(x, y, 2) FN(x, y, 3) FN(x, y, 4) FN(x, y, 5) FN(x, y, 6) FN(x, y, 7) \
  FN(x, y, 8) FN(x, y, 9) FN(x, y, A) FN(x, y, B) FN(x, y, C) FN(x, y, D) FN(x, y, E) FN(x, y, F)
#define FN_Y(x) \
  FN_Z(x, 0) FN_Z(x, 1) FN_Z(x, 2) FN_Z(x, 3) FN_Z(x, 4) FN_Z(x, 5) FN_Z(x, 6) FN_Z(x, 7) \
  FN_Z(x, 8) FN_Z(x, 9) FN_Z(x, A) FN_Z(x, B) FN_Z(x, C) FN_Z(x, D) FN_Z(x, E) FN_Z(x, F)
FN_Y(0) FN_Y(1) FN_Y(2) FN_Y(3) FN_Y(4) FN_Y(5) FN_Y(6) FN_Y(7)
FN_Y(8) FN_Y(9) FN_Y(A) FN_Y(B) FN_Y(C) FN_Y(D) FN_Y(E) FN_Y(F)
