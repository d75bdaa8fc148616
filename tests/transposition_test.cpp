// The shared hash tables: slots, packing, mate-score conversion and sizing.
#include <gtest/gtest.h>

#include "transposition/pawn_king_table.h"
#include "transposition/table_memory.h"
#include "transposition/transposition_table.h"
#include "utils/math.h"

using namespace transposition;

TEST(TranspositionTable, SizesAreThePowerOfTwoBelowTheRequest) {
    struct Case { uint64_t megabytes, entries; };
    // The expected counts work out at 65536 entries per megabyte: 100 MB would give 6553600, and
    // the largest power of two within that is 4194304. A request of zero must stay zero, not round
    // up to one slot.
    for (Case c : {Case{4, 262144}, Case{100, 4194304}, Case{256, 16777216}, Case{2, 131072}, Case{0, 0}})
        EXPECT_EQ(tableEntries(c.megabytes), c.entries) << c.megabytes;
    EXPECT_EQ(TranspositionTable(100).Size(), 4194304u);
    EXPECT_EQ(utils::NearestPowerOfTwo(5), 4u);
    EXPECT_EQ(utils::NearestPowerOfTwo(65536), 65536u);
    EXPECT_EQ(utils::NearestPowerOfTwo(100 * 65536), 4194304u);
}

TEST(TranspositionTable, StoresAndReadsBackEveryField) {
    TranspositionTable tt(4);
    // The highest set bit is bit 17, so packing that kept only 16 bits of the move would fail the
    // comparison below.
    const backend::Move move = 6 | 21 << 6 | 1 << 12 | 6 << 15;
    struct Case { int16_t value; int depth; uint8_t flag; };
    // Values of both signs near the ends of the range and depths from -1 to 121 show up a sign
    // lost in packing or a field spilling into its neighbour.
    for (Case c : {Case{-31999, -1, BoundUpper}, Case{0, 0, BoundExact}, Case{32000, 20, BoundLower},
                   Case{-5, 127 - 6, BoundExact}}) {
        tt.Set(0x123456789ABCDEFULL, c.value, c.depth, move, c.flag);
        TransResult r = tt.Get(0x123456789ABCDEFULL);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.value, c.value);
        EXPECT_EQ(r.depth, c.depth);
        EXPECT_EQ(r.flag, c.flag);
        EXPECT_EQ(r.move, move);
    }
    // A store without a move erases the move of the same key.
    tt.Set(0x123456789ABCDEFULL, 1, 3, 0, BoundExact);
    // The erasing store has depth 3 and follows one of depth 121, so a shallower result must
    // replace a deeper one of the same key.
    EXPECT_EQ(tt.Get(0x123456789ABCDEFULL).move, 0);
}

TEST(TranspositionTable, SameSlotDifferentKeyMissesAndReplaces) {
    TranspositionTable tt(4);
    const uint64_t first = 0x1000000000000005ULL, second = 0x2000000000000005ULL;  // same low bits
    tt.Set(first, 10, 4, 0, BoundExact);
    EXPECT_FALSE(tt.Get(second).ok);
    // Depth 1 displaces depth 4 here: a colliding store wins whatever the depths are.
    tt.Set(second, 20, 1, 0, BoundLower);
    EXPECT_FALSE(tt.Get(first).ok);
    EXPECT_EQ(tt.Get(second).value, 20);
    tt.Clear();
    EXPECT_FALSE(tt.Get(second).ok);
}

TEST(TranspositionTable, AnEmptyTableMissesAndIgnoresStores) {
    TranspositionTable tt;
    tt.Set(42, 1, 1, 0, BoundExact);
    tt.Prefetch(42);
    EXPECT_FALSE(tt.Get(42).ok);
}

// Asking for large pages, before any use, amid use, or on a table too small for one, leaves
// every entry as it was and untouched slots empty; clearing afterwards still empties it all.
TEST(TranspositionTable, LargePagesKeepTheContent) {
    // 1 MB is less than one 2 MB page, while 8 MB spans several.
    for (uint64_t megabytes : {uint64_t{1}, uint64_t{8}}) {
        TranspositionTable tt(megabytes);
        tt.PreferLargePages();
        // For 8 MB this is 524288 / 64 + 3 = 8195 slots, about 128 KB apart at 16 bytes a slot.
        const uint64_t stride = tt.Size() / 64 + 3;  // slots spread over every 2 MB of the table
        for (uint64_t slot = 0; slot < tt.Size(); slot += stride)
            tt.Set(slot | 0xABCD000000000000ULL, static_cast<int16_t>(slot % 1000), 7, 0, BoundExact);
        tt.PreferLargePages();
        for (uint64_t slot = 0; slot < tt.Size(); ++slot) {
            const TransResult r = tt.Get(slot | 0xABCD000000000000ULL);
            // Visiting every slot, not just the stored ones, also catches entries that moved or
            // appeared during the switch.
            ASSERT_EQ(r.ok, slot % stride == 0) << megabytes << " MB, slot " << slot;
            if (r.ok) {
                ASSERT_EQ(r.value, static_cast<int16_t>(slot % 1000));
            }
        }
        tt.Clear();
        for (uint64_t slot = 0; slot < tt.Size(); slot += stride)
            ASSERT_FALSE(tt.Get(slot | 0xABCD000000000000ULL).ok);
    }
}

TEST(TranspositionTable, MateScoresAreStoredRelativeToTheNode) {
    // A mate 10 plies from the root, met at height 5, is 5 plies from the node: 31990 + 5 = 31995.
    // Read back at height 9, it becomes 31995 - 9 = 31986, or 14 plies from the root.
    EXPECT_EQ(ValueToTrans(32000 - 10, 5), 32000 - 5);
    EXPECT_EQ(ValueFromTrans(32000 - 5, 9), 32000 - 14);
    EXPECT_EQ(ValueToTrans(31499, 7), 31499);
    EXPECT_EQ(ValueFromTrans(-31499, 7), -31499);
    // The conversion starts at a magnitude of 31500; 31499 above passes through unchanged.
    EXPECT_EQ(ValueToTrans(-31500, 3), -31503);
    EXPECT_EQ(ValueFromTrans(-31503, 3), -31500);
}

TEST(PawnKingTable, StoresByPawnKeyAndZeroSizeNeverStores) {
    PKTable table(1);
    EXPECT_EQ(table.Size(), 65536u);
    table.Set(77, utils::S(-3, 9));
    auto [ok, score] = table.Get(77);
    EXPECT_TRUE(ok);
    EXPECT_EQ(score, utils::S(-3, 9));
    // This key differs from 77 by exactly the table size, so both share their low 16 bits and only
    // a key comparison can tell them apart.
    EXPECT_FALSE(table.Get(77 + 65536).first);

    PKTable none(0);
    none.Set(77, utils::S(1, 1));
    EXPECT_FALSE(none.Get(77).first);

    emptyPKTableType empty;
    empty.Set(77, utils::S(1, 1));
    EXPECT_FALSE(empty.Get(77).first);
}

TEST(PawnKingTable, InstallAndRelease) {
    InstallPawnKingTable(std::make_unique<PKTable>(1));
    GlobalPawnKingTable().Set(5, utils::S(2, 3));
    EXPECT_TRUE(GlobalPawnKingTable().Get(5).first);
    ReleasePawnKingTable();
    // The accessor must still return a usable table after the release, one that simply misses.
    EXPECT_FALSE(GlobalPawnKingTable().Get(5).first);
}
