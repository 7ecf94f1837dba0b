// The plugin registry: the id rule shared by every registration, duplicates
// per kind, the address windows of hooks, guest functions and instruction
// hooks, what is listed and what counts as registered, the exported C entry
// points (also as a real outside plugin loaded with dlopen, and as names the
// product exports), and the named registries of preparers and resolvers.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "mods/mod_plugin_audit.h"
#include "mods/mod_plugin_registry.h"
#include "mods/outside_plugin/outside_plugin.h"
#include "mods/product_symbols.h"
#include "support/temp_dir.h"

using namespace TrelvanV4;

namespace {

// Callbacks that record which of them ran.
std::vector<std::string> g_calls;
// The two callbacks leave different tags, so a test can tell which one the registry kept after a
// refused duplicate.
void cb_first() { g_calls.push_back("first"); }
void cb_second() { g_calls.push_back("second"); }
void entry_a(CPUState*, u32 address) { g_calls.push_back("entry_a " + std::to_string(address)); }
void entry_b(CPUState*, u32) { g_calls.push_back("entry_b"); }
// The tests compare this function only by its address and never run it.
int filter_a(CPUState*, u32) { return 1; }

// The registries are global to the program, so they are emptied on both sides of each test. That
// drops anything registered earlier and leaves nothing behind for later tests.
class ModPluginRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // Also called between table rows, so that one row's ids and addresses cannot cause a refusal in
  // the next. Media preparers are not covered and stay registered.
  static void reset() {
    mod_clear_plugins_for_tests();
    mod_clear_builtin_resolvers_for_tests();
    g_calls.clear();
  }
};

// Every registration kind, each with arguments that pass every check but the id.
struct Kind {
  // Not just a label: the id test compares it with "preparer" and "resolver" to choose its
  // expectation, so renaming either one changes the result.
  const char* name;
  // Hides the differing signatures behind a call that takes only the id, which lets one loop cover
  // them all.
  std::function<bool(const std::string&)> reg;
};
// The fixed addresses must stay valid for their kind: 0x8F000000 lies in the guest function window
// and 0x80010000 in main RAM. Otherwise a refusal would say nothing about the id.
const Kind kKinds[] = {
    {"activation", [](const std::string& id) { return mod_register_activation_plugin(id, cb_first); }},
    {"vblank", [](const std::string& id) { return mod_register_vblank_plugin(id, cb_first); }},
    {"savestate", [](const std::string& id) { return mod_register_savestate_plugin(id, cb_first); }},
    {"entry", [](const std::string& id) { return mod_register_function_entry_plugin(id, 0x80010000, entry_a); }},
    {"filter", [](const std::string& id) { return mod_register_function_filter_plugin(id, 0x80010000, filter_a); }},
    {"guest", [](const std::string& id) { return mod_register_guest_function_plugin(id, 0x8F000000, entry_a); }},
    {"instruction",
     [](const std::string& id) { return mod_register_instruction_plugin(id, 0x80010000, 0, entry_a); }},
    {"preparer",
     [](const std::string& id) {
       // Never emptied: the names accepted here stay for the whole program.
       return mod_register_media_preparer(id, [](const ModPrepareContext&,
                                                 std::map<std::string, std::filesystem::path>&,
                                                 std::string&) { return true; });
     }},
    {"resolver",
     [](const std::string& id) {
       return mod_register_builtin_resolver(id, [](const ModPackage&, const ModSelection&,
                                                   const ModBuiltinResolverContext&,
                                                   std::vector<ModResolution::Write>&,
                                                   std::vector<std::string>&) { return true; });
     }},
};

