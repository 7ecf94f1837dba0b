#include "launcher/launcher_blank_card.h"

#include "devices/memcard.h"

int zevidivo_memcard_format_file(const char* path) { return memcard_format_file(path); }
