// SPDX-License-Identifier: Apache-2.0
// The verifier gives the same run whatever the number of threads: on index
// files of every damage kind the generator offers, on sound files of several
// shapes and sizes, and with damage near the edges of the batches and pieces
// the pages are checked ahead in, the report (every byte), the status, what
// it says on its output streams and the files it leaves (the index renamed
// or not) are those of the run with one thread. A page's check made ahead
// does not depend on the pages checked before it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "support/e2e.hpp"
#include "support/threads.hpp"
#include "support/kinds.hpp"
#include "support/manifest.hpp"
#include "vekidxverify.hpp"

namespace {

namespace fs = std::filesystem;

const std::string inx = "SQL00001.INX";
const std::string eix = "SQL00001.EIX";

std::string gen() { return vektest::program("vekgen"); }
std::string verifier() { return vektest::program("vekidxverify"); }

// The walk checks pages ahead in pieces of 16 pages and in batches of 256
// pages that double up to 4096: batches start at these pages, then every
// 4096 pages. Free page maps cover groups of 16001 pages.
constexpr std::uint32_t batch_starts[] = {256, 768, 1792, 3840, 7936, 12032, 16128};
constexpr std::uint32_t map_group = 16001;

// Every file of a directory: its size and a digest of its bytes.
std::map<std::string, std::string> files_of(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::vector<char> buf(1 << 20);
        std::uint64_t h = 1469598103934665603ull, size = 0;
        while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
            for (std::streamsize i = 0; i < in.gcount(); ++i) h = (h ^ std::uint8_t(buf[std::size_t(i)])) * 1099511628211ull;
            size += std::uint64_t(in.gcount());
        }
        out[e.path().filename().string()] = std::to_string(size) + " bytes, digest " + std::to_string(h);
    }
    return out;
}

struct outcome {
    int status = -1;
    std::string out, err, report;
    std::map<std::string, std::string> files;
};

// Runs the verifier with VEK_THREADS=`threads` on a copy of the files of
// `src` made in `work`.
outcome verify_copy(const std::string& src, const std::string& work, unsigned threads) {
    fs::create_directory(work);
    for (const auto& e : fs::directory_iterator(src)) fs::copy_file(e.path(), work + "/" + e.path().filename().string());
    vektest::run_result r;
    {
        vektest::threads_set set(threads);
        r = vektest::run(verifier(), {inx, "report.txt"}, work);
    }
    outcome o{r.status, r.out, r.err, vektest::read_text(work + "/report.txt"), files_of(work)};
    fs::remove_all(work);
    return o;
}

// Runs the verifier on the files of `src` with 1, 2 and 8 threads, expects
// the same outcome of all three, and gives it.
outcome same_with_any_threads(const std::string& src, const std::string& scratch) {
    const outcome one = verify_copy(src, scratch + "/t1", 1);
    for (unsigned threads : {2u, 8u}) {
        SCOPED_TRACE("VEK_THREADS=" + std::to_string(threads));
        const outcome o = verify_copy(src, scratch + "/t" + std::to_string(threads), threads);
        EXPECT_EQ(o.status, one.status);
        EXPECT_EQ(o.report, one.report);
        EXPECT_EQ(o.out, one.out);
        EXPECT_EQ(o.err, one.err);
        EXPECT_EQ(o.files, one.files);
    }
    return one;
}

// Runs the generator into `dir`; its status, and its summary in `summary`.
int generate(const std::string& dir, std::vector<std::string> opts, std::string* summary = nullptr) {
    fs::create_directories(dir);
    opts.insert(opts.end(), {"-f", dir});
    const auto r = vektest::run(gen(), opts);
    if (summary) *summary = r.out + r.err;
    return r.status;
}

// The index page the generator's summary says a damage landed on, or -1.
long damaged_index_page(const std::string& summary) {
    const auto at = summary.find("@inx:");
    return at == std::string::npos ? -1 : std::stol(summary.substr(at + 5));
}

std::string page_line(long page) { return "\n  Page " + std::to_string(page) + ":  "; }

// A faulty index: status 4, the report's first fault on `page`, the index renamed.
void expect_fault_on(const outcome& o, long page) {
    EXPECT_EQ(o.status, 4);
    EXPECT_NE(o.report.find(page_line(page)), std::string::npos) << o.report.substr(0, 300);
    EXPECT_EQ(o.report.find("\n  Page "), o.report.find(page_line(page)));
    EXPECT_EQ(o.files.count(inx), 0u);
    EXPECT_EQ(o.files.count(eix), 1u);
}

