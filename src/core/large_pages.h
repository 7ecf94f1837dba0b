// Advice that a large buffer filled once, front to back, be backed by huge
// pages: on virtual machines the first touch of each 4 KiB page costs more
// than copying into it. Only the whole pages inside the range are advised;
// the advice is a hint and does nothing where the system has none.
#pragma once
#include <cstddef>

void host_advise_large_pages(void* data, size_t length);
