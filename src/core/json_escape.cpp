// JSON string escaping (see json_escape.h).
#include "core/json_escape.h"

size_t json_escape_byte(unsigned char c, char out[kJsonEscapeMaxBytes]) {
    char short_form = 0;
    switch (c) {
    case '"': short_form = '"'; break;
    case '\\': short_form = '\\'; break;
    case '\n': short_form = 'n'; break;
    case '\r': short_form = 'r'; break;
    case '\t': short_form = 't'; break;
    case '\b': short_form = 'b'; break;
    case '\f': short_form = 'f'; break;
    default: break;
    }
    if (short_form) {
        out[0] = '\\';
        out[1] = short_form;
        return 2;
    }
    if (c < 0x20) {
        static const char kHex[] = "0123456789abcdef";
        out[0] = '\\';
        out[1] = 'u';
        out[2] = '0';
        out[3] = '0';
        out[4] = kHex[c >> 4];
        out[5] = kHex[c & 0xF];
        return 6;
    }
    out[0] = static_cast<char>(c);
    return 1;
}

void json_escape_append(std::string& out, std::string_view text) {
    char piece[kJsonEscapeMaxBytes];
    // Both arguments are evaluated before append runs, so piece is already filled when it is read.
    for (unsigned char c : text) out.append(piece, json_escape_byte(c, piece));
}

size_t json_escape_bounded(char* out, size_t cap, std::string_view text) {
    char piece[kJsonEscapeMaxBytes];
    size_t total = 0, used = 0;
    // Starting as cut when cap is 0 keeps cap - 1 below from wrapping around.
    bool cut = cap == 0;
    for (unsigned char c : text) {
        const size_t n = json_escape_byte(c, piece);
        total += n;
        // Later bytes still count towards total, but a shorter one must not slip in after the gap.
        if (cut) continue;
        // With cap 4, "ab" and a line feed need 2 + 2 > 3, so "ab" is kept and 4 returned.
        if (used + n > cap - 1) {
            cut = true;
            continue;
        }
        for (size_t i = 0; i < n; ++i) out[used + i] = piece[i];
        used += n;
    }
    if (cap >= 1) out[used] = '\0';
    return total;
}
