// The translation hook's cost on the path of every guest function call.
// Goals: with both switches off, within noise of an empty call; with apply on
// and nothing to translate, under 300 ns a call (ten times a call every 100
// guest cycles, about 3.4 million calls a second).
//
// Tables at their caps whose fixed-address labels, in-place messages and VRAM
// patches never match are walked again every 512 calls and at every VRAM
// upload. Goal: one walk well under a millisecond (a frame is 16.7 ms, and a
// frame makes a few walks). Measured on a loaded 8-core machine: the passes
// over 26,214 labels and 32,768 messages 0.41 ms a walk before their entries
// were indexed, 0.22-0.29 ms after; a whole-VRAM upload over 18,724 patches
// 0.22 ms.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "content/text_xlate.h"
#include "core/cpu_state.h"
#include "core/memory.h"
#include "gpu/gpu_core.h"
#include "gpu/gr_backend.h"
#include "support/temp_dir.h"

namespace {

constexpr u32 kStr = 0x80010000;

// Tables with one entry, so apply is on; the folder is removed at once (the
// tables stay loaded). Loaded once for all runs of the apply cases.
void load_tables() {
  TextXlateView v;
  text_xlate_view(&v);
  if (v.apply) return;
  test_support::TempDir root("skarvel-bench-xlate");
  std::filesystem::create_directories(root.path() / "translations");
  if (FILE* f = std::fopen((root.path() / "translations" / "t.toml").c_str(), "w")) {
    std::fputs("[[entry]]\nsrc_hex = \"5a5a5a\"\nen = \"x\"\n", f);
    std::fclose(f);
  }
  std::fflush(stderr);
  text_xlate_reset_for_tests();
  text_xlate_init(root.str().c_str(), "en");
}

CPUState cpu_with_args(u32 a0, u32 a1, u32 a2, u32 a3) {
  CPUState cpu{};
  cpu.r[4] = a0, cpu.r[5] = a1, cpu.r[6] = a2, cpu.r[7] = a3;
  cpu.r[29] = 0x801FFF00;
  return cpu;
}

// Both calls go through a pointer the compiler cannot see through, as the
// trace's call into another object does not inline.
void empty_call(CPUState*, u32) {}
using Hook = void (*)(CPUState*, u32);
Hook volatile s_empty = empty_call;
Hook volatile s_hook = text_xlate_on_dispatch;

void BM_EmptyCall(benchmark::State& state) {
  CPUState cpu = cpu_with_args(0, 0, 0, 0);
  const Hook fn = s_empty;
  for (auto _ : state) fn(&cpu, 0x80040000);
}
BENCHMARK(BM_EmptyCall);

void BM_HookOff(benchmark::State& state) {
  text_xlate_reset_for_tests();
  CPUState cpu = cpu_with_args(kStr, kStr, kStr, kStr);
  const Hook fn = s_hook;
  for (auto _ : state) fn(&cpu, 0x80040000);
}
BENCHMARK(BM_HookOff);

// Four candidates whose first byte is no text.
void BM_ApplyOnFirstByteMisses(benchmark::State& state) {
  load_tables();
  u8* ram = memory_get_ram_ptr();
  ram[kStr & 0x1FFFFF] = 0x01;
  ram[(kStr + 0x10) & 0x1FFFFF] = 0x80;
  CPUState cpu = cpu_with_args(kStr, kStr + 0x10, 0x00000000, 0x80020000);
  ram[0] = 0x00;
  ram[0x20000] = 0xFF;
  for (auto _ : state) text_xlate_on_dispatch(&cpu, 0x80040000);
}
BENCHMARK(BM_ApplyOnFirstByteMisses);

// One string that qualifies (scanned, hashed, looked up) but has no entry.
void BM_ApplyOnUntranslatedString(benchmark::State& state) {
  load_tables();
  u8* ram = memory_get_ram_ptr();
  const char text[] = "Untranslated string of some length";
  for (size_t i = 0; i < sizeof text; ++i) ram[(kStr + i) & 0x1FFFFF] = static_cast<u8>(text[i]);
  CPUState cpu = cpu_with_args(kStr, 0, 0, 0);
  for (auto _ : state) text_xlate_on_dispatch(&cpu, 0x80040000);
  if (cpu.r[4] != kStr) state.SkipWithError("the string was translated");
}
BENCHMARK(BM_ApplyOnUntranslatedString);

// A table file of `n` copies of one element. The element's address and
// source never meet what RAM or VRAM hold (zeros), so every one stays pending.
void write_table(const std::filesystem::path& file, const char* element, size_t n) {
  std::string text;
  text.reserve(n * std::strlen(element));
  for (size_t i = 0; i < n; ++i) text += element;
  if (FILE* f = std::fopen(file.c_str(), "w")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
}

// One file per kind, each as many elements as its file's value cap lets in
// (a header and four, three or six values each).
constexpr size_t kGlyphLabelsAtCap = (size_t{1} << 17) / 5;
constexpr size_t kMessagesAtCap = (size_t{1} << 17) / 4;
constexpr size_t kVramPatchesAtCap = (size_t{1} << 17) / 7;

void load_tables_at_caps() {
  TextXlateView v;
  text_xlate_view(&v);
  if (v.glyphs.size() >= kGlyphLabelsAtCap) return;
  test_support::TempDir root("skarvel-bench-xlate-caps");
  const std::filesystem::path dir = root.path() / "translations";
  std::filesystem::create_directories(dir);
  write_table(dir / "glyphs.toml",
              "[[glyph_label]]\naddr = 0x80030000\nwidth = 8\nsrc_hex = \"5a5a5a5a\"\nen = \"Label\"\n",
              kGlyphLabelsAtCap);
  write_table(dir / "messages.toml", "[[entry]]\nsrc_hex = \"5a5a5a5a\"\nen = \"Message\"\nram_addr = 0x80031000\n",
              kMessagesAtCap);
  write_table(dir / "vram.toml",
              "[[vram_patch]]\nx = 100\ny = 100\nw = 2\nh = 1\nsrc_hex = \"5a5a5a5a\"\nen_hex = \"a5a5a5a5\"\n",
              kVramPatchesAtCap);
  std::fflush(stderr);
  text_xlate_reset_for_tests();
  text_xlate_init(root.str().c_str(), "en");
}

// 512 calls whose arguments hold no text: one of them walks the fixed-address
// labels and messages, so the time is about one walk.
void BM_FixedPassesAtCaps(benchmark::State& state) {
  load_tables_at_caps();
  TextXlateView v;
  text_xlate_view(&v);
  if (v.glyphs.size() < kGlyphLabelsAtCap) state.SkipWithError("the tables did not load at their caps");
  CPUState cpu = cpu_with_args(0, 0, 0, 0);
  for (auto _ : state)
    for (int i = 0; i < 512; ++i) text_xlate_on_dispatch(&cpu, 0x80040000);
  state.counters["labels"] = double(v.glyphs.size());
  state.counters["messages"] = double(v.msgs.size());
}
BENCHMARK(BM_FixedPassesAtCaps)->Unit(benchmark::kMicrosecond);

// A whole-VRAM upload meets every patch, none of which matches.
void BM_VramUploadAtCaps(benchmark::State& state) {
  gr_set_backend(GR_BACKEND_SOFTWARE);
  gpu_init();
  load_tables_at_caps();
  TextXlateView v;
  text_xlate_view(&v);
  for (auto _ : state) text_xlate_vram_upload(0, 0, 1024, 512);
  state.counters["patches"] = double(v.vpatches.size());
}
BENCHMARK(BM_VramUploadAtCaps)->Unit(benchmark::kMicrosecond);

}  // namespace
