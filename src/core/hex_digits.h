// One hexadecimal digit's value, either case; -1 for any other character.
// The one rule every text reader of hex keys, addresses and bytes uses.
#pragma once

constexpr int psx_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
