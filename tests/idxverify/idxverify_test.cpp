// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of the index verifier on index files built page by page:
// clean indexes, every check with its fault line, the report framing, the
// rename and the failures of the files themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>

#include "idx_builder.hpp"
#include "support/e2e.hpp"
#include "vekchdx.hpp"
#include "vekidxverify.hpp"
#include "vekrros2.hpp"

namespace {

using namespace idxtest;
using pages_t = std::vector<vek::page>;

// Runs the verifier program on generated index files and compares exit status, report text and the
// files left behind. Most tests go through two table-driven helpers: one damages a built index and
// expects exactly one fault entry and a rename from INX to EIX, the other expects an empty report
// and an untouched file. Damage is done by writing at fixed byte offsets, so those constants must
// agree with the layout the builder produces. Expected reports are put together from the same
// pieces as a real entry: title, fault line, page dump, summary and rename message. Each run has
// its own scratch directory, so cases share no files.
const std::string inx_name = "SQL00001.INX";
const std::string eix_name = "SQL00001.EIX";
const std::string rpt_name = "report.txt";

// Uses at(), so an offset outside the page throws instead of silently writing elsewhere.
void put8(vek::page& p, std::size_t off, std::uint8_t v) { p.bytes.at(off) = v; }
void put16(vek::page& p, std::size_t off, std::uint16_t v) { vek::store_u16(vek::bytes(p.bytes), off, v); }
void put32(vek::page& p, std::size_t off, std::uint32_t v) { vek::store_u32(vek::bytes(p.bytes), off, v); }
std::uint16_t get16(const vek::page& p, std::size_t off) { return vek::load_u16(vek::cbytes(p.bytes), off); }

// Places in the pages the builder lays out.
namespace at {
// bps_header
constexpr std::size_t begoff = 0, datlen = 2, pagenumber = 16, filetoken = 20, filetype = 22, flag = 23;
// free page map at byte 50
constexpr std::size_t fm_length = 50, pagecnt = 56, usedcnt = 58, pendcnt = 60, bit_map = 68;
// node header at byte 50
constexpr std::size_t tot_free_sp = 52, free_sp_ptr = 64, itoken = 66, node_type = 69, tree_lvl = 70,
                      nxt_leaf = 72;
// root vector at byte 81
constexpr std::size_t rv_length = 81, minkey = 87, key_len = 89, first_leaf = 91, unique = 103, numkeys = 104;
// Each key part takes 8 bytes. The second index has eleven, so its directory starts at 105 + 8 *
// 11 = 193 instead of 113.
constexpr std::size_t keypart(int i) { return 105 + 8 * std::size_t(i); }  // then +1 type, +3 length, +5 nullable, +7 order
// key directory of a root with one key part (root vector of 32 bytes)
constexpr std::size_t dir = 113, dir_entries = 119, dir_ptr = 125;
// Counted from 1, as in the report's key numbers: ptr(1) is byte 125 and ptr(5) is byte 133.
constexpr std::size_t ptr(int k) { return dir_ptr + 2 * std::size_t(k - 1); }
// key records of the single leaf index's root: 10 bytes each from byte 135
constexpr std::size_t rec(int k) { return 135 + 10 * std::size_t(k - 1); }
}  // namespace at

std::string title(const std::string& name) {
    return "\n" + std::string(80, '-') + "\n\n" + "Index Filename: " + name + "\n";
}

// The first loop dumps the header area with -1 in place of a data offset, which leaves that column
// blank. The second starts at byte 50 with data offset 0 and gives (4082 - 50) / 16 + 1 = 253
// lines. Bytes 48 and 49 therefore show up in both.
std::string page_dump(const vek::page& pg) {
    std::string d;
    for (int boff : {0, 16, 32, 48}) vek::vekchdx_putpage(pg.data(), boff, -1, d);
    for (int boff = 50, doff = 0; boff <= 4082; boff += 16, doff += 16) vek::vekchdx_putpage(pg.data(), boff, doff, d);
    return d;
}

const std::string renamed = "\n\n  Index Inspection: Index File Successfully Renamed\n\n\n";
const std::string not_renamed = "\n\n  Index Inspection: Not an Index File, Not Renamed\n\n\n";

// Ends without a newline because the rename messages that follow begin with their own.
std::string summary(std::uint32_t count) {
    return "\n\n  === USABLE DATABASE INDEX INSPECTION SUMMARY:  ===\n  Pages inspected:  " + std::to_string(count);
}

// The dump is taken from the page after the damage, since the verifier prints the bytes it read.
// The count covers the pages reached up to and including the faulty one.
std::string fault_entry(const std::string& name, const std::string& line, const vek::page& pg, std::uint32_t count) {
    return title(name) + line + "\n" + page_dump(pg) + "\n" + summary(count) + renamed;
}

// The program runs inside the scratch directory and gets bare file names, so the title in the
// report holds the name without a path.
vektest::run_result verify(const vektest::scratch_dir& d, const std::string& index = inx_name,
                           const std::string& report = rpt_name) {
    return vektest::run(vektest::program("vekidxverify"), {index, report}, d.path());
}

using damage = std::function<void(pages_t&)>;

// One damage and the single fault it must lead to. `page` selects the page whose dump is expected;
// as the walk stops there, `count` is that number plus one, with free pages counted too.
struct fault_case {
    const char* what;
    bool multi;  // built on the multi-level index, else on the single root leaf
    damage hurt;
    std::uint32_t page;
    const char* line;
    std::uint32_t count;
};

// The report is compared as a whole, so a second fault line or a different first fault fails the
// case. Damage must therefore leave everything that is checked earlier intact, or correct it along
// the way.
void expect_faults(const std::vector<fault_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vektest::scratch_dir d;
        pages_t pages = c.multi ? multi_level_index(1) : single_leaf_index(1);
        c.hurt(pages);
        write_index(d.file(inx_name), pages);
        // Read back before the run so that the renamed file can be shown to hold the same bytes;
        // the verifier must not alter the index.
        const auto before = vektest::read_bytes(d.file(inx_name));
        const auto r = verify(d);
        EXPECT_EQ(r.status, 4);
        EXPECT_FALSE(vektest::exists(d.file(inx_name)));
        EXPECT_EQ(vektest::read_bytes(d.file(eix_name)), before);
        EXPECT_EQ(vektest::read_text(d.file(rpt_name)), fault_entry(inx_name, c.line, pages.at(c.page), c.count));
    }
}

