// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of the table verifier on data files built by the test:
// the whole report is compared byte for byte with the expected text.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

#include "support/e2e.hpp"
#include "tblfile.hpp"
#include "vekchdx.hpp"
#include "vekrros2.hpp"
#include "vektblverify.hpp"

namespace {

using namespace vek;
using namespace tbltest;
using vektest::scratch_dir;

// Separator that opens each heading: a line break, 80 dashes and an empty line. Reports are
// compared byte for byte, so the line breaks count as much as the dashes.
const std::string rule = "\n" + std::string(80, '-') + "\n\n";

// Stands at the start of what a run writes once it has something to say; a run with nothing to
// report leaves the file empty, without even this. Both names are expected as they were given on
// the command line, the data file with its whole path.
std::string heading(const std::string& dat, const std::string& tbl = "EMPLOYEE") {
    return rule + "    Table Name: " + tbl + "\nTable Filename: " + dat + "\n";
}

// Builds the expected dump with vekchdx_putpage itself, so the tests pin down which page is dumped
// and from which offsets, not the layout of a dump row. The page must be in the state that was
// written to disk, tail included.
std::string page_dump(const page& pg) {
    std::string out;
    // The first 50 bytes are dumped apart from the rest, in rows starting at 0, 16, 32 and 48,
    // with -1 in place of a data offset.
    for (int b = 0; b < 50; b += 16) vekchdx_putpage(pg.data(), b, -1, out);
    // From byte 50 on, rows are numbered by their distance d from that byte. The last row has d =
    // 4032 and starts at byte 4082, so 14 bytes of the page are left for it.
    for (int d = 0; 50 + d < 4096; d += 16) vekchdx_putpage(pg.data(), 50 + d, d, out);
    return out;
}

// The line brings its own leading line break. Call this after the tails are set and any damage is
// done, because the dump is taken from the page as it stands now.
std::string fault(const std::string& line, const page& pg) { return line + "\n" + page_dump(pg) + "\n"; }

// Closes the report of a run that met an error. The second figure counts pages and not single
// faults; a page that could not be read adds to it without adding to the pages inspected.
std::string summary(unsigned inspected, unsigned errors) {
    return "\n\n  === USABLE DATABASE TABLE INSPECTION SUMMARY:  ===\n  Pages inspected:  " +
           std::to_string(inspected) + "\n  Pages found with errors:  " + std::to_string(errors) + "\n\n\n";
}

// The description dump of every_type_columns().
const std::string every_type_description =
    "\n  Table Description:"
    "\n    Number of Columns:  13\n"
    "\n\n    Column 1:\n            Smallint\n            Length: 2\n            Nullable"
    "\n\n    Column 2:\n            Integer\n            Length: 4\n            Not Nullable"
    "\n\n    Column 3:\n            Decimal\n            Precision: 9\n            Scale: 2\n            Nullable"
    "\n\n    Column 4:\n            Float\n            Length: 8\n            Nullable"
    "\n\n    Column 5:\n            Fixed Length Character String\n            Length: 5\n            Nullable"
    "\n\n    Column 6:\n            Variable Length Character String\n            Maximum Length: 10"
    "\n            Nullable"
    "\n\n    Column 7:\n            Long Variable Length Character String\n            Length: 32700"
    "\n            Nullable"
    "\n\n    Column 8:\n            Date\n            Length: 4\n            Nullable"
    "\n\n    Column 9:\n            Time\n            Length: 3\n            Nullable"
    "\n\n    Column 10:\n            Timestamp\n            Length: 10\n            Nullable"
    "\n\n    Column 11:\n            Fixed Length Graphic String\n            Nullable"
    "\n\n    Column 12:\n            Variable Length Graphic String\n            Maximum Length: 12"
    "\n            Nullable"
    "\n\n    Column 13:\n            Long Variable Length Graphic String\n            Not Nullable"
    "\n";

// Gives each column the same seed, so rows made from different seeds can differ. The values stand
// in column order, as row_body takes them, and a test may change or null some before encoding.
std::vector<value> sample_row(const std::vector<column>& cols, int seed) {
    std::vector<value> v;
    for (const auto& c : cols) v.push_back(sample_value(c, seed));
    return v;
}

// Body offset of the value of column `i` (from 0) in a row of `cols`.
std::size_t column_offset(const std::vector<column>& cols, std::size_t i) {
    // The first four body bytes come before the columns: the tests change the type at 0, the table
    // token at 1 and the fixed area length at 2 and 3.
    std::size_t off = 4;
    for (std::size_t k = 0; k < i; ++k) {
        // A nullable column has one indicator byte behind its value. In every_type_columns()
        // column 1 takes 2 + 1 bytes and column 2 takes 4, so column 3 starts at 4 + 3 + 4 = 11
        // and its indicator, after 5 bytes of decimal, is at 16.
        off += std::size_t(fixed_value_size(pagebuild::desc_of(cols[k]))) + (cols[k].nullable == col_nullable ? 1 : 0);
    }
    // For a variable length column this is the place of its entry in the fixed area, a two-byte
    // offset followed by a two-byte length, not the place of its data.
    return off;
}

// Outcome of one program run: the exit status as the shell would see it, 0 to 255, and the text
// then found in the report file.
struct verifier_run {
    int status;
    std::string report;
};

// Holds one data file in memory and the paths for one test. The usual course is build(), then
// damage through f, then run(), then a comparison with text made from the same f. A test that goes
// through several cases must assign a fresh data_file and empty the report for each, since pages
// accumulate in the one and runs append to the other.
class TableVerifier : public ::testing::Test {
protected:
    // Declared before the two paths because members are initialised in order of declaration and
    // both paths are made from it.
    scratch_dir dir;
    // The digits in the name matter: the verifier takes the expected file token from them, here 1,
    // which is the default token of data_file.
    std::string dat = dir.file("SQL00001.DAT");
    std::string rpt = dir.file("report.txt");
    // build() describes and encodes its rows with these columns. A test may replace them, but
    // one_fault() expects the description text of the full set and then no longer fits.
    std::vector<column> cols = every_type_columns();
    data_file f;
    // Stays set until it is replaced, and run() applies it anew each time, because finish() writes
    // the tails again on each run.
    std::function<void(data_file&)> after_tails;  // damage to the tails, applied by run()

    // Page 0, then `pages` data pages of three rows each (slot 1 of page 1
    // passes through `vals` and `body` first).
    void build(int pages = 2, const std::function<void(std::vector<value>&)>& vals = {},
               const std::function<void(std::vector<std::uint8_t>&)>& body = {}) {
        // Page 0 goes in first so that the index of a page in f.pages equals its page number,
        // which the loop below and the helpers rely on.
        f.make_page0(cols);
        for (int p = 1; p <= pages; ++p) {
            f.add_page();
            for (int s = 0; s < 3; ++s) {
                // Seeds run on across pages: page 1 gets 3, 4 and 5, page 2 gets 6, 7 and 8.
                auto v = sample_row(cols, p * 3 + s);
                // The two hooks act at different stages. `vals` changes the values before they are
                // encoded and so gives a well-formed row with bad content; `body` changes the
                // encoded bytes and can break offsets, lengths and indicators.
                if (p == 1 && s == 1 && vals) vals(v);
                auto b = row_body(cols, v);
                if (p == 1 && s == 1 && body) body(b);
                // The record header is made after the hooks have run, so a body that grew or
                // shrank still gets a matching record length.
                f.add_record(std::uint32_t(p), record(rt_user, b));
            }
        }
    }

    // Writes f and runs the program on it. `report` replaces only the path handed to the program;
    // the text returned is read from rpt in either case, so it says nothing about a report sent
    // elsewhere.
    verifier_run run(const std::string& sig = "0", const std::string& report = "") {
        f.finish();
        // Tail damage has to come after finish(), which would otherwise overwrite it, and before
        // the write.
        if (after_tails) after_tails(f);
        f.write(dat);
        // The bytes are taken from disk before the run and compared afterwards: the verifier must
        // leave its input untouched, whatever faults it finds.
        const auto before = vektest::read_bytes(dat);
        auto r = vektest::run(vektest::program("vektblverify"),
                              {"EMPLOYEE", dat, report.empty() ? rpt : report, sig});
        EXPECT_EQ(vektest::read_bytes(dat), before) << "the data file was changed";
        return {r.status, vektest::read_text(rpt)};
    }

