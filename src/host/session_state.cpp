// What the bring-up decided lives apart from the bring-up itself: the present
// paths read the render-mode flags every frame, and a program that presents
// must not drag the whole session start into its link.
#include "host/session_bringup.h"

namespace TrelvanV4 {

SessionState g_session;

}  // namespace TrelvanV4
