// The launcher's first display of a full mod list renders every distinct
// emoji sequence once: riravu_emoji_render at 18 pixels over 100 distinct
// sequences (faces, ZWJ families, skin tones, keycaps, flags from the sheet
// and from the colour font). Goal: all 100 within one 60 Hz frame (16.7 ms),
// "frames" (the time of 100 over 16.7 ms) at most 1. The font is set up and
// the sheet loaded before timing, as the launcher does at start.
#include <benchmark/benchmark.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "launcher/emoji/emoji_flags.h"
#include "launcher/emoji/emoji_render.h"
#include "launcher/emoji_text.h"

namespace {

using emoji_text::utf8;

constexpr int kPixelHeight = 18;
constexpr double kFrameSeconds = 1.0 / 60.0;
constexpr int kCellW = 16, kCellH = 12;
// Pairs the bench sheet holds, and pairs only the font draws.
constexpr const char* kSheetFlags[] = {"JP", "DE", "FR", "BR", "SE", "NO", "CA"};
constexpr const char* kFontFlags[] = {"US", "GB", "IT", "ES", "MX", "KR", "AU"};

std::string flag(const char* code) {
  return utf8({char32_t(0x1F1E6 + (code[0] - 'A')), char32_t(0x1F1E6 + (code[1] - 'A'))});
}

// Writes a sheet with a coloured cell for each of kSheetFlags and loads it.
bool load_sheet() {
  const int w = 26 * kCellW, h = 26 * kCellH;
  std::vector<unsigned char> rgba(size_t(w) * h * 4, 0);
  for (const char* code : kSheetFlags) {
    const int top = (code[0] - 'A') * kCellH, left = (code[1] - 'A') * kCellW;
    for (int y = top; y < top + kCellH; ++y)
      for (int x = left; x < left + kCellW; ++x) {
        unsigned char* p = &rgba[(size_t(y) * w + x) * 4];
        p[0] = static_cast<unsigned char>(x * 7);
        p[1] = static_cast<unsigned char>(y * 5);
        p[2] = 128;
        p[3] = 255;
      }
  }
  if (!stbi_write_png("flags.png", w, h, 4, rgba.data(), w * 4)) return false;
  return riravu_emoji_flags_load("flags.png") == 1;
}

std::vector<std::string> sequences() {
  std::vector<std::string> out;
  for (char32_t base : {U'\U0001F468', U'\U0001F469'})
    for (char32_t second : {U'\U0001F468', U'\U0001F469'})
      for (char32_t child : {U'\U0001F466', U'\U0001F467'}) out.push_back(utf8({base, 0x200D, second, 0x200D, child}));
  for (char32_t hand : {U'\U0001F44D', U'\U0001F44B'})
    for (char32_t tone = 0x1F3FB; tone <= 0x1F3FF; ++tone) out.push_back(utf8({hand, tone}));
  for (char32_t key : {U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U'#', U'*'})
    out.push_back(utf8({key, 0xFE0F, 0x20E3}));
  for (const char* code : kSheetFlags) out.push_back(flag(code));
  for (const char* code : kFontFlags) out.push_back(flag(code));
  for (char32_t face = 0x1F600; out.size() < 100; ++face) out.push_back(utf8({face}));
  return out;
}

void BM_EmojiRenderHundred(benchmark::State& state) {
  if (!load_sheet()) {
    state.SkipWithError("the flag sheet could not be written or loaded");
    return;
  }
  if (!riravu_emoji_backend_available()) {
    state.SkipWithError("no colour-emoji font (fonts-noto-color-emoji)");
    return;
  }
  const std::vector<std::string> texts = sequences();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      EmojiImage img{};
      if (!riravu_emoji_render(t.data(), t.size(), kPixelHeight, &img)) {
        state.SkipWithError(("cannot render " + t).c_str());
        return;
      }
      benchmark::DoNotOptimize(img.pixels);
      riravu_emoji_free(&img);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["sequences"] = double(texts.size());
  state.counters["frames"] = seconds / double(state.iterations()) / kFrameSeconds;
}
BENCHMARK(BM_EmojiRenderHundred)->Unit(benchmark::kMillisecond);

}  // namespace
