// The memory card that answers on the serial port after 0x81: one step of a
// 23-state table per host byte, for sector reads ("R"), sector writes ("W")
// and the identity query ("S"). Reads and writes go to the card images. A
// completed write is written back before its end code is chosen: "G" is sent
// once the whole card, the sector in it, is written to a temporary beside the
// card's file (where a full disk or a read-only folder shows); the card
// writer thread then syncs it and renames it over the file, so the frame
// never waits for the disk. A card that could not be written answers the
// bad-sector code, so the game reports its own save error. Once a write of
// the card failed, here or on the writer thread (a medium that refuses its
// syncs), a write answers "G" only once a commit holding it succeeded, and
// waits for that commit at most a frame: one not done by then is refused at
// once, and the game's retry hears "G" when it has succeeded. Each failure is
// told to the player, the card stays dirty and the next write or the exit
// tries again. So only a write answered before the writer thread found the
// first failure (those of the time a failing sync takes to come back), or a
// kill in the milliseconds before its rename, can leave the file without a
// sector the game heard "G" for, and the former is told on screen.
#include <cstring>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/sio/sio_internal.h"

static constexpr SioCardTxn txn_at_reset() {
  SioCardTxn t{};
  t.flag = SIO_CARD_FLAG_FRESH;
  return t;
}

SioCardProtocol g_sio_card = {txn_at_reset(), 0};
SioCardTxn g_sio_card_saved[2] = {txn_at_reset(), txn_at_reset()};

// Card protocol states (0 idle; 2..3 and 6..8 are fixed reply bytes).
enum CardState : s32 {
  MC_IDLE = 0,
  MC_COMMAND = 1,
  MC_ID1 = 2,
  MC_ID2 = 3,
  MC_ADDR_MSB = 4,
  MC_ADDR_LSB = 5,
  MC_READ_ACK1 = 6,
  MC_READ_ACK2 = 7,
  MC_READ_MSB = 8,
  MC_READ_LSB = 9,
  MC_READ_DATA = 10,
  MC_READ_CHECKSUM = 11,
  MC_READ_END = 12,
  MC_WRITE_DATA0 = 13,
  MC_WRITE_DATA = 14,
  MC_WRITE_CHECKSUM = 15,
  MC_WRITE_ACK1 = 16,
  MC_WRITE_ACK2 = 17,
  MC_WRITE_END = 18,
  MC_ID_SIZE1 = 19,
  MC_ID_SIZE2 = 20,
  MC_ID_SIZE3 = 21,
  MC_ID_SIZE4 = 22,
};

static constexpr u8 kCmdRead = 'R';
static constexpr u8 kCmdWrite = 'W';
static constexpr u8 kCmdIdentify = 'S';
static constexpr u8 kEndGood = 'G';
static constexpr u8 kEndBadChecksum = 'N';
static constexpr u8 kEndBadSector = 0xFF;

void sio_card_protocol_clear(void) {
  const u8 flag = g_sio_card.t.flag;
  g_sio_card.t = txn_at_reset();
  g_sio_card.t.flag = flag;
}

void sio_card_protocol_reset(void) {
  g_sio_card = SioCardProtocol{txn_at_reset(), 0};
  for (SioCardTxn& s : g_sio_card_saved) s = txn_at_reset();
}

static int reply(u8 v, int ack, s32 next) {
  g_sio_card.t.state = next;
  return sio_reply(v, SIO_REPLY_DRIVEN, ack);
}

static u8 sector_checksum(const SioCardTxn& t) {
  u8 x = u8(t.msb ^ t.lsb);
  for (u8 b : t.buf) x ^= b;
  return x;
}

// Address LSB of a read: the sector is fetched now, so its checksum is ready.
static void load_read_sector(SioCardTxn& t) {
  if (t.sector >= MEMCARD_SECTORS || memcard_read_sector(u32(g_sio_card.slot), t.sector, t.buf) != 0) {
    std::memset(t.buf, 0xFF, sizeof t.buf);
  }
  t.chk = sector_checksum(t);
}

// The host's checksum byte of a write: decides the end code and stores a good sector.
static void finish_write(SioCardTxn& t, u8 host_checksum) {
  if (t.sector >= MEMCARD_SECTORS) {
    t.chk = kEndBadSector;
  } else if (host_checksum != sector_checksum(t)) {
    t.chk = kEndBadChecksum;
  } else if (memcard_write_sector(u32(g_sio_card.slot), t.sector, t.buf) != 0) {
    // The card went away mid-transaction: the sector was not stored.
    t.chk = kEndBadSector;
  } else if (memcard_write_back(u32(g_sio_card.slot)) != 0) {
    // Stored in the image, but the card file could not be written.
    t.chk = kEndBadSector;
  } else {
    t.chk = kEndGood;
  }
}

