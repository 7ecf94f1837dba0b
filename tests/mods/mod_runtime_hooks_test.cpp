// Plugin activation and the run-time hooks, driven by a real native plugin
// loaded with dlopen that registers through the exported entry points, over
// plans the resolver builds from manifests naming its ids: the calling
// protocol's edge cases, the context every callback runs under (also when it
// throws), mods off, the three callers in the machine core and the
// checkpoint pair.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/generated_code.h"
#include "core/icache.h"
#include "core/memory.h"
#include "dyncode/dyncode_hooks.h"
#include "dyncode/interpreter.h"
#include "geometry/session_geometry_hooks.h"
#include "mods/hook_plugin/hook_plugin.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_session.h"
#include "mods/resolve_test_support.h"
#include "support/guest_functions.h"
#include "support/guest_machine.h"
#include "support/test_backend.h"

// The four session resets activation makes, counted at their calls.
namespace {
struct ResetCalls {
  int projection = 0, predicate = 0, ram_request = 0, hd_textures = 0;
  // Starts true and turns false for good at the first non-null predicate, so it holds for zero
  // calls as well; the mods-off test therefore checks it together with the predicate count.
  bool predicate_null = true;
};
ResetCalls s_resets;
}  // namespace

extern "C" {
// These pairs rest on the linker's --wrap option: a call to a wrapped symbol lands in its __wrap_
// function, and the __real_ name reaches the original definition. The names must match the wrapped
// symbols exactly, hence the C linkage, and a new pair needs its own --wrap entry in the link
// step.
void __real_psx_projection_reset_session(void);
void __real_gpu_ws_set_native_scene_predicate(PsxScenePredicate predicate);
void __real_psx_ram_reset_size_request(void);
void __real_gpu_hd_textures_shutdown(void);
void __wrap_psx_projection_reset_session(void) {
  ++s_resets.projection;
  __real_psx_projection_reset_session();
}
void __wrap_gpu_ws_set_native_scene_predicate(PsxScenePredicate predicate) {
  ++s_resets.predicate;
  s_resets.predicate_null = s_resets.predicate_null && predicate == nullptr;
  __real_gpu_ws_set_native_scene_predicate(predicate);
}
void __wrap_psx_ram_reset_size_request(void) {
  ++s_resets.ram_request;
  __real_psx_ram_reset_size_request();
}
void __wrap_gpu_hd_textures_shutdown(void) {
  ++s_resets.hd_textures;
  __real_gpu_hd_textures_shutdown();
}
}

