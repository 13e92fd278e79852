// SPDX-License-Identifier: Apache-2.0
// The whole recovery procedure on generated tables: find the damaged-page
// list, inspect and repair, rebuild, verify table and index, dump a repaired
// page. Each scenario checks the outcome against what the generator wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "format/formats.hpp"
#include "support/e2e.hpp"
#include "support/manifest.hpp"

namespace {

using namespace vektest;
using vek::page;

struct damage_case {
    const char* name;
    std::vector<std::string> gen;  // generator options: rows, moves, tails, damage
    int scan_flags;
    int scan_status;     // expected vekscan status
    int rebuild_status;  // expected vekrebuild status; -1: no list, so no rebuild
};

// The bytes of the record in `slot` of a page, or nothing when the slot holds none.
std::optional<std::vector<std::uint8_t>> record_bytes(const page& pg, std::uint32_t slot) {
    const auto dh = vek::data_page_header(pg.bytes);
    if (slot >= dh.slot_count || !vek::fits(vek::slot_entry_offset(slot), 2, vek::page_size)) return {};
    const std::uint16_t e = vek::slot_entry(pg.bytes, slot);
    if (!vek::slot_has_record(e)) return {};
    const std::size_t off = vek::record_offset(e);
    if (!vek::fits(off, 4, vek::page_size)) return {};
    const std::uint16_t len = vek::load_u16(pg.bytes, off + 2);
    if (!vek::fits(off, len, vek::page_size)) return {};
    return std::vector<std::uint8_t>(pg.bytes.begin() + long(off), pg.bytes.begin() + long(off + len));
}

// The row's record as a reader reaches it from its home slot: through a
// pointer record when the row was moved.
std::optional<std::vector<std::uint8_t>> reach_row(const std::string& dat, std::uint32_t pages, std::uint32_t rid) {
    for (int hop = 0; hop < 4; ++hop) {
        if (vek::rid_page(rid) >= pages) return {};
        auto rec = record_bytes(read_page(dat, vek::rid_page(rid)), vek::rid_slot(rid));
        if (!rec || (*rec)[0] != vek::rt_pointer) return rec;
        if (rec->size() < 8) return {};
        rid = vek::load_u32(rec->data() + 4);
    }
    return {};
}

// The first key column of every lost row in a horizontal lost row report.
std::set<std::string> reported_keys(const std::string& report) {
    std::set<std::string> keys;
    std::istringstream in(report);
    std::string line;
    bool rows = false;
    while (std::getline(in, line)) {
        if (line.rfind("----", 0) == 0) {
            rows = true;
            continue;
        }
        if (line.empty() || line.find("ReConstruct") != std::string::npos) {
            rows = false;
            continue;
        }
        if (rows) {
            std::istringstream words(line);
            std::string first;
            words >> first;
            keys.insert(first);
        }
    }
    return keys;
}

std::vector<std::uint32_t> dep_pages(const std::string& dep) {
    const auto b = read_bytes(dep);
    std::vector<std::uint32_t> pages;
    if (b.size() != 512) return pages;
    for (std::uint32_t i = 1; i <= vek::load_u32(b.data()) && i < 128; ++i) pages.push_back(vek::load_u32(b.data() + 4 * i));
    return pages;
}

// The fault lines of a verifier report, without its page dumps.
std::string fault_lines(const std::string& report) {
    std::istringstream in(report);
    std::string line, out;
    while (std::getline(in, line))
        if (line.find("  Page ") == 0) out += line + "\n";
    return out;
}

std::string trim(const std::string& s) {
    const auto a = s.find_first_not_of(' '), z = s.find_last_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, z - a + 1);
}

// Gives every page the alternative revision, keeping its tail right.
void set_alternative_revision(const std::string& dat) {
    const std::uint64_t pages = file_size(dat) / vek::page_size;
    for (std::uint64_t n = 0; n < pages; ++n) {
        page pg = read_page(dat, n);
        auto h = pg.header();
        h.revnum = vek::revnum_alternative;
        pg.set_header(h);
        if (vek::tail_is_checksum(pg.bytes)) vek::set_checksum_tail(pg.bytes);
        write_page(dat, n, pg);
    }
}

class Recovery : public testing::TestWithParam<damage_case> {
protected:
    void run_procedure(const damage_case& c, bool alternative_revision = false);

    scratch_dir dir;
    std::string dat = dir.file("SQL00001.DAT"), inx = dir.file("SQL00001.INX"), dep = dir.file("SQL00001.DEP"),
                eix = dir.file("SQL00001.EIX"), orig = dir.file("original.DAT");
};

