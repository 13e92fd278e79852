// SPDX-License-Identifier: Apache-2.0
// vekrecover salvage on generated tables. Each damage kind vekgen offers is
// applied to a table generated a second time with the same seed and options:
// a row whose record bytes lie unchanged where the clean file has them must
// come back exactly once with the values the manifest gives, and no row may
// be invented (a row is either one the generator wrote or says which values
// are faulty). The same holds after vekscan has emptied the damaged pages:
// their records' bytes are still there, found by scanning. Then the forms
// (CSV, SQL, JSON Lines, raw faulty values), the pages read (--pages, --dep,
// the damaged-page list beside the table, the pages that fail their checks),
// the output file it refuses, and the statuses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/datapage.hpp"
#include "support/e2e.hpp"
#include "support/kinds.hpp"
#include "support/manifest.hpp"

using json = nlohmann::json;

namespace {

using values_t = std::vector<std::optional<std::string>>;

const std::string long_marker = vektest::manifest_long_value;
const std::string signature = "4711";

// The options of every table of the damage kinds: moved and deleted rows,
// the built-in table (integers, strings, decimals, dates, times, a float, a
// timestamp, graphic and long columns) and a database signature.
const std::vector<std::string> kind_options = {"-n", "600", "-m", "5", "-d", "5", "-S", signature};

// --- generating -------------------------------------------------------------------

struct table {
    std::string dir, dat, inx, rows;  // full paths
    vektest::manifest m;
};

// Runs vekgen into `dir` with a manifest of every value; false (with the
// status and reason) when vekgen refused.
bool try_generate(const std::string& dir, std::vector<std::string> args, table& t, vektest::run_result& r) {
    t.dir = dir;
    t.dat = dir + "/SQL00001.DAT";
    t.inx = dir + "/SQL00001.INX";
    t.rows = dir + "/rows.txt";
    args.insert(args.begin(), {"-f", "-V", "-M", t.rows});
    args.push_back(dir);
    r = vektest::run(vektest::program("vekgen"), args);
    if (r.status != 0) return false;
    t.m = vektest::read_manifest(t.rows);
    return true;
}

table generate(const std::string& dir, const std::vector<std::string>& args) {
    table t;
    vektest::run_result r;
    EXPECT_TRUE(try_generate(dir, args, t, r)) << "vekgen status " << r.status << ": " << r.err;
    return t;
}

std::string subdir(const vektest::scratch_dir& d, const std::string& name) {
    const std::string p = d.file(name);
    ::mkdir(p.c_str(), 0755);
    return p;
}

std::vector<const vektest::manifest_row*> live_rows(const vektest::manifest& m) {
    std::vector<const vektest::manifest_row*> out;
    for (const auto& r : m.rows)
        if (!r.deleted) out.push_back(&r);
    return out;
}

// --- where a row's record lies ---------------------------------------------------

// A row's record in the clean file: the place its slot entry gives and its bytes.
struct record_place {
    bool found = false;
    std::uint32_t page = 0;
    std::size_t offset = 0;  // page byte offset of the record header
    std::vector<std::uint8_t> bytes;
};

// The record slot `slot` of page `page` leads to; not found when an entry or
// the record lies outside the file or the block.
record_place record_at(const std::vector<std::uint8_t>& file, std::uint32_t page, std::uint32_t slot) {
    record_place p;
    const std::uint64_t base = vek::page_offset(page);
    if (!vek::fits(base, vek::page_size, file.size())) return p;
    const vek::cbytes pg = vek::cbytes(file).subspan(std::size_t(base), vek::page_size);
    const std::uint16_t count = vek::load_u16(pg, vek::pagehdr_offset);
    if (slot >= count || !vek::fits(vek::slot_entry_offset(slot), 2, pg.size())) return p;
    const std::uint16_t e = vek::slot_entry(pg, slot);
    if (!vek::slot_has_record(e)) return p;
    const std::size_t rec = vek::record_offset(e);
    if (!vek::fits(rec, sizeof(vek::dms_rechdr), vek::blk_offset + vek::psize)) return p;
    const std::uint16_t len = vek::load_u16(pg, rec + 2);
    if (len < sizeof(vek::dms_rechdr) || !vek::fits(rec, len, vek::blk_offset + vek::psize)) return p;
    p.found = true;
    p.page = page;
    p.offset = rec;
    p.bytes.assign(pg.begin() + std::ptrdiff_t(rec), pg.begin() + std::ptrdiff_t(rec + len));
    return p;
}

// Every manifest row's record in the clean file (not found for a deleted row).
std::vector<record_place> records(const vektest::manifest& m, const std::vector<std::uint8_t>& clean) {
    std::vector<record_place> out;
    for (const auto& r : m.rows) {
        out.push_back(r.deleted ? record_place{} : record_at(clean, r.rec_page, r.rec_slot));
        if (!r.deleted) {
            EXPECT_TRUE(out.back().found) << "row " << r.row << ": no record in the clean file";
        }
    }
    return out;
}

// True for each row whose record bytes lie unchanged at the same place of `file`.
std::vector<bool> intact_in(const std::vector<record_place>& recs, const std::vector<std::uint8_t>& file) {
    std::vector<bool> out;
    for (const auto& p : recs) {
        const std::uint64_t at = vek::page_offset(p.page) + p.offset;
        out.push_back(p.found && vek::fits(at, p.bytes.size(), file.size()) &&
                      std::equal(p.bytes.begin(), p.bytes.end(), file.begin() + std::ptrdiff_t(at)));
    }
    return out;
}

// For each moved row, whether its pointer record lies in `file` as in the
// clean file and its home slot still leads to it (true for the other rows).
std::vector<bool> homes_sound(const vektest::manifest& m, const std::vector<std::uint8_t>& clean,
                              const std::vector<std::uint8_t>& file) {
    std::vector<bool> out;
    for (const auto& r : m.rows) {
        if (!r.moved || r.deleted) {
            out.push_back(true);
            continue;
        }
        const record_place a = record_at(clean, r.home_page, r.home_slot);
        const record_place b = record_at(file, r.home_page, r.home_slot);
        out.push_back(a.found && b.found && a.offset == b.offset && a.bytes == b.bytes);
    }
    return out;
}

// True when page 0 (the table's control records and description), and page
// 1 when the description lies there, are the same in both files.
bool description_sound(const std::vector<std::uint8_t>& clean, const std::vector<std::uint8_t>& file, bool on_page1) {
    const std::size_t n = std::size_t(vek::page_offset(on_page1 ? 2 : 1));
    return clean.size() >= n && file.size() >= n &&
           std::equal(clean.begin(), clean.begin() + std::ptrdiff_t(n), file.begin());
}

// --- running salvage ----------------------------------------------------------------

struct salvage_run {
    int status = -1;
    std::string out, err;
    std::vector<json> rows;  // the JSON Lines, parsed
    bool description_from_copy = false;
};

// Runs vekrecover salvage on `dat` in `cwd`; the directory is the same
// afterwards. With `sound_copy`, a run that could not read the table
// description (status 1) is run again describing the table from that copy.
salvage_run salvage(const std::string& cwd, const std::string& dat, const std::vector<std::string>& args,
                    const std::string& sound_copy = "") {
    auto once = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> a = {"salvage", dat};
        a.insert(a.end(), args.begin(), args.end());
        a.insert(a.end(), extra.begin(), extra.end());
        const auto before = vektest::snapshot(cwd);
        const auto r = vektest::run(vektest::program("vekrecover"), a, cwd);
        EXPECT_EQ(vektest::snapshot(cwd), before) << "salvage changed a file in " << cwd;
        salvage_run s;
        s.status = r.status;
        s.out = r.out;
        s.err = r.err;
        return s;
    };
    salvage_run s = once({});
    if (s.status == 1 && !sound_copy.empty()) {
        s = once({"--describe-from", sound_copy});
        s.description_from_copy = true;
    }
    const bool jsonl = std::find(args.begin(), args.end(), "jsonl") != args.end();
    if (jsonl && s.status == 0) {
        std::istringstream in(s.out);
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            try {
                s.rows.push_back(json::parse(line));
            } catch (const json::exception& e) {
                ADD_FAILURE() << "not a JSON line: " << e.what() << "\n" << line;
            }
        }
    }
    return s;
}