void expect_sound(const outcome& o) {
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.report, "");
    EXPECT_EQ(o.files.count(inx), 1u);
    EXPECT_EQ(o.files.count(eix), 0u);
}

// --- every damage kind ------------------------------------------------------------

// Whether a damage kind leaves a fault the index verifier reports: one the
// generator says it put on an index page, unless its files stay sound or it
// changes what the verifier does not check (a page's revision number and
// its signature).
bool index_verifier_reports(const vektest::damage_kind& k, const std::string& summary) {
    if (k.name == "ix-revnum" || k.name == "ix-signature") return false;
    return damaged_index_page(summary) >= 0 && k.help.find("each file sound") == std::string::npos;
}

const std::vector<std::string> small_table = {"-n", "3000", "-T", "mixed", "-m", "5", "-d", "2"};

class EveryDamageKind : public testing::TestWithParam<vektest::damage_kind> {};

TEST_P(EveryDamageKind, RunIsTheSameWithAnyNumberOfThreads) {
    const auto& k = GetParam();
    ASSERT_FALSE(k.name.empty()) << k.help;
    vektest::scratch_dir d;
    const std::string src = d.file("gen");
    // The kind on the first table form that takes it; a row kind on the
    // first row that takes it; a page kind that does not take its default
    // page on the first home page of a moved row that takes it.
    const std::vector<std::vector<std::string>> forms = {{"-k", "vertical"}, {}, {"-H"}};
    std::string summary, applied;
    for (const auto& form : forms) {
        auto opts = small_table;
        opts.insert(opts.end(), k.options.begin(), k.options.end());
        opts.insert(opts.end(), form.begin(), form.end());
        auto m = opts;
        m.insert(m.end(), {"-M", d.file("rows.txt")});
        ASSERT_EQ(generate(src, m), 0);
        const auto rows = vektest::read_manifest(d.file("rows.txt")).rows;
        const bool row_kind = k.name.rfind("row-", 0) == 0;
        std::vector<std::string> targets;
        if (!row_kind) targets.push_back(k.name);
        for (const auto& row : rows) {
            if (targets.size() >= 40) break;
            if (row_kind && !row.deleted) targets.push_back(k.name + ":" + std::to_string(row.row));
            if (!row_kind && row.moved) targets.push_back(k.name + ":" + std::to_string(row.home_page));
        }
        for (const auto& t : targets) {
            auto a = opts;
            a.insert(a.end(), {"-D", t});
            const int st = generate(src, a, &summary);
            if (st == 0) {
                applied = t;
                break;
            }
            ASSERT_EQ(st, 1) << summary;  // the damage does not fit this table or row
        }
        if (!applied.empty()) break;
    }
    ASSERT_FALSE(applied.empty()) << "no table takes " << k.name << ": " << summary;
    SCOPED_TRACE(summary);

    const outcome o = same_with_any_threads(src, d.path());
    // What the one-thread run finds, as the generator says it damaged the index.
    if (k.name == "ix-cut") {
        EXPECT_EQ(o.status, 4);
        EXPECT_NE(o.report.find("Index File Prematurely Terminated Mid-page"), std::string::npos) << o.report;
    } else if (index_verifier_reports(k, summary)) {
        expect_fault_on(o, damaged_index_page(summary));
    } else {
        expect_sound(o);
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryDamageKind, testing::ValuesIn(vektest::generator_damage_kinds(small_table)),
                         [](const auto& info) {
                             std::string n;
                             for (const char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n.empty() ? std::string("none_listed") : n;
                         });

// --- sound files ----------------------------------------------------------------

// A key of an integer and 240 characters: about 16 records a leaf, so that
// 520,000 rows make an index of three free page map groups.
const char* wide_key_schema = "column ID integer notnull\ncolumn C char 240 notnull\nkey ID C\n";
const std::vector<std::string> three_groups = {"-n", "520000", "-T", "mixed"};
// About 2,200 pages: several batches.
const std::vector<std::string> several_batches = {"-n", "310000", "-T", "mixed", "-m", "5", "-d", "2"};

std::uint32_t index_pages(const std::string& dir) {
    return std::uint32_t(vektest::file_size(dir + "/" + inx) / vek::page_size);
}

// Generates a table for the index alone: the data file is removed.
void generate_index(const std::string& dir, const std::vector<std::string>& opts, std::string* summary = nullptr) {
    std::string s;
    ASSERT_EQ(generate(dir, opts, &s), 0) << s;
    fs::remove(dir + "/SQL00001.DAT");
    if (summary) *summary = s;
}

TEST(ThreadedWalk, SoundIndexesOfEveryShapeAndSize) {
    struct shape {
        const char* what;
        std::vector<std::string> opts;
        std::uint32_t at_least_pages;
    };
    vektest::scratch_dir d;
    vektest::write_text(d.file("wide.txt"), wide_key_schema);
    auto wide = three_groups;
    wide.insert(wide.end(), {"-c", d.file("wide.txt")});
    const std::vector<shape> shapes = {
        {"no rows", {"-n", "0"}, 3},
        {"root leaf", {"-n", "5"}, 3},
        {"vertical key, dummy high keys", {"-n", "3000", "-k", "vertical", "-H", "-T", "checksum"}, 20},
        {"several batches", several_batches, batch_starts[2] + 100},
        {"three free page map groups", wide, 2 * map_group + 1000},
    };
    for (const auto& s : shapes) {
        SCOPED_TRACE(s.what);
        const std::string src = d.file("gen");
        generate_index(src, s.opts);
        ASSERT_GE(index_pages(src), s.at_least_pages);
        expect_sound(same_with_any_threads(src, d.path()));
        fs::remove_all(src);
    }
}

// --- damage near the edges ----------------------------------------------------

struct edge_case {
    std::vector<std::string> damage;  // -D arguments, applied in order
    long page;                        // the page the report names first
};

void expect_edge_cases(const std::vector<std::string>& table, const std::vector<edge_case>& cases,
                       const std::string& schema = "") {
    for (const auto& c : cases) {
        std::string what;
        for (const auto& dmg : c.damage) what += " -D " + dmg;
        SCOPED_TRACE(what);
        vektest::scratch_dir d;
        auto opts = table;
        if (!schema.empty()) {
            vektest::write_text(d.file("schema.txt"), schema);
            opts.insert(opts.end(), {"-c", d.file("schema.txt")});
        }
        for (const auto& dmg : c.damage) opts.insert(opts.end(), {"-D", dmg});
        const std::string src = d.file("gen");
        std::string summary;
        generate_index(src, opts, &summary);
        // The generator put a damage on the page the report must name.
        ASSERT_NE(summary.find("@inx:" + std::to_string(c.page)), std::string::npos) << summary;
        expect_fault_on(same_with_any_threads(src, d.path()), c.page);
    }
}

std::string at(const char* kind, long page) { return std::string(kind) + ":" + std::to_string(page); }

TEST(ThreadedWalk, DamageAtTheEdgesOfBatchesAndPieces) {
    std::vector<edge_case> cases;
    const char* kinds[] = {"ix-lsn", "ix-checksum", "ix-freesp", "ix-zero"};
    int i = 0;
    for (const std::uint32_t b : {batch_starts[0], batch_starts[1], batch_starts[2]})
        for (const long p : {long(b) - 1, long(b), long(b) + 15, long(b) + 16}) cases.push_back({{at(kinds[i++ % 4], p)}, p});
    // The first of two faults in the walk is reported, wherever the second
    // lies: in a later batch, in the same piece, or before it in the options.
    cases.push_back({{at("ix-lsn", 1000), at("ix-freesp", 767)}, 767});
    cases.push_back({{at("ix-freesp", 257), at("ix-lsn", 258)}, 257});
    cases.push_back({{at("ix-nxtleaf", 300), at("ix-lsn", 1800)}, 300});
    expect_edge_cases(several_batches, cases);
}

TEST(ThreadedWalk, CutIndexAfterSeveralBatches) {
    vektest::scratch_dir d;
    auto opts = several_batches;
    opts.insert(opts.end(), {"-D", "ix-cut:1000"});
    const std::string src = d.file("gen");
    generate_index(src, opts);
    const std::uint32_t whole = index_pages(src);
    ASSERT_GT(whole, batch_starts[2]);
    const outcome o = same_with_any_threads(src, d.path());
    EXPECT_EQ(o.status, 4);
    EXPECT_NE(o.report.find(page_line(whole) + "Index File Prematurely Terminated Mid-page"), std::string::npos)
        << o.report;
    EXPECT_NE(o.report.find("Pages inspected:  " + std::to_string(whole) + "\n"), std::string::npos);
}

TEST(ThreadedWalk, DamageInLaterFreePageMapGroups) {
    const std::vector<edge_case> cases = {
        {{at("ix-lsn", map_group - 1)}, map_group - 1},
        {{at("ix-usedcalc", map_group)}, map_group},
        {{at("ix-freesp", map_group + 1)}, map_group + 1},
        {{at("ix-lsn", batch_starts[6])}, batch_starts[6]},
        {{at("ix-nxtleaf", 2 * map_group + 5)}, 2 * map_group + 5},
        {{at("ix-pendcalc", 2 * map_group), at("ix-lsn", 3)}, 3},
    };
    expect_edge_cases(three_groups, cases, wide_key_schema);
}

// --- the check of a page made ahead ----------------------------------------------

// The verdicts of a probe over `pages` of the index at `path`, taken in `order`.
std::vector<bool> probe_verdicts(const std::string& path, const std::vector<vek::page>& pages,
                                 const std::vector<std::uint32_t>& order, bool fresh_each) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw std::runtime_error("cannot open " + path);
    auto probe = std::make_unique<vekcx::cx_run>();
    std::vector<bool> clean(pages.size());
    for (const std::uint32_t p : order) {
        if (fresh_each) probe = std::make_unique<vekcx::cx_run>();
        probe->f.probe_fd = fileno(f);
        probe->filetoken = vek::vekchdx_file_token(path);
        clean[p] = vekcx::probe_page(*probe, p, pages[p]);
    }
    std::fclose(f);
    return clean;
}

TEST(ProbeOfAPage, VerdictDoesNotDependOnThePagesProbedBefore) {
    std::vector<vektest::damage_kind> kinds = {{"", "no damage", {}}};
    for (const auto& k : vektest::generator_damage_kinds(small_table))
        if (k.name.rfind("ix-", 0) == 0) kinds.push_back(k);
    ASSERT_GT(kinds.size(), 30u);
    for (const auto& k : kinds) {
        const std::string& kind = k.name;
        const auto& needs = k.options;
        SCOPED_TRACE(kind.empty() ? "sound" : kind);
        vektest::scratch_dir d;
        auto opts = small_table;
        opts.insert(opts.end(), {"-k", "vertical"});
        opts.insert(opts.end(), needs.begin(), needs.end());
        if (!kind.empty()) opts.insert(opts.end(), {"-D", kind});
        std::string summary;
        ASSERT_EQ(generate(d.path(), opts, &summary), 0) << summary;
        const std::string path = d.file(inx);
        const std::uint32_t n = index_pages(d.path());
        std::vector<vek::page> pages;
        for (std::uint32_t p = 0; p < n; ++p) pages.push_back(vektest::read_page(path, p));
        std::vector<std::uint32_t> forward, backward, strided;
        for (std::uint32_t p = 0; p < n; ++p) forward.push_back(p), backward.push_back(n - 1 - p);
        for (std::uint32_t p = 0; p < n; ++p) strided.push_back(std::uint32_t((std::uint64_t(p) * 7919) % n));
        ASSERT_EQ(std::set<std::uint32_t>(strided.begin(), strided.end()).size(), n);
        const auto before = vektest::snapshot(d.path());

        const std::vector<bool> clean = probe_verdicts(path, pages, forward, false);
        EXPECT_EQ(probe_verdicts(path, pages, backward, false), clean);
        EXPECT_EQ(probe_verdicts(path, pages, strided, false), clean);
        EXPECT_EQ(probe_verdicts(path, pages, forward, true), clean);
        // A probe writes nothing, renames nothing.
        EXPECT_EQ(vektest::snapshot(d.path()), before);

        // The page the one-thread check reports first is the first a probe
        // does not find clean.
        long first_not_clean = -1;
        for (std::uint32_t p = 0; p < n && first_not_clean < 0; ++p)
            if (!clean[p]) first_not_clean = p;
        EXPECT_EQ(first_not_clean, index_verifier_reports(k, summary) ? damaged_index_page(summary) : -1);
        const auto r = vektest::run(verifier(), {inx, "report.txt"}, d.path());
        if (first_not_clean >= 0) {
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(vektest::read_text(d.file("report.txt")).find("\n  Page "),
                      vektest::read_text(d.file("report.txt")).find(page_line(first_not_clean)));
        } else {
            EXPECT_EQ(r.status, kind == "ix-cut" ? 4 : 0);
        }
    }
}

}  // namespace