namespace {

using namespace TrelvanV4;
using resolve_test::ModsRoot;

constexpr u32 kRa = 0x80010000;        // the caller's return address
constexpr u32 kFn = 0x80012340;        // a hooked function (KSEG0)
constexpr u32 kLate = 0x80020000;      // hooked from an activation callback
constexpr u32 kGuest = 0x8F000000;     // a guest function of the plugin window
constexpr u32 kIns = 0x80100200;       // a hooked instruction in main RAM
// Its result depends on v0 alone as long as register 0 reads 0, so after the word ran v1 tells
// which v0 it saw; the interpreter test rests on that.
constexpr u32 kWord = 0x00401821;      // addu v1, v0, zero
constexpr u32 kOtherWord = 0x24020007;  // addiu v0, zero, 7

// The test plugin's exports, found with dlsym.
struct HookPlugin {
  void (*reset)();
  int (*reg)(int, const char*, int, u32, u32);
  void (*set_action)(int, int, int);
  void (*set_late_entry)(int, const char*, u32);
  void (*set_observer)(void (*)(int, int));
  int (*event_count)();
  const HookPluginEvent* (*events)();
};
HookPlugin s_plugin{};

// Slot 2 gives "hook.s2". The same text goes into the registration and into the manifest, and it
// is what ties a plan row to its registered hooks.
std::string slot_id(int slot) { return "hook.s" + std::to_string(slot); }

// One registration to make. The address stays 0 for a vblank callback, and expected matters only
// to an instruction hook, which runs only if its word is the one fetched.
struct Reg {
  int slot, kind;
  u32 address = 0, expected = 0;
};
struct Act {
  int slot, kind, action;
};
// What a callback saw: kind, slot, address as received, finish's answer.
struct Seen {
  int kind, slot;
  u32 address;
  // -1 stands for a callback that did not ask to finish, 0 for a refused request and 1 for an
  // accepted one, so the rows tell "not tried" from "refused".
  int finish = -1;
  bool operator==(const Seen&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{kind " << s.kind << ", slot " << s.slot << ", 0x" << std::hex << s.address << std::dec
            << ", finish " << s.finish << "}";
}

class ModRuntimeHooksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a callback;
    // RTLD_LOCAL keeps the exports out of the global scope, so dlsym is the way to reach them. The
    // handle is left open because s_plugin points into the library.
    void* lib = dlopen(SKARVEL_HOOK_PLUGIN, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // ASSERT macros return from a void function and cannot be used in a lambda that returns a
    // pointer; EXPECT also lets one run report every absent name.
    auto sym = [&](const char* name) {
      void* p = dlsym(lib, name);
      EXPECT_NE(p, nullptr) << name;
      return p;
    };
    // dlsym yields an untyped pointer, so no compiler check ties these casts to the plugin's
    // exports: a signature changed there must be changed here and in HookPlugin as well.
    s_plugin.reset = reinterpret_cast<void (*)()>(sym("hook_plugin_reset"));
    s_plugin.reg = reinterpret_cast<int (*)(int, const char*, int, u32, u32)>(sym("hook_plugin_register"));
    s_plugin.set_action = reinterpret_cast<void (*)(int, int, int)>(sym("hook_plugin_set_action"));
    s_plugin.set_late_entry = reinterpret_cast<void (*)(int, const char*, u32)>(sym("hook_plugin_set_late_entry"));
    s_plugin.set_observer = reinterpret_cast<void (*)(void (*)(int, int))>(sym("hook_plugin_set_observer"));
    s_plugin.event_count = reinterpret_cast<int (*)()>(sym("hook_plugin_event_count"));
    s_plugin.events = reinterpret_cast<const HookPluginEvent* (*)()>(sym("hook_plugin_events"));
  }

  void SetUp() override {
    m.boot();
    // psx_mod_function_entry is given no return address: a finished function is sent to r31, which
    // the rows see as a pc equal to kRa.
    m.ctx.r[31] = kRa;
    reset_runtime();
    s_resets = {};
  }
  void TearDown() override {
    reset_runtime();
    g_psx_bios_hle_hook = nullptr;
  }

  // Nothing committed, no hook context, empty tables and registry.
  static void reset_runtime() {
    // Runs before the test body and again between table rows, so each row starts from the same
    // state. Actions, late entries and the observer live in the plugin and are set after this
    // call, since its last line resets the plugin too.
    RuntimeMods& mods = mod_runtime_state();
    mods.initialized = false;
    // An empty plan replaces the committed one while the packages it points at are still alive:
    // TearDown runs before the fixture's roots are destroyed.
    mod_runtime_install_plan(mods, ModResolution{});
    mods.current_plugin = nullptr;
    mods.current_cpu = nullptr;
    mods.callback_finished = false;
    mods.appending_open = false;
    mod_runtime_hook_nesting() = 0;
    mod_clear_plugins_for_tests();
    s_plugin.reset();
  }

  // Every slot in `plan` gets an activation callback (so its id counts as
  // registered), then the given registrations.
  static void register_all(const std::vector<int>& plan, const std::vector<Reg>& regs, int skip = -1) {
    for (int slot : plan) {
      if (slot != skip) {
        ASSERT_EQ(s_plugin.reg(slot, slot_id(slot).c_str(), HOOK_KIND_ACTIVATION, 0, 0), 1);
      }
    }
    // Goes in the order of regs, which may differ from the plan: with plan {1, 0} and regs for 0
    // then 1 the entry hooks are registered 0 first, yet must run 1 first.
    for (const Reg& r : regs) {
      if (r.slot != skip) {
        ASSERT_EQ(s_plugin.reg(r.slot, slot_id(r.slot).c_str(), r.kind, r.address, r.expected), 1);
      }
    }
  }

  // A catalogue of its own per plan; each stays until the test ends, since a
  // committed plan points at its packages.
  ModResolution resolve_packages(const std::vector<std::pair<std::string, std::string>>& packages) {
    // Held through unique_ptr, so a growing vector moves only the pointers and the roots that
    // committed plans refer to keep their addresses.
    roots.push_back(std::make_unique<ModsRoot>());
    return resolve_test::resolve_row(*roots.back(), {}, packages, nullptr, false);
  }

  // The resolver's plan over one package per slot, named so that the plan
  // lists the slots in the given order.
  ModResolution resolve(const std::vector<int>& plan) {
    std::vector<std::pair<std::string, std::string>> packages;
    for (size_t i = 0; i < plan.size(); ++i) {
      // The letter carries the position: plan {1, 0} gives pkg-a with hook.s1 and pkg-b with
      // hook.s0, and the resolver's plan then lists slot 1 first. Single letters reach up to 26
      // slots.
      const std::string id = std::string("pkg-") + static_cast<char>('a' + i);
      packages.push_back(
          {id, resolve_test::package(id, resolve_test::on_feature() + resolve_test::plugin(slot_id(plan[i])))});
    }
    return resolve_packages(packages);
  }

  // Registers, resolves, commits and activates; `gone` is unregistered
  // between resolution and activation.
  void activate(const std::vector<int>& plan, const std::vector<Reg>& regs, int gone = -1) {
    // Registration comes before resolution because the resolver fails a plan whose plugin id
    // nobody registered; the "ghost" package in the mods-off test fails that way.
    register_all(plan, regs);
    ModResolution resolved = resolve(plan);
    ASSERT_TRUE(resolved.ok) << (resolved.errors.empty() ? "" : resolved.errors[0]);
    std::vector<std::string> ids;
    for (const auto& p : resolved.plugins) ids.push_back(p.id);
    std::vector<std::string> wanted;
    for (int slot : plan) wanted.push_back(slot_id(slot));
    ASSERT_EQ(ids, wanted) << "plan order";
    // The slot has to be known while the plan is built and gone when it is activated. The registry
    // is therefore emptied and filled again without it: with plan {0, 1, 2} and gone 1, slots 0
    // and 2 come back while the plan still names three plugins.
    if (gone >= 0) {
      mod_clear_plugins_for_tests();
      register_all(plan, regs, gone);
    }
    RuntimeMods& mods = mod_runtime_state();
    mods.initialized = true;
    mod_runtime_install_plan(mods, std::move(resolved));
    mod_runtime_activate_plugins();
  }

  // The parameter is an event count taken before the call under test: with 3 events then and 5
  // now, the result holds events 3 and 4. They are copied, so a later plugin reset does not touch
  // the result.
  static std::vector<Seen> seen_since(int first) {
    std::vector<Seen> out;
    for (int i = first; i < s_plugin.event_count(); ++i) {
      const HookPluginEvent& e = s_plugin.events()[i];
      out.push_back({e.kind, e.slot, e.address, e.finish});
    }
    return out;
  }

  static void expect_context_clear(const std::string& label) {
    const RuntimeMods& mods = mod_runtime_state();
    EXPECT_EQ(mods.current_plugin, nullptr) << label;
    EXPECT_EQ(mods.current_cpu, nullptr) << label;
    EXPECT_FALSE(mods.callback_finished) << label;
    EXPECT_EQ(mod_runtime_hook_nesting(), 0u) << label;
    EXPECT_EQ(psx_mod_function_entry_active(), 0) << label;
  }

  std::vector<std::unique_ptr<ModsRoot>> roots;
  // A fresh machine for each test, but shared by the rows inside one, so rows set the registers
  // and the memory word they depend on.
  GuestMachine m;
};

enum class Call { kEntry, kGuest, kInstruction, kVblank };

struct EdgeRow {
  const char* name;
  std::vector<int> plan;  // slots in plan order
  std::vector<Reg> regs;
  std::vector<Act> acts;
  Call call;
  u32 address;
  int result;     // of an entry or guest call
  bool returned;  // pc holds the return address afterwards
  std::vector<Seen> seen;
  // Members from here on have defaults, so most rows stop at seen; a row that needs a later one
  // must spell out those before it, as in -1, kWord, kOtherWord.
  int gone = -1;            // named by the plan, unregistered before activation
  u32 fetched = kWord;      // an instruction call's word
  u32 in_memory = kWord;    // the word standing at kIns
  int late_slot = -1;       // registers an entry hook at kLate from its activation
};

// Addresses are matched by their low 29 bits: 0x00012340, 0x80012340 and 0xA0012340 all reduce to
// 0x00012340 and hit the same row. Instruction and guest calls have a limit on top: 0xC0100200
// reduces to 0x00100200 like kIns and must still miss. Callbacks get the address as the caller
// passed it, not the reduced one.
TEST_F(ModRuntimeHooksTest, EdgeCases) {
  using K = HookPluginKind;
  // An instruction hook needs two matches: the fetched word and the word in memory must both equal
  // its expected word. The rows that set kOtherWord as a trailing member break one of them at a
  // time.
  const std::vector<EdgeRow> rows = {
      {"an unregistered plan plugin builds no rows, the others hook normally", {0, 1, 2},
       {{0, K::HOOK_KIND_ENTRY, kFn}, {1, K::HOOK_KIND_ENTRY, kFn}, {2, K::HOOK_KIND_ENTRY, kFn}}, {}, Call::kEntry,
       kFn, 0, false, {{HOOK_KIND_ENTRY, 0, kFn}, {HOOK_KIND_ENTRY, 2, kFn}}, 1},
      {"two entry hooks on one function run in plan order, not registration order", {1, 0},
       {{0, K::HOOK_KIND_ENTRY, kFn}, {1, K::HOOK_KIND_ENTRY, kFn}}, {}, Call::kEntry, kFn, 0, false,
       {{HOOK_KIND_ENTRY, 1, kFn}, {HOOK_KIND_ENTRY, 0, kFn}}},
      {"the first of two finishing: the second never runs, the function returns", {0, 1},
       {{0, K::HOOK_KIND_ENTRY, kFn}, {1, K::HOOK_KIND_ENTRY, kFn}}, {{0, K::HOOK_KIND_ENTRY, HOOK_DO_FINISH}},
       Call::kEntry, kFn, 1, true, {{HOOK_KIND_ENTRY, 0, kFn, 1}}},
      {"a filter returning 1 ends the function before later rows", {0, 1},
       {{0, K::HOOK_KIND_FILTER, kFn}, {1, K::HOOK_KIND_ENTRY, kFn}}, {{0, K::HOOK_KIND_FILTER, HOOK_DO_RETURN_ONE}},
       Call::kEntry, kFn, 1, true, {{HOOK_KIND_FILTER, 0, kFn}}},
      {"a filter returning 0 lets later rows and the function run", {0, 1},
       {{0, K::HOOK_KIND_FILTER, kFn}, {1, K::HOOK_KIND_ENTRY, kFn}}, {}, Call::kEntry, kFn, 0, false,
       {{HOOK_KIND_FILTER, 0, kFn}, {HOOK_KIND_ENTRY, 1, kFn}}},
      {"a KSEG0 hook fires for the KUSEG entry", {0}, {{0, K::HOOK_KIND_ENTRY, kFn}}, {}, Call::kEntry, 0x00012340,
       0, false, {{HOOK_KIND_ENTRY, 0, 0x00012340}}},
      {"a KSEG0 hook fires for the KSEG1 entry", {0}, {{0, K::HOOK_KIND_ENTRY, kFn}}, {}, Call::kEntry, 0xA0012340,
       0, false, {{HOOK_KIND_ENTRY, 0, 0xA0012340}}},
      {"no row at the next word", {0}, {{0, K::HOOK_KIND_ENTRY, kFn}}, {}, Call::kEntry, kFn + 4, 0, false, {}},
      {"no row at the word before", {0}, {{0, K::HOOK_KIND_ENTRY, kFn}}, {}, Call::kEntry, kFn - 4, 0, false, {}},
      {"finish with another CPUState is refused and changes nothing", {0, 1},
       {{0, K::HOOK_KIND_ENTRY, kFn}, {1, K::HOOK_KIND_ENTRY, kFn}}, {{0, K::HOOK_KIND_ENTRY, HOOK_DO_FINISH_OTHER}},
       Call::kEntry, kFn, 0, false, {{HOOK_KIND_ENTRY, 0, kFn, 0}, {HOOK_KIND_ENTRY, 1, kFn}}},
      {"finish from an instruction hook is refused", {0}, {{0, K::HOOK_KIND_INSTRUCTION, kIns, kWord}},
       {{0, K::HOOK_KIND_INSTRUCTION, HOOK_DO_FINISH}}, Call::kInstruction, kIns, 0, false,
       {{HOOK_KIND_INSTRUCTION, 0, kIns, 0}}},
      {"finish from a vblank callback is refused", {0}, {{0, K::HOOK_KIND_VBLANK}},
       {{0, K::HOOK_KIND_VBLANK, HOOK_DO_FINISH}}, Call::kVblank, 0, 0, false, {{HOOK_KIND_VBLANK, 0, 0, 0}}},
      {"a guest function may finish: it returns anyway", {0}, {{0, K::HOOK_KIND_GUEST, kGuest}},
       {{0, K::HOOK_KIND_GUEST, HOOK_DO_FINISH}}, Call::kGuest, kGuest, 1, true, {{HOOK_KIND_GUEST, 0, kGuest, 1}}},
      {"vblank callbacks run in plan order", {1, 0}, {{0, K::HOOK_KIND_VBLANK}, {1, K::HOOK_KIND_VBLANK}}, {},
       Call::kVblank, 0, 0, false, {{HOOK_KIND_VBLANK, 1, 0}, {HOOK_KIND_VBLANK, 0, 0}}},
      {"an instruction hook runs while its word stands in memory; register 0 reads 0 after it wrote it", {0},
       {{0, K::HOOK_KIND_INSTRUCTION, kIns, kWord}}, {{0, K::HOOK_KIND_INSTRUCTION, HOOK_DO_WRITE_R0}},
       Call::kInstruction, kIns, 0, false, {{HOOK_KIND_INSTRUCTION, 0, kIns}}},
      {"an instruction hook whose word an overlay replaced does not run", {0},
       {{0, K::HOOK_KIND_INSTRUCTION, kIns, kWord}}, {}, Call::kInstruction, kIns, 0, false, {}, -1, kWord,
       kOtherWord},
      {"an instruction hook expecting another word than the fetched one does not run", {0},
       {{0, K::HOOK_KIND_INSTRUCTION, kIns, kWord}}, {}, Call::kInstruction, kIns, 0, false, {}, -1, kOtherWord,
       kWord},
      {"of two instruction hooks at one word only the matching one runs", {0, 1},
       {{0, K::HOOK_KIND_INSTRUCTION, kIns, kOtherWord}, {1, K::HOOK_KIND_INSTRUCTION, kIns, kWord}}, {},
       Call::kInstruction, kIns, 0, false, {{HOOK_KIND_INSTRUCTION, 1, kIns}}},
      {"an instruction hook fires through the KSEG1 alias", {0}, {{0, K::HOOK_KIND_INSTRUCTION, kIns, kWord}}, {},
       Call::kInstruction, kIns | 0x20000000, 0, false, {{HOOK_KIND_INSTRUCTION, 0, kIns | 0x20000000}}},
      {"an instruction hook never matches at 0xC0000000 and above", {0}, {{0, K::HOOK_KIND_INSTRUCTION, kIns, kWord}},
       {}, Call::kInstruction, (kIns & 0x1FFFFFFF) | 0xC0000000, 0, false, {}},
      {"a guest function at 0x8F000000 runs for 0x0F000000 and resumes at ra", {0},
       {{0, K::HOOK_KIND_GUEST, kGuest}}, {}, Call::kGuest, 0x0F000000, 1, true,
       {{HOOK_KIND_GUEST, 0, 0x0F000000}}},
      {"a guest function runs through the KSEG1 alias", {0}, {{0, K::HOOK_KIND_GUEST, kGuest}}, {}, Call::kGuest,
       0xAF000000, 1, true, {{HOOK_KIND_GUEST, 0, 0xAF000000}}},
      {"a guest function never matches at 0xC0000000 and above", {0}, {{0, K::HOOK_KIND_GUEST, kGuest}}, {},
       Call::kGuest, 0xCF000000, 0, false, {}},
      {"no guest function at the next word", {0}, {{0, K::HOOK_KIND_GUEST, kGuest}}, {}, Call::kGuest, kGuest + 4, 0,
       false, {}},
      {"a hook registered from an activation callback is live in the same session", {0}, {}, {}, Call::kEntry, kLate,
       0, false, {{HOOK_KIND_ENTRY, 0, kLate}}, -1, kWord, kWord, 0},
  };
  for (const EdgeRow& row : rows) {
    SCOPED_TRACE(row.name);
    reset_runtime();
    for (const Act& a : row.acts) s_plugin.set_action(a.slot, a.kind, a.action);
    // Has to be in place before activate, because the late registration happens inside the
    // activation callback.
    if (row.late_slot >= 0) {
      s_plugin.set_action(row.late_slot, HOOK_KIND_ACTIVATION, HOOK_DO_REGISTER_LATE);
      s_plugin.set_late_entry(row.late_slot, slot_id(row.late_slot).c_str(), kLate);
    }
    psx_host_write_word(kIns, row.in_memory);
    activate(row.plan, row.regs, row.gone);
    // Taken after activation, so the activation callbacks do not appear in the rows' expected
    // lists.
    const int first = s_plugin.event_count();
    m.ctx.r[0] = 0;
    m.ctx.pc = row.address;
    int result = 0;
    switch (row.call) {
      case Call::kEntry:
        result = psx_mod_function_entry(&m.ctx, row.address);
        break;
      case Call::kGuest:
        result = psx_mod_dispatch_guest_function(&m.ctx, row.address);
        break;
      case Call::kInstruction:
        psx_mod_instruction(&m.ctx, row.address, row.fetched);
        break;
      case Call::kVblank:
        mod_runtime_on_vblank();
        break;
    }
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(m.ctx.pc, row.returned ? kRa : row.address);
    EXPECT_EQ(seen_since(first), row.seen);
    // Register 0 is hard-wired to zero on the processor, but ctx.r[0] is an ordinary array element
    // that a hook can write, so the call has to put it back.
    EXPECT_EQ(m.ctx.r[0], 0u);
    expect_context_clear(row.name);
  }
}

// The tables' published counts are the rows activation built, one per hook
// of a plan plugin, and none of an unregistered one.
TEST_F(ModRuntimeHooksTest, ActivationPublishesOneRowPerHookOfThePlanPlugins) {
  // Slot 1 is registered for resolution and withdrawn before activation, so its entry hook and
  // guest function fall out: two entry rows of slot 0, one guest function and one instruction hook
  // of slot 2 remain.
  activate({0, 1, 2},
           {{0, HOOK_KIND_ENTRY, kFn}, {0, HOOK_KIND_FILTER, kFn + 8}, {1, HOOK_KIND_ENTRY, kFn}, {1, HOOK_KIND_GUEST, kGuest},
            {2, HOOK_KIND_INSTRUCTION, kIns, kWord}, {2, HOOK_KIND_GUEST, kGuest + 4}},
           1);
  EXPECT_EQ(g_psx_mod_function_entry_hooks, 2u);
  EXPECT_EQ(g_psx_mod_guest_functions, 1u);
  EXPECT_EQ(g_psx_mod_instruction_hooks, 1u);
  const auto& entries = mod_function_entry_table();
  ASSERT_EQ(entries.size(), 2u);
  // Rows hold the reduced address: 0x80012340 becomes 0x00012340 and 0x80012348 becomes
  // 0x00012348.
  EXPECT_EQ(entries[0].address, kFn & 0x1FFFFFFF);
  EXPECT_EQ(entries[1].address, (kFn + 8) & 0x1FFFFFFF);
  EXPECT_EQ(entries[1].filter != nullptr, true);
  EXPECT_EQ(entries[0].plugin->id, slot_id(0));
  EXPECT_EQ(mod_guest_function_table().at(0).plugin->id, slot_id(2));
  EXPECT_FALSE(mod_runtime_state().appending_open);
}

// Inside each kind of callback: the plugin in context is the callback's own
// plan row, the CPU is the caller's only for entry hooks, filters and guest
// functions, and hook_nesting counts entry-hook levels only.
struct InsideCall {
  int kind, slot;
  std::string plugin;
  const CPUState* cpu;
  u32 nesting;
  bool appending;
};
std::vector<InsideCall> s_inside;
void observe_inside(int kind, int slot) {
  const RuntimeMods& mods = mod_runtime_state();
  s_inside.push_back({kind, slot, mods.current_plugin ? mods.current_plugin->id : "", mods.current_cpu,
                      mod_runtime_hook_nesting(), mods.appending_open});
}

TEST_F(ModRuntimeHooksTest, EveryCallbackRunsUnderItsOwnPluginContext) {
  s_inside.clear();
  // Set ahead of activate so that the two activation callbacks are observed as well.
  s_plugin.set_observer(observe_inside);
  s_plugin.set_action(0, HOOK_KIND_FILTER, HOOK_DO_NOTHING);
  psx_host_write_word(kIns, kWord);
  // Slot 1's entry hook is registered before slot 0's filter, but the plan lists slot 0 first, so
  // at kFn the filter runs before the hook.
  activate({0, 1},
           {{0, HOOK_KIND_VBLANK}, {1, HOOK_KIND_ENTRY, kFn}, {0, HOOK_KIND_FILTER, kFn}, {1, HOOK_KIND_GUEST, kGuest},
            {0, HOOK_KIND_INSTRUCTION, kIns, kWord}});
  mod_runtime_on_vblank();
  EXPECT_EQ(psx_mod_function_entry(&m.ctx, kFn), 0);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&m.ctx, kGuest), 1);
  psx_mod_instruction(&m.ctx, kIns, kWord);
  struct Want {
    int kind, slot;
    const CPUState* cpu;
    u32 nesting;
    bool appending;
  };
  // Activation is the only kind here that sees the appending window open. Guest functions get a
  // CPU with nesting 0, so a set CPU alone does not mean that an entry hook is running.
  const std::vector<Want> want = {
      {HOOK_KIND_ACTIVATION, 0, nullptr, 0, true}, {HOOK_KIND_ACTIVATION, 1, nullptr, 0, true},
      {HOOK_KIND_VBLANK, 0, nullptr, 0, false},    {HOOK_KIND_FILTER, 0, &m.ctx, 1, false},
      {HOOK_KIND_ENTRY, 1, &m.ctx, 1, false},      {HOOK_KIND_GUEST, 1, &m.ctx, 0, false},
      {HOOK_KIND_INSTRUCTION, 0, nullptr, 0, false},
  };
  ASSERT_EQ(s_inside.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s_inside[i].kind, want[i].kind);
    EXPECT_EQ(s_inside[i].slot, want[i].slot);
    EXPECT_EQ(s_inside[i].plugin, slot_id(want[i].slot));
    EXPECT_EQ(s_inside[i].cpu, want[i].cpu);
    EXPECT_EQ(s_inside[i].nesting, want[i].nesting);
    EXPECT_EQ(s_inside[i].appending, want[i].appending);
  }
  // The plugin saw the same through its exported query.
  const HookPluginEvent* events = s_plugin.events();
  for (int i = 0; i < s_plugin.event_count(); ++i)
    EXPECT_EQ(events[i].entry_active, want[i].nesting != 0 ? 1 : 0) << i;
  expect_context_clear("after the calls");
}