// `name` matters because the verifier takes the expected file token from it.
struct clean_case {
    const char* what;
    std::function<pages_t()> build;
    std::string name = inx_name;
};

// The report file must exist but stay empty: a sound index opens the report without adding a title
// or summary.
void expect_clean(const std::vector<clean_case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vektest::scratch_dir d;
        write_index(d.file(c.name), c.build());
        const auto before = vektest::read_bytes(d.file(c.name));
        const auto r = verify(d, c.name);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(vektest::exists(d.file(rpt_name)));
        EXPECT_EQ(vektest::read_text(d.file(rpt_name)), "");
        EXPECT_EQ(vektest::read_bytes(d.file(c.name)), before);
        EXPECT_FALSE(vektest::exists(d.file(vek::eix_name(c.name))));
    }
}

// Applies one change to a fresh single root leaf with token 1, so cases cannot affect each other.
pages_t single_with(const damage& change) {
    pages_t p = single_leaf_index(1);
    change(p);
    return p;
}

TEST(IndexVerifierClean, SoundIndexesAddNothingAndStayInPlace) {
    expect_clean({
        {"single root leaf", [] { return single_leaf_index(1); }},
        {"root leaf without keys", [] { return single_leaf_index(1, 0); }},
        {"levels, leaf chain, free page of garbage, second index over every key type",
         [] { return multi_level_index(1); }},
        {"every page with a checksum tail",
         [] {
             // The flag byte stays 0 here, so the checksum form has to be recognised from the tail
             // alone.
             pages_t p = multi_level_index(1);
             for (auto& pg : p) checksum_tail(pg);
             return p;
         }},
        {"key records out of directory order",
         [] {
             // The first two pointers are swapped. The records neither overlap nor change in total
             // size, so directory order need not follow page order.
             return single_with([](pages_t& p) { put16(p[1], at::ptr(1), at::rec(2)), put16(p[1], at::ptr(2), at::rec(1)); });
         }},
        {"a key record in the gap between earlier ones, then records above them all",
         [] {
             // The pointers now visit records 1, 3, 2, 4 and 5. Record 2 must be accepted in the
             // hole left between two records already seen, and records 4 and 5 above them after
             // that.
             return single_with([](pages_t& p) { put16(p[1], at::ptr(2), at::rec(3)), put16(p[1], at::ptr(3), at::rec(2)); });
         }},
        {"invalid-checksum flag on a page with a log sequence number tail",
         [] { return single_with([](pages_t& p) { put8(p[1], at::flag, vek::pf_checksum_invalid); }); }},
        {"tree level 8", [] { return single_with([](pages_t& p) { put16(p[1], at::tree_lvl, 8); }); }},
        {"key length 0 with minimum key size 7", [] {
             // With key length 0 a minimum key size of 7 passes while 6 is refused; the other half
             // of this pair is among the root vector faults.
             return single_with([](pages_t& p) { put16(p[1], at::key_len, 0), put16(p[1], at::minkey, 7); });
         }},
        {"first leaf of a root leaf is not looked at",
         [] { return single_with([](pages_t& p) { put32(p[1], at::first_leaf, 99); }); }},
        {"map with used and pending pages counted right", [] {
             // The file still has only pages 0 and 1 although the map allocates five. Ending on a
             // page boundary within the group is not a fault.
             return single_with([](pages_t& p) {
                 // pages 1, 3, 5 used; 2 pending; 4 used and pending
                 put16(p[0], at::pagecnt, 5), put16(p[0], at::usedcnt, 5), put16(p[0], at::pendcnt, 2);
                 // Each page takes two bits from the high end, used before pending. 0x9B is 10 01
                 // 10 11 for pages 1 to 4, and 0x80 marks page 5 used. The used count takes in
                 // pages that are only pending, giving 5, and pages 2 and 4 make the pending count
                 // 2.
                 put8(p[0], at::bit_map, 0x9B), put8(p[0], at::bit_map + 1, 0x80);
             });
         }},
        {"map of 16000 pages all used", [] {
             return single_with([](pages_t& p) {
                 put16(p[0], at::pagecnt, 16000), put16(p[0], at::usedcnt, 16000);
                 // 0xAA is 10 10 10 10, four used pages per byte, so 4000 bytes cover 16000 pages,
                 // the largest count a map may hold.
                 for (std::size_t i = 0; i < 4000; ++i) put8(p[0], at::bit_map + i, 0xAA);
             });
         }},
        {"bits beyond the allocated count are not counted", [] {
             // Page 1 is used as before; 0x20 and 0x10 mark page 2 used and pending. The page
             // count is 1, so counting page 2 would contradict the stored counts of 1 and 0.
             return single_with([](pages_t& p) { put8(p[0], at::bit_map, 0x80 | 0x20 | 0x10); });
         }},
        {"key record ending at byte 4090", [] {
             return single_with([](pages_t& p) {
                 // A free block pointer of 0 keeps the moved record from being reported as
                 // overlapping the free block, which otherwise starts at 185. The record takes
                 // bytes 4080 to 4089, the last place it may occupy.
                 put16(p[1], at::free_sp_ptr, 0), put16(p[1], at::ptr(5), 4080);
                 std::copy(p[1].bytes.begin() + at::rec(5), p[1].bytes.begin() + at::rec(5) + 10,
                           p[1].bytes.begin() + 4080);
             });
         }},
        {"minimum key size 65534: one dummy high key entry", [] {
             // The 6-byte dummy high key is far below the minimum size of 65534 and still passes,
             // so the minimum is not applied to it. One entry is the most allowed at this size, as
             // the two-entry fault case shows.
             const index_def def = int_def();
             node_shape s;
             s.itoken = 1, s.def = &def, s.records = {dummy_high_key()}, s.dummy_hi = true;
             pages_t p = {map_page(0, 1, 1, {1}), node_page(1, 1, s)};
             put16(p[1], at::key_len, 0), put16(p[1], at::minkey, 65534);
             return p;
         }},
        {"page marked pending deletion only is not checked", [] {
             // The garbage would fail at the begin offset if it were read, so a clean result
             // proves that a page with only the pending bit is skipped.
             pages_t p = multi_level_index(1);
             // page 6 (garbage): pending bit 0x10 of byte 1, used bit clear
             put8(p[0], at::bit_map + 1, std::uint8_t(p[0].bytes[at::bit_map + 1] | 0x10));
             // The pending page counts in both totals: six used pages plus page 6 make 7, with 1
             // pending.
             put16(p[0], at::usedcnt, 7), put16(p[0], at::pendcnt, 1);
             return p;
         }},
        {"token read up to the letter", [] {
             // The pages carry token 12 and the file is named SQL0A012.INX. Only the digits after
             // the letter, 012, may form the number, or the header token would not match.
             pages_t p = single_leaf_index(12);
             return p;
         }, "SQL0A012.INX"},
    });
}

