// The mod arenas: allocation rules, what the bus sees of them, the GPU-DMA
// address rule, the render-pass page journal and the save-state section.
// Arenas only ever grow within a process, so every scenario runs in a child
// process that starts with both arenas empty.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/bus.h"
#include "core/memory.h"
#include "geometry/render_pass_store.h"
#include "guest_memory_fixture.h"

namespace {

// Checks the two mod arenas through their allocators, the guest bus, the snapshot calls and the
// render-pass journal. Each scenario boots guest memory in a child process and runs its checks
// there. Failed checks are printed and counted in this variable, and the child turns the count
// into its exit code, the only result the parent judges. Most scenarios allocate first, because
// the used size of an arena decides what the bus, the hash and the snapshot cover.
int g_failures = 0;

// Used in place of the gtest checks, whose failures inside the child would not reach the parent.
// Each argument is evaluated once, which matters because many are allocations that change the
// arena. A mismatch does not stop the body, so one run reports them all.
#define CHILD_EXPECT_EQ(a, b)                                                                        \
  do {                                                                                               \
    auto va_ = (a);                                                                                  \
    auto vb_ = (b);                                                                                  \
    if (va_ != vb_) {                                                                                \
      std::fprintf(stderr, "line %d: %s = 0x%llX, expected 0x%llX\n", __LINE__, #a,                 \
                   static_cast<unsigned long long>(va_), static_cast<unsigned long long>(vb_));      \
      ++g_failures;                                                                                  \
    }                                                                                                \
  } while (0)

// Runs body in a fresh child process; the child exits 0 when every check held.
template <typename Body>
void in_fresh_process(Body body) {
  EXPECT_EXIT(
      {
        boot_guest_memory();
        body();
        std::exit(g_failures == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

class ModArenaTest : public testing::Test {
 protected:
  // The threadsafe style starts the test program anew for the child instead of only forking, so
  // the child does not inherit arenas that are already in use.
  void SetUp() override { testing::FLAGS_gtest_death_test_style = "threadsafe"; }
};

TEST_F(ModArenaTest, AllocationFollowsAlignmentAndCapacity) {
  in_fresh_process([] {
    CHILD_EXPECT_EQ(psx_mod_memory_alloc(16, 0), 0x9F000000u);
    // 16 bytes are in use, so 64-byte alignment moves the block up to offset 0x40.
    CHILD_EXPECT_EQ(psx_mod_memory_alloc(4, 64), 0x9F000040u);
    CHILD_EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
    CHILD_EXPECT_EQ(psx_mod_memory_alloc(0x100000, 1), 0u);  // does not fit any more
    // Alignments 3 and 8192 are refused and take no space: the next request still gets the start
    // of the arena.
    CHILD_EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(8, 3), 0u);
    CHILD_EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(8, 8192), 0u);
    CHILD_EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4096), 0x80800000u);
    CHILD_EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(8, 4096), 0x80801000u);
  });
}

TEST_F(ModArenaTest, WholeArenaCanBeTakenAtOnce) {
  in_fresh_process([] {
    CHILD_EXPECT_EQ(psx_mod_memory_alloc(0x100000, 1), 0x9F000000u);
    // An exact fit is allowed, and after it not even one byte is left.
    CHILD_EXPECT_EQ(psx_mod_memory_alloc(1, 1), 0u);
    CHILD_EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0x800000, 4), 0x80800000u);
    CHILD_EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(4, 4), 0u);
  });
}

