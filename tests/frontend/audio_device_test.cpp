// The real SDL device, headless: SDL's disk driver pulls through the ring's
// callback in real time and writes what it played to a file. A sox tone fed
// to the SPU's CD input and pumped once per guest frame must come out at its
// own pitch after the pre-buffer's silence.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "audio_test_tools.h"
#include "core/cycles.h"
#include "devices/spu.h"
#include "frontend/audio_pump.h"
#include "frontend/sdl_audio.h"

namespace {

constexpr u32 kSpuBase = 0x1F801C00;
constexpr u64 kCyclesPerFrame = 564480;  // 735 audio frames

TEST(AudioDevice, DiskDriverPlaysTheCdToneAfterThePreBuffer) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::vector<s16> tone = audio_test::sox_tone(dir.path(), 441, 2.0);
  ASSERT_EQ(tone.size(), 88200u * 2);
  const std::filesystem::path out = dir.path() / "out.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  unsetenv("TRELVAN_AUDIO_LEGACY");
  sdl_audio_pump_reset();
  spu_init();
  spu_write(kSpuBase + 0x180, 0x3FFF);
  spu_write(kSpuBase + 0x182, 0x3FFF);
  spu_write(kSpuBase + 0x1B0, 0x7FFF);
  spu_write(kSpuBase + 0x1B2, 0x7FFF);
  spu_write(kSpuBase + 0x1AA, 0x8001);  // SPU on, CD audio on
  psx_cycle_count = 1000;
  ASSERT_NE(sdl_audio_output_start(44100), 0u);
  ASSERT_EQ(g_audio_pump.ring_active, 1);
  EXPECT_EQ(g_audio_host_rate, 44100u);
  EXPECT_EQ(audio_trace_tap_rate(AUDIO_TAP_HOST_OUT), 44100);
  // Guest frames fed as fast as the device plays them, like a game whose
  // frames follow its sound: a frame goes in once the ring holds less than
  // its pre-buffer. The disk driver sleeps a fixed time after each buffer, so
  // on a loaded machine it pulls slower than real time; fed by the wall clock
  // the ring would overflow and drop frames, and each drop is a step in the
  // waveform that sox's rough frequency reads as a higher pitch. Until the
  // device's first pull the ring is filled only to just under the pre-buffer
  // (ten frames), so that first pull is silent.
  const u32 device = psx_sdl_audio_device();
  struct Ring {
    double fill_ms;
    u64 pulled;
  };
  const auto ring = [device] {
    psx_sdl_audio_lock(device);
    const Ring r{rab_fill_ms(&g_audio_ring), g_audio_ring.stats.frames_pulled};
    psx_sdl_audio_unlock(device);
    return r;
  };
  const double target_ms = g_audio_ring.config.target_fill_ms;
  const double frame_ms = 735 * 1000.0 / 44100.0;
  const int frames = int(tone.size() / 2 / 735);
  for (int f = 0; f < frames; ++f) {
    // A device that stops pulling does not hang the test: after a second
    // without a pull the feed goes on and the checks below fail.
    Ring r = ring();
    u64 seen = r.pulled;
    auto last_pull = std::chrono::steady_clock::now();
    while ((r.pulled ? r.fill_ms >= target_ms : r.fill_ms + frame_ms > target_ms) &&
           std::chrono::steady_clock::now() - last_pull < std::chrono::seconds(1)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      r = ring();
      if (r.pulled != seen) {
        seen = r.pulled;
        last_pull = std::chrono::steady_clock::now();
      }
    }
    spu_cd_audio_push(tone.data() + size_t(f) * 735 * 2, 735);
    psx_cycle_count += kCyclesPerFrame;
    sdl_audio_pump(false);
  }
  const u64 played = audio_trace_tap_total(AUDIO_TAP_HOST_OUT);
  sdl_audio_output_stop();
  EXPECT_GT(played, 44100u);

  std::ifstream in(out, std::ios::binary | std::ios::ate);
  const size_t bytes = size_t(in.tellg());
  std::vector<s16> got(bytes / 2);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(got.data()), std::streamsize(bytes));
  size_t lead = 0;
  while (lead < got.size() / 2 && got[lead * 2] == 0 && got[lead * 2 + 1] == 0) ++lead;
  // The pre-buffer holds 180 ms (7938 frames) back: at least the first
  // whole device buffer is silent, and the sound starts well before the
  // pre-buffer could have been exceeded by several buffers (the driver may
  // also write silence between opening and resuming).
  EXPECT_GE(lead, 1024u);
  EXPECT_LE(lead, 7938u + 8 * 1024u);
  ASSERT_GT(got.size() / 2, lead + 44100 / 2);
  // Half a second after the fade-in, analysed by sox. When the feeding
  // thread starved on a loaded machine the ring underran and the sound faded
  // to silence and back; that gap is the feed's, so the half second measured
  // is the first one after the fade-in with no gap in it or just past it (64
  // frames near silence on both channels; the tone is near zero for a frame
  // at most). A sound full of gaps finds none and fails.
  const size_t total = got.size() / 2, span = 22050;
  const auto quiet = [&got](size_t i) { return std::abs(got[i * 2]) < 160 && std::abs(got[i * 2 + 1]) < 160; };
  size_t start = lead + 1024;
  for (size_t i = start, run = 0; i < total && i < start + span + 256; ++i) {
    run = quiet(i) ? run + 1 : 0;
    if (run < 64) continue;
    while (i < total && quiet(i)) ++i;
    start = i + 1024;
    run = 0;
  }
  ASSERT_LE(start + span, total) << "no half second of sound without a gap";
  const std::filesystem::path mid = dir.path() / "mid.raw";
  audio_test::write_raw(mid, got.data() + start * 2, span * 2);
  // sox's stat reads a stereo file's frequency 1/sqrt(2) low (its own tone
  // reads 311 Hz), so each channel is measured on its own.
  for (const char* channel : {"1", "2"}) {
    SCOPED_TRACE(channel);
    const std::filesystem::path log = dir.path() / "stat.txt";
    ASSERT_EQ(audio_test::run({"sox", "-t", "raw", "-r", "44100", "-e", "signed", "-b", "16", "-c", "2",
                               mid.string(), "-n", "remix", channel, "stat"},
                              log),
              0);
    const std::string text = test_files::read_text(log);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, std::regex("Rough\\s+frequency:\\s+(\\d+)"))) << text;
    EXPECT_NEAR(std::stod(m[1]), 441.0, 441.0 * 0.01) << text;
  }
}

}  // namespace