// Where two things are wrong at once, the expected line shows which one is reported first or that
// both are combined in one message.
TEST(IndexVerifierFaults, PageHeaderAndTail) {
    expect_faults({
        {"begoff 28 with a wrong checksum reports the offset only", false,
         [](pages_t& p) {
             // The checksum is computed over the changed offset and then broken by flipping a bit
             // at byte 300. Without that last step the case would not show that the offset is
             // checked before the tail.
             put16(p[1], at::begoff, 28), checksum_tail(p[1]), p[1].bytes[300] ^= 1;
         },
         1, "\n  Page 1:  Incorrect Page Begin Offset in BPS Header", 2},
        {"datlen", false, [](pages_t& p) { put16(p[1], at::datlen, 4000); }, 1,
         "\n  Page 1:  Incorrect Page Length in BPS Header", 2},
        {"tail copy", false, [](pages_t& p) { p[1].bytes[4093] ^= 1; }, 1, "\n  Page 1:  LSN Mismatch", 2},
        {"checksum wrong", false, [](pages_t& p) { checksum_tail(p[1]), p[1].bytes[300] ^= 1; }, 1,
         "\n  Page 1:  Incorrect Checksum Value in BPS Tail", 2},
        {"checksum with high bits", false, [](pages_t& p) { checksum_tail(p[1]), put8(p[1], 4095, 1); }, 1,
         "\n  Page 1:  Incorrect Checksum Value in BPS Tail", 2},
        {"checksum right but marked invalid", false,
         [](pages_t& p) { put8(p[1], at::flag, vek::pf_checksum_invalid), checksum_tail(p[1]); }, 1,
         "\n  Page 1:  Checksum Marked as Invalid in BPS Header", 2},
        {"checksum wrong and marked", false,
         [](pages_t& p) {
             // The flag is set before the checksum is computed, so the flipped bit at byte 300 is
             // what makes the value wrong. The case before it leaves the bit out and gets the
             // milder message.
             put8(p[1], at::flag, vek::pf_checksum_invalid), checksum_tail(p[1]), p[1].bytes[300] ^= 1;
         },
         1, "\n  Page 1:  Checksum Marked Invalid and Incorrect Checksum Value", 2},
        {"page number", false, [](pages_t& p) { put32(p[1], at::pagenumber, 9); }, 1,
         "\n  Page 1:  Incorrect Page Number in BPS Header", 2},
        {"file token", false, [](pages_t& p) { put16(p[1], at::filetoken, 2); }, 1,
         "\n  Page 1:  Incorrect File Token in BPS Header", 2},
        {"log sequence number of all ones is read as a checksum tail", false,
         [](pages_t& p) {
             // Bytes 10 to 15 are the header's log sequence number and 4090 to 4095 its copy in
             // the tail. They match, yet all ones select the checksum form, so the page is judged
             // by a checksum it does not have.
             for (std::size_t i = 0; i < 6; ++i) put8(p[1], 10 + i, 0xFF), put8(p[1], 4090 + i, 0xFF);
         },
         1, "\n  Page 1:  Incorrect Checksum Value in BPS Tail", 2},
        {"used and pending page is checked", true,
         [](pages_t& p) {
             // 0x30 sets both bits of page 6, used and pending. Unlike a page that is only
             // pending, it is checked, and its garbage fails at the first test of the header.
             put8(p[0], at::bit_map + 1, std::uint8_t(p[0].bytes[at::bit_map + 1] | 0x30));
             // Raised to fit the new bits; with the old counts the map page itself would be
             // reported before page 6 is reached.
             put16(p[0], at::usedcnt, 7), put16(p[0], at::pendcnt, 1);
         },
         6, "\n  Page 6:  Incorrect Page Begin Offset in BPS Header", 7},
        {"file type of the map page", false, [](pages_t& p) { put8(p[0], at::filetype, 0x81); }, 0,
         "\n  Page 0:  Incorrect File Type in BPS Header", 1},
    });
}

