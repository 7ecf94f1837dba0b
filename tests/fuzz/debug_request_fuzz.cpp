// Debug server request lines through the real command table, on a booted
// machine with every device at power-on, as the transport hands them over
// (one line, cut at its limit). Only `quit` is left out: it ends the process
// by design. Whatever the line, the reply's length is its text's and the
// text, when there is any, is JSON a client can parse (one value, or one on
// each line). The program works in its scratch folder, so files a command
// writes stay there; name its corpus folders by absolute path (run_all does),
// or libFuzzer, which reads each seed as it runs it, loses all but the first.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debug/debug_server.h"
#include "debug/debug_server_internal.h"
#include "debug/session_debug_hooks.h"
#include "fuzz/fuzz_support.h"
#include "support/guest_machine.h"
#include "support/power_on_devices.h"

namespace {

const DebugCommand* command_table() {
  static const std::vector<DebugCommand> table = [] {
    std::vector<DebugCommand> t;
    for (const DebugCommand* c = s_commands; c->name; ++c) {
      if (std::strcmp(c->name, "quit") != 0) t.push_back(*c);
    }
    t.push_back({nullptr, nullptr});
    return t;
  }();
  return table.data();
}

void machine_ready() {
  static const bool ready = [] {
    if (chdir(fuzz_scratch_dir().c_str()) != 0) fuzz_fail("no scratch folder to work in");
    if (!debug_reply_create()) fuzz_fail("no reply buffer");
    auto* m = new GuestMachine;  // lives for the process: the bus keeps pointers into it
    m->boot();
    power_on_devices();
    debug_server_set_cpu(&m->ctx);
    return true;
  }();
  (void)ready;
}

// One JSON value (a report may span lines), or one value on each line. A
// reply may echo the request's own bytes, which need not be UTF-8: only the
// structure is checked, so bytes above 0x7F count as one letter each.
bool json_lines(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) c = 'x';
  }
  if (nlohmann::json::accept(text)) return true;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at && !nlohmann::json::accept(text.substr(at, end - at))) return false;
    at = end + 1;
  }
  return true;
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  std::vector<FuzzSeed> seeds;
  // Every command once, bare, so each handler is reached from the start.
  for (const DebugCommand* c = command_table(); c->name; ++c) {
    seeds.push_back({std::string("cmd_") + c->name, bytes(std::string("{\"cmd\":\"") + c->name + "\",\"id\":7}")});
  }
  const char* const with_arguments[] = {
      R"({"cmd":"read_ram","id":1,"addr":"0x80010000","len":64})",
      R"({"cmd":"write_ram","id":2,"addr":"0x80010000","data":"01020304"})",
      R"({"cmd":"mem_words","id":3,"addr":"0x1F801070","count":4})",
      R"({"cmd":"vram_peek","id":4,"x":1020,"y":510,"w":8,"h":4})",
      R"({"cmd":"wtrace_add","id":5,"lo":"0x80000000","hi":"0x80001000"})",
      R"({"cmd":"watch","id":6,"addr":"0x80010000","len":4})",
      R"({"cmd":"fntrace_arm","id":8,"addr":"0x80010000"})",
      R"({"cmd":"dump_buffer","id":9,"path":"out/buffer.bin"})",
      R"({"cmd":"screenshot_file","id":10,"path":"shot.png"})",
      R"({"cmd":"frame_range","id":11,"frame_lo":0,"frame_hi":100})",
      R"({"cmd":"input_route_append","id":12,"frames":3,"buttons":"0x10"})",
      R"({"cmd":"set_input","id":13,"buttons":65535,"slot":1})",
      R"({"cmd":"cdrom_sector_dump","id":14,"lba_lo":16,"lba_hi":17})",
      R"({"cmd":"xlate","id":15,"sub":"status"})",
      // The costliest line a client can send: all of RAM as hex.
      R"({"cmd":"read_ram","id":16,"addr":"0x80000000","len":2097152})",
      "ping",
  };
  int n = 0;
  for (const char* line : with_arguments) seeds.push_back({"args_" + std::to_string(n++), bytes(line)});
  return seeds;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  machine_ready();
  // The transport hands over one line without its end, cut at the limit.
  std::string line(reinterpret_cast<const char*>(data), std::min(size, kDebugLineMax));
  line = line.substr(0, line.find_first_of(std::string("\n\0", 2)));
  size_t length = 0;
  const char* reply = debug_dispatch_line(line.c_str(), command_table(), &length);
  if (std::strlen(reply) != length) fuzz_fail("reply length is not its text's");
  const std::string text(reply, length);
  if (!json_lines(text)) {
    std::fprintf(stderr, "reply: %s\n", text.c_str());
    fuzz_fail("a reply is not JSON");
  }
  return 0;
}