// "C9": the name of column 9 when no schema names it.
std::string position_name(std::size_t position) {
    std::string n(1, 'C');  // appended to, not "C" + ...: GCC 12 misreads that as an overlapping copy
    n += std::to_string(position);
    return n;
}

std::vector<std::string> position_names(std::size_t n) {
    std::vector<std::string> out;
    for (std::size_t i = 1; i <= n; ++i) out.push_back(position_name(i));
    return out;
}

// The values of a salvaged row in the manifest's form, column by column.
values_t values_of(const json& row, const std::vector<std::string>& names) {
    values_t out;
    const json& v = row.contains("values") ? row["values"] : json();
    for (const auto& n : names) {
        if (!v.is_object() || !v.contains(n)) {
            out.emplace_back("<missing>");
            continue;
        }
        const json& x = v[n];
        if (x.is_null())
            out.emplace_back(std::nullopt);
        else if (x.is_string())
            out.emplace_back(x.get<std::string>());
        else if (x.is_number_integer())
            out.emplace_back(std::to_string(x.get<std::int64_t>()));
        else if (x.is_object() && x.size() == 1 && x.value("unavailable", false))
            out.emplace_back(long_marker);
        else
            out.emplace_back("<unexpected " + x.dump() + ">");
    }
    return out;
}

// One text for a row's values, for looking rows up by them.
std::string values_key(const values_t& v) {
    std::string k;
    for (const auto& x : v) {
        if (!x) {
            k += 'N';
            continue;
        }
        k += 'V';
        k += std::to_string(x->size());
        k += ':';
        k += *x;
    }
    return k;
}

std::string values_text(const values_t& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : " | ") + (x ? *x : std::string("NULL"));
    return s;
}

// --- judging salvaged rows against the manifest ---------------------------------------------

struct judging {
    std::vector<std::string> names;                // the names the values carry
    bool index_sound = false;                      // --index names an index the damage left alone
    std::optional<std::set<std::uint32_t>> read;   // the pages read, when known (else every page)
    bool pages_known = true;                       // false: which pages are read is not known, so no row is required
    std::vector<bool> home_sound;                  // per manifest row: its pointer record is sound (empty: all)
    bool key_required = true;                      // the description is sound: every row's key can be built
    std::set<std::uint32_t> emptied;               // pages a repair emptied: their rows are found by scanning
    // Per manifest row: a kind that keeps each file sound gave the row one
    // other valid value (empty: none did). Salvage gives it without a fault.
    std::vector<bool> revalued;
};

struct verdict {
    std::size_t rows = 0;       // rows written and not deleted
    std::size_t intact = 0;     // of these, with their record bytes unchanged in place (on a page read)
    std::size_t exact = 0;      // salvaged with exactly their values
    std::size_t changed = 0;    // unrecoverable: record bytes changed
    std::size_t not_found = 0;  // unrecoverable: bytes in place, not salvaged
    std::size_t faulty = 0;     // salvaged rows with faulty values
};

std::string describe(const verdict& v) {
    std::ostringstream s;
    s << "rows " << v.rows << ", intact " << v.intact << ", salvaged exactly " << v.exact << ", unrecoverable "
      << v.rows - v.exact << " (record bytes changed " << v.changed << ", not found " << v.not_found
      << "), salvaged with faults " << v.faulty;
    return s.str();
}

// A field of a salvaged line; null when the line lacks it.
const json& field(const json& r, const char* name) {
    static const json missing;
    return r.is_object() && r.contains(name) ? r[name] : missing;
}

const std::set<std::string> found_words = {"slot", "freed-slot", "scan", "pointer", "orphan"};
const std::set<std::string> indexed_words = {"rid", "pointer", "key", "none"};

// Checks one salvaged line's fields against each other.
void check_shape(const json& r, bool with_index) {
    const std::string line = r.dump();
    ASSERT_TRUE(r.is_object()) << line;
    ASSERT_TRUE(field(r, "page").is_number_unsigned()) << line;
    ASSERT_TRUE(field(r, "offset").is_number_unsigned()) << line;
    ASSERT_TRUE(field(r, "found").is_string()) << line;
    ASSERT_TRUE(field(r, "faults").is_number_unsigned()) << line;
    ASSERT_TRUE(field(r, "values").is_object()) << line;
    const std::string found = r["found"];
    EXPECT_TRUE(found_words.count(found)) << line;
    EXPECT_TRUE(r.contains("slot") && (r["slot"].is_null() || r["slot"].is_number_unsigned())) << line;
    if (found == "slot") {
        EXPECT_TRUE(field(r, "slot").is_number_unsigned()) << line;
    }
    // An orphan's lost home is given when the index names it.
    if (found != "orphan") {
        EXPECT_EQ(r.contains("via"), found == "pointer") << line;
    }
    if (r.contains("via")) {
        // The pointer record's slot is unknown when the pointer was found by scanning.
        const json& via = field(r, "via");
        EXPECT_TRUE(field(via, "page").is_number_unsigned() &&
                    (field(via, "slot").is_null() || field(via, "slot").is_number_unsigned()))
            << line;
    }
    EXPECT_TRUE(field(r, "rec_type") == 0 || field(r, "rec_type") == 4) << line;
    const unsigned faults = r["faults"];
    // `faulty` names each faulty value, and "(row)" when the columns do not fill the record as they should.
    EXPECT_EQ(r.contains("faulty"), faults > 0 || field(r, "faulty").contains("(row)")) << line;
    if (field(r, "faulty").is_object()) {
        EXPECT_EQ(r["faulty"].size(), faults + (r["faulty"].contains("(row)") ? 1 : 0)) << line;
        for (const auto& [name, word] : r["faulty"].items()) {
            EXPECT_TRUE(word.is_string() && !word.get<std::string>().empty()) << line;
            if (name != "(row)") {
                EXPECT_TRUE(r["values"].contains(name)) << name << ": " << line;
            }
        }
    }
    EXPECT_EQ(r.contains("indexed"), with_index) << line;
    if (with_index) {
        EXPECT_TRUE(field(r, "indexed").is_string() && indexed_words.count(r["indexed"].get<std::string>())) << line;
        // The key, when every key part's value could be read.
        if (r.contains("key")) {
            EXPECT_TRUE(field(r, "key").is_array()) << line;
        }
    } else {
        EXPECT_FALSE(r.contains("key")) << line;
    }
}

// A row that says it is faulty: faulty values, or columns that do not fill its record.
bool said_faulty(const json& r) { return field(r, "faults") != 0 || r.contains("faulty"); }