// The rows fix the length limits at 1 and 96 and show lowercase letters, digits, dots, underscores
// and hyphens accepted inside an id. A dot at either end, an uppercase letter, a space, a slash, a
// byte above ASCII and an embedded NUL are refused.
TEST_F(ModPluginRegistryTest, EveryRegistrationAppliesTheIdRule) {
  const struct Row {
    // A std::string with an explicit length keeps the NUL in the last row. As a C string it would
    // end at "a", which is a valid id. Each accepted id may appear in one row only, because the
    // preparer registry is not emptied and would refuse it the second time.
    std::string id;
    bool accepted;
  } rows[] = {
      {"a", true},
      {"psx.pgxp", true},
      {"a.b_c-9", true},
      {std::string(96, 'a'), true},
      {"", false},
      {std::string(97, 'a'), false},
      {".psx", false},
      {"psx.", false},
      {"Psx", false},
      {"a b", false},
      {"a/b", false},
      {"a\x80", false},
      {std::string("a\0b", 3), false},
  };
  for (const Row& r : rows) {
    for (const Kind& k : kKinds) {
      SCOPED_TRACE(k.name + std::string(" '") + r.id + "'");
      EXPECT_EQ(k.reg(r.id), r.accepted);
      // Preparers and resolvers live in registries of their own, so a name accepted there must not
      // make the id count as a registered plugin.
      EXPECT_EQ(mod_plugin_registered(r.id), r.accepted && std::string(k.name) != "preparer" &&
                                                 std::string(k.name) != "resolver");
      // Needed after each kind, not just each row. Without it the guest function address taken by
      // "a" would be refused to "psx.pgxp", and "a" would still count as registered when the
      // preparer and resolver are tried.
      reset();
    }
  }
}

// Runs the same steps for each kind that holds one callback per id, pairing the function that
// registers it with the one that invokes it.
TEST_F(ModPluginRegistryTest, SecondCallbackOfAKindIsRefusedAndTheFirstStays) {
  const struct Row {
    const char* name;
    bool (*reg)(const std::string&, ModPluginCallback);
    void (*invoke)(const std::string&);
  } rows[] = {
      {"activation", mod_register_activation_plugin, mod_invoke_activation_plugin},
      {"vblank", mod_register_vblank_plugin, mod_invoke_vblank_plugin},
      {"savestate", mod_register_savestate_plugin, mod_invoke_savestate_plugin},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // A null callback is refused before anything is stored: the id stays unregistered, and the
    // real registration that follows is still the first.
    EXPECT_FALSE(r.reg("p", nullptr));
    EXPECT_FALSE(mod_plugin_registered("p"));
    EXPECT_TRUE(r.reg("p", cb_first));
    EXPECT_FALSE(r.reg("p", cb_second));
    r.invoke("p");
    // Invoking an id the registry does not know is ignored, so the single "first" below comes from
    // "p" alone and shows that cb_second neither replaced nor joined cb_first.
    r.invoke("unknown");
    EXPECT_EQ(g_calls, std::vector<std::string>{"first"});
    // The other two kinds of callback are not set for "p": invoking them does nothing.
    for (const Row& other : rows)
      if (&other != &r) other.invoke("p");
    EXPECT_EQ(g_calls, std::vector<std::string>{"first"});
    reset();
  }
}

