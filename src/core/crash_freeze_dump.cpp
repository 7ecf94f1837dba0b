// The freeze dump: one JSON file per process with the machine's counters,
// the debug rings and the CPU, written through stdio into the checked
// writer's temporary when the run is stuck or halts (never from a signal
// handler).
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/crash_reports.h"
#include "core/crash_reports_internal.h"
#include "core/cycles.h"
#include "core/diag_file.h"
#include "core/dispatch.h"
#include "core/generated_code.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug/debug_server_hooks.h"
#include "devices/sio.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"

namespace {

// Everything from the CPU fields to the last peek must fit here; a piece between begin() and end()
// that no longer fits is left out.
constexpr size_t kFreezePartBytes = 6u << 10;     // CPU, scratchpad and peeks of the freeze dump
constexpr size_t kFreezeStreamBytes = 64u << 10;  // stdio buffer of the freeze dump
// Longest backend name kept. A full-length one gives a file name of at most 84 characters with a
// 20-character epoch and a 10-digit counter, well inside the 128 bytes of name.
constexpr size_t kBackendMaxChars = 31;

char s_backend[kBackendMaxChars + 1] = "psx-runtime";
int s_wedge_classification_paused = 0;
u32 s_freeze_dump_counter = 0;
// Set by the first attempt and not cleared again, so a failed dump also uses up the process's one
// chance.
std::atomic<bool> s_freeze_dump_done{false};
std::atomic<bool> s_freeze_dump_writing{false};

// Makes the single attempt at the dump: takes the diagnostic counters, forms the name, then lets
// diag_write_file_with hand a stream to the lambda that prints the JSON in order. Returns 1 only
// when the writer reports success; a second call, a name that does not fit and a failed write all
// give 0.
int write_freeze_dump() {
  // exchange tests and sets in one step, so of two threads halting together just one goes on.
  if (s_freeze_dump_done.exchange(true)) return 0;

  // These are read before the file is opened, so they show the machine as the dump began. Some are
  // printed under other keys: serviced as dispatch_count, deliveries as exception_entries, nested
  // as exception_reentry_blocks.
  u64 total_checks = 0, holdoff = 0, deliveries = 0, nested = 0;
  u32 serviced = 0, in_exception = 0;
  psx_get_freeze_diag(&total_checks, &serviced, &in_exception, &holdoff, &deliveries, &nested);
  u32 sio_a = 0, sio_b = 0, card_active = 0;
  u16 sio_stat = 0, sio_ctrl = 0;
  sio_get_freeze_diag(&sio_a, &sio_b, &sio_stat, &sio_ctrl, &card_active);

  if (s_freeze_dump_writing.exchange(true)) return 0;
  char name[128];
  const long long epoch = static_cast<long long>(time(nullptr));
  if (!freeze_dump_format_path(name, sizeof name, s_backend, epoch, s_freeze_dump_counter++)) {
    s_freeze_dump_writing = false;
    return 0;
  }
  // Through the checked writer: a link or a FIFO at the name is never
  // written through or waited on, and a cut-off dump never takes the name.
  const bool written = diag_write_file_with(name, [&](FILE* f) {
    // Static because the stream outlives this lambda and goes on using the buffer until the writer
    // closes it. setvbuf has to come before the first output on the stream.
    static char stream_buffer[kFreezeStreamBytes];
    std::setvbuf(f, stream_buffer, _IOFBF, sizeof stream_buffer);

    // The backend name is a caller's string like any other: escaped.
    char backend[2 * kBackendMaxChars + 1];
    // Room for two output bytes per name character; the last byte is held back from CrashText for
    // the terminator that fprintf's %s needs.
    CrashText bt(backend, sizeof backend - 1);
    bt.escaped(s_backend, sizeof backend - 1, false);
    backend[bt.size()] = '\0';
    std::fprintf(f, "{\n  \"backend\": \"%s\",\n", backend);
    std::fprintf(f, "  \"wall_clock_epoch\": %lld,\n", epoch);
    // The u64 values are cast because %llu takes unsigned long long, which need not be the same
    // type as u64.
    std::fprintf(f, "  \"frame_count\": %llu,\n", static_cast<unsigned long long>(s_frame_count));
    std::fprintf(f, "  \"psx_cycle_count\": %llu,\n", static_cast<unsigned long long>(psx_get_cycle_count()));
    std::fprintf(f, "  \"current_func\": \"0x%08X\",\n", g_debug_current_func_addr);
    std::fprintf(f, "  \"last_store_pc\": \"0x%08X\",\n", g_debug_last_store_pc);
    std::fprintf(f, "  \"total_checks\": %llu,\n", static_cast<unsigned long long>(total_checks));
    std::fprintf(f, "  \"dispatch_count\": %u,\n", serviced);
    std::fprintf(f, "  \"in_exception\": %u,\n", in_exception);
    std::fprintf(f, "  \"exception_entries\": %llu,\n", static_cast<unsigned long long>(deliveries));
    std::fprintf(f, "  \"exception_reentry_blocks\": %llu,\n", static_cast<unsigned long long>(nested));
    std::fprintf(f, "  \"sio_stat\": \"0x%04X\",\n", sio_stat);
    std::fprintf(f, "  \"sio_ctrl\": \"0x%04X\",\n", sio_ctrl);
    std::fprintf(f, "  \"sio_card_active\": %u,\n", card_active);
    std::fprintf(f, "  \"i_stat\": \"0x%08X\",\n", i_stat);
    std::fprintf(f, "  \"i_mask\": \"0x%08X\",\n", i_mask);
    std::fprintf(f, "  \"mc_max_state\": %d,\n", sio_get_mc_max_state());
    std::fprintf(f, "  \"tx_writes\": %d,\n", sio_get_tx_writes());
    std::fprintf(f, "  \"dirty_ram_blocks\": %llu,\n", static_cast<unsigned long long>(g_dirty_ram_blocks_run));
    std::fprintf(f, "  \"dirty_ram_insns\": %llu,\n", static_cast<unsigned long long>(g_dirty_ram_insns_run));
    std::fprintf(f, "  \"dirty_pump_max_gap_insns\": %llu,\n",
                 static_cast<unsigned long long>(g_dirty_pump_max_gap_insns));
    std::fprintf(f, "  \"dirty_pump_count\": %llu,\n", static_cast<unsigned long long>(g_dirty_pump_count));
    std::fprintf(f, "  \"tcp_send_stall_ms\": %llu,\n",
                 static_cast<unsigned long long>(debug_server_get_tcp_stall_ms()));
    std::fprintf(f, "  \"tcp_clients_dropped\": %u,\n", debug_server_get_tcp_drops());
    std::fprintf(f, "  \"bail_first\": %llu,\n", static_cast<unsigned long long>(g_psx_bail_first));
    std::fprintf(f, "  \"bail_resolved\": %llu,\n", static_cast<unsigned long long>(g_psx_bail_resolved));
    std::fprintf(f, "  \"bail_flattened\": %llu,\n", static_cast<unsigned long long>(g_psx_bail_flattened));
    std::fprintf(f, "  \"bail_anomaly\": %llu,\n", static_cast<unsigned long long>(g_psx_bail_anomaly));
    std::fprintf(f, "  \"present_slow_count\": %u,\n", g_present_slow_count);
    std::fprintf(f, "  \"present_vsync_disabled\": %d,\n", g_present_vsync_disabled);
    // Fixed, since this writer is reached only through freeze_heartbeat_fatal_dump. The freeze
    // policy accepts kinds 1, 2, 3 and 5, so 4 does not clash with a kind it hands out.
    std::fprintf(f, "  \"wedge_kind\": 4,\n  \"wedge_kind_name\": \"fatal\",\n");
    // These figures repeat the cap column of the rings table below and must change with it. Some
    // keys are shorter than the member they describe: frames is frame_history, sio_pc is
    // sio_pc_trace.
    std::fprintf(f,
                 "  \"caps\": {\"wtrace_all\":262144,\"wtrace\":65536,\"frames\":3600,\"sio_pc\":65536,"
                 "\"thread\":65536,\"restore\":65536,\"fn_entry\":65536,\"dirty_block\":262144},\n");
    std::fprintf(f, "  \"heartbeat_ring\": [],\n");
    const struct {
      const char* name;
      void (*writer)(FILE*, u32);
      u32 cap;
    } rings[] = {{"wtrace_all", debug_server_freeze_dump_wtrace_all_json, 262144},
                 {"wtrace", debug_server_freeze_dump_wtrace_json, 65536},
                 {"frame_history", debug_server_freeze_dump_frame_history_json, 3600},
                 {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, 65536},
                 {"thread_trace", debug_server_freeze_dump_thread_trace_json, 65536},
                 {"restore_trace", debug_server_freeze_dump_restore_trace_json, 65536},
                 {"fn_entry", debug_server_freeze_dump_fn_entry_json, 65536},
                 {"dirty_block", debug_server_freeze_dump_dirty_block_json, 262144}};
    // The loop supplies the key and the comma, so a writer must emit exactly one JSON value, and
    // cap tells it the most records to give.
    for (const auto& r : rings) {
      std::fprintf(f, "  \"%s\": ", r.name);
      r.writer(f, r.cap);
      std::fputs(",\n", f);
    }
    // The comma after the last ring needs another member to follow it, which this empty list
    // provides; its own comma then leads into the CPU part.
    std::fputs("  \"main_stack\": []\n,\n", f);

    // From here the text is built in memory, because the CPU and peek helpers are shared with the
    // last-run report and write to a CrashText rather than a stream.
    static char part[kFreezePartBytes];
    CrashText t(part, sizeof part);
    const CPUState* cpu = debug_cpu_ptr;
    t.begin();
    t.put("  \"cpu\": {");
    // With a null cpu this prints zeros, where the last-run report prints null for the whole
    // member. The helper puts no separator after its final field, so the brace can follow
    // directly.
    crash_put_cpu_fields(t, cpu, "", ", ");
    t.put("},\n");
    t.end();
    // The scratchpad is cut short rather than dropped when the part fills.
    t.begin();
    t.put("  \"scratchpad\": \"");
    t.end();
    const u8* sp = memory_get_scratchpad_ptr();
    if (sp) {
      for (u32 i = 0; i < kCrashScratchpadBytes; ++i) {
        // One begin/end pair per byte, so running out of room costs only the bytes that do not
        // fit. Without a scratchpad pointer the string stays empty.
        t.begin();
        t.hex_bytes_lower(sp + i, 1);
        t.end();
      }
    }
    t.begin();
    t.put("\",\n");
    t.end();
    t.begin();
    t.put("  \"ram_peeks\": {");
    crash_put_cpu_peeks(t, cpu);
    t.put_char('}');
    t.end();
    // Written by length, since the CrashText contents are not treated as a terminated string.
    std::fwrite(t.data(), 1, t.size(), f);
    std::fputs("\n}\n", f);
    // The stream's error flag is sticky, so this one test covers every write that reached the file
    // so far. Bytes still in the stream buffer go out after the lambda has returned.
    return std::ferror(f) == 0;
  });
  if (!written) diag_say_unwritten(name);
  s_freeze_dump_writing = false;
  return written ? 1 : 0;
}

}  // namespace