// How a sound index knows a row found as `found`. A moved row's entry names
// its home, the pointer record; when the damage or a repair took that
// record, no pointer record leads to the row.
std::set<std::string> indexed_expected(const std::string& found, bool moved, bool home_sound,
                                       std::optional<bool> home_read) {
    if (found == "slot" && !moved) return {"rid"};
    if (found == "slot") return home_sound ? std::set<std::string>{"pointer"} : std::set<std::string>{"none"};
    if (found == "pointer") return {"pointer"};
    // An orphan's key is held by the entry naming its lost home, when that page is read.
    if (found == "orphan") {
        if (!home_read) return {"key", "none"};
        return *home_read ? std::set<std::string>{"key"} : std::set<std::string>{"none"};
    }
    // Found by scanning: matched by its key, or for a moved row through the
    // pointer record that leads to it.
    if (moved && home_sound) return {"key", "pointer"};
    return {"key"};
}

// A row given without a fault in the place of a row the damage gave another
// valid value: its values are that row's but for exactly one.
bool revalued_row(const json& r, const values_t& got, const std::vector<values_t>& want,
                  const std::vector<record_place>& recs, const judging& j) {
    for (std::size_t i = 0; i < j.revalued.size() && i < recs.size(); ++i) {
        if (!j.revalued[i] || r["page"] != recs[i].page || r["offset"] != recs[i].offset) continue;
        std::size_t differ = 0;
        for (std::size_t c = 0; c < got.size() && c < want[i].size(); ++c) differ += got[c] != want[i][c];
        return got.size() == want[i].size() && differ == 1;
    }
    return false;
}

// Judges the salvaged rows: every row whose bytes are intact (on a page read)
// comes back once, in its place, with exactly its values; every row given is
// one the generator wrote or says which values are faulty.
verdict judge(const std::vector<json>& rows, const vektest::manifest& m, const std::vector<record_place>& recs,
              const std::vector<bool>& intact, const judging& j, bool with_index = true) {
    verdict v;
    std::map<std::string, std::size_t> by_values;  // any row written, deleted or not
    std::vector<values_t> want(m.rows.size());
    for (std::size_t i = 0; i < m.rows.size(); ++i) {
        want[i] = values_t(m.rows[i].values.begin(), m.rows[i].values.end());
        by_values[values_key(want[i])] = i;
    }
    std::vector<values_t> got;
    std::set<std::string> sound;               // values keys of the rows given without a fault
    std::map<std::string, std::size_t> times;  // values key -> rows given with those values
    std::map<std::pair<std::uint32_t, std::size_t>, std::vector<std::size_t>> at;  // place -> rows given there
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const json& r = rows[k];
        check_shape(r, with_index);
        if (testing::Test::HasFatalFailure()) return v;
        got.push_back(values_of(r, j.names));
        if (said_faulty(r)) {
            ++v.faulty;
            for (const auto& [name, word] : field(r, "faulty").items())
                EXPECT_TRUE(field(r["values"], name.c_str()).is_null())
                    << "a faulty value is given as a value: " << r.dump();
        } else {
            sound.insert(values_key(got.back()));
            EXPECT_TRUE(by_values.count(values_key(got.back())) || revalued_row(r, got.back(), want, recs, j))
                << "a row without faults that the generator did not write: " << r.dump();
        }
        ++times[values_key(got.back())];
        at[{r["page"].get<std::uint32_t>(), r["offset"].get<std::size_t>()}].push_back(k);
        if (j.read && r["found"] != "pointer" && r["found"] != "orphan") {
            EXPECT_TRUE(j.read->count(r["page"].get<std::uint32_t>())) << "a row of a page not read: " << r.dump();
        }
    }

    for (std::size_t i = 0; i < m.rows.size(); ++i) {
        const vektest::manifest_row& mr = m.rows[i];
        if (mr.deleted) continue;
        ++v.rows;
        const std::string key = values_key(want[i]);
        const bool exact = sound.count(key) > 0;
        if (exact) ++v.exact;
        const record_place& p = recs[i];
        // An intact row on a page read must come back; one given from
        // elsewhere (through a pointer, an orphan) must come back exactly too.
        const bool given = at.count({p.page, p.offset}) > 0;
        const bool required = (!j.read || j.read->count(p.page)) && j.pages_known;
        if (!intact[i] || (!required && !given)) {
            if (!exact && !intact[i]) ++v.changed;
            continue;
        }
        ++v.intact;
        if (!exact) ++v.not_found;
        SCOPED_TRACE("row " + std::to_string(mr.row) + " (page " + std::to_string(p.page) + ", offset " +
                     std::to_string(p.offset) + (mr.moved ? ", moved" : "") + ")");
        const auto here = at.find({p.page, p.offset});
        if (here == at.end()) {
            ADD_FAILURE() << "an intact row is not salvaged: " << values_text(want[i]);
            continue;
        }
        EXPECT_EQ(here->second.size(), 1u) << "a row is given more than once in its place";
        const json& r = rows[here->second.front()];
        EXPECT_EQ(values_text(got[here->second.front()]), values_text(want[i])) << r.dump();
        EXPECT_FALSE(said_faulty(r)) << r.dump();
        EXPECT_EQ(times[key], 1u) << "a row is given more than once";
        EXPECT_EQ(field(r, "rec_type"), mr.moved ? 4 : 0) << r.dump();
        const std::string found = r["found"];
        if (j.emptied.count(p.page)) {
            EXPECT_TRUE(found == "scan" || found == "freed-slot") << r.dump();
        }
        // A slot given is the row's own (a scanned row's, as the index tells it).
        if (found == "slot" || !field(r, "slot").is_null()) {
            EXPECT_EQ(field(r, "slot"), mr.rec_slot) << r.dump();
        }
        if (with_index && j.index_sound) {
            EXPECT_TRUE(indexed_expected(found, mr.moved, j.home_sound.empty() || j.home_sound[i],
                                          j.read ? std::optional<bool>(j.read->count(mr.home_page) > 0)
                                          : j.pages_known ? std::optional<bool>(true)
                                                          : std::nullopt)
                     .count(field(r, "indexed").get<std::string>()))
                << "found " << found << (mr.moved ? ", moved" : "") << ": " << r.dump();
            // The key is built when the description places every key part.
            if (j.key_required || r.contains("key")) {
                EXPECT_EQ(field(r, "key"), json(mr.texts)) << r.dump();
            }
        }
    }
    return v;
}

// --- the damage kinds vekgen offers -------------------------------------------------------

using vektest::damage_kind;

std::vector<damage_kind> damage_kinds() { return vektest::generator_damage_kinds(kind_options); }

// The forms of table a kind is tried on, in order: the built-in table with
// its horizontal key, then its vertical key (variable and graphic key parts).
const std::vector<std::vector<std::string>> table_forms = {{}, {"-k", "vertical"}};

// Row kinds name a row: a moved one first (its record is an overflow record
// on another page), else any written row the damage fits.
std::vector<std::string> row_candidates(const vektest::manifest& m) {
    std::vector<std::string> out;
    for (const auto& r : m.rows)
        if (r.moved && !r.deleted && out.size() < 3) out.push_back(std::to_string(r.row));
    for (std::size_t i = 17; i < m.rows.size() && out.size() < 60; i += 11)
        if (!m.rows[i].deleted) out.push_back(std::to_string(m.rows[i].row));
    return out;
}

// The damaged-page list vekscan wrote: its pages (none when there is no list).
std::set<std::uint32_t> dep_pages(const std::string& path) {
    std::set<std::uint32_t> out;
    if (!vektest::exists(path)) return out;
    const auto b = vektest::read_bytes(path);
    EXPECT_EQ(b.size(), 512u) << path;
    if (b.size() < 4) return out;
    const std::uint32_t count = vek::load_u32(vek::cbytes(b), 0);
    for (std::uint32_t i = 0; i < count && vek::fits(4 + 4 * std::size_t(i), 4, b.size()); ++i)
        out.insert(vek::load_u32(vek::cbytes(b), 4 + 4 * std::size_t(i)));
    return out;
}