void Recovery::run_procedure(const damage_case& c, bool alternative_revision) {
    std::vector<std::string> gen = {"-M", dir.file("manifest.txt")};
    gen.insert(gen.end(), c.gen.begin(), c.gen.end());
    gen.push_back(dir.path());
    auto g = run(program("vekgen"), gen);
    ASSERT_EQ(g.status, 0) << g.err;
    if (alternative_revision) set_alternative_revision(dat);
    write_bytes(orig, read_bytes(dat));
    const manifest m = read_manifest(dir.file("manifest.txt"));
    const std::uint32_t pages = std::uint32_t(file_size(dat) / vek::page_size);

    // 1. No damaged-page list yet.
    EXPECT_NE(run(program("vekexist"), {dep}).status, 0);

    // 2. Inspect and repair.
    auto scan = run(program("vekscan"), {dat, dir.file("scan.rpt"), "0", std::to_string(c.scan_flags)});
    ASSERT_EQ(scan.status, c.scan_status) << read_text(dir.file("scan.rpt"));
    const bool listed = run(program("vekexist"), {dep}).status == 0;
    ASSERT_EQ(listed, c.rebuild_status >= 0);
    const std::vector<std::uint32_t> damaged = dep_pages(dep);
    const std::set<std::uint32_t> damaged_set(damaged.begin(), damaged.end());

    // 3. Rebuild from the list.
    std::set<std::string> lost_keys;
    if (listed) {
        auto reb = run(program("vekrebuild"), {dat, "1", m.key_spec(), dir.file("rebuild.rpt"), "0"});
        const std::string report = read_text(dir.file("rebuild.rpt"));
        ASSERT_EQ(reb.status, c.rebuild_status) << report;
        lost_keys = reported_keys(report);
    }

    // Every row is either still whole, byte for byte, or named as lost; rows
    // on pages that were not damaged are never lost.
    std::set<std::string> missing;
    for (const auto& r : m.rows) {
        if (r.deleted) continue;
        SCOPED_TRACE("row " + std::to_string(r.row));
        const auto now = reach_row(dat, pages, r.home_rid);
        const auto then = record_bytes(read_page(orig, r.rec_page), r.rec_slot);
        const bool untouched = !damaged_set.count(r.home_page) && !damaged_set.count(r.rec_page);
        if (untouched) {
            ASSERT_TRUE(now.has_value());
            ASSERT_TRUE(then.has_value());
            EXPECT_EQ(*now, *then);
        }
        if (!now || !then || *now != *then) missing.insert(trim(r.texts.at(0)));
    }
    EXPECT_EQ(lost_keys, missing);
    if (c.scan_flags == 0) {  // an emptied page loses every row that touched it
        std::set<std::string> touching;
        for (const auto& r : m.rows)
            if (!r.deleted && (damaged_set.count(r.home_page) || damaged_set.count(r.rec_page)))
                touching.insert(trim(r.texts.at(0)));
        EXPECT_EQ(missing, touching);
    }

    // 4. The table is sound again.
    auto tv = run(program("vektblverify"), {"SQL00001", dat, dir.file("tblverify.rpt"), "0"});
    const std::string tblrpt = read_text(dir.file("tblverify.rpt"));
    EXPECT_EQ(tv.status, 0) << fault_lines(tblrpt);
    EXPECT_TRUE(tblrpt.empty()) << fault_lines(tblrpt);

    // 5. The index is renamed exactly when rows were lost; a kept index is sound.
    EXPECT_EQ(exists(eix), !lost_keys.empty());
    EXPECT_EQ(exists(inx), lost_keys.empty());
    if (exists(inx)) {
        auto iv = run(program("vekidxverify"), {inx, dir.file("idxverify.rpt")});
        EXPECT_EQ(iv.status, 0) << fault_lines(read_text(dir.file("idxverify.rpt")));
    }

    // 6. A repaired page dumps.
    if (!damaged.empty()) {
        const std::string n = std::to_string(damaged.front());
        auto d = run(program("vekdump"), {dat, dir.file("page.dmp"), "-p", n});
        EXPECT_EQ(d.status, 0) << d.err;
        EXPECT_NE(read_text(dir.file("page.dmp")).find("Data File Page " + n + "\n"), std::string::npos);
    }
}

TEST_P(Recovery, RepairsRebuildsAndVerifies) { run_procedure(GetParam()); }

