// A folder the program makes on its first use (the cards' folder, a texture
// pack's dumps) is made only where its parent already is. A folder whose
// parent is gone (a medium pulled, a folder the player removed) is not made
// again: whatever it would hold would land under a bare mount point or in a
// place the player no longer looks, and the player's files would look lost.
#pragma once

#include <string>

namespace TrelvanV4 {

// True when `path` is a folder (a link to one counts: whether links are
// followed is the caller's question) or was made now as one folder inside an
// existing folder; false with errno set otherwise: ENOENT when its parent is
// missing, ENOTDIR when something else holds its name. *made (when given)
// tells whether this call made it. A parent the process may not add to (a
// read-only medium) is refused with its errno before any make is tried.
bool folder_make_first_use(const std::string& path, bool* made = nullptr);

// What folder_make_first_use would answer, without making anything: 0 when
// `path` is a folder or would be made, else the errno it would leave. What a
// page shows of a folder the run makes later is read from here.
int folder_first_use_refusal(const std::string& path);

// The player's words for a refusal of folder_make_first_use: a missing
// parent is a folder that is gone, anything else the system's reason.
const char* folder_first_use_reason(int err);

}  // namespace TrelvanV4
