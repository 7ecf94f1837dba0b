// Stands in for the built game in the relaunch tests: writes its arguments,
// working folder and environment, one per line, to the file named by
// RELAUNCH_RECORD, and exits with status 0.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern char** environ;

int main(int argc, char** argv) {
    const char* record = std::getenv("RELAUNCH_RECORD");
    if (!record) return 3;
    FILE* f = std::fopen(record, "w");
    if (!f) return 4;
    for (int i = 0; i < argc; ++i) std::fprintf(f, "arg=%s\n", argv[i]);
    char cwd[4096];
    std::fprintf(f, "cwd=%s\n", getcwd(cwd, sizeof cwd) ? cwd : "");
    for (char** e = environ; *e; ++e) std::fprintf(f, "env=%s\n", *e);
    return std::fclose(f) == 0 ? 0 : 5;
}
