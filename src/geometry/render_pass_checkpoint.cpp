// The render-pass checkpoint and the verifier's state hash.
#include "geometry/render_pass_checkpoint.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/bus.h"
#include "core/checksums.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/dma.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/interrupts.h"
#include "core/io_registers.h"
#include "core/memory.h"
#include "core/root_counters.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "geometry/gte_enhancement_hooks.h"
#include "gpu/gpu_state_section.h"

namespace {

// Saves machine state ahead of a render pass, puts it back afterwards, and tells whether anything
// was left different. A take fills one static record plus RAM and DMA vectors that outlive the
// pass; restore and the two nesting comparisons read that record without checking it, so a
// successful take must come first. The comparisons sample the live counters into the same struct
// type and walk one field table. The state hash reads the live machine rather than the record, so
// hashes from two moments can be compared.
constexpr u32 kScratchpadBytes = 1024;

struct Timers {
  u16 values[3];
  u32 modes[3];
  u16 targets[3];
  u32 states[3];
  u32 accumulators[3];
};

struct Checkpoint {
  CPUState cpu;
  // Size at the time of the take; restore copies back this many bytes instead of asking for the
  // current size.
  u32 ram_bytes;
  u8 scratchpad[kScratchpadBytes];
  u32 icache[PSX_ICACHE_WORDS];
  u32 i_stat, i_mask;
  u32 since_vblank;
  Timers timers;
  u32 dma_bytes;
  u64 store_count, mmio_count;
  u32 last_store_pc, current_func;
  s32 dispatch_depth, call_bail;
  RenderPassNesting nesting;
};

// The only instance: a second take overwrites the first, so checkpoints cannot be nested.
Checkpoint s_ck;
// Grown to the active RAM size, never shrunk: the copy costs no allocation
// after the first pass.
std::vector<u8> s_ram_copy;
// dma_snapshot_bytes() bytes, made once.
std::vector<u8> s_dma_copy;
// The hash's own DMA image (the checkpoint's must stay as saved).
std::vector<u8> s_dma_hash;

void get_timers(Timers* t) { timers_get_snapshot(t->values, t->modes, t->targets, t->states, t->accumulators); }

}  // namespace

// Each full 8-byte word is xored in and multiplied once, so the result differs from byte-wise
// FNV-1a over the same data. 20 bytes make two word steps and then four byte steps. How data is
// split across calls matters too: two calls of 4 bytes do not equal one call of 8.
u64 render_pass_hash_words(u64 h, const void* data, size_t length) {
  const u8* p = static_cast<const u8*>(data);
  size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    u64 w;
    // Copying instead of casting the pointer keeps this valid for data of any alignment.
    std::memcpy(&w, p + i, 8);
    h = (h ^ w) * PSX_FNV_PRIME;
  }
  return psx_fnv1a64_update(h, p + i, length - i);
}

// Serves both the take and the later comparisons. A counter added here also needs a line in
// restore, and a row in the field table if a difference should be noticed.
void render_pass_nesting_now(RenderPassNesting* n) {
  if (!n) return;
  n->call_unit_depth = g_call_unit_depth;
  n->dma_exec_depth = g_dma_exec_depth;
  n->dma_cur_ch = g_dma_cur_ch;
  n->host_store_depth = g_host_store_depth;
  n->dma_cur_madr = g_dma_cur_madr;
  n->dma_cur_bcr = g_dma_cur_bcr;
  n->dma_initiator_pc = g_dma_initiator_pc;
  n->interp_active = g_dirty_interp_active;
  n->exec_phase = g_exec_phase;
  n->precise_mode = g_precise_mode;
  n->safe_resume_pc = g_dirty_safe_resume_pc;
  dirty_ram_ld_delay_save(&n->load_delay);
  overlay_loader_native_nesting(&n->overlay_depth, &n->overlay_inprogress);
  n->flush = g_overlay_flush_pending_cycles;
  mod_runtime_function_entry_context_save(&n->mod_entry);
  gte_render_pose_get(&n->pose);
  dirty_ram_span_get(&n->span_lo, &n->span_hi);
}

const RenderPassNesting* render_pass_checkpoint_nesting(void) { return &s_ck.nesting; }

