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
  // Guest frames at the real frame rate, so the device's pulls keep pace.
  const auto t0 = std::chrono::steady_clock::now();
  const int frames = int(tone.size() / 2 / 735);
  for (int f = 0; f < frames; ++f) {
    spu_cd_audio_push(tone.data() + size_t(f) * 735 * 2, 735);
    psx_cycle_count += kCyclesPerFrame;
    sdl_audio_pump(false);
    std::this_thread::sleep_until(t0 + std::chrono::microseconds(16667 * (f + 1)));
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
  // The pre-buffer holds 180 ms (7938 frames) back. How many silent device
  // buffers that becomes depends on when the driver's thread gets to run (a
  // loaded machine pulls late), so the bounds are loose: at least one whole
  // silent buffer, and sound well before the pre-buffer could have been
  // exceeded by several buffers.
  EXPECT_GE(lead, 1024u);
  EXPECT_LE(lead, 7938u + 8 * 1024u);
  ASSERT_GT(got.size() / 2, lead + 44100 / 2);
  // Half a second after the fade-in, analysed by sox.
  const std::filesystem::path mid = dir.path() / "mid.raw";
  audio_test::write_raw(mid, got.data() + (lead + 1024) * 2, 22050 * 2);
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
