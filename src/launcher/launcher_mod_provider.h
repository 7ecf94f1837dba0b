/* The table of functions the launcher's Mods view reaches the mod catalogue
 * through, and the fixed-size records its getters fill. The launcher is a
 * console-generic library that never sees the catalogue itself, so this is a
 * plain C contract: field order, widths and text capacities never change, and
 * both the C launcher side and the C++ host include this one header.
 *
 * Conventions every table follows:
 * - every function receives the table's `user` pointer first;
 * - any slot may be null, and the launcher skips what a null slot serves;
 * - texts are NUL-terminated and truncated silently to their capacity;
 * - a getter zeroes the whole record before writing it and returns 1, or
 *   returns 0 and leaves the record untouched;
 * - actions return 1 for success and 0 for failure; after a failure `error`
 *   says why. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifndef __cplusplus
#include <assert.h> /* static_assert in C11 */
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Text capacities, terminating NUL included. */
#define RIRAVU_MOD_ID_CAP 96
#define RIRAVU_MOD_VERSION_CAP 32
#define RIRAVU_MOD_NAME_CAP 128
#define RIRAVU_MOD_AUTHOR_CAP 96
#define RIRAVU_MOD_DESCRIPTION_CAP 512
#define RIRAVU_MOD_LICENSE_CAP 64
#define RIRAVU_MOD_SOURCE_NAME_CAP 128
#define RIRAVU_MOD_URL_CAP 256
#define RIRAVU_MOD_NOTICE_CAP 256
#define RIRAVU_MOD_LABEL_CAP 128
#define RIRAVU_MOD_GROUP_CAP 96
#define RIRAVU_MOD_VALUE_CAP 128
#define RIRAVU_MOD_FEATURE_DIAGNOSTIC_CAP 256
#define RIRAVU_MOD_RESOURCE_NAME_CAP 192
#define RIRAVU_MOD_MESSAGE_CAP 512
#define RIRAVU_MOD_PATH_CAP 1024
#define RIRAVU_MOD_STATUS_CAP 256
#define RIRAVU_MOD_PATTERNS_CAP 128
#define RIRAVU_MOD_FORMAT_CAP 64
#define RIRAVU_MOD_LINK_NAME_CAP 64
/* A package or feature record carries at most this many author links. */
#define RIRAVU_MOD_AUTHOR_LINKS_MAX 8

/* Option types as the launcher draws them; 3 (text) is never reported by
 * this program's provider. */
#define RIRAVU_MOD_OPTION_BOOLEAN 0
#define RIRAVU_MOD_OPTION_CHOICE 1
#define RIRAVU_MOD_OPTION_INTEGER 2
#define RIRAVU_MOD_OPTION_TEXT 3

/* Every diagnostic this provider reports is an error. */
#define RIRAVU_MOD_SEVERITY_ERROR 2

typedef struct RiravuLauncherCModAuthorLink {
  char name[RIRAVU_MOD_LINK_NAME_CAP];
  char url[RIRAVU_MOD_URL_CAP];
} RiravuLauncherCModAuthorLink;

/* The selected version of one package. */
typedef struct RiravuLauncherCModPackage {
  char id[RIRAVU_MOD_ID_CAP];
  char version[RIRAVU_MOD_VERSION_CAP];
  char name[RIRAVU_MOD_NAME_CAP];
  char author[RIRAVU_MOD_AUTHOR_CAP];
  RiravuLauncherCModAuthorLink author_links[RIRAVU_MOD_AUTHOR_LINKS_MAX]; /* manifest order */
  int32_t author_link_count;                                              /* at most 8 */
  char description[RIRAVU_MOD_DESCRIPTION_CAP];
  char license[RIRAVU_MOD_LICENSE_CAP];
  char source_name[RIRAVU_MOD_SOURCE_NAME_CAP];
  char source_url[RIRAVU_MOD_URL_CAP];
  char notice[RIRAVU_MOD_NOTICE_CAP]; /* shown under the row while has_notice is set */
  int32_t has_enabled_feature;
  int32_t option_count; /* all features together */
  int32_t removable;    /* not in use and installed by the player */
  int32_t has_notice;
} RiravuLauncherCModPackage;

/* One catalogued version of a package. */
typedef struct RiravuLauncherCModVersion {
  char version[RIRAVU_MOD_VERSION_CAP];
  int32_t selected;  /* the version the selection resolves to */
  int32_t removable; /* 0 for the selected version in use, else 1 when installed */
} RiravuLauncherCModVersion;

