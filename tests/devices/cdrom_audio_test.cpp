// CD audio: XA-ADPCM against ffmpeg's decoder, the resampling and volume
// rules, CD-DA playback of a sox tone with reports and track ends, and disc
// swaps through the lid and the roster.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "devices/cdrom/cdrom_xa.h"
#include "devices/cdrom/iso_access.h"
#include "devices/cdrom_harness.h"
#include "devices/disc_fixture.h"
#include "devices/program_output.h"
#include "devices/spu.h"
#include "devices/spu/audio_trace.h"
#include "devices/spu/spu_internal.h"
#include "frontend/host_osd.h"
#include "state/netplay_hooks.h"
#include "state/savestate_slots.h"

using namespace cdrom_harness;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<u8>;
using Frames = std::vector<s16>;  // interleaved stereo

// The frames waiting in the SPU's CD input, oldest first.
Frames spu_cd_frames() {
  Frames out;
  for (u32 i = 0; i < g_spu_cd.fill; ++i) {
    const u32 at = (g_spu_cd.read_index + i) % SPU_CD_RING_FRAMES;
    out.push_back(g_spu_cd.cd_ring[at][0]);
    out.push_back(g_spu_cd.cd_ring[at][1]);
  }
  return out;
}

class CdAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(disc_fixture::dir().empty()) << "disc fixtures could not be made";
    char tmpl[] = "/tmp/skarvel_cdaudio_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    spu_cd_audio_reset();
  }
  void TearDown() override {
    cdrom_disc_roster_set(nullptr, 0, 0);
    cdrom_init("/nonexistent/none.cue");
    std::error_code ec;
    fs::remove_all(tmp_, ec);
  }
  std::string tmp(const char* name) const { return (tmp_ / name).string(); }
  // A single-track Mode 2 image of the given raw sectors, as a cue sheet.
  std::string write_image(const char* stem, const Bytes& sectors) const {
    const std::string bin = tmp((std::string(stem) + ".bin").c_str());
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(sectors.data()), std::streamsize(sectors.size()));
    const std::string cue = tmp((std::string(stem) + ".cue").c_str());
    std::ofstream(cue) << "FILE \"" << stem << ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    return cue;
  }
  fs::path tmp_;
};

// A real-time audio sector: submode 0x64, random sound groups with ranges
// 0..12 and filters 0..3.
Bytes xa_sector(u32 lba, u8 file, u8 channel, u8 coding, std::mt19937& rng) {
  Bytes s(2352, 0);
  s[0] = 0;
  for (int i = 1; i < 11; ++i) s[size_t(i)] = 0xFF;
  cd_sectors_to_bcd_msf(lba + 150, &s[12]);
  s[15] = 2;
  const u8 sub[4] = {file, channel, 0x64, coding};
  std::memcpy(&s[16], sub, 4);
  std::memcpy(&s[20], sub, 4);
  for (u32 g = 0; g < XA_SOUND_GROUPS; ++g) {
    u8* group = &s[24 + g * XA_GROUP_BYTES];
    for (int u = 0; u < 8; ++u) group[4 + u] = u8((rng() % 4) << 4 | (rng() % 13));
    std::memcpy(group, group + 4, 4);
    std::memcpy(group + 12, group + 8, 4);
    for (int k = 16; k < 128; ++k) group[k] = u8(rng());
  }
  return s;
}

