// The SPU, audio and MDEC debug commands over a real loopback socket: sound
// RAM read at its end, the SPU and audio event listings with their caps, the
// audio dump refusals (with "err" as their member), the MDEC trace window,
// the movie-detection state with and without a game configuration, and the
// turbo audio sink switch.
#include "debug/debug_server.h"
#include "debug/debug_loopback_case.h"
#include "debug/reply_rows.h"
#include "devices/spu.h"
#include "devices/spu/spu_internal.h"
#include "host/host_startup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using reply_rows::Row;

// Two rounds of requests: the first sees empty rings and no configuration path, the second the
// same commands after events were recorded and a path was set. The first round therefore has to
// finish before anything is recorded.
TEST(SpuMdecCommands, SoundRamEventsDumpsAndMovieState) {
  debug_loopback_case(
      [] {
        // Sound hardware, event list and audio trace are set up before the first request, since
        // the first round expects totals of 0. The path is cleared too, because the movie state
        // must then print "(null)".
        spu_init();
        spu_event_reset();
        audio_trace_init();
        g_active_config_path = nullptr;
      },
      [](int port) {
        u8* ram = spu_get_ram_ptr();
        // The last eight bytes of sound RAM get A0..A7, each different, so a read that is cut at
        // the end shows exactly where it began and stopped.
        for (u32 i = 0; i < 8; ++i) ram[SPU_RAM_BYTES - 8 + i] = u8(0xA0 + i);
        // Address 524280 is 0x7FFF8, eight bytes before the end, so a length of 64 is cut to 8. At
        // 524288, the end itself, and at -1 nothing is read. Length 0 is raised to 1, giving only
        // A7 at the last address, and 100000 is cut to 4096. The pointer "" compares the whole
        // reply. The delimiter j is needed where the text contains a closing bracket followed by a
        // quote, which would end a plain raw string. The sink rows depend on their order: 5 is
        // stored as 1, and 0 comes last.
        std::string failure = reply_rows::check(
            port,
            {
                {R"({"cmd":"spu_ram","id":1,"addr":524280,"len":64})", "/len", "8"},
                {R"({"cmd":"spu_ram","id":1,"addr":524280,"len":64})", "/hex", R"("A0A1A2A3A4A5A6A7")"},
                {R"({"cmd":"spu_ram","id":1,"addr":524280,"len":64})", "/addr", R"("0x7FFF8")"},
                {R"({"cmd":"spu_ram","id":1,"addr":524288})", "/len", "0"},
                {R"({"cmd":"spu_ram","id":1,"addr":524288})", "/hex", R"("")"},
                {R"({"cmd":"spu_ram","id":1,"addr":-1})", "/len", "0"},
                {R"({"cmd":"spu_ram","id":1,"addr":524287,"len":0})", "/hex", R"("A7")"},
                {R"({"cmd":"spu_ram","id":1,"len":100000})", "/len", "4096"},
                {R"({"cmd":"spu_events","id":2})", "/total", "0"},
                {R"({"cmd":"spu_events","id":2})", "/count", "0"},
                {R"({"cmd":"spu_events","id":2})", "/events", "[]"},
                {R"({"cmd":"audio_events","id":2})", "/count", "0"},
                {R"({"cmd":"audio_events","id":2})", "/events", "[]"},
                {R"({"cmd":"audio_wav","id":3})", "", R"({"id":3,"ok":false,"err":"missing path"})"},
                {R"({"cmd":"audio_wav","id":3,"path":"taps.wav"})", "",
                 R"j({"id":3,"ok":false,"err":"dump failed (bad tap/path or empty ring)"})j"},
                {R"({"cmd":"audio_wav","id":3,"path":"../taps.wav","tap":1,"start":"0x10","count":5})", "/err",
                 R"j("dump failed (bad tap/path or empty ring)")j"},
                {R"({"cmd":"mdec_trace","id":4,"seq_lo":5})", "/seq_lo", "5"},
                {R"({"cmd":"mdec_trace","id":4,"seq_lo":5})", "/seq_hi", "0"},
                {R"({"cmd":"mdec_trace","id":4,"seq_lo":5})", "/entries", "[]"},
                {R"({"cmd":"mdec_trace","id":4,"seq_lo":"0x20","seq_hi":9})", "/seq_lo", "32"},
                {R"({"cmd":"mdec_trace","id":4})", "/seq_lo", "0"},
                {R"({"cmd":"mdec_state","id":4})", "/trace_total", "0"},
                {R"({"cmd":"mdec_trace_clear","id":4})", "/ok", "true"},
                {R"({"cmd":"fmv_state","id":5})", "/config_path", R"j("(null)")j"},
                {R"({"cmd":"turbo_audio_sink","id":6,"n":1})", "/enabled", "1"},
                {R"({"cmd":"turbo_audio_sink","id":6,"n":5})", "/enabled", "1"},
                {R"({"cmd":"turbo_audio_sink","id":6})", "/enabled", "1"},
                {R"({"cmd":"turbo_audio_sink","id":6,"n":0})", "/enabled", "0"},
                {R"({"cmd":"spu_voices","id":7})", "/voices/23/v", "23"},
                {R"({"cmd":"spu_status","id":7})", "/ctrl", R"("0x0000")"},
                {R"({"cmd":"audio_stats","id":7})", "/taps/2/name", R"("host")"},
                {R"({"cmd":"audio_stats","id":7})", "/events_total", "0"},
            });
        if (!failure.empty()) return failure;

        // The two events differ in kind and voice, so the listing also proves the order, oldest
        // first. Numbering starts at 0, which makes the second one seq 1; a count of 0 still
        // returns that newest event.
        spu_event_record(SPU_EVENT_KEY_ON, 3, 0x1000);
        spu_event_record(SPU_EVENT_IRQ, 0xFF, 0x7FFF8);
        // More events than the listing's 8192: the total keeps counting to 9000, while the listing
        // ends with event 8999 and so begins at 808. The address grows with the event number, and
        // the last must be 0x1F801C00 + 0x2327 = 0x1F803F27.
        for (u32 i = 0; i < 9000; ++i) audio_trace_event(1, 0x1F801C00u + i, i);
        // A path with a quote and a backslash: both must be escaped, or the reply would no longer
        // parse as JSON. The pointer stays valid because a string literal lives as long as the
        // program.
        g_active_config_path = "games/sk\"arvel\\.toml";
        // The reset row precedes the last listing, which must then be back at a total of 0.
        return reply_rows::check(
            port,
            {
                {R"({"cmd":"spu_events","id":8})", "/count", "2"},
                {R"({"cmd":"spu_events","id":8})", "/events/0/kind", R"("KEYON")"},
                {R"({"cmd":"spu_events","id":8})", "/events/0/v", "3"},
                {R"({"cmd":"spu_events","id":8})", "/events/0/addr", R"("0x01000")"},
                {R"({"cmd":"spu_events","id":8})", "/events/1/kind", R"("IRQ")"},
                {R"({"cmd":"spu_events","id":8,"count":0})", "/count", "1"},
                {R"({"cmd":"spu_events","id":8,"count":0})", "/events/0/seq", "1"},
                {R"({"cmd":"audio_events","id":8,"count":100000})", "/count", "8192"},
                {R"({"cmd":"audio_events","id":8,"count":100000})", "/total", "9000"},
                {R"({"cmd":"audio_events","id":8,"count":100000})", "/events/8191/seq", "8999"},
                {R"({"cmd":"audio_events","id":8,"count":100000})", "/events/8191/a", R"("0x1F803F27")"},
                {R"({"cmd":"audio_events","id":8,"count":100000})", "/events/8191/kind", R"("REG")"},
                {R"({"cmd":"fmv_state","id":8})", "/config_path", R"("games/sk\"arvel\\.toml")"},
                {R"({"cmd":"spu_events_reset","id":9})", "/ok", "true"},
                {R"({"cmd":"spu_events","id":9})", "/total", "0"},
            });
      });
}

}  // namespace
