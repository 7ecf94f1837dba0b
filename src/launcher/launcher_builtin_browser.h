// The launcher's built-in file browser: what it lists for the open request
// in g_picker, its pattern filter, and how a request ends. The frame draws it
// with draw_builtin_rom_picker_contents (launcher_views.h). Main thread.
#pragma once
#include <string>
#include <vector>

namespace TrelvanV4 {

// One row of the listing.
struct PickerEntry {
  std::string path;  // the folder joined with the entry's name
  bool dir = false;
};

// Whether a file passes the open request's patterns: ASCII case aside, an
// empty pattern, "*" and "*.*" take every name, "*<tail>" a name ending in
// <tail>, any other pattern only that whole name. No patterns: every file.
bool builtin_picker_matches(const char* path);

// The folder's entries for the open request: folders (also through links),
// then, unless it chooses a folder, the regular files that match; folders
// first, then by name in lower case. Entries whose kind cannot be read (a
// dangling link, a link loop) are left out. False, with `out` empty, when
// the folder cannot be opened.
bool builtin_picker_list(const char* folder, std::vector<PickerEntry>* out);

// Ends the open request: the browser is closed and reset first, then the
// completion gets the path (null: cancelled); it may open the next request.
void builtin_picker_finish(const char* path);

}  // namespace TrelvanV4