// Addresses are compared without their segment bits: 0x80010000 and 0xA0010000 both mean physical
// 0x00010000. Within one id, an entry hook and a filter compete for that address, while another id
// may use it too.
TEST_F(ModPluginRegistryTest, EntryHooksAndFiltersShareOnePhysicalAddressPerId) {
  enum HookKind { ENTRY, FILTER };
  // Uses the same two callbacks throughout, so a stored record shows its kind by which of its
  // pointers is set.
  auto reg = [](HookKind k, const std::string& id, u32 address) {
    return k == ENTRY ? mod_register_function_entry_plugin(id, address, entry_a)
                      : mod_register_function_filter_plugin(id, address, filter_a);
  };
  const struct Row {
    const char* name;
    HookKind first_kind;
    const char* first_id;
    u32 first_address;
    HookKind second_kind;
    const char* second_id;
    u32 second_address;
    bool second_accepted;
  } rows[] = {
      {"filter at the same physical address", ENTRY, "p", 0x80010000, FILTER, "p", 0x00010000, false},
      {"entry after a filter", FILTER, "p", 0x00010000, ENTRY, "p", 0xA0010000, false},
      {"same kind, KSEG1 alias", ENTRY, "p", 0x80010000, ENTRY, "p", 0xA0010000, false},
      {"two ids", ENTRY, "p", 0x80010000, FILTER, "q", 0x00010000, true},
      {"next word", ENTRY, "p", 0x80010000, ENTRY, "p", 0x80010004, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(reg(r.first_kind, r.first_id, r.first_address));
    EXPECT_EQ(reg(r.second_kind, r.second_id, r.second_address), r.second_accepted);
    std::vector<ModFunctionEntryHook> hooks = mod_function_entry_hooks(r.first_id);
    // Compares the text of the ids, as one side is a std::string. With two ids each must own one
    // hook, and the list of the second replaces the first for the checks below.
    if (std::string(r.first_id) != r.second_id) {
      EXPECT_EQ(hooks.size(), 1u);
      hooks = mod_function_entry_hooks(r.second_id);
      EXPECT_EQ(hooks.size(), 1u);
    } else {
      // With one id, a refused second registration must leave the first record alone in the list.
      // Stopping here on a wrong size also protects the call to back().
      ASSERT_EQ(hooks.size(), r.second_accepted ? 2u : 1u);
    }
    // Each record holds the address as registered and exactly one callback.
    const ModFunctionEntryHook& last = hooks.back();
    // After a refusal the last record is still the first registration, so the expected kind and
    // address are taken from there. For the filter at 0x00010000, that means an entry hook at
    // 0x80010000.
    const HookKind last_kind = r.second_accepted ? r.second_kind : r.first_kind;
    EXPECT_EQ(last.address, r.second_accepted ? r.second_address : r.first_address);
    EXPECT_EQ(last.entry, last_kind == ENTRY ? entry_a : nullptr);
    EXPECT_EQ(last.filter, last_kind == FILTER ? filter_a : nullptr);
    reset();
  }
  // Address 0 and a null callback are refused for both kinds. The registry is empty at this point,
  // so the closing check shows that none of the four attempts left a record for "p".
  EXPECT_FALSE(mod_register_function_entry_plugin("p", 0, entry_a));
  EXPECT_FALSE(mod_register_function_filter_plugin("p", 0, filter_a));
  EXPECT_FALSE(mod_register_function_entry_plugin("p", 0x80010000, nullptr));
  EXPECT_FALSE(mod_register_function_filter_plugin("p", 0x80010000, nullptr));
  EXPECT_FALSE(mod_plugin_registered("p"));
}

// The accepted rows span physical 0x0F000000 to 0x0FFFFFFC, in whole words. 0xAFFFFFFC loses its
// segment bits and is stored as 0x0FFFFFFC. 0xCF000000 would mask to 0x0F000000 and is still
// refused, so the segment itself is checked as well as the masked address.
TEST_F(ModPluginRegistryTest, GuestFunctionsLiveInTheirWindowAndAreUniqueAcrossPlugins) {
  const struct Row {
    u32 address;
    bool accepted;
    // The physical address expected in the record, unlike entry hooks, which keep the address as
    // given. It is not read for refused rows.
    u32 stored;
  } rows[] = {
      {0x8F000000, true, 0x0F000000},  {0x0F000000, true, 0x0F000000}, {0xAFFFFFFC, true, 0x0FFFFFFC},
      {0x0EFFFFFC, false, 0},          {0x10000000, false, 0},          {0x80010000, false, 0},
      {0x8F000002, false, 0},          {0x8F000001, false, 0},          {0xCF000000, false, 0},
      {0xBF000000, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.address);
    EXPECT_EQ(mod_register_guest_function_plugin("p", r.address, entry_a), r.accepted);
    const std::vector<ModFunctionEntryHook> g = mod_guest_functions("p");
    // Has to be an ASSERT, because g[0] is read next.
    ASSERT_EQ(g.size(), r.accepted ? 1u : 0u);
    if (r.accepted) {
      EXPECT_EQ(g[0].address, r.stored);
      EXPECT_EQ(g[0].entry, entry_a);
      EXPECT_EQ(g[0].filter, nullptr);
      // Guest functions use the same record type as entry hooks but are kept in a separate list,
      // so they must not show up among the hooks.
      EXPECT_TRUE(mod_function_entry_hooks("p").empty());
    }
    reset();
  }
  EXPECT_FALSE(mod_register_guest_function_plugin("p", 0x8F000000, nullptr));
  // From here on the registrations add up. "p" takes physical 0x0F000000, and the next two
  // attempts reach that same word through other segments, once from another id and once from "p"
  // itself.
  ASSERT_TRUE(mod_register_guest_function_plugin("p", 0x8F000000, entry_a));
  // Here the address belongs to one plugin for the whole registry, whereas entry hooks only
  // conflict within an id.
  EXPECT_FALSE(mod_register_guest_function_plugin("q", 0x0F000000, entry_b));
  EXPECT_FALSE(mod_register_guest_function_plugin("p", 0xAF000000, entry_b));
  // The refused attempt must not have created an empty entry for "q".
  EXPECT_FALSE(mod_plugin_registered("q"));
  // The following word is free, so the earlier refusal was about the address and not about "q".
  EXPECT_TRUE(mod_register_guest_function_plugin("q", 0x8F000004, entry_b));
  EXPECT_EQ(mod_guest_functions("p").size(), 1u);
}

// The last accepted word is physical 0x007FFFFC and 0x80800000 is just past it, which puts the
// limit at 8 MB. 0xC0000000 would mask to 0 but is refused for its segment, and 0x80000002 is not
// word aligned. Address 0 is valid here, although entry hooks and filters refuse it.
TEST_F(ModPluginRegistryTest, InstructionHooksStayInMainRam) {
  const struct Row {
    u32 address;
    bool accepted;
    u32 stored;
  } rows[] = {
      {0x807FFFFC, true, 0x007FFFFC}, {0xA07FFFFC, true, 0x007FFFFC}, {0x00000000, true, 0},
      {0x80800000, false, 0},         {0xBFC00000, false, 0},         {0x80000002, false, 0},
      {0xC0000000, false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.address);
    // The word passed as the third argument has to come back unchanged in the record's expected
    // field.
    EXPECT_EQ(mod_register_instruction_plugin("p", r.address, 0x3C041234, entry_a), r.accepted);
    const std::vector<ModInstructionHook> h = mod_instruction_hooks("p");
    ASSERT_EQ(h.size(), r.accepted ? 1u : 0u);
    if (r.accepted) {
      EXPECT_EQ(h[0].address, r.stored);
      EXPECT_EQ(h[0].expected, 0x3C041234u);
      EXPECT_EQ(h[0].callback, entry_a);
    }
    reset();
  }
  EXPECT_FALSE(mod_register_instruction_plugin("p", 0x80001000, 0, nullptr));
  // The values 1, 2 and 3 mark which registration a record came from. "p" holds physical
  // 0x00001000 after this line, so its second attempt there fails, while "q" may hook the same
  // instruction.
  ASSERT_TRUE(mod_register_instruction_plugin("p", 0x80001000, 1, entry_a));
  EXPECT_FALSE(mod_register_instruction_plugin("p", 0x00001000, 2, entry_b));
  EXPECT_TRUE(mod_register_instruction_plugin("q", 0x00001000, 2, entry_b));
  EXPECT_TRUE(mod_register_instruction_plugin("p", 0x80001004, 3, entry_b));
  const std::vector<ModInstructionHook> h = mod_instruction_hooks("p");
  ASSERT_EQ(h.size(), 2u);
  // Finding 1 and 3 shows that the refused duplicate did not overwrite the first record and that
  // the hook of "q" stays out of this list.
  EXPECT_EQ(h[0].expected, 1u);
  EXPECT_EQ(h[1].expected, 3u);
}

// A plan can name any id the registry knows, but only ids with a callback run
// at activation or per frame, or with function hooks, are listed (and audited).
TEST_F(ModPluginRegistryTest, ListingInByteOrderLeavesOutSavestateAndInstructionOnlyIds) {
  // The ids are registered out of order and spread over the kinds, so the sorted list below cannot
  // come from registration order.
  ASSERT_TRUE(mod_register_instruction_plugin("only.instructions", 0x80010000, 0, entry_a));
  ASSERT_TRUE(mod_register_savestate_plugin("only.savestate", cb_first));
  ASSERT_TRUE(mod_register_vblank_plugin("b", cb_first));
  ASSERT_TRUE(mod_register_activation_plugin("a_1", cb_first));
  ASSERT_TRUE(mod_register_function_filter_plugin("a1", 0x80010000, filter_a));
  ASSERT_TRUE(mod_register_guest_function_plugin("a.1", 0x8F000000, entry_a));
  ASSERT_TRUE(mod_register_function_entry_plugin("a-1", 0x80010000, entry_a));
  // Byte order puts '-' (0x2D) before '.' (0x2E), '1' (0x31) and '_' (0x5F). A sort by locale
  // rules could order these ids differently.
  EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"a-1", "a.1", "a1", "a_1", "b"}));
  // Being registered is the wider test: the two ids missing from the list pass it as well.
  for (const char* id : {"only.instructions", "only.savestate", "a-1", "a.1", "a1", "a_1", "b"}) {
    EXPECT_TRUE(mod_plugin_registered(id)) << id;
  }
  // Queries of an unknown id answer empty and create nothing.
  EXPECT_FALSE(mod_plugin_registered("zz"));
  EXPECT_TRUE(mod_function_entry_hooks("zz").empty());
  EXPECT_TRUE(mod_guest_functions("zz").empty());
  EXPECT_TRUE(mod_instruction_hooks("zz").empty());
  mod_invoke_activation_plugin("zz");
  EXPECT_EQ(mod_registered_plugin_ids().size(), 5u);
  EXPECT_TRUE(g_calls.empty());
  // The audit finds no manifest in an empty folder: every listed id, and
  // only those, can never run.
  test_support::TempDir dir("plugin-registry");
  // The audit gets its candidates from the same listing, so the savestate-only and
  // instruction-only ids must be absent from its result too.
  const ModPluginAudit audit = mod_audit_registered_plugins({dir.str()});
  EXPECT_EQ(audit.undeclared, mod_registered_plugin_ids());
  mod_clear_plugins_for_tests();
  // Checked with an unlisted id because the empty list alone would not show that instruction hooks
  // were cleared as well.
  EXPECT_FALSE(mod_plugin_registered("only.instructions"));
  EXPECT_TRUE(mod_registered_plugin_ids().empty());
}