    // The whole report for a single fault in a file with the full set of columns. The default of
    // three pages is page 0 and the two data pages of build(): a fault on page 1 does not stop the
    // walk from reaching page 2. Call it after run(), since the dump shows the tail.
    std::string one_fault(const std::string& line, std::uint32_t pg, unsigned inspected = 3) {
        return heading(dat) + every_type_description + fault(line, f.pages[pg]) + summary(inspected, 1);
    }
};

TEST_F(TableVerifier, CleanFileOfEveryColumnTypeWritesNothing) {
    for (auto tail : {tail_form::lsn, tail_form::checksum}) {
        // A fresh file for each tail form; without it the second round would add its pages behind
        // those of the first.
        f = data_file{};
        f.tail = tail;
        f.flag = pf_signature;
        // Larger than 2147483647, the greatest signed 32-bit value, so the argument has to keep
        // all 32 bits to match the header.
        f.signature = 3000000000u;
        build(3);
        // Nulls, absent trailing nullable columns, a moved row and a deleted slot.
        auto v = sample_row(cols, 1);
        // Columns 1, 3, 6, 7, 8, 9 and 10. Columns 2 and 13 must stay out of this list because
        // they are declared not nullable.
        for (auto i : {0, 2, 5, 6, 7, 8, 9}) v[std::size_t(i)].null = true;
        f.add_record(2, record(rt_user, row_body(cols, v)));
        // Page 2 has rows in slots 0 to 2 and the row with nulls in slot 3, so this moved row
        // lands in slot 4, where the pointer record made next expects it.
        f.add_record(2, record(rt_overflow, row_body(cols, sample_row(cols, 2))));
        // A pointer record is 8 bytes long: the record type, a zero, the length 8 as a two-byte
        // number with the low byte first, and the row id in the last four bytes.
        std::vector<std::uint8_t> ptr{rt_pointer, 0, 8, 0, 0, 0, 0, 0};
        store_u32(ptr.data() + 4, make_rid(2, 4));
        f.add_record(3, ptr);
        const auto off = f.add_record(3, record(rt_user, row_body(cols, sample_row(cols, 9))));
        (void)off;
        // Comes after the last add_record() on this page, so the freed slot lies between slots in
        // use and the walk has to step over it.
        set_slot_entry(f.pages[3].bytes, 1, slot_free);
        const auto r = run("3000000000");
        EXPECT_EQ(r.status, 0);
        // The report file is opened even when there is nothing to say, so a sound table leaves an
        // existing but empty file.
        EXPECT_TRUE(vektest::exists(rpt));
        EXPECT_EQ(r.report, "");
    }
}

// One damage and the one line it must cause. `page` is the page whose dump follows the line, which
// need not be the damaged page. `tail` is applied by the page and record test alone; the other
// tests that use this type leave it empty.
struct fault_case {
    std::string line;
    std::function<void(data_file&)> file = {};  // before the tails are set
    std::function<void(data_file&)> tail = {};  // after
    std::uint32_t page = 1;
};

// The header is read as a decoded copy, so a change takes effect only once it is put back. Tails
// are not renewed here: a change made after finish() leaves the tail as it was.
void set_hdr(data_file& f, std::uint32_t pg, auto change) {
    auto h = f.pages[pg].header();
    change(h);
    f.pages[pg].set_header(h);
}

// Does for the data page header, with its slot count and free space figures, what set_hdr() does
// for the page header.
void set_dph(data_file& f, std::uint32_t pg, auto change) {
    auto d = data_page_header(f.pages[pg].bytes);
    change(d);
    set_data_page_header(f.pages[pg].bytes, d);
}

// Returns the raw entry, an offset within the 4020-byte user data area or a special mark such as
// slot_free. Use record_offset() to turn an offset into a place in the page.
std::uint16_t slot_of(data_file& f, std::uint32_t pg, std::uint32_t s) { return slot_entry(f.pages[pg].bytes, s); }

// Follows the slot entry as it is now, so read or change a record before its slot is redirected.
// Byte 0 is the record type, bytes 2 and 3 the record length, and the body starts at 4.
std::uint8_t* rec_at(data_file& f, std::uint32_t pg, std::uint32_t s) {
    return f.pages[pg].data() + record_offset(slot_of(f, pg, s));
}

// Faults met while the pages are walked, roughly in the order in which the checks are made. Where
// a case breaks two things at once, the expected line shows which check comes first.
TEST_F(TableVerifier, PageAndRecordFaultsAreReportedInTheirLayouts) {
    // Offsets are measured against the 4020 bytes of user data. An entry of 4020 is itself out of
    // range; at 4018 the record starts inside, but its 4-byte header would end at 4022. The length
    // given to record 0, 4020 - offset + 1, ends one byte too far. With a free space total of 4021
    // and a free block pointer of 4020 both are wrong, and the total is reported.
    const fault_case cases[] = {
        // The begin offset wins over every other fault.
        {"\n  Page 1:  Incorrect Page Begin Offset in BPS Header",
         [](data_file& f) { set_hdr(f, 1, [](bps_header& h) { h.begoff = 28, h.pagenumber = 9; }); }},
        {"\n  Page 1:  Incorrect Page Length in BPS Header",
         [](data_file& f) { set_hdr(f, 1, [](bps_header& h) { h.datlen = 4000; }); }},
        // A tail fault hides the identity checks.
        {"\n  Page 1:  LSN Mismatch", {},
         [](data_file& f) {
             // The wrong page number would be a fault by itself; it is here so that the expected
             // report proves it is not mentioned beside the tail fault.
             set_hdr(f, 1, [](bps_header& h) { h.pagenumber = 9; });
             // Flips one bit in the last byte of the page, which belongs to the tail copy of the
             // log sequence number, so copy and header no longer agree.
             f.pages[1].bytes[4095] ^= 1;
         }},
        {"\n  Page 1:  Incorrect Page Number in BPS Header",
         [](data_file& f) { set_hdr(f, 1, [](bps_header& h) { h.pagenumber = 2; }); }},
        // A tail copy of an all-ones log sequence number reads as a checksum tail.
        {"\n  Page 1:  Incorrect Checksum Value in BPS Tail", {},
         [](data_file& f) {
             set_hdr(f, 1, [](bps_header& h) { h.pagelsn = lsn_id{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}; });
             // The tail must be copied again because the header value changed after finish() had
             // set it. Copy and header agree now, so a mismatch is not what gets reported.
             set_lsn_tail(f.pages[1].bytes);
         }},
        {"\n  Page 1:  Incorrect File Token in BPS Header",
         [](data_file& f) { set_hdr(f, 1, [](bps_header& h) { h.filetoken = 2, h.filetype = 1; }); }},
        {"\n  Page 1:  Incorrect File Type in BPS Header",
         [](data_file& f) { set_hdr(f, 1, [](bps_header& h) { h.filetype = 0x80; }); }},
        {"\n  Page 1:  Incorrect Database Signature in BPS Header",
         [](data_file& f) { set_hdr(f, 1, [](bps_header& h) { h.flag = pf_signature, h.signature = 7; }); }},
        {"\n  Page 1:  Slot Count Exceeds Maximum Limit",
         [](data_file& f) { set_dph(f, 1, [](dms_pagehdr& d) { d.slot_count = 256; }); }},
        {"\n  Page 1:  Total Free Space Exceeds User Data Area Boundary",
         [](data_file& f) { set_dph(f, 1, [](dms_pagehdr& d) { d.tot_free_sp = 4021, d.free_blk_ptr = 4020; }); }},
        {"\n  Page 1:  Free Space Offset Exceeds User Data Area Boundary",
         [](data_file& f) { set_dph(f, 1, [](dms_pagehdr& d) { d.free_blk_ptr = 4020; }); }},
        {"\n  Page 1:  Maximum Record Size Exceeds User Data Area Boundary",
         [](data_file& f) { set_dph(f, 1, [](dms_pagehdr& d) { d.max_rec_sz = 4021; }); }},
        {"\n  Page 1:  Record 1 Overlaps with Free Block",
         [](data_file& f) { set_slot_entry(f.pages[1].bytes, 1, slot_of(f, 1, 2) - 3000); }},
        {"\n  Page 1:  Record 1 Offset Exceeds Page Boundary",
         [](data_file& f) { set_slot_entry(f.pages[1].bytes, 1, slot_discarded); }},
        {"\n  Page 1:  Record 2 Offset Exceeds Page Boundary",
         [](data_file& f) { set_slot_entry(f.pages[1].bytes, 2, 4020); }},
        {"\n  Page 1:  Record 1 Exceeds Page Boundary",
         [](data_file& f) { set_slot_entry(f.pages[1].bytes, 1, 4018); }},
        {"\n  Page 1:  Record 1 Length Is Invalid", [](data_file& f) { store_u16(rec_at(f, 1, 1) + 2, 0); }},
        {"\n  Page 1:  Record 0 Exceeds Page Boundary",
         [](data_file& f) { store_u16(rec_at(f, 1, 0) + 2, 4020 - slot_of(f, 1, 0) + 1); }},
        {"\n  Page 1:  Record 1 Overlaps with Other Records",
         [](data_file& f) { set_slot_entry(f.pages[1].bytes, 1, slot_of(f, 1, 0)); }},
        // Out of order after two records: both are taken again to find it.
        {"\n  Page 1:  Record 2 Overlaps with Other Records",
         [](data_file& f) { set_slot_entry(f.pages[1].bytes, 2, slot_of(f, 1, 0)); }},
        {"\n  Page 1:  Record 1, Bad Data Type", [](data_file& f) { rec_at(f, 1, 1)[0] = 3; }},
        {"\n  Page 1:  Record 1, Incorrect Data File Control Record", [](data_file& f) { rec_at(f, 1, 1)[0] = 1; }},
        {"\n  Page 1:  Record 1, Bad Data Type", [](data_file& f) { rec_at(f, 1, 1)[4] = 7; }},
        {"\n  Page 1:  Incorrect Total Free Space",
         [](data_file& f) { set_dph(f, 1, [](dms_pagehdr& d) { d.tot_free_sp += 1; }); }},
        {"\n  Page 0:  Table Directory Record, Bad Table Count (2)", [](data_file& f) { rec_at(f, 0, 2)[5] = 2; },
         {}, 0},
        {"\n  Page 0:  Incorrect Metaflag or Metatok in Table Directory Record",
         [](data_file& f) { store_u32(rec_at(f, 0, 2) + 8, 0); }, {}, 0},
        {"\n  Page 0:  Incorrect Metaflag or Metatok in Table Directory Record",
         [](data_file& f) { store_u16(rec_at(f, 0, 2) + 6, 2); }, {}, 0},
        {"\n  Page 1:  Record 1, Bad table token (5)", [](data_file& f) { rec_at(f, 1, 1)[5] = 5; }},
        {"\n  Page 1:  Record 1, Bad Fixed Area Length", [](data_file& f) { store_u16(rec_at(f, 1, 1) + 6, 999); }},
    };
    for (const auto& c : cases) {
        // Each case starts from a sound file, so damage from one case cannot hide or cause a fault
        // in the next.
        f = data_file{};
        build();
        if (c.file) c.file(f);
        f.finish();
        if (c.tail) c.tail(f);
        f.write(dat);
        // The program appends to an existing report; emptying it keeps the earlier cases out of
        // the comparison.
        vektest::write_text(rpt, "");
        const auto r = vektest::run(vektest::program("vektblverify"), {"EMPLOYEE", dat, rpt, "0"});
        EXPECT_EQ(r.status, 4) << c.line;
        // The expected text is made last, when f holds exactly the bytes that were written, tail
        // damage included.
        EXPECT_EQ(vektest::read_text(rpt), one_fault(c.line, c.page)) << c.line;
    }
}

TEST_F(TableVerifier, ChecksumTailFaults) {
    struct cks_case {
        std::uint8_t flag;
        bool spoil;
        const char* line;  // nullptr: passes
    };
    // The flag and the checksum are judged separately and then joined: each alone has its own
    // line, and both together give a third line instead of two.
    const cks_case cases[] = {
        {0, false, nullptr},
        {pf_checksum_invalid, false, "\n  Page 1:  Checksum Marked as Invalid in BPS Header"},
        {0, true, "\n  Page 1:  Incorrect Checksum Value in BPS Tail"},
        {pf_checksum_invalid, true, "\n  Page 1:  Checksum Marked Invalid and Incorrect Checksum Value"},
    };
    for (const auto& c : cases) {
        f = data_file{};
        f.tail = tail_form::checksum;
        build();
        // Set before run() computes the tails, so the checksum is made over the changed header and
        // the case with only the flag set really has a right one.
        set_hdr(f, 1, [&](bps_header& h) { h.flag = c.flag; });
        // Refers to the current case, so it must be replaced in each round; run() uses it within
        // the same round.
        after_tails = [&](data_file& g) {
            if (c.spoil) g.pages[1].bytes[4094] = 1;  // right low half, non-zero high half
        };
        vektest::write_text(rpt, "");
        const auto r = run();
        EXPECT_EQ(r.status, c.line ? 4 : 0);
        EXPECT_EQ(r.report, c.line ? one_fault(c.line, 1) : "");
    }
}

// The last value each limit accepts passes; the next one is reported.
TEST_F(TableVerifier, LimitsAcceptTheirLastValueAndReportTheNext) {
    // Adds n pointer records of 8 bytes to page 2. Being shorter than the 14 bytes that are
    // counted for each, they show whether the smallest count is applied.
    auto pointers = [](data_file& f, int n) {
        for (int i = 0; i < n; ++i) f.add_record(2, {rt_pointer, 0, 8, 0, 0, 0, 0, 1});
    };
    // Pairs of neighbours across this file: 255 slots pass and 256 do not, a free block pointer of
    // 4019 passes and 4020 does not, a record of 9 bytes gets its columns checked and one of 8 is
    // refused for its length.
    const fault_case cases[] = {
        {"", [](data_file& f) {
             // The slot entries take two bytes each, 255 * 2 = 510, so with no records 4020 - 510
             // = 3510 bytes are free.
             set_dph(f, 2, [](dms_pagehdr& d) { d.slot_count = 255, d.tot_free_sp = 4020 - 510; });
             // All the entries are marked free, so that no record is looked for and the slot count
             // is the one thing at its limit.
             for (std::uint32_t s = 0; s < 255; ++s) set_slot_entry(f.pages[2].bytes, s, slot_free);
         }},
        {"", [](data_file& f) { set_dph(f, 2, [](dms_pagehdr& d) { d.free_blk_ptr = 4019; }); }},
        // Ten 8-byte pointer records are counted with 14 bytes each: 4020 - 20 - 140.
        {"", [&](data_file& f) { pointers(f, 10); }},
        {"\n  Page 2:  Incorrect Total Free Space",
         [&](data_file& f) {
             pointers(f, 10);
             // One more than the 3860 bytes the verifier counts. The faults in these tests come
             // from a figure that is too high; the zero page further down passes with a figure of
             // 0.
             set_dph(f, 2, [](dms_pagehdr& d) { d.tot_free_sp = 3861; });
         }, {}, 2},
        {"", [](data_file& f) {
             // Both ends of the decimal range, 31 digits all behind the point and a single digit
             // with none. The description lies in an ordinary user record on a data page and is
             // checked there as well.
             f.add_record(2, record(rt_user, description_body({decimal(31, 31), decimal(1, 0)})));
         }},
        {"\n  Page 2:  Record 0 Length Is Invalid",
         [](data_file& f) { f.add_record(2, {rt_user, 0, 8, 0, 1, 0, 0, 0}); }, {}, 2},
        // Nine bytes are enough for the row checks to run.
        {"\n  Page 2:  Record 0, Column 2 Missing, Not Nullable",
         [](data_file& f) { f.add_record(2, {rt_user, 0, 9, 0, 1, 0, 0, 0, 0}); }, {}, 2},
    };
    for (const auto& c : cases) {
        f = data_file{};
        f.make_page0(cols);
        f.add_page();
        // Page 2 stays empty for the case to fill, so its first record gets slot 0; page 1 holds
        // one sound row.
        f.add_page();
        f.add_record(1, record(rt_user, row_body(cols, sample_row(cols, 1))));
        c.file(f);
        vektest::write_text(rpt, "");
        const auto r = run();
        // The start of the report is added to the failure message because an accepted limit has no
        // expected line that would say what went wrong.
        EXPECT_EQ(r.status, c.line.empty() ? 0 : 4) << c.line << r.report.substr(0, 1500);
        EXPECT_EQ(r.report, c.line.empty() ? "" : one_fault(c.line, c.page)) << c.line;
    }
}

// Records need not lie in slot order: the lowest one in the middle slot shares no byte with the others.
TEST_F(TableVerifier, RecordsOutOfSlotOrderAreNoOverlap) {
    // Records are placed downwards, so slot 0 starts highest and slot 2 lowest.
    build();
    // Both entries are read before either is written; otherwise the exchange would put the same
    // offset into both slots and make a real overlap.
    const std::uint16_t one = slot_of(f, 1, 1), two = slot_of(f, 1, 2);
    set_slot_entry(f.pages[1].bytes, 1, two);
    set_slot_entry(f.pages[1].bytes, 2, one);
    vektest::write_text(rpt, "");
    const auto r = run();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.report, "");
}