// A callback leaving by an exception: the exception reaches the caller and the
// context, hook_nesting and the appending window are as they were before.
TEST_F(ModRuntimeHooksTest, ACallbackThatThrowsLeavesTheContextAsItWas) {
  const std::vector<int> kinds = {HOOK_KIND_ACTIVATION, HOOK_KIND_VBLANK, HOOK_KIND_ENTRY,
                                  HOOK_KIND_FILTER,     HOOK_KIND_GUEST,  HOOK_KIND_INSTRUCTION};
  // Serves only by its address, as outer_cpu does. Both are locals, and reset_runtime, in the next
  // row or in TearDown, takes the pointers to them out of the run-time state.
  const ModResolution::Plugin outer{"outer", "outer-pkg", "main"};
  CPUState outer_cpu{};
  for (int kind : kinds) {
    SCOPED_TRACE(kind);
    reset_runtime();
    psx_host_write_word(kIns, kWord);
    // Only the activation case may throw this early. The other kinds get the action after
    // activate, once activation has gone through.
    if (kind == HOOK_KIND_ACTIVATION) s_plugin.set_action(0, kind, HOOK_DO_THROW);
    const std::vector<Reg> regs = {{0, HOOK_KIND_VBLANK},
                                   {0, HOOK_KIND_ENTRY, kFn},
                                   {0, HOOK_KIND_FILTER, kFn + 8},
                                   {0, HOOK_KIND_GUEST, kGuest},
                                   {0, HOOK_KIND_INSTRUCTION, kIns, kWord}};
    RuntimeMods& mods = mod_runtime_state();
    // An outer level is running: its context must survive the inner failure.
    auto set_outer = [&] {
      // The values differ from the idle state in all four places: code that merely cleared the
      // context instead of restoring it would fail the checks below.
      mods.current_plugin = &outer;
      mods.current_cpu = &outer_cpu;
      mods.callback_finished = true;
      mod_runtime_hook_nesting() = 3;
    };
    // The steps of activate are written out here because the outer context has to be put in place
    // between installing the plan and activating it.
    if (kind == HOOK_KIND_ACTIVATION) {
      register_all({0}, regs);
      ModResolution plan = resolve({0});
      ASSERT_TRUE(plan.ok);
      mods.initialized = true;
      mod_runtime_install_plan(mods, std::move(plan));
      set_outer();
      EXPECT_THROW(mod_runtime_activate_plugins(), std::runtime_error);
      EXPECT_FALSE(mods.appending_open);
    } else {
      activate({0}, regs);
      s_plugin.set_action(0, kind, HOOK_DO_THROW);
      set_outer();
      switch (kind) {
        case HOOK_KIND_VBLANK:
          EXPECT_THROW(mod_runtime_on_vblank(), std::runtime_error);
          break;
        case HOOK_KIND_ENTRY:
          EXPECT_THROW(psx_mod_function_entry(&m.ctx, kFn), std::runtime_error);
          break;
        case HOOK_KIND_FILTER:
          EXPECT_THROW(psx_mod_function_entry(&m.ctx, kFn + 8), std::runtime_error);
          break;
        case HOOK_KIND_GUEST:
          EXPECT_THROW(psx_mod_dispatch_guest_function(&m.ctx, kGuest), std::runtime_error);
          break;
        case HOOK_KIND_INSTRUCTION:
          EXPECT_THROW(psx_mod_instruction(&m.ctx, kIns, kWord), std::runtime_error);
          break;
      }
    }
    EXPECT_EQ(mods.current_plugin, &outer);
    EXPECT_EQ(mods.current_cpu, &outer_cpu);
    EXPECT_TRUE(mods.callback_finished);
    // 3 and not 4: the level that an inner entry call adds is taken off while the exception
    // passes.
    EXPECT_EQ(mod_runtime_hook_nesting(), 3u);
  }
}

