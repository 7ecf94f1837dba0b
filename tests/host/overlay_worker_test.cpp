// The overlay toolchain worker on a real thread, as start-up runs it, over
// temporary trees holding an executable folder, a project root and the
// overlay toolchain. Its calls into the overlay area are recorded at link
// time (GNU ld --wrap) and passed on to the real functions.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/generated_code.h"
#include "core/psx_types.h"
#include "host/host_startup.h"
#include "support/run_program.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {
// The wrappers fill these lists from the worker's thread without a lock. The tests read them only
// after run() has joined that thread, and SetUp empties them because globals outlive each fixture.
std::vector<std::string> s_store_paths;  // every path offered to the capture store
std::vector<std::string> s_configured;   // "command|working folder"
std::vector<std::string> s_calls;        // the order of the worker's calls
std::string s_provider;                  // "wanted|gcc available"
std::string s_history;                   // "on|folder|game"
}  // namespace

// With --wrap the linker sends undefined references to name to __wrap_name, and __real_name
// reaches the original function. A call is therefore recorded only where it crosses object files.
// Returning the call's value also compiles for void functions, so one macro serves both kinds.
#define PASS_ON(ret, name, params, args)     \
  extern "C" ret __real_##name params;        \
  extern "C" ret __wrap_##name params {        \
    s_calls.push_back(#name);                  \
    return __real_##name args;                 \
  }
PASS_ON(void, overlay_capture_set_enabled, (int on), (on))
PASS_ON(void, overlay_loader_init, (const char* root, const char* id, u32 hash), (root, id, hash))
PASS_ON(int, overlay_loader_native_block_add, (u32 address), (address))
PASS_ON(void, overlay_autocapture_set_enabled, (int on), (on))
PASS_ON(int, overlay_backend_resolve, (const char* wanted, int gcc), (wanted, gcc))
PASS_ON(void, autocompile_set_cache_paths, (const char* cache, const char* captures), (cache, captures))

extern "C" int __real_overlay_capture_set_path(const char* path);
// The path is copied into a string during the call, so the record doesn't depend on the caller's
// buffer afterwards. Null is written as "(null)" because building a std::string from a null
// pointer is undefined.
extern "C" int __wrap_overlay_capture_set_path(const char* path) {
  s_calls.push_back("overlay_capture_set_path");
  s_store_paths.push_back(path ? path : "(null)");
  return __real_overlay_capture_set_path(path);
}
extern "C" void __real_overlay_capture_configure_history(int on, const char* dir, const char* game);
// Joins the three arguments into one string, so a test can check them with a single comparison:
// history switched off with a null folder for game SKRV reads "0|(null)|SKRV". Only the last call
// is kept.
extern "C" void __wrap_overlay_capture_configure_history(int on, const char* dir, const char* game) {
  s_calls.push_back("overlay_capture_configure_history");
  s_history = std::to_string(on) + "|" + (dir ? dir : "(null)") + "|" + (game ? game : "(null)");
  __real_overlay_capture_configure_history(on, dir, game);
}
extern "C" void __real_autocompile_configure(const char* command, const char* cwd);
extern "C" void __wrap_autocompile_configure(const char* command, const char* cwd) {
  s_calls.push_back("autocompile_configure");
  s_configured.push_back(std::string(command ? command : "(null)") + "|" + (cwd ? cwd : "(null)"));
  __real_autocompile_configure(command, cwd);
}
extern "C" int __real_code_provider_init(const char* wanted, int gcc);
extern "C" int __wrap_code_provider_init(const char* wanted, int gcc) {
  s_calls.push_back("code_provider_init");
  // An empty backend setting reaches this call as null, so with gcc available the record reads
  // "(null)|1".
  s_provider = std::string(wanted ? wanted : "(null)") + "|" + std::to_string(gcc);
  return __real_code_provider_init(wanted, gcc);
}

