// Building URLs from local text: the one percent-encoder the launcher uses
// for every byte that may not appear bare in a URL.
#pragma once
#include <string>
#include <string_view>

namespace TrelvanV4 {

// Appends `bytes` to `out`, keeping ASCII letters, digits, "-", ".", "_",
// "~" and the bytes listed in `keep`; every other byte (0x80 and above too)
// becomes "%" and two upper-case hexadecimal digits.
void launcher_percent_encode(std::string_view bytes, std::string_view keep, std::string* out);

}  // namespace TrelvanV4
