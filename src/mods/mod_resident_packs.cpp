// Preparing a resident pack: the request is checked and keyed by its inputs
// and the mod plan in force; a cached pack is taken only when it verifies
// whole and the disc still lays its files out at the same sectors; otherwise
// the files are read from the disc as the mods present it, derived data is
// added by the caller, and the result is cached for the next run.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/checksums.h"
#include "core/user_cache.h"
#include "mods/mod_disc_extensions.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_resident_packs.h"
#include "mods/mod_runtime_state.h"
#include "mods/mod_services.h"

namespace TrelvanV4 {

namespace fs = std::filesystem;

namespace {

constexpr size_t kResidentDigestHexChars = 64;

bool valid_format(const char* format) {
  if (!format || !*format) return false;
  for (const char* p = format; *p; ++p) {
    const char ch = *p;
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '.' ||
                    ch == '_' || ch == '-';
    if (!ok) return false;
  }
  return true;
}

bool valid_title(const char* title) {
  return title && *title && !std::strpbrk(title, "./:\\");
}

bool valid_request(const PSXResidentSpec* spec) {
  if (!spec || spec->size < kPSXResidentSpecMinSize || !valid_title(spec->title) || !valid_format(spec->format) ||
      !spec->inputs || spec->input_count == 0 || spec->mode > 1) {
    return false;
  }
  for (u32 i = 0; i < spec->input_count; ++i) {
    const PSXResidentInput& in = spec->inputs[i];
    if (!in.name || !*in.name) return false;
    if (in.sha256 && std::strlen(in.sha256) != kResidentDigestHexChars) return false;
  }
  return true;
}

void hash_text(PsxSha256Ctx& ctx, const std::string& text) {
  psx_sha256_update(&ctx, text.c_str(), text.size() + 1);
}

// The request digest: every input of the request and the plan fingerprint,
// each text zero-terminated so no two requests run together into one.
void request_key(const PSXResidentSpec& spec, const std::string& plan, u8 key[32]) {
  PsxSha256Ctx ctx;
  psx_sha256_init(&ctx);
  hash_text(ctx, std::string(kResidentMagic, sizeof kResidentMagic));
  hash_text(ctx, plan);
  hash_text(ctx, spec.title);
  hash_text(ctx, spec.format);
  hash_text(ctx, std::to_string(spec.mode) + "/" + std::to_string(spec.max_file_bytes));
  for (u32 i = 0; i < spec.input_count; ++i) {
    const PSXResidentInput& in = spec.inputs[i];
    hash_text(ctx, in.name);
    hash_text(ctx, std::to_string(in.size));
    hash_text(ctx, in.sha256 ? in.sha256 : "");
  }
  psx_sha256_final(&ctx, key);
}

// The folder of the title's packs; empty when the environment names no base.
std::string cache_folder(const std::string& title) {
  const char* own = std::getenv("PSX_RESIDENT_CACHE");
  if (own && *own) return (fs::path(own) / title).string();
  const std::string base = user_cache_folder();
  if (base.empty()) return {};
  return (fs::path(base) / title / "seamless").string();
}

// Every file of the request still starts at the stored sector with the stored size.
bool disc_layout_matches(const PSXResidentSpec& spec, const PSXResidentPack& pack) {
  for (u32 i = 0; i < spec.input_count; ++i) {
    u32 lba = 0, size = 0;
    if (!psx_mod_disc_file_extent(spec.inputs[i].name, &lba, &size)) return false;
    if (lba != pack.files[i].lba || size != pack.files[i].size) return false;
  }
  return true;
}

void touch_now(const std::string& path) {
  std::error_code ec;
  fs::last_write_time(path, fs::file_time_type::clock::now(), ec);
}

// Reads every input from the disc, stores it, and lets the caller derive
// from it. False with the failure's message.
bool build_pack(const PSXResidentSpec& spec, PSXResidentPack& pack, std::string& error) {
  PSXResidentSink sink;
  sink.pack = &pack;
  sink.file_count = spec.input_count;
  const u32 limit = spec.max_file_bytes ? spec.max_file_bytes : kModDiscFileSizeLimit;
  std::vector<u8> bytes;
  for (u32 i = 0; i < spec.input_count; ++i) {
    const PSXResidentInput& in = spec.inputs[i];
    u32 lba = 0, size = 0;
    if (!mod_runtime_read_disc_file_sectors(in.name, limit, bytes, lba, size, &error)) return false;
    bool stock = false;
    if (in.sha256 && (in.size == 0 || in.size == size)) {
      stock = fingerprint_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())) ==
              in.sha256;
    }
    if (spec.mode == 1 && in.sha256 && !stock) {
      error = std::string(in.name) + ": differs from the original disc";
      return false;
    }
    PSXResidentPack::FileRec rec;
    rec.lba = lba;
    rec.size = size;
    rec.stored_size = u32(bytes.size());
    rec.stock = stock ? 1 : 0;
    if (!resident_store_blob(sink, bytes.data(), u32(bytes.size()), rec.blob, error)) return false;
    pack.files.push_back(rec);
    if (!spec.derive) continue;
    const size_t derived_before = pack.derived.size();
    if (!spec.derive(&sink, i, bytes.data(), u32(bytes.size()), stock ? 1 : 0, spec.user)) {
      error = !sink.error.empty() ? sink.error : std::string(in.name) + ": derive failed";
      return false;
    }
    for (size_t d = derived_before; d < pack.derived.size(); ++d) {
      if (pack.derived[d].file != i) {
        error = std::string(in.name) + ": derived blob names another file";
        return false;
      }
    }
  }
  return true;
}