TEST_F(CdAudio, XaDecodingMatchesAnIndependentDecoder) {
  struct Row {
    const char* what;
    u8 coding;
  } rows[] = {{"37800 mono", 0x00}, {"37800 stereo", 0x01}, {"18900 mono", 0x04}, {"18900 stereo", 0x05}};
  std::mt19937 rng(1234);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const bool stereo = r.coding & 1;
    constexpr u32 kSectors = 4;
    Bytes image;
    for (u32 i = 0; i < kSectors; ++i) {
      const Bytes s = xa_sector(i, 1, 0, r.coding, rng);
      image.insert(image.end(), s.begin(), s.end());
    }
    const std::string bin = tmp("xa.bin");
    std::ofstream(bin, std::ios::binary).write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    const std::string pcm = tmp("xa.pcm");
    // ffmpeg reports an I/O error at the end of a bare sector file; its output is complete.
    program_output::run_to_file({"ffmpeg", "-loglevel", "quiet", "-f", "psxstr", "-i", bin, "-f", "s16le", "-"}, pcm);
    const Bytes ref_bytes = disc_fixture::read_bytes(pcm);
    const u32 per_sector = stereo ? XA_STEREO_FRAMES : XA_MONO_FRAMES;
    const u32 channels = stereo ? 2 : 1;
    ASSERT_EQ(ref_bytes.size(), size_t(kSectors) * per_sector * channels * 2);

    s32 hist[4] = {0, 0, 0, 0};
    Frames ours(XA_MONO_FRAMES * 2);
    size_t mismatches = 0;
    for (u32 i = 0; i < kSectors; ++i) {
      const u8* groups = &image[i * 2352 + 24];
      const u32 n = stereo ? xa_decode_sector_4bit_stereo(groups, hist, ours.data())
                           : xa_decode_sector_4bit_mono(groups, hist, ours.data());
      ASSERT_EQ(n, per_sector);
      for (u32 f = 0; f < n; ++f) {
        for (u32 c = 0; c < channels; ++c) {
          const size_t at = ((size_t(i) * per_sector + f) * channels + c) * 2;
          const s16 ref = s16(u16(ref_bytes[at] | ref_bytes[at + 1] << 8));
          if (ours[f * 2 + c] != ref && mismatches++ < 5)
            ADD_FAILURE() << "sector " << i << " frame " << f << " channel " << c << ": " << ours[f * 2 + c]
                          << " != " << ref;
        }
        if (!stereo) {
          ASSERT_EQ(ours[f * 2], ours[f * 2 + 1]);
        }
      }
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST_F(CdAudio, ControllerPlaysXaStreamsAndRestartsHistoryOnAChannelChange) {
  std::mt19937 rng(99);
  Bytes image;
  // Sectors 0-2: file 1 channel 0; sector 3: channel 1 (a new stream).
  for (u32 i = 0; i < 4; ++i) {
    const Bytes s = xa_sector(i, 1, i < 3 ? 0 : 1, 0x01, rng);
    image.insert(image.end(), s.begin(), s.end());
  }
  reset(write_image("xa", image).c_str());
  spu_cd_audio_reset();
  command(0x0E, {0xC0});  // XA-ADPCM, double speed
  take();
  setloc(0);
  take();
  command(0x06);
  take();
  run_for(451584 + 3 * 225792 + 1000);  // the four sectors, not the unreadable fifth
  EXPECT_EQ(cdrom_xa_stream_active(), 1);
  EXPECT_EQ(cdrom_load_in_progress(), 0);
  EXPECT_EQ(flags(), 0);  // nothing went to the data FIFO

  Frames want;
  s32 hist[4] = {0, 0, 0, 0};
  Frames dec(XA_STEREO_FRAMES * 2), res(XA_MAX_OUTPUT_FRAMES * 2);
  for (u32 i = 0; i < 4; ++i) {
    if (i == 3) std::memset(hist, 0, sizeof hist);
    const u32 n = xa_decode_sector_4bit_stereo(&image[i * 2352 + 24], hist, dec.data());
    const u32 m = xa_resample_to_44100(dec.data(), n, 37800, res.data());
    ASSERT_EQ(m, 2352u);
    want.insert(want.end(), res.begin(), res.begin() + m * 2);
  }
  EXPECT_EQ(spu_cd_frames(), want);
}

// An audio sector that ends its file (sub-mode end-of-file and audio, with
// or without real-time and form 2) raises data-end: INT4 with the status in
// place of a data-ready. With auto-pause the stream stops there, the status
// still reporting the read; without it the read goes on.
TEST_F(CdAudio, EndOfFileSectorRaisesDataEndAndAutoPauseStopsTheStream) {
  struct Row {
    const char* what;
    u8 submode;  // of the second sector
    u8 mode;
    bool data_end;
    bool paused;
  } rows[] = {
      {"0xE4, auto-pause", 0xE4, 0xC2, true, true},
      {"0xC4, auto-pause", 0xC4, 0xC2, true, true},
      {"0x84, auto-pause", 0x84, 0xC2, true, true},
      {"0x64 (no end of file), auto-pause", 0x64, 0xC2, false, false},
      {"0x80 (end of file, no audio bit), auto-pause", 0x80, 0xC2, false, false},
      {"0xE4 without auto-pause", 0xE4, 0xC0, true, false},
  };
  std::mt19937 rng(7);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Bytes image;
    for (u32 i = 0; i < 4; ++i) {
      Bytes s = xa_sector(i, 1, 0, 0x01, rng);
      if (i == 1) s[18] = s[22] = r.submode;
      image.insert(image.end(), s.begin(), s.end());
    }
    reset(write_image("eof", image).c_str());
    spu_cd_audio_reset();
    start_reading(r.mode, 0);
    const u64 sectors0 = cdrom_debug_get_sector_history(nullptr);
    const u64 at = run_to_raise(451584 + 2 * 225792 + 1000);  // up to and including the second sector
    if (r.data_end) {
      ASSERT_NE(at, 0u);
      EXPECT_EQ(flags(), 4);
      const Bytes status = response();
      ASSERT_EQ(status.size(), 1u);
      EXPECT_EQ(status[0] & 0x20, 0x20) << "the status keeps its reading bit";
      ack();
      EXPECT_EQ(cdrom_debug_get_sector_history(nullptr) - sectors0, 2u);
    } else if (at != 0) {
      EXPECT_NE(flags(), 4);  // a delivered sector's data-ready, never data-end
      ack();
    }
    EXPECT_EQ(snapshot().reading, r.paused ? 0u : 1u);
    run_for(3 * 225792);
    const u64 read = cdrom_debug_get_sector_history(nullptr) - sectors0;
    if (r.paused) {
      EXPECT_EQ(read, 2u) << "nothing read after the end of the file";
    } else {
      EXPECT_GE(read, 4u);
    }
  }
}

// Every sector kept from the data ring is traced as 's' with its file,
// channel, sub-mode and coding: one the XA decoder took, one the filter
// dropped; a data sector that reaches the ring is not.
TEST_F(CdAudio, SectorsWithheldFromTheRingAreTraced) {
  std::mt19937 rng(5);
  Bytes image;
  const Bytes decoded = xa_sector(0, 1, 0, 0x01, rng);
  const Bytes filtered = xa_sector(1, 1, 1, 0x01, rng);
  Bytes data = xa_sector(2, 1, 0, 0x00, rng);
  data[18] = data[22] = 0x08;  // a data sector of the same file and channel
  for (const Bytes& s : {decoded, filtered, data}) image.insert(image.end(), s.begin(), s.end());
  reset(write_image("withheld", image).c_str());
  command(0x0D, {1, 0});  // Setfilter: file 1, channel 0
  take();
  const u64 from = cdrom_debug_get_trace(nullptr);
  start_reading(0xC8, 0);  // double speed, XA-ADPCM, filter
  run_to_raise(451584 + 3 * 225792 + 1000);  // the data sector's data-ready
  PsxCdTraceRecord* ring = nullptr;
  const u64 to = cdrom_debug_get_trace(&ring);
  std::vector<u32> withheld;
  for (u64 seq = from; seq < to; ++seq) {
    const PsxCdTraceRecord& r = ring[seq % CDROM_TRACE_RECORDS];
    if (r.kind == 's') withheld.push_back(r.value);
  }
  EXPECT_EQ(withheld, (std::vector<u32>{0x01006401, 0x01016401}));
  PsxCdSectorRecord* sectors = nullptr;
  const u64 n = cdrom_debug_get_sector_history(&sectors);
  ASSERT_GE(n, 3u);
  EXPECT_EQ(sectors[(n - 3) % CDROM_SECTOR_RECORDS].withheld, 1);
  EXPECT_EQ(sectors[(n - 2) % CDROM_SECTOR_RECORDS].withheld, 1);
  EXPECT_EQ(sectors[(n - 1) % CDROM_SECTOR_RECORDS].withheld, 0);
}

TEST_F(CdAudio, SilentXaSectorsAreNotedBeforeAndAfterResampling) {
  std::mt19937 rng(5);
  Bytes image = xa_sector(0, 1, 0, 0x00, rng);
  Bytes silent = xa_sector(1, 1, 0, 0x00, rng);
  std::memset(&silent[24], 0, 2304);  // range 0, filter 0, zero samples
  image.insert(image.end(), silent.begin(), silent.end());
  reset(write_image("quiet", image).c_str());
  start_reading(0xC0, 0);
  // The silence events among the newest audio events (the SPU notes its pushes too).
  auto silence_values = [] {
    AudioTraceEvent ev[16];
    const u64 n = audio_trace_events_get(ev, 16);
    std::vector<u32> v;
    for (u64 i = 0; i < n; ++i)
      if (ev[i].kind == 9) v.push_back(ev[i].value);
    std::sort(v.begin(), v.end());
    return v;
  };
  const std::vector<u32> before = silence_values();
  run_for(451584 + 1000);  // the noisy sector
  EXPECT_EQ(silence_values(), before);
  run_for(225792);  // the silent one
  EXPECT_EQ(silence_values(), (std::vector<u32>{1u, 0x10000001u}));
}

TEST_F(CdAudio, MutedXaSectorsReachTheDataFifo) {
  std::mt19937 rng(7);
  Bytes image = xa_sector(0, 1, 0, 0x01, rng);
  const Bytes second = xa_sector(1, 1, 0, 0x01, rng);
  image.insert(image.end(), second.begin(), second.end());
  reset(write_image("mute", image).c_str());
  command(0x0B);
  take();
  start_reading(0xC0, 0);
  run_to_raise();
  EXPECT_EQ(flags(), 1);
  EXPECT_EQ(cdrom_xa_stream_active(), 0);
  EXPECT_EQ(g_spu_cd.fill, 0u);
  // With the filter bit the same sector is dropped instead.
  reset(write_image("mute", image).c_str());
  command(0x0B);
  take();
  start_reading(0xC8, 0);
  EXPECT_EQ(run_to_raise(451584 + 225792 + 1000), 0u);
}

TEST_F(CdAudio, ResamplingCountsAndHandWorkedFrames) {
  struct Row {
    u32 in, rate, out;
  } rows[] = {{4032, 37800, 4704}, {2016, 37800, 2352}, {4032, 18900, 9408}, {2016, 18900, 4704}};
  Frames in(XA_MONO_FRAMES * 2), out(XA_MAX_OUTPUT_FRAMES * 2);
  for (const Row& r : rows) EXPECT_EQ(xa_resample_to_44100(in.data(), r.in, r.rate, out.data()), r.out) << r.in;
  // More input than fits: stops at 9408 frames.
  Frames big(6000 * 2);
  EXPECT_EQ(xa_resample_to_44100(big.data(), 6000, 18900, out.data()), 9408u);
  // A ramp of 100 per frame, negative on the right: rounding toward zero.
  for (u32 i = 0; i < 4; ++i) {
    in[i * 2] = s16(i * 100);
    in[i * 2 + 1] = s16(-s32(i) * 100);
  }
  ASSERT_EQ(xa_resample_to_44100(in.data(), 4, 37800, out.data()), 5u);
  const s16 want_left[5] = {0, 85, 171, 257, 300};  // last frame holds its value
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out[i * 2], want_left[i]) << i;
    EXPECT_EQ(out[i * 2 + 1], -want_left[i]) << i;
  }
}

