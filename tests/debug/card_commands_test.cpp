// The memory-card debug commands over a real loopback socket: a card image
// formatted by the project's Python reference of the card format (with a
// marked data block) is loaded into slot 1, slot 2 is left empty, and a
// guest-style sector read through the serial port is followed into the
// transaction listing and the read summary.
#include "debug/debug_server.h"
#include "debug/debug_loopback_case.h"
#include "debug/reply_rows.h"
#include "devices/memcard_fixture.h"
#include "devices/sio.h"
#include "devices/sio_harness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using reply_rows::Row;
using namespace memcard_fixture;
using reply_rows::ordered_json;

// Turns n bytes starting at from into two hex digits each, high nibble first: 0x5A becomes "5a",
// or "5A" when upper is true, as the bool picks row 0 or 1 of kDigits. No bounds are checked, so
// from + n must not pass the end of bytes. Both cases are needed because card_buffer_dump answers
// in lower case while the transaction listing and data_peek use upper case.
std::string hex_of(const std::vector<u8>& bytes, size_t from, size_t n, bool upper) {
  static const char* const kDigits[] = {"0123456789abcdef", "0123456789ABCDEF"};
  std::string out;
  for (size_t i = from; i < from + n; ++i) {
    out += kDigits[upper][bytes[i] >> 4];
    out += kDigits[upper][bytes[i] & 0xF];
  }
  return out;
}

// Writes the text as a JSON string literal, so quotes and backslashes are escaped. The rows hold
// their expected values as JSON text, and the card path needs this escaping to match.
std::string quoted(const std::string& text) { return ordered_json(text).dump(); }

// Builds the bytes the guest sends to read one sector, with the sector number high byte first:
// sector 0x0123 gives 0x01, 0x23. The zero padding clocks out the rest of the reply: 6 command
// bytes, 4 before the data, the 128 data bytes and 2 after them make the 140 bytes expected in the
// listing below.
std::vector<u8> read_command(u16 sector) {
  std::vector<u8> b = {0x81, 'R', 0x00, 0x00, u8(sector >> 8), u8(sector)};
  b.resize(6 + 4 + MEMCARD_SECTOR_BYTES + 2, 0x00);
  return b;
}

