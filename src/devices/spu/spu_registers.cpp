// The SPU's guest face: the register window, the current-volume window, the
// manual transfer port, DMA channel 4 and the IRQ address check every sound
// RAM access goes through.
#include "core/interrupts.h"
#include "devices/spu/spu_internal.h"

namespace {

// Guest writes are stored in the register file and then trigger their side effects, such as keying
// voices or moving the transfer cursor; reads return the stored word unless live state stands
// behind it. The manual port and both DMA directions share that one cursor and run the IRQ check
// before touching sound RAM. A match ends in raise_irq, whose irq_flag blocks further matches
// until a SPUCNT write with the IRQ enable bit clear.
void raise_irq(u32 byte_address) {
  g_spu.irq_flag = 1;
  psx_irq_raise(SPU_IRQ_LINE, byte_address);
  spu_event_record(SPU_EVENT_IRQ, 0xFF, byte_address);
}

// Volume register write: a fixed volume sets the level, either mode restarts
// the sweep counter.
void volume_write(SpuSweep& sweep, u16 value) {
  // A later switch to sweep mode starts from this level: writing 0x3000 leaves 0x6000, while a
  // sweep write keeps the level already reached.
  if (!(value & 0x8000)) sweep.level = s16(u16(value << 1));
  sweep.counter = 0;
}

// Reads of a volume register in sweep mode return the moving level.
u16 volume_read(u16 reg, const SpuSweep& sweep) { return (reg & 0x8000) ? u16(sweep.level) : reg; }
// Unlike volume_read, this doubles a fixed volume: register 0x1000 reads as 0x2000 here and as
// 0x1000 there.
u16 current_volume(u16 reg, const SpuSweep& sweep) {
  return (reg & 0x8000) ? u16(sweep.level) : u16(reg << 1);
}

u16 spustat() {
  const u16 cnt = g_spu.regs[SPU_R_SPUCNT];
  // Bits 0 to 5 mirror SPUCNT, bit 6 is the IRQ flag, bit 7 repeats SPUCNT bit 5, and bit 11 is
  // set while capture_pos is in the upper half of its buffer, from 0x200.
  return u16((cnt & 0x3F) | (g_spu.irq_flag ? 0x40 : 0) | ((cnt & 0x20) << 2) |
             (((g_spu.capture_pos >> 9) & 1u) << 11));
}

}  // namespace

void spu_irq_scan(u32 first, u32 last) {
  const u16 target = g_spu.regs[SPU_R_IRQ_ADDR];
  // Units are 8 bytes and both ends count: bytes 0x1006 to 0x1009 touch units 0x200 and 0x201.
  for (u32 unit = first >> 3; unit <= last >> 3; ++unit) {
    if (u16(unit) == target) {
      raise_irq(unit << 3);
      return;
    }
  }
}

u16 spu_read(u32 address) {
  if (address >= SPU_CURVOL_BASE && address <= SPU_CURVOL_END) {
    // Each voice takes four bytes, left then right: 0x1F801E06 gives offset 6, so voice 1, right.
    const u32 off = (address - SPU_CURVOL_BASE) & ~1u;
    const u32 v = off / 4, side = (off / 2) & 1;
    return current_volume(spu_voice_reg(int(v), SPU_V_VOL_LEFT + side), g_spu.voice_sweep[v][side]);
  }
  if (address < SPU_REG_BASE || address > SPU_REG_END) return 0;
  const u32 w = (address - SPU_REG_BASE) >> 1;
  const u16 reg = g_spu.regs[w];
  if (w < SPU_R_MAIN_VOL_LEFT) {
    const u32 v = w / SPU_VOICE_REG_STRIDE, r = w % SPU_VOICE_REG_STRIDE;
    if (r == SPU_V_VOL_LEFT || r == SPU_V_VOL_RIGHT) return volume_read(reg, g_spu.voice_sweep[v][r]);
    if (r == SPU_V_ENV_CURRENT) return g_spu.voices[v].env_level;
    return reg;
  }
  switch (w) {
    case SPU_R_MAIN_VOL_LEFT:
    case SPU_R_MAIN_VOL_RIGHT:
      return volume_read(reg, g_spu.main_sweep[w - SPU_R_MAIN_VOL_LEFT]);
    case SPU_R_ENDX_LO:
      return u16(g_spu.endx);
    case SPU_R_ENDX_HI:
      return u16((g_spu.endx >> 16) & 0xFF);
    case SPU_R_SPUSTAT:
      return spustat();
    case SPU_R_CUR_MAIN_LEFT:
    case SPU_R_CUR_MAIN_RIGHT: {
      const u32 side = w - SPU_R_CUR_MAIN_LEFT;
      return current_volume(g_spu.regs[SPU_R_MAIN_VOL_LEFT + side], g_spu.main_sweep[side]);
    }
    default:
      return reg;
  }
}

