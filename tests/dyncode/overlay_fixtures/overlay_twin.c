/* Native twins of the guest functions in overlay_guest/twin.s, built as two
 * libraries: A holds add7 (func_80100000), B holds add100 (func_80101000).
 * The test reaches the controls below through its own handle on the loaded
 * library. Every twin counts its calls; what else A does is chosen by mode. */
#include <stdint.h>

#if defined(TWIN_A)
#define TWIN_NAME "A"
#elif defined(TWIN_B)
#define TWIN_NAME "B"
#else
#define TWIN_NAME "C"
#endif

typedef struct {
  uint32_t r[32];
  uint32_t pc;
} TwinCtx; /* the leading words of the runtime's CPUState */

typedef void (*LogFn)(const char* line);
typedef void (*GuestCallFn)(void* ctx, uint32_t address, uint32_t return_address);
typedef void (*CheckFn)(void* ctx, uint32_t resume);
typedef void (*BadEntryFn)(void* ctx, uint32_t address, uint32_t value);
typedef void (*WriteFn)(uint32_t address, uint32_t value);
typedef uint32_t (*ReadFn)(uint32_t address);
typedef void (*AdvanceFn)(uint32_t cycles);
typedef void (*HookFn)(void);

enum { MODE_PLAIN, MODE_STORE_SELF, MODE_CALL_B, MODE_BAD_ENTRY, MODE_CHECKS, MODE_WRONG_V0, MODE_CYCLES, MODE_HOOK };

static const void* const* s_table;
static unsigned s_calls;
static int s_mode;
static int s_checks;
static LogFn s_log;
static uint32_t s_entry_pc;
static HookFn s_hook;

static void note(const char* line) {
  if (s_log) s_log(line);
}

unsigned overlay_abi(void) { return 0x0002001Eu; }
void overlay_init(const void* const* table) { s_table = table; }
void overlay_flush_cycles(void) { note(TWIN_NAME " flush"); }

unsigned twin_calls(void) { return s_calls; }
uint32_t twin_entry_pc(void) { return s_entry_pc; }
void twin_set_mode(int mode, int checks) {
  s_mode = mode;
  s_checks = checks;
}
void twin_set_log(LogFn log) { s_log = log; }
void twin_set_hook(HookFn hook) { s_hook = hook; }

#ifdef TWIN_A
void func_80100000(void* p) {
  TwinCtx* ctx = (TwinCtx*)p;
  ++s_calls;
  s_entry_pc = ctx->pc;
  note("A code");
  const uint32_t ra = ctx->r[31];
  switch (s_mode) {
    case MODE_STORE_SELF: {
      /* The CPUState's write_word pointer lies 0x218 bytes in. */
      WriteFn write = *(WriteFn*)((char*)p + 0x218);
      write(0x80100004u, 0x24820007u); /* the same word: still a store into itself */
      break;
    }
    case MODE_CALL_B:
      ((GuestCallFn)s_table[0])(p, 0x80101000u, ra);
      note("A back");
      ctx->r[2] -= 93; /* B gave a0 + 100 */
      ctx->pc = ra;
      return;
    case MODE_BAD_ENTRY:
      ((BadEntryFn)s_table[16])(p, 0x80100000u, 0xBAD);
      return;
    case MODE_CHECKS:
      for (int i = 0; i < s_checks; ++i) ((CheckFn)s_table[1])(p, ra);
      break;
    case MODE_WRONG_V0:
      ctx->r[2] = ctx->r[4] + 8;
      ctx->pc = ra;
      return;
    case MODE_CYCLES:
      ((AdvanceFn)s_table[3])((uint32_t)s_checks);
      break;
    case MODE_HOOK:
      if (s_hook) s_hook();
      break;
    default:
      break;
  }
  ctx->r[2] = ctx->r[4] + 7;
  ctx->pc = ra;
}
#elif defined(TWIN_B)
void func_80101000(void* p) {
  TwinCtx* ctx = (TwinCtx*)p;
  ++s_calls;
  note("B code");
  ctx->r[2] = ctx->r[4] + 100;
  ctx->pc = ctx->r[31];
}
#else
void func_80102000(void* p) {
  TwinCtx* ctx = (TwinCtx*)p;
  ++s_calls;
  ctx->r[2] = (*(ReadFn*)((char*)p + 0x210))(0x1F801070u); /* read_word lies 0x210 in */
  ctx->pc = ctx->r[31];
}
#endif
