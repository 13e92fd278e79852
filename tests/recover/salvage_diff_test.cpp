// SPDX-License-Identifier: Apache-2.0
// vekrecover salvage against the table verifier, on generated tables: with
// each row damage kind the generator offers (read from `vekgen --help`, so a
// new kind is covered without editing the test), on several schemas and
// seeds, the rows salvage reports faulty (faults > 0) or leaves out are
// exactly the rows vektblverify reports a row fault for, and exactly the rows
// the generator was asked to damage; every other row comes back once, at its
// place, with no fault. Sound tables give back every row of the manifest at
// its place.
//
// Where the two programs legitimately differ, a test of its own shows it:
// the verifier ends a page's checks at its first fault, so it names one row
// a page; and a fault of the row's use of its areas (the variable data
// overfilling the variable area) breaks no value's rule, so salvage counts
// no faulty value and marks the row's shape instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/bytes.hpp"
#include "format/datapage.hpp"
#include "support/e2e.hpp"
#include "support/manifest.hpp"

using json = nlohmann::json;

namespace {

struct place {
    std::uint32_t page = 0, slot = 0;
    auto operator<=>(const place&) const = default;
};

std::string text(place p) { return "page " + std::to_string(p.page) + " slot " + std::to_string(p.slot); }

place place_of(const vektest::manifest_row& r) { return {r.rec_page, r.rec_slot}; }

// A table the tests generate, under several seeds.
struct table_kind {
    const char* name;
    std::vector<std::string> opts;  // vekgen options; "SCHEMA" stands for the schema text's path
    const char* signature;          // the verifier's SIGNATURE: the -S given, or 0
    std::vector<int> seeds;
};

// Every column type, a not-nullable column after the first (the fixed area
// can be cut before it), decimals of even and odd precision, two variable
// and two long columns.
const char* types_schema =
    "column ID integer notnull\n"
    "column NAME varchar 30 notnull\n"
    "column DAY date notnull\n"
    "column AT time null\n"
    "column STAMP timestamp notnull\n"
    "column EVEN decimal 8,2 notnull\n"
    "column ODD decimal 7,0 null\n"
    "column CODE char 4 notnull\n"
    "column NOTE longvarchar null\n"
    "column G vargraphic 10 null\n"
    "column GL longvargraphic null\n"
    "column F float null\n"
    "column S smallint null\n"
    "key ID\n";

const std::vector<table_kind> tables = {
    {"built-in", {"-n", "240", "-m", "10", "-d", "5"}, "0", {1, 9}},
    // The vertical key, checksum tails, a signature and the description behind a pointer record.
    {"built-in vertical", {"-n", "240", "-m", "15", "-d", "3", "-k", "vertical", "-T", "checksum", "-S", "305419896", "-P"},
     "305419896", {4, 21}},
    {"every type", {"-n", "240", "-m", "10", "-d", "5", "-c", "SCHEMA"}, "0", {2, 13}},
};

// The row damage kinds of `vekgen --help`, and of these the ones that keep
// each file sound (they change a value to another valid one).
std::vector<std::string> row_damage_kinds(std::set<std::string>* sound = nullptr) {
    const auto r = vektest::run(vektest::program("vekgen"), {"--help"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> kinds;
    std::istringstream in(r.out);
    const std::regex kind_line(R"(^  (row-[a-z0-9-]+)\s)");
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, kind_line)) {
            kinds.push_back(m[1]);
            if (sound && line.find("each file sound") != std::string::npos) sound->insert(m[1]);
        }
    return kinds;
}

class generator {
public:
    explicit generator(const vektest::scratch_dir& dir) : dir_(dir) { vektest::write_text(schema(), types_schema); }

    std::string schema() const { return dir_.file("types.schema"); }
    std::string datfile() const { return dir_.file("SQL00001.DAT"); }

    // Writes the table `t` under `seed` with the damage `damage` (-D
    // arguments) and its manifest.
    vektest::run_result write(const table_kind& t, int seed, const std::vector<std::string>& damage) const {
        std::vector<std::string> args{"-f", "-s", std::to_string(seed), "-M", dir_.file("rows.txt")};
        for (const std::string& o : t.opts) args.push_back(o == "SCHEMA" ? schema() : o);
        for (const std::string& d : damage) {
            args.push_back("-D");
            args.push_back(d);
        }
        args.push_back(dir_.path());
        return vektest::run(vektest::program("vekgen"), args);
    }