std::string pages_text(const std::set<std::uint32_t>& s) {
    std::string t;
    for (const auto p : s) {
        if (!t.empty()) t += ',';
        t += std::to_string(p);
    }
    return t.empty() ? "none" : t;
}

class SalvageOfEachDamageKind : public testing::TestWithParam<damage_kind> {};

TEST_P(SalvageOfEachDamageKind, IntactRowsComeBackExactlyAndNoneIsInvented) {
    const damage_kind& k = GetParam();
    ASSERT_FALSE(k.name.empty()) << k.help;
    vektest::scratch_dir dir;

    // The clean table, and the damaged copy: the same table, then the damage.
    // A row kind names a row it fits; a kind that fits no table of these
    // options (a key without a variable part, say) is tried on the other
    // forms of table.
    table clean, dmg;
    vektest::run_result g;
    std::string applied;
    for (const auto& form : table_forms) {
        std::vector<std::string> args = kind_options;
        args.insert(args.end(), k.options.begin(), k.options.end());
        args.insert(args.end(), form.begin(), form.end());
        clean = generate(subdir(dir, "clean"), args);
        ASSERT_FALSE(HasFailure());
        std::vector<std::string> targets = {k.name};
        if (k.name.rfind("row-", 0) == 0) {
            targets.clear();
            for (const auto& row : row_candidates(clean.m)) targets.push_back(k.name + ":" + row);
        }
        for (const auto& target : targets) {
            std::vector<std::string> a = args;
            a.insert(a.end(), {"-D", target});
            if (try_generate(subdir(dir, "damaged"), a, dmg, g)) {
                applied = target;
                for (const auto& o : form) applied += " " + o;
                break;
            }
            ASSERT_EQ(g.status, 1) << g.err;  // the damage does not fit this table or row
        }
        if (!applied.empty()) break;
    }
    ASSERT_FALSE(applied.empty()) << "no table takes " << k.name << ": " << g.err;
    ASSERT_EQ(vektest::read_text(dmg.rows), vektest::read_text(clean.rows))
        << "the two tables differ but for the damage";
    ASSERT_FALSE(clean.m.columns.empty()) << "the manifest has no values (-V)";

    const auto clean_bytes = vektest::read_bytes(clean.dat);
    const std::vector<record_place> recs = records(clean.m, clean_bytes);
    const bool index_sound = vektest::read_bytes(dmg.inx) == vektest::read_bytes(clean.inx);
    const bool desc_on_page1 = std::find(k.options.begin(), k.options.end(), "-P") != k.options.end();
    judging j;
    j.names = position_names(clean.m.columns.size());
    j.index_sound = index_sound;
    j.home_sound = homes_sound(clean.m, clean_bytes, vektest::read_bytes(dmg.dat));
    j.key_required = description_sound(clean_bytes, vektest::read_bytes(dmg.dat), desc_on_page1);
    // A row kind that keeps each file sound changes one value of its row to another valid one.
    if (k.name.rfind("row-", 0) == 0 && k.help.find("each file sound") != std::string::npos) {
        j.revalued.assign(clean.m.rows.size(), false);
        j.revalued.at(std::stoul(applied.substr(applied.find(':') + 1))) = true;
    }

    // Salvage with the index; a damaged description is read from the clean
    // copy, and an index the damage made unreadable is done without.
    std::string index_note, copy_note;
    auto run_salvage = [&](const std::vector<std::string>& pages, bool& with_index, const char* label) {
        std::vector<std::string> a = pages;
        a.insert(a.end(), {"--format", "jsonl", "--index", dmg.inx});
        salvage_run s = salvage(dmg.dir, dmg.dat, a, clean.dat);
        with_index = true;
        if (s.status == 1 && !index_sound) {
            index_note = " (index not used: " + s.err.substr(0, s.err.find('\n')) + ")";
            a.resize(a.size() - 2);
            s = salvage(dmg.dir, dmg.dat, a, clean.dat);
            with_index = false;
        }
        if (s.description_from_copy) {
            copy_note += copy_note.empty() ? " (description from the clean copy: " : ", ";
            copy_note += label;
        }
        return s;
    };

    // Before any repair: every page.
    bool with_index = false;
    const salvage_run before = run_salvage({"--all"}, with_index, "before vekscan");
    ASSERT_EQ(before.status, 0) << before.err;
    verdict v1;
    {
        SCOPED_TRACE(applied + ", every page, before vekscan");
        v1 = judge(before.rows, clean.m, recs, intact_in(recs, vektest::read_bytes(dmg.dat)), j, with_index);
    }

    // The recovery procedure's vekscan: it empties the damaged pages and lists them.
    const auto scan = vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.rpt", signature, "0"}, dmg.dir);
    ASSERT_NE(scan.status, -1) << "vekscan was killed";
    const std::set<std::uint32_t> listed = dep_pages(dmg.dir + "/SQL00001.DEP");
    const std::vector<bool> intact = intact_in(recs, vektest::read_bytes(dmg.dat));
    j.emptied = listed;
    j.home_sound = homes_sound(clean.m, clean_bytes, vektest::read_bytes(dmg.dat));
    j.key_required = description_sound(clean_bytes, vektest::read_bytes(dmg.dat), desc_on_page1);

    const salvage_run after_all = run_salvage({"--all"}, with_index, "after");
    ASSERT_EQ(after_all.status, 0) << after_all.err;
    verdict v2;
    {
        SCOPED_TRACE(applied + ", every page, after vekscan");
        v2 = judge(after_all.rows, clean.m, recs, intact, j, with_index);
    }

    // The default pages: those of the list (else those that fail their checks).
    const salvage_run listed_run = run_salvage({}, with_index, "listed pages");
    ASSERT_EQ(listed_run.status, 0) << listed_run.err;
    verdict v3;
    {
        SCOPED_TRACE(applied + ", the listed pages, after vekscan");
        judging jl = j;
        // Without a list the pages read are those that still fail their checks.
        if (vektest::exists(dmg.dir + "/SQL00001.DEP"))
            jl.read = listed;
        else
            jl.pages_known = false;
        v3 = judge(listed_run.rows, clean.m, recs, intact, jl, with_index);
    }

    std::cout << "salvage " << applied << (copy_note.empty() ? "" : copy_note + ")") << index_note << ": "
              << describe(v1) << "; vekscan status " << scan.status << ", pages listed "
              << pages_text(listed) << ": every page " << describe(v2) << "; listed pages: " << listed_run.rows.size()
              << " rows given, " << v3.intact << " intact, " << v3.intact - v3.not_found << " exactly" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SalvageOfEachDamageKind, testing::ValuesIn(damage_kinds()), [](const auto& info) {
    std::string n;
    for (const char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return n.empty() ? std::string("none_listed") : n;
});

// --- a clean table ------------------------------------------------------------------------

TEST(SalvageOfACleanTable, EveryRowOnceThroughItsSlotAndKnownToTheIndex) {
    vektest::scratch_dir dir;
    const table t = generate(dir.path(), kind_options);
    ASSERT_FALSE(HasFailure());
    const auto bytes = vektest::read_bytes(t.dat);
    const auto recs = records(t.m, bytes);
    judging j;
    j.names = position_names(t.m.columns.size());
    j.index_sound = true;
    const salvage_run r = salvage(t.dir, t.dat, {"--all", "--format", "jsonl", "--index", t.inx});
    ASSERT_EQ(r.status, 0) << r.err;
    const verdict v = judge(r.rows, t.m, recs, intact_in(recs, bytes), j);
    EXPECT_EQ(v.exact, live_rows(t.m).size());
    EXPECT_EQ(r.rows.size(), live_rows(t.m).size());
    EXPECT_EQ(v.faulty, 0u);
    for (const json& row : r.rows) EXPECT_EQ(field(row, "found"), "slot") << row.dump();
    EXPECT_FALSE(r.err.empty()) << "no summary on standard error";

    // Without an index the rows carry neither `indexed` nor a key.
    const salvage_run plain = salvage(t.dir, t.dat, {"--all", "--format", "jsonl"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    const verdict p = judge(plain.rows, t.m, recs, intact_in(recs, bytes), j, false);
    EXPECT_EQ(p.exact, live_rows(t.m).size());

    // By default, with no damaged-page list, only pages that fail their checks are read: none here.
    const salvage_run none = salvage(t.dir, t.dat, {"--format", "jsonl"});
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_TRUE(none.rows.empty()) << none.out;
}

// --- which pages are read --------------------------------------------------------------------

// The rows reading the pages `read` gives: those whose record lies on a page
// read, through its slot, and the moved rows whose pointer record lies on a
// page read and whose overflow record does not, through the pointer.
void expect_rows_of_pages(const salvage_run& r, const table& t, const std::set<std::uint32_t>& read) {
    ASSERT_EQ(r.status, 0) << r.err;
    const auto bytes = vektest::read_bytes(t.dat);
    const auto recs = records(t.m, bytes);
    judging j;
    j.names = position_names(t.m.columns.size());
    j.index_sound = true;
    j.read = read;
    judge(r.rows, t.m, recs, intact_in(recs, bytes), j);
    std::map<std::string, const json*> by_key;
    for (const json& row : r.rows) by_key[values_key(values_of(row, j.names))] = &row;
    std::size_t expected = 0;
    for (std::size_t i = 0; i < t.m.rows.size(); ++i) {
        const auto& mr = t.m.rows[i];
        if (mr.deleted) continue;
        const bool direct = read.count(mr.rec_page) > 0;
        const bool through_pointer = mr.moved && !direct && read.count(mr.home_page) > 0;
        const auto it = by_key.find(values_key(values_t(mr.values.begin(), mr.values.end())));
        SCOPED_TRACE("row " + std::to_string(mr.row));
        if (!direct && !through_pointer) {
            EXPECT_EQ(it, by_key.end()) << "a row of a page not read: " << it->second->dump();
            continue;
        }
        ++expected;
        ASSERT_NE(it, by_key.end()) << "not salvaged";
        const json& row = *it->second;
        EXPECT_EQ(field(row, "page"), mr.rec_page) << row.dump();
        EXPECT_EQ(field(row, "found"), direct ? "slot" : "pointer") << row.dump();
        if (through_pointer) {
            EXPECT_EQ(field(row, "via"), json({{"page", mr.home_page}, {"slot", mr.home_slot}})) << row.dump();
            EXPECT_EQ(field(row, "indexed"), "pointer") << row.dump();
        }
    }
    EXPECT_EQ(r.rows.size(), expected);
    EXPECT_GT(expected, 0u) << "the case reads no row";
}

// A damaged-page list: the count, then the pages.
std::vector<std::uint8_t> dep_image(const std::vector<std::uint32_t>& pages) {
    std::vector<std::uint8_t> b(512, 0);
    vek::store_u32(vek::bytes(b), 0, std::uint32_t(pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i) vek::store_u32(vek::bytes(b), 4 + 4 * i, pages[i]);
    return b;
}

class SalvagePages : public testing::Test {
protected:
    void SetUp() override {
        t = generate(dir.path(), {"-n", "900", "-m", "10"});
        ASSERT_FALSE(HasFailure());
        // A home page with a pointer record to an overflow page of its own.
        for (const auto& r : t.m.rows)
            if (r.moved && !r.deleted && r.home_page >= 2 && r.rec_page != r.home_page) {
                home = r.home_page;
                overflow = r.rec_page;
                break;
            }
        ASSERT_NE(home, 0u) << "no moved row";
    }
    salvage_run run(std::vector<std::string> args) {
        args.insert(args.end(), {"--format", "jsonl", "--index", t.inx});
        return salvage(t.dir, t.dat, args);
    }
    vektest::scratch_dir dir;
    table t;
    std::uint32_t home = 0, overflow = 0;
};

TEST_F(SalvagePages, AListOfPagesAndRanges) {
    {
        SCOPED_TRACE("--pages HOME: its moved rows through their pointers");
        expect_rows_of_pages(run({"--pages", std::to_string(home)}), t, {home});
    }
    {
        SCOPED_TRACE("--pages HOME,OVERFLOW: a moved row once, through its own slot");
        expect_rows_of_pages(run({"--pages", std::to_string(home) + "," + std::to_string(overflow)}), t,
                             {home, overflow});
    }
    {
        SCOPED_TRACE("--pages 1,3-5");
        expect_rows_of_pages(run({"--pages", "1,3-5"}), t, {1, 3, 4, 5});
    }
}

TEST_F(SalvagePages, TheDamagedPageListNamedOrBesideTheTable) {
    vektest::scratch_dir other;
    const std::string list = other.file("pages.lst");
    vektest::write_bytes(list, dep_image({home, 5}));
    {
        SCOPED_TRACE("--dep FILE");
        expect_rows_of_pages(run({"--dep", list}), t, {home, 5});
    }
    vektest::write_bytes(t.dir + "/SQL00001.DEP", dep_image({3}));
    {
        SCOPED_TRACE("the list beside the table, by default");
        expect_rows_of_pages(run({}), t, {3});
    }
    {
        SCOPED_TRACE("--all reads every page whatever the list says");
        std::set<std::uint32_t> every;
        for (const auto& r : t.m.rows) every.insert(r.rec_page);
        expect_rows_of_pages(run({"--all"}), t, every);
    }
}

TEST(SalvageDefaultPages, WithoutAListThePagesThatFailTheirChecks) {
    vektest::scratch_dir dir;
    // Page 4's tail is torn: its slots and records are untouched.
    const table t = generate(dir.path(), {"-n", "900", "-m", "10", "-D", "lsn:4"});
    ASSERT_FALSE(HasFailure());
    expect_rows_of_pages(salvage(t.dir, t.dat, {"--format", "jsonl", "--index", t.inx}), t, {4});
}

// --- the forms --------------------------------------------------------------------------------

// A table of the test's own: a string wide enough for names joined by ", ",
// a fixed string, a decimal, a date and a nullable small integer.
const char* orders_schema =
    "column ID integer notnull\n"
    "column CODE char 8 notnull\n"
    "column NOTE varchar 80\n"
    "column PRICE decimal 9,2\n"
    "column DAY date\n"
    "column QTY smallint\n"
    "key ID CODE\n";
const std::vector<std::string> orders_names = {"ID", "CODE", "NOTE", "PRICE", "DAY", "QTY"};

// The orders table with one row's CODE holding a double and a single quote
// (`AB"1234'` for `AB-1234 `): the row's number.
struct quoted_table {
    vektest::scratch_dir dir;
    table t;
    std::size_t quoted = 0;  // index of the row in the manifest
};

void make_quoted(quoted_table& q) {
    vektest::write_text(q.dir.file("orders.schema"), orders_schema);
    q.t = generate(q.dir.path(), {"-n", "300", "-c", q.dir.file("orders.schema")});
    ASSERT_FALSE(testing::Test::HasFailure());
    ASSERT_EQ(q.t.m.columns, orders_names);
    auto bytes = vektest::read_bytes(q.t.dat);
    for (std::size_t i = 10; i < q.t.m.rows.size(); ++i) {
        const auto& mr = q.t.m.rows[i];
        if (mr.deleted || mr.moved || !mr.values[1] || mr.values[1]->size() != 8 || (*mr.values[1])[2] != '-' ||
            (*mr.values[1])[7] != ' ')
            continue;
        const record_place p = record_at(bytes, mr.rec_page, mr.rec_slot);
        ASSERT_TRUE(p.found);
        const std::string code = *mr.values[1];
        const auto at = std::search(p.bytes.begin(), p.bytes.end(), code.begin(), code.end());
        ASSERT_NE(at, p.bytes.end()) << "CODE not in its record";
        const std::uint64_t off = vek::page_offset(p.page) + p.offset + std::uint64_t(at - p.bytes.begin());
        vektest::patch(q.t.dat, off + 2, {'"'});
        vektest::patch(q.t.dat, off + 7, {'\''});
        // The tail keeps the log sequence number form, which covers no content: the page stays sound.
        q.t.m.rows[i].values[1]->at(2) = '"';
        q.t.m.rows[i].values[1]->at(7) = '\'';
        q.quoted = i;
        return;
    }
    FAIL() << "no row to quote";
}

// RFC 4180 records: fields separated by commas, a quoted field may hold
// commas, quotes (doubled) and line ends; every record ends with CR LF.
struct csv_field {
    std::string text;
    bool quoted = false;
};
using csv_record = std::vector<csv_field>;

std::vector<csv_record> parse_csv(const std::string& text, bool& ok) {
    std::vector<csv_record> out;
    ok = false;
    csv_record rec;
    csv_field f;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"' && f.text.empty() && !f.quoted) {
            f.quoted = true;
            for (++i;; ++i) {
                if (i >= text.size()) return out;
                if (text[i] != '"') {
                    f.text += text[i];
                    continue;
                }
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    f.text += '"';
                    ++i;
                    continue;
                }
                ++i;
                break;
            }
            if (i < text.size() && text[i] != ',' && text[i] != '\r') return out;
            continue;
        }
        if (c == ',') {
            rec.push_back(f);
            f = {};
            ++i;
            continue;
        }
        if (c == '\r') {
            if (i + 1 >= text.size() || text[i + 1] != '\n') return out;
            i += 2;
            rec.push_back(f);
            out.push_back(rec);
            rec.clear();
            f = {};
            continue;
        }
        if (c == '"' || c == '\n' || f.quoted) return out;  // a quote or bare line feed in an unquoted field
        f.text += c;
        ++i;
    }
    ok = rec.empty() && f.text.empty() && !f.quoted;  // the text ends with a record's CR LF
    return out;
}

std::vector<std::string> texts_of(const csv_record& r) {
    std::vector<std::string> out;
    for (const auto& f : r) out.push_back(f.text);
    return out;
}

// The manifest row of a salvaged row by its first column (the unique sequence).
const vektest::manifest_row* row_by_id(const vektest::manifest& m, const std::string& id) {
    for (const auto& r : m.rows)
        if (!r.deleted && r.values[0] == id) return &r;
    return nullptr;
}

TEST(SalvageForms, CsvQuotesWhatNeedsItAndNamesItsColumns) {
    quoted_table q;
    make_quoted(q);
    ASSERT_FALSE(HasFailure());
    const auto& m = q.t.m;
    const auto bytes = vektest::read_bytes(q.t.dat);
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "--schema" : "no schema");
        std::vector<std::string> args = {"--all", "--format", "csv", "--index", q.t.inx};
        if (named) args.insert(args.end(), {"--schema", q.dir.file("orders.schema")});
        const salvage_run r = salvage(q.t.dir, q.t.dat, args);
        ASSERT_EQ(r.status, 0) << r.err;
        bool ok = false;
        const auto recs = parse_csv(r.out, ok);
        ASSERT_TRUE(ok) << "not RFC 4180:\n" << r.out.substr(0, 2000);
        ASSERT_FALSE(recs.empty());
        // The header: the columns' names, then where and how each row was found.
        std::vector<std::string> header = named ? orders_names : position_names(orders_names.size());
        header.insert(header.end(), {"_page", "_slot", "_offset", "_found", "_faults", "_faulty", "_indexed", "_key"});
        EXPECT_EQ(texts_of(recs[0]), header);
        const std::size_t n = orders_names.size();
        std::size_t seen = 0, with_comma = 0, nulls = 0;
        bool quoted_seen = false;
        for (std::size_t k = 1; k < recs.size(); ++k) {
            const csv_record& rec = recs[k];
            ASSERT_EQ(rec.size(), header.size()) << "record " << k;
            const auto* mr = row_by_id(m, rec[0].text);
            ASSERT_NE(mr, nullptr) << "record " << k << ": no row " << rec[0].text;
            SCOPED_TRACE("row " + std::to_string(mr->row));
            ++seen;
            for (std::size_t c = 0; c < n; ++c) {
                const csv_field& f = rec[c];
                const auto& want = mr->values[c];
                // NULL is an empty bare field; text (strings, dates) is quoted, numbers are bare.
                EXPECT_EQ(f.text, want.value_or("")) << header[c];
                if (!want) {
                    EXPECT_FALSE(f.quoted) << header[c];
                    ++nulls;
                } else {
                    EXPECT_EQ(f.quoted, c == 1 || c == 2 || c == 4) << header[c];
                }
                if (f.text.find(',') != std::string::npos) ++with_comma;
            }
            // The quoted row's key (ID, CODE) is built from its values: the
            // index, which holds the key as written, does not know it.
            const bool quoted = mr == &m.rows[q.quoted];
            const record_place p = record_at(bytes, mr->rec_page, mr->rec_slot);
            EXPECT_EQ(texts_of(csv_record(rec.begin() + std::ptrdiff_t(n), rec.end())),
                      (std::vector<std::string>{std::to_string(mr->rec_page), std::to_string(mr->rec_slot),
                                                std::to_string(p.offset), "slot", "0", "", quoted ? "none" : "rid",
                                                mr->texts[0] + "\t" + (quoted ? *mr->values[1] : mr->texts[1])}));
            if (quoted) quoted_seen = true;
        }
        EXPECT_EQ(seen, live_rows(m).size());
        EXPECT_GT(with_comma, 0u) << "no value with a comma was written";
        EXPECT_GT(nulls, 0u) << "no NULL was written";
        EXPECT_TRUE(quoted_seen);
        // The quoted row's field lies in the text exactly as RFC 4180 writes it.
        const std::string code = *m.rows[q.quoted].values[1];
        std::string field_text = "\"";
        for (const char ch : code) field_text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        field_text += "\"";
        EXPECT_NE(r.out.find("," + field_text + ","), std::string::npos) << "CODE " << code << " as " << field_text;
    }
}

