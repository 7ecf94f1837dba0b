// Motion sets over guest memory: merging, pairing and its limits, the blends
// of every kind (quaternion rotations against scipy's Slerp), write-back and
// lookup, and the tag hash against Python's FNV-1a 32.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "geometry/motion_matrix.h"
#include "support/guest_machine.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

// The tests record values from guest memory in a motion set under one frame number, change the
// memory, record again under a later number, and then call prepare to merge and pair the two
// recordings. After prepare, blend_at returns an in-between value to the host and apply writes the
// in-between values to guest memory. psx_motion_blend_matrix works on two matrices without a set
// and supplies the expected result for the set's matrix entries. The call order is begin, track,
// begin, track, prepare, then blend or apply; prepare reports pairs, unmatched and rejected
// entries. Two tests compare with values computed by a Python script.
constexpr u32 kBase = 0x80020000;
constexpr double kPi = 3.14159265358979323846;

// The guest read and write helpers take no machine argument, so boot() must run before a test body
// touches guest memory. The machine lives as long as the test object.
class Motion : public ::testing::Test {
 protected:
  void SetUp() override { m.boot(); }
  GuestMachine m;
};

// A rotation about z by `deg` degrees, Q12, with a translation.
PSXMotionMatrix rot_z(double deg, s32 tx = 0, s32 ty = 0, s32 tz = 0) {
  const double c = std::cos(deg * kPi / 180.0), s = std::sin(deg * kPi / 180.0);
  PSXMotionMatrix r{};
  // Row-major order. With deg = 30 the first row becomes 3547, -2048, 0 after scaling by 4096 and
  // rounding.
  const double m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) r.m[i] = static_cast<s16>(std::lround(m[i] * 4096.0));
  r.t[0] = tx;
  r.t[1] = ty;
  r.t[2] = tz;
  return r;
}

bool same(const PSXMotionMatrix& a, const PSXMotionMatrix& b) {
  // The arrays are compared one by one, so padding between the 18 bytes of m and the words of t
  // cannot make equal matrices differ.
  return std::memcmp(a.m, b.m, sizeof a.m) == 0 && std::memcmp(a.t, b.t, sizeof a.t) == 0;
}

// Two frames of one word at kBase: the first with `a`, the second with `b`.
PSXMotionSet* two_frames(u32 kind, u32 a, u32 b, u32 delta = 1) {
  // The caller owns the returned set and must destroy it. It has not been prepared yet, so nothing
  // is paired at this point.
  PSXMotionSet* set = psx_motion_set_create(8);
  psx_motion_begin(set, 10);
  // For a kind of three halves the low half of this word is the first value and the high half the
  // second. The third lies at kBase + 4, which is not written here and so is equal in both frames.
  psx_host_write_word(kBase, a);
  EXPECT_EQ(psx_motion_track(set, kind, kBase, 7), 1);
  // A delta of 0 begins the same frame number twice, which the delta test uses as its lower
  // refused case.
  psx_motion_begin(set, 10 + delta);
  psx_host_write_word(kBase, b);
  EXPECT_EQ(psx_motion_track(set, kind, kBase, 7), 1);
  return set;
}

TEST_F(Motion, MatrixLayoutInGuestMemory) {
  // 70000 does not fit 16 bits and two of the words are negative, so a translation stored or read
  // at half width would show.
  const PSXMotionMatrix w = rot_z(30, -5, 70000, -1);
  psx_motion_write_matrix(kBase, &w, 1);
  // m[8] is the ninth half, at 8 x 2 = 16. The translation starts at 20, on the next word
  // boundary, which puts t[1] at 24.
  EXPECT_EQ(psx_guest_read_half(kBase + 16), static_cast<u16>(w.m[8]));
  EXPECT_EQ(psx_guest_read_word(kBase + 24), 70000u);
  PSXMotionMatrix r{};
  psx_motion_read_matrix(kBase, &r);
  EXPECT_TRUE(same(r, w));
  // Without rotation only the translation words are written.
  const PSXMotionMatrix other = rot_z(90, 1, 2, 3);
  psx_motion_write_matrix(kBase, &other, 0);
  psx_motion_read_matrix(kBase, &r);
  // r.m was read back from memory after the second write, so it still holds the 30 degree rotation
  // while t comes from the 90 degree matrix.
  EXPECT_EQ(std::memcmp(r.m, w.m, sizeof r.m), 0);
  EXPECT_EQ(r.t[2], 3);
}

