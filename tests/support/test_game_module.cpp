/*
 * A fixed table of guest functions and one text range, held in file-level state, answer the
 * runtime's module entry points. Tests reset, set the range and add functions, then bind; later
 * additions show at once because each query searches the live table.
 */
#include "support/test_game_module.h"

namespace {

struct Function {
  u32 physical;
  PsxGuestFn fn;
  u32 exact;  // non-zero: answers only to this guest address, not its aliases
};

Function s_functions[kTestGameFunctionCapacity];
u32 s_function_count = 0;
u32 s_text_lo = 0;
u32 s_text_hi = 0;
u32 s_runs = 0;

constexpr u32 phys(u32 address) { return address & 0x1FFFFFFF; }

const Function* find(u32 address) {
  for (u32 i = 0; i < s_function_count; ++i) {
    const Function& f = s_functions[i];
    // Masking makes 0x80010000 and 0xA0010000 both 0x00010000, so a plain entry answers either,
    // while an exact one answers only its own address. The first match wins.
    if (f.exact != 0 ? f.exact == address : f.physical == phys(address)) return &f;
  }
  return nullptr;
}

u32 compiled(CPUState* ctx, u32 address) {
  const Function* f = find(address);
  if (f == nullptr) return 0;
  ++s_runs;
  f->fn(ctx);
  return 1;
}

u32 in_text(u32 address) { return phys(address) >= s_text_lo && phys(address) < s_text_hi ? 1 : 0; }
u32 is_entry(u32 address) { return find(address) != nullptr ? 1 : 0; }
u32 native_ok(u32 address) { return in_text(address); }

const PsxGameModuleEntries s_entries = {compiled, in_text, is_entry, native_ok, native_ok};

}  // namespace

extern "C" {

void test_game_module_reset(void) {
  s_function_count = 0;
  s_text_lo = s_text_hi = 0;
  s_runs = 0;
}

// Both bounds are compared with masked addresses, so they must already be physical: a lo of
// 0x80010000 would match nothing.
void test_game_module_set_text(u32 lo, u32 hi) {
  s_text_lo = lo;
  s_text_hi = hi;
}

int test_game_module_add(u32 address, PsxGuestFn fn) {
  if (s_function_count >= kTestGameFunctionCapacity || fn == nullptr) return 0;
  s_functions[s_function_count++] = Function{phys(address), fn, 0};
  return 1;
}

// Address 0 is refused because a zero exact field marks an entry that matches by physical address.
int test_game_module_add_exact(u32 address, PsxGuestFn fn) {
  if (s_function_count >= kTestGameFunctionCapacity || fn == nullptr || address == 0) return 0;
  s_functions[s_function_count++] = Function{phys(address), fn, address};
  return 1;
}

u32 test_game_module_compiled_runs(void) { return s_runs; }

const PsxGameModuleEntries* test_game_module_entries(void) { return &s_entries; }

int test_game_module_bind_in_process(void) { return psx_game_module_bind(&s_entries); }

}  // extern "C"
