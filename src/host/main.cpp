// Program entry. The full start-up order (configuration, launcher, BIOS and
// disc resolution, device initialisation, the guest scheduler) is assembled
// here as the subsystems it calls come into being.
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
  std::printf("trelvan: the game session is not available in this build yet\n");
  return 0;
}
