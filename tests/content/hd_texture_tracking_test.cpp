// Upload tracking of a Hashes.ini pack: wrap-around pieces, subtraction, the
// cell index, a random run against a plain per-halfword model of VRAM, and
// the saved tracking state with every refusal of a malformed blob.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "content/hd_texture_pack.h"
#include "support/temp_dir.h"

namespace {

using test_support::TempDir;

// A pack over a folder with one replacement, for the tracking tests.
class Tracking : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    // The content is not a real image. Creating the pack succeeds all the same, as the assertion
    // below demands, so the tracking tests need no image data.
    std::ofstream(dir_.path() / "1-2.png") << "x";
    char error[128];
    ASSERT_EQ(hd_texture_pack_create(dir_.str().c_str(), &pack_, error, sizeof error), 1) << error;
  }
  void TearDown() override { hd_texture_pack_destroy(pack_); }

  // Hands over exactly w * h halfwords of one value and asks for no CRC. The fill therefore
  // matters only where a test compares CRCs.
  int track(u32 x, u32 y, u32 w, u32 h, u16 fill = 0x1234) {
    std::vector<u16> px(size_t(w) * h, fill);
    return hd_texture_pack_track_upload(pack_, x, y, w, h, px.data(), px.size(), nullptr);
  }
  // The saver passes ownership of the buffer to the caller, who releases it with std::free. The
  // bytes are copied first so that tests can compare whole blobs by value. A failed save is
  // reported, but the helper still returns.
  std::vector<u8> save() {
    void* data = nullptr;
    size_t size = 0;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, &size), 1);
    std::vector<u8> bytes(static_cast<u8*>(data), static_cast<u8*>(data) + size);
    std::free(data);
    return bytes;
  }

  // TearDown destroys the pack before the members are destructed, so this folder object outlives
  // the pack that was created over it.
  TempDir dir_{"hd-track"};
  HdTexturePack* pack_ = nullptr;
};

// The source offset counts as much as the place in VRAM: a piece over the right halfwords that
// maps to other pixels of its upload is a different piece.
bool same(const Fragment& a, const Fragment& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.src_x == b.src_x && a.src_y == b.src_y;
}

// Order is part of the expectation, since pieces are compared index by index. The size assertion
// leaves only this helper, which keeps the indexing in range while the calling test goes on.
void expect_fragments(const std::vector<Fragment>& got, const std::vector<Fragment>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(same(got[i], want[i])) << "piece " << i << ": " << got[i].x << "," << got[i].y << " " << got[i].w
                                       << "x" << got[i].h << " src " << got[i].src_x << "," << got[i].src_y;
  }
}

TEST(HdTextureTrackingPieces, WrapAroundAtTheVramEdges) {
  struct Row {
    u32 x, y, w, h;
    std::vector<Fragment> pieces;
  };
  // The first row splits both ways. From column 1000, 1024 - 1000 = 24 columns fit and the other
  // 24 go on at column 0 with src_x 24. From row 500, 12 rows fit and the other 8 go on at row 0
  // with src_y 12. The pieces come upper part first, left to right within each part. Sizes of zero
  // or beyond 1024x512 give no pieces.
  const Row rows[] = {
      {1000, 500, 48, 20,
       {{1000, 500, 24, 12, 0, 0}, {0, 500, 24, 12, 24, 0}, {1000, 0, 24, 8, 0, 12}, {0, 0, 24, 8, 24, 12}}},
      {0, 0, 1024, 512, {{0, 0, 1024, 512, 0, 0}}},                    // the largest accepted
      {1024 + 5, 512 + 6, 3, 4, {{5, 6, 3, 4, 0, 0}}},                  // coordinates taken modulo VRAM
      {1023, 0, 2, 1, {{1023, 0, 1, 1, 0, 0}, {0, 0, 1, 1, 1, 0}}},
      {7, 511, 1, 2, {{7, 511, 1, 1, 0, 0}, {7, 0, 1, 1, 0, 1}}},
      {1, 1, 1024, 1, {{1, 1, 1023, 1, 0, 0}, {0, 1, 1, 1, 1023, 0}}},
      {0, 0, 1025, 1, {}},
      {0, 0, 1, 513, {}},
      {0, 0, 0, 1, {}},
      {0, 0, 1, 0, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h);
    expect_fragments(physical_fragments(r.x, r.y, r.w, r.h), r.pieces);
    // The rectangles must follow the same split in the same order, without the source offsets.
    const std::vector<Rect> rects = physical_rects(r.x, r.y, r.w, r.h);
    ASSERT_EQ(rects.size(), r.pieces.size());
    for (size_t i = 0; i < rects.size(); ++i) {
      EXPECT_EQ(rects[i].x, r.pieces[i].x);
      EXPECT_EQ(rects[i].w, r.pieces[i].w);
    }
  }
}

