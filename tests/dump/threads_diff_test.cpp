// SPDX-License-Identifier: Apache-2.0
// vekdump on 2 and 8 threads writes what it writes on one: the same dump,
// byte for byte, the same status and standard streams, and the data file
// left as it was, for every damage kind the generator offers, on clean
// files, on page ranges, and on tables of several batches with damage,
// table token changes, pages of much text and the end of the file at the
// edges of the batches and of the pieces the workers format. Page by page,
// a page formatted ahead is taken exactly when the walk on the program's
// state prints that text for it and nothing else changes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "support/e2e.hpp"
#include "support/kinds.hpp"
#include "support/threads.hpp"
#include "support/manifest.hpp"
#include "vekdump.hpp"

namespace {

using vektest::scratch_dir;

constexpr std::uint32_t b = vekdump::ahead_batch_pages;
constexpr std::uint32_t c = vekdump::ahead_piece_pages;

std::string dat_of(const std::string& dir) { return dir + "/SQL00001.DAT"; }

struct outcome {
    int status = -1;
    std::string out, err, dump;
};

// Dumps the table in `dir` with VEK_THREADS=`threads` into a dump file of
// its own.
outcome dump(const std::string& dir, unsigned threads, const std::vector<std::string>& opts) {
    const std::string dmp = dir + "/threads" + std::to_string(threads) + ".dmp";
    std::remove(dmp.c_str());
    std::vector<std::string> args{dat_of(dir), dmp};
    args.insert(args.end(), opts.begin(), opts.end());
    vektest::run_result r;
    {
        vektest::threads_set t(threads);
        r = vektest::run(vektest::program("vekdump"), args);
    }
    return {r.status, r.out, r.err, vektest::read_text(dmp)};
}

// The run on one thread, then on 2 and 8, each compared whole with it and
// with the data file as it was; the one-thread run.
outcome expect_same_on_every_thread_count(const std::string& dir, const std::vector<std::string>& opts = {"-a"}) {
    const auto data = vektest::read_bytes(dat_of(dir));
    const outcome one = dump(dir, 1, opts);
    for (unsigned threads : {2u, 8u}) {
        SCOPED_TRACE("VEK_THREADS=" + std::to_string(threads));
        const outcome o = dump(dir, threads, opts);
        EXPECT_EQ(o.status, one.status);
        EXPECT_EQ(o.out, one.out);
        EXPECT_EQ(o.err, one.err);
        EXPECT_TRUE(o.dump == one.dump) << vektest::first_difference("dumps", one.dump, o.dump);
    }
    EXPECT_TRUE(vektest::read_bytes(dat_of(dir)) == data) << "the data file was changed";
    return one;
}

// The pages of the dump of `dir` formatted ahead and taken, as a count:
// walks the file as a run does and formats each page twice, on a worker's
// copy of the state (loaded as the walk has it), then on the program's
// state. Where the copy says the page is done, its text must be the text the
// walk writes of the page, the walk must have looked up no description and
// must go on; where it says not, the walk must have done one of those or
// printed more text than a piece holds.
std::uint32_t expect_pages_ahead_agree(const std::string& dir) {
    using namespace vekdump;
    auto st = std::make_unique<dump_state>();
    st->datpath = dat_of(dir);
    st->pageopt = 0;
    if (vek::vek_open_file(st->datpath.c_str(), &st->dat, vek::of_open_existing, vek::om_deny_none) != vek::vek_ok) {
        ADD_FAILURE() << "cannot open " << st->datpath;
        return 0;
    }
    st->dat_open = true;
    st->flush_at = SIZE_MAX;  // the walk's text is only compared, never written
    std::uint64_t size = 0;
    EXPECT_EQ(vek::vek_calc_filesize(st->dat, &size), vek::vek_ok);
    st->datpages = (size + vek::page_size - 1) / vek::page_size;
    std::uint32_t taken = 0;
    try {
        tbldir(*st);
        getdesc(*st);
        auto ws = std::make_unique<dump_state>();
        begin_probe(*ws);
        for (st->datpage = 0; st->status != -1; ++st->datpage) {
            nextpage(*st);
            if (st->status == -1) break;
            ws->tdir = st->tdir;
            ws->dtoken = st->dtoken;
            ws->tdesc = st->tdesc;
            ws->columns = st->columns;
            ws->out.clear();
            const bool done = probe_page(*ws, st->datpage, vek::cbytes(st->page.bytes));
            const std::uint64_t lookups = st->lookups;
            st->out.clear();
            dumppage(*st);
            const std::string walk(st->out.data(), st->out.size());
            const bool plain = st->status != -1 && st->lookups == lookups && walk.size() < ahead_piece_text;
            EXPECT_EQ(done, plain) << "page " << st->datpage;
            if (done) {
                EXPECT_TRUE(std::string(ws->out.data(), ws->out.size()) == walk) << "page " << st->datpage;
                ++taken;
            }
        }
    } catch (const dump_stop&) {
        ADD_FAILURE() << "the walk stopped";
    }
    vek::vek_close_file(st->dat);
    return taken;
}

// --- every damage kind ----------------------------------------------------------

// About 680 pages: ten batches and part of an eleventh.
const std::vector<std::string> table_options = {"-n", "20000", "-T", "mixed", "-m", "5", "-d", "2"};

// Writes the table with the kind's damage into `dir`, on the built-in table
// or else with its vertical key; a row kind on the first row it fits (a
// moved row, then rows on the last page of a batch and the first of the
// next), another kind on a page in the middle of the file, else on its
// default page or on a page with a pointer record. The damage applied (""
// when no table takes it, with why).
std::string damaged_table(const std::string& dir, const vektest::damage_kind& k, std::string& why) {
    return vektest::generate_with_damage(dir, table_options, k, [&k](const vektest::manifest& m) {
        std::vector<std::string> places;
        if (k.name.rfind("row-", 0) == 0) {
            for (const auto& row : vektest::row_candidates(m, {2 * b - 1, 2 * b}, 1499, 12)) places.push_back(k.name + ":" + row);
        } else {
            places = {k.name + ":" + std::to_string(3 * b + 1), k.name, k.name + ":" + vektest::pointer_page(m)};
        }
        return places;
    }, why);
}

class EveryDamageKind : public testing::TestWithParam<vektest::damage_kind> {
protected:
    void SetUp() override {
        if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    }
};

TEST_P(EveryDamageKind, WritesWhatOneThreadWrites) {
    const auto& k = GetParam();
    ASSERT_FALSE(k.name.empty()) << k.help;
    scratch_dir dir;
    std::string why;
    const std::string applied = damaged_table(dir.path(), k, why);
    ASSERT_FALSE(applied.empty()) << "no table takes " << k.name << ": " << why;
    SCOPED_TRACE("-D " + applied);
    const outcome one = expect_same_on_every_thread_count(dir.path());
    EXPECT_EQ(one.status, 0) << one.err;
    expect_pages_ahead_agree(dir.path());
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryDamageKind, testing::ValuesIn(vektest::generator_damage_kinds(table_options)),
                         [](const testing::TestParamInfo<vektest::damage_kind>& i) {
                             std::string n = i.param.name.empty() ? "none" : i.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// --- clean files and page ranges -------------------------------------------------------

TEST(CleanFiles, DumpWhatOneThreadDumps) {
    if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    const std::vector<std::string> forms[] = {
        {"-n", "20000"},
        {"-n", "20000", "-T", "checksum", "-P", "-k", "vertical"},
        {"-n", "20000", "-T", "mixed", "-S", "4000000000", "-m", "30", "-d", "20"},
        {"-n", "1", "-k", "none"},
    };
    for (const auto& form : forms) {
        scratch_dir dir;
        std::string joined;
        for (const auto& o : form) joined += o + " ";
        SCOPED_TRACE(joined);
        ASSERT_EQ(vektest::generate_into(dir.path(), form), 0);
        const outcome one = expect_same_on_every_thread_count(dir.path());
        EXPECT_EQ(one.status, 0);
        const std::uint64_t pages = vektest::file_size(dat_of(dir.path())) / vek::page_size;
        EXPECT_NE(one.dump.find("\n    Data File Page " + std::to_string(pages - 1) + "\n"), std::string::npos);
        // Every page of a clean file is formatted ahead.
        EXPECT_EQ(expect_pages_ahead_agree(dir.path()), pages);
    }
}

TEST(PageRanges, DumpWhatOneThreadDumps) {
    if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    scratch_dir dir;
    ASSERT_EQ(vektest::generate_into(dir.path(), table_options), 0);
    const std::uint64_t pages = vektest::file_size(dat_of(dir.path())) / vek::page_size;
    const std::string last = std::to_string(pages - 1), past = std::to_string(pages + 5);
    const std::vector<std::string> ranges[] = {
        {"-p", "0", "1"},
        {"-p", std::to_string(b - 1), std::to_string(2 * b)},
        {"-p", std::to_string(c + 1), std::to_string(3 * b + c - 1)},
        {"-p", std::to_string(b), last},
        {"-p", "5", past},
        {"-p", past, past},
        {"-a", "-p", std::to_string(b + 3), "0"},
        {},
    };
    for (const auto& r : ranges) {
        std::string joined;
        for (const auto& o : r) joined += o + " ";
        SCOPED_TRACE(joined);
        const outcome one = expect_same_on_every_thread_count(dir.path(), r);
        EXPECT_EQ(one.status, 0) << one.err;
    }
}

// --- tables of several batches --------------------------------------------------------

std::string at(const char* kind, std::uint32_t page) { return std::string(kind) + ":" + std::to_string(page); }
std::string at(const char* kind, std::uint32_t page, int n) { return at(kind, page) + "," + std::to_string(n); }

// A row whose record lies on page `page` (not moved, not deleted).
std::string row_on(const vektest::manifest& m, std::uint32_t page) {
    for (const auto& r : m.rows)
        if (!r.deleted && !r.moved && r.rec_page == page) return std::to_string(r.row);
    return "none";
}

// A table whose rows print far more text than they take: 200 columns of
// small integers, some 60 KiB of dump a page, so that a piece of pages
// holds more text than a worker keeps.
std::string wide_schema(const std::string& dir) {
    std::string s = "column ID integer notnull\n";
    for (int i = 0; i < 200; ++i) s += "column S" + std::to_string(i) + " smallint null\n";
    s += "key ID\n";
    const std::string path = dir + "/wide.schema";
    vektest::write_text(path, s);
    return path;
}

struct edge_case {
    const char* name;
    // vekgen's -D arguments for a table whose last page is `last` and rows `m`.
    std::vector<std::string> (*damage)(std::uint32_t last, const vektest::manifest& m);
    std::uint64_t cut_to = 0;         // not 0: the data file is then cut to this many bytes
    bool wide = false;                // the table of `wide_schema`
};

void PrintTo(const edge_case& e, std::ostream* os) { *os << e.name; }

std::vector<std::string> no_damage(std::uint32_t, const vektest::manifest&) { return {}; }

const edge_case edge_cases[] = {
    {"clean", no_damage},
    {"page_damage_at_batch_and_piece_edges",
     [](std::uint32_t last, const vektest::manifest&) {
         return std::vector<std::string>{at("slotcount", b - 1), at("slotoff", b, 1),   at("overlap", b + 1, 0),
                                         at("begoff", b + c - 1), at("reclen", b + c, 2), at("zero", 2 * b - 1),
                                         at("rectype", 2 * b, 1), at("uninit", 2 * b + 1), at("ctlrec", 3 * b),
                                         at("datlen", last)};
     }},
    // A row of another table token looks up its description, and the next
    // row looks up the table's own again.
    {"token_changes_at_batch_and_piece_edges",
     [](std::uint32_t, const vektest::manifest& m) {
         return std::vector<std::string>{"row-token:" + row_on(m, b - 1), "row-token:" + row_on(m, b),
                                         "row-token:" + row_on(m, b + c), "row-token:" + row_on(m, 3 * b - 1)};
     }},
    {"row_damage_at_batch_edges",
     [](std::uint32_t, const vektest::manifest& m) {
         return std::vector<std::string>{"row-decimal:" + row_on(m, b - 1), "row-varoff:" + row_on(m, b),
                                         "row-fxlen:" + row_on(m, 2 * b - 1), "row-missing:" + row_on(m, 3 * b)};
     }},
    // A page of another file type ends the walk after its title.
    {"walk_ended_at_a_batch_edge",
     [](std::uint32_t, const vektest::manifest&) { return std::vector<std::string>{at("filetype", 2 * b)}; }},
    {"walk_ended_inside_a_piece",
     [](std::uint32_t, const vektest::manifest&) { return std::vector<std::string>{at("filetype", 2 * b + c / 2)}; }},
    {"partial_last_page",
     [](std::uint32_t, const vektest::manifest&) { return std::vector<std::string>{"cut:1000"}; }},
    {"file_ends_at_a_batch_edge", no_damage, std::uint64_t(2) * b * vek::page_size},
    {"file_ends_one_page_into_a_batch", no_damage, (std::uint64_t(2) * b + 1) * vek::page_size},
    {"file_ends_inside_the_first_page_of_a_batch", no_damage, std::uint64_t(2) * b * vek::page_size + 100},
    {"file_ends_inside_a_piece", no_damage, (std::uint64_t(b) + c / 2) * vek::page_size - 1},
    {"pages_of_more_text_than_a_piece_holds", no_damage, 0, true},
    {"pages_of_more_text_with_damage",
     [](std::uint32_t last, const vektest::manifest&) {
         return std::vector<std::string>{at("slotcount", b - 1), at("zero", b), at("lsn", last)};
     },
     0, true},
};

class SeveralBatches : public testing::TestWithParam<edge_case> {
protected:
    void SetUp() override {
        if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    }
};

TEST_P(SeveralBatches, DumpWhatOneThreadDumps) {
    const edge_case& e = GetParam();
    scratch_dir dir;
    // About 2040 pages, or 1000 of the wide table: many batches.
    std::vector<std::string> args = {"-n", "60000", "-T", "mixed", "-m", "5", "-d", "2"};
    if (e.wide) args = {"-n", "5000", "-c", wide_schema(dir.path()), "-m", "5", "-d", "2"};
    args.insert(args.end(), {"-M", dir.file("rows.txt")});
    std::string why;
    ASSERT_EQ(vektest::generate_into(dir.path(), args, &why), 0) << why;
    const std::uint64_t pages = vektest::file_size(dat_of(dir.path())) / vek::page_size;
    ASSERT_GT(pages, 3 * b + c);
    const auto damage = e.damage(std::uint32_t(pages - 1), vektest::read_manifest(dir.file("rows.txt")));
    for (const auto& d : damage) args.insert(args.end(), {"-D", d});
    ASSERT_EQ(vektest::generate_into(dir.path(), args, &why), 0) << why;
    if (e.cut_to) {
        ASSERT_EQ(::truncate(dat_of(dir.path()).c_str(), off_t(e.cut_to)), 0);
    }

    const outcome one = expect_same_on_every_thread_count(dir.path());
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_GT(expect_pages_ahead_agree(dir.path()), 0u);
}

INSTANTIATE_TEST_SUITE_P(Edges, SeveralBatches, testing::ValuesIn(edge_cases),
                         [](const testing::TestParamInfo<edge_case>& i) { return std::string(i.param.name); });

// --- failures --------------------------------------------------------------------------

// A dump file on a full disk ends the run at its first write, on any number
// of threads.
TEST(Failures, FullDiskEndsTheRunAlike) {
    if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    scratch_dir dir;
    ASSERT_EQ(vektest::generate_into(dir.path(), table_options), 0);
    for (unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE("VEK_THREADS=" + std::to_string(threads));
        vektest::threads_set t(threads);
        const auto r = vektest::run(vektest::program("vekdump"), {dat_of(dir.path()), "/dev/full", "-a"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vekdump: cannot write /dev/full: disk full\n");
    }
}

}  // namespace
