// SPDX-License-Identifier: Apache-2.0
// End-to-end runs of vekrebuild on data files, damaged-page lists and index
// files built by the tests: triage, rebuild, renaming and the status lines.
#include <gtest/gtest.h>

#include <cstring>

#include "rebtest.hpp"
#include "vekrros2.hpp"

namespace {

using namespace rebtest;
using namespace vek;
using vektest::read_bytes;

// A three-page table: rows on pages 1 and 2, a unique index 5 on a small
// integer ID (1 .. 6 in row order).
struct small_table {
    datafile df{3};
    std::vector<std::uint32_t> rows;
    indexfile ix;

    small_table() {
        rows.push_back(df.add_record(1, rt_user, 20));
        rows.push_back(df.add_record(1, rt_user, 20));
        for (std::uint16_t len : {20, 30, 40, 50}) rows.push_back(df.add_record(2, rt_user, len));
    }
    std::vector<leaf_entry> entries() const {
        std::vector<leaf_entry> e;
        for (std::size_t i = 0; i < rows.size(); ++i) e.push_back({le16(std::int16_t(i + 1)), rows[i]});
        return e;
    }
    void write(const table_dir& t, const std::vector<std::uint32_t>& damaged, std::size_t per_leaf = 100) {
        df.write(t.dat);
        write_dep(t.dep, damaged);
        ix.add_index(5, {{ct_smallint, 2}}, entries(), per_leaf);
        ix.write(t.inx);
    }
};

// The page as the rebuild leaves it: the emptied stamp in header and tail.
void stamp(page& p) {
    auto h = p.header();
    h.pagelsn = lsn_emptied;
    p.set_header(h);
    store(bytes(p.bytes), tail_offset, lsn_emptied);
}

void set_free(page& p, std::uint16_t free, std::uint16_t blk) {
    auto dh = data_page_header(cbytes(p.bytes));
    dh.tot_free_sp = free;
    dh.free_blk_ptr = blk;
    set_data_page_header(bytes(p.bytes), dh);
}

std::vector<std::uint8_t> file_of(datafile& df, std::uint32_t pages) {
    std::vector<std::uint8_t> all;
    for (std::uint32_t i = 0; i < pages; ++i) all.insert(all.end(), df.page(i).bytes.begin(), df.page(i).bytes.end());
    return all;
}

TEST(Rebuild, UndamagedTableIsLeftAloneAndReportsNoLoss) {
    table_dir t;
    small_table tb;
    tb.write(t, {});
    const auto before = read_bytes(t.dat);
    auto r = t.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(t.report(), line_ok);
    EXPECT_EQ(read_bytes(t.dat), before);
    EXPECT_TRUE(vektest::exists(t.inx));
    EXPECT_FALSE(vektest::exists(t.eix));
}

TEST(Rebuild, LostRowsAreReportedFreedAndTheIndexRenamed) {
    table_dir t;
    small_table tb;
    tb.df.discard(tb.rows[3]);
    tb.df.discard(tb.rows[5]);
    tb.write(t, {2}, 2);  // three leaves in a chain

    auto r = t.run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(t.report(), report_head + "    ID \n------ \n     4 \n     6 \n" + line_lost);

    // Page 2: the discarded slots are free, 4020 - 8 - 20 - 40 bytes are
    // free, the free block ends below the directory, the stamp is set.
    page want = tb.df.page(2);
    set_slot_entry(bytes(want.bytes), 1, slot_free);
    set_slot_entry(bytes(want.bytes), 3, slot_free);
    set_free(want, 4020 - 8 - 20 - 40, 7);
    stamp(want);
    auto expected = file_of(tb.df, 2);
    expected.insert(expected.end(), want.bytes.begin(), want.bytes.end());
    EXPECT_EQ(read_bytes(t.dat), expected);
    EXPECT_FALSE(vektest::exists(t.inx));
    EXPECT_TRUE(vektest::exists(t.eix));
}

TEST(Rebuild, ReportAccumulatesAfterEarlierText) {
    table_dir t;
    small_table tb;
    tb.write(t, {});
    vektest::write_text(t.rpt, "earlier run\n");
    EXPECT_EQ(t.run().status, 0);
    EXPECT_EQ(t.report(), "earlier run\n" + line_ok);
}

TEST(Rebuild, PointerRecordsToLostRowsAreRemovedAndOthersKept) {
    table_dir t;
    datafile df(3);
    // Page 2 (damaged) holds three overflow records; page 1 the pointers to
    // them, and a pointer to slot 5, beyond page 2's slot count.
    const std::uint32_t o_lost = df.add_record(2, rt_overflow, 24);
    const std::uint32_t o_kept = df.add_record(2, rt_overflow, 24);
    const std::uint32_t home = df.add_record(2, rt_user, 24);
    const std::uint32_t p_lost = df.add_pointer(1, o_lost);
    const std::uint32_t p_kept = df.add_pointer(1, o_kept);
    const std::uint32_t p_gone = df.add_pointer(1, make_rid(2, 5));
    const std::uint32_t other = df.add_record(1, rt_user, 30);
    // A pointer on the damaged page to a row on a good page is no lost row.
    const std::uint32_t moved = df.add_record(1, rt_overflow, 24);
    const std::uint32_t p_out = df.add_pointer(2, moved);
    df.discard(o_lost);
    df.write(t.dat);
    write_dep(t.dep, {2});
    indexfile ix;
    ix.add_index(5, {{ct_integer, 4}},
                 {{le32(100), p_lost}, {le32(200), p_kept}, {le32(300), p_gone}, {le32(400), other},
                  {le32(500), home}, {le32(600), p_out}});
    ix.write(t.inx);

    auto r = t.run("5", "+KEY");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(t.report(), report_head + "         KEY \n------------ \n         100 \n         300 \n" + line_lost);

    const page p1 = vektest::read_page(t.dat, 1);
    EXPECT_EQ(slot_entry(cbytes(p1.bytes), rid_slot(p_lost)), slot_free);
    EXPECT_EQ(slot_entry(cbytes(p1.bytes), rid_slot(p_gone)), slot_free);
    EXPECT_EQ(slot_entry(cbytes(p1.bytes), rid_slot(p_kept)), slot_entry(cbytes(df.page(1).bytes), 1));
    EXPECT_EQ(data_page_header(cbytes(p1.bytes)).tot_free_sp,
              data_page_header(cbytes(df.page(1).bytes)).tot_free_sp + 28);
    EXPECT_EQ(p1.header().pagelsn, df.page(1).header().pagelsn);  // a good page keeps its stamp
    const page p2 = vektest::read_page(t.dat, 2);
    EXPECT_EQ(slot_entry(cbytes(p2.bytes), rid_slot(o_lost)), slot_free);
    EXPECT_EQ(slot_entry(cbytes(p2.bytes), rid_slot(p_out)), slot_entry(cbytes(df.page(2).bytes), rid_slot(p_out)));
    EXPECT_EQ(p2.header().pagelsn, lsn_emptied);
}

// A good page in the checksum tail form keeps a checksum that matches after
// its pointer record is removed; its log sequence number stays as it was.
TEST(Rebuild, PointerRemovedFromAChecksumPageKeepsItsChecksumRight) {
    table_dir t;
    datafile df(3);
    const std::uint32_t over = df.add_record(2, rt_overflow, 24);
    const std::uint32_t ptr = df.add_pointer(1, over);
    df.add_record(1, rt_user, 30);
    df.discard(over);
    set_checksum_tail(bytes(df.page(1).bytes));
    ASSERT_TRUE(checksum_ok(cbytes(df.page(1).bytes)));
    df.write(t.dat);
    write_dep(t.dep, {2});
    indexfile ix;
    ix.add_index(5, {{ct_smallint, 2}}, {{le16(1), ptr}});
    ix.write(t.inx);

    EXPECT_EQ(t.run().status, 2);
    const page p1 = vektest::read_page(t.dat, 1);
    EXPECT_EQ(slot_entry(cbytes(p1.bytes), rid_slot(ptr)), slot_free);
    EXPECT_TRUE(tail_is_checksum(cbytes(p1.bytes)));
    EXPECT_TRUE(checksum_ok(cbytes(p1.bytes)));
    EXPECT_EQ(p1.header().pagelsn, df.page(1).header().pagelsn);
}

TEST(Rebuild, WholeTableLostWhenTheListIsFull) {
    table_dir t;
    small_table tb;
    std::vector<std::uint32_t> many(61);
    for (std::uint32_t i = 0; i < 61; ++i) many[i] = i + 100;  // pages that are not even in the file
    tb.write(t, many);
    auto r = t.run();
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(t.report(),
              report_head + "    ID \n------ \n     1 \n     2 \n     3 \n     4 \n     5 \n     6 \n" + line_table_lost);
    const auto after = read_bytes(t.dat);
    auto page0 = file_of(tb.df, 1);
    EXPECT_EQ(after, page0);  // cut to page 0, which is not rewritten
    EXPECT_TRUE(vektest::exists(t.eix));

    // The data file's length is not even looked at; an index whose root is
    // not a leaf and has no leaf chain reports nothing.
    table_dir u;
    small_table ub;
    ub.write(u, many);
    auto part = read_bytes(u.dat);
    part.resize(part.size() + 100, 0x5A);
    vektest::write_bytes(u.dat, part);
    page root = vektest::read_page(u.inx, 2);
    root.bytes[idx_struct_offset + offsetof(SQLI_NODEHDR, node_type)] = nt_root_bit;
    store_u32(bytes(root.bytes), rootvctr_offset + offsetof(SQLI_ROOTVCTR, first_leaf), 0);
    vektest::write_page(u.inx, 2, root);
    EXPECT_EQ(u.run().status, 10);
    EXPECT_EQ(u.report(), line_table_lost);
    EXPECT_EQ(read_bytes(u.dat), file_of(ub.df, 1));
}

TEST(Rebuild, WholeTableLostWhenTheDescriptionIsLost) {
    table_dir t;
    small_table tb;
    tb.df.discard(make_rid(0, 3));
    tb.df.discard(tb.rows[2]);
    tb.write(t, {0, 2});
    auto r = t.run();
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(t.report(),
              report_head + "    ID \n------ \n     1 \n     2 \n     3 \n     4 \n     5 \n     6 \n" + line_table_lost);
    EXPECT_EQ(read_bytes(t.dat), file_of(tb.df, 1));  // no page rebuilt, the file cut to page 0
}

TEST(Rebuild, DescriptionReachedThroughALostPointerLosesTheTable) {
    table_dir t;
    small_table tb;
    const std::uint32_t desc = tb.df.add_record(2, rt_overflow, 16);
    tb.df.set_slot(make_rid(0, 3), slot_free);
    // Slot 3 of page 0 becomes a pointer record to the description on page 2.
    const std::uint32_t ptr = tb.df.add_record(0, rt_pointer, 8);  // slot 4
    tb.df.set_slot(make_rid(0, 3), slot_entry(cbytes(tb.df.page(0).bytes), rid_slot(ptr)));
    store_u32(bytes(tb.df.page(0).bytes), record_offset(slot_entry(cbytes(tb.df.page(0).bytes), 3)) + 4, desc);
    tb.df.discard(desc);
    tb.write(t, {2});
    auto r = t.run();
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(vektest::file_size(t.dat), 4096u);
}

TEST(Rebuild, DamagedPageZeroGetsThePageCountAndKeepsItsRecords) {
    table_dir t;
    small_table tb;
    const std::uint32_t extra = tb.df.add_record(0, rt_user, 40);  // slot 4 of page 0
    tb.df.discard(extra);
    store_u32(bytes(tb.df.page(0).bytes), record_offset(dfh_block_offset) + 4, 99);  // a wrong page count
    tb.write(t, {0});
    auto r = t.run();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(t.report(), line_lost);  // no leaf record names the lost row
    const page p0 = vektest::read_page(t.dat, 0);
    EXPECT_EQ(load_u32(cbytes(p0.bytes), record_offset(dfh_block_offset) + 4), 3u);
    EXPECT_EQ(slot_entry(cbytes(p0.bytes), 4), slot_free);
    EXPECT_EQ(slot_entry(cbytes(p0.bytes), 2), tdir_max_offset);
    EXPECT_EQ(data_page_header(cbytes(p0.bytes)).tot_free_sp, 4020 - 10 - 32 - 1004 - 76 - 16);
    EXPECT_EQ(data_page_header(cbytes(p0.bytes)).free_blk_ptr, 9);
}

// Only slots 0 to 254 of a page are examined, though its slot count is kept;
// a discarded slot on a page that is not listed is no lost row.
TEST(Rebuild, OnlyListedPagesAndTheirFirst255SlotsLoseRows) {
    table_dir t;
    datafile df(4);
    const std::uint32_t kept = df.add_record(2, rt_user, 40);
    const std::uint32_t lost = df.add_record(2, rt_user, 40);
    const std::uint32_t elsewhere = df.add_record(1, rt_user, 20);
    df.discard(lost);
    df.discard(elsewhere);
    page& p2 = df.page(2);
    auto dh = data_page_header(cbytes(p2.bytes));
    dh.slot_count = 300;
    set_data_page_header(bytes(p2.bytes), dh);
    for (std::uint32_t s = 2; s < 300; ++s) set_slot_entry(bytes(p2.bytes), s, slot_discarded);
    set_free(df.page(3), 0, 5);  // listed, no slots: its free space is recomputed
    df.write(t.dat);
    write_dep(t.dep, {2, 3});
    indexfile ix;
    ix.add_index(5, {{ct_smallint, 2}},
                 {{le16(1), kept}, {le16(2), lost}, {le16(3), make_rid(2, 254)}, {le16(4), make_rid(2, 255)},
                  {le16(5), elsewhere}});
    ix.write(t.inx);

    EXPECT_EQ(t.run().status, 2);
    EXPECT_EQ(t.report(), report_head + "    ID \n------ \n     2 \n     3 \n" + line_lost);

    page want2 = df.page(2);
    for (std::uint32_t s = 1; s < 255; ++s) set_slot_entry(bytes(want2.bytes), s, slot_free);
    set_free(want2, 4020 - 600 - 40, 599);
    stamp(want2);
    page want3 = df.page(3);
    set_free(want3, 4020, 4019);
    stamp(want3);
    auto expected = file_of(df, 2);
    expected.insert(expected.end(), want2.bytes.begin(), want2.bytes.end());
    expected.insert(expected.end(), want3.bytes.begin(), want3.bytes.end());
    EXPECT_EQ(read_bytes(t.dat), expected);
}

// A slot entry is taken for a pointer record only when the record and its
// identifier fit below the end of the data area: 4012 is, 4013 is not.
TEST(Rebuild, PointerRecordsAreReadOnlyAtOffsetsThatHoldThem) {
    table_dir t;
    datafile df(4);
    const std::uint32_t row = df.add_record(2, rt_overflow, 24);
    const std::uint32_t at_4012 = df.add_pointer(1, row);
    const std::uint32_t at_4013 = df.add_pointer(3, row);
    ASSERT_EQ(slot_entry(cbytes(df.page(1).bytes), rid_slot(at_4012)), 4012);
    // Moved up one byte, its identifier would run into the page tail.
    page& p3 = df.page(3);
    std::memmove(p3.bytes.data() + record_offset(4013), p3.bytes.data() + record_offset(4012), 7);
    df.set_slot(at_4013, 4013);
    df.discard(row);
    df.write(t.dat);
    write_dep(t.dep, {2});
    indexfile ix;
    ix.add_index(5, {{ct_smallint, 2}}, {{le16(1), at_4012}, {le16(2), at_4013}});
    ix.write(t.inx);

    EXPECT_EQ(t.run().status, 2);
    EXPECT_EQ(t.report(), report_head + "    ID \n------ \n     1 \n" + line_lost);
    EXPECT_EQ(slot_entry(cbytes(vektest::read_page(t.dat, 1).bytes), rid_slot(at_4012)), slot_free);
    EXPECT_EQ(vektest::read_page(t.dat, 3).bytes, df.page(3).bytes);
}

TEST(Rebuild, PageListedTwiceIsRebuiltTheSame) {
    table_dir t, u;
    small_table a, b;
    a.df.discard(a.rows[4]);
    b.df.discard(b.rows[4]);
    a.write(t, {2});
    b.write(u, {2, 2});
    EXPECT_EQ(t.run().status, 2);
    EXPECT_EQ(u.run().status, 2);
    EXPECT_EQ(read_bytes(t.dat), read_bytes(u.dat));
    EXPECT_EQ(t.report(), u.report());
}

// A listed page beyond the end of the file: all its rows count as lost, and
// the rebuild cannot read it.
TEST(Rebuild, ListedPageBeyondTheFileFailsTheRebuild) {
    table_dir t;
    small_table tb;
    tb.write(t, {7});
    tb.ix = indexfile();
    tb.ix.add_index(5, {{ct_smallint, 2}}, {{le16(9), make_rid(7, 0)}});
    tb.ix.write(t.inx);
    auto r = t.run();
    EXPECT_EQ(r.status, 243);
    EXPECT_EQ(t.report(), report_head + "    ID \n------ \n     9 \n");
    EXPECT_TRUE(vektest::exists(t.inx));

    // A page whose byte offset needs more than 32 bits is not taken for the
    // page that offset would wrap onto (page 1).
    table_dir u;
    small_table ub;
    ub.write(u, {0x00100001});
    const auto before = read_bytes(u.dat);
    EXPECT_EQ(u.run().status, 243);
    EXPECT_EQ(u.report(), "");
    EXPECT_EQ(read_bytes(u.dat), before);
}

// --- the index --------------------------------------------------------------

TEST(RebuildIndex, NoUniqueIndexStillRebuildsTheTable) {
    struct index_case {
        const char* name;
        std::string iid;
        bool index_file;
        std::uint16_t meta_iid;
        std::string line;
    };
    const index_case cases[] = {
        {"iid 0", "0", true, 5, line_no_unique},
        {"iid not in the meta index", "4", true, 5, line_no_unique},
        {"index file missing", "5", false, 5, line_index_io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table_dir t;
        small_table tb;
        tb.df.discard(tb.rows[3]);
        tb.df.write(t.dat);
        write_dep(t.dep, {2});
        if (c.index_file) {
            tb.ix.add_index(c.meta_iid, {{ct_smallint, 2}}, tb.entries());
            tb.ix.write(t.inx);
        }
        auto r = t.run(c.iid);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(t.report(), c.line + line_lost);
        EXPECT_EQ(slot_entry(cbytes(vektest::read_page(t.dat, 2).bytes), 1), slot_free);
        EXPECT_EQ(vektest::exists(t.eix), c.index_file);
    }
}

TEST(RebuildIndex, DirectoryEntryOfPageZeroOutsideTheDataAreaMeansNoIndex) {
    table_dir t;
    small_table tb;
    tb.df.set_slot(make_rid(0, 2), 4015);
    tb.write(t, {});
    auto r = t.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(t.report(), line_no_unique + line_ok);

    // Without the index file the missing index is what is reported.
    table_dir u;
    small_table ub;
    ub.df.set_slot(make_rid(0, 2), slot_discarded);
    ub.write(u, {});
    std::remove(u.inx.c_str());
    EXPECT_EQ(u.run().status, 0);
    EXPECT_EQ(u.report(), line_index_io + line_ok);
}

TEST(RebuildIndex, StructuralFaultsAreReportedAndTheRunGoesOn) {
    struct fault_case {
        const char* name;
        void (*damage)(indexfile& ix, std::uint32_t root);
        std::string report;
    };
    const fault_case cases[] = {
        {"record identifier 0",
         [](indexfile& ix, std::uint32_t root) {
             // The first leaf's first record names no row.
             page& leaf = ix.page(root + 1);
             const std::uint16_t rec = load_u16(cbytes(leaf.bytes), rootvctr_offset + 12);
             store_u32(bytes(leaf.bytes), rec + 4, 0);
         },
         report_head + "    ID \n------ \n     4 \n" + line_index_fault},
        {"record offset above the limit",
         [](indexfile& ix, std::uint32_t root) {
             store_u16(bytes(ix.page(root + 1).bytes), rootvctr_offset + 12, 4084);
         },
         report_head + "    ID \n------ \n     4 \n" + line_index_fault},
        {"leaf chain loops",
         [](indexfile& ix, std::uint32_t root) {
             // The last leaf leads back to the first.
             store_u32(bytes(ix.page(root + 3).bytes), idx_struct_offset + offsetof(SQLI_NODEHDR, nxt_leaf),
                       root + 1);
         },
         report_head + "    ID \n------ \n     4 \n     4 \n" + line_index_fault},
        {"leaf page beyond the file",
         [](indexfile& ix, std::uint32_t root) {
             store_u32(bytes(ix.page(root + 2).bytes), idx_struct_offset + offsetof(SQLI_NODEHDR, nxt_leaf), 900);
         },
         report_head + "    ID \n------ \n     4 \n" + line_index_io},
        {"key directory running past the page",
         [](indexfile& ix, std::uint32_t root) {
             store_u16(bytes(ix.page(root + 2).bytes), rootvctr_offset + 6, 3000);
         },
         report_head + "    ID \n------ \n     4 \n" + line_index_fault},
        {"key part of a type no key can have",
         [](indexfile& ix, std::uint32_t root) {
             auto rv = load<SQLI_ROOTVCTR>(cbytes(ix.page(root).bytes), rootvctr_offset);
             rv.index_def.keyparts[0].keyp.type = ct_longvarchar;
             store(bytes(ix.page(root).bytes), rootvctr_offset, rv);
         },
         line_index_fault},
        {"key directory header past the page",
         [](indexfile& ix, std::uint32_t root) {
             auto rv = load<SQLI_ROOTVCTR>(cbytes(ix.page(root).bytes), rootvctr_offset);
             rv.hdr.length = 4000;
             store(bytes(ix.page(root).bytes), rootvctr_offset, rv);
         },
         line_index_io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table_dir t;
        small_table tb;
        tb.df.discard(tb.rows[3]);
        tb.df.write(t.dat);
        write_dep(t.dep, {2});
        const std::uint32_t root = tb.ix.add_index(5, {{ct_smallint, 2}}, tb.entries(), 2);
        c.damage(tb.ix, root);
        tb.ix.write(t.inx);
        auto r = t.run();
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(t.report(), c.report + line_lost);
        EXPECT_EQ(slot_entry(cbytes(vektest::read_page(t.dat, 2).bytes), 1), slot_free);
    }
}

// --- failures ---------------------------------------------------------------

TEST(RebuildFailure, FilesAndArguments) {
    struct failure_case {
        const char* name;
        void (*prepare)(const table_dir& t, small_table& tb);
        std::vector<std::string> args;  // empty: the usual five
        int status;
        std::string report;
    };
    const failure_case cases[] = {
        {"no list file", [](const table_dir& t, small_table& tb) { std::remove(t.dep.c_str()); (void)tb; }, {}, 247,
         line_dep_io},
        {"list file short", [](const table_dir& t, small_table&) { vektest::write_bytes(t.dep, std::vector<std::uint8_t>(511)); },
         {}, 247, line_dep_io},
        {"no data file", [](const table_dir& t, small_table&) { std::remove(t.dat.c_str()); }, {}, 243, line_table_io},
        {"data file not whole pages",
         [](const table_dir& t, small_table&) {
             auto b = read_bytes(t.dat);
             b.push_back(0);
             vektest::write_bytes(t.dat, b);
         },
         {}, 245, line_cluster},
        {"page out of sequence",
         [](const table_dir& t, small_table& tb) {
             auto p = tb.df.page(0);
             p.set_header([&] { auto h = p.header(); h.pagenumber = 9; return h; }());
             vektest::write_page(t.dat, 0, p);
             auto q = tb.df.page(1);
             q.set_header([&] { auto h = q.header(); h.pagenumber = 7; return h; }());
             vektest::write_page(t.dat, 1, q);
         },
         {}, 245, line_cluster},
        {"four arguments", [](const table_dir&, small_table&) {}, {"SQL00001.DAT", "5", "+ID", "report.txt"}, 249, ""},
        {"data file name without a period", [](const table_dir&, small_table&) {},
         {"SQL00001", "5", "+ID", "report.txt", "0"}, 249, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        table_dir t;
        small_table tb;
        tb.df.discard(tb.rows[3]);
        tb.write(t, {2});
        c.prepare(t, tb);
        const auto before = vektest::exists(t.dat) ? read_bytes(t.dat) : std::vector<std::uint8_t>{};
        auto r = c.args.empty() ? t.run() : vektest::run(vektest::program("vekrebuild"), c.args, t.dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(t.report(), c.report);
        if (vektest::exists(t.dat)) {
            EXPECT_EQ(read_bytes(t.dat), before);
        }
        EXPECT_TRUE(vektest::exists(t.inx));
    }
}

TEST(RebuildFailure, MisnumberedPageIsAcceptedWhenItsSuccessorIsInSequenceOrOnRequest) {
    table_dir t, u;
    for (auto* d : {&t, &u}) {
        small_table tb;
        tb.write(*d, {});
        auto p = tb.df.page(1);
        auto h = p.header();
        h.pagenumber = 9;  // page 2 still says 2
        p.set_header(h);
        vektest::write_page(d->dat, 1, p);
        if (d == &u) {  // page 0 misnumbered too: only the option accepts it
            auto q = tb.df.page(0);
            auto g = q.header();
            g.pagenumber = 4;
            q.set_header(g);
            vektest::write_page(d->dat, 0, q);
        }
    }
    EXPECT_EQ(t.run().status, 0);
    EXPECT_EQ(u.run().status, 245);
    vektest::write_text(u.rpt, "");
    EXPECT_EQ(u.run("5", "+ID", "1").status, 0);
    EXPECT_EQ(u.report(), line_ok);

    // The last page has no successor to vouch for it and is never checked.
    table_dir v;
    small_table vb;
    vb.write(v, {});
    auto last = vb.df.page(2);
    auto h = last.header();
    h.pagenumber = 7;
    last.set_header(h);
    vektest::write_page(v.dat, 2, last);
    EXPECT_EQ(v.run().status, 0);
    EXPECT_EQ(v.report(), line_ok);
}

TEST(RebuildFailure, FullDiskForTheReport) {
    table_dir t;
    small_table tb;
    tb.df.discard(tb.rows[3]);
    tb.write(t, {2});
    const auto before = read_bytes(t.dat);
    auto r = t.run("5", "+ID", "0", "/dev/full");
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(read_bytes(t.dat), before);  // the walk's write fails before the rebuild
    EXPECT_TRUE(vektest::exists(t.inx));

    table_dir u;
    small_table ub;
    ub.write(u, {});
    EXPECT_EQ(u.run("5", "+ID", "0", "/dev/full").status, 253);  // the status line itself
}

// vekscan holds the list exclusively while it may still add pages to it.
TEST(RebuildFailure, ListStillHeldByTheInspectorIsRefused) {
    table_dir t;
    small_table tb;
    tb.df.discard(tb.rows[3]);
    tb.write(t, {2});
    const auto before = read_bytes(t.dat);
    vek_fh held = -1;
    ASSERT_EQ(vek_open_file(t.dep.c_str(), &held, of_open_existing, om_dep_file), 0);
    auto r = t.run();
    vek_close_file(held);
    EXPECT_EQ(r.status, 247);
    EXPECT_EQ(t.report(), line_dep_io);
    EXPECT_EQ(read_bytes(t.dat), before);
    EXPECT_TRUE(vektest::exists(t.inx));
}

TEST(RebuildFailure, ReportThatCannotBeOpened) {
    table_dir t;
    small_table tb;
    tb.write(t, {});
    EXPECT_EQ(t.run("5", "+ID", "0", "no/such/dir/report.txt").status, 249);
}

}  // namespace
