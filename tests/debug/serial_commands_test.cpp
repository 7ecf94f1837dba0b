// The serial-port and event-table debug commands over a real loopback
// socket: a card read and pad polls driven through the port's registers fill
// the byte trace and the interrupt ring, and the windows, filters and
// refusals are read back; the guest kernel's event table is read from RAM
// the test fills, including a table that runs past the end of RAM.
#include "core/cpu_state.h"
#include "core/memory.h"
#include "debug/debug_server.h"
#include "debug/debug_loopback_case.h"
#include "debug/reply_rows.h"
#include "debug/session_debug_hooks.h"
#include "devices/memcard_fixture.h"
#include "devices/sio.h"
#include "devices/sio_harness.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using reply_rows::Row;

// The transmit side of a whole one-sector card read: the bytes behind the command are zeros, sent
// only to clock the card's answer in. With 128-byte sectors the length is 6 + 4 + 128 + 2 = 140,
// and the sequence numbers expected below count on it.
std::vector<u8> card_read_command(u16 sector) {
  // The sector number goes out high byte first: sector 0x0123 would send 0x01, then 0x23.
  std::vector<u8> b = {0x81, 'R', 0x00, 0x00, u8(sector >> 8), u8(sector)};
  b.resize(6 + 4 + MEMCARD_SECTOR_BYTES + 2, 0x00);
  return b;
}

// Five bytes a poll, so four polls add 20 bytes to the 140 of the card read and end the trace at
// 160. The first byte selects the device on the shared port: 0x01 the pad, 0x81 the card.
const std::vector<u8> kPadPoll = {0x01, 0x42, 0x00, 0x00, 0x00};

// Bytes 1..140: a sector read on port 1 (139 card interrupts, bytes 1..139);
// bytes 141..160: four pad polls (four pad interrupts each, the last byte of
// a poll unacknowledged).
std::string drive_port() {
  SioHarness h;
  h.reset();
  sio_connect_pad(0);
  // The rows below name absolute sequence numbers. A port that had already moved a byte would
  // shift them all, so that case is reported here by its own text instead of as a list of wrong
  // rows.
  if (sio_get_seq() != 0) return "the port of a fresh process starts at sequence 0";
  // The card read must come before the polls: the interrupt filter rows rely on the newest 20
  // interrupts being 4 from the card followed by 16 from the pad.
  sio_run_exchange(h, 0, card_read_command(0));
  for (int i = 0; i < 4; ++i) sio_run_exchange(h, 0, kPadPoll);
  return "";
}