TEST(HdTextureTrackingPieces, SubtractionKeepsTheSourceMapping) {
  // Covers columns 100 to 115 and rows 200 to 215. The non-zero source offset shows whether a
  // remaining piece adds its shift to the old offset or starts again from zero.
  const Fragment f{100, 200, 16, 16, 3, 4};
  struct Row {
    Rect r;
    std::vector<Fragment> pieces;
  };
  // What remains comes in the order above, below, left, right. The first two keep the full width,
  // the last two only the rows of the hole. In the first row the right piece starts 12 columns and
  // 10 rows into f, so its source is 3 + 12 = 15 and 4 + 10 = 14. In the last row the hole covers
  // the top left corner, so only the pieces below and to the right remain.
  const Row rows[] = {
      {{110, 210, 2, 2},
       {{100, 200, 16, 10, 3, 4}, {100, 212, 16, 4, 3, 16}, {100, 210, 10, 2, 3, 14}, {112, 210, 4, 2, 15, 14}}},
      {{116, 200, 5, 5}, {{100, 200, 16, 16, 3, 4}}},  // touching the right edge: no overlap
      {{0, 0, 1024, 512}, {}},
      {{90, 190, 20, 20}, {{100, 210, 16, 6, 3, 14}, {110, 200, 6, 10, 13, 4}}},
  };
  for (const Row& row : rows) {
    std::vector<Fragment> out;
    subtract_fragment(f, row.r, &out);
    expect_fragments(out, row.pieces);
  }
  // The far edges are max(5 + 2, 20 + 1) = 21 and max(6 + 2, 1 + 1) = 8, which gives a width of 21
  // - 5 = 16 and a height of 8 - 1 = 7.
  const Rect b = fragment_bounds({{5, 6, 2, 2, 0, 0}, {20, 1, 1, 1, 0, 0}});
  EXPECT_EQ(b.x, 5u);
  EXPECT_EQ(b.y, 1u);
  EXPECT_EQ(b.w, 16u);
  EXPECT_EQ(b.h, 7u);
  // Width 0 stands for an empty box. The tests below read the pack's own bounds the same way once
  // nothing is tracked.
  EXPECT_EQ(fragment_bounds({}).w, 0u);
  // Cells are 32 halfwords square, so VRAM has 32 columns and 16 rows of them, numbered row by
  // row: 15 * 32 + 31 = 511 and 2 * 32 + 3 = 67.
  EXPECT_EQ(upload_index_cell(31, 15), 511u);
  EXPECT_EQ(upload_index_cell(3, 2), 67u);
}

TEST_F(Tracking, UploadAcrossBothEdgesAndItsCells) {
  u32 crc = 0;
  std::vector<u16> px(48 * 20, 0x7FFF);
  ASSERT_EQ(hd_texture_pack_track_upload(pack_, 1000, 500, 48, 20, px.data(), px.size(), &crc), 1);
  // The CRC runs over the upload's pixels in their source order, so splitting the rectangle at the
  // edges has no effect on it.
  EXPECT_EQ(crc, hd_texture_crc32_words_le(px.data(), px.size()));
  ASSERT_EQ(pack_->uploads.size(), 1u);
  const Upload& u = *pack_->uploads[0];
  expect_fragments(u.fragments,
                   {{1000, 500, 24, 12, 0, 0}, {0, 500, 24, 12, 24, 0}, {1000, 0, 24, 8, 0, 12}, {0, 0, 24, 8, 24, 12}});
  // Ids start at 1 in a new pack. 0 is left free and means no upload in the model below.
  EXPECT_EQ(u.id, 1u);
  EXPECT_EQ(u.crc, crc);
  EXPECT_EQ(u.width, 48);
  EXPECT_EQ(u.height, 20);
  // The bounds span the whole VRAM, so the upload is found from any cell.
  std::vector<u64> ids;
  // No fragment covers this halfword. The index works from bounds, so its result is a list of
  // candidates that still have to be tested against the fragments.
  upload_index_collect(pack_, {{500, 250, 1, 1}}, &ids);
  EXPECT_EQ(ids, std::vector<u64>{1});
  // The vector still holds the id from the last query. That it ends up empty shows that collecting
  // replaces the old content, and that a rectangle of width 0 matches nothing.
  upload_index_collect(pack_, {{500, 250, 0, 1}}, &ids);
  EXPECT_TRUE(ids.empty());
}