// A never-written page: nothing but a sound begin offset, length, number and token.
TEST_F(TableVerifier, ZeroPageGetsTheNoticeAndPassesItsOtherChecks) {
    build(1);
    // Has to come before the zero page is added, since finish() would give that page a tail and it
    // would no longer be all zeros there.
    f.finish();
    page zero{};
    // The fields lie at bytes 0, 2, 16 and 20. The number is 2 because build(1) made pages 0 and
    // 1, and the token must match the other pages, or a fault would be reported after the notice.
    store_u16(zero.bytes, 0, page_begoff);
    store_u16(zero.bytes, 2, page_datlen);
    store_u32(zero.bytes, 16, 2);
    store_u16(zero.bytes, 20, f.token);
    f.pages.emplace_back(zero);
    // Written directly and not through run(), which would call finish() again and set a tail on
    // the zero page.
    f.write(dat);
    const auto r = vektest::run(vektest::program("vektblverify"), {"EMPLOYEE", dat, rpt, "0"});
    EXPECT_EQ(r.status, 0);
    // A notice brings the heading and the description with it, but no page dump and no summary,
    // and the status stays 0.
    EXPECT_EQ(vektest::read_text(rpt),
              heading(dat) + every_type_description + "\n  Page 2:  Potential Uninitialized Page\n");
}