/* One option of a package or of a feature. */
typedef struct RiravuLauncherCModOption {
  char id[RIRAVU_MOD_ID_CAP];
  char label[RIRAVU_MOD_LABEL_CAP];
  char description[RIRAVU_MOD_DESCRIPTION_CAP];
  char group[RIRAVU_MOD_GROUP_CAP];
  char value[RIRAVU_MOD_VALUE_CAP]; /* current value */
  char default_value[RIRAVU_MOD_VALUE_CAP];
  int32_t type; /* RIRAVU_MOD_OPTION_* */
  int64_t min;
  int64_t max;
  int64_t step;
  int32_t choice_count;
  int32_t disabled; /* switched off by its `disabled_by` option */
} RiravuLauncherCModOption;

typedef struct RiravuLauncherCModChoice {
  char value[RIRAVU_MOD_VALUE_CAP];
  char label[RIRAVU_MOD_LABEL_CAP];
} RiravuLauncherCModChoice;

/* One feature of a selected package version. */
typedef struct RiravuLauncherCModFeature {
  char id[RIRAVU_MOD_ID_CAP];
  char package_id[RIRAVU_MOD_ID_CAP];
  char package_version[RIRAVU_MOD_VERSION_CAP];
  char package_name[RIRAVU_MOD_NAME_CAP];
  char name[RIRAVU_MOD_NAME_CAP];
  char author[RIRAVU_MOD_AUTHOR_CAP]; /* the package's author when the feature names none */
  RiravuLauncherCModAuthorLink author_links[RIRAVU_MOD_AUTHOR_LINKS_MAX];
  int32_t author_link_count;
  char description[RIRAVU_MOD_DESCRIPTION_CAP];
  char source_name[RIRAVU_MOD_SOURCE_NAME_CAP];
  char source_url[RIRAVU_MOD_URL_CAP];
  char group[RIRAVU_MOD_GROUP_CAP];
  char diagnostic[RIRAVU_MOD_FEATURE_DIAGNOSTIC_CAP]; /* the first problem concerning it */
  int32_t enabled;
  int32_t option_count;
  int32_t has_diagnostic;
  int32_t camera_input; /* the feature adds live camera input */
  int32_t hidden;       /* concealed while the table's hide_hidden_features is set */
  int32_t channel;      /* 0 stable, 1 experimental, 2 developer */
} RiravuLauncherCModFeature;

/* A problem of the plan, seen from one package and feature. */
typedef struct RiravuLauncherCModDiagnostic {
  int32_t severity; /* RIRAVU_MOD_SEVERITY_ERROR */
  char resource[RIRAVU_MOD_RESOURCE_NAME_CAP];
  char message[RIRAVU_MOD_MESSAGE_CAP];
  char other_package[RIRAVU_MOD_ID_CAP];
  char other_feature[RIRAVU_MOD_ID_CAP];
} RiravuLauncherCModDiagnostic;

/* A file or folder a feature needs from the player. */
typedef struct RiravuLauncherCModResource {
  char id[RIRAVU_MOD_ID_CAP];
  char label[RIRAVU_MOD_LABEL_CAP];
  char description[RIRAVU_MOD_DESCRIPTION_CAP];
  char path[RIRAVU_MOD_PATH_CAP]; /* in effect now; may be empty */
  char status[RIRAVU_MOD_STATUS_CAP];
  char file_patterns[RIRAVU_MOD_PATTERNS_CAP];
  char file_description[RIRAVU_MOD_PATTERNS_CAP];
  int32_t required;
  int32_t exists; /* path names an existing object of the right kind */
  char format[RIRAVU_MOD_FORMAT_CAP];
} RiravuLauncherCModResource;

/* The table. Package and feature indices run from 0 to the matching count
 * minus 1 and may change after any edit, so the launcher fetches everything
 * again on every frame. */
