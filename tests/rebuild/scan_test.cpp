// SPDX-License-Identifier: Apache-2.0
// vekscan then vekrebuild: the road of a damaged page through both programs.
#include <gtest/gtest.h>

#include "rebtest.hpp"

namespace {

using namespace rebtest;
using namespace vek;

// Returns the result unjudged because the tests expect different statuses: 0 or 2 for a clean
// table, 4 for a damaged one.
vektest::run_result scan(const table_dir& t) {
    return vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.txt", "0", "0"}, t.dir.path());
}

// A small table built in memory, with two rows on page 1 and four on page 2. Nothing reaches the
// disk until write(), so a test makes its damage and extra records first. The position of a row in
// rows decides its key, so records must be appended in the order their keys should have.
struct scanned_table {
    table_dir t;
    datafile df{3};
    std::vector<std::uint32_t> rows;

    scanned_table() {
        for (int i = 0; i < 2; ++i) rows.push_back(df.add_record(1, rt_user, 24));
        for (int i = 0; i < 4; ++i) rows.push_back(df.add_record(2, rt_user, 24));
    }
    void write() {
        df.write(t.dat);
        indexfile ix;
        std::vector<leaf_entry> e;
        // Row i gets key 100 + i: page 1 holds 100 and 101, page 2 holds 102 to 105. The keys rise
        // with i, which gives the leaf entries in key order.
        for (std::size_t i = 0; i < rows.size(); ++i) e.push_back({le32(std::int32_t(100 + i)), rows[i]});
        ix.add_index(5, {{ct_integer, 4}}, e, 4);
        ix.write(t.inx);
    }
};

TEST(ScanThenRebuild, CleanTableLeavesNoListToRebuildFrom) {
    scanned_table s;
    s.write();
    auto sc = scan(s.t);
    // Faults may be reported and corrected in place, but no page is repaired.
    ASSERT_TRUE(sc.status == 0 || sc.status == 2) << sc.status;
    EXPECT_FALSE(vektest::exists(s.t.dep));
    // Index 5 is the one write() adds. The run ends with 247 because there is no list to work
    // from.
    EXPECT_EQ(s.t.run("5", "+K").status, 247);
    EXPECT_EQ(s.t.report(), line_dep_io);
}

TEST(ScanThenRebuild, EmptiedPageLosesItsRowsAndIsRebuilt) {
    scanned_table s;
    // The tail of page 2 no longer matches its log sequence number.
    s.df.page(2).bytes[tail_offset] ^= 0x5A;
    s.write();
    auto sc = scan(s.t);
    ASSERT_EQ(sc.status, 4) << vektest::read_text(s.t.dir.file("scan.txt"));
    const auto dep = vektest::read_bytes(s.t.dep);
    // The list is a fixed 512 bytes: the count first, then the page numbers from byte 4. Here it
    // names one page, page 2.
    ASSERT_EQ(dep.size(), 512u);
    EXPECT_EQ(load_u32(dep.data()), 1u);
    EXPECT_EQ(load_u32(dep.data() + 4), 2u);

    auto r = s.t.run("5", "+K");
    EXPECT_EQ(r.status, 2);
    // The lost keys come from the index, as the scan has already emptied the page. Keys 100 and
    // 101 lie on page 1 and must not be listed.
    EXPECT_EQ(s.t.report(), report_head + "           K \n------------ \n" +
                                "         102 \n         103 \n         104 \n         105 \n" + line_lost);
    const page p2 = vektest::read_page(s.t.dat, 2);
    const auto dh = data_page_header(cbytes(p2.bytes));
    // The four slots stay in the directory and are marked free, so the count does not drop to 0.
    EXPECT_EQ(dh.slot_count, 4);
    for (std::uint32_t sl = 0; sl < 4; ++sl) EXPECT_EQ(slot_entry(cbytes(p2.bytes), sl), slot_free);
    EXPECT_EQ(dh.tot_free_sp, 4012);
    EXPECT_EQ(dh.free_blk_ptr, 7);
    // Header and tail must carry the same value again, since a mismatch between them is what got
    // the page emptied.
    EXPECT_EQ(p2.header().pagelsn, lsn_emptied);
    EXPECT_EQ(load<lsn_id>(cbytes(p2.bytes), tail_offset), lsn_emptied);
    EXPECT_TRUE(vektest::exists(s.t.eix));

    // A second scan finds nothing left to repair on the rebuilt page.
    auto again = scan(s.t);
    EXPECT_NE(again.status, 4) << vektest::read_text(s.t.dir.file("scan.txt"));
}

TEST(ScanThenRebuild, PointerToARowOnTheEmptiedPageIsRemoved) {
    scanned_table s;
    // The row's record lies on page 2 while its home is a pointer on page 1. The index has to name
    // the home, so ptr and not over joins rows; as the seventh entry it gets key 100 + 6 = 106.
    const std::uint32_t over = s.df.add_record(2, rt_overflow, 24);
    const std::uint32_t ptr = s.df.add_pointer(1, over);
    s.rows.push_back(ptr);
    s.df.page(2).bytes[tail_offset] ^= 0x5A;
    s.write();
    ASSERT_EQ(scan(s.t).status, 4) << vektest::read_text(s.t.dir.file("scan.txt"));
    EXPECT_EQ(s.t.run("5", "+K").status, 2);
    EXPECT_EQ(s.t.report(), report_head + "           K \n------------ \n" +
                                "         102 \n         103 \n         104 \n         105 \n         106 \n" +
                                line_lost);
    // Page 1 was not emptied, yet the pointer's slot there must be freed, or it would lead to a
    // record that is gone.
    EXPECT_EQ(slot_entry(cbytes(vektest::read_page(s.t.dat, 1).bytes), rid_slot(ptr)), slot_free);
}

}  // namespace
