// The launcher's translation hooks. Every text a view draws passes through
// launcher_i18n_text, so a translated build changes only these two functions;
// this program ships English only.
#pragma once

namespace TrelvanV4 {

// The language the launcher draws in: "en".
const char* launcher_i18n_language();
// The text to draw for `text`: the text itself, "" for null.
const char* launcher_i18n_text(const char* text);

}  // namespace TrelvanV4