const damage_case cases[] = {
    {"OneTornPage", {"-n", "300", "-D", "lsn:3"}, 0, 4, 2},
    {"NoDamage", {"-n", "300", "-m", "10"}, 0, 0, -1},
    {"RealisticMix",
     {"-n", "700", "-s", "11", "-m", "10", "-T", "mixed", "-D", "lsn:4", "-D", "checksum:7", "-D", "zero:10",
      "-D", "pagenum:12", "-D", "overlap:15,3", "-D", "reclen:17,2", "-D", "revnum:19", "-D", "token:20"},
     0, 4, 2},
    {"ChecksumTailsAndMovedRows",
     {"-n", "500", "-s", "5", "-m", "25", "-T", "checksum", "-D", "checksum:2", "-D", "zero:6"}, 0, 4, 2},
    {"HeaderFieldsOnlyAreCorrected", {"-n", "300", "-D", "revnum:2", "-D", "token:3", "-D", "pagenum:4"}, 0, 2, -1},
    {"DamagedPageZero", {"-n", "300", "-D", "lsn:0"}, 0, 4, 0},
    {"SalvagingRowsKeepsTheValidOnes", {"-n", "400", "-m", "10", "-D", "overlap:3,2", "-D", "reclen:5,4"}, 2, 4, 2},
    {"SignedDatabase", {"-n", "300", "-S", "123456", "-D", "checksum:2"}, 0, 4, 2},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, Recovery, testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The overview's road of one damaged page, step by step.
TEST_F(Recovery, RoadOfOneDamagedPage) {
    ASSERT_EQ(run(program("vekgen"), {"-n", "300", "-M", dir.file("manifest.txt"), "-D", "lsn:3", dir.path()}).status, 0);
    const manifest m = read_manifest(dir.file("manifest.txt"));

    auto scan = run(program("vekscan"), {dat, dir.file("scan.rpt"), "0", "0"});
    EXPECT_EQ(scan.status, 4);
    const std::string srpt = read_text(dir.file("scan.rpt"));
    EXPECT_NE(srpt.find("Error in page 3: "), std::string::npos);
    EXPECT_NE(srpt.find("\nBPS LSN Mismatch"), std::string::npos);
    EXPECT_EQ(dep_pages(dep), std::vector<std::uint32_t>{3});

    // The emptied page: every row slot discarded, the emptied stamp in header and tail.
    page pg = read_page(dat, 3);
    EXPECT_EQ(pg.header().pagelsn, vek::lsn_emptied);
    EXPECT_EQ(vek::load<vek::lsn_id>(pg.bytes, vek::tail_offset), vek::lsn_emptied);
    const auto dh = vek::data_page_header(pg.bytes);
    ASSERT_GT(dh.slot_count, 0);
    for (std::uint32_t s = 0; s < dh.slot_count; ++s) EXPECT_EQ(vek::slot_entry(pg.bytes, s), vek::slot_discarded);

    auto reb = run(program("vekrebuild"), {dat, "1", m.key_spec(), dir.file("rebuild.rpt"), "0"});
    EXPECT_EQ(reb.status, 2);
    const std::string rrpt = read_text(dir.file("rebuild.rpt"));
    EXPECT_EQ(rrpt.substr(rrpt.size() - 54), "ReConstruct Successful - UnRecovered Records Exist   \n");
    EXPECT_TRUE(exists(eix));
    EXPECT_FALSE(exists(inx));

    std::set<std::string> on_page;
    for (const auto& r : m.rows)
        if (!r.deleted && (r.home_page == 3 || r.rec_page == 3)) on_page.insert(trim(r.texts.at(0)));
    EXPECT_EQ(reported_keys(rrpt), on_page);
    pg = read_page(dat, 3);
    for (std::uint32_t s = 0; s < dh.slot_count; ++s) EXPECT_EQ(vek::slot_entry(pg.bytes, s), vek::slot_free);
}

// Pages of the alternative revision are inspected with request flag 8.
TEST_F(Recovery, AlternativeRevisionWithRequestFlag8) {
    run_procedure({"AlternativeRevision", {"-n", "300", "-T", "mixed", "-D", "lsn:2"}, 8, 4, 2}, true);
    const std::string srpt = read_text(dir.file("scan.rpt"));
    EXPECT_EQ(srpt.find("Revision Number incorrect"), std::string::npos);
}

// The same pages without flag 8: every page's revision is reported and corrected.
TEST_F(Recovery, AlternativeRevisionWithoutFlag8IsCorrected) {
    ASSERT_EQ(run(program("vekgen"), {"-n", "100", dir.path()}).status, 0);
    set_alternative_revision(dat);
    EXPECT_EQ(run(program("vekscan"), {dat, dir.file("scan.rpt"), "0", "0"}).status, 2);
    const std::uint64_t pages = file_size(dat) / vek::page_size;
    for (std::uint64_t n = 0; n < pages; ++n) EXPECT_EQ(read_page(dat, n).header().revnum, vek::revnum_standard);
}

}  // namespace