ResidentStatusRecord& status_entry(const char* title, const char* format) {
  std::deque<ResidentStatusRecord>& records = resident_status_records();
  for (ResidentStatusRecord& r : records) {
    if (r.title == title && r.format == format) return r;
  }
  ResidentStatusRecord& r = records.emplace_back();
  r.title = title;
  r.format = format;
  return r;
}

}  // namespace

}  // namespace TrelvanV4

using namespace TrelvanV4;

PSX_EXPORT PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec) {
  if (!valid_request(spec)) {
    psx_mod_counter_add("resident.invalid_spec", 1);
    return nullptr;
  }
  ResidentStatusRecord& entry = status_entry(spec->title, spec->format);
  entry.pack.reset();
  entry.error.clear();
  entry.path.clear();
  const auto started = std::chrono::steady_clock::now();
  auto finish = [&](PSXResidentPack* result) {
    entry.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return result;
  };
  auto fail = [&](const std::string& message) {
    entry.pack.reset();
    entry.state = "failed";
    if (entry.error.empty()) entry.error = message;
    psx_mod_counter_add("resident.prepare_failed", 1);
    return finish(nullptr);
  };

  const std::string& plan = mod_runtime_fingerprint();
  u8 key[32];
  request_key(*spec, plan, key);
  const u32 keep = spec->keep ? spec->keep : kResidentDefaultKeep;
  std::string folder;
  if (!plan.empty()) {
    folder = cache_folder(spec->title);
    if (folder.empty()) return fail("no cache directory");
    entry.path = (fs::path(folder) / resident_pack_file_name(spec->format, key)).string();

    auto cached = std::make_unique<PSXResidentPack>();
    if (resident_read_pack_file(entry.path, spec->input_count, key, *cached) && disc_layout_matches(*spec, *cached)) {
      resident_build_index(*cached);
      entry.pack = std::move(cached);
      entry.state = "verified";
      touch_now(entry.path);
      resident_prune_packs(folder, spec->format, entry.path, keep);
      psx_mod_counter_add("resident.verified", 1);
      return finish(entry.pack.get());
    }
    std::error_code ec;
    if (fs::symlink_status(entry.path, ec).type() != fs::file_type::not_found && !ec) {
      psx_mod_counter_add("resident.cache_rejected", 1);
    }
  }

  // Nothing thrown here (a derive callback's own exception, memory running
  // out) may cross into the game module: it fails the prepare instead.
  auto pack = std::make_unique<PSXResidentPack>();
  std::string error;
  bool built = false;
  try {
    built = build_pack(*spec, *pack, error);
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "derive failed with an exception";
  }
  if (!built) return fail(error);
  resident_build_index(*pack);

  if (folder.empty()) {
    entry.state = "prepared (uncached: no mod plan)";
  } else {
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string write_error;
    if (ec) {
      write_error = "cannot create " + folder + ": " + ec.message();
    } else {
      try {
        if (resident_write_pack_file(entry.path, *pack, key, write_error)) {
          resident_prune_packs(folder, spec->format, entry.path, keep);
        }
      } catch (const std::exception& e) {
        write_error = e.what();
      }
    }
    if (write_error.empty()) {
      entry.state = "prepared";
    } else {
      entry.state = "prepared (memory only: " + write_error + ")";
      psx_mod_counter_add("resident.cache_write_failed", 1);
    }
  }
  entry.pack = std::move(pack);
  psx_mod_counter_add("resident.prepared", 1);
  return finish(entry.pack.get());
}