// One SQL value: NULL, DEFAULT, a number, a quoted string (quotes doubled)
// or a hexadecimal string (X'...').
struct sql_value {
    enum { null, fallback, number, string, hex } kind;
    std::string text;
};
struct sql_insert {
    std::string table;
    std::vector<std::string> columns;  // empty: no column list
    std::vector<sql_value> values;
};

// Parses INSERT INTO T [(A, B)] VALUES (v, v); statements, with comments;
// false on anything else.
bool parse_sql(const std::string& s, std::vector<sql_insert>& out) {
    std::size_t i = 0;
    // Blanks, and comment lines ("-- page 3 slot 1 ...").
    auto ws = [&] {
        for (;;) {
            while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            if (s.compare(i, 2, "--") == 0)
                i = std::min(s.find('\n', i), s.size());
            else if (s.compare(i, 2, "/*") == 0)
                i = std::min(s.find("*/", i), s.size() - 2) + 2;
            else
                return;
        }
    };
    auto word = [&](const std::string& w) {
        ws();
        if (s.compare(i, w.size(), w) != 0) return false;
        i += w.size();
        return true;
    };
    auto ident = [&] {
        ws();
        std::string n;
        while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_' || s[i] == '"'))
            n += s[i++];
        return n;
    };
    for (ws(); i < s.size(); ws()) {
        sql_insert ins;
        if (!word("INSERT INTO")) return false;
        ins.table = ident();
        ws();
        if (i < s.size() && s[i] == '(') {
            ++i;
            for (;;) {
                ins.columns.push_back(ident());
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ')') {
                    ++i;
                    break;
                }
                return false;
            }
        }
        if (!word("VALUES") || !word("(")) return false;
        for (;;) {
            ws();
            sql_value v{sql_value::null, ""};
            if (s.compare(i, 4, "NULL") == 0) {
                i += 4;
            } else if (s.compare(i, 7, "DEFAULT") == 0) {
                v.kind = sql_value::fallback;
                i += 7;
            } else if (i < s.size() && (s[i] == '\'' || s.compare(i, 2, "X'") == 0)) {
                v.kind = s[i] == 'X' ? sql_value::hex : sql_value::string;
                if (s[i] == 'X') ++i;
                for (++i;; ++i) {
                    if (i >= s.size()) return false;
                    if (s[i] == '\'') {
                        if (i + 1 < s.size() && s[i + 1] == '\'') {
                            v.text += '\'';
                            ++i;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    v.text += s[i];
                }
            } else {
                v.kind = sql_value::number;
                while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '+' ||
                                        s[i] == '.'))
                    v.text += s[i++];
                if (v.text.empty()) return false;
            }
            ins.values.push_back(v);
            ws();
            if (i < s.size() && s[i] == ',') {
                ++i;
                continue;
            }
            if (i < s.size() && s[i] == ')') {
                ++i;
                break;
            }
            return false;
        }
        if (!word(";")) return false;
        out.push_back(ins);
    }
    return true;
}