TEST_F(TableVerifier, SignatureIsComparedOnlyWhenFlagged) {
    build();
    // The header says 77 and the argument says -5, so a comparison would certainly fail; the clear
    // flag alone keeps the page sound. The call also shows that a negative argument is accepted.
    set_hdr(f, 2, [](bps_header& h) { h.signature = 77; });  // flag clear: not compared
    EXPECT_EQ(run("-5").status, 0);
    EXPECT_EQ(vektest::read_text(rpt), "");
}

// `vals` and `body` go to the hooks of build(). Here `body` also receives the columns, because the
// places to damage are worked out with column_offset().
struct row_case {
    std::string line;
    std::function<void(std::vector<value>&)> vals;
    std::function<void(std::vector<std::uint8_t>&, const std::vector<column>&)> body = {};
};

// Wraps raw encoded bytes as a value, so a test can give contents that sample_value() would not
// make.
value bytes(std::vector<std::uint8_t> b) { return {b}; }

TEST_F(TableVerifier, RowFaultsAreReportedInTheirLayouts) {
    // Two openings are needed: the lines for bad date, time and timestamp data start with one
    // space, the other lines with two.
    const std::string rec = "\n  Page 1:  Record 1, ";
    const std::string dt = "\n Page 1:  Record 1, ";
    // The decimals have 9 digits and a sign in 5 bytes. In the first, 0x9B - 0x90 + 0x06 is 0x11,
    // whose last half byte, 1, is a digit and no sign. The other two end in the sign C but have an
    // A where a digit belongs, once in the first byte and once in the last.
    const row_case cases[] = {
        {rec + "Column 1, Bad Null Indicator (b) (7)", {},
         [](auto& b, auto& c) { b[column_offset(c, 0) + 2] = 7; }},
        {rec + "Column 3, Bad Null Indicator (f) (2)", {},
         [](auto& b, auto& c) { b[column_offset(c, 2) + 5] = 2; }},
        {rec + "Column 6, Bad Null Indicator (h) (255)", {},
         [](auto& b, auto& c) { b[column_offset(c, 5) + 4] = 255; }},
        {rec + "Column 3, Bad Decimal Data", [](auto& v) { v[2] = bytes({0x12, 0x34, 0x56, 0x78, 0x9B - 0x90 + 0x06}); }},
        {rec + "Column 3, Bad Decimal Data", [](auto& v) { v[2] = bytes({0x1A, 0x34, 0x56, 0x78, 0x9C}); }},
        {rec + "Column 3, Bad Decimal Data", [](auto& v) { v[2] = bytes({0x12, 0x34, 0x56, 0x78, 0xAC}); }},
        {rec + "Column 6, Variable Data Length Exceeds Maximum Defined Limit (11)",
         [](auto& v) { v[5] = bytes(std::vector<std::uint8_t>(11, 'v')); }},
        {rec + "Column 6, Bad offset to Variable Area", {},
         [](auto& b, auto& c) { store_u16(b.data() + column_offset(c, 5), 3); }},
        {rec + "Column 6, Bad offset to Variable Area", {},
         [](auto& b, auto& c) { store_u16(b.data() + column_offset(c, 5), std::uint16_t(b.size() - 3)); }},
        {rec + "Column 6, Variable Area Exceeds Record Boundary", {},
         [](auto& b, auto& c) {
             // Offsets of variable data count from behind the first four body bytes, so size - 4
             // is the end of the row. This one starts two bytes before the end: a valid start, but
             // the data runs over. The case before it, size - 3, already starts one byte past the
             // end.
             store_u16(b.data() + column_offset(c, 5), std::uint16_t(b.size() - 4 - 2));
         }},
        {rec + "Column 7, Bad Long Descriptor Length (19)", {},
         [](auto& b, auto& c) { store_u16(b.data() + column_offset(c, 6) + 2, 19); }},
        {rec + "Column 7, Bad Long Descriptor Length (21)", {},
         [](auto& b, auto& c) { store_u16(b.data() + column_offset(c, 6) + 2, 21); }},
        {rec + "Column 7, Bad offset to Variable Area", {},
         [](auto& b, auto& c) { store_u16(b.data() + column_offset(c, 6), std::uint16_t(b.size() - 4)); }},
        {rec + "Variable Area too Large", {},
         [](auto& b, auto& c) {
             // Column 12 names the data of column 6 too: both are counted.
             const auto v6 = load_u16(b.data() + column_offset(c, 5));
             // The offset is shared with column 6, and the length of 10 set next is within the
             // maximum of 12 for column 12. Each column passes by itself; only the sum of the
             // lengths is too large for the variable area.
             store_u16(b.data() + column_offset(c, 11), v6);
             store_u16(b.data() + column_offset(c, 11) + 2, 10);
         }},
        {dt + "Column 8, Bad Date Data", [](auto& v) { v[7] = bytes({0x19, 0x93, 0x04, 0x31}); }},
        {dt + "Column 9, Bad Time Data", [](auto& v) { v[8] = bytes({0x24, 0x00, 0x01}); }},
        {dt + "Column 10, Bad Timestamp Data",
         [](auto& v) { v[9] = bytes({0x19, 0x93, 0x02, 0x30, 0x12, 0, 0, 0, 0, 0}); }},
    };
    for (const auto& c : cases) {
        f = data_file{};
        // The two-argument hook is wrapped so that build() can call it with the row alone. Without
        // a hook an empty function must be passed: build() would take a wrapper for a real hook,
        // and calling the empty function inside it throws.
        build(2, c.vals, c.body ? std::function<void(std::vector<std::uint8_t>&)>(
                                      [&](std::vector<std::uint8_t>& b) { c.body(b, cols); })
                                : std::function<void(std::vector<std::uint8_t>&)>{});
        vektest::write_text(rpt, "");
        const auto r = run();
        EXPECT_EQ(r.status, 4) << c.line;
        EXPECT_EQ(r.report, one_fault(c.line, 1)) << c.line;
    }
}