// The C entry points: 0 for a null id, a null callback or (for hooks and
// filters) address 0, else the verdict of the registration they forward to.
TEST_F(ModPluginRegistryTest, ExportedEntryPointsRefuseNullArgumentsAndForward) {
  // The rows run in order against one registry, so their order is part of the test. "activation
  // again" needs the success before it, and "filter, taken address" needs the entry hook already
  // at 0x80010000, whose physical address is 0x00010000.
  const struct Row {
    const char* name;
    // Holds the call back until the loop reaches the row. Storing the result directly would
    // register everything while the table is being built.
    std::function<int()> call;
    int result;
  } rows[] = {
      {"activation, null id", [] { return psx_mod_register_activation_plugin(nullptr, cb_first); }, 0},
      {"activation, null callback", [] { return psx_mod_register_activation_plugin("p", nullptr); }, 0},
      {"activation, bad id", [] { return psx_mod_register_activation_plugin("P", cb_first); }, 0},
      {"activation", [] { return psx_mod_register_activation_plugin("p", cb_first); }, 1},
      {"activation again", [] { return psx_mod_register_activation_plugin("p", cb_second); }, 0},
      {"vblank, null id", [] { return psx_mod_register_vblank_plugin(nullptr, cb_first); }, 0},
      {"vblank, null callback", [] { return psx_mod_register_vblank_plugin("p", nullptr); }, 0},
      {"vblank", [] { return psx_mod_register_vblank_plugin("p", cb_first); }, 1},
      {"savestate, null id", [] { return psx_mod_register_savestate_plugin(nullptr, cb_first); }, 0},
      {"savestate, null callback", [] { return psx_mod_register_savestate_plugin("p", nullptr); }, 0},
      {"savestate", [] { return psx_mod_register_savestate_plugin("p", cb_first); }, 1},
      {"entry, null id", [] { return psx_mod_register_function_entry_plugin(nullptr, 0x80010000, entry_a); }, 0},
      {"entry, address 0", [] { return psx_mod_register_function_entry_plugin("p", 0, entry_a); }, 0},
      {"entry, null callback", [] { return psx_mod_register_function_entry_plugin("p", 0x80010000, nullptr); }, 0},
      {"entry", [] { return psx_mod_register_function_entry_plugin("p", 0x80010000, entry_a); }, 1},
      {"filter, null id", [] { return psx_mod_register_function_filter_plugin(nullptr, 0x80020000, filter_a); }, 0},
      {"filter, address 0", [] { return psx_mod_register_function_filter_plugin("p", 0, filter_a); }, 0},
      {"filter, null callback", [] { return psx_mod_register_function_filter_plugin("p", 0x80020000, nullptr); }, 0},
      {"filter, taken address", [] { return psx_mod_register_function_filter_plugin("p", 0x00010000, filter_a); }, 0},
      {"filter", [] { return psx_mod_register_function_filter_plugin("p", 0x80020000, filter_a); }, 1},
      {"guest, null id", [] { return psx_mod_register_guest_function_plugin(nullptr, 0x8F000000, entry_a); }, 0},
      {"guest, null callback", [] { return psx_mod_register_guest_function_plugin("p", 0x8F000000, nullptr); }, 0},
      {"guest, address 0", [] { return psx_mod_register_guest_function_plugin("p", 0, entry_a); }, 0},
      {"guest", [] { return psx_mod_register_guest_function_plugin("p", 0x8F000000, entry_a); }, 1},
      {"instruction, null id", [] { return psx_mod_register_instruction_plugin(nullptr, 0x80010000, 7, entry_a); }, 0},
      {"instruction, null callback", [] { return psx_mod_register_instruction_plugin("p", 0x80010000, 7, nullptr); }, 0},
      {"instruction, outside RAM", [] { return psx_mod_register_instruction_plugin("p", 0x80800000, 7, entry_a); }, 0},
      {"instruction", [] { return psx_mod_register_instruction_plugin("p", 0x80010000, 7, entry_a); }, 1},
  };
  for (const Row& r : rows) EXPECT_EQ(r.call(), r.result) << r.name;
  mod_invoke_activation_plugin("p");
  mod_invoke_vblank_plugin("p");
  mod_invoke_savestate_plugin("p");
  // One "first" for each kind invoked. A "second" would mean that the refused activation had
  // replaced the original callback.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"first", "first", "first"}));
  const std::vector<ModFunctionEntryHook> hooks = mod_function_entry_hooks("p");
  // Only the accepted entry hook and the accepted filter are present, in the order they were
  // registered. The refused rows added nothing.
  ASSERT_EQ(hooks.size(), 2u);
  EXPECT_EQ(hooks[0].address, 0x80010000u);
  EXPECT_EQ(hooks[0].entry, entry_a);
  EXPECT_EQ(hooks[1].address, 0x80020000u);
  EXPECT_EQ(hooks[1].filter, filter_a);
  ASSERT_EQ(mod_guest_functions("p").size(), 1u);
  ASSERT_EQ(mod_instruction_hooks("p").size(), 1u);
  EXPECT_EQ(mod_instruction_hooks("p")[0].expected, 7u);
}