TEST_F(Motion, TheSecondTrackOfOneAddressAndKindSurvivesTheMerge) {
  PSXMotionSet* set = psx_motion_set_create(8);
  psx_motion_begin(set, 1);
  psx_host_write_word(kBase, 100);
  psx_motion_track(set, PSX_MOTION_WORD, kBase, 0);
  psx_motion_begin(set, 2);
  psx_host_write_word(kBase, 200);
  psx_motion_track(set, PSX_MOTION_WORD, kBase, 0);
  psx_host_write_word(kBase, 300);
  psx_motion_track(set, PSX_MOTION_WORD, kBase, 0);
  // Unsorted: the last tracked is found first.
  s32 v = 0;
  // 0 means the entry was found but has no partner yet. The value is then the tracked one, with
  // the fraction unused.
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, &v, 0.5), 0);
  EXPECT_EQ(v, 300);
  PSXMotionReport r{};
  // Null limits leave distance and angle unchecked. The return value is the number of pairs.
  EXPECT_EQ(psx_motion_prepare(set, nullptr, &r), 1u);
  EXPECT_EQ(r.entries, 1u);
  // Halfway from 100 to 300 is 200. Had the earlier track of frame 2 survived the merge, the
  // answer would be 150.
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, &v, 0.5), 1);
  EXPECT_EQ(v, 200);
  // -1 means no entry has this address and kind together: here the address misses, in the next
  // line the kind.
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase + 4, &v, 0.5), -1);
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORDS3, kBase, &v, 0.5), -1);
  psx_motion_set_destroy(set);
}

TEST_F(Motion, FrameDeltaOutsideOneToEightPairsNothing) {
  struct Case {
    u32 delta, pairs, unmatched;
  } cases[] = {{0, 0, 1}, {1, 1, 0}, {8, 1, 0}, {9, 0, 1}};
  for (const Case& c : cases) {
    PSXMotionSet* set = two_frames(PSX_MOTION_WORD, 1, 2, c.delta);
    PSXMotionReport r{};
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &r), c.pairs) << c.delta;
    EXPECT_EQ(r.entries, 1u);
    EXPECT_EQ(r.unmatched, c.unmatched) << c.delta;
    // The report gives the distance between the frames only when a pair came about; otherwise it
    // is 0.
    EXPECT_EQ(r.frame_delta, c.pairs ? c.delta : 0u) << c.delta;
    psx_motion_set_destroy(set);
  }
  // Other tags do not pair; an invalidated set prepares nothing.
  PSXMotionSet* set = psx_motion_set_create(4);
  psx_motion_begin(set, 1);
  // Address and kind agree in the two frames and the tag alone differs, so the newer entry stays
  // unmatched.
  psx_motion_track(set, PSX_MOTION_WORD, kBase, 1);
  psx_motion_begin(set, 2);
  psx_motion_track(set, PSX_MOTION_WORD, kBase, 2);
  PSXMotionReport r{};
  EXPECT_EQ(psx_motion_prepare(set, nullptr, &r), 0u);
  EXPECT_EQ(r.unmatched, 1u);
  psx_motion_invalidate(set);
  EXPECT_EQ(psx_motion_prepare(set, nullptr, &r), 0u);
  // The same report is passed again, so this also shows that prepare overwrites the counts of the
  // previous call.
  EXPECT_EQ(r.entries, 0u);
  // Invalidating also closes the current frame. A new psx_motion_begin is needed before anything
  // can be tracked again.
  EXPECT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kBase, 1), 0) << "no frame begun";
  psx_motion_set_destroy(set);
}