TEST(SalvageForms, SqlInsertsWithNamesQuotesDatesAndNull) {
    quoted_table q;
    make_quoted(q);
    ASSERT_FALSE(HasFailure());
    const auto& m = q.t.m;
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "--schema" : "no schema");
        std::vector<std::string> args = {"--all", "--format", "sql", "--table", "ORDERS"};
        if (named) args.insert(args.end(), {"--schema", q.dir.file("orders.schema")});
        const salvage_run r = salvage(q.t.dir, q.t.dat, args);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<sql_insert> ins;
        ASSERT_TRUE(parse_sql(r.out, ins)) << "not INSERT statements:\n" << r.out.substr(0, 2000);
        EXPECT_EQ(ins.size(), live_rows(m).size());
        std::size_t nulls = 0;
        bool quoted_seen = false;
        for (const auto& s : ins) {
            EXPECT_EQ(s.table, "ORDERS");
            if (named)
                EXPECT_EQ(s.columns, orders_names);
            else
                EXPECT_TRUE(s.columns.empty()) << "a column list without names";
            ASSERT_EQ(s.values.size(), orders_names.size());
            ASSERT_EQ(s.values[0].kind, sql_value::number);
            const auto* mr = row_by_id(m, s.values[0].text);
            ASSERT_NE(mr, nullptr) << s.values[0].text;
            for (std::size_t c = 0; c < orders_names.size(); ++c) {
                SCOPED_TRACE("row " + std::to_string(mr->row) + " column " + orders_names[c]);
                const auto& want = mr->values[c];
                if (!want) {
                    EXPECT_EQ(s.values[c].kind, sql_value::null);
                    ++nulls;
                    continue;
                }
                EXPECT_EQ(s.values[c].text, *want);
                // Strings and dates are quoted ('YYYY-MM-DD'); numbers (integers, decimals) are not.
                if (c == 1 || c == 2 || c == 4) {
                    EXPECT_EQ(s.values[c].kind, sql_value::string);
                }
                if (c == 0 || c == 3 || c == 5) {
                    EXPECT_EQ(s.values[c].kind, sql_value::number);
                }
            }
            if (mr == &m.rows[q.quoted]) quoted_seen = true;
        }
        EXPECT_GT(nulls, 0u) << "no NULL was written";
        EXPECT_TRUE(quoted_seen);
        const std::string code = *m.rows[q.quoted].values[1];
        std::string literal = "'";
        for (const char ch : code) literal += ch == '\'' ? std::string("''") : std::string(1, ch);
        literal += "'";
        EXPECT_NE(r.out.find(literal), std::string::npos) << "CODE " << code << " as " << literal;
    }
}

