// The product exports its symbols so that the game module, native overlays
// and plug-ins bind to the runtime's entry points. Test seams are marked with
// SKARVEL_TEST_SEAM and must stay out of that table: the list of seams is read
// from the sources, so a newly marked one is checked without editing this test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kMarker = "SKARVEL_TEST_SEAM";

bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The identifier that ends just before `end` (spaces skipped); "" when none.
std::string identifier_before(const std::string& text, size_t end) {
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n')) --end;
  size_t begin = end;
  while (begin > 0 && is_identifier_char(text[begin - 1])) --begin;
  return text.substr(begin, end - begin);
}

// The name a marked declaration declares: the function, the variable, or
// the variable holding a function pointer ("(*name)(...)").
std::string declared_name(const std::string& declaration) {
  const size_t paren = declaration.find('(');
  if (paren != std::string::npos && declaration.compare(paren, 2, "(*") == 0) {
    size_t end = paren + 2;
    while (end < declaration.size() && is_identifier_char(declaration[end])) ++end;
    return declaration.substr(paren + 2, end - paren - 2);
  }
  if (paren != std::string::npos) return identifier_before(declaration, paren);
  const size_t stop = declaration.find_first_of("[=");
  return identifier_before(declaration, stop == std::string::npos ? declaration.size() : stop);
}

