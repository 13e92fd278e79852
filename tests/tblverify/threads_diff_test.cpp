// SPDX-License-Identifier: Apache-2.0
// vektblverify on 2 and 8 threads writes what it writes on one: the same
// report, byte for byte, the same status and standard streams, and the data
// file left as it was, for every damage kind the generator offers, on clean
// files, and on tables of several windows of read-ahead with damage,
// notices, the end of the file and a failing report at the edges of the
// windows and of the pieces the workers read. Page by page, a worker's check
// finds a page clean exactly when the check on the program's state writes
// nothing and leaves the run's state (status, counters, report heading,
// description written) as it was.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "support/e2e.hpp"
#include "support/kinds.hpp"
#include "support/threads.hpp"
#include "support/manifest.hpp"
#include "vekchdx.hpp"
#include "vektblverify.hpp"

namespace {

using vektest::scratch_dir;

// The pages the workers read ahead of the walk at most: the ring of pieces
// they read into goes round once in `b` pages.
constexpr std::uint32_t b = vektbl::ahead_window_pieces * vektbl::ahead_piece_pages;
constexpr std::uint32_t c = vektbl::ahead_piece_pages;

std::string dat_of(const std::string& dir) { return dir + "/SQL00001.DAT"; }

struct outcome {
    int status = -1;
    std::string out, err, report;
};

// Runs the verifier on the table in `dir` with VEK_THREADS=`threads`, its
// report in a file of its own (or in `report`, which is not read back).
outcome verify(const std::string& dir, unsigned threads, const std::string& sig, const std::string& report = "") {
    const std::string rpt = report.empty() ? dir + "/threads" + std::to_string(threads) + ".rpt" : report;
    if (report.empty()) std::remove(rpt.c_str());
    vektest::run_result r;
    {
        vektest::threads_set t(threads);
        r = vektest::run(vektest::program("vektblverify"), {"ORDERS", dat_of(dir), rpt, sig});
    }
    return {r.status, r.out, r.err, report.empty() ? vektest::read_text(rpt) : ""};
}

// The run on one thread, then on 2 and 8, each compared whole with it and
// with the data file as it was; the one-thread run.
outcome expect_same_on_every_thread_count(const std::string& dir, const std::string& sig = "0") {
    const auto data = vektest::read_bytes(dat_of(dir));
    const outcome one = verify(dir, 1, sig);
    EXPECT_NE(one.status, 250) << one.err;  // the command line and the report were taken
    EXPECT_NE(one.status, -1) << "killed";
    for (unsigned threads : {2u, 8u}) {
        SCOPED_TRACE("VEK_THREADS=" + std::to_string(threads));
        const outcome o = verify(dir, threads, sig);
        EXPECT_EQ(o.status, one.status);
        EXPECT_EQ(o.out, one.out);
        EXPECT_EQ(o.err, one.err);
        EXPECT_TRUE(o.report == one.report) << vektest::first_difference("reports", one.report, o.report);
    }
    EXPECT_TRUE(vektest::read_bytes(dat_of(dir)) == data) << "the data file was changed";
    return one;
}

// The run's state that a page's check may change besides its scratch fields.
struct lasting_state {
    std::int16_t rc, status, descdumped;
    std::uint32_t errorpage;
    char rpthead;
    bool operator==(const lasting_state&) const = default;
};
lasting_state lasting(const vektbl::run_state& s) {
    return {s.vektblverify_rc, s.status, s.descdumped, s.errorpage, s.rpthead};
}

// Loads the table in `dir` as a run does and checks each page of the walk
// twice: on a worker's copy, then on the program's state with its report.
// The copy finds the page clean exactly when the second check wrote nothing
// and changed no lasting state. Returns the pages compared.
std::uint32_t expect_worker_verdicts_agree(const std::string& dir, const std::string& sig) {
    using namespace vektbl;
    const std::string rpt = dir + "/inprocess.rpt";
    g = run_state{};
    g.tblname = "ORDERS";
    g.datfile = dat_of(dir);
    g.msgfile = rpt;
    g.filetoken = vek::vekchdx_file_token(g.datfile);
    g.signature = std::int32_t(std::uint32_t(std::stoul(sig)));
    g.msg = std::fopen(rpt.c_str(), "w");
    g.dat = std::fopen(g.datfile.c_str(), "rb");
    if (!g.msg || !g.dat) {
        ADD_FAILURE() << "cannot open the files of " << dir;
        if (g.msg) std::fclose(g.msg);
        if (g.dat) std::fclose(g.dat);
        g = run_state{};
        return 0;
    }
    vekcdtdr();
    if (g.vektblverify_rc == 0) vekcdtds();
    std::uint32_t compared = 0;
    if (g.vektblverify_rc == 0) {
        run_state copy = probe_copy(g);
        vek::page pg;
        char emsg[vek::emsg_size];
        for (std::uint32_t p = 0; g.status != -1; ++p) {
            if (vek::vekchdx_read_pg(g.dat, pg.data(), p, vek::rt_table_page, emsg) != 0) break;
            const bool clean = page_found_clean(copy, p, pg.data());
            const lasting_state before = lasting(g);
            const long written = std::ftell(g.msg);
            g.datpage = p;
            g.pg = pg.data();
            g.dumpsrc = g.pg;
            vekcdcpg();
            const bool quiet = std::ftell(g.msg) == written && lasting(g) == before;
            EXPECT_EQ(clean, quiet) << "page " << p;
            ++compared;
        }
    }
    std::fclose(g.dat);
    std::fclose(g.msg);
    g = run_state{};
    return compared;
}

// --- every damage kind ----------------------------------------------------------

// About 680 pages: a window and part of a second.
const std::vector<std::string> table_options = {"-n", "20000", "-T", "mixed", "-m", "5", "-d", "2"};

// Writes the table with the kind's damage into `dir`, on the built-in table
// or else with its vertical key; a row kind on the first row it fits (a
// moved row, then rows on the last page of the first window and the first
// of the second), another kind on its default page or else on a page with a
// pointer record. The damage applied ("" when no table takes it, with why).
std::string damaged_table(const std::string& dir, const vektest::damage_kind& k, std::string& why) {
    return vektest::generate_with_damage(dir, table_options, k, [&k](const vektest::manifest& m) {
        std::vector<std::string> places;
        if (k.name.rfind("row-", 0) == 0) {
            for (const auto& row : vektest::row_candidates(m, {b - 1, b}, 1499, 12)) places.push_back(k.name + ":" + row);
        } else {
            places = {k.name, k.name + ":" + vektest::pointer_page(m)};
        }
        return places;
    }, why);
}

class DamageKindOnThreads : public testing::TestWithParam<vektest::damage_kind> {
protected:
    void SetUp() override {
        if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    }
};

TEST_P(DamageKindOnThreads, IsReportedAsOnOneThread) {
    const auto& k = GetParam();
    ASSERT_FALSE(k.name.empty()) << k.help;
    scratch_dir dir;
    std::string why;
    const std::string applied = damaged_table(dir.path(), k, why);
    ASSERT_FALSE(applied.empty()) << "no table takes " << k.name << ": " << why;
    SCOPED_TRACE("-D " + applied);
    expect_same_on_every_thread_count(dir.path());
    expect_worker_verdicts_agree(dir.path(), "0");
}

INSTANTIATE_TEST_SUITE_P(Verifier, DamageKindOnThreads, testing::ValuesIn(vektest::generator_damage_kinds(table_options)),
                         [](const testing::TestParamInfo<vektest::damage_kind>& i) {
                             std::string n = i.param.name.empty() ? "none" : i.param.name;
                             for (char& ch : n)
                                 if (ch == '-') ch = '_';
                             return n;
                         });

// --- clean files -------------------------------------------------------------------

TEST(CleanFilesOnThreads, WriteNothing) {
    if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    struct clean_case {
        std::vector<std::string> options;
        const char* sig;
    };
    const clean_case cases[] = {
        {{"-n", "20000"}, "0"},
        {{"-n", "20000", "-T", "checksum", "-P", "-k", "vertical"}, "0"},
        {{"-n", "20000", "-T", "mixed", "-S", "4000000000", "-m", "30", "-d", "20"}, "4000000000"},
        {{"-n", "1", "-k", "none"}, "0"},
    };
    for (const auto& cc : cases) {
        scratch_dir dir;
        std::string joined;
        for (const auto& o : cc.options) joined += o + " ";
        SCOPED_TRACE(joined);
        ASSERT_EQ(vektest::generate_into(dir.path(), cc.options), 0);
        const outcome one = expect_same_on_every_thread_count(dir.path(), cc.sig);
        EXPECT_EQ(one.status, 0);
        EXPECT_EQ(one.report, "");
        EXPECT_GT(expect_worker_verdicts_agree(dir.path(), cc.sig), 0u);
    }
}

// --- tables of several windows --------------------------------------------------------

// About 2040 pages: three windows and part of a fourth.
const std::vector<std::string> large_table = {"-n", "60000", "-T", "mixed", "-m", "5", "-d", "2"};

std::string at(const char* kind, std::uint32_t page) { return std::string(kind) + ":" + std::to_string(page); }
std::string at(const char* kind, std::uint32_t page, int n) { return at(kind, page) + "," + std::to_string(n); }

// A row whose record lies on page `page` (not moved, not deleted).
std::string row_on(const vektest::manifest& m, std::uint32_t page) {
    for (const auto& r : m.rows)
        if (!r.deleted && !r.moved && r.rec_page == page) return std::to_string(r.row);
    return "none";
}

struct edge_case {
    const char* name;
    // vekgen's -D arguments for a table whose last page is `last` and rows `m`.
    std::vector<std::string> (*damage)(std::uint32_t last, const vektest::manifest& m);
    int status;                       // the verifier's status, as the shell sees it
    bool quiet = false;               // the report is empty
    std::uint64_t cut_to = 0;         // not 0: the data file is then cut to this many bytes
    std::vector<std::string> extra{};  // more generator options
    const char* sig = "0";            // the signature the verifier is given
};

void PrintTo(const edge_case& e, std::ostream* os) { *os << e.name; }

std::vector<std::string> no_damage(std::uint32_t, const vektest::manifest&) { return {}; }

const edge_case edge_cases[] = {
    {"clean", no_damage, 0, true},
    {"page_faults_at_window_and_piece_edges",
     [](std::uint32_t last, const vektest::manifest&) {
         return std::vector<std::string>{at("lsn", b - 1),       at("slotoff", b, 1), at("overlap", b + 1, 0),
                                         at("ckflag", b + c - 1), at("maxrec", b + c), at("token", 2 * b - 1),
                                         at("reclen", 2 * b, 1), at("zero", 2 * b + 1), at("checksum", 3 * b),
                                         at("freesp", last)};
     },
     4},
    {"row_faults_at_window_edges",
     [](std::uint32_t, const vektest::manifest& m) {
         return std::vector<std::string>{"row-decimal:" + row_on(m, b - 1), "row-time:" + row_on(m, b),
                                         "row-varlen:" + row_on(m, 2 * b - 1), "row-token:" + row_on(m, 3 * b)};
     },
     4},
    // A notice is written, and the page is not counted as faulty.
    {"notices_at_window_edges",
     [](std::uint32_t last, const vektest::manifest&) {
         return std::vector<std::string>{at("uninit", b - 1), at("uninit", b), at("uninit", 2 * b + c),
                                         at("uninit", last)};
     },
     0},
    {"a_whole_piece_damaged",
     [](std::uint32_t, const vektest::manifest&) {
         std::vector<std::string> d;
         for (std::uint32_t p = b - 2; p < b + c + 2; ++p) d.push_back(at(p % 2 ? "lsn" : "freecount", p));
         return d;
     },
     4},
    {"every_page_reported", no_damage, 4, false, 0, {"-S", "5"}, "7"},
    {"partial_last_page",
     [](std::uint32_t, const vektest::manifest&) { return std::vector<std::string>{at("lsn", b - 1), "cut:1000"}; },
     244},
    {"file_ends_at_a_window_edge", no_damage, 0, true, std::uint64_t(2) * b * vek::page_size},
    {"file_ends_one_page_into_a_window", no_damage, 0, true, (std::uint64_t(2) * b + 1) * vek::page_size},
    {"file_ends_inside_the_first_page_of_a_window",
     [](std::uint32_t, const vektest::manifest&) { return std::vector<std::string>{at("token", 2 * b - 1)}; }, 244,
     false, std::uint64_t(2) * b * vek::page_size + 100},
    {"file_ends_inside_a_piece", no_damage, 244, false, (std::uint64_t(b) + c / 2) * vek::page_size - 1},
};

class WindowEdgesOnThreads : public testing::TestWithParam<edge_case> {
protected:
    void SetUp() override {
        if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    }
};

TEST_P(WindowEdgesOnThreads, AreReportedAsOnOneThread) {
    const edge_case& e = GetParam();
    scratch_dir dir;
    std::vector<std::string> args = large_table;
    args.insert(args.end(), e.extra.begin(), e.extra.end());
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

    const outcome one = expect_same_on_every_thread_count(dir.path(), e.sig);
    EXPECT_EQ(one.status, e.status);
    EXPECT_EQ(one.report.empty(), e.quiet) << one.report.substr(0, 2000);
    // Every whole page of the file is checked.
    EXPECT_EQ(expect_worker_verdicts_agree(dir.path(), e.sig), vektest::file_size(dat_of(dir.path())) / vek::page_size);
}

// A report write that fails ends the run there, whichever thread found the
// fault first: on a device that is full, the first fault met, near the
// start or a few windows in, ends every run with the same status.
TEST(FullReportDeviceOnThreads, EndsTheRunAsOnOneThread) {
    if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    for (const std::uint32_t page : {1u, 2 * b + c + 3}) {
        SCOPED_TRACE("fault on page " + std::to_string(page));
        scratch_dir dir;
        std::vector<std::string> args = large_table;
        args.insert(args.end(), {"-D", at("lsn", page)});
        ASSERT_EQ(vektest::generate_into(dir.path(), args), 0);
        const outcome one = verify(dir.path(), 1, "0", "/dev/full");
        EXPECT_EQ(one.status, 254);
        for (unsigned threads : {2u, 8u}) {
            SCOPED_TRACE("VEK_THREADS=" + std::to_string(threads));
            const outcome o = verify(dir.path(), threads, "0", "/dev/full");
            EXPECT_EQ(o.status, one.status);
            EXPECT_EQ(o.out, one.out);
            EXPECT_EQ(o.err, one.err);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Verifier, WindowEdgesOnThreads, testing::ValuesIn(edge_cases),
                         [](const testing::TestParamInfo<edge_case>& i) { return std::string(i.param.name); });

}  // namespace
