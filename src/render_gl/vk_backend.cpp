// The Vulkan drawing backend: none in this build. Kept apart from the
// presenter so a program that swaps in its own backend table does not also
// take the presenter's entries.
#include "render_gl/vk_presenter.h"

const GrBackend* vk_backend_get(void) { return nullptr; }