// Every name a source text marks as a test seam. A marker in a comment or in
// the macro's own definition declares nothing; a declaration may continue on
// the following lines up to its ';' or '{'.
std::vector<std::string> seams_marked_in(const std::string& text) {
  std::vector<std::string> names;
  size_t at = 0;
  while ((at = text.find(kMarker, at)) != std::string::npos) {
    const size_t line_start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    const std::string before = text.substr(line_start, at - line_start);
    const size_t first = before.find_first_not_of(" \t");
    const bool comment = before.find("//") != std::string::npos ||
                         (before.find("/*") != std::string::npos && before.find("*/") == std::string::npos) ||
                         (first != std::string::npos && before[first] == '*');
    const bool directive = first != std::string::npos && before[first] == '#';
    at += std::string(kMarker).size();
    if (comment || directive) continue;
    const size_t end = text.find_first_of(";{", at);
    const std::string name =
        declared_name(text.substr(at, (end == std::string::npos ? text.size() : end) - at));
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every seam marked in the runtime's sources.
std::set<std::string> marked_seams() {
  std::set<std::string> names;
  const fs::path src = fs::path(test_paths::source_dir()).parent_path() / "src";
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(src)) {
    const std::string ext = e.path().extension().string();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c")) continue;
    for (const std::string& name : seams_marked_in(read_file(e.path()))) names.insert(name);
  }
  return names;
}

// The unqualified name of a demangled symbol ("ns::f(int)" gives "f").
std::string base_name(const std::string& demangled) {
  std::string name = demangled.substr(0, demangled.find('('));
  const size_t scope = name.rfind("::");
  return scope == std::string::npos ? name : name.substr(scope + 2);
}

// The unqualified names of the executable's defined dynamic symbols; empty
// when the table could not be read.
std::set<std::string> dynamic_symbols(const char* executable) {
  test_support::TempDir dir("product-exports");
  std::set<std::string> names;
  for (const auto& symbol : test_files::dynamic_symbols(SKARVEL_NM, executable, dir.path() / "nm.txt", true))
    names.insert(base_name(symbol.second));
  return names;
}

struct MarkerCase {
  const char* text;
  std::vector<std::string> names;
};

TEST(ProductExports, EveryDeclarationFormNamesItsSeam) {
  const MarkerCase cases[] = {
      {"SKARVEL_TEST_SEAM void rewind_reset_for_tests(void);", {"rewind_reset_for_tests"}},
      {"extern \"C\" SKARVEL_TEST_SEAM u32 gte_test_gc_generation(void);", {"gte_test_gc_generation"}},
      {"  SKARVEL_TEST_SEAM void pin_portable(bool pinned);", {"pin_portable"}},
      {"SKARVEL_TEST_SEAM void note(const Attempt& failure,\n    const char* detail);", {"note"}},
      {"SKARVEL_TEST_SEAM extern int g_fail_at;", {"g_fail_at"}},
      {"SKARVEL_TEST_SEAM extern int g_table[4];", {"g_table"}},
      {"SKARVEL_TEST_SEAM extern u64 (*g_counter)(void);", {"g_counter"}},
      {"SKARVEL_TEST_SEAM extern void (*g_before_swap)(int w, int h);", {"g_before_swap"}},
      {"SKARVEL_TEST_SEAM void set_writer(long (*fn)(int));", {"set_writer"}},
      {"SKARVEL_TEST_SEAM int g_limit = 3;", {"g_limit"}},
      {"SKARVEL_TEST_SEAM void set_clock(ClockFn f) { s_clock = f; }", {"set_clock"}},
      // Mentions that declare nothing.
      {"#define SKARVEL_TEST_SEAM [[gnu::visibility(\"hidden\")]]", {}},
      {"// `extern \"C\" SKARVEL_TEST_SEAM ...`", {}},
      {"int x;  // SKARVEL_TEST_SEAM void y(void);", {}},
      {"/* SKARVEL_TEST_SEAM void y(void); */", {}},
      {" * SKARVEL_TEST_SEAM void y(void);", {}},
      {"void plain(void);", {}},
      // Two seams in one text, the second after an unmarked declaration.
      {"SKARVEL_TEST_SEAM void a(void);\nvoid b(void);\nSKARVEL_TEST_SEAM void c(int);", {"a", "c"}},
  };
  for (const MarkerCase& c : cases) EXPECT_EQ(seams_marked_in(c.text), c.names) << c.text;
}

// The scan of the real tree reads each form the tree uses.
TEST(ProductExports, TheTreesSeamsAreFound) {
  const std::set<std::string> seams = marked_seams();
  for (const char* name : {"debug_png_set_encode_failure", "host_player_notice_set_box", "pin_portable",
                           "g_gl_fail_surface_at_scale", "g_gl_before_swap", "mod_clear_plugins_for_tests",
                           "debug_server_set_command_table", "launcher_backend_set_frame_hook",
                           "overlay_loader_set_log_tap", "netplay_front_reset"})
    EXPECT_EQ(seams.count(name), 1u) << name;
}

struct Product {
  const char* label;
  const char* path;
};
const Product kProducts[] = {{"setup host", SKARVEL_PRODUCT}, {"game executable", SKARVEL_GAME_PRODUCT}};

TEST(ProductExports, NoMarkedSeamIsADynamicSymbol) {
#if defined(SKARVEL_TEST_SEAMS_EXPORTED)
  GTEST_SKIP() << "this build exports the test seams for its shared test runtime; the plain build checks the table";
#endif
  const std::set<std::string> seams = marked_seams();
  ASSERT_FALSE(seams.empty());
  for (const Product& p : kProducts) {
    const std::set<std::string> exported = dynamic_symbols(p.path);
    // The table was read: entry points the modules bind to are in it.
    ASSERT_EQ(exported.count("psx_bios_register"), 1u) << p.label;
    ASSERT_EQ(exported.count("debug_server_log_probe"), 1u) << p.label;
    for (const std::string& seam : seams) EXPECT_EQ(exported.count(seam), 0u) << p.label << ": " << seam;
  }
}

// Outside tools and plug-ins link against start-up's codegen entry points by
// these plain C names, in both forms of the product.
TEST(ProductExports, StartUpEntryPointsKeepTheirCNames) {
  for (const Product& p : kProducts) {
    test_support::TempDir dir("product-exports");
    const std::set<std::string> defined = test_files::exported_functions(SKARVEL_NM, p.path, dir.path() / "nm.txt");
    ASSERT_EQ(defined.count("psx_bios_register"), 1u) << p.label;
    for (const char* name : {"psx_game_codegen_forward_if_built", "trelvan_codegen_host_forward_if_built",
                             "psx_game_codegen_relaunch_or_exit", "trelvan_codegen_host_relaunch_or_exit"})
      EXPECT_EQ(defined.count(name), 1u) << p.label << ": " << name;
  }
}

// A seam named by the convention but left unmarked is caught too.
TEST(ProductExports, NoExportedNameIsATestReset) {
#if defined(SKARVEL_TEST_SEAMS_EXPORTED)
  GTEST_SKIP() << "this build exports the test seams for its shared test runtime; the plain build checks the table";
#endif
  for (const Product& p : kProducts) {
    const std::set<std::string> exported = dynamic_symbols(p.path);
    ASSERT_FALSE(exported.empty()) << p.label;
    for (const std::string& name : exported) {
      EXPECT_EQ(name.find("_for_test"), std::string::npos) << p.label << ": " << name;
    }
  }
}

}  // namespace
