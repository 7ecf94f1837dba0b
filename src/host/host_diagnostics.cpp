// No stack sampler runs in this build, so the profile writes nothing.
#include "host/host_diagnostics.h"

int stack_profile_json(char*, int) { return 0; }