TEST_F(Motion, AnglesTakeTheShorterWayAndAreMaskedOnWriteBack) {
  PSXMotionSet* set = psx_motion_set_create(4);
  psx_motion_begin(set, 1);
  // From 4090 to 6 the direct way is -4084, the way over 4096 is +12. The shorter one is taken,
  // and halfway is 4090 + 6 = 4096.
  psx_host_write_half(kBase, 4090);
  psx_host_write_half(kBase + 2, 100);
  // Read as signed, this goes from -1 to 3, so halfway is 1.
  psx_host_write_half(kBase + 4, 0xFFFF);  // -1
  psx_motion_track(set, PSX_MOTION_ANGLES3, kBase, 0);
  psx_motion_begin(set, 2);
  psx_host_write_half(kBase, 6);
  psx_host_write_half(kBase + 2, 200);
  psx_host_write_half(kBase + 4, 3);
  psx_motion_track(set, PSX_MOTION_ANGLES3, kBase, 0);
  ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 1u);
  s32 v[3] = {};
  EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_ANGLES3, kBase, v, 0.5), 1);
  // blend_at returns the angle without wrapping it. The 12-bit mask is applied on write-back,
  // where 4096 becomes 0.
  EXPECT_EQ(v[0], 4096);
  EXPECT_EQ(v[1], 150);
  EXPECT_EQ(v[2], 1);
  psx_motion_apply(set, 0.5);
  EXPECT_EQ(psx_guest_read_half(kBase), 0u);
  EXPECT_EQ(psx_guest_read_half(kBase + 2), 150u);
  // Halves round away from zero: -1 + 4 x 0.375 = 0.5 -> 1.
  psx_motion_apply(set, 0.375);
  EXPECT_EQ(psx_guest_read_half(kBase + 4), 1u);
  psx_motion_set_destroy(set);
}

TEST_F(Motion, RotationBlends) {
  PSXMotionMatrix out{};
  // Identical rotations: linear weights, the rotation itself.
  const PSXMotionMatrix a = rot_z(30, 0, 0, 100), a2 = rot_z(30, 0, 0, 200);
  EXPECT_EQ(psx_motion_blend_matrix(&a, &a2, &out, 0.25, 0), 1);
  // Exact equality is demanded here: going through a quaternion and back could shift an entry by a
  // rounding step.
  EXPECT_EQ(std::memcmp(out.m, a.m, sizeof out.m), 0);
  EXPECT_EQ(out.t[2], 125);
  // 120 degrees apart with a limit of 1.2 radians: refused, out = to whole.
  const PSXMotionMatrix b = rot_z(0, 1, 2, 3), c = rot_z(120, 4, 5, 6);
  // 120 degrees are about 2.09 radians. A refusal for the limit returns 0 and still fills out,
  // translation included, with the newer matrix.
  EXPECT_EQ(psx_motion_blend_matrix(&b, &c, &out, 0.5, 1.2), 0);
  EXPECT_TRUE(same(out, c));
  // Without a limit (pi) they blend: 60 degrees halfway.
  EXPECT_EQ(psx_motion_blend_matrix(&b, &c, &out, 0.5, 0), 1);
  // cos 60 is one half, 2048 in Q12. One step of rounding in that entry is accepted.
  EXPECT_TRUE(std::memcmp(out.m, rot_z(60).m, sizeof out.m) == 0 || std::abs(out.m[0] - 2048) <= 1);
  // A fraction far past the pair, either way, still gives a rotation: rows of
  // unit length (4096 in Q12) at right angles; identical rotations give
  // themselves.
  for (const double t : {1e16, 1e17, -1e16, 3.5e15, 1e300}) {
    SCOPED_TRACE(t);
    ASSERT_EQ(psx_motion_blend_matrix(&b, &c, &out, t, 0), 1);
    for (int r = 0; r < 3; ++r) {
      const s16* row = out.m + 3 * r;
      const double len = std::sqrt(double(row[0]) * row[0] + double(row[1]) * row[1] + double(row[2]) * row[2]);
      // Entries are rounded to Q12, so a row's length can miss 4096 by a little.
      EXPECT_NEAR(len, 4096.0, 4.0) << "row " << r;
      const s16* next = out.m + 3 * ((r + 1) % 3);
      // The product of two Q12 rows is Q24, where 1.0 is 4096 x 4096. The allowance is four Q12
      // steps brought to that scale.
      EXPECT_NEAR(double(row[0]) * next[0] + double(row[1]) * next[1] + double(row[2]) * next[2], 0.0, 4.0 * 4096)
          << "rows " << r << ", " << (r + 1) % 3;
    }
    ASSERT_EQ(psx_motion_blend_matrix(&a, &a2, &out, t, 0), 1);
    EXPECT_EQ(std::memcmp(out.m, a.m, sizeof out.m), 0);
  }
  // A scaled rotation blends entry by entry.
  PSXMotionMatrix s1{}, s2{};
  // A diagonal of 0.5 has rows of half length, so the matrix is no rotation and each entry is
  // blended by itself: 2048 + (3000 - 2048) / 2 = 2524.
  s1.m[0] = s1.m[4] = s1.m[8] = 2048;
  s2.m[0] = s2.m[4] = s2.m[8] = 3000;
  s2.m[1] = 100;
  EXPECT_EQ(psx_motion_blend_matrix(&s1, &s2, &out, 0.5, 0), 1);
  EXPECT_EQ(out.m[0], 2524);
  EXPECT_EQ(out.m[1], 50);
  // ... unless an entry moves by more than 4096.
  s2.m[2] = 4097;
  EXPECT_EQ(psx_motion_blend_matrix(&s1, &s2, &out, 0.5, 0), 0);
  EXPECT_TRUE(same(out, s2));
}

