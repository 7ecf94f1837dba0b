// Data shards: where recorded shards go. The recorder itself is still inert,
// so the directory is only remembered; nothing is written there yet.
#include <cstdio>

#include "dyncode/overlay_cache.h"

namespace {
constexpr int kShardDirSize = 1024;
char s_shard_dir[kShardDirSize];
}  // namespace

void ds_init(const char* cache_root, const char* game_id) {
  if (!cache_root || !game_id) return;
  const int w = std::snprintf(s_shard_dir, sizeof s_shard_dir, "%s/%s/datashards", cache_root, game_id);
  if (w < 0 || w >= kShardDirSize) s_shard_dir[0] = '\0';  // a cut path would name another folder
}

const char* ds_shard_dir(void) { return s_shard_dir; }