// A real outside plugin: its constructor registers through the exported entry
// points, which the loader resolves against this program at dlopen time.
TEST_F(ModPluginRegistryTest, OutsidePluginRegistersFromItsConstructorWhenLoaded) {
  // The constructor runs before dlopen returns, so the registrations are already in place below.
  // RTLD_NOW resolves function symbols at load time, so a missing entry point fails here and not
  // at a later call. RTLD_LOCAL keeps the plugin's symbols out of the global scope, so they are
  // looked up through the handle.
  void* lib = dlopen(SKARVEL_OUTSIDE_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto state_of = reinterpret_cast<const OutsidePluginState* (*)()>(dlsym(lib, "outside_plugin_state"));
  ASSERT_NE(state_of, nullptr) << dlerror();
  // Points to state owned by the library, so it must not be read after dlclose.
  const OutsidePluginState* state = state_of();
  // Matches the four registrations examined below: activation, vblank, function entry and guest
  // function.
  EXPECT_EQ(state->registrations_accepted, 4);
  EXPECT_TRUE(mod_plugin_registered(OUTSIDE_PLUGIN_ID));
  // SetUp emptied the registry before the library was loaded, so its id must be the only one
  // listed.
  EXPECT_EQ(mod_registered_plugin_ids(), std::vector<std::string>{OUTSIDE_PLUGIN_ID});

  mod_invoke_activation_plugin(OUTSIDE_PLUGIN_ID);
  mod_invoke_vblank_plugin(OUTSIDE_PLUGIN_ID);
  // Invoked twice so that the vblank count of 2 differs from the single activation and swapped
  // callbacks would be noticed.
  mod_invoke_vblank_plugin(OUTSIDE_PLUGIN_ID);
  mod_invoke_savestate_plugin(OUTSIDE_PLUGIN_ID);  // none registered: nothing runs
  EXPECT_EQ(state->activations, 1);
  EXPECT_EQ(state->vblanks, 2);

  const std::vector<ModFunctionEntryHook> hooks = mod_function_entry_hooks(OUTSIDE_PLUGIN_ID);
  ASSERT_EQ(hooks.size(), 1u);
  EXPECT_EQ(hooks[0].address, OUTSIDE_PLUGIN_ENTRY_ADDRESS);
  ASSERT_NE(hooks[0].entry, nullptr);
  // Calls the stored pointer directly, with no CPU state. The address reported back shows that it
  // leads into the loaded library.
  hooks[0].entry(nullptr, hooks[0].address);
  EXPECT_EQ(state->entry_address, OUTSIDE_PLUGIN_ENTRY_ADDRESS);

  const std::vector<ModFunctionEntryHook> guests = mod_guest_functions(OUTSIDE_PLUGIN_ID);
  ASSERT_EQ(guests.size(), 1u);
  // The record holds the physical address, so the segment bits are masked off the expected value.
  // The call below passes the full address, and the plugin must report it as received.
  EXPECT_EQ(guests[0].address, OUTSIDE_PLUGIN_GUEST_ADDRESS & 0x1FFFFFFFu);
  ASSERT_NE(guests[0].entry, nullptr);
  guests[0].entry(nullptr, OUTSIDE_PLUGIN_GUEST_ADDRESS);
  EXPECT_EQ(state->guest_address, OUTSIDE_PLUGIN_GUEST_ADDRESS);

  // The registry must not point into the library once it is gone.
  mod_clear_plugins_for_tests();
  EXPECT_EQ(dlclose(lib), 0);
}

// Nothing inside the product calls the entry points, yet they stay in its
// link and in its dynamic symbol table for outside plugins to resolve.
TEST(ModPluginExports, ProductExportsEveryEntryPoint) {
  // Lists the same seven functions that the forwarding test calls. A new registration entry point
  // has to be added here as well to be covered. A plain TEST is enough because no registry is
  // touched.
  product_symbols::expect_exported(
      product_symbols::defined(), 'T',
      {"psx_mod_register_activation_plugin", "psx_mod_register_vblank_plugin", "psx_mod_register_savestate_plugin",
       "psx_mod_register_function_entry_plugin", "psx_mod_register_function_filter_plugin",
       "psx_mod_register_guest_function_plugin", "psx_mod_register_instruction_plugin"});
}

TEST_F(ModPluginRegistryTest, NamedRegistriesKeepTheFirstFunctionUnderAName) {
  using Outputs = std::map<std::string, std::filesystem::path>;
  // Builds preparers that differ only in the value they store under the context's feature id, so
  // running the one found by name shows which registration won.
  auto preparer = [](const char* produced) {
    return ModMediaPreparer([produced](const ModPrepareContext& ctx, Outputs& outputs, std::string&) {
      outputs[ctx.feature_id] = produced;
      return true;
    });
  };
  // The preparer registry is never emptied: these names are this test's own.
  EXPECT_FALSE(mod_register_media_preparer("test.Prep", preparer("x")));
  // A default-constructed std::function holds nothing to call and is refused. The refusal must not
  // reserve the name, since the next line registers it successfully.
  EXPECT_FALSE(mod_register_media_preparer("test.prep", ModMediaPreparer()));
  EXPECT_TRUE(mod_register_media_preparer("test.prep", preparer("first")));
  EXPECT_FALSE(mod_register_media_preparer("test.prep", preparer("second")));
  const auto found = mod_media_preparers().find("test.prep");
  ASSERT_NE(found, mod_media_preparers().end());
  ModPrepareContext ctx;
  ctx.feature_id = "main";
  Outputs outputs;
  std::string error;
  // Looking the name up is not enough: the stored function is run, and "first" in the outputs
  // shows that the second registration did not replace it.
  EXPECT_TRUE(found->second(ctx, outputs, error));
  EXPECT_EQ(outputs, (Outputs{{"main", "first"}}));
  EXPECT_EQ(mod_media_preparers().count("test.Prep"), 0u);

  auto resolver = [](const char* line) {
    // Reports its tag followed by the number of packages it was given, then returns false. One
    // message thus shows which resolver ran and that the context reached it.
    return ModBuiltinResolver([line](const ModPackage&, const ModSelection&, const ModBuiltinResolverContext& ctx,
                                     std::vector<ModResolution::Write>&, std::vector<std::string>& errors) {
      errors.push_back(line + std::to_string(ctx.packages.size()));
      return false;
    });
  };
  EXPECT_FALSE(mod_register_builtin_resolver("", resolver("x")));
  EXPECT_FALSE(mod_register_builtin_resolver("demo", ModBuiltinResolver()));
  EXPECT_TRUE(mod_register_builtin_resolver("demo", resolver("first ")));
  EXPECT_FALSE(mod_register_builtin_resolver("demo", resolver("second ")));
  // An exact count works here because the fixture empties this registry, which it cannot do for
  // the preparers.
  ASSERT_EQ(mod_builtin_resolvers().size(), 1u);
  const ModPackage package;
  // One package in force makes the message "first 1": the tag "first " followed by the size of
  // this map.
  const std::map<std::string, const ModPackage*> in_force{{"pkg", &package}};
  const std::map<std::string, ModSelection> selections;
  std::vector<ModResolution::Write> writes;
  std::vector<std::string> errors;
  EXPECT_FALSE(mod_builtin_resolvers().at("demo")(package, ModSelection{}, ModBuiltinResolverContext{in_force, selections},
                                                  writes, errors));
  EXPECT_EQ(errors, std::vector<std::string>{"first 1"});
  mod_clear_builtin_resolvers_for_tests();
  EXPECT_TRUE(mod_builtin_resolvers().empty());
  // Clearing frees the names too, so "demo" can be registered again. The fixture removes it
  // afterwards.
  EXPECT_TRUE(mod_register_builtin_resolver("demo", resolver("again ")));
}

}  // namespace