TEST_F(Tracking, InvalidatingAHoleLeavesFourPieces) {
  ASSERT_EQ(track(0, 0, 16, 16), 1);
  hd_texture_pack_invalidate(pack_, 10, 10, 2, 2);
  ASSERT_EQ(pack_->uploads.size(), 1u);
  expect_fragments(pack_->uploads[0]->fragments,
                   {{0, 0, 16, 10, 0, 0}, {0, 12, 16, 4, 0, 12}, {0, 10, 10, 2, 0, 10}, {12, 10, 4, 2, 12, 10}});
  // Outside the pack's box: nothing changes.
  hd_texture_pack_invalidate(pack_, 16, 0, 8, 8);
  EXPECT_EQ(pack_->uploads[0]->fragments.size(), 4u);
  // Refused sizes change nothing, the largest accepted removes everything.
  hd_texture_pack_invalidate(pack_, 0, 0, 1025, 512);
  hd_texture_pack_invalidate(pack_, 0, 0, 1024, 513);
  hd_texture_pack_invalidate(pack_, 0, 0, 0, 512);
  hd_texture_pack_invalidate(nullptr, 0, 0, 1024, 512);
  // One check serves the four calls before it. If a size had been clamped instead of refused, the
  // rectangle would have covered the upload and the count would be 0.
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), 1u);
  hd_texture_pack_invalidate(pack_, 0, 0, 1024, 512);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), 0u);
  // With the last upload gone, the pack's box and the id map must be empty too, or later lookups
  // would work from stale state.
  EXPECT_EQ(pack_->bounds.w, 0u);
  EXPECT_TRUE(pack_->id_map.empty());
}

TEST_F(Tracking, SameRectangleTwiceLeavesTheNewerUpload) {
  ASSERT_EQ(track(64, 64, 32, 32, 1), 1);
  // The second upload takes over every halfword of the first. An upload left without fragments is
  // dropped along with its map entry, and its id is not given out again.
  ASSERT_EQ(track(64, 64, 32, 32, 2), 1);
  ASSERT_EQ(hd_texture_pack_tracking_upload_count(pack_), 1u);
  EXPECT_EQ(pack_->uploads[0]->id, 2u);
  EXPECT_EQ(pack_->id_map.size(), 1u);
  std::vector<u64> ids;
  // Asking for the whole of VRAM visits the complete index, so an entry for upload 1 left behind
  // in some cell would show up here.
  upload_index_collect(pack_, physical_rects(0, 0, 1024, 512), &ids);
  EXPECT_EQ(ids, std::vector<u64>{2});
}

TEST_F(Tracking, ResetKeepsTheNextId) {
  ASSERT_EQ(track(0, 0, 8, 8), 1);
  ASSERT_EQ(track(100, 0, 8, 8), 1);
  hd_texture_pack_reset_tracking(pack_);
  hd_texture_pack_reset_tracking(nullptr);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), 0u);
  EXPECT_EQ(hd_texture_pack_tracking_upload_count(nullptr), 0u);
  EXPECT_EQ(pack_->bounds.w, 0u);
  ASSERT_EQ(track(0, 0, 8, 8), 1);
  // Two ids were used before the reset, so the next is 3. An id kept from before the reset cannot
  // come to mean a newer upload.
  EXPECT_EQ(pack_->uploads[0]->id, 3u);
}

