// A bounded printf-style appender for the interpreter side's JSON writers:
// once the buffer is full, later pieces are dropped and length equals size.
#pragma once
#include <cstdarg>
#include <cstdio>

struct DyncodeJsonOut {
  char* buffer;
  int size;
  int length;
  void put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (length >= size) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + length, static_cast<size_t>(size - length), format, args);
    va_end(args);
    length = (n < 0 || n >= size - length) ? size : length + n;
  }
  int remaining() const { return size - length; }
};