TEST(IndexVerifierFaults, FreePageMap) {
    // Same bitmap as the clean map case, where 5 used and 2 pending are correct. Each case varies
    // one count, so the fault can only come from comparing that count with the bits. The counts
    // are captured by value because the returned function outlives the call.
    auto five = [](std::uint16_t used, std::uint16_t pend) {
        return [=](pages_t& p) {
            put16(p[0], at::pagecnt, 5), put16(p[0], at::usedcnt, used), put16(p[0], at::pendcnt, pend);
            put8(p[0], at::bit_map, 0x9B), put8(p[0], at::bit_map + 1, 0x80);
        };
    };
    expect_faults({
        {"vector length 3999", false, [](pages_t& p) { put16(p[0], at::fm_length, 3999); }, 0,
         "\n  Page 0:  Incorrect Free Map Vector Length", 1},
        {"vector length 4041", false, [](pages_t& p) { put16(p[0], at::fm_length, 4041); }, 0,
         "\n  Page 0:  Incorrect Free Map Vector Length", 1},
        {"page count", false, [](pages_t& p) { put16(p[0], at::pagecnt, 16001); }, 0,
         "\n  Page 0:  Invalid Allocated Page Count in Free Page Map", 1},
        {"used count above page count", false, [](pages_t& p) { put16(p[0], at::usedcnt, 2); }, 0,
         "\n  Page 0:  Invalid Used Page Count in Free Page Map", 1},
        {"pending count above page count", false, [](pages_t& p) { put16(p[0], at::pendcnt, 2); }, 0,
         "\n  Page 0:  Invalid Pending Deletion Page Count in Free Page Map", 1},
        {"used count without the pending pages", false, five(3, 2), 0,
         "\n  Page 0:  Used Page Count Not the Same as Calculated", 1},
        {"pending count", false, five(5, 1), 0,
         "\n  Page 0:  Pending Deletion Page Count Not the same as Calculated", 1},
    });
}

// Page references are checked against the map: page 6 is allocated but free, while page 50 lies
// beyond the allocated count. Both are refused, in index tokens as well as in next leaf numbers.
TEST(IndexVerifierFaults, NodeHeader) {
    expect_faults({
        {"index token naming a free page", true, [](pages_t& p) { put8(p[3], at::itoken, 6); }, 3,
         "\n  Page 3:  Bad Index Token (6)", 4},
        {"index token beyond the allocated pages", false, [](pages_t& p) { put8(p[1], at::itoken, 50); }, 1,
         "\n  Page 1:  Bad Index Token (50)", 2},
        {"node type", false, [](pages_t& p) { put8(p[1], at::node_type, 3); }, 1,
         "\n  Page 1:  Invalid Node Type (3)", 2},
        {"tree level 9", false, [](pages_t& p) { put16(p[1], at::tree_lvl, 9); }, 1,
         "\n  Page 1:  Tree Level Exceeds Maximum Limit (9)", 2},
        {"next leaf naming a free page", true, [](pages_t& p) { put32(p[4], at::nxt_leaf, 6); }, 4,
         "\n  Page 4:  Bad Next Leaf Page Number (6)", 5},
    });
}