TEST_F(CdAudio, VolumeMatrix) {
  struct Row {
    const char* what;
    u8 v[4];
    s16 l, r, out_l, out_r;
  } rows[] = {
      {"unity", {0x80, 0, 0, 0x80}, 1000, -2000, 1000, -2000},
      {"swapped", {0, 0x80, 0x80, 0}, 1000, -2000, -2000, 1000},
      {"mixed halves", {0x40, 0x40, 0x40, 0x40}, 1000, -2000, -500, -500},
      {"saturated high", {0xFF, 0, 0xFF, 0}, 30000, 30000, 32767, 0},
      {"saturated low", {0xFF, 0xFF, 0, 0}, -30000, 5, -32768, -32768},
      {"silence", {0, 0, 0, 0}, 1000, 1000, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    s16 f[2] = {r.l, r.r};
    cd_apply_volumes(f, 1, r.v);
    EXPECT_EQ(f[0], r.out_l);
    EXPECT_EQ(f[1], r.out_r);
  }
}

// A data track and a two-second 1 kHz tone from sox.
struct ToneDisc {
  std::string cue;
  Bytes tone;
  u32 track2 = 0;
};

ToneDisc make_tone_disc(const fs::path& dir) {
  ToneDisc d;
  const std::string data = (dir / "data.bin").string();
  fs::copy_file(disc_fixture::path("data.bin"), data, fs::copy_options::overwrite_existing);
  const std::string tone = (dir / "tone.raw").string();
  if (disc_fixture::run_program({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer", "-t", "raw",
                                 tone, "synth", "2", "sine", "1000"}) != 0)
    return d;
  d.tone = disc_fixture::read_bytes(tone);
  d.tone.resize((d.tone.size() + 2351) / 2352 * 2352, 0);
  std::ofstream(tone, std::ios::binary).write(reinterpret_cast<const char*>(d.tone.data()), std::streamsize(d.tone.size()));
  d.cue = (dir / "tone.cue").string();
  std::ofstream(d.cue) << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                       << "FILE \"tone.raw\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  d.track2 = u32(fs::file_size(data) / 2352);
  return d;
}

Frames as_frames(const Bytes& b) {
  Frames f(b.size() / 2);
  for (size_t i = 0; i < f.size(); ++i) f[i] = s16(u16(b[i * 2] | b[i * 2 + 1] << 8));
  return f;
}

TEST_F(CdAudio, CddaPlaysTheToneToTheEndOfTheLastTrack) {
  const ToneDisc d = make_tone_disc(tmp_);
  ASSERT_FALSE(d.cue.empty());
  ASSERT_EQ(d.tone.size(), 150u * 2352);
  struct Row {
    const char* what;
    u8 mode;
    int divisor;
    bool mute;
    u8 vol[4];
  } rows[] = {
      {"plain", 0x00, 1, false, {0x80, 0, 0, 0x80}},
      {"double speed, divisor 4", 0x80, 4, false, {0x80, 0, 0, 0x80}},
      {"muted", 0x00, 1, true, {0x80, 0, 0, 0x80}},
      {"swapped volumes", 0x00, 1, false, {0, 0x80, 0x80, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    reset(d.cue.c_str());
    spu_cd_audio_reset();
    cdrom_set_speed(r.divisor);
    set_index(2);
    cdrom_write(kPort + 2, r.vol[0]);
    cdrom_write(kPort + 3, r.vol[1]);
    set_index(3);
    cdrom_write(kPort + 2, r.vol[2]);
    cdrom_write(kPort + 1, r.vol[3]);
    cdrom_write(kPort + 3, 0x20);
    if (r.mute) {
      command(0x0B);
      take();
    }
    command(0x0E, {r.mode});
    take();
    const u64 t = now();
    command(0x03, {0x02});
    EXPECT_EQ(take().bytes, Bytes{0x82});
    // 75 sectors per second whatever the speed settings.
    run_to(t + 451584 * 10 + 1000);
    EXPECT_EQ(g_spu_cd.fill, 10u * 588);
    const u64 end = run_to_raise(451584ull * 160);
    EXPECT_EQ(flags(), 4);
    EXPECT_EQ(response(), Bytes{0x02});  // playing bit cleared
    ack();
    EXPECT_GE(end, t + 451584ull * 150);
    EXPECT_LE(end, t + 451584ull * 151 + 5000);
    Frames want = as_frames(d.tone);
    if (r.mute) want.assign(want.size(), 0);
    if (r.vol[0] == 0)
      for (size_t i = 0; i < want.size(); i += 2) std::swap(want[i], want[i + 1]);
    EXPECT_TRUE(spu_cd_frames() == want);
  }
}

TEST_F(CdAudio, ReportModeSendsEveryTenthFrameAlternatingTimes) {
  const ToneDisc d = make_tone_disc(tmp_);
  ASSERT_FALSE(d.cue.empty());
  reset(d.cue.c_str());
  command(0x0E, {0x04});
  take();
  command(0x03, {0x02});
  take();
  const Frames tone = as_frames(d.tone);
  u32 reports = 0;
  for (;;) {
    run_to_raise(451584ull * 20);
    const u8 irq = flags();
    const Bytes r = response();
    ack();
    if (irq == 4) break;
    ASSERT_EQ(irq, 1);
    ASSERT_EQ(r.size(), 8u);
    ++reports;
    EXPECT_EQ(r[0], 0x82);
    EXPECT_EQ(r[1], 0x02);
    EXPECT_EQ(r[2], 0x01);
    // Which sector: the absolute or relative time says.
    u32 lba;
    if (r[4] & 0x80) {
      const u32 rel = (r[3] >> 4) * 10 * 4500 + (r[3] & 15) * 4500 + ((r[4] & 0x70) >> 4) * 750 + (r[4] & 15) * 75 +
                      (r[5] >> 4) * 10 + (r[5] & 15);
      lba = d.track2 + rel;
    } else {
      const u32 abs = ((r[3] >> 4) * 10 + (r[3] & 15)) * 4500 + ((r[4] >> 4) * 10 + (r[4] & 15)) * 75 +
                      (r[5] >> 4) * 10 + (r[5] & 15);
      lba = abs - 150;
    }
    ASSERT_EQ((lba + 150) % 10, 0u);
    EXPECT_EQ(((lba + 150) / 10) & 1, (r[4] & 0x80) ? 1u : 0u);
    s32 peak = 0;
    for (u32 i = 0; i < 588 * 2; ++i) peak = std::max(peak, std::abs(s32(tone[(lba - d.track2) * 1176 + i])));
    EXPECT_EQ(r[6] | r[7] << 8, std::min(peak, 0x7FFF)) << lba;
  }
  u32 want = 0;
  for (u32 lba = d.track2; lba < d.track2 + 150; ++lba) want += (lba + 150) % 10 == 0;
  EXPECT_EQ(reports, want);

  // An unacknowledged report holds back the next ones.
  reset(d.cue.c_str());
  command(0x0E, {0x04});
  take();
  command(0x03, {0x02});
  take();
  run_to_raise(451584ull * 20);
  const size_t before = raises().size();
  run_for(451584ull * 40);
  EXPECT_EQ(raises().size(), before);
}

TEST_F(CdAudio, TrackEndsWithAndWithoutAutoPause) {
  // The fixture disc: data, then audio tracks 2 and 3 (3 behind a 2 s pregap).
  const std::string cue = disc_fixture::path("game.cue");
  for (const u8 mode : {u8(0x02), u8(0x00)}) {
    SCOPED_TRACE(int(mode));
    reset(cue.c_str());
    command(0x0E, {mode});
    take();
    command(0x03, {0x02});
    take();
    run_to_raise(451584ull * 1000);
    EXPECT_EQ(flags(), 4);
    ack();
    command(0x11);  // GetlocP: track of the last position
    const Bytes where = take().bytes;
    const u32 abs = ((where[5] >> 4) * 10 + (where[5] & 15)) * 4500 + ((where[6] >> 4) * 10 + (where[6] & 15)) * 75 +
                    (where[7] >> 4) * 10 + (where[7] & 15) - 150;
    IsoDisc* disc = iso_open(cue.c_str());
    ASSERT_NE(disc, nullptr);
    // The last sector played is the one before the end.
    if (mode == 0x02) {
      EXPECT_EQ(abs, iso_track_pregap_lba(disc, 3) - 1);
    } else {
      EXPECT_EQ(abs, iso_sector_count(disc) - 1);
    }
    iso_close(disc);
  }
}

TEST_F(CdAudio, DiscSwapThroughTheLid) {
  const std::string a = disc_fixture::path("game.cue"), b = disc_fixture::path("game.iso");
  const char* paths[2] = {a.c_str(), b.c_str()};
  reset(a.c_str());
  cdrom_disc_roster_set(paths, 2, 1);
  EXPECT_EQ(cdrom_disc_selected(), 1u);
  savestate_set_disc_scope(0);
  const u64 t = now();
  ASSERT_EQ(cdrom_disc_select(2), 1);
  EXPECT_EQ(run_to_raise(), t + 5000);
  EXPECT_EQ(flags(), 5);
  EXPECT_EQ(response(), (Bytes{0x11, 0x08}));
  ack();
  EXPECT_EQ(savestate_disc_scope(), 2);
  EXPECT_EQ(cdrom_disc_selected(), 2u);
  EXPECT_EQ(cdrom_has_disc(), 0);
  command(0x01);
  EXPECT_EQ(take().bytes, Bytes{0x11});
  run_to(t + 67737600 + 16384);
  EXPECT_EQ(cdrom_has_disc(), 1);
  command(0x01);
  EXPECT_EQ(take().bytes, Bytes{0x12});
  command(0x01);
  EXPECT_EQ(take().bytes, Bytes{0x02});
  EXPECT_EQ(cdrom_mounted_track_count(), 1u);
  // A forced reinsert keeps the disc.
  debug_force_cd_reinsert();
  EXPECT_EQ(take().bytes, (Bytes{0x11, 0x08}));
  run_for(67737600 + 16384);
  command(0x01);
  EXPECT_EQ(take().bytes, Bytes{0x12});
  // One disc in the roster: the scope is 0.
  cdrom_disc_roster_set(paths, 1, 0);
  ASSERT_EQ(cdrom_disc_select(1), 1);
  EXPECT_EQ(savestate_disc_scope(), 0);
  take();
}

TEST_F(CdAudio, UnopenableDiscLeavesTheDriveEmpty) {
  const std::string a = disc_fixture::path("game.cue");
  const std::string missing = tmp("missing.cue");
  const char* paths[2] = {a.c_str(), missing.c_str()};
  reset(a.c_str());
  cdrom_disc_roster_set(paths, 2, 1);
  savestate_set_disc_scope(1);
  host_osd_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(cdrom_disc_select(2), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "cdrom: disc 2 (" + missing + ") could not be opened; the drive is empty\n");
  EXPECT_EQ(cdrom_disc_selected(), 0u);
  // Said on screen, and the slots are the empty drive's, not disc 1's.
  EXPECT_STREQ(host_osd_message_text(nullptr), "Disc 2 could not be opened: the drive is empty");
  EXPECT_EQ(savestate_disc_scope(), SAVESTATE_DISC_EMPTY_DRIVE);
  host_osd_reset();
  savestate_set_disc_scope(0);
  EXPECT_EQ(take().bytes, (Bytes{0x11, 0x08}));
  run_for(67737600 + 16384);
  command(0x01);
  EXPECT_EQ(take().bytes, Bytes{0x10});
  command(0x06);
  const Reply r = take();
  EXPECT_EQ(r.irq, 5);
  EXPECT_EQ(cdrom_mounted_sector_count(), 0u);
  EXPECT_EQ(cdrom_mounted_track_count(), 0u);
  EXPECT_EQ(cdrom_disc_select(0), 0);
  EXPECT_EQ(cdrom_disc_select(3), 0);
}

TEST_F(CdAudio, RosterRefusesOverlongPathsInPlaceAndSkipsNulls) {
  // A path of 1023 characters is the longest kept; one of 1024 is refused
  // with a message, and its place stays so the discs after it keep their
  // numbers and the selected number still names the disc meant.
  struct Row {
    size_t length;
    bool kept;
  } rows[] = {{1, true}, {1023, true}, {1024, false}, {4096, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.length);
    const std::string odd(r.length, 'b');
    const char* paths[3] = {"one", odd.c_str(), "three"};
    testing::internal::CaptureStderr();
    cdrom_disc_roster_set(paths, 3, 3);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(cdrom_disc_roster_count(), 3u);
    EXPECT_STREQ(cdrom_disc_roster_path(1), "one");
    EXPECT_EQ(std::string(cdrom_disc_roster_path(2)), r.kept ? odd : "");
    EXPECT_STREQ(cdrom_disc_roster_path(3), "three");
    EXPECT_EQ(cdrom_disc_selected(), 3u);
    EXPECT_EQ(err, r.kept ? "" : "cdrom: disc 2 of the roster refused: its path has " + std::to_string(r.length) +
                                     " characters (at most 1023)\n");
    // A refused entry is never selected, by start-up or by a swap.
    cdrom_disc_roster_set(paths, 3, 2);
    EXPECT_EQ(cdrom_disc_selected(), r.kept ? 2u : 0u);
    if (!r.kept) {
      EXPECT_EQ(cdrom_disc_select(2), 0);
    }
  }

  // Null entries are skipped and only the first eight are read.
  const char* paths[10] = {"one", nullptr, "2", "3", "4", "5", "6", "7", "8", "9"};
  cdrom_disc_roster_set(paths, 10, 3);
  ASSERT_EQ(cdrom_disc_roster_count(), 7u);
  EXPECT_STREQ(cdrom_disc_roster_path(2), "2");
  EXPECT_STREQ(cdrom_disc_roster_path(7), "7");
  EXPECT_EQ(cdrom_disc_roster_path(8), nullptr);
  EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
  EXPECT_EQ(cdrom_disc_selected(), 3u);
  cdrom_disc_roster_set(paths, 10, 8);
  EXPECT_EQ(cdrom_disc_selected(), 0u);
  cdrom_disc_roster_set(nullptr, 3, 1);
  EXPECT_EQ(cdrom_disc_roster_count(), 0u);
}

}  // namespace
