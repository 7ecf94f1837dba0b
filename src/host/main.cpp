// Program entry: the whole run lives in the host library so tests can drive
// the same sequence.
#include "host/host_startup.h"

int main(int argc, char** argv) { return host_main(argc, argv); }