namespace {

namespace fs = std::filesystem;
using test_support::ScopedEnv;

// Parent folders are made on the way, so writing "proj/.trelvan.env/x" turns .trelvan.env into a
// folder. Binary mode keeps "\r\n" as given, and the temporary stream closes at the end of the
// statement, so the text is on disk before the worker starts.
void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The tree: <root>/proj is the project root, the executable folder lies
// eight folders down (<root>/d1/../d8/exe), with the toolchain beside it.
class OverlayWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path();
    exe_ = root_;
    // Eight levels let the tests probe the limit of the upward search: counted from exe, d8 is the
    // first parent, d7 the second, d2 the seventh and d1 the eighth.
    for (int i = 1; i <= 8; ++i) exe_ /= "d" + std::to_string(i);
    exe_ /= "exe";
    fs::create_directories(exe_);
    fs::create_directories(root_ / "proj");
    tc_ = exe_ / "overlay_toolchain";
    in_.exe_dir = exe_.string();
    in_.project_root = root_ / "proj";
    in_.game_id = "SKRV";
    in_.config_path = root_ / "proj" / "game.toml";
    s_store_paths.clear();
    s_configured.clear();
    s_calls.clear();
    s_provider.clear();
    s_history.clear();
  }
  // The runtime keeps its settings in process-wide state, so each test has to switch them off
  // again. Calling the __real_ functions does this without adding to the recorded calls.
  void TearDown() override {
    g_psx_cps_mode = 0;
    __real_autocompile_configure("", "");
    __real_overlay_autocapture_set_enabled(0);
    __real_overlay_capture_set_enabled(0);
    __real_overlay_capture_configure_history(0, nullptr, nullptr);
  }
  // Written without execute permission, which is enough where the command is only compared as
  // text. A test that runs the command has to set the permission itself.
  void add_interpreter() { write_file(tc_ / "python" / "bin" / "python3", "#!/bin/sh\n"); }

  // Runs the worker on its own thread; its exception text, or "".
  std::string run(std::string* out = nullptr, std::string* err = nullptr) {
    // An exception leaving a std::thread's function ends the process through std::terminate, so it
    // is caught on the worker and carried over in this pointer. The join orders the write before
    // the read below.
    std::exception_ptr error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::thread worker([this, &error] {
      try {
        host_overlay_worker(in_);
      } catch (...) {
        error = std::current_exception();
      }
    });
    worker.join();
    // Both captures must be fetched on every path, even after an exception, because gtest allows
    // only one active capture per stream and the next run() starts new ones.
    const std::string o = testing::internal::GetCapturedStdout();
    const std::string e = testing::internal::GetCapturedStderr();
    if (out) *out = o;
    if (err) *err = e;
    if (!error) return "";
    // rethrow_exception does not return, so control can't run off the end of the function.
    // Anything not derived from std::exception passes out of run() and fails the test.
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& x) {
      return x.what();
    }
  }
  // The last path offered is the one in use: after a refusal the default store follows the refused
  // path. built() relies on this for its --captures argument, so it must be called after run().
  std::string store() const { return s_store_paths.empty() ? "" : s_store_paths.back(); }
  std::string default_store() const { return (exe_ / "overlay_captures.json").string(); }
  // The command the bundled toolchain gives for the current tree.
  std::string built(const std::string& compiler, const std::string& tail = "") const {
    const std::string tc = tc_.string();
    // A "|" in tail splits it around the --compiler option. " --cps" has none, so it all goes in
    // front, giving " --cps --compiler gcc". In "| --gcc X" the front part is empty and the rest
    // follows, giving " --compiler gcc --gcc X".
    return "\"" + tc + "/python/bin/python3\" \"" + tc + "/compile_overlays.py\" --captures \"" + store() +
           "\" --game-toml \"" + in_.config_path.string() + "\" --riravuiler \"" + tc +
           "/trelvan-game\" --runtime-include \"" + tc + "/include\" --project-root \"" + tc + "\" --out-dir \"" +
           exe_.string() + "/cache\"" + tail.substr(0, tail.find("|")) + " --compiler " + compiler +
           tail.substr(tail.find("|") == std::string::npos ? tail.size() : tail.find("|") + 1);
  }

  test_support::TempDir dir_{"overlay-worker"};
  fs::path root_, exe_, tc_;
  HostOverlayWorkerInputs in_;
  // Null here means the variable is absent during the test. A value inherited from the developer's
  // shell would take precedence over the .env files and change the expected results.
  ScopedEnv captures_{"PSX_OVERLAY_CAPTURES", nullptr};
  ScopedEnv capture_root_{"PSX_OVERLAY_CAPTURE_ROOT", nullptr};
  ScopedEnv cmd_{"PSX_OVERLAY_AUTOCOMPILE_CMD", nullptr};
  ScopedEnv off_{"PSX_OVERLAY_AUTOCOMPILE_OFF", nullptr};
  ScopedEnv cwd_{"PSX_OVERLAY_AUTOCOMPILE_CWD", nullptr};
  ScopedEnv backend_{"PSX_OVERLAY_BACKEND", nullptr};
};