TEST_F(Tracking, RefusedUploads) {
  struct Row {
    u32 w, h;
    size_t count_less;  // pixels fewer than w * h
    bool null_pixels, null_pack;
    int result;
  };
  // Each refused row breaks one condition only. The accepted row comes first and stays tracked, so
  // the later rows also show that a refusal leaves an existing upload alone.
  const Row rows[] = {
      {1024, 512, 0, false, false, 1},  // the largest accepted, exactly w * h pixels
      {1025, 1, 0, false, false, 0},
      {1, 513, 0, false, false, 0},
      {0, 1, 0, false, false, 0},
      {1, 0, 0, false, false, 0},
      {4, 4, 1, false, false, 0},
      {4, 4, 0, true, false, 0},
      {4, 4, 0, false, true, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.w << "x" << r.h);
    // The extra element keeps the vector from being empty when w or h is 0, so those rows are
    // refused for their size and not for a null pointer. The count passed below is worked out from
    // the row, not from this vector.
    std::vector<u16> px(size_t(r.w) * r.h + 1, 9);
    // A marker value that shows whether a refused call writes to the CRC output.
    u32 crc = 0xDEAD;
    const size_t before = hd_texture_pack_tracking_upload_count(pack_);
    EXPECT_EQ(hd_texture_pack_track_upload(r.null_pack ? nullptr : pack_, 0, 0, r.w, r.h,
                                           r.null_pixels ? nullptr : px.data(), size_t(r.w) * r.h - r.count_less, &crc),
              r.result);
    if (r.result == 0) {
      EXPECT_EQ(crc, 0xDEADu);
      EXPECT_EQ(hd_texture_pack_tracking_upload_count(pack_), before);
    }
  }
}

// Every halfword's last writer as a plain model: the upload id (0 when the
// area was overwritten otherwise) and the halfword's place in that upload.
struct Model {
  struct Cell {
    u64 id = 0;
    u32 src_x = 0, src_y = 0;
  };
  std::vector<Cell> cells = std::vector<Cell>(HD_VRAM_HALFWORDS);
  // The last write to a halfword wins, which is the rule the pack's fragments have to reproduce.
  // The masks wrap positions past the edges: with x = 1023, the pixel at i = 1 lands in column 0.
  // An overwrite that is not an upload passes id 0, and the source place stored with it is then
  // ignored.
  void write(u32 x, u32 y, u32 w, u32 h, u64 id) {
    for (u32 j = 0; j < h; ++j) {
      for (u32 i = 0; i < w; ++i) cells[size_t((y + j) & 511) * 1024 + ((x + i) & 1023)] = Cell{id, i, j};
    }
  }
};

// The pack's live fragments against the model, and the index against the
// fragments.
void expect_matches(const HdTexturePack* pack, const Model& model) {
  // Marks halfwords already claimed by a fragment, so that overlaps are caught within one upload
  // as well as between two.
  std::vector<u8> covered(HD_VRAM_HALFWORDS, 0);
  u64 last_id = 0;
  ASSERT_EQ(pack->id_map.size(), pack->uploads.size());
  for (const auto& u : pack->uploads) {
    // Starting from 0 and demanding strict growth also rules out id 0 and repeated ids.
    ASSERT_GT(u->id, last_id) << "uploads out of creation order";
    last_id = u->id;
    ASSERT_FALSE(u->fragments.empty());
    // An upload's stored bounds must be exactly those of its remaining fragments. The pack's box
    // only has to contain them and may be larger.
    const Rect b = fragment_bounds(u->fragments);
    ASSERT_TRUE(b.x == u->bounds.x && b.y == u->bounds.y && b.w == u->bounds.w && b.h == u->bounds.h);
    ASSERT_TRUE(b.x >= pack->bounds.x && b.y >= pack->bounds.y && b.x + b.w <= pack->bounds.x + pack->bounds.w &&
                b.y + b.h <= pack->bounds.y + pack->bounds.h);
    // The last cell comes from the last halfword inside, hence the - 1: columns 0 to 31 need cell
    // 0 only, while columns 30 to 32 need cells 0 and 1. Only missing entries fail here; extra ids
    // in a cell are allowed.
    for (u32 cy = b.y >> 5; cy <= (b.y + b.h - 1) >> 5; ++cy) {
      for (u32 cx = b.x >> 5; cx <= (b.x + b.w - 1) >> 5; ++cx) {
        const auto& cell = pack->cells[upload_index_cell(cx, cy)];
        ASSERT_NE(std::find(cell.begin(), cell.end(), u->id), cell.end()) << "upload missing from a cell";
      }
    }
    for (const Fragment& f : u->fragments) {
      // Checked before the fragment's coordinates are used as indexes into covered and the model.
      ASSERT_TRUE(valid_fragment(f, u->width, u->height));
      for (u32 j = 0; j < f.h; ++j) {
        for (u32 i = 0; i < f.w; ++i) {
          const size_t at = size_t(f.y + j) * 1024 + f.x + i;
          const Model::Cell& c = model.cells[at];
          if (covered[at] || c.id != u->id || c.src_x != f.src_x + i || c.src_y != f.src_y + j) {
            FAIL() << "at " << f.x + i << "," << f.y + j << ": covered " << int(covered[at]) << ", upload " << u->id
                   << " src " << f.src_x + i << "," << f.src_y + j << ", model upload " << c.id << " src " << c.src_x
                   << "," << c.src_y;
          }
          covered[at] = 1;
        }
      }
    }
  }
  // The other direction: a halfword that still belongs to an upload in the model but has no
  // fragment was lost by a subtraction or a dropped upload.
  for (size_t at = 0; at < HD_VRAM_HALFWORDS; ++at) {
    if (model.cells[at].id != 0 && !covered[at]) {
      FAIL() << "live halfword " << at % 1024 << "," << at / 1024 << " of upload " << model.cells[at].id << " lost";
    }
  }
}