TEST_F(Motion, CapacityAndLimits) {
  PSXMotionSet* set = psx_motion_set_create(2);
  psx_motion_begin(set, 1);
  // The capacity of 2 bounds one frame's entries: the third track returns 0 and stores nothing
  // further.
  EXPECT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kBase, 0), 1);
  EXPECT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kBase + 4, 0), 1);
  EXPECT_EQ(psx_motion_track(set, PSX_MOTION_WORD, kBase + 8, 0), 0);
  EXPECT_EQ(psx_motion_track(set, 0, kBase, 0), 0);
  EXPECT_EQ(psx_motion_track(set, 8, kBase, 0), 0);
  psx_motion_set_destroy(set);
  EXPECT_EQ(psx_motion_set_create(0), nullptr);

  // A vector moving 50 units in two frames: the limit per frame is doubled.
  struct Case {
    double per_frame;
    u32 pairs, rejected;
  } cases[] = {{25.0, 1, 0}, {24.9, 0, 1}, {0.0, 1, 0}, {-1.0, 1, 0}};
  for (const Case& c : cases) {
    PSXMotionSet* v = psx_motion_set_create(2);
    psx_motion_begin(v, 1);
    for (u32 i = 0; i < 3; ++i) psx_host_write_word(kBase + 4 * i, 0);
    psx_motion_track(v, PSX_MOTION_WORDS3, kBase, 0);
    psx_motion_begin(v, 3);
    psx_host_write_word(kBase, 30);
    // The third word is left at the 0 written for the first frame, so the distance comes from the
    // first two alone.
    psx_host_write_word(kBase + 4, 40);
    psx_motion_track(v, PSX_MOTION_WORDS3, kBase, 0);
    // The first number is the distance allowed per frame; the second stays 0 in each case.
    const double limits[2] = {c.per_frame, 0};
    PSXMotionReport r{};
    EXPECT_EQ(psx_motion_prepare(v, limits, &r), c.pairs) << c.per_frame;
    // A pair refused by the limit is counted as rejected, apart from the unmatched entries that
    // found no partner.
    EXPECT_EQ(r.rejected, c.rejected) << c.per_frame;
    psx_motion_set_destroy(v);
  }
}

