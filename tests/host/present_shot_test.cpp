// Present-screenshot request, take and result.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "host/present_shot.h"

namespace {

// The pending request is shared by the whole process, so cases start by emptying it. A path longer
// than buf is cut but still cleared, so eight bytes suffice.
void drain() {
  char buf[8];
  while (present_shot_take(buf, sizeof buf)) {
  }
}

TEST(PresentShot, RequestsAreCheckedNeverCut) {
  struct Case {
    const char* name;
    std::string path;
    bool null_path;
    int accepted;
  };
  // The edge lies between 511 and 512 characters. A longer path is refused whole, so the take that
  // follows answers 0 too.
  const Case cases[] = {
      {"null", "", true, 0},
      {"empty", "", false, 0},
      {"one character", "a", false, 1},
      {"511 characters", std::string(511, 'p'), false, 1},
      {"512 characters", std::string(512, 'p'), false, 0},
      {"600 characters", std::string(600, 'p'), false, 0},
  };
  for (const Case& c : cases) {
    drain();
    EXPECT_EQ(present_shot_request(c.null_path ? nullptr : c.path.c_str()), c.accepted) << c.name;
    char buf[600];
    EXPECT_EQ(present_shot_take(buf, sizeof buf), c.accepted) << c.name;
    if (c.accepted) {
      EXPECT_EQ(std::string(buf), c.path) << c.name;
    }
  }
}

TEST(PresentShot, TakeCutsToTheBufferAndClearsTheRequest) {
  drain();
  ASSERT_EQ(present_shot_request("/tmp/first.png"), 1);
  ASSERT_EQ(present_shot_request("/tmp/second.png"), 1);  // replaces the first
  // Eight bytes hold the seven characters "/tmp/se" and the terminator, which overwrites the x
  // filling.
  char buf[8] = "xxxxxxx";
  // A null buffer or a size of 0 answers 0 and leaves the request pending for the take below.
  EXPECT_EQ(present_shot_take(nullptr, 8), 0);
  EXPECT_EQ(present_shot_take(buf, 0), 0);
  EXPECT_EQ(present_shot_take(buf, 8), 1);
  EXPECT_STREQ(buf, "/tmp/se");
  EXPECT_EQ(present_shot_take(buf, 8), 0);
  ASSERT_EQ(present_shot_request("/tmp/x"), 1);
  // One byte has room for the terminator alone, yet the take succeeds.
  EXPECT_EQ(present_shot_take(buf, 1), 1);
  EXPECT_STREQ(buf, "");
}

TEST(PresentShot, DoneStoresTheResultThenAdvancesTheSequence) {
  const u32 seq = present_shot_seq();
  // A nonzero result is stored as 1, so 7 reads back as 1.
  present_shot_done(7);
  EXPECT_EQ(present_shot_ok(), 1);
  EXPECT_EQ(present_shot_seq(), seq + 1);
  present_shot_done(0);
  EXPECT_EQ(present_shot_ok(), 0);
  EXPECT_EQ(present_shot_seq(), seq + 2);
}

// A tool thread queues shots and waits for each result by polling the
// sequence; the presenting thread takes them and reports alternating
// results. Every request is taken once and its own result is seen.
TEST(PresentShot, AToolThreadSeesEachRequestOnceWithItsResult) {
  drain();
  constexpr int kShots = 200;
  std::atomic<bool> stop{false};
  std::vector<int> seen_ok;
  std::thread tool([&] {
    for (int i = 0; i < kShots; ++i) {
      // Read before the request is queued. Read afterwards, it could already include this shot's
      // result, and the loop would wait for ever.
      const u32 seq = present_shot_seq();
      const std::string path = "/tmp/shot" + std::to_string(i) + ".png";
      ASSERT_EQ(present_shot_request(path.c_str()), 1);
      while (present_shot_seq() == seq) std::this_thread::yield();
      seen_ok.push_back(present_shot_ok());
    }
    stop = true;
  });
  std::vector<std::string> taken;
  char buf[64];
  while (!stop) {
    if (present_shot_take(buf, sizeof buf)) {
      taken.emplace_back(buf);
      // The size already counts this shot: shot 0 reports 1, shot 1 reports 0, which is (i + 1) %
      // 2 below.
      present_shot_done(taken.size() % 2);
    } else {
      std::this_thread::yield();
    }
  }
  tool.join();
  ASSERT_EQ(taken.size(), size_t(kShots));
  ASSERT_EQ(seen_ok.size(), size_t(kShots));
  for (int i = 0; i < kShots; ++i) {
    EXPECT_EQ(taken[i], "/tmp/shot" + std::to_string(i) + ".png");
    EXPECT_EQ(seen_ok[i], (i + 1) % 2) << i;
  }
}

}  // namespace