TEST_F(Tracking, RandomRunMatchesAPerHalfwordModel) {
  // The fixed seed makes a failing step repeatable with the same standard library; the
  // distribution's results may differ between libraries.
  std::mt19937 rng(141);
  Model model;
  // Both ends are included, so pick(0, 9) == 0 holds about one time in ten.
  auto pick = [&](u32 lo, u32 hi) { return std::uniform_int_distribution<u32>(lo, hi)(rng); };
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    // Mostly small rectangles, some large ones, positions past the edges so
    // that some wrap.
    const bool big = pick(0, 9) == 0;
    const u32 w = big ? pick(1, 1024) : pick(1, 48), h = big ? pick(1, 512) : pick(1, 48);
    const u32 x = pick(0, 2047), y = pick(0, 1023);
    // About two steps in three upload and the rest invalidate, so VRAM stays well filled while
    // uploads keep being cut up.
    if (pick(0, 2) != 0) {
      // Read before the call, because tracking uses up this id and moves the counter on.
      const u64 id = pack_->next_upload_id;
      ASSERT_EQ(track(x, y, w, h), 1);
      model.write(x, y, w, h, id);
    } else {
      hd_texture_pack_invalidate(pack_, x, y, w, h);
      model.write(x, y, w, h, 0);
    }
    expect_matches(pack_, model);
    // A fatal failure inside the helper does not end this test, and going on would only report the
    // same damage again at each later step.
    if (HasFatalFailure()) return;
    // Candidates for any rectangle include every upload with a fragment in it.
    const u32 qx = pick(0, 1023), qy = pick(0, 511);
    // The query may itself wrap and become several rectangles, so one upload can be reached more
    // than once. The checks below demand its id only once, and in the rising order that
    // binary_search needs.
    const std::vector<Rect> query = physical_rects(qx, qy, pick(1, 64), pick(1, 64));
    std::vector<u64> ids;
    upload_index_collect(pack_, query, &ids);
    ASSERT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    ASSERT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    for (const auto& u : pack_->uploads) {
      for (const Fragment& f : u->fragments) {
        for (const Rect& r : query) {
          // Rectangles are half open, so ones that merely touch do not count as a hit. The test
          // goes one way: a hit must be among the candidates, but a candidate need not be a hit.
          const bool hit = f.x < r.x + r.w && r.x < f.x + f.w && f.y < r.y + r.h && r.y < f.y + f.h;
          if (hit) {
            ASSERT_TRUE(std::binary_search(ids.begin(), ids.end(), u->id));
          }
        }
      }
    }
  }
  // The state survives a save and a load into a fresh pack unchanged.
  const std::vector<u8> blob = save();
  HdTexturePack* other = nullptr;
  ASSERT_EQ(hd_texture_pack_create(dir_.str().c_str(), &other, nullptr, 0), 1);
  ASSERT_EQ(hd_texture_pack_tracking_state_load(other, blob.data(), blob.size()), 1);
  // The blob holds ids, CRCs, sizes and fragments but no bounds, cells or id map. Matching the
  // same model here shows that loading rebuilds those correctly.
  expect_matches(other, model);
  EXPECT_EQ(other->next_upload_id, pack_->next_upload_id);
  hd_texture_pack_destroy(other);
}

