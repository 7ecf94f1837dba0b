// The host's environment overlay (see host_env_overlay.h).
#include "host/host_env_overlay.h"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/process_spawn.h"

namespace {

// Guards s_overlay; each function below takes it before touching the list.
std::mutex s_lock;
std::vector<std::pair<std::string, std::string>> s_overlay;

}  // namespace

// A null value is stored as an empty string, not removed: host_env_get then still returns true and
// the process variable stays hidden.
void host_env_set(const char* name, const char* value) {
    if (!name || !*name) return;
    std::lock_guard<std::mutex> hold(s_lock);
    for (auto& [k, v] : s_overlay) {
        if (k == name) {
            v = value ? value : "";
            return;
        }
    }
    s_overlay.emplace_back(name, value ? value : "");
}

bool host_env_get(const char* name, std::string* value) {
    if (!name || !*name) return false;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        for (const auto& [k, v] : s_overlay) {
            if (k == name) {
                // Copied out while the lock is held, because another thread may replace the entry
                // afterwards.
                if (value) *value = v;
                return true;
            }
        }
    }
    // Reached only when the overlay lacks the name, with the lock already released.
    const char* e = std::getenv(name);
    if (!e) return false;
    if (value) *value = e;
    return true;
}

std::vector<std::string> host_env_child_environment() {
    std::lock_guard<std::mutex> hold(s_lock);
    return process_environment_with(s_overlay);
}

void host_env_clear() {
    std::lock_guard<std::mutex> hold(s_lock);
    s_overlay.clear();
}
