// Message box text is wrapped so that a box fits the screen: SDL's boxes are
// as wide as their longest line. Once under Xvfb, a virtual pad's A closes a
// box as its OK would, also before anything has started the controllers,
// and an A already held when it opened does not; the desktop's file
// chooser asked for with no launcher window is cancelled by the pad alike.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "frontend/sdl_message_box.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/virtual_controller.h"
#include "support/xvfb_child.h"

namespace {

// The text with each line break turned back into the space it replaced.
std::string joined(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// True when a word of `text` has more than `columns` characters.
bool has_word_wider_than(const std::string& text, size_t columns) {
  size_t word = 0;
  for (const char c : text) {
    if (c == ' ' || c == '\n') {
      word = 0;
    } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++word > columns) {
      return true;
    }
  }
  return false;
}

TEST(SdlMessageBox, LinesAreWrappedAtTheWidth) {
  const std::string ninety(kPsxSdlBoxLineChars, 'a');
  const std::string e_acute = "\xC3\xA9";  // two bytes, one character
  std::string accented;
  for (size_t i = 0; i < kPsxSdlBoxLineChars; ++i) accented += e_acute;
  std::string cjk;
  for (int i = 0; i < 100; ++i) cjk += "\xE6\xBC\xA2";  // U+6F22, three bytes
  const std::string setup_host_notice =
      "Start it from inside the game's code generator project (the folder holding game.toml and "
      "trelvan/trelvan_cli.py, or a folder below it), or set SKARVEL_PROJECT_ROOT to that folder. Then open the "
      "launcher and choose Generate & rebuild there. To open the launcher, start this program with --launcher and "
      "PSX_FORCE_IMGUI_LAUNCHER=1 in its environment, as `make run` in the source checkout does.";
  struct Row {
    const char* name;
    std::string text;
    size_t columns;
    std::string want;  // "" : only the width and the words are checked
    bool fit = false;  // wrapped by the box font's width, not by characters
  } rows[] = {
      {"empty", "", 10, ""},
      {"a line at the width stays", "aaaa bbbbb", 10, "aaaa bbbbb"},
      {"one more breaks at the space", "aaaa bbbbbb", 10, "aaaa\nbbbbbb"},
      {"line breaks already there are kept", "ab\n\ncd", 10, "ab\n\ncd"},
      {"each paragraph wraps on its own", "aaa bbb\nccc ddd eee", 7, "aaa bbb\nccc ddd\neee"},
      {"a word longer than a line is cut", "xx " + std::string(25, 'w'), 10,
       "xx\n" + std::string(10, 'w') + "\n" + std::string(10, 'w') + "\n" + std::string(5, 'w')},
      {"a word exactly a line long is not cut", std::string(10, 'w') + " z", 10, std::string(10, 'w') + "\nz"},
      {"characters are counted, not bytes", "\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9", 5,
       "\xC3\xA9\xC3\xA9\xC3\xA9 \xC3\xA9"},
      {"a cut never splits a character", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9\n\xC3\xA9"},
      {"the default width: the last that fits", ninety, kPsxSdlBoxLineChars, ninety},
      {"the default width: the first that does not", ninety + "a", kPsxSdlBoxLineChars, ninety + "\na"},
      {"wide characters at the default width", accented, kPsxSdlBoxLineChars, accented},
      {"the setup host's first notice", setup_host_notice, kPsxSdlBoxLineChars, ""},
      // By the font's width: ordinary text as wide as before, a path of
      // capitals (12.3 pixels each) or of CJK characters (13.3) in shorter
      // lines, so the box and its OK button stay on a 1024-pixel screen.
      {"fit: lowercase, the last that fits", ninety, 90, ninety, true},
      {"fit: lowercase, the first that does not", ninety + "a", 90, ninety + "\na", true},
      {"fit: accented small letters", accented, 90, accented, true},
      {"fit: a path of capitals", "/MEDIA/" + std::string(120, 'W') + "/GAME.CUE", 49, "", true},
      {"fit: CJK characters", cjk, 42, "", true},
      {"fit: the setup host's first notice", setup_host_notice, kPsxSdlBoxLineChars, "", true},
      // Text that is not UTF-8 is refused whole by the box helpers: each byte
      // that begins no character is shown as U+FFFD, the rest kept.
      {"fit: a Latin-1 byte in a folder's name", "/home/caf\xE9/settings.toml", 90,
       "/home/caf\xEF\xBF\xBD/settings.toml", true},
      {"fit: an overlong slash", "a\xC0\xAF" "b", 90, "a\xEF\xBF\xBD\xEF\xBF\xBD" "b", true},
      {"fit: a surrogate", "\xED\xA0\x80", 90, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {"fit: the last code point kept", "\xF4\x8F\xBF\xBF", 90, "\xF4\x8F\xBF\xBF", true},
      {"fit: the first past it", "\xF4\x90\x80\x80", 90,
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", true},
      {"fit: a character cut at the end", "ab\xE6\xBC", 90, "ab\xEF\xBF\xBD\xEF\xBF\xBD", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string wrapped =
        r.fit ? psx_sdl_box_fit(r.text.c_str()) : psx_sdl_box_wrap(r.text.c_str(), r.columns);
    if (!r.want.empty() || r.text.empty()) {
      EXPECT_EQ(wrapped, r.want);
    }
    EXPECT_LE(psx_sdl_box_longest_line(wrapped.c_str()), r.columns);
    if (r.fit) {
      EXPECT_LE(psx_sdl_box_line_pixels(wrapped.c_str()), kPsxSdlBoxLinePixels);
    }
    // Wrapping again changes nothing, and only spaces became line breaks
    // (a cut word aside).
    EXPECT_EQ(r.fit ? psx_sdl_box_fit(wrapped.c_str()) : psx_sdl_box_wrap(wrapped.c_str(), r.columns), wrapped);
    if (!has_word_wider_than(r.text, r.columns)) {
      EXPECT_EQ(joined(wrapped), joined(r.fit ? psx_sdl_box_valid_utf8(r.text.c_str()) : r.text));
    }
  }
  EXPECT_EQ(psx_sdl_box_longest_line(setup_host_notice.c_str()), 390u) << "the line measured 2,684 pixels";
  EXPECT_EQ(psx_sdl_box_longest_line("ab\n\xC3\xA9\xC3\xA9\xC3\xA9\n"), 3u);
  EXPECT_EQ(psx_sdl_box_longest_line(nullptr), 0u);
  EXPECT_EQ(psx_sdl_box_wrap(nullptr), "");
}

// A child of this process (the box's helper), 0 none; `comm` takes its name.
pid_t child_of_self(std::string* comm = nullptr) {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    FILE* f = std::fopen((e.path() / "stat").c_str(), "r");
    if (!f) continue;
    char buf[512] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const std::string stat(buf, n);
    const size_t close = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    if (close != std::string::npos && std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 &&
        state != 'Z' && ppid == getpid()) {
      if (comm) *comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
      return pid_t(std::stoi(name));
    }
  }
  return 0;
}

TEST(SdlMessageBoxPadTest, DISABLED_APadClosesTheBoxUnderXvfb) {
  if (!std::getenv("SKARVEL_BOX_XVFB_CHILD")) GTEST_SKIP() << "runs under xvfb-run only";
  test_support::ScopedEnv no_driver("SDL_VIDEODRIVER", nullptr);
  // The virtual pad lives in the joystick subsystem; each row starts what
  // the run has up when its box opens.
  ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
  SDL_VirtualJoystickDesc d = test_support::virtual_controller_desc();
  d.name = "Box Pad";
  const int index = SDL_JoystickAttachVirtualEx(&d);
  ASSERT_GE(index, 0) << SDL_GetError();
  ASSERT_GE(SDL_GameControllerAddMapping(test_support::full_controller_mapping(index, d.name).c_str()), 0);
  SDL_Joystick* j = SDL_JoystickOpen(index);
  ASSERT_NE(j, nullptr);
  constexpr Uint32 kAfterTheLauncher = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER;
  const struct {
    const char* name;
    bool held_at_open;
    Uint32 up;  // SDL's subsystems up as the box opens, besides the pad's
    bool file_chooser = false;  // the desktop's file chooser rather than a box
  } rows[] = {
      {"A pressed while the box is open", false, kAfterTheLauncher},
      {"A held as it opened, then pressed again", true, kAfterTheLauncher},
      // No launcher window (--no-launcher, or the launcher skipped): the box
      // opens the controllers itself, and closes them after.
      {"A pressed with neither the video nor the game controllers up", false, 0},
      {"the next such box, the controllers opened again", false, 0},
      {"the desktop's file chooser, with no launcher", false, 0, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(SDL_InitSubSystem(r.up), 0) << SDL_GetError();
    SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, r.held_at_open ? 1 : 0);
    SDL_GameControllerUpdate();
    std::atomic<bool> done{false};
    std::atomic<bool> open_while_held{false};
    std::string helper;  // the name of the helper that showed the box
    std::thread pad([&] {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (!child_of_self(&helper)) {
        if (std::chrono::steady_clock::now() > limit) {
          std::fprintf(stderr, "no box was shown\n");
          _exit(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      child_of_self(&helper);  // by now past its exec
      if (r.held_at_open) {
        open_while_held = child_of_self() != 0;
        SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
      SDL_JoystickSetVirtualButton(j, SDL_CONTROLLER_BUTTON_A, 1);
      for (int i = 0; i < 3000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!done) {
        std::fprintf(stderr, "the pad did not close the box\n");
        _exit(4);
      }
    });
    if (r.file_chooser) {
      // zenity's file chooser, as a start with no launcher window asks for
      // a disc: the pad cancels it.
      PsxPadEndsDialog watch;
      const pid_t chooser = test_support::spawn_tool({"zenity", "--file-selection", "--title=skarvel-pad-box"});
      ASSERT_GT(chooser, 0);
      int status = 0;
      while (waitpid(chooser, &status, 0) < 0 && errno == EINTR) {
      }
      EXPECT_FALSE(watch.finish());
      EXPECT_TRUE(watch.closed_by_pad());
    } else {
      EXPECT_EQ(psx_sdl_message_box(PSX_SDL_BOX_INFO, "skarvel-pad-box", "Closed with the pad."), 0);
    }
    done = true;
    pad.join();
    // The row walks the road it was started for: SDL's own X11 box (a fork
    // of this program) where the server has a font for it, else zenity.
    const char* road = std::getenv("SKARVEL_BOX_ROAD");
    EXPECT_EQ(helper == "zenity", r.file_chooser || (road && std::string(road) == "zenity")) << helper;
    if (r.held_at_open) EXPECT_TRUE(open_while_held) << "an A held as the box opened is no answer";
    EXPECT_EQ(child_of_self(), 0) << "the helper is gone";
    EXPECT_EQ(SDL_WasInit(SDL_INIT_GAMECONTROLLER), r.up & SDL_INIT_GAMECONTROLLER)
        << "the controllers are left as the box found them";
    SDL_QuitSubSystem(r.up);
  }
  SDL_JoystickClose(j);
  SDL_JoystickDetachVirtual(index);
  SDL_Quit();
}

// A font folder for Xvfb holding one proportional 12-point face, the kind
// SDL's own X11 box asks the server for (a desktop with the usual X fonts
// has one; a bare Xvfb has none, and SDL then shows its boxes with zenity).
void write_box_font(const std::filesystem::path& dir) {
  const char* name = "-skarvel-box-medium-r-normal--12-120-75-75-p-60-iso8859-1";
  std::string bdf = std::string("STARTFONT 2.1\nFONT ") + name +
                    "\nSIZE 12 75 75\nFONTBOUNDINGBOX 6 12 0 -2\nSTARTPROPERTIES 4\nFONT_ASCENT 10\n"
                    "FONT_DESCENT 2\nDEFAULT_CHAR 32\nSPACING \"P\"\nENDPROPERTIES\nCHARS 95\n";
  for (int c = 32; c < 127; ++c) {
    bdf += "STARTCHAR c" + std::to_string(c) + "\nENCODING " + std::to_string(c) +
           "\nSWIDTH 500 0\nDWIDTH 6 0\nBBX 6 12 0 -2\nBITMAP\n";
    for (int row = 0; row < 12; ++row) bdf += c == ' ' ? "00\n" : "78\n";
    bdf += "ENDCHAR\n";
  }
  bdf += "ENDFONT\n";
  FILE* f = std::fopen((dir / "box.bdf").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(bdf.c_str(), f);
  std::fclose(f);
  f = std::fopen((dir / "fonts.dir").c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fprintf(f, "1\nbox.bdf %s\n", name);
  std::fclose(f);
}

// A box closed by the pad stays closed, whichever helper SDL showed it
// with: SDL takes a helper the pad ended as a box that failed and would show
// it again through the next (its X11 box, then zenity), where A no longer
// reaches it.
TEST(SdlMessageBoxPadTest, APadClosesTheBox) {
  for (const char* tool : {"xvfb-run", "Xvfb", "zenity"})
    ASSERT_TRUE(test_support::have_tool(tool)) << tool << " is missing: scripts/setup-deps installs it";
  test_support::TempDir fonts;
  write_box_font(fonts.path());
  const std::string x11_server = "-screen 0 800x600x24 -noreset -fp " + fonts.str() + ",built-ins";
  const struct {
    const char* road;
    std::string server;
  } rows[] = {
      {"x11", x11_server},
      {"zenity", "-screen 0 800x600x24 -noreset -fp built-ins"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.road);
    test_support::ScopedEnv road("SKARVEL_BOX_ROAD", r.road);
    std::string output;
    const int rc = test_support::run_self_under_xvfb("SdlMessageBoxPadTest.DISABLED_APadClosesTheBoxUnderXvfb",
                                                     "SKARVEL_BOX_XVFB_CHILD", &output, r.server.c_str());
    EXPECT_EQ(rc, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
  }
}

}  // namespace
