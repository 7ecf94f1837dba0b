// The trap path: the reason goes to psx_crash.txt in the working directory,
// then the machine stops through the fatal halt (which writes the reports).
#include "core/fatal_halt.h"

#include <cstdio>

#include "core/diag_file.h"

void trap_crash(const char* message) {
  const char* text = message ? message : "";
  // Through the checked writer: a link or a FIFO at the name is never
  // written through or waited on.
  const bool written = diag_write_file_with("psx_crash.txt", [text](std::FILE* f) {
    return std::fputs(text, f) >= 0 && std::fputc('\n', f) != EOF;
  });
  if (!written) diag_say_unwritten("psx_crash.txt");
  psx_fatal_halt(message);
}