int mc_process_byte(int byte) {
  const u8 b = u8(byte);
  SioCardTxn& t = g_sio_card.t;
  if (t.state > 0 && u32(t.state) > g_sio_count.mc_max_state) g_sio_count.mc_max_state = u32(t.state);
  switch (t.state) {
    case MC_IDLE:
      g_sio_card.slot = g_sio.addressed_port & 1;
      if (b == 0x81 && memcard_is_present(u32(g_sio_card.slot))) {
        g_sio_count.mc_ack++;
        return reply(0xFF, 1, MC_COMMAND);
      }
      return reply(0xFF, 0, MC_IDLE);
    case MC_COMMAND:
      g_sio_count.mc_cmd++;
      t.cmd = b;
      if (b != kCmdRead && b != kCmdWrite && b != kCmdIdentify) return reply(0xFF, 0, MC_IDLE);
      if (b == kCmdRead) g_sio_count.mc_read++;
      return reply(t.flag, 1, MC_ID1);
    case MC_ID1: return reply(0x5A, 1, MC_ID2);
    case MC_ID2: return reply(0x5D, 1, t.cmd == kCmdIdentify ? MC_ID_SIZE1 : MC_ADDR_MSB);
    case MC_ADDR_MSB:
      t.msb = b;
      return reply(0x00, 1, MC_ADDR_LSB);
    case MC_ADDR_LSB:
      t.lsb = b;
      t.sector = u16((t.msb << 8) | t.lsb);
      t.index = 0;
      if (t.cmd == kCmdRead) {
        load_read_sector(t);
        return reply(0x00, 1, MC_READ_ACK1);
      }
      return reply(t.msb, 1, MC_WRITE_DATA0);
    case MC_READ_ACK1: return reply(0x5C, 1, MC_READ_ACK2);
    case MC_READ_ACK2: return reply(0x5D, 1, MC_READ_MSB);
    case MC_READ_MSB: return reply(t.msb, 1, MC_READ_LSB);
    case MC_READ_LSB:
      t.index = 0;
      return reply(t.lsb, 1, MC_READ_DATA);
    case MC_READ_DATA: {
      if (t.index < 0 || t.index >= s32(SIO_CARD_SECTOR_BYTES)) return reply(0xFF, 0, MC_IDLE);
      const u8 v = t.buf[t.index++];
      return reply(v, 1, t.index >= s32(SIO_CARD_SECTOR_BYTES) ? MC_READ_CHECKSUM : MC_READ_DATA);
    }
    case MC_READ_CHECKSUM: return reply(t.chk, 1, MC_READ_END);
    case MC_READ_END: {
      const u8 end = t.sector >= MEMCARD_SECTORS ? kEndBadSector : kEndGood;
      g_sio_count.mc_read_done++;
      card_read_summary_note(t, u8(g_sio_card.slot));
      return reply(end, 0, MC_IDLE);
    }
    case MC_WRITE_DATA0:
      t.buf[0] = b;
      t.index = 1;
      return reply(t.lsb, 1, MC_WRITE_DATA);
    case MC_WRITE_DATA:
      if (t.index < 0 || t.index >= s32(SIO_CARD_SECTOR_BYTES)) return reply(0xFF, 0, MC_IDLE);
      t.buf[t.index++] = b;
      return reply(0x00, 1, t.index >= s32(SIO_CARD_SECTOR_BYTES) ? MC_WRITE_CHECKSUM : MC_WRITE_DATA);
    case MC_WRITE_CHECKSUM:
      finish_write(t, b);
      return reply(0x00, 1, MC_WRITE_ACK1);
    case MC_WRITE_ACK1: return reply(0x5C, 1, MC_WRITE_ACK2);
    case MC_WRITE_ACK2: return reply(0x5D, 1, MC_WRITE_END);
    case MC_WRITE_END:
      // The first finished write sequence clears FLAG, refused or not.
      t.flag = 0x00;
      return reply(t.chk, 0, MC_IDLE);
    case MC_ID_SIZE1: return reply(0x04, 1, MC_ID_SIZE2);
    case MC_ID_SIZE2: return reply(0x00, 1, MC_ID_SIZE3);
    case MC_ID_SIZE3: return reply(0x00, 1, MC_ID_SIZE4);
    case MC_ID_SIZE4: return reply(0x80, 0, MC_IDLE);
    default: return reply(0xFF, 0, MC_IDLE);
  }
}