// Tracking blobs written by hand, independent of the saver.
struct BlobWriter {
  std::vector<u8> bytes;
  // Only the low 16 bits are kept. Values go out byte by byte, low byte first, so the layout does
  // not depend on the host.
  void u16le(u32 v) { bytes.push_back(u8(v)), bytes.push_back(u8(v >> 8)); }
  void u32le(u32 v) { u16le(v & 0xFFFF), u16le(v >> 16); }
  void u64le(u64 v) { u32le(u32(v)), u32le(u32(v >> 32)); }
  // 24 bytes in all: 4 + 4 + 8 + 4 + 4. The defaults are the accepted values, so a test can spoil
  // one field and leave the others valid.
  void header(u64 next_id, u32 count, u32 reserved = 0, u32 version = 1, u32 magic = 0x31544448) {
    u32le(magic), u32le(version), u64le(next_id), u32le(count), u32le(reserved);
  }
  // A record takes 20 bytes and 12 more for each fragment. count_delta makes the stored count
  // differ from the number of fragments actually written.
  void upload(u64 id, u32 crc, u32 w, u32 h, const std::vector<Fragment>& fragments, int count_delta = 0) {
    u64le(id), u32le(crc), u16le(w), u16le(h), u32le(u32(fragments.size() + count_delta));
    for (const Fragment& f : fragments) u16le(f.x), u16le(f.y), u16le(f.w), u16le(f.h), u16le(f.src_x), u16le(f.src_y);
  }
};

// The defaults form a valid blob whose second upload is split into rows 0 to 3 and 4 to 7. Callers
// replace one argument to break a single rule and keep the first upload as it is.
std::vector<u8> two_uploads(u64 next_id = 10, u64 id2 = 7,
                            std::vector<Fragment> second = {{0, 100, 8, 4, 0, 0}, {0, 104, 8, 4, 0, 4}}) {
  BlobWriter b;
  b.header(next_id, 2);
  b.upload(3, 0xAABBCCDD, 16, 16, {{0, 0, 16, 16, 0, 0}});
  b.upload(id2, 0x11223344, 8, 8, second);
  return b.bytes;
}