    vektest::manifest manifest() const { return vektest::read_manifest(dir_.file("rows.txt")); }

private:
    const vektest::scratch_dir& dir_;
};

// --- the verifier's report --------------------------------------------------------

struct verdict {
    int status = -1;
    std::map<place, std::string> rows;  // "Page N:  Record S, ..." lines: the record's slot and the message
    std::vector<std::string> other;     // every other page line
};

verdict verify(const vektest::scratch_dir& dir, const char* signature) {
    const std::string report = dir.file("verify.txt");
    vektest::write_text(report, "");
    const auto r = vektest::run(vektest::program("vektblverify"), {"T", dir.file("SQL00001.DAT"), report, signature});
    verdict v;
    v.status = r.status;
    std::istringstream in(vektest::read_text(report));
    const std::regex record_line(R"(^ {1,2}Page (\d+):  Record (\d+), (.*)$)");
    const std::regex page_line(R"(^ {1,2}Page \d+:)");
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
        if (std::regex_search(line, m, record_line)) {
            const place p{std::uint32_t(std::stoul(m[1])), std::uint32_t(std::stoul(m[2]))};
            EXPECT_EQ(v.rows.count(p), 0u) << "the verifier names " << text(p) << " twice";
            v.rows[p] = m[3];
        } else if (std::regex_search(line, page_line)) {
            v.other.push_back(line);
        }
    }
    return v;
}

// --- salvage's rows --------------------------------------------------------------

struct salvaged {
    place at;
    bool slot_known = false;
    unsigned faults = 0;
    json faulty;  // null when the row has no fault
    std::string found;
    std::string line;
};

struct salvage_run {
    int status = -1;
    std::vector<salvaged> rows;
    std::string err;
};

salvage_run salvage_all(const vektest::scratch_dir& dir) {
    const auto before = vektest::snapshot(dir.path());
    const auto r = vektest::run(vektest::program("vekrecover"),
                                {"salvage", dir.file("SQL00001.DAT"), "--all", "--format", "jsonl"});
    EXPECT_EQ(vektest::snapshot(dir.path()), before) << "salvage changed a file";
    salvage_run s;
    s.status = r.status;
    s.err = r.err;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        salvaged row;
        row.line = line;
        try {
            const json j = json::parse(line);
            row.at.page = j.at("page").get<std::uint32_t>();
            row.slot_known = !j.at("slot").is_null();
            if (row.slot_known) row.at.slot = j.at("slot").get<std::uint32_t>();
            row.faults = j.at("faults").get<unsigned>();
            if (j.contains("faulty")) row.faulty = j["faulty"];
            row.found = j.at("found").get<std::string>();
        } catch (const json::exception& e) {
            ADD_FAILURE() << "not a row of JSON Lines: " << e.what() << "\n" << line;
            continue;
        }
        s.rows.push_back(row);
    }
    return s;
}

// --- the comparison --------------------------------------------------------------

// The places of the rows the generator wrote and did not delete.
std::set<place> live_places(const vektest::manifest& m) {
    std::set<place> out;
    for (const auto& r : m.rows)
        if (!r.deleted) out.insert(place_of(r));
    return out;
}

// The verifier's messages of a row's use of its areas: no value's rule is broken.
bool area_use_message(const std::string& m) { return m == "Fixed Area too Large" || m == "Variable Area too Large"; }

struct tally {
    std::size_t salvage_faulty = 0, left_out = 0, verifier = 0, area_use = 0;
};

