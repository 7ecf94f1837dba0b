// Program entry. Start-up (configuration, launcher, BIOS and disc resolution,
// device initialisation, the guest scheduler) grows here; today the program
// only reports what it is.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::printf("usage: %s [--bios PATH] [--disc PATH] [--game PATH] [options] [BIOS]\n", argv[0]);
      return 0;
    }
  }
  std::printf("usage: %s [--bios PATH] [--disc PATH] [--game PATH] [options] [BIOS]\n", argv[0]);
  std::printf("trelvan: no game session can start yet: this build has no launcher or start-up sequence\n");
  return 0;
}
