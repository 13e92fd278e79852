// SPDX-License-Identifier: Apache-2.0
// vekgen tables through vekscan and vekrebuild, checked against the
// generator's manifest of the rows it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "rebtest.hpp"
#include "support/manifest.hpp"

namespace {

using namespace rebtest;
using namespace vek;

using vektest::manifest;
using vektest::manifest_row;
using vektest::read_manifest;


// The result is exactly `w` characters long: a longer text is cut at its end and a shorter one
// filled with blanks. `right` puts the blanks in front, so pad("QTY", 6, true) gives three blanks
// and then QTY.
std::string pad(const std::string& s, std::size_t w, bool right) {
    if (s.size() >= w) return s.substr(0, w);
    return right ? std::string(w - s.size(), ' ') + s : s + std::string(w - s.size(), ' ');
}

// The vertical block of one row, from the manifest's texts.
std::string vertical_block(const manifest& m, const manifest_row& r) {
    std::string out = "\n\t  Index Key Value of Lost Data Row";
    for (std::size_t i = 0; i < m.names.size(); ++i) {
        const std::string& v = r.texts.at(i);
        // A value is printed in pieces of 40 characters, so one of 90 takes three lines of 40, 40
        // and 10. An empty text never enters the loop, and its column name is then not printed
        // either.
        for (std::size_t at = 0; at < v.size(); at += 40) {
            // The first piece follows one blank, the name right-aligned in 18 places and " : ",
            // which makes 22 columns after the tabs. The later pieces start with 22 blanks to
            // stand under it. A name longer than 18 widens its own line instead of being cut.
            if (at == 0)
                out += "\n\t\t " + pad(m.names[i], std::max<std::size_t>(18, m.names[i].size()), true) + " : " +
                       v.substr(0, 40);
            else
                out += "\n\t\t" + std::string(22, ' ') + v.substr(at, 40);
        }
    }
    return out + "\n";
}

// The horizontal line of one row; `widths` are the print widths of the types.
std::string horizontal_line(const manifest& m, const manifest_row& r, const std::vector<int>& widths) {
    std::string out;
    for (std::size_t i = 0; i < m.names.size(); ++i) {
        // The type text is reduced to what stands before its first comma or closing parenthesis,
        // so that lengths after a comma do not disturb the comparisons below. A type with neither
        // is taken whole.
        const std::string type = m.types[i].substr(0, m.types[i].find_first_of(",)"));
        const bool right = type == "integer" || type == "smallint" || type == "float" || type == "decimal";
        // A column is as wide as the larger of its print width and its name. With builtin_widths,
        // PART_CODE has width 8 but a name of 9 characters, so its values are padded to 9.
        const std::size_t w = std::max<std::size_t>(std::size_t(widths[i]), m.names[i].size());
        std::string v = r.texts.at(i);
        // The horizontal layout shows a null as a dash, while vertical_block prints the manifest's
        // NULL unchanged.
        if (v == "NULL") v = "-";
        if (type == "time" && v.find("  ") != std::string::npos) v.erase(v.find("  "), 1);  // one blank before A.M./P.M. in a table
        out += pad(v, w, right) + " ";
    }
    return out + "\n";
}

// The widths and the alignment are worked out as in horizontal_line, and both must change together
// or the values no longer stand under their names. The dashes fill the full column width. Each
// column ends in a blank, the last one too: with builtin_widths a line has 12 + 9 + 10 + 6
// characters and 4 blanks, 41 in all.
std::string horizontal_head(const manifest& m, const std::vector<int>& widths) {
    std::string names, dashes;
    for (std::size_t i = 0; i < m.names.size(); ++i) {
        const std::string type = m.types[i].substr(0, m.types[i].find_first_of(",)"));
        const bool right = type == "integer" || type == "smallint" || type == "float" || type == "decimal";
        const std::size_t w = std::max<std::size_t>(std::size_t(widths[i]), m.names[i].size());
        names += pad(m.names[i], w, right && m.names[i].size() <= std::size_t(widths[i])) + " ";
        dashes += std::string(w, '-') + " ";
    }
    return names + "\n" + dashes + "\n";
}

// One generated table in its own scratch directory, with the manifest as the independent record of
// what the generator wrote. The expected reports are built from `m`, never from the table file, so
// a misread page cannot agree with itself.
struct gen_table {
    table_dir t;
    // Members are initialised in the order of declaration, so `t` has to stay above this line: the
    // path is taken from its directory.
    std::string man = t.dir.file("man.txt");
    manifest m;