// --- faulty values -----------------------------------------------------------------------------

TEST(SalvageFaultyValues, SaidByColumnAndWithRawAsTheirBytesInHex) {
    vektest::scratch_dir dir;
    // A row from 40 on that has a date (ORDER_DATE, column 9) gets month 13.
    table t;
    vektest::run_result g;
    std::size_t row = 0;
    {
        const table plain = generate(dir.path(), {"-n", "300"});
        ASSERT_FALSE(HasFailure());
        for (std::size_t i = 40; i < plain.m.rows.size(); ++i)
            if (!plain.m.rows[i].deleted && plain.m.rows[i].values.size() > 8 && plain.m.rows[i].values[8]) {
                row = i;
                break;
            }
        ASSERT_NE(row, 0u);
    }
    ASSERT_TRUE(try_generate(dir.path(), {"-n", "300", "-D", "row-date:" + std::to_string(row)}, t, g)) << g.err;
    const auto& mr = t.m.rows[row];
    const std::string date = *mr.values[8];  // YYYY-MM-DD
    const auto names = position_names(t.m.columns.size());
    for (const bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "--raw" : "plain");
        std::vector<std::string> args = {"--pages", std::to_string(mr.rec_page), "--format", "jsonl"};
        if (raw) args.push_back("--raw");
        const salvage_run r = salvage(t.dir, t.dat, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const json* hit = nullptr;
        for (const json& x : r.rows)
            if (values_of(x, names)[0] == mr.values[0]) hit = &x;
        ASSERT_NE(hit, nullptr) << "the damaged row is not salvaged";
        EXPECT_EQ(field(*hit, "faults"), 1) << hit->dump();
        EXPECT_EQ(field(*hit, "faulty"), json({{"C9", "month"}})) << hit->dump();
        const values_t got = values_of(*hit, names);
        for (std::size_t c = 0; c < names.size(); ++c) {
            if (c == 8) continue;
            EXPECT_EQ(got[c], mr.values[c]) << names[c];
        }
        // The value is null; with --raw its bytes follow apart. A date's
        // bytes are packed decimal digits: their hex is YYYY13DD.
        EXPECT_TRUE(field(field(*hit, "values"), "C9").is_null()) << hit->dump();
        const std::string hex = date.substr(0, 4) + "13" + date.substr(8, 2);
        if (raw)
            EXPECT_EQ(field(*hit, "raw"), json({{"C9", hex}})) << hit->dump();
        else
            EXPECT_FALSE(hit->contains("raw")) << hit->dump();

        // CSV: the field empty, or with --raw 0x and the hex; SQL: NULL, or X'hex'.
        const std::string page = std::to_string(mr.rec_page);
        std::vector<std::string> csv_args = {"--pages", page};
        if (raw) csv_args.push_back("--raw");
        const salvage_run csv = salvage(t.dir, t.dat, csv_args);
        bool ok = false;
        const auto recs = parse_csv(csv.out, ok);
        ASSERT_TRUE(ok) << csv.out.substr(0, 500);
        const auto at =
            std::find_if(recs.begin(), recs.end(), [&](const csv_record& rec) { return rec[0].text == *mr.values[0]; });
        ASSERT_NE(at, recs.end()) << csv.out.substr(0, 500);
        EXPECT_EQ((*at)[8].text, raw ? "0x" + hex : "");
        EXPECT_FALSE((*at)[8].quoted);
        // The row says which column is faulty and why.
        EXPECT_EQ((*at)[t.m.columns.size() + 5].text, "C9:month");
        std::vector<std::string> sql_args = {"--pages", page, "--format", "sql"};
        if (raw) sql_args.push_back("--raw");
        const salvage_run sql = salvage(t.dir, t.dat, sql_args);
        std::vector<sql_insert> ins;
        ASSERT_TRUE(parse_sql(sql.out, ins)) << sql.out.substr(0, 500);
        const auto st = std::find_if(ins.begin(), ins.end(),
                                     [&](const sql_insert& x) { return x.values[0].text == *mr.values[0]; });
        ASSERT_NE(st, ins.end());
        EXPECT_EQ(st->values[8].kind, raw ? sql_value::hex : sql_value::null);
        if (raw) {
            EXPECT_EQ(st->values[8].text, hex);
        }
    }
}

