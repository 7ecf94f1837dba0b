// The blob header check: whether a blob was taken by this build, for this
// BIOS and game, with this RAM size and mod-arena layout. Every failed check
// is named, so a refused slot can say why.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "gpu/pst_cursor.h"
#include "state/boot_state_blob.h"
#include "state/boot_state_internal.h"

namespace {

constexpr size_t kReasonTextMax = 96;

// The failed checks, comma-separated. A reason that does not fit whole is
// left out, with every later one, so the list never ends in a cut word.
struct Reasons {
  char* out;
  size_t capacity;
  size_t used = 0;
  bool any = false;
  bool full = false;

  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    any = true;
    if (!out || capacity == 0 || full) return;
    char text[kReasonTextMax];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const size_t length = std::strlen(text);
    const size_t comma = used ? 1 : 0;
    if (used + comma + length + 1 > capacity) {
      full = true;
      return;
    }
    if (comma) out[used++] = ',';
    std::memcpy(out + used, text, length + 1);
    used += length;
  }
};

}  // namespace

u32 boot_state_layout_cookie_now(void) {
  return psx_mod_memory_layout_cookie() ^ (psx_ram_8mb_active() ? BOOT_STATE_RAM_8MB_COOKIE : 0u);
}

BootStateHeader boot_state_read_header(const u8* data) {
  PstReader in{data};
  BootStateHeader h{};
  h.magic = in.r32();
  h.version = in.r32();
  h.bios_word = in.r32();
  h.game_word = in.r32();
  h.codegen_hash = in.r32();
  h.abi_tag = in.r32();
  h.codegen_version = in.r32();
  h.section_count = in.r32();
  h.layout_cookie = in.r32();
  return h;
}

int boot_state_check_buffer(const u8* data, size_t length, u32 bios_word, u32 game_word, char* reason,
                            size_t reason_capacity) {
  if (reason && reason_capacity) reason[0] = '\0';
  Reasons r{reason, reason_capacity};
  if (!data || length < BOOT_STATE_HEADER_BYTES) {
    r.add("missing_or_truncated");
    return 0;
  }
  if (length > BOOT_STATE_MAX_BYTES) {
    r.add("too_large");
    return 0;
  }
  const BootStateHeader h = boot_state_read_header(data);

  if (h.magic != BOOT_STATE_MAGIC) r.add("magic=%08X(want %08X)", h.magic, BOOT_STATE_MAGIC);
  const u32 cookie = boot_state_layout_cookie_now();
  if (h.layout_cookie != cookie) {
    // Everything after a layout mismatch would only repeat it.
    if ((h.layout_cookie ^ cookie) == BOOT_STATE_RAM_8MB_COOKIE) {
      const bool big_now = psx_ram_8mb_active() != 0;
      r.add("main_ram=%uMiB(want %uMiB)", big_now ? 2u : 8u, big_now ? 8u : 2u);
    } else {
      r.add("enhancement_memory_layout");
    }
    return 0;
  }
  if (h.version < BOOT_STATE_VERSION_MIN || h.version > BOOT_STATE_VERSION) {
    r.add("version=%u(want %u..%u)", h.version, BOOT_STATE_VERSION_MIN, BOOT_STATE_VERSION);
  }
  if (h.bios_word != bios_word) r.add("bios=%08X(want %08X)", h.bios_word, bios_word);
  if (h.game_word != game_word) r.add("entry=%08X(want %08X)", h.game_word, game_word);
  if (h.codegen_hash != BOOT_STATE_CODEGEN_HASH) {
    r.add("codegen_hash=%08X(want %08X)", h.codegen_hash, BOOT_STATE_CODEGEN_HASH);
  }
  if (h.abi_tag != BOOT_STATE_ABI_TAG) {
    r.add("abi_tag=%d(want %d)", static_cast<int>(h.abi_tag), static_cast<int>(BOOT_STATE_ABI_TAG));
  }
  if (h.codegen_version != BOOT_STATE_CODEGEN_VERSION) {
    r.add("codegen_ver=%u(want %u)", h.codegen_version, BOOT_STATE_CODEGEN_VERSION);
  }
  return r.any ? 0 : 1;
}

const char* boot_state_refusal_words(const char* reason) {
  struct Words {
    const char* check;  // a failed check's name, as boot_state_check_buffer lists it
    const char* words;
  };
  // The most telling first: another game matters more than another build.
  static constexpr Words kWords[] = {
      {"missing_or_truncated", "the file is cut short"},
      {"too_large", "the file is too large"},
      {"magic=", "the file is no save state"},
      {"main_ram=", "made with the other RAM size"},
      {"enhancement_memory_layout", "made with other mods on"},
      {"entry=", "made with another game or disc"},
      {"bios=", "made with another BIOS"},
      {"version=", "made by another build"},
      {"codegen_hash=", "made by another build"},
      {"abi_tag=", "made by another build"},
      {"codegen_ver=", "made by another build"},
  };
  const auto listed = [reason](const char* check) {
    const size_t n = std::strlen(check);
    for (const char* at = reason; at && *at;) {
      if (std::strncmp(at, check, n) == 0) return true;
      at = std::strchr(at, ',');
      if (at) ++at;
    }
    return false;
  };
  for (const Words& w : kWords)
    if (listed(w.check)) return w.words;
  return "the file is damaged";
}