// Only records the name used in the dump's file name and its backend member, so it has to run
// before the dump to have an effect. A null or empty name keeps the current one.
void freeze_heartbeat_start(const char* name) {
  if (!name || !*name) return;
  std::strncpy(s_backend, name, kBackendMaxChars);
  // strncpy adds no terminator when the name has 31 characters or more; a 40-character name is cut
  // to its first 31.
  s_backend[kBackendMaxChars] = '\0';
}

void freeze_heartbeat_set_paused(int paused) { s_wedge_classification_paused = paused ? 1 : 0; }

// The argument is ignored: the halt reason goes into the last-run report, which psx_fatal_halt
// writes first.
int freeze_heartbeat_fatal_dump(const char*) { return write_freeze_dump(); }

int freeze_dump_format_path(char* buffer, size_t size, const char* backend, long long epoch, u32 n) {
  if (!buffer || !size || !backend) return 0;
  int len = std::snprintf(buffer, size, "psx_freeze_dump_%s_%lld_%u.json", backend, epoch, n);
  // snprintf returns the length it wanted, without the terminator, so a length equal to size is
  // already cut off: with 128 bytes, 127 passes and 128 fails. The buffer then holds a shortened
  // name that must not be used.
  return len > 0 && static_cast<size_t>(len) < size ? 1 : 0;
}