TEST(IndexVerifierFaults, RootVectorAndKeyParts) {
    // Overwrites type and length of the first key part. The length is a raw 16-bit field: for a
    // decimal, 0x0605 holds 5 in the low byte and 6 in the high byte and is reported as the plain
    // number 1541, while 0xFFFF is shown as -1.
    auto part = [](std::uint16_t type, std::uint16_t length) {
        return [=](pages_t& p) { put16(p[1], at::keypart(0) + 1, type), put16(p[1], at::keypart(0) + 3, length); };
    };
    // Limits are tested on both sides where possible. For key length 10 the largest minimum key
    // size is 10 + 6 = 16: 17 is refused at the root vector, while 16 gets past it and fails later
    // because the records are only 10 bytes long.
    expect_faults({
        {"length 31", false, [](pages_t& p) { put16(p[1], at::rv_length, 31); }, 1,
         "\n  Page 1:  Root Vector Length is Out of Allowable Range (31)", 2},
        {"length 153", false, [](pages_t& p) { put16(p[1], at::rv_length, 153); }, 1,
         "\n  Page 1:  Root Vector Length is Out of Allowable Range (153)", 2},
        {"key length", false, [](pages_t& p) { put16(p[1], at::key_len, 256); }, 1,
         "\n  Page 1:  Key Length Exceeds Maximum Limit (256)", 2},
        {"minimum key size 17 for key length 10", false,
         [](pages_t& p) { put16(p[1], at::key_len, 10), put16(p[1], at::minkey, 17); }, 1,
         "\n  Page 1:  Minimum Key Size Exceeds Calculated Maximum Size (17)", 2},
        {"minimum key size 16 for key length 10 passes, the records are shorter", false,
         [](pages_t& p) { put16(p[1], at::key_len, 10), put16(p[1], at::minkey, 16); }, 1,
         "\n  Page 1:  Key 1 Length Is Invalid", 2},
        {"minimum key size 6 for key length 0", false,
         [](pages_t& p) { put16(p[1], at::key_len, 0), put16(p[1], at::minkey, 6); }, 1,
         "\n  Page 1:  Minimum Key Size Exceeds Calculated Maximum Size (6)", 2},
        {"first leaf naming a free page", true, [](pages_t& p) { put32(p[1], at::first_leaf, 6); }, 1,
         "\n  Page 1:  Bad First Leaf Page Number (6)", 2},
        {"index type", false, [](pages_t& p) { put8(p[1], at::unique, 2); }, 1,
         "\n  Page 1:  Invalid Index Type (2)", 2},
        {"number of keys", false, [](pages_t& p) { put8(p[1], at::numkeys, 17); }, 1,
         "\n  Page 1:  Number of Keys Exceeds Maximum Limit (17)", 2},
        {"order", false, [](pages_t& p) { put8(p[1], at::keypart(0) + 7, 2); }, 1,
         "\n  Page 1:  Invalid Index Order (2)", 2},
        {"decimal scale above precision", false, part(vek::ct_decimal, 0x0605), 1,
         "\n  Page 1:  Key Part 1, Decimal Column, Bad Length (1541)", 2},
        {"char of length 0", false, part(vek::ct_char, 0), 1,
         "\n  Page 1:  Key Part 1, Char Column, Bad Length (0)", 2},
        {"variable graphic of length 4001", false, part(vek::ct_vargraphic, 4001), 1,
         "\n  Page 1:  Key Part 1, Var Column, Bad Length (4001)", 2},
        {"integer of length -1", false, part(vek::ct_integer, 0xFFFF), 1,
         "\n  Page 1:  Key Part 1, Integer Column, Bad Length (-1)", 2},
        {"long string type", false, part(vek::ct_longvarchar, 32700), 1,
         "\n  Page 1:  Key Part 1, Bad Data Type (260)", 2},
        {"null indicator", false, [](pages_t& p) { put16(p[1], at::keypart(0) + 5, 3); }, 1,
         "\n  Page 1:  Key Part 1, Bad Null Indicator (3)", 2},
        {"null indicator of the eleventh part of the second index", true,
         [](pages_t& p) { put16(p[7], at::keypart(10) + 5, 0); }, 7,
         "\n  Page 7:  Key Part 11, Bad Null Indicator (0)", 8},
    });
}

// The directory starts at byte 113, so a length of 3983 reaches byte 4096 and is refused. With
// 3982 it ends at 4095 and passes the boundary check, only to fail later in the free space total.
// The entry limit falls as the minimum key size grows: five entries are accepted at 997 and
// refused at 998.
TEST(IndexVerifierFaults, KeyDirectory) {
    expect_faults({
        {"length 4090", false, [](pages_t& p) { put16(p[1], at::dir, 4090); }, 1,
         "\n  Page 1:  Bad Collated Key Directory Length (4090)", 2},
        {"reaching byte 4096", false, [](pages_t& p) { put16(p[1], at::dir, 4096 - at::dir); }, 1,
         "\n  Page 1:  Collated Key Directory Exceeds Page Boundary", 2},
        {"ending at byte 4095 passes; its length counts as used space", false,
         [](pages_t& p) { put16(p[1], at::dir, 4095 - at::dir); }, 1, "\n  Page 1:  Incorrect Total Free Space", 2},
        {"335 entries with minimum key size 10", false, [](pages_t& p) { put16(p[1], at::dir_entries, 335); }, 1,
         "\n  Page 1:  Number of Key Entries Exceeds Calculated Maximum Directory Entries (335)", 2},
        {"five entries pass with minimum key size 997", false,
         [](pages_t& p) { put16(p[1], at::key_len, 0), put16(p[1], at::minkey, 997); }, 1,
         "\n  Page 1:  Key 1 Length Is Invalid", 2},
        {"five entries with minimum key size 998", false,
         [](pages_t& p) { put16(p[1], at::key_len, 0), put16(p[1], at::minkey, 998); }, 1,
         "\n  Page 1:  Number of Key Entries Exceeds Calculated Maximum Directory Entries (5)", 2},
        {"two entries with minimum key size 65534", false,
         [](pages_t& p) {
             // Key length 0 lets the huge minimum key size through the root vector checks, so the
             // entry limit is what rejects the page. One entry at the same size is clean.
             put16(p[1], at::key_len, 0), put16(p[1], at::minkey, 65534), put16(p[1], at::dir_entries, 2);
         },
         1, "\n  Page 1:  Number of Key Entries Exceeds Calculated Maximum Directory Entries (2)", 2},
    });
}