// Windows are checked at both ends of the trace, where they must be cut to the bytes that exist,
// and in the middle, where both sides fit. The replies also fix the defaults: 64 entries for a
// plain trace, 8 bytes before and 16 after for a window.
TEST(SerialCommands, TraceWindowsFiltersAndRefusals) {
  // Declared outside the case, so that the directory outlives the card which the setup step opens
  // in it.
  memcard_fixture::TempDir cards;
  debug_loopback_case([&] { memcard_init(cards.str().c_str()); },
                      [](int port) {
                        // The traffic is complete before the first request, so the totals stay the
                        // same from row to row.
                        const std::string driven = drive_port();
                        if (!driven.empty()) return driven;
                        // Each row is a request, a JSON pointer into its reply and the expected
                        // value as JSON text, which is why strings carry their own quotes. The
                        // newest 64 of 160 bytes start at 97, so entry 44 is byte 141, the first
                        // of a pad poll. A count of 0 still gives one entry, the newest. Around
                        // byte 5 the window runs from 1, not from -5, to 5 + 16 = 21; around 158
                        // it runs from 150 to 160, 11 entries. A negative "after" counts as 0, a
                        // negative seq as a missing one.
                        const std::vector<Row> rows = {
                            {R"({"cmd":"sio_trace","id":1,"count":0})", "/count", "1"},
                            {R"({"cmd":"sio_trace","id":1,"count":0})", "/entries/0/seq", "160"},
                            {R"({"cmd":"sio_trace","id":1,"count":0})", "/total", "160"},
                            {R"({"cmd":"sio_trace","id":1})", "/count", "64"},
                            {R"({"cmd":"sio_trace","id":1})", "/entries/0/seq", "97"},
                            {R"({"cmd":"sio_trace","id":1})", "/entries/44/tx", R"("0x01")"},
                            {R"({"cmd":"sio_trace","id":1})", "/entries/45/rx", R"("0x41")"},
                            {R"({"cmd":"sio_trace","id":1,"count":100000})", "/count", "160"},
                            {R"({"cmd":"sio_trace_window","id":2,"seq":5,"before":10})", "/entries/0/seq", "1"},
                            {R"({"cmd":"sio_trace_window","id":2,"seq":5,"before":10})", "/emitted", "21"},
                            {R"({"cmd":"sio_trace_window","id":2,"seq":5,"before":10})", "/oldest", "0"},
                            {R"({"cmd":"sio_trace_window","id":2,"seq":5,"before":2,"after":-1})", "/emitted", "3"},
                            {R"({"cmd":"sio_trace_window","id":2,"seq":5,"before":2,"after":-1})", "/entries/2/seq",
                             "5"},
                            {R"({"cmd":"sio_trace_window","id":2,"seq":158})", "/emitted", "11"},
                            {R"({"cmd":"sio_trace_window","id":2,"seq":158})", "/entries/10/seq", "160"},
                            {R"({"cmd":"sio_trace_window","id":2,"seq":500,"before":0})", "/emitted", "0"},
                            {R"({"cmd":"sio_trace_window","id":2})", "/error", R"("missing seq")"},
                            {R"({"cmd":"sio_trace_window","id":2,"seq":-3})", "/error", R"("missing seq")"},
                            {R"({"cmd":"sio_irq_dump","id":3})", "/total", "155"},
                            {R"({"cmd":"sio_irq_dump","id":3,"count":20,"src":2})", "/shown", "20"},
                            {R"({"cmd":"sio_irq_dump","id":3,"count":20,"src":2})", "/emitted", "16"},
                            {R"({"cmd":"sio_irq_dump","id":3,"count":20,"src":2})", "/entries/0/src", R"("pad")"},
                            {R"({"cmd":"sio_irq_dump","id":3,"count":20,"src":2})", "/entries/15/src", R"("pad")"},
                            {R"({"cmd":"sio_irq_dump","id":3,"count":20,"src":1})", "/emitted", "4"},
                            {R"({"cmd":"sio_irq_dump","id":3,"count":20,"src":1})", "/entries/3/src", R"("card")"},
                            {R"({"cmd":"sio_irq_window","id":4,"byte_seq":3,"before":8})", "/entries/0/byte_seq", "1"},
                            {R"({"cmd":"sio_irq_window","id":4,"byte_seq":3,"before":8})", "/emitted", "19"},
                            {R"({"cmd":"sio_irq_window","id":4,"byte_seq":12,"before":8,"after":0})", "/emitted", "9"},
                            {R"({"cmd":"sio_irq_window","id":4,"byte_seq":149,"before":0,"after":0,"src":2})",
                             "/entries/0/src", R"("pad")"},
                            {R"({"cmd":"sio_irq_window","id":4,"byte_seq":149,"before":0,"after":0,"src":1})",
                             "/emitted", "0"},
                            {R"({"cmd":"sio_irq_window","id":4})", "/error", R"("missing byte_seq")"},
                            {R"({"cmd":"sio_pc_window","id":5})", "/error", R"("missing byte_seq")"},
                            {R"({"cmd":"sio_ctrl_reg_window","id":5,"before":3})", "/error", R"("missing byte_seq")"},
                            {R"({"cmd":"sio_pc_window","id":5,"byte_seq":4})", "/entries", "[]"},
                            {R"({"cmd":"sio_ctrl_reg_window","id":5,"byte_seq":4})", "/byte_seq", "4"},
                            {R"({"cmd":"sio_pc_trace","id":5,"count":9})", "/available", "0"},
                            {R"({"cmd":"sio_ctrl_reg_trace","id":5})", "/entries", "[]"},
                            {R"({"cmd":"sio_ctrl_reg_clear","id":5})", "/ok", "true"},
                            {R"({"cmd":"pace_state","id":6})", "/sio_model", R"("cycle_paced")"},
                            {R"({"cmd":"pace_state","id":6})", "/sio_quantum_cycles", "64"},
                            {R"({"cmd":"pace_state","id":6})", "/bus_owner", R"("none")"},
                            {R"({"cmd":"sio_burst_stats","id":6})", "/last_break_reason", R"("n/a")"},
                            {R"({"cmd":"sio_state","id":6})", "/tx_writes", "160"},
                            {R"({"cmd":"sio_state","id":6})", "/mc_probes", "1"},
                            {R"({"cmd":"sio_state","id":6})", "/mc_read_done", "1"},
                            {R"({"cmd":"sio_arm_audit","id":6})", "/by_device/none/tx_total", "0"},
                            {R"({"cmd":"evcb_walk_stats","id":7})", "/ring_cap", "4096"},
                            {R"({"cmd":"evcb_walk_stats","id":7})", "/max_entries", "32"},
                            {R"({"cmd":"evcb_walk_dump","id":7})", "/snapshots", "[]"},
                        };
                        // The interrupt rows add up to 139 + 4 * 4 = 155. The src filter works
                        // inside the newest "count" interrupts and does not look further back for
                        // matches: of 20 shown, 16 are pad and 4 are card. Byte 149 is the fourth
                        // of the second poll (146..150), still acknowledged, so it has a pad
                        // interrupt and no card one. Around byte 12 with 8 before and 0 after,
                        // bytes 4..12 give 9.
                        return reply_rows::check(port, rows);
                      });
}