void spu_write(u32 address, u16 value) {
  if (address < SPU_REG_BASE || address > SPU_REG_END) return;
  audio_trace_event(1, address, value);
  const u32 w = (address - SPU_REG_BASE) >> 1;
  // Must be stored before the switch, since the IRQ checks below read SPUCNT and the IRQ address
  // back from the register file.
  g_spu.regs[w] = value;
  if (w < SPU_R_MAIN_VOL_LEFT) {
    const u32 v = w / SPU_VOICE_REG_STRIDE, r = w % SPU_VOICE_REG_STRIDE;
    if (r == SPU_V_VOL_LEFT || r == SPU_V_VOL_RIGHT) volume_write(g_spu.voice_sweep[v][r], value);
    // Rounded down to a 16-byte block: 0x1235 becomes 0x91A8, then 0x91A0.
    if (r == SPU_V_REPEAT) g_spu.voices[v].repeat_address = (u32(value) << 3) & SPU_LAST_BLOCK;
    return;
  }
  const u32 t = g_spu.transfer_address;
  switch (w) {
    case SPU_R_MAIN_VOL_LEFT:
    case SPU_R_MAIN_VOL_RIGHT:
      volume_write(g_spu.main_sweep[w - SPU_R_MAIN_VOL_LEFT], value);
      break;
    case SPU_R_KON_LO:
      g_spu.last_kon = (g_spu.last_kon & 0xFFFF0000u) | value;
      spu_key_on(value);
      break;
    case SPU_R_KON_HI:
      g_spu.last_kon = (g_spu.last_kon & 0xFFFFu) | (u32(value) << 16);
      // Only the half just written is keyed; passing the combined last_kon would key the voices of
      // the earlier low write again.
      spu_key_on(u32(value) << 16);
      break;
    case SPU_R_KOFF_LO:
      g_spu.last_koff = (g_spu.last_koff & 0xFFFF0000u) | value;
      spu_key_off(value);
      break;
    case SPU_R_KOFF_HI:
      g_spu.last_koff = (g_spu.last_koff & 0xFFFFu) | (u32(value) << 16);
      spu_key_off(u32(value) << 16);
      break;
    case SPU_R_MBASE:
      g_spu.reverb_current = u32(value) << 3;
      break;
    case SPU_R_IRQ_ADDR:
      spu_irq_check(t, t + 1);
      break;
    case SPU_R_TRANSFER_ADDR:
      g_spu.transfer_address = u32(value) << 3;
      // The unit the transfer now points at counts as touched at once.
      if ((g_spu.regs[SPU_R_SPUCNT] & SPUCNT_IRQ_ENABLE) && value == g_spu.regs[SPU_R_IRQ_ADDR] &&
          !g_spu.irq_flag) {
        raise_irq(u32(value) << 3);
      }
      break;
    case SPU_R_TRANSFER_FIFO:
      spu_irq_check(t, t + 1);
      spu_ram[t] = u8(value);
      spu_ram[(t + 1) & SPU_ADDR_MASK] = u8(value >> 8);
      g_spu.transfer_address = (t + 2) & SPU_ADDR_MASK;
      break;
    case SPU_R_SPUCNT:
      if (value & SPUCNT_IRQ_ENABLE) {
        spu_irq_check(t, t + 1);
      } else {
        g_spu.irq_flag = 0;
      }
      break;
    default:
      break;
  }
}

u16 spu_ctrl_read(void) { return g_spu.regs[SPU_R_SPUCNT]; }

void spu_dma_write(u32 word) {
  const u32 t = g_spu.transfer_address;
  // The check and the cursor advance happen even for a word that is dropped: from 0x7FFFE the
  // cursor moves to 0x00002.
  spu_irq_check(t, t + 3);
  // A word that would cross the end of sound RAM is dropped whole.
  if (t + 3 < SPU_RAM_BYTES) {
    spu_ram[t] = u8(word);
    spu_ram[t + 1] = u8(word >> 8);
    spu_ram[t + 2] = u8(word >> 16);
    spu_ram[t + 3] = u8(word >> 24);
  }
  g_spu.transfer_address = (t + 4) & SPU_ADDR_MASK;
}

u32 spu_dma_read(void) {
  const u32 t = g_spu.transfer_address;
  spu_irq_check(t, t + 3);
  u32 word = 0;
  if (t + 3 < SPU_RAM_BYTES) {
    word = u32(spu_ram[t]) | (u32(spu_ram[t + 1]) << 8) | (u32(spu_ram[t + 2]) << 16) | (u32(spu_ram[t + 3]) << 24);
  }
  g_spu.transfer_address = (t + 4) & SPU_ADDR_MASK;
  return word;
}

// Words move to and from sound RAM at once, with no queue that could fill.
int spu_dma_ready(void) { return 1; }
