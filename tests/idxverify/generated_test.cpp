// SPDX-License-Identifier: Apache-2.0
// The verifier on index files written by the sample generator: sound files of
// every shape give no report; damage patched into them is found where it lies.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/e2e.hpp"
#include "format/formats.hpp"
#include "vekchdx.hpp"

namespace {

std::string gen() { return vektest::program("vekgen"); }

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would leave only the helper and the test would run on without the generator.
#define NEED_VEKGEN() \
    if (!vektest::exists(gen())) GTEST_SKIP() << "vekgen is not built"

// The heading that opens the report entry of a file. Both fault_entry and the cut-file test build
// on it, so a change of layout is made here once.
std::string title(const std::string& name) {
    return "\n" + std::string(80, '-') + "\n\n" + "Index Filename: " + name + "\n";
}

// Builds the whole expected report for one damaged index: heading, fault line, dump of the page
// and summary. The tests compare it with the report byte for byte, so every newline counts. `pg`
// must hold the bytes as the verifier saw them, damage included. `count` is the number of pages
// inspected; callers pass the damaged page's number plus one, because pages are numbered from 0
// and the inspection ends at the first fault.
std::string fault_entry(const std::string& name, const std::string& line, const vek::page& pg, std::uint32_t count) {
    std::string d;
    for (int boff : {0, 16, 32, 48}) vek::vekchdx_putpage(pg.data(), boff, -1, d);
    // The header rows above carry -1 in place of a data offset. From byte 50 on, each row also has
    // an offset counted from there: the row at 50 has 0, the one at 66 has 16, and the last, at
    // 4082, has 4032.
    for (int boff = 50, doff = 0; boff <= 4082; boff += 16, doff += 16) vek::vekchdx_putpage(pg.data(), boff, doff, d);
    return title(name) + line + "\n" + d + "\n" + "\n\n  === USABLE DATABASE INDEX INSPECTION SUMMARY:  ===" +
           "\n  Pages inspected:  " + std::to_string(count) +
           "\n\n  Index Inspection: Index File Successfully Renamed\n\n\n";
}

// Takes the options by value because the target directory is appended as the last argument. A
// failed ASSERT_EQ returns only from this helper; the calling test is marked failed but carries
// on.
void generate(const vektest::scratch_dir& d, std::vector<std::string> opts) {
    opts.push_back(d.path());
    const auto r = vektest::run(gen(), opts);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Writes a changed page back with its tail made right again in its own form.
void rewrite(const std::string& path, std::uint32_t n, vek::page& pg) {
    // The page itself tells which form its tail has. A checksum covers the patched bytes and must
    // be computed anew, or the stale checksum would be a second fault beside the one under test.
    if (vek::tail_is_checksum(pg.bytes)) vek::set_checksum_tail(pg.bytes);
    vektest::write_page(path, n, pg);
}

// The division rounds down, so a partial page at the end is not counted. As pages are numbered
// from 0, the result is then also the number of that partial page.
std::uint32_t pages_of(const std::string& path) { return std::uint32_t(vektest::file_size(path) / vek::page_size); }

TEST(GeneratedIndexes, SoundFilesGiveNoReport) {
    NEED_VEKGEN();
    // Column L is defined but left out of the key line, so the key has eleven parts while the
    // table has twelve columns.
    const std::string every_key_type =
        "column ID integer notnull\ncolumn S smallint null\ncolumn D decimal 7,2 null\ncolumn F float null\n"
        "column C char 5 null\ncolumn V varchar 10 null\ncolumn DT date null\ncolumn TM time null\n"
        "column TS timestamp null\ncolumn G graphic 6 null\ncolumn VG vargraphic 8 notnull\n"
        "column L longvarchar null\nkey ID S D F C V DT TM TS G VG\n";
    // `inx` is the index file the generator is expected to write. It follows the token: the
    // default name has 00001, and the case with `-t 12345` must name SQL12345.INX itself.
    struct gen_case {
        const char* what;
        std::vector<std::string> opts;
        std::string inx = "SQL00001.INX";
    };
    const std::vector<gen_case> cases = {
        {"single root leaf", {"-n", "5"}},
        {"no rows", {"-n", "0"}},
        {"two levels", {"-n", "2000"}},
        {"three levels with dummy high keys", {"-n", "60000", "-H"}},
        {"vertical key", {"-k", "vertical", "-n", "5000"}},
        {"checksum tails", {"-T", "checksum", "-n", "3000"}},
        {"mixed tails", {"-T", "mixed", "-n", "3000"}},
        {"another token and a signature", {"-t", "12345", "-S", "77", "-n", "500"}, "SQL12345.INX"},
        {"every key part type, nullable and variable", {"-c", "schema.txt", "-n", "3000"}},
        {"deleted and moved rows", {"-c", "schema.txt", "-n", "3000", "-d", "30", "-m", "20"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vektest::scratch_dir d;
        vektest::write_text(d.file("schema.txt"), every_key_type);
        auto opts = c.opts;
        // The generator is not started in the scratch directory, so the bare schema name in the
        // table is replaced by its full path. The verifier below does run there and takes relative
        // names.
        for (auto& o : opts)
            if (o == "schema.txt") o = d.file(o);
        generate(d, opts);
        // Taken before the verifier runs, to show afterwards that a sound index keeps both its
        // name and its bytes.
        const auto before = vektest::read_bytes(d.file(c.inx));
        const auto r = vektest::run(vektest::program("vekidxverify"), {c.inx, "report.txt"}, d.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(vektest::read_text(d.file("report.txt")), "");
        EXPECT_EQ(vektest::read_bytes(d.file(c.inx)), before);
    }
}

TEST(GeneratedIndexes, DamageIsFoundOnItsPage) {
    NEED_VEKGEN();
    const std::string inx = "SQL00001.INX";
    struct damage_case {
        const char* what;
        // Damages the file and gives the page hurt and the expected fault line.
        std::function<std::pair<std::uint32_t, std::string>(const std::string& path)> hurt;
    };
    const std::vector<damage_case> cases = {
        {"order of the meta index's key part",
         [](const std::string& path) {
             vek::page pg = vektest::read_page(path, 1);
             // Key part descriptors are 8 bytes each and start at byte 105, so 105 + 7 is the last
             // byte of the first one. The 2 written here comes back in the message.
             pg.bytes[105 + 7] = 2;
             rewrite(path, 1, pg);
             return std::pair<std::uint32_t, std::string>{1, "\n  Page 1:  Invalid Index Order (2)"};
         }},
        {"tree level of the unique index's root",
         [](const std::string& path) {
             vek::page pg = vektest::read_page(path, 2);
             vek::store_u16(vek::bytes(pg.bytes), 70, 9);
             rewrite(path, 2, pg);
             return std::pair<std::uint32_t, std::string>{2, "\n  Page 2:  Tree Level Exceeds Maximum Limit (9)"};
         }},
        {"tail of the last page",
         [](const std::string& path) {
             const std::uint32_t last = pages_of(path) - 1;
             vek::page pg = vektest::read_page(path, last);
             // Asked before the byte is changed, since the answer is taken from the page and
             // decides which of the two messages to expect.
             const bool checksum = vek::tail_is_checksum(pg.bytes);
             // An exclusive or with a nonzero value changes the byte whatever it held, so the
             // damage can't turn out to be a no-op.
             pg.bytes[4094] ^= 0x5A;
             // Written with write_page and not with rewrite, which would compute a checksum tail
             // again and so undo the damage.
             vektest::write_page(path, last, pg);
             return std::pair<std::uint32_t, std::string>{
                 last, "\n  Page " + std::to_string(last) + ":  " +
                           (checksum ? "Incorrect Checksum Value in BPS Tail" : "LSN Mismatch")};
         }},
        {"next leaf beyond the allocated pages",
         [](const std::string& path) {
             const std::uint32_t n = pages_of(path);
             // The search starts behind the root on page 2 and takes the first leaf that has a
             // successor; the last leaf has 0 there. With n pages the valid numbers end at n - 1,
             // so n + 5 lies outside the file.
             for (std::uint32_t p = 3; p < n; ++p) {
                 vek::page pg = vektest::read_page(path, p);
                 const std::uint32_t next = vek::load_u32(vek::cbytes(pg.bytes), 72);
                 if ((pg.bytes[69] & vek::nt_leaf_bit) && next != 0) {
                     vek::store_u32(vek::bytes(pg.bytes), 72, n + 5);
                     rewrite(path, p, pg);
                     return std::pair<std::uint32_t, std::string>{
                         p, "\n  Page " + std::to_string(p) + ":  Bad Next Leaf Page Number (" + std::to_string(n + 5) +
                                ")"};
                 }
             }
             throw std::runtime_error("no leaf with a next leaf");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vektest::scratch_dir d;
        generate(d, {"-n", "2000", "-T", "mixed"});
        // The order matters: the damage is done first, then the page is read for the expected
        // dump, and only then does the verifier run, because it renames the file and the .INX name
        // is gone afterwards.
        const auto [page, line] = c.hurt(d.file(inx));
        const vek::page hurt = vektest::read_page(d.file(inx), page);
        const auto r = vektest::run(vektest::program("vekidxverify"), {inx, "report.txt"}, d.path());
        EXPECT_EQ(r.status, 4);
        EXPECT_FALSE(vektest::exists(d.file(inx)));
        ASSERT_TRUE(vektest::exists(d.file("SQL00001.EIX")));
        EXPECT_EQ(vektest::read_text(d.file("report.txt")), fault_entry(inx, line, hurt, page + 1));
    }
}

}  // namespace

namespace {

// Where a vekgen damage kind landed: the page after "@inx:" in its summary.
std::uint32_t damaged_page(const std::string& summary) {
    // The marker is five characters long, hence at + 5 below. stoul stops at the first character
    // that is not a digit, so text after the page number does no harm.
    const auto at = summary.find("@inx:");
    if (at == std::string::npos) throw std::runtime_error("no damaged index page in: " + summary);
    return std::uint32_t(std::stoul(summary.substr(at + 5)));
}

std::string paren(unsigned long v) { return " (" + std::to_string(v) + ")"; }

TEST(GeneratedIndexes, EveryIndexDamageKindOfTheGeneratorIsReported) {
    NEED_VEKGEN();
    using vek::load_u16;
    using vek::load_u32;
    // The message expected for the damaged page `pg`, its root page `root`
    // (the unique index's root, page 2) at hand for the key part layout.
    using expect_fn = std::function<std::string(const vek::page& pg, const vek::page& root)>;
    // Makes an expectation that ignores both pages. The message is captured by value because the
    // returned function outlives the parameter.
    auto fixed = [](std::string m) -> expect_fn { return [m](const vek::page&, const vek::page&) { return m; }; };
    // Finds the first key part that satisfies `pred` and returns its number counted from 1, as the
    // messages do. Byte 104 of the root holds the number of parts and the 8-byte descriptors
    // follow from 105, so part 2 is at 113. It throws if no part fits, which fails the test
    // instead of expecting a wrong number.
    auto part_no = [](const vek::page& root, auto pred) {
        const unsigned n = root.bytes[104];
        for (unsigned i = 0; i < n; ++i)
            if (pred(vek::load<vek::SQLI_KEYPART>(root.bytes, 105 + 8 * i))) return i + 1;
        throw std::runtime_error("no such key part");
    };
    // Messages with a constant value are spelled out. Where the value depends on the generated
    // file, the entry reads it from the damaged page, so the table needn't change with the sample
    // data.
    const std::vector<std::pair<const char*, expect_fn>> cases = {
        {"ix-lsn", fixed("LSN Mismatch")},
        {"ix-checksum", fixed("Incorrect Checksum Value in BPS Tail")},
        {"ix-ckflag", fixed("Checksum Marked as Invalid in BPS Header")},
        {"ix-zero", fixed("Incorrect Page Begin Offset in BPS Header")},
        {"ix-begoff", fixed("Incorrect Page Begin Offset in BPS Header")},
        {"ix-datlen", fixed("Incorrect Page Length in BPS Header")},
        {"ix-pagenum", fixed("Incorrect Page Number in BPS Header")},
        {"ix-token", fixed("Incorrect File Token in BPS Header")},
        {"ix-filetype", fixed("Incorrect File Type in BPS Header")},
        {"ix-fpmlen", fixed("Incorrect Free Map Vector Length")},
        {"ix-pagecnt", fixed("Invalid Allocated Page Count in Free Page Map")},
        {"ix-usedcnt", fixed("Invalid Used Page Count in Free Page Map")},
        {"ix-pendcnt", fixed("Invalid Pending Deletion Page Count in Free Page Map")},
        {"ix-usedcalc", fixed("Used Page Count Not the Same as Calculated")},
        {"ix-pendcalc", fixed("Pending Deletion Page Count Not the same as Calculated")},
        {"ix-itoken",
         [](const vek::page& pg, const vek::page&) {
             // The token is three bytes, lowest first: 1, 2, 0 gives 1 + 2 * 256 = 513.
             return "Bad Index Token" + paren(pg.bytes[66] | pg.bytes[67] << 8 | unsigned(pg.bytes[68]) << 16);
         }},
        {"ix-nodetype", fixed("Invalid Node Type (3)")},
        {"ix-level", fixed("Tree Level Exceeds Maximum Limit (9)")},
        {"ix-nxtleaf",
         [](const vek::page& pg, const vek::page&) {
             return "Bad Next Leaf Page Number" + paren(load_u32(pg.bytes, 72));
         }},
        {"ix-freesp", fixed("Incorrect Total Free Space")},
        {"ix-freeblk",
         [](const vek::page& pg, const vek::page&) {
             // The 16-bit value at byte 87 fills in three different messages, here and under
             // ix-minkey and ix-entries, so the offset alone does not tell what it means.
             return "Key " + std::to_string(load_u16(pg.bytes, 87)) + " Overlaps with Free Block";
         }},
        {"ix-rvlen", fixed("Root Vector Length is Out of Allowable Range (20)")},
        {"ix-keylen", fixed("Key Length Exceeds Maximum Limit (256)")},
        {"ix-minkey",
         [](const vek::page& pg, const vek::page&) {
             return "Minimum Key Size Exceeds Calculated Maximum Size" + paren(load_u16(pg.bytes, 87));
         }},
        {"ix-firstleaf",
         [](const vek::page& pg, const vek::page&) {
             return "Bad First Leaf Page Number" + paren(load_u32(pg.bytes, 91));
         }},
        {"ix-unique", fixed("Invalid Index Type (5)")},
        {"ix-numkeys", fixed("Number of Keys Exceeds Maximum Limit (17)")},
        {"ix-order", fixed("Invalid Index Order (2)")},
        {"ix-kplen",
         [](const vek::page& pg, const vek::page&) {
             return "Key Part 1, Integer Column, Bad Length" + paren(load_u16(pg.bytes, 108));
         }},
        {"ix-kptype", fixed("Key Part 1, Bad Data Type (260)")},
        {"ix-kpnull", fixed("Key Part 1, Bad Null Indicator (3)")},
        {"ix-dirlen", fixed("Bad Collated Key Directory Length (4090)")},
        {"ix-dirpage", fixed("Collated Key Directory Exceeds Page Boundary")},
        {"ix-entries",
         [](const vek::page& pg, const vek::page&) {
             return "Number of Key Entries Exceeds Calculated Maximum Directory Entries" +
                    paren(load_u16(pg.bytes, 87));
         }},
        {"ix-recoff", fixed("Key 1 Offset Exceeds Page Boundary")},
        {"ix-reclen", fixed("Key 1 Length Is Invalid")},
        {"ix-overlap", fixed("Key 2 Overlaps with Other Key Records")},
        {"ix-keynull",
         [&](const vek::page&, const vek::page& root) {
             const unsigned p = part_no(root, [](const vek::SQLI_KEYPART& k) { return k.keyp.nullable == 1; });
             return "Key 1, Key Part " + std::to_string(p) + ", Bad Null Indicator (2)";
         }},
        {"ix-varlen",
         [&](const vek::page&, const vek::page& root) {
             const unsigned p = part_no(root, [](const vek::SQLI_KEYPART& k) { return vek::is_variable_type(k.keyp.type); });
             // `p` counts from 1, the descriptors from 0. The expected length is one above the
             // defined limit: a part defined with length 10 is reported as (11).
             const auto kp = vek::load<vek::SQLI_KEYPART>(root.bytes, 105 + 8 * (p - 1));
             return "Key 1, Key Part " + std::to_string(p) + " Variable Data Length Exceeds Maximum Defined Limit" +
                    paren(unsigned(kp.keyp.length.clen()) + 1);
         }},
    };
    const std::string inx = "SQL00001.INX";
    for (const auto& [kind, expect] : cases) {
        SCOPED_TRACE(kind);
        vektest::scratch_dir d;
        // The vertical key is needed here: ix-varlen looks for a part of variable length, and the
        // default horizontal key has none, so part_no would throw.
        const auto g = vektest::run(gen(), {"-n", "3000", "-k", "vertical", "-D", kind, d.path()});
        ASSERT_EQ(g.status, 0) << g.out << g.err;
        const std::uint32_t page = damaged_page(g.out);
        const vek::page hurt = vektest::read_page(d.file(inx), page);
        // The key part layout stands only in the root, while a record fault lies on another page;
        // hence both pages are handed to the expectation.
        const vek::page root = vektest::read_page(d.file(inx), 2);
        const auto before = vektest::read_bytes(d.file(inx));
        const auto r = vektest::run(vektest::program("vekidxverify"), {inx, "report.txt"}, d.path());
        EXPECT_EQ(r.status, 4);
        EXPECT_FALSE(vektest::exists(d.file(inx)));
        // The faulty index is renamed, not altered: under its new name it must still have the
        // bytes it had before the run.
        EXPECT_EQ(vektest::read_bytes(d.file("SQL00001.EIX")), before);
        const std::string line = "\n  Page " + std::to_string(page) + ":  " + expect(hurt, root);
        EXPECT_EQ(vektest::read_text(d.file("report.txt")), fault_entry(inx, line, hurt, page + 1));
    }
}

// The horizontal key has fixed-size parts only (integer, char 8, then a
// nullable date and smallint): faults in a record after sound ones on the
// same leaf are found at that record.
TEST(GeneratedIndexes, FixedPartKeyFaultAfterSoundRecords) {
    NEED_VEKGEN();
    const std::string inx = "SQL00001.INX";
    constexpr std::uint32_t leaf = 3;
    // The node header begins at byte 50, and the key directory follows directly after it.
    const std::size_t dir_off = 50 + sizeof(vek::SQLI_NODEHDR);
    // Offset of the record of key `k`, counted from 1. The directory header is followed by one
    // 16-bit offset for each key, so the entry of key 3 lies 4 bytes into that array.
    auto rec = [&](const vek::page& pg, unsigned k) {
        return vek::load_u16(pg.bytes, dir_off + sizeof(vek::SQLI_CKDIR) + 2 * (k - 1));
    };
    struct fault {
        const char* what;
        std::function<void(vek::page&)> hurt;
        const char* line;
    };
    const std::vector<fault> cases = {
        {"null indicator of the date in key 3",
         [&](vek::page& pg) {
             // Two bytes precede the key data in a record. The integer and the char 8 take 4 + 8 =
             // 12 bytes, which puts the date's null indicator at 12. That indicator and the 4-byte
             // date take 5 more, so the smallint's indicator, used in the next case, is at 17.
             const std::size_t ind = rec(pg, 3) + 2 + 12;
             // Guards the computed offset: a null indicator is 0 or 1 in a sound record, so a
             // larger value means that the record layout has moved and the patch would hit
             // something else.
             ASSERT_LE(pg.bytes[ind], 1);
             pg.bytes[ind] = 2;
         },
         "Key 3, Key Part 3, Bad Null Indicator (2)"},
        {"null indicator of the smallint in key 5",
         [&](vek::page& pg) { pg.bytes[rec(pg, 5) + 2 + 17] = 7; }, "Key 5, Key Part 4, Bad Null Indicator (7)"},
        {"key 4 on the bytes of key 3",
         [&](vek::page& pg) {
             // The entry of key 4 is 2 * (4 - 1) = 6 bytes into the offset array. After this, keys
             // 3 and 4 point at the same record; key 3 is still sound, so the overlap is reported
             // at key 4.
             vek::store_u16(pg.bytes.data() + dir_off + sizeof(vek::SQLI_CKDIR) + 6, rec(pg, 3));
         },
         "Key 4 Overlaps with Other Key Records"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vektest::scratch_dir d;
        generate(d, {"-n", "3000"});
        vek::page hurt = vektest::read_page(d.file(inx), leaf);
        // The cases touch keys 3 to 5, so the leaf must hold at least that many; otherwise the
        // patches would land outside its directory entries.
        ASSERT_GE(vek::load_u16(hurt.bytes, dir_off + offsetof(vek::SQLI_CKDIR, entries)), 6u);
        c.hurt(hurt);
        vektest::write_page(d.file(inx), leaf, hurt);
        const auto r = vektest::run(vektest::program("vekidxverify"), {inx, "report.txt"}, d.path());
        EXPECT_EQ(r.status, 4);
        const std::string line = "\n  Page " + std::to_string(leaf) + ":  " + c.line;
        EXPECT_EQ(vektest::read_text(d.file("report.txt")), fault_entry(inx, line, hurt, leaf + 1));
    }
}

TEST(GeneratedIndexes, CutIndexIsReportedAtItsLastPage) {
    NEED_VEKGEN();
    vektest::scratch_dir d;
    generate(d, {"-n", "3000", "-D", "ix-cut"});
    const std::string inx = "SQL00001.INX";
    const std::uint32_t last = pages_of(d.file(inx));  // the partial page
    // Makes sure that the cut really falls inside a page. On a page boundary there would be no
    // partial page and `last` would name one that does not exist.
    ASSERT_NE(vektest::file_size(d.file(inx)) % vek::page_size, 0u);
    const auto r = vektest::run(vektest::program("vekidxverify"), {inx, "report.txt"}, d.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(vektest::exists(d.file("SQL00001.EIX")));
    // Unlike the other faults, this one has no page dump, so fault_entry can't be used. The
    // partial page is named but not counted: with 40 whole pages the report says page 40 and 40
    // pages inspected.
    EXPECT_EQ(vektest::read_text(d.file("report.txt")),
              title(inx) + "\n  Page " + std::to_string(last) + ":  Index File Prematurely Terminated Mid-page" +
                  "\n\n  === USABLE DATABASE INDEX INSPECTION SUMMARY:  ===\n  Pages inspected:  " +
                  std::to_string(last) + "\n\n  Index Inspection: Index File Successfully Renamed\n\n\n");
}

}  // namespace