// Little-endian word into guest RAM at a physical address.
void put_word(u32 address, u32 value) { std::memcpy(memory_get_ram_ptr() + address, &value, 4); }

// Blocks whose first word (class) is 0xF000_0000 + their number.
void fill_blocks(u32 base, u32 count) {
  // A block is 28 bytes long, with the class at offset 0 and the handler at offset 16. Both carry
  // the block number, so a reader with a wrong stride or offset shows a wrong value: block 31 must
  // read 0xF000001F and 0x8001001F. The words between are left as they were.
  for (u32 i = 0; i < count; ++i) {
    put_word(base + i * 28, 0xF0000000u + i);
    put_word(base + i * 28 + 16, 0x80010000u + i);
  }
}

// The table is described by two words in guest RAM, its address at 0x120 and its size in bytes at
// 0x124. The test changes these words between requests, and each reply has to follow the RAM as it
// stands then.
TEST(SerialCommands, EventTableReadFromGuestRam) {
  debug_loopback_case([] {},
                      [](int port) {
                        // This request has to come before the CPU is handed over below; afterwards
                        // the refusal can no longer be seen.
                        const std::string none = reply_rows::check(
                            port, {{R"({"cmd":"evcb_snapshot","id":1})", "/error", R"("no cpu ptr")"}});
                        if (!none.empty()) return none;
                        // Static because the server is given its address: the object must not end
                        // with this function. Register 4 is a0 in the MIPS convention, and the
                        // snapshot shows it under that name.
                        static CPUState cpu{};
                        cpu.r[4] = 0x1234;
                        debug_server_set_cpu(&cpu);
                        const u32 ram_end = g_psx_ram_size;
                        // Bytes a read past the end of RAM would find: the
                        // array beyond the active RAM and its mirror at 0.
                        std::memset(memory_get_ram_ptr() + ram_end, 0xEE, 64);
                        // 32 bytes stay well below the table's address and size words at 0x120 and
                        // 0x124.
                        std::memset(memory_get_ram_ptr(), 0xEE, 32);
                        // The guest address 0x80001000 stands for physical 0x1000, where the
                        // blocks are put. 40 blocks are more than the 32 a snapshot shows, so the
                        // last entry shown is still a filled one.
                        put_word(0x120, 0x80001000);
                        put_word(0x124, 0);
                        fill_blocks(0x1000, 40);
                        // Size 0 must give no entries although filled blocks lie at the address.
                        // The expected seq is 2^64 - 1, a 64-bit value with all bits set.
                        std::string failure = reply_rows::check(
                            port, {{R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/entry_count", "0"},
                                   {R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/entries", "[]"},
                                   {R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/a0", R"("0x00001234")"},
                                   {R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/seq", "18446744073709551615"}});
                        if (!failure.empty()) return failure;
                        // 1000 / 28 gives 35 whole blocks, above the limit of 32 entries; the byte
                        // count itself is reported uncut.
                        put_word(0x124, 1000);
                        failure = reply_rows::check(
                            port, {{R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/entry_count", "32"},
                                   {R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/entries/31/class",
                                    R"("0xF000001F")"},
                                   {R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/entries/31/fhandler",
                                    R"("0x8001001F")"},
                                   {R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/evcb_total_bytes", "1000"}});
                        if (!failure.empty()) return failure;
                        // 28 bytes: one block; 55: still one; 56: two.
                        put_word(0x124, 55);
                        failure = reply_rows::check(
                            port, {{R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/entry_count", "1"}});
                        if (!failure.empty()) return failure;
                        // A table 40 bytes before the end of RAM: one whole
                        // block, the rest shown as zeros.
                        put_word(0x120, 0x80000000u | (ram_end - 40));
                        // Only block 0 is written. Block 1 starts 12 bytes before the end of RAM
                        // and runs 16 bytes past it.
                        fill_blocks(ram_end - 40, 1);
                        // Four blocks are claimed where 40 bytes remain, and the entry count still
                        // says 4. The handler of block 3 would lie at 84 + 16 = 100 bytes into the
                        // table, which is 60 past the end of RAM: the last four of the 64 bytes
                        // set to 0xEE. A zero there shows that they were not read.
                        put_word(0x124, 28 * 4);
                        return reply_rows::check(
                            port, {{R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/entry_count", "4"},
                                   {R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/entries/0/class",
                                    R"("0xF0000000")"},
                                   {R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/entries/1/class",
                                    R"("0x00000000")"},
                                   {R"({"cmd":"evcb_snapshot","id":1})", "/snapshot/entries/3/fhandler",
                                    R"("0x00000000")"}});
                      });
}

}  // namespace