// A relative value is resolved against the folder of the file that sets it, and one from the
// process environment against the project root. PSX_OVERLAY_CAPTURES names the store file itself,
// while PSX_OVERLAY_CAPTURE_ROOT names a folder to which the game id and overlay_captures.json are
// added: "caps" set in d7 gives d7/caps/SKRV/overlay_captures.json.
TEST_F(OverlayWorkerTest, EnvironmentFilesChooseTheStore) {
  struct Row {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;  // relative to the tree's root
    const char* env_captures;
    std::string expected;  // relative to the tree's root; "" the default store
  } rows[] = {
      {"capture root two folders up",
       {{"d1/d2/d3/d4/d5/d6/d7/.trelvan.env", "# captures\n\nPSX_OVERLAY_CAPTURE_ROOT = caps\n"}},
       nullptr,
       "d1/d2/d3/d4/d5/d6/d7/caps/SKRV/overlay_captures.json"},
      {"single quotes", {{"proj/.trelvan.env", "PSX_OVERLAY_CAPTURES='caps/x.json'\n"}}, nullptr, "proj/caps/x.json"},
      {"mismatched quotes kept", {{"proj/.env", "PSX_OVERLAY_CAPTURES=\"caps/y.json'\n"}}, nullptr,
       "proj/\"caps/y.json'"},
      {"a later line wins", {{"proj/.env", "PSX_OVERLAY_CAPTURES=a.json\nPSX_OVERLAY_CAPTURES=b.json\n"}}, nullptr,
       "proj/b.json"},
      {"process environment first", {{"proj/.trelvan.env", "PSX_OVERLAY_CAPTURES=file.json\n"}}, "env/z.json",
       "proj/env/z.json"},
      {".trelvan.env before .env",
       {{"proj/.trelvan.env", "PSX_OVERLAY_CAPTURES=a.json\n"}, {"proj/.env", "PSX_OVERLAY_CAPTURES=b.json\n"}},
       nullptr, "proj/a.json"},
      {"the first file setting a key ends the search",
       {{"proj/.trelvan.env", "OTHER=1\n"},
        {"proj/.env", "PSX_OVERLAY_CAPTURE_ROOT=r\n"},
        {"d1/d2/d3/d4/d5/d6/d7/d8/exe/.trelvan.env", "PSX_OVERLAY_CAPTURES=never.json\n"}},
       nullptr, "proj/r/SKRV/overlay_captures.json"},
      {"seven parents up", {{"d1/d2/.trelvan.env", "PSX_OVERLAY_CAPTURES=seven.json\n"}}, nullptr,
       "d1/d2/seven.json"},
      {"eight parents up is not searched", {{"d1/.trelvan.env", "PSX_OVERLAY_CAPTURES=eight.json\n"}}, nullptr, ""},
      {"a folder of the file's name", {{"proj/.trelvan.env/x", ""}, {"proj/.env", "PSX_OVERLAY_CAPTURES=c.json\n"}},
       nullptr, "proj/c.json"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // All rows share one tree, so every location that a row may write is cleared first. A row
    // using a new location must add it here, or its file would leak into later rows. remove_all is
    // needed because one row makes a folder named .trelvan.env.
    for (const char* f : {"proj/.trelvan.env", "proj/.env", "d1/d2/d3/d4/d5/d6/d7/.trelvan.env", "d1/d2/.trelvan.env",
                          "d1/.trelvan.env", "d1/d2/d3/d4/d5/d6/d7/d8/exe/.trelvan.env"})
      fs::remove_all(root_ / f);
    for (const auto& [name, text] : r.files) write_file(root_ / name, text);
    ScopedEnv env("PSX_OVERLAY_CAPTURES", r.env_captures);
    s_store_paths.clear();
    ASSERT_EQ(run(), "");
    EXPECT_EQ(store(), r.expected.empty() ? default_store() : (root_ / r.expected).string());
    // A single offer shows that the chosen path was accepted at once, with no fallback to the
    // default behind it.
    EXPECT_EQ(s_store_paths.size(), 1u);
  }
}

TEST_F(OverlayWorkerTest, StoreFallbacks) {
  // A regular file where the path needs a folder makes creating plain/sub fail with "Not a
  // directory", whatever the user's permissions are.
  write_file(root_ / "proj" / "plain", "x");
  std::string out, err;
  {
    ScopedEnv env("PSX_OVERLAY_CAPTURES", "plain/sub/x.json");
    ASSERT_EQ(run(&out, &err), "");
  }
  EXPECT_EQ(err, "trelvan: cannot create overlay capture store " + (root_ / "proj/plain/sub").string() +
                     ": Not a directory\n");
  // When the folder can't be made, the configured path is never offered to the store; the default
  // is the first and only offer.
  EXPECT_EQ(s_store_paths, std::vector<std::string>{default_store()});
  EXPECT_NE(out.find("trelvan: additive overlay capture store = " + default_store() + " (+ .d history)\n"),
            std::string::npos) << out;

  // 767 bytes are accepted, 768 refused for the default.
  for (size_t length : {767u, 768u}) {
    SCOPED_TRACE(length);
    // Builds a path of exactly the wanted length from parts short enough for a file name. If
    // root_/long has 45 bytes, seven parts of 101 bytes bring it to 752, and "/" with 14 letters
    // completes 767. The starting path must be shorter than the target.
    std::string path = (root_ / "long").string();
    while (path.size() + 101 < length) path += "/" + std::string(100, 'l');
    path += "/" + std::string(length - path.size() - 1, 's');
    ASSERT_EQ(path.size(), length);
    ScopedEnv env("PSX_OVERLAY_CAPTURES", path.c_str());
    s_store_paths.clear();
    ASSERT_EQ(run(&out, &err), "");
    if (length == 767) {
      EXPECT_EQ(s_store_paths, std::vector<std::string>{path});
    } else {
      // Unlike a folder that can't be created, an overlong path does reach the store, which
      // refuses it, and the default is offered second.
      EXPECT_EQ(s_store_paths, (std::vector<std::string>{path, default_store()}));
      EXPECT_NE(err.find("overlay capture path is too long (768 bytes)"), std::string::npos) << err;
    }
  }
}

TEST_F(OverlayWorkerTest, BothStoresRefusedThrow) {
  // The executable folder itself is longer than the store's limit, so the default store beneath it
  // is refused just like the configured one. The folders are really created, which leaves length
  // as the only cause of failure.
  std::string deep = exe_.string();
  while (deep.size() < 800) deep += "/" + std::string(100, 'x');
  fs::create_directories(deep);
  in_.exe_dir = deep;
  ScopedEnv env("PSX_OVERLAY_CAPTURES", (deep + "/c.json").c_str());
  EXPECT_EQ(run(), "overlay capture path exceeds runtime limit");
  EXPECT_EQ(s_store_paths.size(), 2u);
}

TEST_F(OverlayWorkerTest, HistoryLoaderAndBlockList) {
  in_.capture_history = true;
  in_.capture_history_dir = "hist";
  std::string out;
  in_.native_block = {0x80010000};
  ASSERT_EQ(run(&out), "");
  // The relative folder "hist" is resolved against the project root, and the worker creates it,
  // since nothing in the test does.
  EXPECT_EQ(s_history, "1|" + (root_ / "proj/hist").string() + "|SKRV");
  EXPECT_TRUE(fs::is_directory(root_ / "proj/hist"));
  EXPECT_NE(out.find("trelvan: overlay native blocklist seeded with 1 entry\n"), std::string::npos) << out;
  in_.native_block = {0x80010000, 0x80020000, 0x80030000};
  in_.capture_history = false;
  // Leaves only the second run in the list, so the order compared below has exactly three block
  // additions, one per address.
  s_calls.clear();
  ASSERT_EQ(run(&out), "");
  EXPECT_NE(out.find("trelvan: overlay native blocklist seeded with 3 entries\n"), std::string::npos) << out;
  // With history off the folder is passed as null even though capture_history_dir still holds
  // "hist"; the game id is passed all the same.
  EXPECT_EQ(s_history, "0|(null)|SKRV");
  // The order of the worker's steps without a compile command; the
  // provider resolves the backend once more.
  EXPECT_EQ(s_calls, (std::vector<std::string>{"overlay_capture_set_path", "overlay_capture_set_enabled",
                                            "overlay_capture_configure_history", "overlay_loader_init",
                                            "overlay_loader_native_block_add", "overlay_loader_native_block_add",
                                            "overlay_loader_native_block_add", "overlay_autocapture_set_enabled",
                                            "overlay_backend_resolve", "code_provider_init",
                                            "overlay_backend_resolve"}));
}

// The chosen command, compared whole, and what the configuration does with it.
TEST_F(OverlayWorkerTest, CommandSelection) {
  const fs::path mygcc = root_ / "bin" / "mygcc";
  write_file(mygcc, "");
  struct Row {
    const char* name;
    bool interpreter;
    // Text appended to mygcc's path on the first line of compiler.txt. With "\r\n" the worker has
    // to drop the carriage return and ignore the second line to arrive at the bare path.
    const char* compiler_txt;  // null: none
    bool cps;
    const char* backend;
    const char* given;      // game.toml's command, null none
    const char* given_tcc;  // its tcc-tier command
    const char* env_cmd;
    const char* env_off;
    const char* env_cwd;
    std::string expected;  // "@gcc" / "@tcc": the bundled toolchain's command; "" nothing configured
    std::string message;
  };
  const std::string my = mygcc.string();
  // The rows fix the precedence. An environment command wins even without a toolchain. In the gcc
  // tier a given command beats the bundled toolchain, while the tcc tier ignores that command and
  // takes its own or the bundled one. The off switch set to "0" counts as not set.
  Row rows[] = {
      {"gcc tier from PATH", true, nullptr, false, "", nullptr, nullptr, nullptr, nullptr, nullptr, "@gcc",
       "with gcc from PATH\n"},
      {"gcc tier with compiler.txt", true, "\r\n", false, "", nullptr, nullptr, nullptr, nullptr, nullptr,
       "@gcc| --gcc \"" + my + "\"", ") with " + my + "\n"},
      {"gcc tier in CPS mode", true, nullptr, true, "gcc", nullptr, nullptr, nullptr, nullptr, nullptr,
       "@gcc --cps", "gcc tier using bundled toolchain"},
      {"given command", true, nullptr, false, "", "make overlays", nullptr, nullptr, nullptr, nullptr,
       "make overlays", "overlay autocompile enabled (gcc)"},
      {"tcc tier with the toolchain", true, nullptr, false, "tcc", "make overlays", nullptr, nullptr, nullptr,
       nullptr, "@tcc", "trelvan: tcc tier using bundled toolchain ("},
      {"tcc tier with its own command", false, nullptr, false, "tcc", nullptr, "tcc-make", nullptr, nullptr, nullptr,
       "tcc-make", "overlay autocompile enabled (tcc)"},
      {"tcc tier without the toolchain", false, nullptr, false, "tcc", "make overlays", nullptr, nullptr, nullptr,
       nullptr, "", "trelvan: tcc tier active but no bundled toolchain at "},
      {"environment command", false, nullptr, false, "tcc", nullptr, nullptr, "run me", nullptr, nullptr, "run me",
       "trelvan: overlay autocompile command overridden by environment\n"},
      {"off 0 configures", true, nullptr, false, "", "make overlays", nullptr, nullptr, "0", "/w", "make overlays",
       "overlay autocompile enabled"},
      {"off 1 does not", true, nullptr, false, "", "make overlays", nullptr, nullptr, "1", nullptr, "",
       "trelvan: overlay autocompile disabled by environment\n"},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Without this, an interpreter or compiler.txt from an earlier row would still be found by
    // rows that expect none.
    fs::remove_all(tc_);
    if (r.interpreter) add_interpreter();
    if (r.compiler_txt) write_file(tc_ / "compiler.txt", my + r.compiler_txt + "second line\n");
    g_psx_cps_mode = r.cps ? 1 : 0;
    in_.backend = r.backend;
    in_.compile_cmd = r.given ? r.given : "";
    in_.compile_cmd_given = r.given != nullptr;
    in_.compile_cmd_tcc = r.given_tcc ? r.given_tcc : "";
    in_.compile_cmd_tcc_given = r.given_tcc != nullptr;
    ScopedEnv cmd("PSX_OVERLAY_AUTOCOMPILE_CMD", r.env_cmd);
    ScopedEnv off("PSX_OVERLAY_AUTOCOMPILE_OFF", r.env_off);
    ScopedEnv cwd("PSX_OVERLAY_AUTOCOMPILE_CWD", r.env_cwd);
    s_configured.clear();
    s_provider.clear();
    std::string out;
    ASSERT_EQ(run(&out), "");
    std::string expected = r.expected;
    if (!expected.empty() && expected[0] == '@') {
      // "@gcc --cps" splits into the compiler "gcc" and the tail " --cps". For "@tcc" the tail is
      // empty and is replaced, because the tcc path is known only from the tree.
      const std::string compiler = expected.substr(1, 3);
      std::string tail = expected.substr(4);
      if (compiler == "tcc") tail = "| --tcc \"" + tc_.string() + "/tcc/tcc\"";
      expected = built(compiler, tail);
    }
    if (expected.empty()) {
      // gtest evaluates the streamed message only when the check fails, and then the list has at
      // least one element, so the index is valid.
      EXPECT_TRUE(s_configured.empty()) << s_configured[0];
    } else {
      const std::string folder = r.env_cwd ? r.env_cwd : (root_ / "proj").string();
      EXPECT_EQ(s_configured, std::vector<std::string>{expected + "|" + folder});
    }
    EXPECT_NE(out.find(r.message), std::string::npos) << out;
    // gcc counts as available with an interpreter or a given command (this
    // machine has gcc on its PATH).
    const int gcc = r.interpreter || r.given ? 1 : 0;
    EXPECT_EQ(s_provider, std::string(*r.backend ? r.backend : "(null)") + "|" + std::to_string(gcc))
        << "called in every case";
  }
}

// The built command through /bin/sh -c, as the compile step runs it: a fake
// interpreter writes its arguments NUL-separated; every path arrives whole
// and nothing in a path runs.
TEST_F(OverlayWorkerTest, BuiltCommandPassesEveryPathWhole) {
  const fs::path args_file = root_ / "args.bin";
  write_file(tc_ / "python" / "bin" / "python3",
             "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + args_file.string() + "'\n");
  // The shell starts the interpreter by its path, so the file needs execute permission, which
  // write_file does not give.
  fs::permissions(tc_ / "python" / "bin" / "python3", fs::perms::owner_all);
  // Holds the characters that stay special inside double quotes: the quote, the dollar sign, the
  // backtick and the backslash. Left unescaped, they would end the argument early, expand a
  // variable or run the touch commands.
  const fs::path store = root_ / "we\"ird $(touch pwned) `touch pwned2` back\\slash $HOME" / "x.json";
  ScopedEnv env("PSX_OVERLAY_CAPTURES", store.c_str());
  in_.config_path = root_ / "proj" / "my game.toml";
  // An unescaped "$cc" would expand as a shell variable, normally to nothing, and the compiler
  // path would arrive as "g".
  const fs::path mygcc = root_ / "bin dir" / "g$cc";
  write_file(mygcc, "");
  write_file(tc_ / "compiler.txt", mygcc.string() + "\n");
  ASSERT_EQ(run(), "");
  ASSERT_EQ(s_configured.size(), 1u);
  // Searching from the end cuts off only the working folder, so a "|" inside the command would be
  // kept.
  const std::string cmd = s_configured[0].substr(0, s_configured[0].rfind('|'));
  // The touch commands use relative names, so if the shell ran them their files would appear in
  // this fresh folder, where the last two checks look.
  const fs::path work = root_ / "work";
  fs::create_directories(work);
  ASSERT_EQ(test_files::run_program({"/bin/sh", "-c", cmd}, root_ / "sh.out", work), 0);
  const std::string raw = test_files::read_text(args_file);
  std::vector<std::string> args;
  for (size_t at = 0; at < raw.size();) {
    // The script writes a NUL after each argument, the last included, so every search finds one.
    // NUL can't occur in an argument, whereas spaces do occur in these paths.
    const size_t nul = raw.find('\0', at);
    args.push_back(raw.substr(at, nul - at));
    at = nul + 1;
  }
  const std::string tc = tc_.string();
  EXPECT_EQ(args, (std::vector<std::string>{tc + "/compile_overlays.py", "--captures", store.string(), "--game-toml",
                                            in_.config_path.string(), "--riravuiler", tc + "/trelvan-game",
                                            "--runtime-include", tc + "/include", "--project-root", tc, "--out-dir",
                                            exe_.string() + "/cache", "--compiler", "gcc", "--gcc",
                                            mygcc.string()}));
  EXPECT_FALSE(fs::exists(work / "pwned"));
  EXPECT_FALSE(fs::exists(work / "pwned2"));
}

}  // namespace