// On page 7 the directory starts at byte 193 and its pointers 12 bytes later, which is where the
// helper looks up a record's offset.
TEST(IndexVerifierFaults, KeyRecords) {
    // Offset of key record k of the second index's root (page 7).
    auto rec7 = [](const pages_t& p, int k) -> std::size_t { return get16(p[7], 193 + 12 + 2 * std::size_t(k - 1)); };
    // Offsets within record 2 of page 7 follow its encoding. After the 2-byte length and the
    // 2-byte smallint comes the integer's null indicator at 4; the decimal, float and char parts
    // then run up to byte 27, so the varchar's length byte is at 28. Its value 11 is one more than
    // that part's length of 10.
    expect_faults({
        {"offset past 4089", false, [](pages_t& p) { put16(p[1], at::ptr(1), 4090); }, 1,
         "\n  Page 1:  Key 1 Offset Exceeds Page Boundary", 2},
        {"offset at the free block", false, [](pages_t& p) { put16(p[1], at::ptr(1), 185); }, 1,
         "\n  Page 1:  Key 1 Overlaps with Free Block", 2},
        {"length field past 4089", false,
         [](pages_t& p) { put16(p[1], at::free_sp_ptr, 0), put16(p[1], at::ptr(1), 4088); }, 1,
         "\n  Page 1:  Key 1 Exceeds Page Boundary", 2},
        {"length below the minimum key size", false, [](pages_t& p) { put16(p[1], at::rec(2), 9); }, 1,
         "\n  Page 1:  Key 2 Length Is Invalid", 2},
        {"length 4090", false, [](pages_t& p) { put16(p[1], at::rec(2), 4090); }, 1,
         "\n  Page 1:  Key 2 Length Is Invalid", 2},
        {"record ending past byte 4090", false,
         [](pages_t& p) {
             // Length 11 at offset 4080 ends at 4091, one byte past the limit that the clean case
             // with length 10 just meets. The free block pointer is cleared so that its overlap
             // check does not fire first.
             put16(p[1], at::free_sp_ptr, 0), put16(p[1], at::ptr(5), 4080), put16(p[1], 4080, 11);
         },
         1, "\n  Page 1:  Key 5 Exceeds Page Boundary", 2},
        {"two entries with one offset", false, [](pages_t& p) { put16(p[1], at::ptr(2), at::rec(1)); }, 1,
         "\n  Page 1:  Key 2 Overlaps with Other Key Records", 2},
        // Out of order after the swap: both earlier records are taken again to find it.
        {"records out of directory order, then an overlap with the first", false,
         [](pages_t& p) {
             // Key 1 is at 145, key 2 at 135 and key 3 at 145 again. Comparing key 3 with its
             // direct predecessor alone would miss the collision with key 1.
             put16(p[1], at::ptr(1), at::rec(2)), put16(p[1], at::ptr(2), at::rec(1)), put16(p[1], at::ptr(3), at::rec(2));
         },
         1, "\n  Page 1:  Key 3 Overlaps with Other Key Records", 2},
        {"value reaching the end of the record", false,
         [](pages_t& p) { put16(p[1], at::minkey, 6), put16(p[1], at::rec(1), 6); }, 1,
         "\n  Page 1:  Key 1, Key Part 1 Exceeds Key Record Boundary", 2},
        {"one byte after the value is enough; the length counts as used space", false,
         [](pages_t& p) { put16(p[1], at::minkey, 6), put16(p[1], at::rec(1), 7); }, 1,
         "\n  Page 1:  Incorrect Total Free Space", 2},
        {"total free space", false, [](pages_t& p) { put16(p[1], at::tot_free_sp, get16(p[1], at::tot_free_sp) + 1); },
         1, "\n  Page 1:  Incorrect Total Free Space", 2},
        {"total free space after a record in the gap between earlier ones", false,
         [](pages_t& p) {
             // The reordered records are valid in themselves, so only the total below is off by
             // one. This shows that a record placed in a gap is still added to the used space.
             put16(p[1], at::ptr(2), at::rec(3)), put16(p[1], at::ptr(3), at::rec(2));
             put16(p[1], at::tot_free_sp, get16(p[1], at::tot_free_sp) - 1);
         },
         1, "\n  Page 1:  Incorrect Total Free Space", 2},
        {"dummy high key of 7 bytes", true, [](pages_t& p) { put16(p[1], 139, 7); }, 1,
         "\n  Page 1:  Key 2 Length Is Invalid", 2},
        {"variable value longer than its part", true, [&](pages_t& p) { put8(p[7], rec7(p, 2) + 28, 11); }, 7,
         "\n  Page 7:  Key 2, Key Part 6 Variable Data Length Exceeds Maximum Defined Limit (11)", 8},
        {"null indicator 2", true, [&](pages_t& p) { put8(p[7], rec7(p, 2) + 4, 2); }, 7,
         "\n  Page 7:  Key 2, Key Part 2, Bad Null Indicator (2)", 8},
        {"type of an unchecked root vector read by a leaf", true,
         [](pages_t& p) {
             // Leaf page 3 now takes its key parts from the root on page 7, which the walk has not
             // checked yet, so the bad type must be caught while reading the key.
             put8(p[3], at::itoken, 7);
             // The leaf's records are 10 bytes long. The second index's own minimum of 60 would
             // reject them for their length before the type is looked at, so it is lowered to 10.
             put16(p[7], at::keypart(0) + 1, vek::ct_longvarchar), put16(p[7], at::minkey, 10);
         },
         3, "\n  Page 3:  Key 1, Key Part 1 Bad Data Type (260)", 4},
    });
}

// A directory whose entries run past the end of the page: every earlier entry
// is a record of length 0 (bytes 28 and 29 are zero) of an index without key
// parts, so the walk reaches the first entry that lies beyond byte 4095.
TEST(IndexVerifierFaults, DirectoryEntriesPastThePageAreNotRead) {
    // Without key parts a record has no values to check, so the length 0 read at byte 28 causes no
    // fault.
    index_def none{1, {}};
    node_shape s;
    s.itoken = 1, s.def = &none;
    pages_t p = {map_page(0, 1, 1, {1}), node_page(1, 1, s)};
    // The minimum key size must be 0 for records of length 0 to pass. The free block pointer is
    // cleared so that the offsets do not collide with the free block.
    put16(p[1], at::minkey, 0), put16(p[1], at::key_len, 1), put16(p[1], at::free_sp_ptr, 0);
    // More entries than fit on the page, yet still within the limit computed for minimum key size
    // 0; a larger number could be refused before any entry is read.
    put16(p[1], at::dir_entries, 1999);
    // Entry k lies at 125 + 2 * (k - 1). Entry 1985 takes bytes 4093 and 4094 and is the last one
    // that fits completely.
    for (std::size_t off = at::dir_ptr; off + 1 < 4096; off += 2) put16(p[1], off, 28);
    // Low byte of entry 1986, whose high byte would be at 4096, outside the page. Key 1986 must
    // therefore be reported instead of being read.
    put8(p[1], 4095, 28);
    // The pointers cover the tail: make the log sequence number match them.
    for (int i = 0; i < 6; ++i) put8(p[1], 10 + std::size_t(i), p[1].bytes[4090 + std::size_t(i)]);
    vektest::scratch_dir d;
    write_index(d.file(inx_name), p);
    const auto r = verify(d);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(vektest::read_text(d.file(rpt_name)),
              fault_entry(inx_name, "\n  Page 1:  Key 1986 Offset Exceeds Page Boundary", p[1], 2));
}