TEST_F(Motion, MatrixEntriesBlendAndWriteBackByKind) {
  PSXMotionSet* set = psx_motion_set_create(4);
  const PSXMotionMatrix a = rot_z(0, 0, 0, 1000), b = rot_z(90, 100, -100, 1000);
  psx_motion_begin(set, 1);
  psx_motion_write_matrix(kBase, &a, 1);
  // A matrix takes 32 bytes in guest memory, so 64 bytes on the two copies cannot overlap.
  psx_motion_write_matrix(kBase + 64, &a, 1);
  psx_motion_track(set, PSX_MOTION_MATRIX, kBase, 0);
  psx_motion_track(set, PSX_MOTION_MATRIX_TRANSLATE, kBase + 64, 0);
  psx_motion_begin(set, 2);
  psx_motion_write_matrix(kBase, &b, 1);
  psx_motion_write_matrix(kBase + 64, &b, 1);
  psx_motion_track(set, PSX_MOTION_MATRIX, kBase, 0);
  psx_motion_track(set, PSX_MOTION_MATRIX_TRANSLATE, kBase + 64, 0);
  ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 2u);
  psx_motion_apply(set, 0.5);
  PSXMotionMatrix got{};
  psx_motion_read_matrix(kBase, &got);
  PSXMotionMatrix want{};
  // The limit 0 matches the null limits given to prepare, so the set and the direct call must
  // agree bit for bit.
  ASSERT_EQ(psx_motion_blend_matrix(&a, &b, &want, 0.5, 0), 1);
  EXPECT_TRUE(same(got, want));
  EXPECT_EQ(got.t[0], 50);
  // Kind 2: the newer rotation stays, the translation moves halfway.
  psx_motion_read_matrix(kBase + 64, &got);
  EXPECT_EQ(std::memcmp(got.m, b.m, sizeof got.m), 0);
  // t[1] goes from 0 to -100, which gives -50 halfway although the rotation is not blended.
  EXPECT_EQ(got.t[1], -50);
  psx_motion_set_destroy(set);
}