    explicit gen_table(std::vector<std::string> args) {
        args.insert(args.begin(), {"-M", man});
        args.push_back(t.dir.path());
        auto g = vektest::run(vektest::program("vekgen"), args);
        // A fatal ASSERT cannot be used in a constructor, because it returns a value-less result
        // from the function. A failed generator run is therefore recorded and the manifest is read
        // regardless.
        EXPECT_EQ(g.status, 0) << g.err;
        m = read_manifest(man);
    }
    vektest::run_result scan(const std::string& req = "0") const {
        // The program runs inside the table's directory, which is why the file names carry no
        // path.
        return vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.txt", "0", req}, t.dir.path());
    }
    vektest::run_result rebuild() const { return t.run("1", m.key_spec()); }
    // Rows whose home slot or record lay on page `pg`.
    std::vector<manifest_row> rows_on(std::uint32_t pg) const {
        std::vector<manifest_row> out;
        // A moved row belongs to two pages, that of its home slot and that of its record, and
        // losing either one loses the row. It is still added once per call. The order of the
        // manifest is kept, and the expected reports rely on it.
        for (const auto& r : m.rows)
            if (!r.deleted && (r.home_page == pg || r.rec_page == pg)) out.push_back(r);
        return out;
    }
};

const std::vector<int> builtin_widths{12, 8, 10, 6};  // ORDER_ID PART_CODE ORDER_DATE QTY

TEST(GeneratedTable, UndamagedTableNeedsNoRebuild) {
    gen_table g({"-m", "20", "-d", "10"});
    EXPECT_EQ(g.scan().status, 0);
    EXPECT_FALSE(vektest::exists(g.t.dep));
    // The scan of a sound table leaves no damaged-page list, so an empty one is written by hand to
    // let the rebuild run with nothing to do.
    write_dep(g.t.dep, {});
    const auto before = vektest::read_bytes(g.t.dat);
    EXPECT_EQ(g.rebuild().status, 0);
    EXPECT_EQ(g.t.report(), line_ok);
    EXPECT_EQ(vektest::read_bytes(g.t.dat), before);
    EXPECT_TRUE(vektest::exists(g.t.inx));
}

TEST(GeneratedTable, DamagedPageReportsExactlyItsRowsInBothLayouts) {
    for (const char* key : {"vertical", "horizontal"}) {
        SCOPED_TRACE(key);
        gen_table g({"-k", key, "-m", "20", "-d", "5", "-D", "lsn:3"});
        ASSERT_EQ(g.scan().status, 4);
        // Read after the scan, so that the page comparison below measures the changes of the
        // rebuild alone.
        const auto before = vektest::read_bytes(g.t.dat);
        auto r = g.rebuild();
        EXPECT_EQ(r.status, 2);
        const auto lost = g.rows_on(3);
        // Without a lost row the expected report would be a bare heading and the loops below would
        // check nothing.
        ASSERT_FALSE(lost.empty());
        std::string want = report_head;
        if (std::string(key) == "vertical") {
            for (const auto& row : lost) want += vertical_block(g.m, row);
        } else {
            want += horizontal_head(g.m, builtin_widths);
            for (const auto& row : lost) want += horizontal_line(g.m, row, builtin_widths);
        }
        EXPECT_EQ(g.t.report(), want + line_lost);

        // Page 3 has only free slots; the pointer records elsewhere that led
        // to it are free too; every other page is as it was.
        const page p3 = vektest::read_page(g.t.dat, 3);
        const auto count = data_page_header(cbytes(p3.bytes)).slot_count;
        for (std::uint32_t s = 0; s < count; ++s) EXPECT_EQ(slot_entry(cbytes(p3.bytes), s), slot_free);
        EXPECT_EQ(p3.header().pagelsn, lsn_emptied);
        std::set<std::uint32_t> changed{3};
        // A row from rows_on(3) with its home slot on another page must have had its record on
        // page 3. Its home slot is then a pointer to a lost record and has to be free, so that
        // page may differ from its earlier bytes.
        for (const auto& row : lost)
            if (row.home_page != 3) {
                EXPECT_EQ(slot_entry(cbytes(vektest::read_page(g.t.dat, row.home_page).bytes), row.home_slot),
                          slot_free);
                changed.insert(row.home_page);
            }
        const auto after = vektest::read_bytes(g.t.dat);
        // The sizes must agree before the loop, since std::equal is given no end for `after` and
        // would read past a shorter file.
        ASSERT_EQ(after.size(), before.size());
        for (std::uint32_t pg = 0; pg < before.size() / page_size; ++pg) {
            if (changed.count(pg)) continue;
            EXPECT_TRUE(std::equal(before.begin() + pg * page_size, before.begin() + (pg + 1) * page_size,
                                   after.begin() + pg * page_size))
                << "page " << pg;
        }
        // Lost rows leave the index under its EIX name; the tests where nothing is lost find it
        // still under INX.
        EXPECT_TRUE(vektest::exists(g.t.eix));
        EXPECT_FALSE(vektest::exists(g.t.inx));
    }
}

// The damage option needs a page number before the table exists. A first table with the same
// options is generated to find a page holding moved records, and the second is expected to have
// the same layout.
TEST(GeneratedTable, OverflowRecordsKeptByTheRepairLeaveTheirPointers) {
    gen_table probe({"-m", "30"});
    // Zero stands for no moved row found. Otherwise the page of the last moved row in the manifest
    // is used.
    std::uint32_t overflow_page = 0;
    for (const auto& r : probe.m.rows)
        if (r.moved) overflow_page = r.rec_page;
    ASSERT_NE(overflow_page, 0u);
    gen_table g({"-m", "30", "-D", "lsn:" + std::to_string(overflow_page)});
    ASSERT_EQ(g.scan("2").status, 4);  // the repair keeps the valid records
    const auto before = vektest::read_bytes(g.t.dat);
    EXPECT_EQ(g.rebuild().status, 0);
    EXPECT_EQ(g.t.report(), line_ok);
    for (const auto& r : g.m.rows) {
        if (!r.moved || r.rec_page != overflow_page) continue;
        // The slot entry is compared with its value in the bytes read before the rebuild: a
        // pointer to a record the repair kept must not be freed.
        EXPECT_EQ(slot_entry(cbytes(vektest::read_page(g.t.dat, r.home_page).bytes), r.home_slot),
                  load_u16(before.data() + page_offset(r.home_page) + slot_entry_offset(r.home_slot)));
    }
    EXPECT_EQ(vektest::read_page(g.t.dat, overflow_page).header().pagelsn, lsn_emptied);
    EXPECT_TRUE(vektest::exists(g.t.inx));
}

TEST(GeneratedTable, LostDescriptionLosesTheWholeTable) {
    gen_table g({"-P", "-k", "vertical", "-d", "5", "-D", "lsn:1"});
    ASSERT_EQ(g.scan().status, 4);
    auto r = g.rebuild();
    EXPECT_EQ(r.status, 10);
    std::string want = report_head;
    // No page filter here: without the description, rows on undamaged pages are lost as well, so
    // each row not deleted is expected.
    for (const auto& row : g.m.rows)
        if (!row.deleted) want += vertical_block(g.m, row);
    EXPECT_EQ(g.t.report(), want + line_table_lost);
    EXPECT_EQ(vektest::file_size(g.t.dat), 4096u);
    EXPECT_TRUE(vektest::exists(g.t.eix));
}

// Page 0 may hold no table description (slot 3 free). Damaged, it loses
// the rows the manifest places on it, which are none: the table is rebuilt
// with nothing lost, whether or not slot 3 is free.
TEST(GeneratedTable, DamagedPageZeroWithoutADescriptionLosesOnlyItsRows) {
    for (const bool missing : {true, false}) {
        SCOPED_TRACE(missing ? "slot 3 free" : "slot 3 intact");
        std::vector<std::string> args{"-D", "lsn:0"};
        if (missing) args.insert(args.begin(), {"-D", "tdesc-missing"});
        gen_table g(args);
        ASSERT_EQ(g.scan().status, 4);
        const auto dep = vektest::read_bytes(g.t.dep);
        // The list begins with a 32-bit count, followed by the page number: one entry, page 0.
        ASSERT_EQ(load_u32(dep.data()), 1u);
        ASSERT_EQ(load_u32(dep.data() + 4), 0u);
        ASSERT_TRUE(g.rows_on(0).empty());
        const auto size = vektest::file_size(g.t.dat);

        const auto r = g.rebuild();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(g.t.report(), line_ok);
        EXPECT_TRUE(vektest::exists(g.t.inx));
        EXPECT_FALSE(vektest::exists(g.t.eix));
        // The unchanged size tells this outcome from a lost table, whose file is cut to 4096
        // bytes.
        EXPECT_EQ(vektest::file_size(g.t.dat), size);
        const page p0 = vektest::read_page(g.t.dat, 0);
        EXPECT_EQ(p0.header().pagelsn, lsn_emptied);
        // Slot 3 has to be free exactly when the generator left it free, so an intact description
        // must survive the emptying of page 0.
        EXPECT_EQ(slot_entry(cbytes(p0.bytes), 3) == slot_free, missing);
    }
}

TEST(GeneratedTable, FullDamagedPageListLosesTheWholeTable) {
    gen_table g({"-n", "2000", "-d", "3"});
    std::vector<std::string> extra;
    // Pages 1 to 62 are damaged, one more than the 61 the list takes. The table needs at least 63
    // pages, counting page 0, which is asserted below.
    for (int pg = 1; pg <= 62; ++pg) extra.push_back("lsn:" + std::to_string(pg));
    std::vector<std::string> args{"-f", "-n", "2000", "-d", "3"};
    for (const auto& e : extra) args.insert(args.end(), {"-D", e});
    gen_table d(args);
    ASSERT_GE(vektest::file_size(d.t.dat), 63u * page_size);
    EXPECT_EQ(d.scan().status, 241);  // the list is full at 61 pages
    EXPECT_EQ(d.rebuild().status, 10);
    std::string want = report_head + horizontal_head(d.m, builtin_widths);
    // Rows on pages outside the damaged range are expected too, because a full list cannot tell
    // which further pages are bad.
    for (const auto& row : d.m.rows)
        if (!row.deleted) want += horizontal_line(d.m, row, builtin_widths);
    EXPECT_EQ(d.t.report(), want + line_table_lost);
    EXPECT_EQ(vektest::file_size(d.t.dat), 4096u);
}

// Page 2 is damaged in each case while the index is missing, not unique or faulty. The report then
// names the index problem in place of some or all lost keys, but the status stays 2 and the page
// is emptied all the same.
TEST(GeneratedTable, IndexProblemsStillRebuildTheTable) {
    struct index_case {
        std::vector<std::string> args;
        bool remove_index;
        std::string line;
        bool whole;  // the line is the whole report before the final line
    };
    const index_case cases[] = {
        {{"-k", "none"}, false, line_no_unique, true},
        {{}, true, line_index_io, true},
        {{"-D", "ix-kptype"}, false, line_index_fault, true},  // no key can be stepped over
        {{"-D", "ix-recoff"}, false, line_index_fault, false},  // one record skipped, the others reported
        {{"-D", "ix-numkeys"}, false, line_index_fault, true},  // the extra parts lie over the directory
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto args = c.args;
        args.insert(args.end(), {"-D", "lsn:2"});
        gen_table g(args);
        ASSERT_EQ(g.scan().status, 4);
        // The index is removed between the two runs, so it is the rebuild that finds it gone.
        if (c.remove_index) std::remove(g.t.inx.c_str());
        EXPECT_EQ(g.rebuild().status, 2);
        const std::string rep = g.t.report();
        if (c.whole) {
            EXPECT_EQ(rep, c.line + line_lost);
        } else {
            EXPECT_TRUE(rep.starts_with(report_head)) << rep;
            EXPECT_TRUE(rep.ends_with(c.line + line_lost)) << rep;
        }
        const page p2 = vektest::read_page(g.t.dat, 2);
        EXPECT_EQ(p2.header().pagelsn, lsn_emptied);
        EXPECT_EQ(slot_entry(cbytes(p2.bytes), 0), slot_free);
    }
}

TEST(GeneratedTable, EveryKeyTypeInBothLayouts) {
    struct schema_case {
        const char* text;
        // One width for each name in the manifest, in the same order; horizontal_line and
        // horizontal_head index it without a check.
        std::vector<int> widths;  // empty: the vertical layout
    };
    const schema_case cases[] = {
        {"column ID integer notnull\ncolumn S smallint\ncolumn F float\ncolumn D decimal 5,2\n"
         "key ID S F D\n",
         {12, 6, 24, 7}},
        {"column CODE char 8 notnull\ncolumn V varchar 10\ncolumn DT date\ncolumn TM time\ncolumn TS timestamp\n"
         "key CODE V DT TM TS\n",
         {8, 10, 10, 13, 26}},
        {"column ID decimal 7,1 notnull\ncolumn S smallint\ncolumn I integer\ncolumn F float\ncolumn C char 50\n"
         "column V varchar 90\ncolumn DT date\ncolumn TM time\ncolumn TS timestamp\ncolumn G graphic 4\n"
         "column VG vargraphic 8\nkey ID S I F C V DT TM TS G VG\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The schema needs a directory of its own, because gen_table creates the table's directory
        // and runs the generator in one step.
        vektest::scratch_dir sd;
        const std::string schema = sd.file("schema.txt");
        vektest::write_text(schema, c.text);
        gen_table g({"-c", schema, "-n", "60", "-D", "lsn:1"});
        ASSERT_EQ(g.scan().status, 4);
        EXPECT_EQ(g.rebuild().status, 2);
        const auto lost = g.rows_on(1);
        ASSERT_FALSE(lost.empty());
        std::string want = report_head;
        if (c.widths.empty()) {
            for (const auto& row : lost) want += vertical_block(g.m, row);
        } else {
            want += horizontal_head(g.m, c.widths);
            for (const auto& row : lost) want += horizontal_line(g.m, row, c.widths);
        }
        EXPECT_EQ(g.t.report(), want + line_lost);
    }
}

}  // namespace