typedef struct RiravuLauncherCModProvider {
  void* user;
  int (*package_count)(void* user);
  int (*package_get)(void* user, int index, RiravuLauncherCModPackage* out);
  int (*option_get)(void* user, const char* package_id, int index, RiravuLauncherCModOption* out);
  int (*choice_get)(void* user, const char* package_id, const char* option_id, int index,
                    RiravuLauncherCModChoice* out);
  int (*version_count)(void* user, const char* package_id);
  int (*version_get)(void* user, const char* package_id, int index, RiravuLauncherCModVersion* out);
  int (*install)(void* user, const char* archive_path);
  int (*remove)(void* user, const char* package_id, const char* version);
  int (*enable)(void* user, const char* package_id, int enabled);
  int (*select)(void* user, const char* package_id, const char* version);
  int (*set_option)(void* user, const char* package_id, const char* option_id, const char* value);
  /* Commits the selection for the disc (null reads as ""); stores it. A
   * selection that is in force but could not be stored still succeeds, with
   * `error` saying why it was not stored. */
  int (*commit)(void* user, const char* disc_path);
  /* Empty after a success (but for a commit not stored, above), the
   * failure's message after a failure; valid until the next call that
   * changes it. */
  const char* (*error)(void* user);
  int (*feature_count)(void* user);
  int (*feature_get)(void* user, int index, RiravuLauncherCModFeature* out);
  int (*feature_option_get)(void* user, const char* package_id, const char* feature_id, int index,
                            RiravuLauncherCModOption* out);
  int (*feature_choice_get)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                            int index, RiravuLauncherCModChoice* out);
  int (*feature_enable)(void* user, const char* package_id, const char* feature_id, int enabled);
  int (*feature_set_option)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                            const char* value);
  int (*diagnostic_count)(void* user, const char* package_id, const char* feature_id);
  int (*diagnostic_get)(void* user, const char* package_id, const char* feature_id, int index,
                        RiravuLauncherCModDiagnostic* out);
  /* The package file extension and the install picker's filter text; null
   * lets the launcher use its own. */
  const char* package_extension;
  const char* package_filter_description;
  /* Commits for a netplay session (null disc path reads as ""). */
  int (*commit_netplay)(void* user, const char* disc_path);
  int (*feature_resource_count)(void* user, const char* package_id, const char* feature_id);
  int (*feature_resource_get)(void* user, const char* package_id, const char* feature_id, int index,
                              RiravuLauncherCModResource* out);
  int (*feature_resource_set_path)(void* user, const char* package_id, const char* feature_id,
                                   const char* resource_id, const char* path);
  /* Packages that could not be loaded: `resource` their folder, `message`
   * why. A version the player may remove (and install again) names its id
   * in `other_package` and its version in `other_feature`, which `remove`
   * takes; both are empty for one that cannot be removed. */
  int (*load_failure_count)(void* user);
  int (*load_failure_get)(void* user, int index, RiravuLauncherCModDiagnostic* out);
  /* Non-zero: features whose `hidden` is set stay out of the launcher's lists. */
  int32_t hide_hidden_features;
  /* Stores the selections as they stand, without committing them (the
   * launcher closing without Play), so the next start shows them; nothing is
   * written when the stored ones mean the same. 0 when they could not be
   * stored, with `error` saying why. Null: a close keeps nothing. */
  int (*keep)(void* user);
} RiravuLauncherCModProvider;

/* The layouts are a contract with launchers built apart from this program. */
static_assert(sizeof(RiravuLauncherCModAuthorLink) == 320, "author link size");
static_assert(offsetof(RiravuLauncherCModAuthorLink, url) == 64, "author link url");

static_assert(sizeof(RiravuLauncherCModPackage) == 4148, "package size");
static_assert(offsetof(RiravuLauncherCModPackage, version) == 96, "package version");
static_assert(offsetof(RiravuLauncherCModPackage, name) == 128, "package name");
static_assert(offsetof(RiravuLauncherCModPackage, author) == 256, "package author");
static_assert(offsetof(RiravuLauncherCModPackage, author_links) == 352, "package author_links");
static_assert(offsetof(RiravuLauncherCModPackage, author_link_count) == 2912, "package author_link_count");
static_assert(offsetof(RiravuLauncherCModPackage, description) == 2916, "package description");
static_assert(offsetof(RiravuLauncherCModPackage, license) == 3428, "package license");
static_assert(offsetof(RiravuLauncherCModPackage, source_name) == 3492, "package source_name");
static_assert(offsetof(RiravuLauncherCModPackage, source_url) == 3620, "package source_url");
static_assert(offsetof(RiravuLauncherCModPackage, notice) == 3876, "package notice");
static_assert(offsetof(RiravuLauncherCModPackage, has_enabled_feature) == 4132, "package has_enabled_feature");
static_assert(offsetof(RiravuLauncherCModPackage, option_count) == 4136, "package option_count");
static_assert(offsetof(RiravuLauncherCModPackage, removable) == 4140, "package removable");
static_assert(offsetof(RiravuLauncherCModPackage, has_notice) == 4144, "package has_notice");

static_assert(sizeof(RiravuLauncherCModVersion) == 40, "version size");
static_assert(offsetof(RiravuLauncherCModVersion, selected) == 32, "version selected");
static_assert(offsetof(RiravuLauncherCModVersion, removable) == 36, "version removable");