// Checks the dump against literal text. The other tests build their expected dump with the same
// library function as the program, so a layout change there would go unnoticed by them.
TEST(IndexVerifierReport, FaultEntryLayout) {
    vektest::scratch_dir d;
    pages_t p = single_with([](pages_t& pg) { put8(pg[1], at::node_type, 3); });
    write_index(d.file(inx_name), p);
    verify(d);
    const std::string text = vektest::read_text(d.file(rpt_name));
    const std::string head = title(inx_name) + "\n  Page 1:  Invalid Node Type (3)\n";
    ASSERT_EQ(text.substr(0, head.size()), head);
    // 4 header lines and 253 data lines of 77 characters, then a newline.
    const std::string dump = text.substr(head.size(), 257 * 77);
    // Each line begins with its newline, so the 77 characters are one newline and 76 printed ones.
    for (std::size_t i = 0; i < 257; ++i) EXPECT_EQ(dump[i * 77], '\n') << "line " << i;
    EXPECT_EQ(dump.substr(0, 14), "\n  000       *");
    EXPECT_EQ(dump.substr(3 * 77, 20), "\n  030       *0000* ");
    EXPECT_EQ(dump.substr(4 * 77, 14), "\n  032  000  *");
    EXPECT_EQ(dump.substr(256 * 77, 14), "\n  FF2  FC0  *");
    // Nothing may stand between the dump and the summary except one newline, and nothing may
    // follow the rename message.
    EXPECT_EQ(text.substr(head.size() + 257 * 77), "\n" + summary(2) + renamed);
}