// Date, time and timestamp values of a one-column table, checked by the program.
TEST_F(TableVerifier, DateAndTimeValidity) {
    struct dt_case {
        std::uint16_t type;
        std::vector<std::uint8_t> v;
        bool valid;
    };
    // The values are packed decimal digits, two to a byte. February 29 is accepted in 1996 and
    // 2000 but not in 1900. Day 0 and year 0 pass, month 0 does not. A time may be 24:00:00 and
    // not a second later, while a timestamp passes with 24:30. A half byte above 9 is refused
    // wherever it stands.
    const dt_case cases[] = {
        {ct_date, {0x19, 0x96, 0x02, 0x29}, true},  {ct_date, {0x20, 0x00, 0x02, 0x29}, true},
        {ct_date, {0x19, 0x00, 0x02, 0x29}, false}, {ct_date, {0x19, 0x93, 0x04, 0x31}, false},
        {ct_date, {0x19, 0x93, 0x13, 0x01}, false}, {ct_date, {0x19, 0x93, 0x00, 0x01}, false},
        {ct_date, {0x19, 0x93, 0x01, 0x00}, true},  {ct_date, {0x00, 0x00, 0x12, 0x31}, true},
        {ct_date, {0x19, 0x9A, 0x01, 0x01}, false}, {ct_date, {0x19, 0x93, 0x01, 0xF1}, false},
        {ct_time, {0x24, 0x00, 0x00}, true},        {ct_time, {0x24, 0x00, 0x01}, false},
        {ct_time, {0x12, 0x60, 0x00}, false},       {ct_time, {0x25, 0x00, 0x00}, false},
        {ct_time, {0x23, 0x59, 0x59}, true},        {ct_time, {0x23, 0x59, 0x5A}, false},
        {ct_timestamp, {0x19, 0x92, 0x07, 0x04, 0x24, 0x30, 0x00, 0x99, 0x99, 0x99}, true},
        {ct_timestamp, {0x19, 0x92, 0x02, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, false},
        {ct_timestamp, {0x19, 0x92, 0x07, 0x04, 0x25, 0x00, 0x00, 0x00, 0x00, 0x00}, false},
        {ct_timestamp, {0x19, 0x92, 0x07, 0x04, 0x12, 0x00, 0x60, 0x00, 0x00, 0x00}, false},
        {ct_timestamp, {0x19, 0x92, 0x07, 0x04, 0x12, 0x00, 0x00, 0x00, 0x00, 0x0A}, false},
    };
    for (const auto& c : cases) {
        f = data_file{};
        // The column length comes from the value itself, 4, 3 or 10 bytes for the three types, so
        // the description is sound and the contents decide the result.
        cols = {{c.type, std::int16_t(c.v.size()), col_not_nullable}};
        f.make_page0(cols);
        f.add_page();
        f.add_record(1, record(rt_user, row_body(cols, {{c.v}})));
        vektest::write_text(rpt, "");
        const auto r = run();
        EXPECT_EQ(r.status, c.valid ? 0 : 4) << int(c.type) << " " << int(c.v[0]) << int(c.v[2]) << int(c.v[3]);
        const char* text = c.type == ct_date ? "Bad Date Data" : c.type == ct_time ? "Bad Time Data" : "Bad Timestamp Data";
        if (!c.valid) {
            // Searches for the line alone, because the description in this report is that of a
            // one-column table and one_fault() does not fit. The line break at the end makes sure
            // nothing follows the text.
            EXPECT_NE(r.report.find(std::string("\n Page 1:  Record 0, Column 1, ") + text + "\n"), std::string::npos);
        }
    }
}

TEST_F(TableVerifier, RowsStoppingShortOfTheirColumns) {
    struct short_case {
        std::vector<column> cols;
        std::function<std::vector<std::uint8_t>(const std::vector<column>&)> body;
        std::string line;  // empty: accepted
    };
    const column si{ct_smallint, 2, col_nullable}, si_nn{ct_smallint, 2, col_not_nullable};
    // Gives a value for the first column only, so the fixed area ends after 2 + 1 = 3 bytes and
    // the later columns are absent from the row.
    auto first_only = [](const std::vector<column>& c) {
        return row_body(c, {sample_value(c[0])});
    };
    // Absent columns at the end of a row are taken as null, which is valid only where the column
    // is nullable. The other cases change the fixed area length, at body bytes 2 and 3, so that it
    // ends inside a column or beyond the last one.
    const short_case cases[] = {
        {{si, si, si}, first_only, ""},
        {{si, si, si_nn}, first_only, "\n  Page 1:  Record 0, Column 3 Missing, Not Nullable"},
        // The fixed area ends before the null indicator of column 1.
        {{si, si},
         [](const std::vector<column>& c) {
             auto b = row_body(c, {sample_value(c[0])});
             // Two bytes cover the value of column 1 and not its indicator, which lies at the
             // third.
             store_u16(b.data() + 2, 2);
             return b;
         },
         "\n  Page 1:  Record 0, Fixed Area Encroached on Variable Area"},
        {{si},
         [](const std::vector<column>& c) {
             auto b = row_body(c, {sample_value(c[0])});
             // The same length of 2 as in the case before, but with no further column in the
             // table; here it is accepted.
             store_u16(b.data() + 2, 2);
             return b;
         },
         ""},
        {{si, {ct_integer, 4, col_not_nullable}},
         [](const std::vector<column>& c) {
             auto b = row_body(c, {sample_value(c[0])});
             // Column 1 takes 3 bytes, so 5 leaves just two for the four-byte integer of column 2.
             // The body is lengthened by those two bytes so that the fixed area itself still fits
             // into the record.
             store_u16(b.data() + 2, 5);
             b.resize(b.size() + 2);
             return b;
         },
         "\n  Page 1:  Record 0, Column 2 Exceeds Fixed Area Boundary"},
        {{si},
         [](const std::vector<column>& c) {
             auto b = row_body(c, {sample_value(c[0])});
             // One byte more than the 3 that the single column needs. The zero added next makes
             // the body really hold the fourth byte.
             store_u16(b.data() + 2, 4);
             b.push_back(0);
             return b;
         },
         "\n  Page 1:  Record 0, Fixed Area too Large"},
        {{{ct_float, 4, col_not_nullable}},
         [](const std::vector<column>& c) { return row_body(c, {bytes({1, 2, 3, 4})}); },
         "\n  Page 1:  Record 0, Float Column 1, Bad Length (l) (4)"},
        {{{ct_timestamp, 12, col_not_nullable}},
         [](const std::vector<column>& c) { return row_body(c, {bytes(std::vector<std::uint8_t>(12, 0x11))}); },
         "\n  Page 1:  Record 0, Time Column 1, Bad Length (m) (12)"},
        // A null decimal's digits are not checked; an empty variable column at the record end is valid.
        {{decimal(5, 2), {ct_varchar, 10}},
         [](const std::vector<column>& c) { return row_body(c, {{{0xFF, 0xFF, 0xFF}, true}, bytes({})}); }, ""},
    };
    for (const auto& c : cases) {
        f = data_file{};
        cols = c.cols;
        // The description lies on page 2, so that page 1 is checked against
        // it before the walk reaches (and reports) the description itself.
        f.make_page0(cols);
        // Removes the description that make_page0() placed on page 0; left there, it would be met
        // before page 1.
        set_slot_entry(f.pages[0].bytes, 3, slot_free);
        // Bytes 12 to 15 of the directory record hold the row id of the description. Page 2 does
        // not exist yet at this point, but it is added below, before anything is written.
        store_u32(rec_at(f, 0, 2) + 12, make_rid(2, 0));
        f.add_page();
        f.add_record(1, record(rt_user, c.body(cols)));
        f.add_page();
        f.add_record(2, record(rt_user, description_body(cols)));
        vektest::write_text(rpt, "");
        const auto r = run();
        EXPECT_EQ(r.status, c.line.empty() ? 0 : 4) << c.line << r.report;
        if (!c.line.empty()) {
            // Page 2 may report its description as well, so the whole text is not compared; the
            // search goes to the first line about page 1.
            const auto at = r.report.find("\n  Page 1");
            ASSERT_NE(at, std::string::npos) << c.line;
            // The 9 extra characters are the end of the fault line and the start of the first dump
            // row. They prove that the line ends there and is not the beginning of a longer one.
            EXPECT_EQ(r.report.substr(at, c.line.size() + 9), c.line + "\n\n  000  ");
        }
    }
}

TEST_F(TableVerifier, OneFaultPerPageAndTheDescriptionOnce) {
    build(4);
    rec_at(f, 1, 0)[0] = 3;                      // first fault on page 1
    // A length of 0 would be a fault of its own on record 2, but the page is left at its first
    // fault, so it must not appear.
    store_u16(rec_at(f, 1, 2) + 2, 0);           // hidden by it
    set_hdr(f, 3, [](bps_header& h) { h.filetoken = 9; });
    const auto r = run();
    EXPECT_EQ(r.status, 4);
    // Two faulty pages get one heading and one description between them, and each has its own line
    // and dump. The summary counts all five pages, including the sound ones.
    EXPECT_EQ(r.report, heading(dat) + every_type_description +
                            fault("\n  Page 1:  Record 0, Bad Data Type", f.pages[1]) +
                            fault("\n  Page 3:  Incorrect File Token in BPS Header", f.pages[3]) + summary(5, 2));
}

TEST_F(TableVerifier, FaultsOnThreeOfTenPagesAreSummarised) {
    build(9);
    // Raises the total on each of the three pages by one byte, the smallest change that is
    // reported.
    for (std::uint32_t p : {2u, 5u, 9u}) set_dph(f, p, [](dms_pagehdr& d) { d.tot_free_sp += 1; });
    const auto r = run();
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.report.find("\n  Page 9:  Incorrect Total Free Space\n"), std::string::npos);
    // build(9) makes ten pages with page 0. Checking the end of the report shows that the walk
    // went on past each fault and that nothing is written after the summary.
    EXPECT_TRUE(r.report.ends_with(summary(10, 3)));
}

