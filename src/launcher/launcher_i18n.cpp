/*
 * Reports English and passes text through untranslated, null becoming empty.
 */
#include "launcher/launcher_i18n.h"

namespace TrelvanV4 {

const char* launcher_i18n_language() { return "en"; }

const char* launcher_i18n_text(const char* text) { return text ? text : ""; }

}  // namespace TrelvanV4