// Runs in two batches on one connection port: first the image and the empty histories, then the
// histories after two guest reads. The first lambda sets up the card and the logs, the second
// returns a description of the first mismatch, or an empty string when everything matched.
TEST(CardCommands, ImagesTransactionsAndSummaries) {
  TempDir dir;
  std::vector<u8> image = reference_blank(dir);
  ASSERT_EQ(image.size(), MEMCARD_IMAGE_BYTES);
  // Because 7 is odd, i * 7 + 1 taken modulo 256 gives 256 different byte values (1, 8, 15, ...),
  // so a dump shifted by even one byte would not match. The 300-byte dump at 8192 covers this
  // pattern and 44 bytes after it.
  for (u32 i = 0; i < 256; ++i) image[8192 + i] = u8(i * 7 + 1);
  // Marks the final byte, at offset 131071, so that the one-byte dump at the very end of the image
  // can be told from a dump of some other byte.
  image[MEMCARD_IMAGE_BYTES - 1] = 0x5A;
  // A name that needs escaping in JSON.
  const std::string card = dir.str("card \"one\"\\1.mcd");
  // The edits to the image must be complete before this write, since the slot is loaded from the
  // file and the expected dumps are taken from the vector.
  write_file(card, image);

  debug_loopback_case(
      [&] {
        const MemcardSlotsConfig cfg = {{card.c_str(), nullptr}, {1, 0}};
        memcard_init_slots(dir.str().c_str(), &cfg);
        // Empties the read summary and the data-write log, so the zero counts in the first batch
        // and the single summary entry in the second do not depend on earlier activity.
        card_read_summary_reset();
        card_data_writes_reset();
      },
      [&](int port) {
        const std::string whole = hex_of(image, 0, image.size(), false);
        // Pins the limits of card_buffer_dump. A missing len means 256, a len past the end is cut
        // (999999 to 131072, or 16 to 1 at offset 131071), and zero or negative lengths are
        // refused. The slot is checked before the offset and the offset before the len, which the
        // rows with several bad values show. Offset 131072, equal to the image size, passes the
        // offset check and then fails as a read.
        const std::vector<Row> rows = {
            {R"({"cmd":"mc_status","id":1})", "/slot0/present", "true"},
            {R"({"cmd":"mc_status","id":1})", "/slot0/dirty", "false"},
            {R"({"cmd":"mc_status","id":1})", "/slot0/path", quoted(card)},
            {R"({"cmd":"mc_status","id":1})", "/slot0/magic", R"("MC")"},
            {R"({"cmd":"mc_status","id":1})", "/slot0/magic_hex", R"("4D43")"},
            {R"({"cmd":"mc_status","id":1})", "/slot1/present", "false"},
            {R"({"cmd":"mc_status","id":1})", "/slot1/magic", R"("??")"},
            {R"({"cmd":"card_buffer_dump","id":2})", "/hex", quoted(hex_of(image, 0, 256, false))},
            {R"({"cmd":"card_buffer_dump","id":2,"offset":8192,"len":300})", "/hex",
             quoted(hex_of(image, 8192, 300, false))},
            {R"({"cmd":"card_buffer_dump","id":2,"len":131072})", "/hex", quoted(whole)},
            {R"({"cmd":"card_buffer_dump","id":2,"len":999999})", "/len", "131072"},
            {R"({"cmd":"card_buffer_dump","id":2,"offset":131071,"len":16})", "/len", "1"},
            {R"({"cmd":"card_buffer_dump","id":2,"offset":131071,"len":16})", "/hex", R"("5a")"},
            {R"({"cmd":"card_buffer_dump","id":2,"slot":2})", "/error", R"("bad slot")"},
            {R"({"cmd":"card_buffer_dump","id":2,"slot":-1})", "/error", R"("bad slot")"},
            {R"({"cmd":"card_buffer_dump","id":2,"slot":2,"offset":131073,"len":0})", "/error", R"("bad slot")"},
            {R"({"cmd":"card_buffer_dump","id":2,"offset":131073,"len":0})", "/error", R"("bad offset")"},
            {R"({"cmd":"card_buffer_dump","id":2,"offset":-1})", "/error", R"("bad offset")"},
            {R"({"cmd":"card_buffer_dump","id":2,"len":0})", "/error", R"("bad len")"},
            {R"({"cmd":"card_buffer_dump","id":2,"len":-5})", "/error", R"("bad len")"},
            {R"({"cmd":"card_buffer_dump","id":2,"offset":131072})", "/error", R"("slot empty or read failed")"},
            {R"({"cmd":"card_buffer_dump","id":2,"slot":1})", "/error", R"("slot empty or read failed")"},
            {R"({"cmd":"card_txn_dump","id":3})", "/count", "0"},
            {R"({"cmd":"card_txn_dump","id":3})", "/emitted", "0"},
            {R"({"cmd":"card_data_writes","id":3})", "/avail", "0"},
            {R"({"cmd":"card_data_writes","id":3})", "/entries", "[]"},
            {R"({"cmd":"card_handoff","id":3,"count":0})", "/count", "0"},
            {R"({"cmd":"card_trace_dump","id":3,"addr_lo":"0x100"})", "/filtered", "1"},
            {R"({"cmd":"card_trace_dump","id":3,"addr_lo":"0x100"})", "/entries", "[]"},
            {R"({"cmd":"card_trace_dump","id":3,"count":100000})", "/count", "65536"},
            {R"({"cmd":"card_trace_dump","id":3})", "/filtered", "0"},
            {R"({"cmd":"card_mgr_trace","id":3})", "/oldest", "0"},
            {R"({"cmd":"card_mgr_clear","id":3})", "/ok", "true"},
        };
        // The empty-history rows hold only while no guest exchange has run, so this batch comes
        // before the serial harness is used.
        std::string failure = reply_rows::check(port, rows);
        if (!failure.empty()) return failure;

        // A guest-style read of sector 0 (closed), then a second read left
        // open after its command bytes.
        SioHarness h;
        h.reset();
        sio_run_exchange(h, 0, read_command(0));
        // Four bytes are sent and no more, so this transaction is listed as live with end reason
        // "open" and 4 bytes.
        sio_send_selected(h, {0x81, 'R', 0x00, 0x00});
        // The reply's data begins at index 10, after 6 command bytes and 4 further ones. Sector 0
        // starts with "MC", so rx/10 is "0x4D" and rx/11 is "0x43".
        const std::string sector0_rx = quoted("0x" + hex_of(image, 0, 1, true));
        // total_closed and count cover the finished read alone, while emitted adds the live one: 1
        // + 1 = 2, with the closed entry listed first. A count of 0 is answered as 1. The summary
        // reset sits near the end because the rows before it still need the entry of the first
        // read, and the row after it expects none.
        return reply_rows::check(
            port,
            {
                {R"({"cmd":"card_txn_dump","id":4})", "/total_closed", "1"},
                {R"({"cmd":"card_txn_dump","id":4})", "/open", "true"},
                {R"({"cmd":"card_txn_dump","id":4})", "/count", "1"},
                {R"({"cmd":"card_txn_dump","id":4})", "/emitted", "2"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/0/cmd", R"("0x52")"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/0/bytes", "140"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/0/end_reason", R"("success")"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/0/tx/0", R"("0x81")"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/0/tx/1", R"("0x52")"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/0/rx/2", R"("0x5A")"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/0/rx/10", sector0_rx},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/0/rx/11", R"("0x43")"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/0/live", "false"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/1/live", "true"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/1/end_reason", R"("open")"},
                {R"({"cmd":"card_txn_dump","id":4})", "/entries/1/bytes", "4"},
                {R"({"cmd":"card_txn_dump","id":4,"slot":0})", "/emitted", "2"},
                {R"({"cmd":"card_txn_dump","id":4,"slot":1})", "/emitted", "0"},
                {R"({"cmd":"card_txn_dump","id":4,"slot":1})", "/entries", "[]"},
                {R"({"cmd":"card_txn_dump","id":4,"count":0})", "/count", "1"},
                {R"({"cmd":"card_read_summary","id":5})", "/count", "1"},
                {R"({"cmd":"card_read_summary","id":5})", "/cap", "32"},
                {R"({"cmd":"card_read_summary","id":5})", "/entries/0/sector", "0"},
                {R"({"cmd":"card_read_summary","id":5})", "/entries/0/cmd", R"("0x52")"},
                {R"({"cmd":"card_read_summary","id":5})", "/entries/0/data_peek", quoted(hex_of(image, 0, 16, true))},
                {R"({"cmd":"card_handoff","id":5})", "/armed", "1"},
                // The open read's bytes: 0x81 and 'R' sent, four acknowledges.
                {R"({"cmd":"card_handoff","id":5,"count":6})", "/count", "6"},
                {R"({"cmd":"card_handoff","id":5,"count":6})", "/entries/0/kind", R"("tx")"},
                {R"({"cmd":"card_handoff","id":5,"count":6})", "/entries/0/byte", R"("0x81")"},
                {R"({"cmd":"card_handoff","id":5,"count":6})", "/entries/2/byte", R"("0x52")"},
                {R"({"cmd":"card_handoff","id":5,"count":6})", "/entries/5/kind", R"("card_ack")"},
                {R"({"cmd":"card_read_summary_reset","id":6})", "/ok", "true"},
                {R"({"cmd":"card_read_summary","id":6})", "/count", "0"},
                {R"({"cmd":"card_data_writes_reset","id":6})", "/ok", "true"},
            });
      });
}

}  // namespace
