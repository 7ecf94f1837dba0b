// The SDL renderer present's screenshot step: after the picture and the
// on-screen display are drawn and before the present, a pending shot request
// reads the render target back and writes it as PNG.
#pragma once

struct SDL_Renderer;

extern "C" {
// Nothing happens without a pending request. Otherwise the result (1 only
// when the file was written and closed cleanly) is reported through
// present_shot_done, which also advances the sequence number.
void sdl_present_screenshot(SDL_Renderer* renderer);
}
