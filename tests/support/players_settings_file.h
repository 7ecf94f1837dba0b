// A settings.toml as a player writes it by hand: keys of the writer's as
// dotted keys, a quoted key with an escape, keys of their own, comments, an
// inline table, "skip_launcher" with a comment of its own and arrays of
// tables. A save must keep every one of these lines.
#pragma once

namespace test_support {

inline constexpr const char* kPlayersSettingsFile =
    "# my settings\n"
    "video.scanlines = true   # dotted\n"
    "\"tab\\tkey\" = 3\n"
    "my_key = 1\n"
    "colors = { fg = \"red\", bg = \"black\" }  # inline\n"
    "\n"
    "[launcher]\n"
    "skip_launcher = false   # keep me\n"
    "\n"
    "[[profiles]]\n"
    "name = \"a\"\n"
    "[[profiles]]\n"
    "name = \"b\"  # second\n";

}  // namespace test_support