// A page that cannot be read has no contents to show, so these entries have no dump. The count
// holds the pages read by the walk itself, not the number of the page that failed.
TEST(IndexVerifierReport, ReadErrorsEndTheWalk) {
    struct read_case {
        const char* what;
        std::function<std::vector<std::uint8_t>()> build;
        const char* line;
        std::uint32_t count;
        bool index = true;  // an index by its structure, renamed; else it keeps its name
    };
    auto bytes_of = [](const pages_t& p) {
        std::vector<std::uint8_t> b;
        for (const auto& pg : p) b.insert(b.end(), pg.bytes.begin(), pg.bytes.end());
        return b;
    };
    const std::vector<read_case> cases = {
        {"empty file: the map page 0 is missing; no index by its structure",
         [] { return std::vector<std::uint8_t>{}; }, "\n  Page 0:  Index File Prematurely Terminated Mid-page", 0, false},
        {"file ending inside page 3",
         [&] {
             auto b = bytes_of(multi_level_index(1));
             // Pages 0 to 2 are whole and 100 bytes of page 3 remain, so three pages are counted.
             b.resize(3 * 4096 + 100);
             return b;
         },
         "\n  Page 3:  Index File Prematurely Terminated Mid-page", 3},
        {"root page of a leaf beyond the end of the file",
         [&] {
             pages_t p = multi_level_index(1);
             p.resize(4);
             // The file ends after page 3, whose index token now names page 7. Clearing the next
             // leaf leaves the token as the page's only reference beyond the file. The failed read
             // is reported as page 7, but the count stays at the four pages 0 to 3.
             put8(p[3], at::itoken, 7), put32(p[3], at::nxt_leaf, 0);
             return bytes_of(p);
         },
         "\n  Page 7:  Index File Prematurely Terminated Mid-page", 4},
        {"map of the group of a page named by a node",
         [&] {
             pages_t p = multi_level_index(1);
             // A map page and the 16000 pages it covers form a group of 16001, so page 20000
             // belongs to the map at 16001. Checking the next leaf needs that map, which is beyond
             // the end of the file.
             put32(p[5], at::nxt_leaf, 20000);
             return bytes_of(p);
         },
         "\n  Page 16001:  Index File Prematurely Terminated Mid-page", 6},
        {"map page numbers past 2^31 are shown signed in read error lines",
         [&] {
             pages_t p = multi_level_index(1);
             // 3000000000 / 16001 rounds down to 187488, and 187488 * 16001 is the map page. As a
             // signed 32-bit number that is 2999995488 - 4294967296 = -1294971808.
             put32(p[5], at::nxt_leaf, 3000000000u);  // its map page is 2999995488
             return bytes_of(p);
         },
         "\n  Page -1294971808:  Index File Prematurely Terminated Mid-page", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vektest::scratch_dir d;
        vektest::write_bytes(d.file(inx_name), c.build());
        const auto r = verify(d);
        EXPECT_EQ(r.status, 4);
        // Exactly one of the two names may exist afterwards. The empty file is still reported with
        // status 4 but stays under its old name.
        EXPECT_EQ(vektest::exists(d.file(eix_name)), c.index);
        EXPECT_EQ(vektest::exists(d.file(inx_name)), !c.index);
        EXPECT_EQ(vektest::read_text(d.file(rpt_name)),
                  title(inx_name) + c.line + summary(c.count) + (c.index ? renamed : not_renamed));
    }
}

TEST(IndexVerifierReport, FileOfExactlyOneMapGroupEndsAtTheNextMapPage) {
    // 16001 pages: the map at page 0 allocates none of them, so none is
    // checked; after page 16000 the walk asks for the map page 16001 first.
    vektest::scratch_dir d;
    write_index(d.file(inx_name), {map_page(0, 1, 0, {})});
    // Growing the file fills the new pages with zeros. They would fail as index pages, but the
    // map's page count of 0 keeps them from being checked.
    std::filesystem::resize_file(d.file(inx_name), 16001ull * vek::page_size);
    const auto r = verify(d);
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(vektest::exists(d.file(eix_name)));
    EXPECT_EQ(vektest::read_text(d.file(rpt_name)),
              title(inx_name) + "\n  Page 16001:  Index File Prematurely Terminated Mid-page" + summary(16001) + renamed);
}

// Here the entry is just the title and the open error, without a summary, since no page was
// walked.
TEST(IndexVerifierReport, MissingIndexIsReportedAndNotRenamed) {
    vektest::scratch_dir d;
    const auto r = verify(d);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(vektest::read_text(d.file(rpt_name)),
              title(inx_name) + "\n  Index Inspection: Error Opening Index File\n\n\n");
    EXPECT_FALSE(vektest::exists(d.file(eix_name)));
}

TEST(IndexVerifierReport, RunsAccumulateInTheReport) {
    vektest::scratch_dir d;
    pages_t p = single_with([](pages_t& pg) { put16(pg[1], at::tree_lvl, 9); });
    write_index(d.file(inx_name), p);
    EXPECT_EQ(verify(d).status, 4);
    write_index(d.file("SQL00001.INX"), p);
    // The first run left the renamed file behind. It has to go, because an existing target makes
    // the second rename fail and would change the second entry.
    std::remove(d.file(eix_name).c_str());
    EXPECT_EQ(verify(d).status, 4);
    const std::string one = fault_entry(inx_name, "\n  Page 1:  Tree Level Exceeds Maximum Limit (9)", p[1], 2);
    EXPECT_EQ(vektest::read_text(d.file(rpt_name)), one + one);
}

// An earlier result under the target name must not be overwritten: the index keeps its name, the
// old file its content, and the status is still 4.
TEST(IndexVerifierReport, FailedRenameIsReportedAndKeepsTheFile) {
    vektest::scratch_dir d;
    pages_t p = single_with([](pages_t& pg) { put16(pg[1], at::tree_lvl, 9); });
    write_index(d.file(inx_name), p);
    vektest::write_text(d.file(eix_name), "an earlier run's file");
    EXPECT_EQ(verify(d).status, 4);
    EXPECT_TRUE(vektest::exists(d.file(inx_name)));
    EXPECT_EQ(vektest::read_text(d.file(eix_name)), "an earlier run's file");
    const std::string entry = fault_entry(inx_name, "\n  Page 1:  Tree Level Exceeds Maximum Limit (9)", p[1], 2);
    EXPECT_EQ(vektest::read_text(d.file(rpt_name)),
              entry.substr(0, entry.size() - renamed.size()) + "\n\n  Index Inspection: Error Renaming Index File\n\n\n");
}

// Covers too few and too many arguments, an 80-character index name and a report in a directory
// that does not exist. The index is damaged on purpose: had any of these runs gone on to verify
// it, it would have been renamed and a report written.
TEST(IndexVerifierCommandLine, WrongArgumentsOrUnopenableReportEndWith250) {
    vektest::scratch_dir d;
    write_index(d.file(inx_name), single_with([](pages_t& pg) { put16(pg[1], at::tree_lvl, 9); }));
    const auto before = vektest::read_bytes(d.file(inx_name));
    const std::string prog = vektest::program("vekidxverify");
    const std::string long_name(80, 'x');
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {inx_name}, {inx_name, rpt_name, "extra"}, {long_name, rpt_name}, {inx_name, "nodir/report.txt"}}) {
        SCOPED_TRACE(args.size());
        EXPECT_EQ(vektest::run(prog, args, d.path()).status, 250);
    }
    EXPECT_FALSE(vektest::exists(d.file(rpt_name)));
    EXPECT_EQ(vektest::read_bytes(d.file(inx_name)), before);
}

// On Linux /dev/full can be opened but fails writes for lack of space, so the failure comes while
// reporting and not at startup, where it would give 250. The damaged index is renamed all the
// same.
TEST(IndexVerifierReport, FullDeviceEndsWith254AndRenames) {
    vektest::scratch_dir d;
    write_index(d.file(inx_name), single_with([](pages_t& pg) { put16(pg[1], at::tree_lvl, 9); }));
    EXPECT_EQ(verify(d, inx_name, "/dev/full").status, 254);
    EXPECT_FALSE(vektest::exists(d.file(inx_name)));
    EXPECT_TRUE(vektest::exists(d.file(eix_name)));

    // A clean index writes nothing, so a full device does not matter.
    vektest::scratch_dir c;
    write_index(c.file(inx_name), single_leaf_index(1));
    EXPECT_EQ(verify(c, inx_name, "/dev/full").status, 0);
    EXPECT_TRUE(vektest::exists(c.file(inx_name)));

    // An index that cannot be opened is not renamed even when its report fails.
    vektest::scratch_dir m;
    EXPECT_EQ(verify(m, inx_name, "/dev/full").status, 254);
}

}  // namespace
