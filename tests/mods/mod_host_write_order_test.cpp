// The order of host stores psx_mod_host_write_ram issues: bytes up to a word
// boundary, whole little-endian words, then the tail bytes. The two store
// entry points are wrapped at link time so every call is recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "mods/mod_services.h"
#include "support/guest_machine.h"

namespace {
// Store is one recorded call: width is 'b' for a byte store or 'w' for a word store. The defaulted
// comparison lets EXPECT_EQ compare whole vectors, so order, width, address and value must all
// match.
struct Store {
  char width;
  u32 address;
  u32 value;
  bool operator==(const Store&) const = default;
};
std::vector<Store> s_stores;
}  // namespace

// With the GNU linker's --wrap option, calls to the plain name go to the __wrap_ function and
// __real_ names the original. Forwarding after recording means memory is still written.
extern "C" void __real_psx_host_write_byte(u32 address, u32 value);
extern "C" void __real_psx_host_write_word(u32 address, u32 value);
extern "C" void __wrap_psx_host_write_byte(u32 address, u32 value) {
  s_stores.push_back({'b', address, value});
  __real_psx_host_write_byte(address, value);
}
extern "C" void __wrap_psx_host_write_word(u32 address, u32 value) {
  s_stores.push_back({'w', address, value});
  __real_psx_host_write_word(address, value);
}

namespace {

TEST(ModHostWriteOrderTest, BytesThenWordsThenTail) {
  GuestMachine m;
  m.boot();
  const u8 bytes[9] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99};
  // Seven bytes from 0x80004002 take two byte stores to reach 0x80004004, one word of 33 44 55 66
  // read as 0x66554433, and one tail byte. The range past RAM expects no stores, not even for the
  // eight bytes that fit.
  struct Case {
    const char* name;
    u32 address;
    u32 length;
    std::vector<Store> stores;
  } cases[] = {
      {"7 bytes at a word + 2", 0x80004002, 7,
       {{'b', 0x80004002, 0x11}, {'b', 0x80004003, 0x22}, {'w', 0x80004004, 0x66554433}, {'b', 0x80004008, 0x77}}},
      {"aligned 8 bytes", 0x80004000, 8, {{'w', 0x80004000, 0x44332211}, {'w', 0x80004004, 0x88776655}}},
      {"3 bytes at a word + 1", 0x80004001, 3,
       {{'b', 0x80004001, 0x11}, {'b', 0x80004002, 0x22}, {'b', 0x80004003, 0x33}}},
      {"2 bytes inside one word", 0x80004001, 2, {{'b', 0x80004001, 0x11}, {'b', 0x80004002, 0x22}}},
      {"length 0", 0x80004000, 0, {}},
      {"one byte past RAM", 0x80000000 + PSX_RAM_SIZE_2MB - 8, 9, {}},
  };
  for (const Case& c : cases) {
    // The log is global, so stores left by boot or by the previous case must go first.
    s_stores.clear();
    psx_mod_host_write_ram(c.address, bytes, c.length);
    EXPECT_EQ(s_stores, c.stores) << c.name;
  }
  s_stores.clear();
}

}  // namespace
