// Retail BIOS native modules: identity of a dump, the cache, the toolchain
// probe, the build through the outside script and the checked load. The
// script is started with an argument array (no shell), so a BIOS file name
// holding quotes, "$(...)" or backticks reaches it as one unchanged argument.
#include "core/bios_module.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/code_tracking.h"
#include "core/bios_file.h"
#include "core/process_spawn.h"
#include "core/dispatch.h"
#include "core/game_module.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/traps.h"
#include "debug/debug_server_hooks.h"
#include "dyncode/dyncode_hooks.h"
#include "frontend/frontend_hooks.h"
#include "host/known_bios_images.h"

namespace {

// Turns a BIOS dump into a registered backend by the cheapest route that works.
// psx_bios_module_acquire identifies the dump by size and CRC-32, returns a backend already in the
// registry if one matches, else tries the cached library, else builds one and loads it. Cached and
// fresh libraries pass through the same psx_bios_module_load, so a new check belongs there.
// Failures leave their reason in the shared s_last_message and in the caller's buffer. That text
// and the progress callback are plain statics with no lock, and the callback has to be set before
// a build starts to see its progress.
constexpr size_t kToolPathBytes = 1100;
constexpr size_t kToolDirBytes = 1024;
constexpr size_t kCachePathBytes = 1400;
constexpr size_t kMkdirLimit = 1200;
// Progress texts are cut to this many characters.
constexpr size_t kProgressTextChars = 199;
// Build output lines longer than this are taken in pieces.
constexpr size_t kBuildLineMax = 65536;

// Holds the latest note or refusal; psx_bios_module_last_message hands out this very buffer, so a
// later note changes the text under a caller that kept the pointer.
char s_last_message[PSX_BIOS_MODULE_MESSAGE_BYTES];
PsxBiosModuleProgressFn s_progress = nullptr;
void* s_progress_context = nullptr;

typedef u32 (*AbiFn)(void);
typedef u32 (*InitFn)(const PsxOverlayCallbacks*, const PsxBiosModuleHostCallbacks*);
typedef const PsxBiosBackend* (*BackendFn)(void);

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void note(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(s_last_message, sizeof s_last_message, fmt, ap);
  va_end(ap);
  std::printf("psx_bios_module: %s\n", s_last_message);
  std::fflush(stdout);
}

void progress(const char* text, float fraction) {
  if (s_progress) s_progress(s_progress_context, text, fraction);
}

// A refusal: noted, copied (cut, terminated) into the caller's buffer.
const PsxBiosBackend* fail(char* error, size_t error_size, const std::string& reason) {
  // The reason goes in as an argument, not as the format, because it can hold paths or loader
  // texts with percent signs.
  note("%s", reason.c_str());
  if (error && error_size) {
    std::strncpy(error, reason.c_str(), error_size - 1);
    error[error_size - 1] = '\0';
  }
  return nullptr;
}

bool regular_file(const char* path) {
  struct stat st;
  return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Size 0 marks an image that was read but fits no profile; known_model turns it away because it
// demands 0x80000.
struct Identity {
  u32 size = 0;
  u32 crc = 0;
};

// The image's size and CRC-32. A file of another size than an image, or one
// that holds no code or no BIOS's start-up code, matches no profile (size 0).
bool read_identity(const char* path, Identity* out) {
  if (!path) return false;
  const TrelvanV4::BiosFile f = TrelvanV4::bios_file_read(path);
  if (f.status == TrelvanV4::BiosFileStatus::kWrongSize || f.status == TrelvanV4::BiosFileStatus::kNoCode ||
      f.status == TrelvanV4::BiosFileStatus::kNotBios) {
    *out = Identity{};
    return true;
  }
  // False is kept for a file that could not be read, so acquire can tell that case from an image
  // no profile covers.
  if (f.status != TrelvanV4::BiosFileStatus::kRead) return false;
  out->size = static_cast<u32>(f.size);
  out->crc = f.crc;
  return true;
}

// use_gcc with an empty compiler means that gcc is used without a given path: build_module then
// leaves out --gcc. tcc is filled in even when the file is absent, so tcc_present has to be asked.
struct Toolchain {
  std::string dir, python, script, tool, tcc, compiler;
  bool tcc_present = false;
  bool use_gcc = false;
};

// A missing file and an empty first line both give an empty string. Trimming is done at the end
// alone, so leading spaces stay part of the path, and a line over 1099 characters is cut.
std::string first_line_trimmed(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return {};
  char line[kToolPathBytes] = {};
  if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
  std::fclose(f);
  std::string s = line;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// The compiler is chosen in this order: the path in compiler.txt, a gcc the host reports, then the
// bundled tcc. Python, the script and the tool are required; without them no compiler helps.
bool probe_toolchain(const char* root, Toolchain* t) {
  *t = Toolchain{};
  if (!root || !*root) return false;
  t->dir = std::string(root) + "/overlay_toolchain";
  if (t->dir.size() >= kToolDirBytes) return false;
  t->python = t->dir + "/python/bin/python3";
  t->script = t->dir + "/bios_module_build.py";
  t->tool = t->dir + "/trelvan-bios";
  t->tcc = t->dir + "/tcc/tcc";
  for (const std::string* p : {&t->python, &t->script, &t->tool, &t->tcc})
    if (p->size() >= kToolPathBytes) return false;
  if (!regular_file(t->python.c_str()) || !regular_file(t->script.c_str()) || !regular_file(t->tool.c_str()))
    return false;
  t->tcc_present = regular_file(t->tcc.c_str());
  const std::string listed = t->dir + "/compiler.txt";
  if (regular_file(listed.c_str())) {
    t->compiler = first_line_trimmed(listed);
    if (!t->compiler.empty() && regular_file(t->compiler.c_str())) {
      t->use_gcc = true;
      return true;
    }
    // A listed path that is no file is forgotten, or build_module would pass it on with --gcc
    // after the fallback below picks gcc.
    t->compiler.clear();
  }
  t->use_gcc = autocompile_toolchain_available() != 0;
  return t->use_gcc || t->tcc_present;
}

// Each folder of the path up to its last separator, mode 0755.
void make_parent_dirs(const std::string& path) {
  if (path.size() >= kMkdirLimit) return;
  // Starts at 1 so that a leading slash does not yield an empty name. For /a/b/c.so it makes /a
  // and then /a/b, parents first; results are ignored because a folder that exists makes mkdir
  // fail too.
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '/' || path[i] == '\\') mkdir(path.substr(0, i).c_str(), 0755);
}

// The progress a build output line stands for (fraction -1: text only).
struct LineProgress {
  bool report;
  float fraction;
  std::string text;
};

LineProgress map_line(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.empty() || line.find("opcode 0x2F") != std::string::npos) return {false, 0, {}};
  size_t start = 0;
  while (start < line.size() && line[start] == ' ') ++start;
  const std::string body = line.substr(start);
  const std::string cut = body.substr(0, kProgressTextChars);
  auto starts = [&body](const char* p) { return body.rfind(p, 0) == 0; };
  if (starts("dump:")) return {true, 0.05f, cut};
  if (starts("emit:")) return {true, 0.15f, "Riravuiling your BIOS image\xE2\x80\xA6"};
  if (starts("compile:")) return {true, 0.3f, "Compiling the BIOS backend (this is the long step)\xE2\x80\xA6"};
  if (starts("self-check:")) return {true, 0.9f, "Checking the built backend\xE2\x80\xA6"};
  if (starts("PSX_BIOS_MODULE_PUBLISHED"))
    return {true, 1.0f, body == "PSX_BIOS_MODULE_PUBLISHED" ? std::string("BIOS backend ready.") : cut};
  // Other output changes the text and carries no position: an indented "  linking" is shown as
  // "linking" with fraction -1.
  return {true, -1.0f, cut};
}

// Runs the script with its standard output piped back; the exit status, or
// -1 when it could not be started or ended by a signal.
int run_build(const std::vector<std::string>& args) {
  ProcessSpawn spawn;
  spawn.argv = args;
  spawn.output = ProcessOutput::kStdoutPipe;
  spawn.search_path = false;
  // A confirmed close of the launcher ends the build and its compiler.
  spawn.stoppable = true;
  pid_t pid = 0;
  int read_fd = -1;
  if (process_spawn(spawn, &pid, &read_fd) != 0) return -1;
  // Ends at the script's exit: a process it left behind holding the pipe
  // does not hold the build.
  int status = 0;
  const int rc = process_collect_lines_until_exit(pid, read_fd, kBuildLineMax, [](const char* line) {
    std::fputs(line, stdout);
    // A piece of an overlong line and a last line without a newline get one here, so log lines do
    // not run together.
    if (!std::strchr(line, '\n')) std::fputc('\n', stdout);
    const LineProgress p = map_line(line);
    if (p.report) progress(p.text.c_str(), p.fraction);
  }, &status);
  std::fflush(stdout);
  if (rc != 0) return -1;
  // An exit code of 3 comes back as 3; death by a signal has no exit code and becomes -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Adds the quotes without escaping any inside s, which is enough for text that is printed and not
// run.
std::string quoted(const std::string& s) {
  std::string q(1, '"');
  q.append(s);
  q.push_back('"');
  return q;
}

// Builds the module for the image at out; empty on success, else the reason.
std::string build_module(const Toolchain& t, const char* bios_path, const char* model, const std::string& out) {
  const std::string compiler = t.use_gcc ? "gcc" : "tcc";
  // After the interpreter and the script, arguments come in pairs of option and value. The display
  // loop below steps by two and reads args[i + 1], so a switch without a value would break it.
  std::vector<std::string> args = {t.python, t.script, "--dump", bios_path, "--toolchain", t.dir, "--stem", model,
                                   "--out", out, "--flavor", std::to_string(PSX_BIOS_MODULE_FLAVOR),
                                   "--arch-abi", overlay_loader_arch_abi(), "--compiler", compiler};
  if (!t.use_gcc) {
    args.insert(args.end(), {"--tcc", t.tcc});
  } else if (!t.compiler.empty()) {
    args.insert(args.end(), {"--gcc", t.compiler});
  }
  // The joined form is shown only; the script gets the array above.
  std::string shown = quoted(args[0]) + " " + quoted(args[1]);
  for (size_t i = 2; i < args.size(); i += 2) {
    const bool bare = args[i] == "--stem" || args[i] == "--flavor" || args[i] == "--arch-abi" || args[i] == "--compiler";
    shown += " " + args[i] + " " + (bare ? args[i + 1] : quoted(args[i + 1]));
  }
  // The limit is measured on the quoted display text, so the added quotes and spaces count towards
  // it, and the build is refused before anything starts.
  if (shown.size() > PSX_BIOS_MODULE_MAX_COMMAND) return "build command too long";
  note("building %s backend from %s with %s (one-time; this can take a while)", model, bios_path, compiler.c_str());
  progress("Starting the BIOS build\xE2\x80\xA6", 0.02f);
  std::printf("psx_bios_module: %s\n", shown.c_str());
  std::fflush(stdout);
  const int code = run_build(args);
  if (code != 0) {
    char reason[96];
    std::snprintf(reason, sizeof reason, "bios_module_build.py exited %d (see log above)", code);
    return reason;
  }
  if (!regular_file(out.c_str())) return "builder reported success but wrote no module";
  char why[160];
  // A module that cannot be recorded counts as a failed build, so acquire stops before loading it.
  if (!psx_cache_library_record(out.c_str(), why, sizeof why))
    return std::string("the built module could not be recorded in the cache: ") + why;
  return {};
}

const char* known_model(u32 crc, u32 size) {
  if (size != PSX_BIOS_MODULE_IMAGE_SIZE) return nullptr;
  for (const PsxKnownBiosImage& k : psx_known_bios_images)
    if (k.crc32 == crc && k.size == size) return k.display_name;
  return nullptr;
}

}  // namespace

const char* psx_bios_module_known_id(u32 crc, u32 size) { return known_model(crc, size); }

// The folders name the host ABI, layout, code generator hash and flavor, so changing one of them
// leads to a fresh path and leaves modules built under the old value unused. With the present
// constants the folder is bm1_d1867bb4_f2.
int psx_bios_module_cache_path(const char* root, const char* model, u32 crc, char* buffer, size_t size) {
  if (!root || !model || !crc || !buffer || !size) return 0;
  const int n = std::snprintf(buffer, size, "%s/cache/bios/%s/bm%d_%08x_f%d/%s_%08X%s", root, overlay_loader_arch_abi(),
                              static_cast<int>(PSX_BIOS_MODULE_LAYOUT), PSX_BIOS_MODULE_CODEGEN_HASH,
                              static_cast<int>(PSX_BIOS_MODULE_FLAVOR), model, crc, SKARVEL_MODULE_SUFFIX);
  // snprintf returns the full length wanted; a value equal to size means the terminator displaced
  // a character, so it counts as too long. The buffer then holds a cut path.
  return n >= 0 && static_cast<size_t>(n) < size ? 1 : 0;
}

// Answers from the file's presence alone; the library is not opened, so a load can still refuse
// it.
int psx_bios_module_is_cached(const char* bios_path, const char* root) {
  Identity id;
  if (!read_identity(bios_path, &id)) return 0;
  const char* model = known_model(id.crc, id.size);
  char path[kCachePathBytes];
  return model && psx_bios_module_cache_path(root, model, id.crc, path, sizeof path) && regular_file(path) ? 1 : 0;
}

int psx_bios_module_supported(const char* root) {
  Toolchain t;
  return psx_bios_bundled() && probe_toolchain(root, &t) ? 1 : 0;
}

// The context is stored as given and handed back on each report, so it has to outlive the builds
// that may report to it; a null fn turns reporting off.
void psx_bios_module_set_progress(PsxBiosModuleProgressFn fn, void* context) {
  s_progress = fn;
  s_progress_context = context;
}

const char* psx_bios_module_last_message(void) { return s_last_message; }

void psx_bios_module_fill_callbacks(PsxBiosModuleHostCallbacks* r) {
  if (!r) return;
  *r = PsxBiosModuleHostCallbacks{};
  r->size = sizeof(PsxBiosModuleHostCallbacks);
  r->arith_overflow = reinterpret_cast<const void*>(&psx_arith_overflow);
  r->brk = reinterpret_cast<const void*>(&psx_break);
  r->unaligned_access = reinterpret_cast<const void*>(&psx_unaligned_access);
  r->rfe_escape_check = reinterpret_cast<const void*>(&psx_rfe_escape_check);
  r->dirty_ram_dispatch = reinterpret_cast<const void*>(&dirty_ram_dispatch);
  r->dirty_ram_is_dirty = reinterpret_cast<const void*>(&dirty_ram_is_dirty);
  r->dirty_ram_text_native_ok = reinterpret_cast<const void*>(&dirty_ram_text_native_ok);
  r->kernel_bless_dispatchable = reinterpret_cast<const void*>(&psx_kernel_bless_dispatchable);
  r->game_address_in_text = reinterpret_cast<const void*>(&psx_game_address_in_text);
  r->game_started = reinterpret_cast<const void*>(&fntrace_is_game_started);
  r->fntrace_record = reinterpret_cast<const void*>(&fntrace_record);
  r->trace_dispatch = reinterpret_cast<const void*>(&debug_server_trace_dispatch);
  r->log_probe = reinterpret_cast<const void*>(&debug_server_log_probe);
  r->segment_miss_record = reinterpret_cast<const void*>(&psx_segment_miss_record_kind);
  // From here on the entries are addresses of host variables, not functions, so the module works
  // on the live values and not on a snapshot.
  r->hle_hook = &g_psx_bios_hle_hook;
  r->dispatch_depth = &g_psx_dispatch_depth;
  r->static_hits = &g_dispatch_static_hits;
  r->current_func = &g_debug_current_func_addr;
  r->bail_flattened = &g_psx_bail_flattened;
  r->ram_mask = &g_psx_ram_mask;
  r->frame_count = &s_frame_count;
}

const PsxBiosBackend* psx_bios_module_load(const char* path, char* error, size_t error_size) {
  if (!regular_file(path)) return fail(error, error_size, "module file missing");
  char open_error[PSX_BIOS_MODULE_MESSAGE_BYTES] = {};
  void* lib = psx_cache_library_open(path, open_error, sizeof open_error);
  if (!lib) return fail(error, error_size, open_error);
  // Every refusal from here on closes the library again.
  auto refuse = [&](const std::string& reason) {
    psx_overlay_posix_library_close(lib);
    return fail(error, error_size, reason);
  };
  // All four symbols are looked up before one is called, so a library that lacks any of them is
  // turned away without running an export.
  const auto abi = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(lib, "psx_bios_module_abi"));
  const auto hash = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(lib, "psx_bios_module_codegen_hash"));
  const auto init = reinterpret_cast<InitFn>(psx_overlay_posix_library_symbol(lib, "psx_bios_module_init"));
  const auto backend_fn = reinterpret_cast<BackendFn>(psx_overlay_posix_library_symbol(lib, "psx_bios_module_backend"));
  if (!abi || !hash || !init || !backend_fn) return refuse("not a BIOS module (exports missing)");
  char reason[128];
  // The tag and hash are compared before init, because init receives tables whose layout both
  // sides must agree on.
  if (const u32 tag = abi(); tag != PSX_BIOS_MODULE_ABI) {
    std::snprintf(reason, sizeof reason, "ABI tag %08x != host %08x", tag, PSX_BIOS_MODULE_ABI);
    return refuse(reason);
  }
  if (const u32 h = hash(); h != PSX_BIOS_MODULE_CODEGEN_HASH) {
    std::snprintf(reason, sizeof reason, "codegen hash %08x != host %08x", h, PSX_BIOS_MODULE_CODEGEN_HASH);
    return refuse(reason);
  }
  // This record lives on the stack and is gone when the load returns, so its address must not be
  // kept.
  PsxBiosModuleHostCallbacks host;
  psx_bios_module_fill_callbacks(&host);
  if (!init(overlay_loader_callbacks(), &host)) return refuse("module init refused the callback tables");
  const PsxBiosBackend* b = backend_fn();
  if (!b || !b->image || !b->dispatch || !b->dispatch_call) return refuse("module descriptor incomplete");
  // From here the registry points into the library, which is why the success path leaves it open.
  if (!psx_bios_register(b)) return refuse("backend registry full");
  note("loaded %s (%s, CRC %08X)", path, b->image->name ? b->image->name : "?", b->image->rom_crc32);
  return b;
}