TEST_F(ModArenaTest, BusSeesOnlyTheUsedPart) {
  in_fresh_process([] {
    CHILD_EXPECT_EQ(psx_read_word(0x1F000000), 0xFFFFFFFFu);
    CHILD_EXPECT_EQ(psx_read_word(0x00800000), 0u);
    u32 a = psx_mod_memory_alloc(16, 4);
    CHILD_EXPECT_EQ(psx_read_word(0x1F000000), 0u);  // zeroed block
    psx_write_word(a + 4, 0xCAFEF00D);
    CHILD_EXPECT_EQ(psx_read_word(0x1F000004), 0xCAFEF00Du);
    // Offset 6 is the upper half of the little-endian word stored at offset 4.
    CHILD_EXPECT_EQ(psx_read_half(0x9F000006), 0xCAFEu);
    CHILD_EXPECT_EQ(psx_read_word(0x1F000010), 0xFFFFFFFFu);  // past the used part
    // A store past the used part is dropped; it neither lands nor extends the arena.
    psx_write_word(0x1F000010, 1);
    CHILD_EXPECT_EQ(psx_read_word(0x1F000010), 0xFFFFFFFFu);

    u32 g = psx_mod_gpu_dma_memory_alloc(8, 4);
    psx_write_word(g, 0x01234567);
    CHILD_EXPECT_EQ(psx_read_word(0x00800000), 0x01234567u);
    CHILD_EXPECT_EQ(psx_read_byte(0xA0800003), 0x01u);
    CHILD_EXPECT_EQ(psx_read_word(0x00800008), 0u);  // unused part reads 0
    // 0x800000 is a multiple of the 2 MiB RAM size, so an arena store that wrapped into RAM would
    // show up at address 0.
    CHILD_EXPECT_EQ(psx_read_word(0x80000000), 0u);  // RAM untouched
  });
}

TEST_F(ModArenaTest, GpuDmaAddressRule) {
  in_fresh_process([] {
    psx_mod_gpu_dma_memory_alloc(0x100, 4);
    CHILD_EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x808000FC), 0x8000FCu);
    CHILD_EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80800100), 0x100u);  // past the used part: RAM
    // Outside the arena the address wraps at 2 MiB and drops its low two bits: 0x212346 becomes
    // 0x12346, then 0x12344.
    CHILD_EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80212346), 0x12344u);
  });
}

TEST_F(ModArenaTest, SnapshotSectionRoundTripsAndRefusesOtherLayouts) {
  in_fresh_process([] {
    CHILD_EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    CHILD_EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    u8 probe[4] = {1, 2, 3, 4};
    // With both arenas empty there is no section: the call returns the pointer it was given and
    // writes nothing, so a null pointer is accepted too.
    CHILD_EXPECT_EQ(psx_mod_memory_snapshot_write(probe) == probe, true);
    CHILD_EXPECT_EQ(probe[0], 1);
    CHILD_EXPECT_EQ(psx_mod_memory_snapshot_write(nullptr) == nullptr, true);

    u32 a = psx_mod_memory_alloc(8, 4);
    u32 g = psx_mod_gpu_dma_memory_alloc(12, 4);
    psx_write_word(a, 0x11111111);
    psx_write_word(g + 8, 0x22222222);
    const u32 size = psx_mod_memory_snapshot_bytes();
    CHILD_EXPECT_EQ(size, 16u + 8u + 12u);
    CHILD_EXPECT_EQ(psx_mod_memory_layout_cookie(), 12u ^ 0x4D4F4402u ^ (8u * 16777619u));
    std::vector<u8> buf(size);
    // The returned pointer is where the GPU-DMA bytes begin: 16 bytes of header plus the 8 used
    // bytes of the first arena.
    u8* gpu_payload = psx_mod_memory_snapshot_write(buf.data());
    CHILD_EXPECT_EQ(gpu_payload == buf.data() + 24, true);
    const u32 header[4] = {1, 0x800000, 8, 12};
    CHILD_EXPECT_EQ(std::memcmp(buf.data(), header, 16), 0);

    // Cleared so that the values checked after the read can only come from the buffer.
    psx_write_word(a, 0);
    psx_write_word(g + 8, 0);
    CHILD_EXPECT_EQ(psx_mod_memory_snapshot_validate(buf.data(), size), 1);
    CHILD_EXPECT_EQ(psx_mod_memory_snapshot_read(buf.data(), size), 1);
    CHILD_EXPECT_EQ(psx_read_word(a), 0x11111111u);
    CHILD_EXPECT_EQ(psx_read_word(g + 8), 0x22222222u);

    CHILD_EXPECT_EQ(psx_mod_memory_snapshot_read(buf.data(), size - 1), 0);
    CHILD_EXPECT_EQ(psx_mod_memory_snapshot_read(nullptr, size), 0);
    std::vector<u8> bad = buf;
    bad[0] = 2;  // version
    CHILD_EXPECT_EQ(psx_mod_memory_snapshot_validate(bad.data(), size), 0);
    bad = buf;
    // Byte 8 is the low byte of the header's third word, the used size of the first arena, which
    // now says 4 instead of 8.
    bad[8] = 4;  // a different allocation
    CHILD_EXPECT_EQ(psx_mod_memory_snapshot_validate(bad.data(), size), 0);
    psx_write_word(a, 0x33333333);
    CHILD_EXPECT_EQ(psx_mod_memory_snapshot_read(bad.data(), size), 0);
    CHILD_EXPECT_EQ(psx_read_word(a), 0x33333333u);  // nothing copied
  });
}