// A fraction that is not a number is refused by every blend (nothing is
// written: the guest word, the value and the matrix keep their sentinels);
// a finite one far past the frames saturates instead of wrapping, a 16-bit
// field (a half, a rotation entry) at its own width, and an angle goes round
// its circle.
TEST_F(Motion, FractionsOutsideTheNumbersAreRefusedAndFarOnesSaturate) {
  constexpr u32 kSentinel = 0x5A5A5A5Au;
  // This is the low half of kSentinel, so one word written to kBase presets the word and its first
  // half together.
  constexpr s32 kHalfSentinel = 0x5A5A;
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double t;
    int applied, at, matrix;  // return values; -1 refused
    s32 word;                 // the blended word (kSentinel when refused)
    // The same fraction saturates at 32767 here and at 2147483647 in the word column, each field
    // at its own width.
    s32 half;                 // the blended half 100 -> 200, as written and as read back
    s32 entry;                // a rotation entry 100 -> 200 of a matrix that is no rotation
    // For 1e12 the angle is 100 + 1e14. 1e14 is 2^14 x 5^14, a multiple of 4096, so the low 12
    // bits are 100 again.
    u32 angle;                // the angle 100 -> 200 as written (12 bits)
  } cases[] = {
      {1.0, 1, 1, 1, 200, 200, 200, 200},
      {1e12, 1, 1, 1, 2147483647, 32767, 32767, 100},
      {-1e12, 1, 1, 1, -2147483647 - 1, -32768, -32768, 100},
      {std::numeric_limits<double>::max(), 1, 1, 1, 2147483647, 32767, 32767, 0},
      {std::nan(""), -1, -1, -1, static_cast<s32>(kSentinel), kHalfSentinel, kHalfSentinel, kHalfSentinel},
      {inf, -1, -1, -1, static_cast<s32>(kSentinel), kHalfSentinel, kHalfSentinel, kHalfSentinel},
      {-inf, -1, -1, -1, static_cast<s32>(kSentinel), kHalfSentinel, kHalfSentinel, kHalfSentinel},
  };
  const PSXMotionMatrix a = rot_z(30, 0, 0, 100), b = rot_z(30, 0, 0, 200);
  PSXMotionMatrix loose_a{}, loose_b{};
  // Nine equal entries make parallel rows, which cannot be a rotation, so these matrices take the
  // entry-by-entry path.
  for (int i = 0; i < 9; ++i) {
    loose_a.m[i] = 100;
    loose_b.m[i] = 200;
  }
  for (const Case& c : cases) {
    for (const u32 kind : {PSX_MOTION_HALVES3, PSX_MOTION_ANGLES3}) {
      PSXMotionSet* halves = two_frames(kind, 100, 200);
      ASSERT_EQ(psx_motion_prepare(halves, nullptr, nullptr), 1u) << c.t;
      // The sentinel goes in after tracking and prepare, so what is read back was either written
      // by apply or left alone by it.
      psx_host_write_word(kBase, kSentinel);
      EXPECT_EQ(psx_motion_apply(halves, c.t), c.applied) << c.t;
      const s32 want = kind == PSX_MOTION_HALVES3 ? c.half : static_cast<s32>(c.angle);
      // The half is sign-extended so that the saturated -32768 compares as a negative number.
      EXPECT_EQ(static_cast<s32>(static_cast<s16>(psx_guest_read_half(kBase))), want) << c.t << " kind " << kind;
      // Angles are left out because blend_at returns them unwrapped, while the table holds the
      // masked value.
      if (kind == PSX_MOTION_HALVES3) {
        s32 v[3] = {kHalfSentinel, kHalfSentinel, kHalfSentinel};
        EXPECT_EQ(psx_motion_blend_at(halves, kind, kBase, v, c.t), c.at) << c.t;
        EXPECT_EQ(v[0], c.half) << c.t;
      }
      psx_motion_set_destroy(halves);
    }
    PSXMotionMatrix loose{};
    // A fraction that is not finite returns -1 and leaves out untouched, unlike a refusal by a
    // limit, which returns 0 and copies the newer matrix.
    loose.m[4] = kHalfSentinel;
    EXPECT_EQ(psx_motion_blend_matrix(&loose_a, &loose_b, &loose, c.t, 0), c.matrix) << c.t;
    EXPECT_EQ(loose.m[4], c.entry) << c.t;
    PSXMotionSet* set = two_frames(PSX_MOTION_WORD, 100, 200);
    ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 1u) << c.t;
    psx_host_write_word(kBase, kSentinel);
    EXPECT_EQ(psx_motion_apply(set, c.t), c.applied) << c.t;
    EXPECT_EQ(static_cast<s32>(psx_guest_read_word(kBase)), c.word) << c.t;
    s32 v = static_cast<s32>(kSentinel);
    EXPECT_EQ(psx_motion_blend_at(set, PSX_MOTION_WORD, kBase, &v, c.t), c.at) << c.t;
    EXPECT_EQ(v, c.word) << c.t;
    PSXMotionMatrix out{};
    // The rotations of a and b are equal and t[2] goes from 100 to 200, so the word column also
    // serves for the translation.
    out.t[2] = static_cast<s32>(kSentinel);
    EXPECT_EQ(psx_motion_blend_matrix(&a, &b, &out, c.t, 0), c.matrix) << c.t;
    EXPECT_EQ(out.t[2], c.word) << c.t;
    psx_motion_set_destroy(set);
  }
  EXPECT_EQ(psx_motion_apply(nullptr, 0.5), -1);
}