TEST_F(Tracking, BlobRoundTripsAndRefusesMalformedOnes) {
  const std::vector<u8> good = two_uploads();
  ASSERT_EQ(hd_texture_pack_tracking_state_check(good.data(), good.size()), 1);
  ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_, good.data(), good.size()), 1);
  // Equal bytes show that the saver keeps every stored field and the record order.
  EXPECT_EQ(save(), good);
  EXPECT_EQ(pack_->next_upload_id, 10u);
  ASSERT_EQ(hd_texture_pack_tracking_upload_count(pack_), 2u);
  EXPECT_EQ(pack_->uploads[1]->crc, 0x11223344u);
  EXPECT_EQ(pack_->uploads[1]->bounds.h, 8u);
  EXPECT_EQ(pack_->id_map.size(), 2u);
  // Without a pack the load only judges the blob: 1 for a good one, and 0 for each bad one in the
  // loop below.
  EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, good.data(), good.size()), 1);

  BlobWriter full;  // the largest upload and fragment accepted
  full.header(2, 1);
  full.upload(1, 0, 1024, 512, {{0, 0, 1024, 512, 0, 0}});
  EXPECT_EQ(hd_texture_pack_tracking_state_check(full.bytes.data(), full.bytes.size()), 1);

  struct Bad {
    const char* name;
    std::vector<u8> blob;
  };
  std::vector<Bad> bad;
  bad.push_back({"one byte appended", good});
  bad.back().blob.push_back(0);
  bad.push_back({"one byte short", std::vector<u8>(good.begin(), good.end() - 1)});
  // One byte less than the 24-byte header.
  bad.push_back({"header only, short", std::vector<u8>(good.begin(), good.begin() + 23)});
  {
    BlobWriter b;
    b.header(10, 0, 1);
    bad.push_back({"reserved 1", b.bytes});
    BlobWriter v;
    v.header(10, 0, 0, 2);
    bad.push_back({"version 2", v.bytes});
    BlobWriter m;
    m.header(10, 0, 0, 1, 0x32544448);
    bad.push_back({"magic", m.bytes});
    BlobWriter z;
    z.header(0, 0);
    bad.push_back({"next id 0", z.bytes});
    BlobWriter c;
    c.header(10, 8193);
    bad.push_back({"8193 uploads", c.bytes});
  }
  bad.push_back({"repeated id", two_uploads(10, 3)});
  // Stored ids must lie below the next id, otherwise a later upload could be given one that is in
  // use.
  bad.push_back({"id equal to the next id", two_uploads(10, 10)});
  bad.push_back({"id 0", two_uploads(10, 0)});
  // The second fragment is valid by itself, but column 7, row 103 is the last halfword of the
  // first one.
  bad.push_back({"overlapping fragments", two_uploads(10, 7, {{0, 100, 8, 4, 0, 0}, {7, 103, 1, 1, 7, 3}})});
  // 1020 + 5 = 1025 passes the edge. A blob must hold pieces that are already split, so they are
  // not wrapped on loading.
  bad.push_back({"fragment past the right edge", two_uploads(10, 7, {{1020, 100, 5, 4, 0, 0}})});
  // src_x 1 plus width 8 reaches 9 in an upload only 8 wide.
  bad.push_back({"fragment past the upload", two_uploads(10, 7, {{0, 100, 8, 4, 1, 0}})});
  bad.push_back({"fragment of width 0", two_uploads(10, 7, {{0, 100, 0, 4, 0, 0}})});
  bad.push_back({"no fragment", two_uploads(10, 7, {})});
  {
    BlobWriter w;
    w.header(10, 1);
    w.upload(1, 0, 1025, 1, {{0, 0, 1, 1, 0, 0}});
    bad.push_back({"width 1025", w.bytes});
    BlobWriter h;
    h.header(10, 1);
    h.upload(1, 0, 1, 513, {{0, 0, 1, 1, 0, 0}});
    bad.push_back({"height 513", h.bytes});
    BlobWriter n;
    n.header(10, 1);
    // The record announces two fragments, but the blob ends after one.
    n.upload(1, 0, 4, 4, {{0, 0, 1, 1, 0, 0}}, 1);
    bad.push_back({"fragment count past the end", n.bytes});
    BlobWriter huge;
    huge.header(10, 1);
    huge.upload(1, 0, 4, 4, {{0, 0, 1, 1, 0, 0}}, -2);  // 0xFFFFFFFF fragments
    bad.push_back({"fragment count 0xFFFFFFFF", huge.bytes});
  }
  // One byte over the limit, with a valid blob at the front.
  std::vector<u8> too_big(HD_TRACKING_MAX_BYTES + 1, 0);
  std::memcpy(too_big.data(), good.data(), good.size());
  bad.push_back({"larger than 8 MiB", too_big});
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(b.blob.data(), b.blob.size()), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_load(pack_, b.blob.data(), b.blob.size()), 0);
    EXPECT_EQ(hd_texture_pack_tracking_state_load(nullptr, b.blob.data(), b.blob.size()), 0);
    // The pack still holds the good blob loaded above, so equal bytes mean that a refusal leaves
    // the saved state as it was.
    EXPECT_EQ(save(), good) << "a refused blob changed the pack";
  }
  EXPECT_EQ(hd_texture_pack_tracking_state_check(nullptr, 100), 0);
}