const PsxBiosBackend* psx_bios_module_acquire(const char* bios_path, const char* root, u32 allow_build, char* error,
                                              size_t error_size) {
  if (!psx_bios_bundled()) return fail(error, error_size, "no bundled backend (setup host)");
  Identity id;
  if (!read_identity(bios_path, &id)) return fail(error, error_size, "cannot read the BIOS file");
  const char* model = known_model(id.crc, id.size);
  if (!model) return fail(error, error_size, "no shipped profile matches this image (size/CRC)");
  // A second request for the same image ends here, without opening its library again or touching
  // the cache.
  for (u32 i = 0; i < psx_bios_registry_count; ++i) {
    const PsxBiosBackend* b = psx_bios_registry[i];
    if (b && b->image && b->image->rom_crc32 == id.crc && b->image->rom_size == PSX_BIOS_MODULE_IMAGE_SIZE) return b;
  }
  char path[kCachePathBytes];
  if (!root || !psx_bios_module_cache_path(root, model, id.crc, path, sizeof path))
    return fail(error, error_size, "cache path too long");
  if (regular_file(path)) {
    char why[PSX_BIOS_MODULE_MESSAGE_BYTES];
    if (const PsxBiosBackend* b = psx_bios_module_load(path, why, sizeof why)) return b;
    note("cached module %s rejected: %s (rebuilding)", path, why);
    // Removed even when no build is allowed, so psx_bios_module_is_cached stops reporting the
    // rejected file.
    unlink(path);
  }
  if (!allow_build) return fail(error, error_size, "not built yet");
  Toolchain t;
  if (!probe_toolchain(root, &t)) return fail(error, error_size, "no overlay toolchain beside the executable (or no compiler)");
  make_parent_dirs(path);
  const std::string failed = build_module(t, bios_path, model, path);
  if (!failed.empty()) return fail(error, error_size, failed);
  char why[PSX_BIOS_MODULE_MESSAGE_BYTES];
  if (const PsxBiosBackend* b = psx_bios_module_load(path, why, sizeof why)) return b;
  return fail(error, error_size, std::string("freshly built module rejected: ") + why);
}