using ModRuntimeHooksDeathTest = ModRuntimeHooksTest;

// The interpreter goes on with the word it fetched at the pc it had: an
// instruction hook that moves pc cannot be resumed, so the process ends.
TEST_F(ModRuntimeHooksDeathTest, AnInstructionHookThatMovesThePcEndsTheProcess) {
  // The threadsafe style starts the test binary again for the child, which runs this test from the
  // beginning with its own plugin and activation, rather than forking in the middle of it. The
  // suite name ends in DeathTest, which makes GoogleTest run it ahead of the other suites.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  psx_host_write_word(kIns, kWord);
  activate({0}, {{0, HOOK_KIND_INSTRUCTION, kIns, kWord}});
  s_plugin.set_action(0, HOOK_KIND_INSTRUCTION, HOOK_DO_MOVE_PC);
  m.ctx.pc = kIns;
  // The empty pattern accepts any output. The death happens in the child, so this process still
  // has its hooks and goes on below.
  EXPECT_DEATH(psx_mod_instruction(&m.ctx, kIns, kWord), "");
  // The same hook leaving pc alone returns normally.
  s_plugin.set_action(0, HOOK_KIND_INSTRUCTION, HOOK_DO_NOTHING);
  psx_mod_instruction(&m.ctx, kIns, kWord);
  EXPECT_EQ(m.ctx.pc, kIns);
}