// Returns 1 on success. The steps that can fail on memory come first, so those failures leave the
// record as it was; a failure of the DMA write comes after part of it has been overwritten. After
// a 0 the record must therefore not be restored.
int render_pass_checkpoint_take(const CPUState* cpu, const char** reason) {
  const char* why = nullptr;
  if (reason) *reason = nullptr;
  if (!cpu) why = "checkpoint";
  const u32 ram_bytes = memory_get_ram_bytes();
  if (!why && s_ram_copy.size() < ram_bytes) {
    try {
      s_ram_copy.resize(ram_bytes);
    } catch (const std::bad_alloc&) {
      why = "checkpoint_ram";
    }
  }
  // Sized by the first take only. The size is asked for again before the write below, which
  // refuses an image that has outgrown this buffer.
  if (!why && s_dma_copy.empty()) {
    try {
      s_dma_copy.resize(dma_snapshot_bytes());
    } catch (const std::bad_alloc&) {
      why = "checkpoint_dma";
    }
  }
  // Runs only when the buffers are ready, so a failed allocation never leaves a GPU checkpoint
  // behind.
  if (!why && !gpu_pass_checkpoint_save()) why = "checkpoint_gpu";
  if (why) {
    if (reason) *reason = why;
    return 0;
  }
  s_ck.cpu = *cpu;
  s_ck.ram_bytes = ram_bytes;
  std::memcpy(s_ram_copy.data(), memory_get_ram_ptr(), ram_bytes);
  std::memcpy(s_ck.scratchpad, memory_get_scratchpad_ptr(), kScratchpadBytes);
  std::memcpy(s_ck.icache, g_psx_icache_tv, sizeof s_ck.icache);
  s_ck.i_stat = i_stat;
  s_ck.i_mask = i_mask;
  s_ck.since_vblank = interrupts_get_cycles_since_vblank();
  get_timers(&s_ck.timers);
  s_ck.dma_bytes = dma_snapshot_bytes();
  if (s_ck.dma_bytes > s_dma_copy.size() || !dma_snapshot_write(s_dma_copy.data())) {
    if (reason) *reason = "checkpoint_dma";
    return 0;
  }
  s_ck.store_count = g_guest_store_count;
  s_ck.mmio_count = g_mmio_access_count;
  s_ck.last_store_pc = g_debug_last_store_pc;
  s_ck.current_func = g_debug_current_func_addr;
  s_ck.dispatch_depth = g_psx_dispatch_depth;
  s_ck.call_bail = g_psx_call_bail;
  render_pass_nesting_now(&s_ck.nesting);
  // Comes last, when nothing can fail any more; its counterpart is the rollback that ends restore.
  gte_precision_checkpoint_begin();
  return 1;
}

// The inverse of the take. DMA, timers and interrupt registers go back before memory and the CPU
// context, and the nesting counters follow. A null cpu skips only the register copy; the rest of
// the machine is still put back.
void render_pass_checkpoint_restore(CPUState* cpu) {
  gpu_pass_checkpoint_restore();
  dma_snapshot_read(s_dma_copy.data(), s_ck.dma_bytes);
  const Timers& t = s_ck.timers;
  timers_set_snapshot(t.values, t.modes, t.targets, t.states, t.accumulators);
  interrupts_set_cycles_since_vblank(s_ck.since_vblank);
  // Written after the DMA and timer state, so the saved interrupt bits win over anything those
  // calls may have left in them.
  i_stat = s_ck.i_stat;
  i_mask = s_ck.i_mask;
  std::memcpy(memory_get_ram_ptr(), s_ram_copy.data(), s_ck.ram_bytes);
  std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratchpad, kScratchpadBytes);
  std::memcpy(g_psx_icache_tv, s_ck.icache, sizeof s_ck.icache);
  if (cpu) *cpu = s_ck.cpu;
  // Must follow the writes to i_stat, i_mask and *cpu; run earlier, it would work from the pass's
  // values or have its result overwritten.
  psx_irq_refresh_cause_ip2();
  g_guest_store_count = s_ck.store_count;
  g_mmio_access_count = s_ck.mmio_count;
  g_debug_last_store_pc = s_ck.last_store_pc;
  g_debug_current_func_addr = s_ck.current_func;
  g_psx_dispatch_depth = s_ck.dispatch_depth;
  g_psx_call_bail = s_ck.call_bail;
  const RenderPassNesting& n = s_ck.nesting;
  g_call_unit_depth = n.call_unit_depth;
  g_dma_exec_depth = n.dma_exec_depth;
  g_dma_cur_ch = n.dma_cur_ch;
  g_host_store_depth = n.host_store_depth;
  g_dma_cur_madr = n.dma_cur_madr;
  g_dma_cur_bcr = n.dma_cur_bcr;
  g_dma_initiator_pc = n.dma_initiator_pc;
  g_dirty_interp_active = n.interp_active;
  g_exec_phase = n.exec_phase;
  g_precise_mode = n.precise_mode;
  g_dirty_safe_resume_pc = n.safe_resume_pc;
  dirty_ram_ld_delay_restore(&n.load_delay);
  overlay_loader_set_native_nesting(n.overlay_depth, n.overlay_inprogress);
  g_overlay_flush_pending_cycles = n.flush;
  mod_runtime_function_entry_context_restore(&n.mod_entry);
  gte_render_pose_set(&n.pose);
  dirty_ram_span_set(n.span_lo, n.span_hi);
  render_pass_mod_arenas_rollback();
  gte_precision_checkpoint_rollback();
}

