/* Reads the provider table the way the launcher does: a count, then every
 * getter from 0 to count - 1, with each record zeroed before the call. */
#include "c_launcher.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* A caller's buffer being filled. `used` counts the characters written without the terminating
   zero, and say keeps it below cap whenever cap is not zero. */
typedef struct Out {
  char* text;
  size_t cap;
  size_t used;
} Out;

static void say(Out* o, const char* format, ...) {
  /* Adding to used rather than subtracting from cap keeps a cap of 0 from wrapping around. Text
     that comes after the buffer is full is dropped. */
  if (o->used + 1 >= o->cap) return;
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(o->text + o->used, o->cap - o->used, format, args);
  va_end(args);
  /* vsnprintf returns the length it wanted, not what fitted. With cap 10, used 4 and n 9, only 5
     characters fit beside the zero, so used becomes 9 and the next call returns at once. */
  if (n > 0) o->used += (size_t)n < o->cap - o->used ? (size_t)n : o->cap - o->used - 1;
}

/* Serves both levels: a null feature reads the package's own options through option_get and
   choice_get, otherwise the feature getters are used. The list ends at the first index the getter
   refuses, so no count is asked for, and an empty slot gives an empty list. */
static void list_options(const RiravuLauncherCModProvider* p, Out* o, const char* package, const char* feature) {
  for (int i = 0;; ++i) {
    RiravuLauncherCModOption opt;
    memset(&opt, 0, sizeof opt);
    const int got = feature ? (p->feature_option_get ? p->feature_option_get(p->user, package, feature, i, &opt) : 0)
                            : (p->option_get ? p->option_get(p->user, package, i, &opt) : 0);
    if (!got) break;
    /* The casts make the three range values match %lld whatever integer type the record uses. */
    say(o, "  option %s value=%s default=%s type=%d range=%lld..%lld/%lld choices=%d disabled=%d group=%s\n", opt.id,
        opt.value, opt.default_value, opt.type, (long long)opt.min, (long long)opt.max, (long long)opt.step,
        opt.choice_count, opt.disabled, opt.group);
    for (int c = 0; c < opt.choice_count; ++c) {
      RiravuLauncherCModChoice choice;
      memset(&choice, 0, sizeof choice);
      const int ok = feature ? (p->feature_choice_get
                                    ? p->feature_choice_get(p->user, package, feature, opt.id, c, &choice)
                                    : 0)
                             : (p->choice_get ? p->choice_get(p->user, package, opt.id, c, &choice) : 0);
      /* A refused choice is left out and the loop goes on to choice_count, whereas a refused
         option ends its list. */
      if (ok) say(o, "    choice %s=%s\n", choice.value, choice.label);
    }
  }
}

/* Writes everything the provider lists as text: packages with their versions and own options, then
   features with their options, resources and diagnostics. It calls only getters and counts, and an
   empty slot counts as zero entries. */