// With mods off activation still clears what a session's plugins set up, and
// builds no table even though the registry holds hooks; vblank still counts.
TEST_F(ModRuntimeHooksTest, ModsOffActivationResetsTheSessionAndBuildsNoTable) {
  struct Row {
    const char* name;
    bool initialized;
    bool ok_plan;  // else the resolver's failed plan
    bool tables;
  };
  const std::vector<Row> rows = {
      {"runtime not initialised", false, true, false},
      {"plan not ok", true, false, false},
      {"mods on", true, true, true},
  };
  const std::vector<Reg> regs = {{0, HOOK_KIND_VBLANK}, {0, HOOK_KIND_ENTRY, kFn}, {0, HOOK_KIND_GUEST, kGuest},
                                 {0, HOOK_KIND_INSTRUCTION, kIns, kWord}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    reset_runtime();
    register_all({0}, regs);
    // The failed plan comes from a package whose plugin id, ghost, is not registered; slot 0 is
    // registered in every row, so an empty table cannot come from an empty registry.
    ModResolution plan = row.ok_plan ? resolve({0}) : resolve_packages({{"pkg-x", resolve_test::package("pkg-x", resolve_test::on_feature() + resolve_test::plugin("ghost"))}});
    ASSERT_EQ(plan.ok, row.ok_plan);
    RuntimeMods& mods = mod_runtime_state();
    mods.initialized = row.initialized;
    mod_runtime_install_plan(mods, std::move(plan));
    // Zeroed after the plan is installed, so the counts below belong to the activation call alone.
    s_resets = {};
    const int first = s_plugin.event_count();
    mod_runtime_activate_plugins();
    EXPECT_EQ(s_resets.projection, 1);
    EXPECT_EQ(s_resets.predicate, 1);
    EXPECT_TRUE(s_resets.predicate_null);
    EXPECT_EQ(s_resets.ram_request, 1);
    EXPECT_EQ(s_resets.hd_textures, 1);
    const u32 rows_built = row.tables ? 1u : 0u;
    EXPECT_EQ(g_psx_mod_function_entry_hooks, rows_built);
    EXPECT_EQ(g_psx_mod_guest_functions, rows_built);
    EXPECT_EQ(g_psx_mod_instruction_hooks, rows_built);
    EXPECT_EQ(mod_function_entry_table().size(), rows_built);
    EXPECT_EQ(mod_guest_function_table().size(), rows_built);
    EXPECT_EQ(mod_instruction_table().size(), rows_built);
    const u64 frames = mod_runtime_vblank_frames();
    mod_runtime_on_vblank();
    EXPECT_EQ(mod_runtime_vblank_frames(), frames + 1);
    const size_t callbacks = row.tables ? 2 : 0;  // activation and vblank
    EXPECT_EQ(seen_since(first).size(), callbacks);
  }
}

