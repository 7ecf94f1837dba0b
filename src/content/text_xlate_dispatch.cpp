// The translation hook run at every guest dispatch. Its own object, so the
// dispatcher does not pull in the rest of the content hooks: no tables are
// loaded yet, so there is nothing to translate.
#include "content/content_hooks.h"

void text_xlate_on_dispatch(CPUState* ctx, u32 pc) { (void)ctx, (void)pc; }
