// The patches the ROM patch tests and fuzz targets share, written by the
// project's own IPS/BPS writer (patch_writer.py) at run time. Each row names
// its patch, whether applying it to the row's source succeeds, and the image
// it must give.
#pragma once
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/psx_types.h"
#include "launcher/rom_patch.h"
#include "support/run_program.h"
#include "support/test_paths.h"

namespace rom_patch_cases {

namespace fs = std::filesystem;

// Bytes every row's source and expected images are built from.
inline std::vector<u8> pattern(size_t n, u8 seed = 3) {
  // Stepping by 7, which is odd, makes 256 neighbouring bytes all different before the sequence
  // repeats, so data copied from the wrong place shows up. With seed 3 it runs 3, 10, 17 and wraps
  // at index 37, where 262 becomes 6.
  std::vector<u8> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = u8(i * 7 + seed);
  return v;
}

// Two lowercase digits per byte, high half first, so 3 gives "03". The rows put the result in
// their JSON as record data, BPS source and BPS target.
inline std::string hex(const std::vector<u8>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (u8 b : v) {
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

constexpr size_t kIpsSource = 256;
// The BPS rows repeat this size as plain numbers (source_read 64, source_size 63, source_copy
// offset 57), so changing it means changing them too.
constexpr size_t kBpsSource = 64;

struct Case {
  std::string name;
  std::string json;
  std::vector<u8> source;
  bool ok;
  // Rows that must fail leave this empty, but so does the empty_target row, which must succeed.
  // Only ok tells the two apart.
  std::vector<u8> expected;  // the whole patched image when ok
};

// The first argument is taken by value and extended, so a caller's named vector stays as it was;
// ips_cases still needs src after building grown from it.
inline std::vector<u8> concat(std::vector<u8> a, const std::vector<u8>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::vector<Case> ips_cases() {
  const std::vector<u8> src = pattern(kIpsSource);
  const std::vector<u8> sixteen = pattern(16, 0x40);
  // The 256 source bytes, 256 zeros for the gap, then the record at offset 512: 528 bytes in all.
  std::vector<u8> grown = concat(concat(src, std::vector<u8>(256, 0)), sixteen);
  std::vector<u8> run = src;
  // 0x7F is the 127 that the run row gives as its fill.
  for (int i = 0; i < 4; ++i) run[size_t(i)] = 0x7F;
  std::vector<u8> wide = src;
  for (size_t i = 0; i < 16; ++i) wide[0x10 + i] = sixteen[i];
  const std::string rec16 = "{\"offset\":512,\"data\":\"" + hex(sixteen) + "\"}";
  // Past the first buffer of an empty source: everything no record wrote is 0.
  std::vector<u8> far(9016, 0);
  // The second record ends at 9000 + 16 = 9016, exactly the size of far.
  for (size_t at : {size_t(100), size_t(9000)}) std::copy(sixteen.begin(), sixteen.end(), far.begin() + long(at));
  const std::string far_records = "{\"offset\":100,\"data\":\"" + hex(sixteen) + "\"},{\"offset\":9000,\"data\":\"" +
                                  hex(sixteen) + "\"}";
  // The failing cut rows use the same records as succeeding rows, so the cut is what must make
  // them fail. The two cap rows both ask for one byte too many: a byte written at offset
  // ROM_PATCH_OUTPUT_MAX needs an image of that size plus one, and so does a run of 4 starting 3
  // below it.
  return {
      {"empty_patch_copies_source", R"({"format":"ips"})", src, true, src},
      {"grows_with_zero_fill", "{\"format\":\"ips\",\"records\":[" + rec16 + "]}", src, true, grown},
      {"run_of_four", R"({"format":"ips","records":[{"offset":0,"run":4,"fill":127}]})", src, true, run},
      {"no_terminator_after_last_record", "{\"format\":\"ips\",\"terminator\":false,\"records\":[" + rec16 + "]}",
       src, true, grown},
      {"record_past_the_end", "{\"format\":\"ips\",\"terminator\":false,\"cut\":1,\"records\":[" + rec16 + "]}",
       src, false, {}},
      {"run_cut_short",
       R"({"format":"ips","terminator":false,"cut":1,"records":[{"offset":0,"run":4,"fill":127}]})", src, false,
       {}},
      {"ips32_with_eeof", "{\"format\":\"ips32\",\"records\":[{\"offset\":16,\"data\":\"" + hex(sixteen) + "\"}]}",
       src, true, wide},
      {"empty_source_grows", "{\"format\":\"ips\",\"records\":[{\"offset\":0,\"data\":\"" + hex(sixteen) + "\"}]}",
       {}, true, sixteen},
      {"empty_source_grows_past_its_first_buffer", "{\"format\":\"ips\",\"records\":[" + far_records + "]}", {},
       true, far},
      // An offset near 4 GiB would double the buffer past 8 GiB.
      {"ips32_offset_near_4gib", R"({"format":"ips32","records":[{"offset":4294967280,"data":"01"}]})", src, false,
       {}},
      {"first_byte_past_the_cap",
       "{\"format\":\"ips32\",\"records\":[{\"offset\":" + std::to_string(ROM_PATCH_OUTPUT_MAX) +
           ",\"data\":\"01\"}]}",
       src, false, {}},
      {"run_past_the_cap",
       "{\"format\":\"ips32\",\"records\":[{\"offset\":" + std::to_string(ROM_PATCH_OUTPUT_MAX - 3) +
           ",\"run\":4,\"fill\":1}]}",
       src, false, {}},
  };
}

inline std::vector<Case> bps_cases() {
  const std::vector<u8> src = pattern(kBpsSource);
  const std::string s = hex(src);
  const std::vector<u8> nine(9, 'A');
  // Source bytes 4 to 7, then 0 to 3. BPS copy offsets are relative to where the last copy ended:
  // the first copy moves to 4 and ends at 8, and -8 then returns to 0.
  std::vector<u8> swapped(src.begin() + 4, src.begin() + 8);
  swapped.insert(swapped.end(), src.begin(), src.begin() + 4);
  // The rest is pasted after a comma, so it must hold at least one key and no leading comma.
  auto bps = [&](const std::string& target, const std::string& rest) {
    return "{\"format\":\"bps\",\"source\":\"" + s + "\",\"target\":\"" + target + "\"," + rest + "}";
  };
  const std::string identity = bps(s, R"("actions":[["source_read",64]])");
  // The copy overlaps its own output: one byte is written, then eight are read from offset 0, each
  // already produced by the step before. Starting at offset 1 instead would read a byte not yet
  // written, which the target_copy_at_output_position row expects to be refused.
  const std::string repeat = bps(hex(nine), R"("actions":[["target_read","41"],["target_copy",8,0]])");
  // The made_for_another_source row applies identity to a source of the same length but another
  // seed, so its size cannot give the mismatch away.
  return {
      {"source_read_whole", identity, src, true, src},
      {"target_copy_repeats_first_byte", repeat, src, true, nine},
      {"source_copy_forward_and_back", bps(hex(swapped), R"("actions":[["source_copy",4,4],["source_copy",4,-8]])"),
       src, true, swapped},
      {"empty_target", bps("", R"("actions":[])"), src, true, {}},
      {"metadata_skipped", bps(hex(nine), R"("metadata":"6d657461","actions":[["target_read","41"],["target_copy",8,0]])"),
       src, true, nine},
      {"made_for_another_source", identity, pattern(kBpsSource, 9), false, {}},
      {"source_size_differs", bps(s, R"("source_size":63,"actions":[["source_read",64]])"), src, false, {}},
      {"target_copy_at_output_position",
       bps(hex(nine), R"("actions":[["target_read","41"],["target_copy",8,1]])"), src, false, {}},
      {"source_copy_before_start", bps(hex(swapped), R"("actions":[["source_copy",4,-1]])"), src, false, {}},
      {"source_copy_past_end", bps(hex(swapped), R"("actions":[["source_copy",8,57]])"), src, false, {}},
      {"tenth_number_byte_not_0x80", bps(s, R"("target_size_raw":"00000000000000000081","actions":[])"), src,
       false, {}},
      {"target_size_past_the_cap",
       bps(s, "\"target_size\":" + std::to_string(ROM_PATCH_OUTPUT_MAX + 1) + ",\"actions\":[]"), src, false, {}},
      {"metadata_up_to_the_footer", bps(s, R"("metadata":"6d657461","metadata_size":5,"actions":[["source_read",64]])"),
       src, false, {}},
      {"metadata_into_the_footer", bps(s, R"("metadata":"6d657461","metadata_size":6,"actions":[["source_read",64]])"),
       src, false, {}},
      {"actions_end_before_footer", bps(s, R"("trailing":"00","actions":[["source_read",64]])"), src, false, {}},
      {"wrong_target_crc", bps(s, R"("target_crc_xor":1,"actions":[["source_read",64]])"), src, false, {}},
      {"action_longer_than_target", bps(hex(nine), R"("actions":[["target_read","41"],["target_copy",9,0]])"),
       src, false, {}},
  };
}

// The patch bytes of a row, written by patch_writer.py into dir.
inline std::vector<u8> write_patch(const std::string& json, const fs::path& dir) {
  // Each call reuses this file name, so calls running at the same time need separate folders.
  const fs::path out = dir / "patch.bin";
  // An empty result means the writer failed; a real patch has at least its format's header.
  if (test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/launcher/patch_writer.py", json}, out) != 0)
    return {};
  const std::string text = test_files::read_text(out);
  // Built from the string's whole range, so zero bytes inside the patch do not end it early.
  return std::vector<u8>(text.begin(), text.end());
}

}  // namespace rom_patch_cases