namespace {

// How a nesting field is named when the watchdog describes what it repaired.
enum class NestingText : u8 {
  kNone,    // compared by the verifier only
  kDelta,   // "text %+d", current minus checkpoint
  kChange,  // "text" when it differs
  kPhase,   // "exec phase %d->%d", current then checkpoint
};

// One row per nesting field the verifier or the watchdog description looks
// at, in the description's order. The verifier leaves the pending load out
// (a span may legitimately end between a load and its use; roll-back restores
// it anyway) and the description names a guest span once, by its end word.
struct NestingField {
  const char* text;
  NestingText kind;
  bool balanced;
  // Every field is widened to s64, so one comparison serves signed counters, addresses and
  // pointers alike. The lambdas in the table capture nothing, which lets them convert to this
  // plain function pointer.
  s64 (*get)(const RenderPassNesting&);
};

// For equality tests only; the rows that use it are of the kind that prints no value.
s64 nesting_pointer(const void* p) { return static_cast<s64>(reinterpret_cast<intptr_t>(p)); }

constexpr NestingField kNestingFields[] = {
    {"call unit", NestingText::kDelta, true, [](const RenderPassNesting& n) -> s64 { return n.call_unit_depth; }},
    {"shard stack", NestingText::kDelta, true, [](const RenderPassNesting& n) -> s64 { return n.overlay_depth; }},
    {"shard cycle hook", NestingText::kChange, true,
     [](const RenderPassNesting& n) { return nesting_pointer(reinterpret_cast<const void*>(n.flush)); }},
    {"DMA depth", NestingText::kDelta, true, [](const RenderPassNesting& n) -> s64 { return n.dma_exec_depth; }},
    {"host store depth", NestingText::kDelta, true,
     [](const RenderPassNesting& n) -> s64 { return n.host_store_depth; }},
    {"interpreter flag", NestingText::kChange, true, [](const RenderPassNesting& n) -> s64 { return n.interp_active; }},
    {"precise flag", NestingText::kChange, true, [](const RenderPassNesting& n) -> s64 { return n.precise_mode; }},
    {"exec phase", NestingText::kPhase, true, [](const RenderPassNesting& n) -> s64 { return n.exec_phase; }},
    {"pending load", NestingText::kChange, false,
     [](const RenderPassNesting& n) -> s64 { return n.load_delay.pending; }},
    {"mod entries", NestingText::kDelta, true,
     [](const RenderPassNesting& n) -> s64 { return n.mod_entry.hook_nesting; }},
    {"mod owner", NestingText::kChange, true,
     [](const RenderPassNesting& n) { return nesting_pointer(n.mod_entry.current_plugin); }},
    {"guest span", NestingText::kChange, true, [](const RenderPassNesting& n) -> s64 { return n.span_hi; }},
    {nullptr, NestingText::kNone, true, [](const RenderPassNesting& n) -> s64 { return n.span_lo; }},
};

// Joins items into a fixed buffer. Items are counted even without a buffer, so a caller may pass
// null just to learn how many differences there are.
struct Describer {
  char* out;
  size_t size;
  size_t used = 0;
  int items = 0;

  void add(const char* text) {
    ++items;
    if (!out || size == 0) return;
    const char* sep = items > 1 ? ", " : "";
    const int n = std::snprintf(out + used, size - used, "%s%s", sep, text);
    if (n > 0) used += static_cast<size_t>(n);
    // snprintf returns the length it wanted, not what it wrote, so used can pass the end and size
    // - used would wrap. With size 16, used 10 and a 12-character item, used becomes 22 and is
    // pulled back to 15; later items then write only the terminator.
    if (used >= size) used = size - 1;
  }
  void delta(const char* format, s64 d) {
    if (d == 0) return;
    char item[64];
    std::snprintf(item, sizeof item, format, static_cast<int>(d));
    add(item);
  }
};

}  // namespace

// Stops at the first differing row marked balanced.
int render_pass_nesting_balanced(void) {
  RenderPassNesting now{};
  render_pass_nesting_now(&now);
  for (const NestingField& f : kNestingFields)
    if (f.balanced && f.get(now) != f.get(s_ck.nesting)) return 0;
  return 1;
}