TEST_F(Motion, SlerpMatchesScipy) {
  test_support::TempDir dir("skarvel-motion-slerp");
  // A fixed seed makes the 300 pairs repeatable.
  std::mt19937 rng(20261216);
  std::normal_distribution<double> normal;
  // The angle stays below the 1.2 radians passed to the blend, which leaves room for the rounding
  // of the Q12 entries.
  std::uniform_real_distribution<double> axis_angle(0.0, 1.1);
  std::vector<PSXMotionMatrix> from, to;
  std::vector<double> ts;
  // Turns a unit quaternion, w first, into a row-major Q12 matrix.
  auto quat_matrix = [](double w, double x, double y, double z) {
    PSXMotionMatrix r{};
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 9; ++i) r.m[i] = static_cast<s16>(std::lround(m[i] * 4096.0));
    return r;
  };
  std::ofstream in(dir.str("pairs.txt"));
  for (int i = 0; i < 300; ++i) {
    double q[4], n = 0;
    // Four normal values divided by their length give a unit quaternion with no preferred
    // direction.
    for (double& v : q) {
      v = normal(rng);
      n += v * v;
    }
    n = std::sqrt(n);
    for (double& v : q) v /= n;
    // A second rotation within 1.1 radians of the first.
    double ax[3], an = 0;
    for (double& v : ax) {
      v = normal(rng);
      an += v * v;
    }
    an = std::sqrt(an);
    // A quaternion holds half the rotation angle, hence the division by 2.
    const double half = axis_angle(rng) / 2.0, s = std::sin(half);
    const double d[4] = {std::cos(half), ax[0] / an * s, ax[1] / an * s, ax[2] / an * s};
    // The product d x q, the first rotation followed by the small one, so a and b differ by the
    // drawn angle.
    const double r2[4] = {d[0] * q[0] - d[1] * q[1] - d[2] * q[2] - d[3] * q[3],
                          d[0] * q[1] + d[1] * q[0] + d[2] * q[3] - d[3] * q[2],
                          d[0] * q[2] - d[1] * q[3] + d[2] * q[0] + d[3] * q[1],
                          d[0] * q[3] + d[1] * q[2] - d[2] * q[1] + d[3] * q[0]};
    const PSXMotionMatrix a = quat_matrix(q[0], q[1], q[2], q[3]), b = quat_matrix(r2[0], r2[1], r2[2], r2[3]);
    for (const double t : {0.25, 0.5, 0.75}) {
      from.push_back(a);
      to.push_back(b);
      ts.push_back(t);
      // One line is the nine entries of a, the nine of b and the fraction. from, to and ts grow in
      // the same order, giving 900 rows.
      for (s16 v : a.m) in << v << ' ';
      for (s16 v : b.m) in << v << ' ';
      in << t << '\n';
    }
  }
  // Closing flushes the file before the script opens it.
  in.close();
  const std::string out = dir.str("expected.txt");
  ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/geometry/motion_slerp_reference.py",
                                     "slerp", dir.str("pairs.txt")},
                                    out),
            0);
  std::istringstream expected(test_files::read_text(out));
  int worst = 0;
  for (size_t i = 0; i < from.size(); ++i) {
    PSXMotionMatrix got{};
    ASSERT_EQ(psx_motion_blend_matrix(&from[i], &to[i], &got, ts[i], 1.2), 1) << i;
    for (int k = 0; k < 9; ++k) {
      int want = 0;
      // The script's output is consumed nine integers per row, in the order the pairs were
      // written. A short output stops the test here.
      ASSERT_TRUE(expected >> want) << i;
      worst = std::max(worst, std::abs(got.m[k] - want));
      EXPECT_LE(std::abs(got.m[k] - want), 2) << "pair " << i << " entry " << k;
    }
  }
  EXPECT_LE(worst, 2);
}

// No fixture is needed, since the hash takes three plain words and no guest memory.
TEST(MotionIdentity, EqualsPythonFnv1a32) {
  test_support::TempDir dir("skarvel-motion-fnv");
  const u32 rows[][3] = {{0, 0, 0}, {0x80010000, 3, 0xFFFFFFFF}, {1, 2, 3}};
  for (const auto& r : rows) {
    const std::string out = dir.str("fnv.txt");
    ASSERT_EQ(test_files::run_program({SKARVEL_PYTHON3, test_paths::source_dir() + "/geometry/motion_slerp_reference.py",
                                       "fnv", std::to_string(r[0]), std::to_string(r[1]), std::to_string(r[2])},
                                      out),
              0);
    // The script's answer ends in a newline, so one is added to the decimal text.
    EXPECT_EQ(std::to_string(psx_motion_identity(r[0], r[1], r[2])) + "\n", test_files::read_text(out));
  }
}

}  // namespace
