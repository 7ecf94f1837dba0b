// Handlers of the SPU, audio and MDEC debug commands: the SPU's registers,
// voices, sound RAM and event ring, the audio path's taps and events, the
// turbo audio sink switch, the MDEC's state and (empty) trace, and the
// movie-detection state. The SPU and audio commands name their failure in
// the member "err", the MDEC ones in "error", as their clients expect.
#include "core/interrupts.h"
#include "core/json_escape.h"
#include "debug/debug_command_handlers.h"
#include "debug/debug_reply_block.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "frontend/audio_pump.h"
#include "frontend/host_frame.h"
#include "host/frontend_control.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

using ull = unsigned long long;

// Longest sound RAM read in one request; at two digits a byte, its hex text reaches 8192
// characters.
constexpr int kSpuRamLenMax = 4096;
constexpr int kSpuEventsMax = 4096;
constexpr int kAudioEventsMax = 8192;
constexpr int kMdecTraceMax = 4096;
// Room for the whole voice listing. One voice takes roughly 300 characters, so 24 of them need a
// little over 7,000 plus the head; adding members to the voice entry eats into the remainder.
constexpr size_t kSpuVoicesText = 16384;
// Room reserved for each SPU event, which has to cover the longest formatted entry and its comma.
// Check it again when a member is added to the entry format.
constexpr size_t kSpuEventText = 256;
constexpr size_t kAudioEventText = 192;
constexpr size_t kListHeadText = 256;
// Size of one MDEC event record in the copy buffer. It must match what mdec_debug_copy_events
// writes per event, because the buffer is sized from it while the callee is told only a record
// count.
constexpr size_t kMdecEventBytes = 56;
// Without a seq_lo argument the trace window starts this many events before the end.
constexpr u64 kMdecTraceDefaultSpan = 256;
constexpr size_t kPathTextCap = 1024;  // 1023 characters and the NUL
constexpr unsigned kWavPathCap = 512;
constexpr int kSpuVoices = 24;
// One bit for each of the 24 voices, printed as six hex digits.
constexpr u32 kMask24 = 0xFFFFFF;
// Limits sound RAM addresses to the five hex digits their members are printed with.
constexpr u32 kMask20 = 0xFFFFF;
constexpr u32 kMask12 = 0xFFF;
constexpr const char* kDumpFailed = "dump failed (bad tap/path or empty ring)";

// The message is placed in the JSON as it stands, without escaping, so pass fixed text free of
// quotes and backslashes.
void send_err(int id, const char* message) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, message);
}

