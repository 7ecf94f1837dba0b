// The runtime's orderly stop at the end of a session (or before the process
// exits on a window close): input, netplay, rewind, cards, the overlay
// services, audio and the controller, then the debug server last so tools
// stay connected until everything else has stopped.
#pragma once
#include "host/session_hooks.h"

// Clears and closes the audio device when one is open and frees the
// resampler's buffers when it owns them.
void session_release_audio(void);