TEST_F(Tracking, UploadAfterABlobWithTheLastIdNumbersTheUploadsAgain) {
  // A blob may carry the highest next id; the next upload must not wrap it to
  // 0 (no blob holds that), so the uploads are numbered again in id order.
  BlobWriter b;
  b.header(UINT64_MAX, 2);
  // The largest id that still lies below the next id. It is written ahead of id 3 so that record
  // order and id order differ.
  b.upload(UINT64_MAX - 1, 0xAAAA, 16, 16, {{0, 0, 16, 16, 0, 0}});
  b.upload(3, 0xBBBB, 8, 8, {{0, 100, 8, 8, 0, 0}});
  ASSERT_EQ(hd_texture_pack_tracking_state_load(pack_, b.bytes.data(), b.bytes.size()), 1);
  EXPECT_EQ(save(), b.bytes);
  ASSERT_EQ(track(200, 200, 4, 4, 0x5555), 1);
  ASSERT_EQ(pack_->uploads.size(), 3u);
  // Expected in id order: old id 3 becomes 1, UINT64_MAX - 1 becomes 2, and the new upload gets 3.
  const u32 crcs[] = {0xBBBB, 0xAAAA, hd_texture_crc32_words_le(std::vector<u16>(16, 0x5555).data(), 16)};
  for (u64 i = 0; i < 3; ++i) {
    EXPECT_EQ(pack_->uploads[i]->id, i + 1);
    EXPECT_EQ(pack_->uploads[i]->crc, crcs[i]);
    // The map must be keyed by the new ids and still point at the same upload objects.
    EXPECT_EQ(pack_->id_map.at(i + 1), pack_->uploads[i].get());
  }
  EXPECT_EQ(pack_->next_upload_id, 4u);
  const std::vector<u8> after = save();
  // The renumbered state must itself be a blob that can be loaded.
  EXPECT_EQ(hd_texture_pack_tracking_state_check(after.data(), after.size()), 1);
  // A later upload over the first one's place still replaces it there.
  ASSERT_EQ(track(0, 100, 8, 8), 1);
  // This rectangle covers the whole of the upload now numbered 1, so that one is dropped and the
  // new one takes the next id, 4.
  EXPECT_EQ(pack_->uploads.back()->id, 4u);
  EXPECT_EQ(pack_->id_map.count(1), 0u);
}

TEST_F(Tracking, BlobLimitsOnUploadsAndFragments) {
  // 8192 uploads of one halfword each are accepted.
  BlobWriter most;
  most.header(9000, 8192);
  for (u32 i = 0; i < 8192; ++i) most.upload(i + 1, i, 1, 1, {{i % 1024, i / 1024, 1, 1, 0, 0}});
  EXPECT_EQ(hd_texture_pack_tracking_state_check(most.bytes.data(), most.bytes.size()), 1);
  // 262144 fragments in all are accepted, one more is refused.
  for (u32 total : {262144u, 262145u}) {
    BlobWriter b;
    b.header(2, 1);
    std::vector<Fragment> fragments;
    // Each fragment is one halfword whose source equals its place, so none overlap and all fit the
    // 1024x512 upload. At 12 bytes each they take about 3 MiB, which leaves the fragment count as
    // the limit being tested, not the blob size.
    for (u32 i = 0; i < total; ++i) fragments.push_back({i % 1024, i / 1024, 1, 1, i % 1024, i / 1024});
    b.upload(1, 0, 1024, 512, fragments);
    EXPECT_EQ(hd_texture_pack_tracking_state_check(b.bytes.data(), b.bytes.size()), total == 262144u ? 1 : 0);
  }
  // A pack tracking more than 8192 uploads cannot be saved; outs are zeroed.
  for (u32 i = 0; i < 8193; ++i) ASSERT_EQ(track(i % 1024, i / 1024, 1, 1), 1);
  // Non-zero starting values, so that the zeroing on failure can be seen.
  void* data = reinterpret_cast<void*>(1);
  size_t size = 5;
  EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(hd_texture_pack_tracking_state_save(pack_, nullptr, &size), 0);
  // A null pack saves an empty state with next id 1.
  ASSERT_EQ(hd_texture_pack_tracking_state_save(nullptr, &data, &size), 1);
  BlobWriter empty;
  empty.header(1, 0);
  // Just the 24-byte header, with no records after it.
  EXPECT_EQ(std::vector<u8>(static_cast<u8*>(data), static_cast<u8*>(data) + size), empty.bytes);
  std::free(data);
}

}  // namespace