TEST_F(TableVerifier, UninitialisedPageIsANoticeOnly) {
    build(3);
    // Changed before run() sets the tails, so the tail copy is made from the zero value and there
    // is no mismatch to hide the notice.
    auto zero_lsn = [&](std::uint32_t p) { set_hdr(f, p, [](bps_header& h) { h.pagelsn = lsn_zero; }); };
    zero_lsn(2);
    {
        const auto r = run();
        EXPECT_EQ(r.status, 0);
        // Same form as for a zero page: heading, description and notice, without a summary,
        // because no fault was counted.
        EXPECT_EQ(r.report, heading(dat) + every_type_description + "\n  Page 2:  Potential Uninitialized Page\n");
    }
    // The page goes on to its other checks; a fault there counts as usual.
    vektest::write_text(rpt, "");
    // f still has the zero log sequence number from above, so this run must give the notice first
    // and then the fault on the same page.
    rec_at(f, 2, 1)[0] = 3;
    const auto r = run();
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.report, heading(dat) + every_type_description + "\n  Page 2:  Potential Uninitialized Page\n" +
                            fault("\n  Page 2:  Record 1, Bad Data Type", f.pages[2]) + summary(4, 1));
}

TEST_F(TableVerifier, RunsAppendEachUnderItsOwnHeading) {
    build();
    set_dph(f, 2, [](dms_pagehdr& d) { d.max_rec_sz = 5000; });
    // The result is dropped on purpose, and the report is not emptied before the second run.
    run();
    const auto r = run();
    // Made after the runs so that its dump includes the tails. The same file gives the same text
    // each time, so one copy serves for both halves.
    const std::string one = one_fault("\n  Page 2:  Maximum Record Size Exceeds User Data Area Boundary", 2);
    EXPECT_EQ(r.report, one + one);
}

TEST_F(TableVerifier, DirectoryAndDescriptionFaultsEndTheRunBeforeTheWalk) {
    // The directory is slot 2 of page 0 and the description slot 3, unless the directory is made
    // to point elsewhere. Before its contents are used, each record is checked for being there,
    // lying inside the page, lying clear of the free block and having the right length.
    const fault_case cases[] = {
        {"\n  Page 0:  Table Directory Record is Missing",
         [](data_file& f) { set_slot_entry(f.pages[0].bytes, 2, slot_free); }, {}, 0},
        {"\n  Page 0:  Table Directory Record Overlaps with Free Block",
         [](data_file& f) { set_dph(f, 0, [](dms_pagehdr& d) { d.free_blk_ptr = 2908; }); }, {}, 0},
        {"\n  Page 0:  Table Directory Record Offset Exceeds Page Boundary",
         [](data_file& f) { set_slot_entry(f.pages[0].bytes, 2, 4021); }, {}, 0},
        {"\n  Page 0:  Table Directory Record Rxceeds Page Boundary",
         [](data_file& f) { set_slot_entry(f.pages[0].bytes, 2, 4018); }, {}, 0},
        {"\n  Page 0:  Invalid Table Directory Record Length", [](data_file& f) { store_u16(rec_at(f, 0, 2) + 2, 74); },
         {}, 0},
        // The header fits at 4000, the 76-byte record does not.
        {"\n  Page 0:  Table Directory Record Rxceeds Page Boundary",
         [](data_file& f) {
             // The slot is moved first and the length then written at the new place, where no
             // record header stood. The 4 header bytes end at 4004, while the record would end at
             // 4076, past 4020.
             set_slot_entry(f.pages[0].bytes, 2, 4000);
             store_u16(f.pages[0].data() + record_offset(4000) + 2, 76);
         },
         {}, 0},
        {"\n  Page 0:  Incorrect Page Begin Offset in BPS Header",
         [](data_file& f) { set_hdr(f, 0, [](bps_header& h) { h.begoff = 40; }); }, {}, 0},
        {"\n  Page 0:  Table Descriptor Record Overlaps with Free Block",
         [](data_file& f) {
             const std::uint16_t at = slot_of(f, 0, 3);
             // The pointer is set to the very offset of the record and this counts as an overlap,
             // so the byte that free_blk_ptr names belongs to the free block. This agrees with
             // 4019 being its highest accepted value.
             set_dph(f, 0, [&](dms_pagehdr& d) { d.free_blk_ptr = at; });
         },
         {}, 0},
        // The first 8 bytes fit at 4000, the 112 bytes of 13 columns do not.
        {"\n  Page 0:  Table Descriptor Record Exceeds Page Boundary",
         [](data_file& f) {
             // The first 8 bytes are copied while the slot still leads to the old place; after the
             // slot is moved, rec_at() would return the target. 4000 + 8 fits, but 8 + 8 * 13 =
             // 112 bytes end at 4112.
             std::copy_n(rec_at(f, 0, 3), 8, f.pages[0].data() + record_offset(4000));
             set_slot_entry(f.pages[0].bytes, 3, 4000);
         },
         {}, 0},
        {"\n  Page 0:  Table Descriptor Record is Missing",
         [](data_file& f) { set_slot_entry(f.pages[0].bytes, 3, slot_free); }, {}, 0},
        {"\n  Page 0:  Table Descriptor Record Offset Exceeds Page Boundary",
         [](data_file& f) { set_slot_entry(f.pages[0].bytes, 3, slot_discarded); }, {}, 0},
        {"\n  Page 0:  Table Descriptor Record Exceeds Page Boundary",
         [](data_file& f) { set_slot_entry(f.pages[0].bytes, 3, 4013); }, {}, 0},
        {"\n  Page 0:  Invalid Table Descriptor Record Length",
         [](data_file& f) { store_u16(rec_at(f, 0, 3) + 2, std::uint16_t(8 + 8 * 13 + 1)); }, {}, 0},
        {"\n  Page 2:  Incorrect Page Begin Offset in BPS Header",
         [](data_file& f) {
             // The directory is led to page 2 and that page is then damaged, which shows that a
             // page holding the description gets its page checks before the record on it is read.
             store_u32(rec_at(f, 0, 2) + 12, make_rid(2, 0));
             set_hdr(f, 2, [](bps_header& h) { h.begoff = 0; });
         },
         {}, 2},
    };
    for (const auto& c : cases) {
        f = data_file{};
        build();
        c.file(f);
        vektest::write_text(rpt, "");
        const auto r = run();
        EXPECT_EQ(r.status, 4) << c.line;
        // No description is loaded yet: no description dump, one page counted.
        EXPECT_EQ(r.report, heading(dat) + fault(c.line, f.pages[c.page]) + summary(1, 1)) << c.line;
    }
}

