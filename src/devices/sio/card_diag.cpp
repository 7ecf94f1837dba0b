// Two diagnostics of the card protocol for the debug server: the first
// completed sector reads since the last reset, and a watch that finds the
// guest store of a byte the guest just read from a card (where a save file's
// bytes land in RAM).
#include <cstring>

#include "core/code_tracking.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/generated_code.h"
#include "devices/memcard.h"
#include "devices/sio/sio_internal.h"

// Keeps two fixed-size logs that differ in what happens when they fill up. The read log takes
// records until it is full and then ignores later reads, so a reset must come before new ones are
// kept. The write log is a ring: its running total numbers each record and, modulo the capacity,
// picks its place. Arming stores one expected byte with its card context, and the check turns the
// first store that matches it into a record.
static CardReadSummaryRecord s_read_summary[CARD_READ_SUMMARY_CAP];
static u32 s_read_summary_count = 0;
static u64 s_read_summary_seq = 0;

void card_read_summary_note(const SioCardTxn& t, u8 slot) {
  if (s_read_summary_count >= CARD_READ_SUMMARY_CAP) return;  // held until a reset
  CardReadSummaryRecord& r = s_read_summary[s_read_summary_count++];
  r = CardReadSummaryRecord{};
  r.seq = s_read_summary_seq++;
  r.cycle = psx_get_cycle_count();
  r.func = g_debug_current_func_addr;
  r.last_store = g_debug_last_store_pc;
  r.sector = t.sector;
  r.slot = slot;
  r.cmd = t.cmd;
  r.chk = t.chk;
  // The protocol reaches its read end state only after sending the whole buffer, so the count is
  // the full sector.
  r.bytes_sent = u8(SIO_CARD_SECTOR_BYTES);
  std::memcpy(r.first16, t.buf, sizeof r.first16);
}

u32 card_read_summary_get(CardReadSummaryRecord** out) {
  if (out) *out = s_read_summary;
  return s_read_summary_count;
}

void card_read_summary_reset(void) {
  std::memset(s_read_summary, 0, sizeof s_read_summary);
  s_read_summary_count = 0;
  s_read_summary_seq = 0;
}

void card_read_summary_set_dest(u32 address) {
  if (s_read_summary_count > 0) s_read_summary[s_read_summary_count - 1].dest = address;
}

// ---- Data-write watch -----------------------------------------------------------

static CardDataWriteRecord s_writes[CARD_DATA_WRITES_CAP];
static u64 s_writes_total = 0;
static bool s_armed = false;
static u8 s_armed_byte = 0;
static u16 s_armed_state = 0;
static u8 s_armed_index = 0;
static u8 s_armed_slot = 0;

// One byte is watched at a time: arming again before a match replaces the earlier byte and its
// context.
void card_data_writes_arm(u8 byte, u16 card_state, u8 index, u8 slot) {
  s_armed = true;
  g_ram_store_watch |= PSX_STORE_WATCH_CARD;
  s_armed_byte = byte;
  s_armed_state = card_state;
  s_armed_index = index;
  s_armed_slot = slot;
}

int card_data_writes_check(u32 address, u32 value, int width) {
  // Only the low byte counts, so a word store of 0x00000141 matches an armed 0x41; a store that
  // differs leaves the watch armed.
  if (!s_armed || u8(value) != s_armed_byte) return 0;
  s_armed = false;
  CardDataWriteRecord& r = s_writes[s_writes_total % CARD_DATA_WRITES_CAP];
  r = CardDataWriteRecord{};
  r.seq = s_writes_total;
  r.cycle = psx_get_cycle_count();
  r.address = address;
  r.last_store = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.value = value;
  r.card_state = s_armed_state;
  r.index = s_armed_index;
  r.width = u8(width);
  r.slot = s_armed_slot;
  s_writes_total++;
  return 1;
}

u64 card_data_writes_get(CardDataWriteRecord** out, u64* sequence, int* index) {
  if (out) *out = s_writes;
  if (sequence) *sequence = s_writes_total;
  // The place the next record takes, which also holds the oldest record once the total has reached
  // the capacity.
  if (index) *index = int(s_writes_total % CARD_DATA_WRITES_CAP);
  return s_writes_total < CARD_DATA_WRITES_CAP ? s_writes_total : CARD_DATA_WRITES_CAP;
}

void card_data_writes_reset(void) {
  std::memset(s_writes, 0, sizeof s_writes);
  s_writes_total = 0;
  s_armed = false;
}