// A null CPU reaches no hook.
TEST_F(ModRuntimeHooksTest, ANullCpuReachesNoHook) {
  psx_host_write_word(kIns, kWord);
  activate({0}, {{0, HOOK_KIND_ENTRY, kFn}, {0, HOOK_KIND_GUEST, kGuest}, {0, HOOK_KIND_INSTRUCTION, kIns, kWord}});
  const int first = s_plugin.event_count();
  EXPECT_EQ(psx_mod_function_entry(nullptr, kFn), 0);
  EXPECT_EQ(psx_mod_dispatch_guest_function(nullptr, kGuest), 0);
  psx_mod_instruction(nullptr, kIns, kWord);
  EXPECT_EQ(psx_mod_finish_function(nullptr), 0);
  EXPECT_TRUE(seen_since(first).empty());
}

// The checkpoint pair: hook_nesting and current_plugin out and back; the CPU
// and the finished flag are not part of it; a null record is ignored.
TEST_F(ModRuntimeHooksTest, CheckpointPairRoundTripsNestingAndPlugin) {
  const ModResolution::Plugin a{"a", "pa", "main"}, b{"b", "pb", "main"};
  RuntimeMods& mods = mod_runtime_state();
  CPUState other{};
  mods.current_plugin = &a;
  mod_runtime_hook_nesting() = 0xFFFFFFFFu;
  ModFunctionEntryContext record{};
  mod_runtime_function_entry_context_save(&record);
  EXPECT_EQ(record.hook_nesting, 0xFFFFFFFFu);
  EXPECT_EQ(record.current_plugin, &a);

  // Four members change here but the record covers two, so after the restore the plugin and the
  // nesting are back while the CPU and the finished flag keep the values given here.
  mods.current_plugin = &b;
  mod_runtime_hook_nesting() = 0;
  mods.current_cpu = &other;
  mods.callback_finished = true;
  mod_runtime_function_entry_context_restore(&record);
  EXPECT_EQ(mods.current_plugin, &a);
  EXPECT_EQ(mod_runtime_hook_nesting(), 0xFFFFFFFFu);
  // The query answers with a plain 1 and not with the nesting itself, which would be -1 as an int.
  EXPECT_EQ(psx_mod_function_entry_active(), 1);
  EXPECT_EQ(mods.current_cpu, &other);
  EXPECT_TRUE(mods.callback_finished);

  mod_runtime_function_entry_context_save(nullptr);
  mod_runtime_function_entry_context_restore(nullptr);
  EXPECT_EQ(mods.current_plugin, &a);
  EXPECT_EQ(mod_runtime_hook_nesting(), 0xFFFFFFFFu);
}