// Salvage's faulty and missing rows against the verifier's row faults and
// against the rows the generator damaged (their places from the manifest).
tally compare(const vektest::manifest& m, const std::set<place>& damaged, const verdict& v, const salvage_run& s) {
    tally t;
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_EQ(v.status, damaged.empty() ? 0 : 4);
    for (const std::string& line : v.other) ADD_FAILURE() << "the verifier reports a fault that is no row's: " << line;

    const std::set<place> live = live_places(m);
    std::map<place, std::vector<const salvaged*>> by_place;
    for (const salvaged& r : s.rows) {
        if (!r.slot_known) {
            ADD_FAILURE() << "a row without a slot on a table whose slots are whole: " << r.line;
            continue;
        }
        if (!live.count(r.at)) ADD_FAILURE() << "salvage gives a row the generator did not write: " << r.line;
        by_place[r.at].push_back(&r);
    }
    for (const auto& [p, msg] : v.rows)
        if (!live.count(p)) ADD_FAILURE() << "the verifier reports a row the generator did not write: " << text(p);

    for (const place p : live) {
        const auto it = by_place.find(p);
        const std::size_t copies = it == by_place.end() ? 0 : it->second.size();
        if (copies > 1) ADD_FAILURE() << "salvage gives the row of " << text(p) << " " << copies << " times";
        const salvaged* row = copies ? it->second.front() : nullptr;
        const bool faulty = !row || row->faults > 0;
        const auto ver = v.rows.find(p);
        const bool reported = ver != v.rows.end();
        const bool was_damaged = damaged.count(p) != 0;
        t.left_out += !row;
        t.salvage_faulty += row && row->faults > 0;
        t.verifier += reported;

        if (row && !faulty && reported && area_use_message(ver->second)) {
            // The legitimate difference: the verifier's fault touches no
            // value, salvage counts none but must mark the row's shape.
            ++t.area_use;
            std::cout << "    " << text(p) << ": the verifier reports '" << ver->second
                      << "', salvage no faulty value and the row's shape: " << row->faulty.dump() << "\n";
            EXPECT_TRUE(row->faulty.is_object() && row->faulty.contains("(row)")) << row->line;
            EXPECT_TRUE(was_damaged) << text(p);
            continue;
        }
        EXPECT_EQ(faulty, reported) << text(p) << ": salvage "
                                    << (row ? "gives it with " + std::to_string(row->faults) + " faulty values"
                                            : std::string("leaves it out"))
                                    << ", the verifier " << (reported ? "reports '" + ver->second + "'" : "reports nothing")
                                    << (row ? "\n" + row->line : "");
        EXPECT_EQ(faulty, was_damaged) << text(p) << (was_damaged ? " was damaged" : " was not damaged") << " and salvage "
                                       << (faulty ? "reports it faulty or leaves it out" : "gives it whole");
        if (!was_damaged && row) {
            EXPECT_EQ(row->faults, 0u) << row->line;
            EXPECT_TRUE(row->faulty.is_null()) << row->line;
            EXPECT_EQ(row->found, "slot") << row->line;
        }
    }
    return t;
}

// The pages the damage goes to: an overflow page first (a moved row's
// record), then the first and a middle home page; rows of each in slot order.
std::vector<std::vector<const vektest::manifest_row*>> target_pages(const vektest::manifest& m) {
    std::map<std::uint32_t, std::vector<const vektest::manifest_row*>> home, overflow;
    for (const auto& r : m.rows) {
        if (r.deleted) continue;
        (r.moved ? overflow : home)[r.rec_page].push_back(&r);
    }
    std::vector<std::vector<const vektest::manifest_row*>> out;
    if (!overflow.empty()) out.push_back(overflow.begin()->second);
    if (!home.empty()) {
        out.push_back(home.begin()->second);
        if (home.size() > 2) out.push_back(std::next(home.begin(), std::ptrdiff_t(home.size() / 2))->second);
    }
    for (auto& rows : out)
        std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->rec_slot < b->rec_slot; });
    return out;
}

TEST(SalvageAgainstVerifier, SoundTablesGiveEveryRowOfTheManifestAtItsPlace) {
    vektest::scratch_dir dir;
    const generator gen(dir);
    for (const table_kind& t : tables) {
        for (const int seed : t.seeds) {
            SCOPED_TRACE(std::string(t.name) + " seed " + std::to_string(seed));
            const auto g = gen.write(t, seed, {});
            ASSERT_EQ(g.status, 0) << g.err;
            const vektest::manifest m = gen.manifest();
            const std::set<place> live = live_places(m);
            ASSERT_FALSE(live.empty());
            ASSERT_TRUE(std::any_of(m.rows.begin(), m.rows.end(), [](const auto& r) { return r.moved; }));

            const salvage_run s = salvage_all(dir);
            EXPECT_EQ(s.rows.size(), live.size()) << "rows given against the manifest's rows not deleted";
            std::set<place> given;
            for (const salvaged& r : s.rows) {
                EXPECT_TRUE(r.slot_known) << r.line;
                EXPECT_TRUE(given.insert(r.at).second) << "given twice: " << r.line;
            }
            EXPECT_EQ(given, live);
            const tally n = compare(m, {}, verify(dir, t.signature), s);
            EXPECT_EQ(n.salvage_faulty + n.left_out + n.verifier, 0u);
        }
    }
}

