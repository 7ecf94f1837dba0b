/* A launcher written in C over the mod provider table: it reads every record
 * the Mods view reads and performs every edit, commit and query the table
 * offers, through the shared header alone. The tests compare what it saw. */
#pragma once
#include <stddef.h>

#include "launcher/launcher_mod_provider.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The ids a session's edits name. */
typedef struct CLauncherScript {
  const char* archive;         /* installed first */
  const char* legacy_package;  /* switched on, and one option set */
  const char* legacy_option;
  const char* legacy_value;
  const char* package;         /* a feature-style package */
  const char* feature;         /* switched on, one option and one file set */
  const char* option;
  const char* value;
  const char* resource;
  const char* resource_path;
  const char* select_version;  /* selected for `package` */
  const char* remove_version;  /* removed from `package` */
  const char* disc;            /* committed, plain and for netplay */
} CLauncherScript;

/* Lists everything into `out` (one line per record, truncated at `cap`). */
void c_launcher_list(const RiravuLauncherCModProvider* p, char* out, size_t cap);

/* Runs the script's edits and commits, one line per call with its result and
 * the error text after it, and lists the null slots first. */
void c_launcher_session(const RiravuLauncherCModProvider* p, const CLauncherScript* s, char* out, size_t cap);

#ifdef __cplusplus
}
#endif