// The kind is used directly as an index, so the order of names must follow the event codes. Code 0
// and codes past the end both answer "?".
const char* spu_event_kind_name(u8 kind) {
  static const char* const kNames[] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP", "IRQ"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Works like spu_event_kind_name, with a wider kind type. The order also ties in with
// handle_audio_stats, which reports kind2_count as pump calls, kind3_count as skips and
// kind4_count as underruns.
const char* audio_event_kind_name(u16 kind) {
  static const char* const kNames[] = {"?",      "REG",     "RENDER", "SKIP", "UNDERRUN",  "MUTE",
                                       "UNMUTE", "CD_PUSH", "DMA",    "XA_ZERO", "SINK_DROP"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// Copies the newest count records of a ring (count clamped to 1..max) and
// formats them into one reply line: head, entries, "]}". SPU and audio
// failures answer "alloc" in "err".
template <typename Record, typename Get, typename Format>
void send_event_list(int id, const char* line, int max, u64 total, size_t per_entry, Get get, Format format,
                     const char* list_name) {
  const int count = debug_count_arg(line, "count", 256, max);
  // The nothrow form returns null on failure, so a shortage of memory becomes an error reply
  // instead of an exception leaving the handler.
  std::unique_ptr<Record[]> records(new (std::nothrow) Record[size_t(count)]);
  if (!records) {
    send_err(id, "alloc");
    return;
  }
  // The getter returns how many records it copied, which can be below the count asked for. From
  // here on n sizes the text, bounds the loop and is reported as "count".
  const u64 n = get(records.get(), u32(count));
  DebugReplyBlock block;
  // Opened after the copy because the size follows from the actual number of records: 256 SPU
  // events need 256 * 256 + 256 = 65,792 bytes. An empty ring still leaves room for the head and
  // the closing brackets.
  if (!debug_reply_block_open(&block, size_t(n) * per_entry + kListHeadText)) {
    send_err(id, "alloc");
    return;
  }
  debug_reply_block_add(&block, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"%s\":[", id, ull(total),
                        u32(n), list_name);
  for (u64 i = 0; i < n; ++i) {
    if (i > 0) debug_reply_block_add(&block, ",");
    format(&block, records[i]);
  }
  debug_reply_block_add(&block, "]}");
  debug_reply_block_send(&block);
}

}  // namespace

// Merges two snapshots into one reply: volumes, peaks and frame counters come from SpuDebugInfo,
// the voice masks, reverb, capture and noise values from SpuGlobalDebug. The CD volumes are cast
// to s16 so that they print as signed numbers, 0x8000 as -32768.
void handle_spu_status(int id, const char*) {
  SpuDebugInfo d;
  SpuGlobalDebug g;
  spu_debug_info(&d);
  spu_get_global_state(&g);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
      "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
      "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,"
      "\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,"
      "\"irq_addr\":\"0x%05X\",\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\","
      "\"capture_pos\":\"0x%03X\",\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\","
      "\"sweep_main\":%u}",
      id, d.spucnt & 0xFFFFu, d.playing_mask & kMask24, d.main_left_half, d.main_right_half, s16(d.cd_vol_left),
      s16(d.cd_vol_right), d.key_on_count, ull(d.frames_rendered), ull(d.frames_nonsilent), s32(d.last_peak),
      s32(d.highest_peak), d.cd_fill, ull(d.cd_pushed), ull(d.cd_dropped), ull(d.cd_empty), g.pmon & kMask24,
      g.non & kMask24, g.eon & kMask24, g.endx & kMask24, u32(g.irq_flag), g.irq_address & kMask20,
      u32(g.reverb_write_enable), g.reverb_base & kMask20, g.reverb_current & kMask20, g.capture_pos & kMask12,
      u32(g.noise_level), g.sweep_left_mask & kMask24, g.sweep_right_mask & kMask24, g.main_sweep_bits);
}

void handle_spu_voices(int id, const char*) {
  DebugReplyBlock block;
  // The text is gathered in a block and sent as one reply, so an allocation failure can still be
  // answered with an error before anything has gone out.
  if (!debug_reply_block_open(&block, kSpuVoicesText)) {
    send_err(id, "alloc");
    return;
  }
  SpuGlobalDebug g;
  // Global registers are read once for the head, whereas each voice is fetched separately inside
  // the loop.
  spu_get_global_state(&g);
  debug_reply_block_add(&block,
                        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                        "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\","
                        "\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                        id, u32(g.spucnt), u32(g.main_vol_left), u32(g.main_vol_right), g.last_kon & kMask24,
                        g.last_koff & kMask24, g.pmon & kMask24, g.non & kMask24, g.eon & kMask24, g.endx & kMask24,
                        g.playing_mask & kMask24);
  for (int v = 0; v < kSpuVoices; ++v) {
    SpuVoiceDebug s;
    spu_get_voice_state(v, &s);
    // The start and loop registers count in units of 8 bytes, so they are shifted to byte
    // addresses: 0x0200 becomes 0x01000, and the largest value, 0xFFFF, gives 0x7FFF8. The current
    // and repeat addresses are masked without a shift. The leading "%s" supplies the comma for
    // voices after the first.
    debug_reply_block_add(
        &block,
        "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
        "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
        "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%d,"
        "\"phase\":\"0x%04X\",\"env\":\"0x%04X\",\"env_phase\":%d,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
        v ? "," : "", v, int(s.state), u32(s.vol_left), u32(s.vol_right), u32(s.pitch), (u32(s.start) << 3) & kMask20,
        (u32(s.repeat) << 3) & kMask20, u32(s.adsr1), u32(s.adsr2), s.current_address & kMask20,
        s.repeat_address & kMask20, u32(s.block_flags), int(s.sample_index), u32(s.pitch_counter), u32(s.env_level),
        int(s.env_phase), int(s.eff_vol_left), int(s.eff_vol_right));
  }
  debug_reply_block_add(&block, "]}");
  debug_reply_block_send(&block);
}

void handle_spu_ram(int id, const char* line) {
  const u32 addr = u32(json_get_int(line, "addr", 0));
  const int len = debug_count_arg(line, "len", 16, kSpuRamLenMax);
  std::unique_ptr<u8[]> bytes(new (std::nothrow) u8[size_t(len)]);
  // Two digits a byte plus the terminating NUL that the "%s" below depends on: the default length
  // of 16 needs 33 characters.
  std::unique_ptr<char[]> hex(new (std::nothrow) char[size_t(len) * 2 + 1]);
  if (!bytes || !hex) {
    send_err(id, "alloc");
    return;
  }
  // The peek may deliver fewer bytes than asked. Both the hex text and the "len" member follow n,
  // so a client should rely on the returned length, not the requested one.
  const u32 n = spu_ram_peek(addr, bytes.get(), u32(len));
  debug_hex_upper(hex.get(), bytes.get(), n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, addr, n,
                        hex.get());
}

void handle_spu_events(int id, const char* line) {
  // Supplies the shared list builder with the SPU ring's total, a copy function and a formatter.
  // The total is read before the records are copied.
  send_event_list<SpuEvent>(
      id, line, kSpuEventsMax, spu_event_total(), kSpuEventText,
      [](SpuEvent* dst, u32 count) { return spu_event_get(dst, count); },
      [](DebugReplyBlock* b, const SpuEvent& e) {
        // The voice is printed as a signed number and the address cut to five hex digits; the
        // other register values are widened to u32 to match the "%04X" conversions.
        debug_reply_block_add(b,
                              "{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\","
                              "\"addr\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                              "\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\"}",
                              ull(e.seq), e.host_frame, spu_event_kind_name(e.kind), int(e.voice), u32(e.pitch),
                              e.address & kMask20, u32(e.adsr1), u32(e.adsr2), u32(e.vol_left), u32(e.vol_right));
      },
      "events");
}

void handle_spu_events_reset(int id, const char*) {
  spu_event_reset();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true}\n", id);
}