TEST(SalvageAgainstVerifier, EveryRowDamageKindFaultsTheRowsTheVerifierReports) {
    std::set<std::string> sound;  // kinds that leave every row valid: no row is faulty
    const std::vector<std::string> kinds = row_damage_kinds(&sound);
    ASSERT_FALSE(kinds.empty()) << "vekgen --help lists no row-* damage kind";
    vektest::scratch_dir dir;
    const generator gen(dir);
    std::map<std::string, std::size_t> applied;
    for (const table_kind& t : tables) {
        for (const int seed : t.seeds) {
            const std::string table = std::string(t.name) + " seed " + std::to_string(seed);
            const auto clean = gen.write(t, seed, {});
            ASSERT_EQ(clean.status, 0) << clean.err;
            const vektest::manifest m = gen.manifest();
            const auto pages = target_pages(m);
            for (const std::string& kind : kinds) {
                SCOPED_TRACE(kind + " on " + table);
                // One row of each target page that the kind applies to (the
                // generator refuses a row without a column the kind changes):
                // the first row of each, or else the first of its first
                // five rows that takes the damage.
                std::vector<std::string> damage;
                std::set<place> damaged;
                for (const auto& rows : pages) {
                    damage.push_back(kind + ":" + std::to_string(rows.front()->row));
                    damaged.insert(place_of(*rows.front()));
                }
                auto g = gen.write(t, seed, damage);
                if (g.status != 0) {
                    damage.clear();
                    damaged.clear();
                    std::string refused = g.err;
                    for (const auto& rows : pages) {
                        for (std::size_t i = 0; i < rows.size() && i < 5; ++i) {
                            std::vector<std::string> tried = damage;
                            tried.push_back(kind + ":" + std::to_string(rows[i]->row));
                            if (const auto r = gen.write(t, seed, tried); r.status != 0) {
                                refused = r.err;
                                continue;
                            }
                            damage = tried;
                            damaged.insert(place_of(*rows[i]));
                            break;
                        }
                    }
                    if (damage.empty()) {
                        std::cout << "  " << kind << " on " << table << ": applies to no row tried (" << refused
                                  << ")\n";
                        continue;
                    }
                    g = gen.write(t, seed, damage);  // the file of the damage kept
                }
                ++applied[kind];
                ASSERT_EQ(g.status, 0) << g.err;
                ASSERT_EQ(gen.manifest().rows.size(), m.rows.size());
                const verdict v = verify(dir, t.signature);
                const salvage_run s = salvage_all(dir);
                const tally n = compare(m, sound.count(kind) ? std::set<place>{} : damaged, v, s);
                std::cout << "  " << kind << " on " << table << ": " << damaged.size() << " rows damaged, verifier "
                          << n.verifier << ", salvage faulty " << n.salvage_faulty << " left out " << n.left_out
                          << (n.area_use ? ", area use only " + std::to_string(n.area_use) : std::string()) << "\n";
            }
        }
    }
    for (const std::string& kind : kinds) EXPECT_GT(applied[kind], 0u) << kind << " applied to no table";
}

// The legitimate difference of the verifier's walk: it ends a page's checks
// at the first fault, so of two damaged rows on one page it names the one
// of the lower slot only; salvage reports both.
TEST(SalvageAgainstVerifier, TheVerifierNamesOneRowAPageSalvageEvery) {
    vektest::scratch_dir dir;
    const generator gen(dir);
    const table_kind& t = tables.front();
    ASSERT_EQ(gen.write(t, 1, {}).status, 0);
    const vektest::manifest m = gen.manifest();
    const auto pages = target_pages(m);
    const auto& rows = pages.back();  // a home page
    ASSERT_GE(rows.size(), 6u);
    const vektest::manifest_row &low = *rows[1], &high = *rows[5];
    // PRICE is a decimal that is never null: both kinds apply to every row.
    const auto g = gen.write(t, 1, {"row-sign:" + std::to_string(high.row), "row-decimal:" + std::to_string(low.row)});
    ASSERT_EQ(g.status, 0) << g.err;

    const verdict v = verify(dir, t.signature);
    EXPECT_EQ(v.status, 4);
    ASSERT_EQ(v.rows.size(), 1u);
    EXPECT_EQ(v.rows.begin()->first, place_of(low));
    EXPECT_EQ(v.rows.begin()->second, "Column 4, Bad Decimal Data");

    const salvage_run s = salvage_all(dir);
    EXPECT_EQ(s.rows.size(), live_places(m).size());
    std::map<place, json> faulty;
    for (const salvaged& r : s.rows)
        if (r.faults) faulty[r.at] = r.faulty;
    const std::map<place, json> want{{place_of(low), json{{"C4", "digit"}}}, {place_of(high), json{{"C4", "sign"}}}};
    EXPECT_EQ(faulty, want);
}