void c_launcher_list(const RiravuLauncherCModProvider* p, char* out, size_t cap) {
  Out o = {out, cap, 0};
  /* Leaves a valid empty string even if nothing is written later. */
  if (cap) out[0] = 0;
  const int packages = p->package_count ? p->package_count(p->user) : 0;
  for (int i = 0; i < packages; ++i) {
    RiravuLauncherCModPackage pkg;
    memset(&pkg, 0, sizeof pkg);
    /* A refused index is skipped without renumbering, so the printed number is still the
       provider's index. */
    if (!p->package_get || !p->package_get(p->user, i, &pkg)) continue;
    say(&o, "package %d %s %s name=%s author=%s links=%d enabled=%d options=%d removable=%d notice=%d\n", i, pkg.id,
        pkg.version, pkg.name, pkg.author, pkg.author_link_count, pkg.has_enabled_feature, pkg.option_count,
        pkg.removable, pkg.has_notice);
    /* From here on the package is addressed by the id in the record just read, not by its index. */
    const int versions = p->version_count ? p->version_count(p->user, pkg.id) : 0;
    for (int v = 0; v < versions; ++v) {
      RiravuLauncherCModVersion ver;
      memset(&ver, 0, sizeof ver);
      if (p->version_get && p->version_get(p->user, pkg.id, v, &ver))
        say(&o, "  version %s selected=%d removable=%d\n", ver.version, ver.selected, ver.removable);
    }
    list_options(p, &o, pkg.id, NULL);
  }
  /* Features are one flat list across packages; package_id in each record ties a feature to its
     package and is passed to the calls below. */
  const int features = p->feature_count ? p->feature_count(p->user) : 0;
  for (int i = 0; i < features; ++i) {
    RiravuLauncherCModFeature f;
    memset(&f, 0, sizeof f);
    if (!p->feature_get || !p->feature_get(p->user, i, &f)) continue;
    say(&o, "feature %d %s/%s %s name=%s author=%s group=%s enabled=%d options=%d hidden=%d channel=%d camera=%d",
        i, f.package_id, f.id, f.package_version, f.name, f.author, f.group, f.enabled, f.option_count, f.hidden,
        f.channel, f.camera_input);
    /* Finishes the line begun by the previous call, which ends without a line break. */
    say(&o, " diagnostic=%d:%s\n", f.has_diagnostic, f.diagnostic);
    list_options(p, &o, f.package_id, f.id);
    const int resources = p->feature_resource_count ? p->feature_resource_count(p->user, f.package_id, f.id) : 0;
    for (int r = 0; r < resources; ++r) {
      RiravuLauncherCModResource res;
      memset(&res, 0, sizeof res);
      if (p->feature_resource_get && p->feature_resource_get(p->user, f.package_id, f.id, r, &res))
        say(&o, "  resource %s format=%s required=%d exists=%d status=%s\n", res.id, res.format, res.required,
            res.exists, res.status);
    }
    const int diagnostics = p->diagnostic_count ? p->diagnostic_count(p->user, f.package_id, f.id) : 0;
    for (int d = 0; d < diagnostics; ++d) {
      RiravuLauncherCModDiagnostic diag;
      memset(&diag, 0, sizeof diag);
      if (p->diagnostic_get && p->diagnostic_get(p->user, f.package_id, f.id, d, &diag))
        say(&o, "  diagnostic %d %s other=%s/%s: %s\n", diag.severity, diag.resource, diag.other_package,
            diag.other_feature, diag.message);
    }
  }
  /* Printed even when there are no packages or features. */
  say(&o, "hide_hidden_features=%d\n", (int)p->hide_hidden_features);
}

/* The operation has already run by the time this is entered, since its answer is an argument, so
   error() is asked after it and reports the state it left. */
static void result(const RiravuLauncherCModProvider* p, Out* o, const char* call, int ok) {
  say(o, "%s=%d error=%s\n", call, ok, p->error ? p->error(p->user) : "(no slot)");
}

/* Runs the script's changes against one provider in a fixed order, so each step acts on what the
   earlier ones left: install comes before the selecting and editing, remove after them, and both
   commits after that. An empty slot leaves no line, which keeps it distinct from a call that
   returned 0. */
void c_launcher_session(const RiravuLauncherCModProvider* p, const CLauncherScript* s, char* out, size_t cap) {
  Out o = {out, cap, 0};
  if (cap) out[0] = 0;
  /* Names which of these four slots are null. With only load_failure_get empty the line reads
     "null: load_failure_get"; with all four filled it is just "null:". */
  say(&o, "null:%s%s%s%s\n", p->package_extension ? "" : " package_extension",
      p->package_filter_description ? "" : " package_filter_description",
      p->load_failure_count ? "" : " load_failure_count", p->load_failure_get ? "" : " load_failure_get");
  if (p->install) result(p, &o, "install", p->install(p->user, s->archive));
  if (p->enable) result(p, &o, "enable", p->enable(p->user, s->legacy_package, 1));
  if (p->set_option)
    result(p, &o, "set_option", p->set_option(p->user, s->legacy_package, s->legacy_option, s->legacy_value));
  if (p->select) result(p, &o, "select", p->select(p->user, s->package, s->select_version));
  if (p->feature_enable) result(p, &o, "feature_enable", p->feature_enable(p->user, s->package, s->feature, 1));
  if (p->feature_set_option)
    result(p, &o, "feature_set_option",
           p->feature_set_option(p->user, s->package, s->feature, s->option, s->value));
  if (p->feature_resource_set_path)
    result(p, &o, "feature_resource_set_path",
           p->feature_resource_set_path(p->user, s->package, s->feature, s->resource, s->resource_path));
  if (p->remove) result(p, &o, "remove", p->remove(p->user, s->package, s->remove_version));
  if (p->commit) result(p, &o, "commit", p->commit(p->user, s->disc));
  if (p->commit_netplay) result(p, &o, "commit_netplay", p->commit_netplay(p->user, s->disc));
  if (p->load_failure_count) say(&o, "load_failures=%d\n", p->load_failure_count(p->user));
  /* Index 0 is asked for whatever the count said, so the answer for an empty list shows too; only
     the return value is printed, not the record. */
  if (p->load_failure_get) {
    RiravuLauncherCModDiagnostic d;
    memset(&d, 0, sizeof d);
    say(&o, "load_failure_get=%d\n", p->load_failure_get(p->user, 0, &d));
  }
}