TEST_F(TableVerifier, DescriptionIsFollowedThroughPointerRecords) {
    build(3);
    // Directory -> page 2 slot 3 (pointer) -> page 3 slot 3 (pointer) -> page 1 slot 3 (the description).
    const auto desc = record(rt_overflow, description_body(cols));
    // build() fills slots 0 to 2, so each record added here gets slot 3, the number used in the
    // row ids below.
    f.add_record(1, desc);
    std::vector<std::uint8_t> p1{rt_pointer, 0, 8, 0, 0, 0, 0, 0}, p2 = p1;
    store_u32(p1.data() + 4, make_rid(3, 3));
    store_u32(p2.data() + 4, make_rid(1, 3));
    f.add_record(2, p1);
    f.add_record(3, p2);
    store_u32(rec_at(f, 0, 2) + 12, make_rid(2, 3));
    set_slot_entry(f.pages[0].bytes, 3, slot_free);
    // Emptying slot 3 changed what is in use on page 0. With a figure of 0 the page claims no free
    // space at all, so its total cannot be too high.
    set_dph(f, 0, [](dms_pagehdr& d) { d.tot_free_sp = 0; });
    EXPECT_EQ(run().status, 0);
    EXPECT_EQ(vektest::read_text(rpt), "");

    // A fault in the description names the page it lies on.
    store_u16(f.pages[1].data() + record_offset(slot_of(f, 1, 3)) + 2, 9);
    const auto r = run();
    EXPECT_EQ(r.report, heading(dat) + fault("\n  Page 1:  Invalid Table Descriptor Record Length", f.pages[1]) +
                            summary(1, 1));
}

TEST_F(TableVerifier, CircularDescriptionChainEnds) {
    build(2);
    std::vector<std::uint8_t> p1{rt_pointer, 0, 8, 0, 0, 0, 0, 0}, p2 = p1;
    store_u32(p1.data() + 4, make_rid(2, 3));
    store_u32(p2.data() + 4, make_rid(1, 3));
    f.add_record(1, p1);
    f.add_record(2, p2);
    // Directory to page 1, on to page 2, and back to page 1. The line names page 2, whose pointer
    // closes the circle.
    store_u32(rec_at(f, 0, 2) + 12, make_rid(1, 3));
    const auto r = run();
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.report, heading(dat) +
                            fault("\n  Page 2:  Table Descriptor Record Pointer Chain is Circular", f.pages[2]) +
                            summary(1, 1));
}

TEST_F(TableVerifier, DescriptionChainLongerThanTheFileEnds) {
    build(2);  // three pages
    // Four pointer records on page 1, each to the next slot, before the description.
    for (std::uint32_t s = 3; s < 7; ++s) {
        std::vector<std::uint8_t> p{rt_pointer, 0, 8, 0, 0, 0, 0, 0};
        store_u32(p.data() + 4, make_rid(1, s + 1));
        f.add_record(1, p);
    }
    f.add_record(1, record(rt_overflow, description_body(cols)));
    store_u32(rec_at(f, 0, 2) + 12, make_rid(1, 3));
    const auto r = run();
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.report, heading(dat) +
                            fault("\n  Page 1:  Table Descriptor Record Pointer Chain is Too Long", f.pages[1]) +
                            summary(1, 1));
}

TEST_F(TableVerifier, LongNamesAreUsedWhole) {
    build();
    // Some fault is needed, because a sound table would leave the report empty and show none of
    // the long names.
    set_hdr(f, 1, [](bps_header& h) { h.filetype = 2; });
    f.finish();
    // Together with the file names below, this takes the paths well past 200 characters, and the
    // table name has 300. A fixed buffer would cut them short.
    const std::string sub = dir.file(std::string(120, 'd'));
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    // The directory changes but the file name stays, so the expected token is still 1.
    dat = sub + "/SQL00001.DAT";
    const std::string report = sub + "/" + std::string(110, 'r');
    f.write(dat);
    const std::string tbl(300, 'T');
    const auto r = vektest::run(vektest::program("vektblverify"), {tbl, dat, report, "0"});
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(vektest::read_text(report).starts_with(heading(dat, tbl) + every_type_description +
                                                       "\n  Page 1:  Incorrect File Type in BPS Header\n"));
}

TEST_F(TableVerifier, DescriptionBeyondTheFileIsAReadFailure) {
    build(2);
    // The file has three pages, so page 40 cannot be read when the directory leads there.
    store_u32(rec_at(f, 0, 2) + 12, make_rid(40, 3));
    const auto r = run();
    // The program ends with -12, of which the shell sees the low 8 bits: 256 - 12 = 244.
    EXPECT_EQ(r.status, shell_status(-12));
    // A failed read has no page to dump and is not counted as inspected, yet it counts as an
    // error, hence 0 and 1. No description was loaded, so none is written.
    EXPECT_EQ(r.report, heading(dat) + "\n  Page 40:  Table File Prematurely Terminated Mid-page" + summary(0, 1));
}

TEST_F(TableVerifier, ColumnDescriptionFaultsMetInTheWalk) {
    struct desc_case {
        column bad;
        std::string line;
        unsigned inspected;  // a length or type fault ends the walk after its page
    };
    // A decimal has precision and scale in one length field, the scale in the high byte:
    // decimal(5, 6) is reported as 6 * 256 + 5 = 1541. A precision of 32 with scale 0 is simply
    // 32.
    const desc_case cases[] = {
        {decimal(32, 0), "\n  Page 2:  Record 3, Decimal Column 2, Bad Length (a) (32)", 3},
        {decimal(5, 6), "\n  Page 2:  Record 3, Decimal Column 2, Bad Length (a) (1541)", 3},
        {{ct_date, 5}, "\n  Page 2:  Record 3, Date Column 2, Bad Length (i) (5)", 3},
        {{ct_varchar, 0}, "\n  Page 2:  Record 3, Var Column 2, Bad Length (g) (0)", 3},
        {{ct_char, -3}, "\n  Page 2:  Record 3, Char Column 2, Bad Length (b) (-3)", 3},
        {{258, 4}, "\n  Page 2:  Record 3, Column 2, Bad Data Type (258)", 3},
        {{ct_smallint, 2, 0}, "\n  Page 2:  Record 3, Column 2, Bad Null Indicator (a) (0)", 5},
    };
    for (const auto& c : cases) {
        f = data_file{};
        build(4);
        // A second description record on page 2, and a fault on page 4 that
        // is reached only when the walk goes on.
        f.add_record(2, record(rt_user, description_body({{ct_smallint, 2}, c.bad})));
        // Shows how far the walk went. After a bad length or type, page 4 must not be mentioned
        // and three pages are counted; after a bad null indicator it is reported and all five are.
        set_dph(f, 4, [](dms_pagehdr& d) { d.tot_free_sp += 1; });
        vektest::write_text(rpt, "");
        const auto r = run();
        EXPECT_EQ(r.status, 4);
        std::string expected = heading(dat) + every_type_description + fault(c.line, f.pages[2]);
        if (c.inspected == 5) expected += fault("\n  Page 4:  Incorrect Total Free Space", f.pages[4]);
        EXPECT_EQ(r.report, expected + summary(c.inspected, c.inspected == 5 ? 2 : 1)) << c.line;
    }
}

TEST_F(TableVerifier, ShortDescriptionRecordIsNotReadPastItsEnd) {
    build(2);
    auto body = description_body({{ct_smallint, 2}, {ct_integer, 4}});
    // Each column entry takes 8 bytes. The record header is made from the shortened body, so the
    // record is consistent in itself and only the number of columns contradicts its length.
    body.resize(body.size() - 8);  // claims two columns, holds one
    f.add_record(2, record(rt_user, body));
    const auto r = run();
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.report, heading(dat) + every_type_description +
                            fault("\n  Page 2:  Record 3, Invalid Table Descriptor Record Length", f.pages[2]) +
                            summary(3, 1));
}

