// SPDX-License-Identifier: Apache-2.0
// vekscan on 2 and 8 threads leaves what it leaves on one: the same report,
// byte for byte, the same status and standard streams, the same data file
// and the same damaged-page list, for every damage kind the generator
// offers and each request flag that changes the checks, and on tables of
// several batches with damage, misplaced pages and a lost cluster at the
// edges of the batches the workers read.
#include <cstdlib>
#include <functional>

#include "scan/threads_util.hpp"
#include "support/kinds.hpp"
#include "support/manifest.hpp"
#include "vekscan.hpp"

using namespace scanfix;

namespace {

using vekscan::chunk_pages;

// Runs vekscan with VEK_THREADS=`threads` on a copy of the table in `src`
// (and the list `earlier`, when given), in a directory of its own.
outcome scan_copy(const std::string& src, unsigned threads, const std::string& req,
                  const std::vector<std::uint8_t>* earlier = nullptr) {
    vektest::scratch_dir run_dir;
    vektest::write_bytes(run_dir.file("SQL00001.DAT"), vektest::read_bytes(src + "/SQL00001.DAT"));
    if (earlier) vektest::write_bytes(run_dir.file("SQL00001.DEP"), *earlier);
    vektest::run_result r;
    {
        vektest::threads_set set(threads);
        r = vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.rpt", "0", req}, run_dir.path());
    }
    outcome o;
    o.status = r.status;
    o.out = r.out;
    o.err = r.err;
    o.report = vektest::read_text(run_dir.file("scan.rpt"));
    o.data = vektest::read_bytes(run_dir.file("SQL00001.DAT"));
    o.dep_exists = vektest::exists(run_dir.file("SQL00001.DEP"));
    if (o.dep_exists) o.dep = vektest::read_bytes(run_dir.file("SQL00001.DEP"));
    return o;
}

// The run on one thread, then on 2 and 8, each compared whole with it.
// Returns the one-thread run's status.
int expect_same_on_every_thread_count(const std::string& src, const std::string& req,
                                      const std::vector<std::uint8_t>* earlier = nullptr) {
    const outcome one = scan_copy(src, 1, req, earlier);
    // The command line was taken and the run ended by itself.
    EXPECT_NE(one.status, 249) << one.err;
    EXPECT_NE(one.status, -1);
    for (unsigned threads : {2u, 8u}) {
        SCOPED_TRACE("VEK_THREADS=" + std::to_string(threads));
        expect_same_outcome(scan_copy(src, threads, req, earlier), one);
    }
    return one.status;
}

// --- every damage kind ---------------------------------------------------------------------

// About 1030 pages: the first four batches and part of a fifth.
const std::vector<std::string> table_options = {"-n", "30000", "-T", "mixed", "-m", "5", "-d", "2"};

// Writes the table with the kind's damage into `dir`: on the built-in table,
// else with its vertical key; a row kind on the first row it fits, a page
// kind on its default page or else the first page it fits. The damage
// applied ("" when no table takes it, with the reason in `why`).
std::string damaged_table(const std::string& dir, const vektest::damage_kind& k, std::string& why) {
    return vektest::generate_with_damage(dir, table_options, k, [&k](const vektest::manifest& m) {
        std::vector<std::string> places;
        if (k.name.rfind("row-", 0) == 0) {
            for (const auto& row : vektest::row_candidates(m, {}, 997, 20)) places.push_back(k.name + ":" + row);
            return places;
        }
        places.push_back(k.name);
        const bool page_kind = k.name.rfind("desc-", 0) != 0 && k.name != "cut" && k.name != "ix-cut";
        for (int page = 2; page_kind && page <= 40; ++page) places.push_back(k.name + ":" + std::to_string(page));
        return places;
    }, why);
}

using kind_case = std::tuple<vektest::damage_kind, std::string>;  // the kind, the request flags

class EveryDamageKind : public testing::TestWithParam<kind_case> {};

TEST_P(EveryDamageKind, LeavesWhatOneThreadLeaves) {
    const auto& [k, req] = GetParam();
    ASSERT_FALSE(k.name.empty()) << k.help;
    vektest::scratch_dir dir;
    std::string why;
    const std::string applied = damaged_table(dir.path(), k, why);
    ASSERT_FALSE(applied.empty()) << "no table takes " << k.name << ": " << why;
    SCOPED_TRACE("-D " + applied + ", request flags " + req);
    expect_same_on_every_thread_count(dir.path(), req);
}

std::vector<vektest::damage_kind> damage_kinds() { return vektest::generator_damage_kinds(table_options); }

// The kinds the alternative revision (flag 8) changes most: every page's
// revision is then reported and corrected, besides the damage.
std::vector<vektest::damage_kind> revision_kinds() {
    std::vector<vektest::damage_kind> out;
    for (const auto& k : damage_kinds())
        if (k.name == "revnum" || k.name == "zero" || k.name == "uninit" || k.name == "pagenum" || k.name == "cluster")
            out.push_back(k);
    return out;
}

std::string kind_case_name(const testing::TestParamInfo<kind_case>& i) {
    std::string n = std::get<0>(i.param).name + "_flags" + std::get<1>(i.param);
    for (char& c : n)
        if (c == '-') c = '_';
    return n.empty() ? "none" : n;
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryDamageKind,
                         testing::Combine(testing::ValuesIn(damage_kinds()), testing::Values("0", "2", "4")),
                         kind_case_name);
INSTANTIATE_TEST_SUITE_P(AlternativeRevision, EveryDamageKind,
                         testing::Combine(testing::ValuesIn(revision_kinds()), testing::Values("8")), kind_case_name);

// --- tables of several batches -------------------------------------------------------------

// About 3060 pages: the first five batches and part of a sixth.
const std::vector<std::string> large_table = {"-n", "90000", "-T", "mixed", "-m", "5", "-d", "2"};

// The first pages of batches 1 to 4 (120, 360, 840 and 1800).
const std::uint32_t e1 = batch_edge(1), e2 = batch_edge(2), e3 = batch_edge(3), e4 = batch_edge(4);

std::string at(const char* kind, std::uint32_t page) { return std::string(kind) + ":" + std::to_string(page); }
std::string at(const char* kind, std::uint32_t page, int n) { return at(kind, page) + "," + std::to_string(n); }

struct edge_case {
    const char* name;
    // The damage, for a table whose last page is `last`: vekgen's -D arguments in order.
    std::vector<std::string> (*damage)(std::uint32_t last);
    std::vector<std::uint32_t> earlier_list;  // pages a list beside the table names already
};

void PrintTo(const edge_case& c, std::ostream* os) { *os << c.name; }

const edge_case edge_cases[] = {
    {"clean", [](std::uint32_t) { return std::vector<std::string>{}; }, {}},
    {"damage_at_batch_edges",
     [](std::uint32_t last) {
         return std::vector<std::string>{at("lsn", e1 - 1),        at("slotoff", e1, 1), at("overlap", e1 + 1, 0),
                                         at("ckflag", e2 + chunk_pages - 1), at("token", e3 - 1),
                                         at("reclen", e3, 1),      at("zero", e3 + 1),   at("uninit", e4 - 1),
                                         at("checksum", e4),       at("freesp", last)};
     },
     {}},
    {"control_records_in_later_batches",
     [](std::uint32_t) {
         return std::vector<std::string>{at("fscr-type", 1000), at("fscr-high", 1500, 3), at("fscr-slot", 2500),
                                         at("lsn", 501), at("maxrec", 999)};
     },
     {}},
    {"misplaced_pages_at_batch_edges",
     [](std::uint32_t) {
         // At a chunk's edge; the last page of a batch, the first of one;
         // one before a damaged page that opens a chunk; one itself damaged.
         return std::vector<std::string>{at("pagenum", chunk_pages - 1), at("pagenum", e1 - 1), at("pagenum", e2),
                                         at("pagenum", e3 + chunk_pages - 1), at("lsn", e3 + chunk_pages),
                                         at("pagenum", e4 - 1), at("lsn", e4 - 1)};
     },
     {}},
    {"misplaced_last_page", [](std::uint32_t last) { return std::vector<std::string>{at("pagenum", last)}; }, {}},
    {"lost_cluster_at_batch_edge", [](std::uint32_t) { return std::vector<std::string>{at("cluster", e2 - 1)}; }, {}},
    {"lost_cluster_after_repairs",
     [](std::uint32_t) {
         return std::vector<std::string>{at("lsn", e1 + 3), at("token", e3 - 2), at("cluster", e3 + 7),
                                         at("lsn", e3 + 30)};
     },
     {}},
    {"list_fills_across_batches",
     [](std::uint32_t) {
         std::vector<std::string> d;
         for (std::uint32_t k = 0; k < 64; ++k) d.push_back(at("lsn", 101 + 45 * k));
         return d;
     },
     {}},
    {"partial_last_page",
     [](std::uint32_t) { return std::vector<std::string>{at("lsn", e2 - 1), at("token", e2), "cut:1000"}; },
     {}},
    {"earlier_list",
     [](std::uint32_t) { return std::vector<std::string>{at("lsn", e1 + 5), at("lsn", e3), at("lsn", 7)}; },
     {e1 + 5, 11}},
};

using edge_param = std::tuple<edge_case, std::string>;  // the case, the request flags

class SeveralBatches : public testing::TestWithParam<edge_param> {};

TEST_P(SeveralBatches, LeaveWhatOneThreadLeaves) {
    const auto& [c, req] = GetParam();
    vektest::scratch_dir dir;
    std::string why;
    ASSERT_EQ(vektest::generate_into(dir.path(), large_table, &why), 0) << why;
    const std::uint64_t pages = vektest::file_size(dir.file("SQL00001.DAT")) / vek::page_size;
    ASSERT_GT(pages, e4 + 1000);
    std::vector<std::string> args = large_table;
    for (const auto& d : c.damage(std::uint32_t(pages - 1))) args.insert(args.end(), {"-D", d});
    ASSERT_EQ(vektest::generate_into(dir.path(), args, &why), 0) << why;

    std::vector<std::uint8_t> earlier;
    if (!c.earlier_list.empty()) earlier = dep_image(c.earlier_list);
    const int status = expect_same_on_every_thread_count(dir.path(), req, c.earlier_list.empty() ? nullptr : &earlier);
    if (std::string(c.name) == "clean")
        EXPECT_EQ(status, 0);
    else
        EXPECT_NE(status, 0);  // the damage was there to be found
}

INSTANTIATE_TEST_SUITE_P(Edges, SeveralBatches,
                         testing::Combine(testing::ValuesIn(edge_cases), testing::Values("0", "2", "4")),
                         [](const testing::TestParamInfo<edge_param>& i) {
                             return std::string(std::get<0>(i.param).name) + "_flags" + std::get<1>(i.param);
                         });

}  // namespace
