/*
 * Fills a buffer by looping positional reads, and upper-cases or compares names byte by byte
 * through one shared fold that changes only a to z.
 */
#include "devices/disc_bytes.h"

#include <errno.h>
#include <unistd.h>

namespace TrelvanV4 {

bool disc_pread_all(int fd, u64 offset, void* dst, size_t len) {
    u8* out = static_cast<u8*>(dst);
    while (len > 0) {
        const ssize_t n = ::pread(fd, out, len, off_t(offset));
        // A signal arriving mid-read (a timer, a resize) is not a disc fault.
        if (n < 0 && errno == EINTR) continue;
        // Bytes from earlier passes stay in dst, so a false return can leave it partly
        // overwritten.
        if (n <= 0) return false;
        out += n;
        offset += u64(n);
        len -= size_t(n);
    }
    return true;
}

std::string disc_ascii_upper_copy(std::string s) {
    for (char& c : s) c = disc_ascii_upper(c);
    return s;
}

bool disc_ascii_equals_ci(const std::string& a, const std::string& b) {
    // Folding keeps the length, so unequal sizes settle it and b[i] stays in range.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (disc_ascii_upper(a[i]) != disc_ascii_upper(b[i])) return false;
    return true;
}

}  // namespace TrelvanV4