static_assert(sizeof(RiravuLauncherCModOption) == 1128, "option size");
static_assert(offsetof(RiravuLauncherCModOption, label) == 96, "option label");
static_assert(offsetof(RiravuLauncherCModOption, description) == 224, "option description");
static_assert(offsetof(RiravuLauncherCModOption, group) == 736, "option group");
static_assert(offsetof(RiravuLauncherCModOption, value) == 832, "option value");
static_assert(offsetof(RiravuLauncherCModOption, default_value) == 960, "option default_value");
static_assert(offsetof(RiravuLauncherCModOption, type) == 1088, "option type");
static_assert(offsetof(RiravuLauncherCModOption, min) == 1096, "option min");
static_assert(offsetof(RiravuLauncherCModOption, max) == 1104, "option max");
static_assert(offsetof(RiravuLauncherCModOption, step) == 1112, "option step");
static_assert(offsetof(RiravuLauncherCModOption, choice_count) == 1120, "option choice_count");
static_assert(offsetof(RiravuLauncherCModOption, disabled) == 1124, "option disabled");

static_assert(sizeof(RiravuLauncherCModChoice) == 256, "choice size");
static_assert(offsetof(RiravuLauncherCModChoice, label) == 128, "choice label");

static_assert(sizeof(RiravuLauncherCModFeature) == 4412, "feature size");
static_assert(offsetof(RiravuLauncherCModFeature, package_id) == 96, "feature package_id");
static_assert(offsetof(RiravuLauncherCModFeature, package_version) == 192, "feature package_version");
static_assert(offsetof(RiravuLauncherCModFeature, package_name) == 224, "feature package_name");
static_assert(offsetof(RiravuLauncherCModFeature, name) == 352, "feature name");
static_assert(offsetof(RiravuLauncherCModFeature, author) == 480, "feature author");
static_assert(offsetof(RiravuLauncherCModFeature, author_links) == 576, "feature author_links");
static_assert(offsetof(RiravuLauncherCModFeature, author_link_count) == 3136, "feature author_link_count");
static_assert(offsetof(RiravuLauncherCModFeature, description) == 3140, "feature description");
static_assert(offsetof(RiravuLauncherCModFeature, source_name) == 3652, "feature source_name");
static_assert(offsetof(RiravuLauncherCModFeature, source_url) == 3780, "feature source_url");
static_assert(offsetof(RiravuLauncherCModFeature, group) == 4036, "feature group");
static_assert(offsetof(RiravuLauncherCModFeature, diagnostic) == 4132, "feature diagnostic");
static_assert(offsetof(RiravuLauncherCModFeature, enabled) == 4388, "feature enabled");
static_assert(offsetof(RiravuLauncherCModFeature, option_count) == 4392, "feature option_count");
static_assert(offsetof(RiravuLauncherCModFeature, has_diagnostic) == 4396, "feature has_diagnostic");
static_assert(offsetof(RiravuLauncherCModFeature, camera_input) == 4400, "feature camera_input");
static_assert(offsetof(RiravuLauncherCModFeature, hidden) == 4404, "feature hidden");
static_assert(offsetof(RiravuLauncherCModFeature, channel) == 4408, "feature channel");

static_assert(sizeof(RiravuLauncherCModDiagnostic) == 900, "diagnostic size");
static_assert(offsetof(RiravuLauncherCModDiagnostic, resource) == 4, "diagnostic resource");
static_assert(offsetof(RiravuLauncherCModDiagnostic, message) == 196, "diagnostic message");
static_assert(offsetof(RiravuLauncherCModDiagnostic, other_package) == 708, "diagnostic other_package");
static_assert(offsetof(RiravuLauncherCModDiagnostic, other_feature) == 804, "diagnostic other_feature");

static_assert(sizeof(RiravuLauncherCModResource) == 2344, "resource size");
static_assert(offsetof(RiravuLauncherCModResource, label) == 96, "resource label");
static_assert(offsetof(RiravuLauncherCModResource, description) == 224, "resource description");
static_assert(offsetof(RiravuLauncherCModResource, path) == 736, "resource path");
static_assert(offsetof(RiravuLauncherCModResource, status) == 1760, "resource status");
static_assert(offsetof(RiravuLauncherCModResource, file_patterns) == 2016, "resource file_patterns");
static_assert(offsetof(RiravuLauncherCModResource, file_description) == 2144, "resource file_description");
static_assert(offsetof(RiravuLauncherCModResource, required) == 2272, "resource required");
static_assert(offsetof(RiravuLauncherCModResource, exists) == 2276, "resource exists");
static_assert(offsetof(RiravuLauncherCModResource, format) == 2280, "resource format");

