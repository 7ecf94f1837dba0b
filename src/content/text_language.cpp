// The translation language switch, apart from the GPU-facing hooks so that a
// program replacing those does not also receive this one.
#include "content/content_hooks.h"

void text_xlate_set_language(const char* code) { (void)code; }