// The legitimate difference of what counts as a fault: a variable column
// whose length is one more than its data (the next column's first byte
// taken in) breaks no rule of its value, but the variable data then
// overfill the variable area. The verifier reports "Variable Area too
// Large"; salvage counts no faulty value and marks the row's shape, so that
// the row is not taken for a sound one.
TEST(SalvageAgainstVerifier, AnOverfilledVariableAreaIsTheRowsShapeNotAValuesFault) {
    vektest::scratch_dir dir;
    const generator gen(dir);
    const table_kind& t = tables.front();  // the built-in table: CUSTOMER, varchar 40, at fixed area byte 12
    ASSERT_EQ(gen.write(t, 1, {}).status, 0);
    const vektest::manifest m = gen.manifest();

    // A row not moved whose CUSTOMER data is shorter than 40 bytes and has
    // other variable data after it.
    const std::size_t customer = 12;  // ORDER_ID (4), PART_CODE (8)
    bool done = false;
    place at;
    for (const auto& r : m.rows) {
        if (r.deleted || r.moved) continue;
        vek::page pg = vektest::read_page(gen.datfile(), r.rec_page);
        const vek::cbytes b(pg.bytes);
        const std::size_t rec = vek::record_offset(vek::slot_entry(b, r.rec_slot));
        const std::uint16_t reclen = vek::load_u16(b, rec + 2);
        const std::size_t fix = rec + 8;  // record header, body type, token, fixed area length
        const std::uint32_t room = reclen - 8u;
        const std::uint16_t off = vek::load_u16(b, fix + customer), len = vek::load_u16(b, fix + customer + 2);
        if (len >= 40 || std::uint32_t(off) + len + 1 > room) continue;
        vek::store_u16(std::span(pg.bytes), fix + customer + 2, std::uint16_t(len + 1));
        vektest::write_page(gen.datfile(), r.rec_page, pg);  // an LSN tail: the page stays whole
        at = place_of(r);
        done = true;
        break;
    }
    ASSERT_TRUE(done) << "no row with variable data after CUSTOMER";

    const verdict v = verify(dir, t.signature);
    ASSERT_EQ(v.rows.size(), 1u);
    EXPECT_EQ(v.rows.begin()->first, at);
    EXPECT_EQ(v.rows.begin()->second, "Variable Area too Large");
    const salvage_run s = salvage_all(dir);
    const tally n = compare(m, {at}, v, s);
    EXPECT_EQ(n.area_use, 1u);
    for (const salvaged& r : s.rows) {
        if (r.at == at) {
            EXPECT_EQ(r.faulty, (json{{"(row)", "shape"}})) << r.line;
        }
    }
}

// The scan of a page does not look inside a record a slot reaches: on page
// 0 the control records (slots 0 to 3) too. A copy of a row's record inside
// the free space control record (over the entries of pages the file does
// not have) is no row of the table.
TEST(SalvageScan, FindsNoRowInsideAControlRecordOfPageZero) {
    vektest::scratch_dir dir;
    const generator gen(dir);
    const table_kind& t = tables.front();
    ASSERT_EQ(gen.write(t, 1, {}).status, 0);
    const vektest::manifest m = gen.manifest();
    const auto pages = target_pages(m);
    const vektest::manifest_row& r = *pages.back().front();

    const vek::page home = vektest::read_page(gen.datfile(), r.rec_page);
    const vek::cbytes hb(home.bytes);
    const std::size_t rec = vek::record_offset(vek::slot_entry(hb, r.rec_slot));
    const std::uint16_t reclen = vek::load_u16(hb, rec + 2);

    vek::page zero = vektest::read_page(gen.datfile(), 0);
    const vek::cbytes zb(zero.bytes);
    const std::size_t fscr = vek::record_offset(vek::slot_entry(zb, 1));
    ASSERT_EQ(zb[fscr], vek::rt_control);
    const std::uint16_t fscr_len = vek::load_u16(zb, fscr + 2);
    ASSERT_GT(fscr_len, reclen + 200u);
    const std::size_t copy_at = fscr + fscr_len - reclen - 100;
    std::copy(home.bytes.begin() + std::ptrdiff_t(rec), home.bytes.begin() + std::ptrdiff_t(rec + reclen),
              zero.bytes.begin() + std::ptrdiff_t(copy_at));
    vektest::write_page(gen.datfile(), 0, zero);

    const salvage_run s = salvage_all(dir);
    EXPECT_EQ(s.status, 0) << s.err;
    for (const salvaged& row : s.rows)
        EXPECT_NE(row.at.page, 0u) << "a row found inside page 0's control record at " << copy_at << ": " << row.line;
    EXPECT_EQ(s.rows.size(), live_places(m).size());
}

}  // namespace