void handle_audio_stats(int id, const char*) {
  static const char* const kTapNames[] = {"spu_out", "cd_in", "host"};
  AudioTraceStats s;
  audio_trace_get_stats(&s);
  double fill = 0, target = 0, correction = 0;
  u64 underruns = 0, overflows = 0;
  int legacy = 0;
  u32 host_rate = 0;
  // Fills the output figures through pointers and returns the active flag. The locals start at
  // zero, so the reply holds defined values even for a figure that is left unwritten.
  const int active = psx_audio_out_stats(&fill, &target, &underruns, &overflows, &correction, &legacy, &host_rate);
  // Each tap is formatted into its own buffer and then spliced into the reply as finished JSON.
  // With every number at its widest, an entry takes about 150 characters, which fits in 256.
  char taps[3][256];
  for (int t = 0; t < 3; ++t) {
    std::snprintf(taps[t], sizeof taps[t],
                  "{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                  kTapNames[t], ull(s.total[t]), ull(s.nonsilent[t]), ull(s.loud[t]), s32(s.peak[t]),
                  u32(audio_trace_tap_rate(t)));
  }
  // Two underrun counts appear: the outer one comes from the audio trace's event counters, the one
  // inside "out" from the output stage. They are separate counters and need not agree.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"taps\":[%s,%s,%s],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,"
      "\"queue_hiwater\":%u,\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,"
      "\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,"
      "\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f}}",
      id, taps[0], taps[1], taps[2], ull(s.kind2_count), ull(s.kind3_count), ull(s.kind4_count), s.highest_level,
      s.low_water, ull(s.kind5_count), ull(s.kind6_count), ull(s.event_count), active,
      legacy ? "legacy-push" : "bridge-pull", int(host_rate), fill, target, ull(underruns), ull(overflows),
      correction);
}

void handle_audio_wav(int id, const char* line) {
  char path[kWavPathCap];
  // A request without a path is refused first, so the later failure message always concerns a path
  // that was given.
  if (!json_get_str(line, "path", path, sizeof path)) {
    send_err(id, "missing path");
    return;
  }
  const int tap = json_get_int(line, "tap", 0);
  debug_get_u64_arg(line, "start", ~0ull);
  debug_get_u64_arg(line, "count", 0);
  // Every path a client names passes the file check; the taps are not
  // recorded as samples, so no dump is written either way.
  const s64 frames = debug_path_allowed(path) ? s64(audio_trace_dump_wav()) : -1;
  // A refused path and a failed dump share the value -1 and therefore the same message, so the
  // client cannot tell from the reply which one occurred.
  if (frames < 0) {
    send_err(id, kDumpFailed);
    return;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                        static_cast<long long>(frames), u32(audio_trace_tap_rate(tap)),
                        ull(audio_trace_tap_total(tap)));
}

void handle_audio_events(int id, const char* line) {
  // Same list builder as the SPU events, with a higher limit and smaller entries: 8192 records
  // need 8192 * 192 + 256 = 1,573,120 bytes of text.
  send_event_list<AudioTraceEvent>(
      id, line, kAudioEventsMax, audio_trace_events_total(), kAudioEventText,
      [](AudioTraceEvent* dst, u32 count) { return audio_trace_events_get(dst, count); },
      [](DebugReplyBlock* b, const AudioTraceEvent& e) {
        // The "smp" member carries tap0_total, the running total of the tap that
        // handle_audio_stats lists first, which places an event on that tap's time line. The
        // meaning of "a" and "b" depends on the kind.
        debug_reply_block_add(b, "{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":\"%s\",\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                              ull(e.seq), ull(e.tap0_total), e.host_frame, audio_event_kind_name(e.kind), e.value,
                              e.level);
      },
      "events");
}

