// A mod provider table for launcher checks: the slots in the table's own
// order, backed by a few in-memory packages and features the check fills.
// Every slot a check does not want can be cleared on the table it returns.
#pragma once
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"

namespace launcher_test {

struct FakeModFeature {
  std::string package_id;
  std::string name;
  int enabled = 0;
  int hidden = 0;
  bool refuse = false;  // feature_get fails for this index
  int camera_input = 0;
};

struct FakeModPackage {
  std::string id;
  std::string name;
  std::string version = "1.0";
};

class FakeModProvider {
 public:
  FakeModProvider() {
    table_ = RiravuLauncherCModProvider{
        .user = this,
        .package_count = [](void* u) { return int(self(u)->packages.size()); },
        .package_get =
            [](void* u, int i, RiravuLauncherCModPackage* out) {
              auto* s = self(u);
              if (i < 0 || size_t(i) >= s->packages.size()) return 0;
              std::memset(out, 0, sizeof(*out));
              copy(out->id, s->packages[size_t(i)].id);
              copy(out->name, s->packages[size_t(i)].name);
              copy(out->version, s->packages[size_t(i)].version);
              return 1;
            },
        .option_get = nullptr,
        .choice_get = nullptr,
        .version_count = nullptr,
        .version_get = nullptr,
        .install = nullptr,
        .remove = nullptr,
        .enable = nullptr,
        .select = nullptr,
        .set_option = nullptr,
        .commit = nullptr,
        .error = [](void* u) { return self(u)->error.c_str(); },
        .feature_count =
            [](void* u) {
              auto* s = self(u);
              ++s->count_calls;
              return s->count_override >= -1 ? s->count_override : int(s->features.size());
            },
        .feature_get =
            [](void* u, int i, RiravuLauncherCModFeature* out) {
              auto* s = self(u);
              if (i < 0 || size_t(i) >= s->features.size() || s->features[size_t(i)].refuse) return 0;
              const FakeModFeature& f = s->features[size_t(i)];
              // Like a getter built apart from the launcher, it writes only
              // what it has: a caller that does not zero the record before
              // each query sees the previous feature's flags.
              copy(out->package_id, f.package_id);
              copy(out->name, f.name);
              if (f.enabled) out->enabled = 1;
              if (f.hidden) out->hidden = 1;
              if (f.camera_input) out->camera_input = 1;
              return 1;
            },
        .feature_option_get = nullptr,
        .feature_choice_get = nullptr,
        .feature_enable = nullptr,
        .feature_set_option = nullptr,
        .diagnostic_count = nullptr,
        .diagnostic_get = nullptr,
        .package_extension = nullptr,
        .package_filter_description = nullptr,
        .commit_netplay = nullptr,
        .feature_resource_count = nullptr,
        .feature_resource_get = nullptr,
        .feature_resource_set_path = nullptr,
        .load_failure_count = nullptr,
        .load_failure_get = nullptr,
        .hide_hidden_features = 0,
    };
  }
  FakeModProvider(const FakeModProvider&) = delete;
  FakeModProvider& operator=(const FakeModProvider&) = delete;

  RiravuLauncherCModProvider* table() { return &table_; }

  std::vector<FakeModPackage> packages;
  std::vector<FakeModFeature> features;
  std::string error;
  int count_override = -2;  // -1 or more: feature_count answers this instead
  int count_calls = 0;

 private:
  static FakeModProvider* self(void* u) { return static_cast<FakeModProvider*>(u); }
  template <size_t N>
  static void copy(char (&dst)[N], const std::string& src) {
    const size_t n = std::min(src.size(), N - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
  }
  RiravuLauncherCModProvider table_{};
};

}  // namespace launcher_test