// --- the output file ---------------------------------------------------------------------------

TEST(SalvageOutput, AFileOfTheRowsAndTheNamesItRefuses) {
    vektest::scratch_dir dir;
    const table t = generate(dir.path(), {"-n", "300", "-m", "5"});
    ASSERT_FALSE(HasFailure());
    vektest::scratch_dir elsewhere;
    const std::string out = elsewhere.file("rows.jsonl");
    const salvage_run r = salvage(t.dir, t.dat, {"--all", "--format", "jsonl", "--out", out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::vector<json> rows;
    std::istringstream in(vektest::read_text(out));
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) rows.push_back(json::parse(line));
    const auto bytes = vektest::read_bytes(t.dat);
    const auto recs = records(t.m, bytes);
    judging j;
    j.names = position_names(t.m.columns.size());
    EXPECT_EQ(judge(rows, t.m, recs, intact_in(recs, bytes), j, false).exact, live_rows(t.m).size());

    ASSERT_EQ(::mkdir(elsewhere.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(t.dat.c_str(), elsewhere.file("link.txt").c_str()), 0);
    vektest::write_text(elsewhere.file("old.txt"), "kept\n");
    struct refusal {
        const char* what;
        std::string name;
        int status;  // 2: refused before anything is read; 1: it cannot be written
    };
    const std::vector<refusal> refusals = {
        {"the data file", t.dat, 2},
        {"the data file by another name", t.dir + "/./SQL00001.DAT", 2},
        {"a link to the data file", elsewhere.file("link.txt"), 2},
        {"the index file", t.inx, 2},
        {"a name of a storage file", elsewhere.file("rows.DAT"), 2},
        {"a directory", elsewhere.file("sub"), 1},
    };
    for (const refusal& c : refusals) {
        SCOPED_TRACE(c.what);
        const auto before = vektest::snapshot(elsewhere.path());
        const salvage_run x = salvage(t.dir, t.dat, {"--all", "--format", "jsonl", "--index", t.inx, "--out", c.name});
        EXPECT_EQ(x.status, c.status) << x.err;
        EXPECT_NE(x.err.find("vekrecover"), std::string::npos) << x.err;
        EXPECT_EQ(x.out, "");
        EXPECT_EQ(vektest::snapshot(elsewhere.path()), before);
    }
    EXPECT_EQ(vektest::read_bytes(t.dat), bytes);
    // A file that is not a regular one, such as /dev/null, is written as it is.
    EXPECT_EQ(salvage(t.dir, t.dat, {"--all", "--out", "/dev/null"}).status, 0);
}

// --- statuses ----------------------------------------------------------------------------------

TEST(SalvageStatus, UnreadableFilesAndBadCommandLines) {
    vektest::scratch_dir dir;
    const table t = generate(dir.path(), {"-n", "300"});
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(::mkdir(dir.file("SQL00002.DAT").c_str(), 0755), 0);
    struct status_case {
        const char* what;
        std::string dat;
        std::vector<std::string> args;
        int status;
    };
    const std::vector<status_case> cases = {
        {"a data file that does not exist", dir.file("SQL00009.DAT"), {"--all"}, 1},
        {"a data file that is a directory", dir.file("SQL00002.DAT"), {"--all"}, 1},
        {"an index file that does not exist", t.dat, {"--all", "--index", dir.file("none.INX")}, 1},
        {"a damaged-page list that does not exist", t.dat, {"--dep", dir.file("none.DEP")}, 1},
        {"a schema that does not exist", t.dat, {"--all", "--schema", dir.file("none.schema")}, 1},
        {"an unknown format", t.dat, {"--all", "--format", "xml"}, 2},
        {"a page list that is no list", t.dat, {"--pages", "three"}, 2},
        {"a page range that ends before it starts", t.dat, {"--pages", "5-3"}, 2},
        {"two ways of choosing pages", t.dat, {"--all", "--pages", "3"}, 2},
        {"an unknown option", t.dat, {"--all", "--frobnicate"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const salvage_run r = salvage(t.dir, c.dat, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find("vekrecover"), std::string::npos) << "no reason given";
    }
    const auto r = vektest::run(vektest::program("vekrecover"), {"salvage"});
    EXPECT_EQ(r.status, 2) << "no data file: " << r.err;
}

TEST(SalvageStatus, NoDescriptionWithoutASoundCopyToDescribeFrom) {
    vektest::scratch_dir dir;
    const table clean = generate(subdir(dir, "clean"), {"-n", "600", "-m", "5"});
    const table dmg = generate(subdir(dir, "damaged"), {"-n", "600", "-m", "5", "-D", "zero:0"});
    ASSERT_FALSE(HasFailure());
    const std::vector<std::string> args = {"--all", "--format", "jsonl"};
    const salvage_run without = salvage(dmg.dir, dmg.dat, args);
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("--describe-from"), std::string::npos) << "no hint at --describe-from: " << without.err;
    EXPECT_EQ(without.out, "");

    std::vector<std::string> from = args;
    from.insert(from.end(), {"--describe-from", clean.dat});
    const salvage_run with = salvage(dmg.dir, dmg.dat, from);
    ASSERT_EQ(with.status, 0) << with.err;
    const auto recs = records(clean.m, vektest::read_bytes(clean.dat));
    judging j;
    j.names = position_names(clean.m.columns.size());
    const verdict v = judge(with.rows, clean.m, recs, intact_in(recs, vektest::read_bytes(dmg.dat)), j, false);
    EXPECT_EQ(v.exact, live_rows(clean.m).size());  // page 0 holds no row

    // A copy that cannot describe the table either.
    from.back() = dmg.dat;
    EXPECT_EQ(salvage(dmg.dir, dmg.dat, from).status, 1);
    from.back() = dir.file("none.DAT");
    EXPECT_EQ(salvage(dmg.dir, dmg.dat, from).status, 1);
}

}  // namespace