void handle_turbo_audio_sink(int id, const char* line) {
  const int n = json_get_int(line, "n", -1);
  // Only 0 and 1 change the switch. An absent n, or any other number, leaves it alone, which turns
  // the command into a plain query of the current state.
  if (n == 0 || n == 1) g_turbo_audio_sink_enabled = n;
  // "enabled" is the switch set above, while "active" is a separate flag this handler only reads,
  // so the two can differ in one reply.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}\n", id,
                        g_turbo_audio_sink_enabled, g_turbo_audio_sink_active, ull(g_turbo_audio_sink_frames));
}

// Sends one snapshot of the decoder. Several members are named differently from their fields, for
// example expected_halfwords from param_capacity and decode_stop_reason from result_code, and the
// trace total is fetched by a call of its own.
void handle_mdec_state(int id, const char*) {
  MdecDebugState m;
  mdec_debug_get_state(&m);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
      "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
      "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
      "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
      "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
      "\"trace_total\":%llu}",
      id, m.command, m.param_capacity, m.param_count, m.output_length, m.output_pos, m.depth, m.signed_flag,
      m.bit15_flag, m.busy, m.zero_flag, m.in_request_enable, m.out_request_enable, m.last_status, m.macroblocks,
      m.blocks, m.result_code, m.halfwords_consumed, m.halfwords_supplied, m.dma_in_words, m.output_words_read,
      m.reads_past_end, ull(mdec_debug_get_event_total()));
}

void handle_mdec_trace(int id, const char* line) {
  const u64 total = mdec_debug_get_event_total();
  const u64 oldest = debug_ring_oldest(total, kMdecTraceMax);
  // The default start is 256 events before the end, or 0 when fewer exist: a total of 1000 gives
  // 744, a total of 100 gives 0. The comparison guards the unsigned subtraction against wrapping.
  // A start older than the ring still holds is raised to the oldest number.
  const u64 seq_lo =
      std::max(debug_get_u64_arg(line, "seq_lo", total >= kMdecTraceDefaultSpan ? total - kMdecTraceDefaultSpan : 0),
               oldest);
  // The end defaults to the total and cannot pass it, so the range in the reply stays within the
  // numbers issued so far.
  const u64 seq_hi = std::min(debug_get_u64_arg(line, "seq_hi", total), total);
  const int count = debug_count_arg(line, "count", 256, kMdecTraceMax);
  // The default count of 256 takes 14,336 bytes, the maximum of 4096 takes 229,376.
  std::unique_ptr<u8[]> records(new (std::nothrow) u8[size_t(count) * kMdecEventBytes]);
  if (!records) {
    send_error(id, "oom");
    return;
  }
  mdec_debug_copy_events(seq_lo, seq_hi, records.get(), u32(count));
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[],"
      "\"emitted\":0}",
      id, ull(total), ull(oldest), ull(seq_lo), ull(seq_hi));
}

void handle_mdec_trace_clear(int id, const char*) {
  mdec_debug_clear();
  send_ok(id);
}

void handle_fmv_state(int id, const char*) {
  u32 auto_skip = 0, total_table = 0, movie_id = 0, no_xa_hold = 0;
  const char* config_path = nullptr;
  // Fills the configuration values through pointers; the path pointer may remain null, which the
  // next step handles.
  debug_get_fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &config_path);
  char path[kPathTextCap];
  // A path may hold backslashes or quotes that would break the JSON string, so it is escaped,
  // within the fixed buffer. A null path is shown as "(null)".
  json_escape_bounded(path, sizeof path, config_path ? config_path : "(null)");
  MdecDebugState m;
  mdec_debug_get_state(&m);
  // Puts the skip settings beside live signs of a movie playing: the decode count from its own
  // getter, macroblocks and output words from the MDEC snapshot, and the CD-ROM counters. The pad
  // word is the same one handle_sio_state reports as pad_buttons.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
      "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
      "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
      "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
      id, path, int(auto_skip), int(no_xa_hold), total_table, movie_id, mdec_get_decode_count(), m.macroblocks,
      m.output_words_read, cdrom_xa_stream_active(), ull(cdrom_get_dataready_fires()), ull(g_cdrom_deliver_count),
      sio_get_pad_buttons() & 0xFFFFu);
}
