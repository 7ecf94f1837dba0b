// The trap path: the reason goes to psx_crash.txt in the working directory,
// then the machine stops through the fatal halt (which writes the reports).
#include "core/fatal_halt.h"

#include <cstdio>

void trap_crash(const char* message) {
  if (FILE* f = std::fopen("psx_crash.txt", "w")) {
    std::fprintf(f, "%s\n", message ? message : "");
    std::fclose(f);
  }
  psx_fatal_halt(message);
}
