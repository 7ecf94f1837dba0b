// A recording host for runtime menu tests: values by key, a text, and a log
// of every callback the model makes.
#pragma once
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "frontend/runtime_ui.h"

namespace runtime_ui_test {

// The host side: values by key and a log of every callback.
struct Host {
  std::map<std::string, int> values;
  std::vector<std::string> log;
  bool refuse_set = false;
  bool disabled = false;
  std::string text = "hello";
  // Set: the save fails and says so in this model's status.
  RiravuRuntimeUi* failing_save = nullptr;
};

inline Host* host(void* u) { return static_cast<Host*>(u); }

inline RiravuRuntimeUiConfig config_for(Host& h, const RiravuRuntimeUiItem* items, u64 n) {
  RiravuRuntimeUiConfig c{};
  c.items = items;
  c.item_count = n;
  c.user_data = &h;
  c.get_value = [](void* u, const RiravuRuntimeUiItem* it, int* out) {
    auto f = host(u)->values.find(it->key);
    if (f == host(u)->values.end()) return 0;
    *out = f->second;
    return 1;
  };
  c.set_value = [](void* u, const RiravuRuntimeUiItem* it, int v) {
    host(u)->log.push_back(std::string("set ") + it->key + "=" + std::to_string(v));
    if (host(u)->refuse_set) return 0;
    host(u)->values[it->key] = v;
    return 1;
  };
  c.activate = [](void* u, const RiravuRuntimeUiItem* it) {
    host(u)->log.push_back(std::string("activate ") + it->key);
    return 1;
  };
  c.is_enabled = [](void* u, const RiravuRuntimeUiItem*) { return host(u)->disabled ? 0 : 1; };
  c.save = [](void* u) {
    host(u)->log.push_back("save");
    if (host(u)->failing_save) riravu_runtime_ui_set_status(host(u)->failing_save, "Not saved");
  };
  c.open_changed = [](void* u, int open) { host(u)->log.push_back("open " + std::to_string(open)); };
  c.get_text = [](void* u, const RiravuRuntimeUiItem*, char* buf, u64 size) {
    std::snprintf(buf, size_t(size), "%s", host(u)->text.c_str());
    return 1;
  };
  c.set_text = [](void* u, const RiravuRuntimeUiItem*, const char* t) {
    host(u)->text = t;
    return 1;
  };
  return c;
}

struct Model {
  RiravuRuntimeUi* ui;
  explicit Model(RiravuRuntimeUi* u) : ui(u) {}
  ~Model() { riravu_runtime_ui_destroy(ui); }
};

// A plain item: key, section, label, help, kind, min, max, step, options.
inline RiravuRuntimeUiItem item(const char* key, const char* section, const char* label, s32 kind, s32 min = 0,
                                s32 max = 1, s32 step = 1, const char* const* options = nullptr,
                                s32 option_count = 0, const char* help = nullptr) {
  return RiravuRuntimeUiItem{key, section, label, help, kind, min, max, step, options, option_count, nullptr};
}

// A model over a host and an item list, with the psx theme, destroyed with
// the fixture.
struct HostedMenu {
  Host host;
  std::vector<RiravuRuntimeUiItem> items;
  RiravuRuntimeUi* ui = nullptr;
  // Replaces any earlier model; null when the model is refused.
  RiravuRuntimeUi* create(const char* title = nullptr, const char* subtitle = nullptr, u32 layout_flags = 0) {
    riravu_runtime_ui_destroy(ui);
    RiravuRuntimeUiConfig c = config_for(host, items.data(), items.size());
    c.theme = "psx";
    c.title = title;
    c.subtitle = subtitle;
    c.layout_flags = layout_flags;
    return ui = riravu_runtime_ui_create(&c);
  }
  HostedMenu() = default;
  HostedMenu(const HostedMenu&) = delete;
  HostedMenu& operator=(const HostedMenu&) = delete;
  ~HostedMenu() { riravu_runtime_ui_destroy(ui); }
};

}  // namespace runtime_ui_test