// ---- The callers ----------------------------------------------------------------

// The core's dispatcher asks for a guest function before anything else; while
// the published count is 0 it does not ask and the next handler (here a BIOS
// call hook) takes the address.
int s_hle_calls = 0;
// Returning 1 claims the address, so the dispatcher is done with it and needs no code there.
u32 hle_takes_everything(CPUState*, u32) {
  ++s_hle_calls;
  return 1;
}

TEST_F(ModRuntimeHooksTest, TheDispatcherRunsAGuestFunctionAndContinuesAtTheReturnAddress) {
  TestBackend& b = TestBackend::create("MODHOOKS");
  b.rom_identity(m.rom).entry(kGuestLeaf & 0x1FFFFFFF, guest_leaf);
  b.build();
  ASSERT_EQ(b.activate(), 1);
  activate({0}, {{0, HOOK_KIND_GUEST, kGuest}});
  s_hle_calls = 0;
  g_psx_bios_hle_hook = hle_takes_everything;
  // Kept because the second row overwrites the count. The table itself still holds its row then,
  // so what changes is only the published count that the dispatcher looks at.
  const u32 published = g_psx_mod_guest_functions;
  struct Row {
    const char* name;
    u32 count;
    int guest_runs, hle_calls;
  };
  for (const Row& row : {Row{"published", published, 1, 0}, Row{"count 0", 0, 0, 1}}) {
    SCOPED_TRACE(row.name);
    g_psx_mod_guest_functions = row.count;
    const int first = s_plugin.event_count();
    s_hle_calls = 0;
    m.ctx.r[31] = kRa;
    psx_dispatch_call(&m.ctx, 0x0F000000, kRa);
    EXPECT_EQ(static_cast<int>(seen_since(first).size()), row.guest_runs);
    EXPECT_EQ(s_hle_calls, row.hle_calls);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
  }
  g_psx_mod_guest_functions = published;
  g_psx_bios_hle_hook = nullptr;
}