// Its count need not agree with the balanced test. A pending load or cycle deferral that differs
// is described here yet ignored there, while a span whose start word alone differs fails there and
// adds no item here.
int render_pass_nesting_describe(s32 saved_cycle_deferral, char* out, size_t size) {
  if (out && size) out[0] = '\0';
  RenderPassNesting now{};
  render_pass_nesting_now(&now);
  Describer d{out, size};
  // The deferral count is not part of the nesting record, so the caller supplies the value to
  // compare with.
  d.delta("cycle deferral %+d", static_cast<s64>(g_psx_cyc_bb_defer) - saved_cycle_deferral);
  for (const NestingField& f : kNestingFields) {
    const s64 c = f.get(now), s = f.get(s_ck.nesting);
    if (c == s) continue;
    char item[64];
    switch (f.kind) {
      case NestingText::kNone:
        break;
      case NestingText::kDelta:
        // A depth of 3 now against 1 at the checkpoint reads "call unit +2".
        std::snprintf(item, sizeof item, "%s %+d", f.text, static_cast<int>(c - s));
        d.add(item);
        break;
      case NestingText::kChange:
        d.add(f.text);
        break;
      case NestingText::kPhase:
        std::snprintf(item, sizeof item, "%s %d->%d", f.text, static_cast<int>(c), static_cast<int>(s));
        d.add(item);
        break;
    }
  }
  return d.items;
}

namespace {

// A device's save-state image mixed in; skipped when the device has none or
// the buffer cannot be had.
template <typename Write>
u64 hash_device(u64 h, u32 bytes, Write write) {
  if (bytes == 0) return h;
  // Zeroed memory keeps the hash repeatable: bytes the device's writer leaves untouched count as
  // 0, not as leftover heap contents.
  u8* buffer = static_cast<u8*>(std::calloc(bytes, 1));
  if (!buffer) return h;
  write(buffer);
  h = render_pass_hash_words(h, buffer, bytes);
  std::free(buffer);
  return h;
}

// Hashes the object's raw bytes, so pass only types without padding. Timers has two padding bytes
// after each of its u16 arrays, which is why its members are mixed one by one. Arrays bind by
// reference and are hashed whole.
template <typename T>
u64 mix(u64 h, const T& value) {
  return render_pass_hash_words(h, &value, sizeof value);
}

}  // namespace

u64 render_pass_state_hash(const CPUState* cpu) {
  u64 h = PSX_FNV_BASIS;
  if (cpu) {
    h = mix(h, cpu->r);
    h = mix(h, cpu->hi);
    h = mix(h, cpu->lo);
    h = mix(h, cpu->cop0);
    h = mix(h, cpu->gte_data);
    h = mix(h, cpu->gte_ctrl);
  }
  h = render_pass_hash_words(h, memory_get_ram_ptr(), memory_get_ram_bytes());
  h = render_pass_hash_words(h, memory_get_scratchpad_ptr(), kScratchpadBytes);
  h = mix(h, render_pass_mod_arenas_hash());
  h = mix(h, g_psx_icache_tv);
  h = mix(h, i_stat);
  h = mix(h, i_mask);
  h = mix(h, interrupts_get_cycles_since_vblank());
  // The checkpoint record holds no cycle count, so a pass that advanced the clock shows up as a
  // difference.
  h = mix(h, psx_get_cycle_count());
  Timers t{};
  get_timers(&t);
  h = mix(h, t.values);
  h = mix(h, t.modes);
  h = mix(h, t.targets);
  h = mix(h, t.states);
  h = mix(h, t.accumulators);
  // Before the first take this buffer is empty and DMA is left out. Two hashes meant to be
  // compared must therefore both come before that take or both after it.
  if (!s_dma_copy.empty()) {
    if (s_dma_hash.size() != s_dma_copy.size()) s_dma_hash.assign(s_dma_copy.size(), 0);
    if (dma_snapshot_write(s_dma_hash.data())) h = render_pass_hash_words(h, s_dma_hash.data(), s_dma_hash.size());
  }
  h = mix(h, gpu_pass_state_hash());
  // These four devices have no place in the checkpoint record; hashing them reveals whether a pass
  // moved them.
  h = hash_device(h, cdrom_snapshot_bytes(), [](u8* b) { cdrom_snapshot_write(b); });
  h = hash_device(h, spu_snapshot_bytes(), [](u8* b) { spu_snapshot_write(b); });
  h = hash_device(h, sio_snapshot_bytes(), [](u8* b) { sio_snapshot_write(b); });
  h = hash_device(h, mdec_snapshot_bytes(), [](u8* b) { mdec_snapshot_write(b); });
  return h;
}