TEST_F(ModArenaTest, HashCoversUsedBytesOfBothArenas) {
  in_fresh_process([] {
    // With nothing allocated the hash is its start value. Each used byte then adds one step, xor
    // followed by multiply, as worked out by hand below.
    CHILD_EXPECT_EQ(render_pass_mod_arenas_hash(), 0x14650fb0739d0383ull);
    u32 a = psx_mod_memory_alloc(1, 1);
    psx_write_byte(a, 0x61);
    u64 h = 0x14650fb0739d0383ull;
    h = (h ^ 0x61) * 0x100000001b3ull;
    CHILD_EXPECT_EQ(render_pass_mod_arenas_hash(), h);
  });
}

TEST_F(ModArenaTest, RenderPassStoresAreJournalledAndRolledBack) {
  in_fresh_process([] {
    u32 a = psx_mod_memory_alloc(0x2000, 4096);
    u32 g = psx_mod_gpu_dma_memory_alloc(0x1000, 4096);
    psx_write_word(a, 0xAAAA0001);
    psx_write_word(a + 0x1000, 0xAAAA0002);
    psx_write_word(g, 0xBBBB0001);
    psx_write_word(0x80000100, 0x12345678);
    const u64 hash = render_pass_mod_arenas_hash();
    // The counter keeps growing across passes and rollbacks, so later checks are relative to this
    // value.
    const u64 pages = g_render_pass_mod_pages;

    g_psx_render_pass_active = 1;
    // The first store to a page during a pass saves the whole page, which is what lets the
    // rollback restore it. Five arena and RAM stores follow the flag, but they touch only three
    // arena pages.
    psx_write_word(a, 1);
    psx_write_word(a + 4, 2);        // same page: copied once
    psx_write_word(a + 0x1000, 3);   // second page
    psx_write_half(g + 2, 4);        // GPU-DMA arena page
    psx_write_word(0x80000100, 5);   // RAM goes to the pass's own store road
    psx_write_word(0x1F801C00, 6);   // an SPU register: dropped and counted
    g_psx_render_pass_active = 0;
    CHILD_EXPECT_EQ(g_render_pass_mod_pages, pages + 3);
    CHILD_EXPECT_EQ(psx_read_word(a), 1u);
    CHILD_EXPECT_EQ(psx_read_word(0x80000100), 5u);
    CHILD_EXPECT_EQ(g_render_pass_dropped_writes[0], 1u);

    render_pass_mod_arenas_rollback();
    CHILD_EXPECT_EQ(psx_read_word(a), 0xAAAA0001u);
    CHILD_EXPECT_EQ(psx_read_word(a + 4), 0u);
    CHILD_EXPECT_EQ(psx_read_word(a + 0x1000), 0xAAAA0002u);
    CHILD_EXPECT_EQ(psx_read_word(g), 0xBBBB0001u);
    CHILD_EXPECT_EQ(render_pass_mod_arenas_hash(), hash);

    // A second transaction copies the pages again.
    g_psx_render_pass_active = 1;
    // The rollback also forgets which pages were saved. If it did not, this store would go
    // unrecorded and the second rollback would leave 7 in place.
    psx_write_word(a, 7);
    g_psx_render_pass_active = 0;
    CHILD_EXPECT_EQ(g_render_pass_mod_pages, pages + 4);
    render_pass_mod_arenas_rollback();
    CHILD_EXPECT_EQ(psx_read_word(a), 0xAAAA0001u);
  });
}

}  // namespace