TEST_F(TableVerifier, DescriptionDumpOfUnsupportedAndOddColumns) {
    // The length -1 is expected as 65535, so the dump prints it without a sign. The null mark 7 is
    // neither of the two known values, and a fixed length graphic column gets no length line.
    cols = {{258, -1, 7}, {ct_graphic, 3, col_not_nullable}};
    f.make_page0(cols);
    f.add_page();
    set_dph(f, 1, [](dms_pagehdr& d) { d.tot_free_sp = 4020, d.free_blk_ptr = 4020; });
    const auto r = run();
    EXPECT_EQ(r.report.substr(0, heading(dat).size()), heading(dat));
    const std::string desc = "\n  Table Description:\n    Number of Columns:  2\n"
                             "\n\n    Column 1:\n            Unsupported Data Type (258)\n            Length: 65535"
                             "\n            Unknown Null Indicator"
                             "\n\n    Column 2:\n            Fixed Length Graphic String\n            Not Nullable\n";
    // Compares the heading and the description dump and leaves out what follows, as the faults
    // themselves are covered by other tests.
    EXPECT_EQ(r.report.substr(heading(dat).size(), desc.size()), desc);
}

TEST_F(TableVerifier, DescriptionOfTheMostColumnsIsWrittenWhole) {
    // With 255 columns the description record takes 8 + 8 * 255 = 2048 bytes, and its dump is many
    // times longer than that of the usual 13 columns.
    cols.assign(255, column{ct_varchar, 4000, col_not_nullable});
    f.make_page0(cols);
    f.add_page();
    // Gives the run a fault to report; the description is written only when there is something to
    // go with it.
    set_hdr(f, 1, [](bps_header& h) { h.filetype = 2; });
    const auto r = run();
    EXPECT_EQ(r.status, 4);
    // The last column followed directly by the fault line: if the dump were cut off anywhere
    // before its end, this text would not be found.
    const std::string last = "\n\n    Column 255:\n            Variable Length Character String"
                             "\n            Maximum Length: 4000\n            Not Nullable\n"
                             "\n  Page 1:  Incorrect File Type in BPS Header\n";
    EXPECT_NE(r.report.find(last), std::string::npos);
}

TEST_F(TableVerifier, ExitStatuses) {
    build();
    f.finish();
    f.write(dat);
    const auto prog = vektest::program("vektblverify");
    // Wrong number of arguments: nothing written, no report created.
    auto r = vektest::run(prog, {"EMPLOYEE", dat, rpt});
    // The program ends with -6, which the shell shows as 250. An unusable report path gives the
    // same status, so the two cannot be told apart by it.
    EXPECT_EQ(r.status, 250);
    EXPECT_FALSE(vektest::exists(rpt));
    // The report cannot be opened.
    r = vektest::run(prog, {"EMPLOYEE", dat, dir.path(), "0"});
    EXPECT_EQ(r.status, 250);
    // The data file cannot be opened: heading, line, no summary.
    r = vektest::run(prog, {"T", dir.file("SQL00009.DAT"), rpt, "0"});
    EXPECT_EQ(r.status, 244);
    EXPECT_EQ(vektest::read_text(rpt),
              heading(dir.file("SQL00009.DAT"), "T") + "\n  Table Inspection: Error Opening Table File\n\n\n");
}

TEST_F(TableVerifier, EmptyAndTruncatedDataFiles) {
    // An empty file can be opened, so it fails at the first read and gets a summary, unlike a file
    // that cannot be opened.
    vektest::write_text(dat, "");
    auto r = vektest::run(vektest::program("vektblverify"), {"EMPLOYEE", dat, rpt, "0"});
    EXPECT_EQ(r.status, 244);
    EXPECT_EQ(vektest::read_text(rpt),
              heading(dat) + "\n  Page 0:  Table File Prematurely Terminated Mid-page" + summary(0, 1));

    vektest::write_text(rpt, "");
    build(2);
    f.finish();
    f.write(dat);
    std::vector<std::uint8_t> bytes = vektest::read_bytes(dat);
    // The 100 extra bytes are the start of a fourth page. The three whole pages are inspected, and
    // the failure is placed on page 3.
    bytes.resize(bytes.size() + 100, 0);
    vektest::write_bytes(dat, bytes);
    r = vektest::run(vektest::program("vektblverify"), {"EMPLOYEE", dat, rpt, "0"});
    EXPECT_EQ(r.status, 244);
    // A read failure is no fault: the description is not written before it.
    EXPECT_EQ(vektest::read_text(rpt), heading(dat) + "\n  Page 3:  Table File Prematurely Terminated Mid-page" +
                                           summary(3, 1));
    EXPECT_EQ(vektest::read_bytes(dat), bytes);

    // The read failure is the last status set: it wins over an earlier fault.
    vektest::write_text(rpt, "");
    // Byte 22 of page 1 is in its file type field. The patch is made on disk after the tails were
    // set; the copy of the log sequence number still matches, so the file type is what gets
    // reported.
    vektest::patch(dat, page_offset(1) + 22, {0x01});
    r = vektest::run(vektest::program("vektblverify"), {"EMPLOYEE", dat, rpt, "0"});
    EXPECT_EQ(r.status, 244);
    const std::string report = vektest::read_text(rpt);
    EXPECT_NE(report.find("\n  Page 1:  Incorrect File Type in BPS Header\n"), std::string::npos);
    // Two errors: the fault on page 1 and the page that could not be read. The pages inspected
    // stay at three.
    EXPECT_TRUE(report.ends_with("\n  Page 3:  Table File Prematurely Terminated Mid-page" + summary(3, 2)));
}

TEST_F(TableVerifier, ReportOnAFullDevice) {
    build();
    // Nothing to report: nothing is written, the full device does not matter.
    EXPECT_EQ(run("0", "/dev/full").status, 0);
    set_hdr(f, 1, [](bps_header& h) { h.filetype = 1; });
    // The device can be opened but refuses to store data, so the failure shows up only when the
    // report is written. The program ends with -2, seen as 254, in place of the 4 for a faulty
    // page.
    EXPECT_EQ(run("0", "/dev/full").status, 254);
}

TEST_F(TableVerifier, FileTokenComesFromTheDigitsBeforeTheExtension) {
    struct token_case {
        const char* name;
        std::uint16_t token;
        int status;
    };
    // Names relative to the scratch directory, so that only the name's own
    // characters can make the token.
    const token_case cases[] = {{"SQL00017.DAT", 17, 0}, {"SQLA0017.DAT", 17, 0}, {"TABLE.DAT", 0, 0},
                                {"7.DAT", 7, 0},         {"DAT", 0, 0},           {"SQL00017.DAT", 16, 4}};
    for (const auto& c : cases) {
        f = data_file{};
        f.token = c.token;
        build();
        f.finish();
        f.write(dir.file(c.name));
        // Run inside the scratch directory with bare names; the file itself was written there
        // through its full path.
        const auto r = vektest::run(vektest::program("vektblverify"), {"T", c.name, "r.txt", "0"}, dir.path());
        EXPECT_EQ(r.status, c.status) << c.name << " " << c.token;
    }
    // The cases share one report, to which the passing ones add nothing, so the line comes from
    // the last case. Page 0 carries the token too and is the first to be reported.
    EXPECT_NE(vektest::read_text(dir.file("r.txt")).find("\n  Page 0:  Incorrect File Token in BPS Header\n"),
              std::string::npos);
}

// Calls the entry function twice in one process, where anything kept in static storage would
// survive from the first call, such as an error count or a mark that the description was already
// written.
TEST(TableVerifierInProcess, EachCallStartsAfresh) {
    scratch_dir dir;
    data_file f;
    f.make_page0(every_type_columns());
    f.add_page();
    set_dph(f, 1, [](dms_pagehdr& d) { d.slot_count = 300; });
    f.finish();
    f.write(dir.file("SQL00001.DAT"));
    // The arguments are named strings because argv needs writable characters that live until the
    // last call.
    std::string a0 = "vektblverify", a1 = "T", a2 = dir.file("SQL00001.DAT"), a3 = dir.file("r"), a4 = "0";
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), nullptr};
    EXPECT_EQ(vektblverify_run(5, argv), 4);
    const std::string first = vektest::read_text(dir.file("r"));
    EXPECT_EQ(vektblverify_run(5, argv), 4);
    // The second call must give the same text again, heading, description and counts included,
    // appended to the first.
    EXPECT_EQ(vektest::read_text(dir.file("r")), first + first);
    // Inside the process the value comes back as it is; as an exit status the same -6 is seen as
    // 250.
    EXPECT_EQ(vektblverify_run(3, argv), -6);
}

}  // namespace