// The interpreter calls the instruction hooks before it executes the word: the
// hook's v0 is what the instruction copies into v1.
TEST_F(ModRuntimeHooksTest, TheInterpreterRunsInstructionHooksBeforeTheWord) {
  dirty_ram_ld_delay_discard(&m.ctx);
  psx_host_write_word(kIns, kWord);
  activate({0}, {{0, HOOK_KIND_INSTRUCTION, kIns, kWord}});
  // Besides register 0 this action sets v0, to 0x1234. The word adds v0 and register 0, so v1
  // comes out as 0x1234 only if register 0 reads 0 again by the time the word runs.
  s_plugin.set_action(0, HOOK_KIND_INSTRUCTION, HOOK_DO_WRITE_R0);
  const u32 published = g_psx_mod_instruction_hooks;
  struct Row {
    const char* name;
    u32 count;
    u32 v1;
  };
  for (const Row& row : {Row{"published", published, 0x1234}, Row{"count 0", 0, 0x77}}) {
    SCOPED_TRACE(row.name);
    g_psx_mod_instruction_hooks = row.count;
    // v0 is 0x77 again for each row; in the row with count 0 the hook is not asked and the word
    // copies this value.
    m.ctx.r[2] = 0x77;
    m.ctx.r[3] = 0;
    u32 next = 0;
    ASSERT_EQ(exec_one_fetched(&m.ctx, kIns, kWord, &next), 0u);
    EXPECT_EQ(m.ctx.r[3], row.v1);
    EXPECT_EQ(m.ctx.r[0], 0u);
    EXPECT_EQ(next, kIns + 4);
  }
  g_psx_mod_instruction_hooks = published;
}

// Compiled code calls the entry hooks itself, in the shape the code generator
// emits: after the prologue, before the first instruction.
constexpr u32 kHookedLeaf = 0xBFC01800;  // addiu v0, zero, 5; jr ra; nop
// Raises the deferral count on entry and lowers it on both ways out, so that the count balances on
// either path. The body stores pc itself at the end; when the hook finishes,
// psx_mod_function_entry has already set pc to r31.
extern "C" void guest_mod_hooked_leaf(CPUState* ctx) {
  ++g_psx_cyc_bb_defer;
  g_psx_last_fn_entry = kHookedLeaf & 0x1FFFFFFF;
  // The count is tested first, so with no entry hooks published the function pays for a load and a
  // test but no call. The address passed on is the full one, not the reduced one stored above.
  if (g_psx_mod_function_entry_hooks && psx_mod_function_entry(ctx, kHookedLeaf)) {
    // Undoes the increment at the top before the early return; only the outermost function, whose
    // count reaches 0, flushes the batch.
    if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
    return;
  }
  psx_icache_fetch(ctx, kHookedLeaf);
  psx_cyc_step(ctx, 1u << 2);
  ctx->r[2] = 5;
  psx_icache_fetch(ctx, kHookedLeaf + 4);
  psx_cyc_step(ctx, 1u << 31);
  // Read before the delay slot, as the processor does: an instruction there that changed r31 would
  // not move the jump.
  const u32 target = ctx->r[31];
  psx_icache_fetch(ctx, kHookedLeaf + 8);
  psx_cyc_step(ctx, 1);
  psx_cyc_batch_flush();
  psx_check_interrupts_at(ctx, target);
  ctx->pc = target;
  if (g_psx_cyc_bb_defer > 0 && --g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}

TEST_F(ModRuntimeHooksTest, CompiledCodeAsksTheEntryHooksAtItsEntry) {
  // Registered at the KSEG0 alias of the uncached ROM address the code runs at.
  activate({0}, {{0, HOOK_KIND_ENTRY, kHookedLeaf & 0x9FFFFFFF}});
  // The registered 0x9FC01800 and the called 0xBFC01800 both reduce to 0x1FC01800, so the hook
  // fires although the two addresses differ.
  const u32 published = g_psx_mod_function_entry_hooks;
  struct Row {
    const char* name;
    u32 count;
    int action;
    u32 v0;
    size_t hook_runs;
  };
  for (const Row& row : {Row{"the hook finishes: the body is skipped", published, HOOK_DO_FINISH, 0x77, 1},
                         Row{"the hook lets the body run", published, HOOK_DO_NOTHING, 5, 1},
                         Row{"count 0: no hook is asked", 0, HOOK_DO_FINISH, 5, 0}}) {
    SCOPED_TRACE(row.name);
    g_psx_mod_function_entry_hooks = row.count;
    s_plugin.set_action(0, HOOK_KIND_ENTRY, row.action);
    const int first = s_plugin.event_count();
    // 0x77 marks a body that did not run; the body would write 5.
    m.ctx.r[2] = 0x77;
    m.ctx.r[31] = kRa;
    m.ctx.pc = 0;
    guest_mod_hooked_leaf(&m.ctx);
    EXPECT_EQ(m.ctx.r[2], row.v0);
    EXPECT_EQ(m.ctx.pc, kRa);
    EXPECT_EQ(seen_since(first).size(), row.hook_runs);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
  }
  g_psx_mod_function_entry_hooks = published;
}

}  // namespace