/* 30 pointer slots, the flag (padded to a pointer), then `keep`. */
static_assert(sizeof(RiravuLauncherCModProvider) == 256, "provider size");
static_assert(offsetof(RiravuLauncherCModProvider, package_count) == 8, "slot 1");
static_assert(offsetof(RiravuLauncherCModProvider, package_get) == 16, "slot 2");
static_assert(offsetof(RiravuLauncherCModProvider, option_get) == 24, "slot 3");
static_assert(offsetof(RiravuLauncherCModProvider, choice_get) == 32, "slot 4");
static_assert(offsetof(RiravuLauncherCModProvider, version_count) == 40, "slot 5");
static_assert(offsetof(RiravuLauncherCModProvider, version_get) == 48, "slot 6");
static_assert(offsetof(RiravuLauncherCModProvider, install) == 56, "slot 7");
static_assert(offsetof(RiravuLauncherCModProvider, remove) == 64, "slot 8");
static_assert(offsetof(RiravuLauncherCModProvider, enable) == 72, "slot 9");
static_assert(offsetof(RiravuLauncherCModProvider, select) == 80, "slot 10");
static_assert(offsetof(RiravuLauncherCModProvider, set_option) == 88, "slot 11");
static_assert(offsetof(RiravuLauncherCModProvider, commit) == 96, "slot 12");
static_assert(offsetof(RiravuLauncherCModProvider, error) == 104, "slot 13");
static_assert(offsetof(RiravuLauncherCModProvider, feature_count) == 112, "slot 14");
static_assert(offsetof(RiravuLauncherCModProvider, feature_get) == 120, "slot 15");
static_assert(offsetof(RiravuLauncherCModProvider, feature_option_get) == 128, "slot 16");
static_assert(offsetof(RiravuLauncherCModProvider, feature_choice_get) == 136, "slot 17");
static_assert(offsetof(RiravuLauncherCModProvider, feature_enable) == 144, "slot 18");
static_assert(offsetof(RiravuLauncherCModProvider, feature_set_option) == 152, "slot 19");
static_assert(offsetof(RiravuLauncherCModProvider, diagnostic_count) == 160, "slot 20");
static_assert(offsetof(RiravuLauncherCModProvider, diagnostic_get) == 168, "slot 21");
static_assert(offsetof(RiravuLauncherCModProvider, package_extension) == 176, "slot 22");
static_assert(offsetof(RiravuLauncherCModProvider, package_filter_description) == 184, "slot 23");
static_assert(offsetof(RiravuLauncherCModProvider, commit_netplay) == 192, "slot 24");
static_assert(offsetof(RiravuLauncherCModProvider, feature_resource_count) == 200, "slot 25");
static_assert(offsetof(RiravuLauncherCModProvider, feature_resource_get) == 208, "slot 26");
static_assert(offsetof(RiravuLauncherCModProvider, feature_resource_set_path) == 216, "slot 27");
static_assert(offsetof(RiravuLauncherCModProvider, load_failure_count) == 224, "slot 28");
static_assert(offsetof(RiravuLauncherCModProvider, load_failure_get) == 232, "slot 29");
static_assert(offsetof(RiravuLauncherCModProvider, hide_hidden_features) == 240, "slot 30");
static_assert(offsetof(RiravuLauncherCModProvider, keep) == 248, "slot 31");

/* How far the install the table's `install` slot runs has got, told beside
 * the table (whose layout above never changes): `serial` counts the installs
 * the provider has started and moves on as each starts; `done` and `total`
 * are that install's work so far and in all, in the same unit (bytes), with
 * `total` 0 until the install knows it. An install ended keeps its last
 * values until the next starts. */
typedef struct RiravuLauncherCModInstallProgress {
  uint64_t serial;
  uint64_t done;
  uint64_t total;
} RiravuLauncherCModInstallProgress;

static_assert(sizeof(RiravuLauncherCModInstallProgress) == 24, "install progress size");

/* Fills `out` with the progress of `provider`'s install, from any thread,
 * also while `install` runs on another: 1 when that table is the host's and
 * tells its progress, 0 (`out` untouched) for any other table. */
int riravu_mod_install_progress(const RiravuLauncherCModProvider* provider, RiravuLauncherCModInstallProgress* out);

#ifdef __cplusplus
}
#endif
