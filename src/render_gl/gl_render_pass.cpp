// Until render passes keep generations none is ever valid: nothing is
// promoted and every generation present declines.
#include "render_gl/gl_render_pass.h"

int pass_gen_back_pending(int*, RenderPassFlipDesc*) { return 0; }
void pass_gen_drop_front(void) {}
void pass_gen_invalidate_both(void) {}
void pass_gen_promote(double, double) {}
int pass_gen_present(u64) { return 0; }
