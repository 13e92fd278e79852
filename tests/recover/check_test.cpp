// SPDX-License-Identifier: Apache-2.0
// vekrecover check on generated tables, judged against what vekgen says it
// wrote: its manifest (every row's home page and slot, whether it was moved
// or deleted, its key texts) and the damage it was asked for.
//
// The expected faults come from a picture of the two files built from the
// manifest: the index's entries (in key order, each naming a place and
// holding a key) and the live rows (each at a place, with its key). Each
// damage is applied to that picture as the damage kind's help describes it;
// the faults follow from the picture alone: an entry naming no live row is
// dangling, a place named by more than one entry a duplicate, an entry whose
// key is not its row's a key difference, a row that no entry names unindexed.
//
// Sound tables of several shapes report nothing and leave their directory as
// it was but for the reports directory; every agreement damage kind is found
// at its place while both verifiers end 0; the lost cluster after vekscan
// repairs the page numbers; data page damage before and after vekscan; the
// JSON document, --max-faults and --index; directory mode.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/e2e.hpp"
#include "support/manifest.hpp"

using json = nlohmann::json;

namespace {

using texts = std::vector<std::string>;

struct place {
    std::uint32_t page = 0, slot = 0;
    auto operator<=>(const place&) const = default;
};

std::string text(place p) { return "page " + std::to_string(p.page) + " slot " + std::to_string(p.slot); }

std::string joined(const texts& t) {
    std::string s;
    for (std::size_t i = 0; i < t.size(); ++i) s += (i ? " | " : "") + t[i];
    return s;
}

// --- schemas ----------------------------------------------------------------------------

// Every column type, a key of ten parts over most of them (a decimal first,
// a time, a timestamp, graphic and variable graphic parts).
const char* rich_schema =
    "column ID decimal 9,0 notnull\n"
    "column NAME varchar 30 notnull\n"
    "column DAY date\n"
    "column AT time null\n"
    "column STAMP timestamp notnull\n"
    "column EVEN decimal 8,2 notnull\n"
    "column CODE char 4 notnull\n"
    "column NOTE longvarchar null\n"
    "column G vargraphic 10 null\n"
    "column GF graphic 4 null\n"
    "column F float null\n"
    "column S smallint null\n"
    "key ID NAME DAY AT STAMP EVEN CODE G GF S\n";

// Two not-nullable integers: by its type alone the key's first part could
// lie on either, so only the schema's key line places it (on B).
const char* twin_schema =
    "column A integer notnull\n"
    "column B integer notnull\n"
    "column NAME varchar 20 notnull\n"
    "column OTHER varchar 20\n"
    "column DAY date\n"
    "key B NAME DAY\n";

// --- tables -----------------------------------------------------------------------------

struct table {
    bool ok = false;
    std::string dir, dat, inx, summary;
    vektest::manifest m;
};

std::string subdir(const std::string& parent, const std::string& name) {
    const std::string p = parent + "/" + name;
    ::mkdir(p.c_str(), 0755);
    return p;
}

std::string schema_file(const vektest::scratch_dir& s, const char* name, const char* body) {
    const std::string f = s.file(name);
    vektest::write_text(f, body);
    return f;
}

// vekgen writes table `token` (default 1) into `dir`, its manifest beside
// the directory (never in it).
table generate(const std::string& dir, const std::vector<std::string>& opts, int token = 1) {
    table t;
    t.dir = dir;
    char stem[16];
    std::snprintf(stem, sizeof stem, "SQL%05d", token);
    t.dat = dir + "/" + stem + ".DAT";
    t.inx = dir + "/" + stem + ".INX";
    const std::string rows = dir + "." + stem + ".rows";
    std::vector<std::string> args{"-f", "-t", std::to_string(token), "-M", rows};
    args.insert(args.end(), opts.begin(), opts.end());
    args.push_back(dir);
    const auto r = vektest::run(vektest::program("vekgen"), args);
    t.summary = r.out + r.err;
    if (r.status != 0) return t;
    t.m = vektest::read_manifest(rows);
    t.ok = true;
    return t;
}

std::vector<const vektest::manifest_row*> live_rows(const vektest::manifest& m) {
    std::vector<const vektest::manifest_row*> out;
    for (const auto& r : m.rows)
        if (!r.deleted) out.push_back(&r);
    return out;
}

place home(const vektest::manifest_row& r) { return {r.home_page, r.home_slot}; }

// The page a damage was applied to, as vekgen's summary names it (KIND@inx:P).
std::optional<std::uint32_t> damaged_page(const std::string& summary) {
    static const std::regex at(R"(@(?:inx|dat):(\d+))");
    std::smatch m;
    if (!std::regex_search(summary, m, at)) return std::nullopt;
    return std::uint32_t(std::stoul(m[1]));
}

std::vector<std::string> with_damage(std::vector<std::string> opts, const std::string& damage) {
    opts.insert(opts.end(), {"-D", damage});
    return opts;
}

// --- the picture of a table and its index -----------------------------------------------

struct picture {
    std::vector<std::pair<place, texts>> entries;  // in key order
    std::map<place, texts> rows;                   // the live rows at the place their slot lies
};

// A sound table: each live row has one entry naming its home, with its key.
picture sound_picture(const vektest::manifest& m) {
    picture p;
    for (const auto* r : live_rows(m)) {
        p.entries.push_back({home(*r), r->texts});
        p.rows[home(*r)] = r->texts;
    }
    return p;
}

struct expected {
    std::map<std::string, std::uint64_t> counts{{"dangling", 0}, {"duplicate", 0}, {"unindexed", 0}, {"key", 0}};
    std::multiset<std::string> cases;
};

// One fault as text. Of a duplicate only the place is kept: which of the
// entries naming it is the second depends on the order they are read in.
std::string case_text(const std::string& kind, place p, const texts& row, const texts& entry) {
    std::string s = kind + " " + text(p);
    if (kind == "duplicate") return s;
    if (!row.empty()) s += "; row " + joined(row);
    if (!entry.empty()) s += "; entry " + joined(entry);
    return s;
}

expected faults_of(const picture& p) {
    expected e;
    std::map<place, std::size_t> named;
    for (const auto& [at, key] : p.entries) {
        const auto row = p.rows.find(at);
        if (++named[at] > 1) {
            ++e.counts["duplicate"];
            e.cases.insert(case_text("duplicate", at, {}, {}));
        }
        if (row == p.rows.end()) {
            ++e.counts["dangling"];
            e.cases.insert(case_text("dangling", at, {}, key));
        } else if (row->second != key) {
            ++e.counts["key"];
            e.cases.insert(case_text("key", at, row->second, key));
        }
    }
    for (const auto& [at, key] : p.rows)
        if (!named.count(at)) {
            ++e.counts["unindexed"];
            e.cases.insert(case_text("unindexed", at, key, {}));
        }
    return e;
}

// --- running check ----------------------------------------------------------------------

struct check_run {
    int status = -1;
    std::string out, err;
    json doc;  // with --json
};

check_run check(const std::vector<std::string>& args, const std::string& cwd = "") {
    std::vector<std::string> a{"check"};
    a.insert(a.end(), args.begin(), args.end());
    const auto r = vektest::run(vektest::program("vekrecover"), a, cwd);
    check_run c{r.status, r.out, r.err, json()};
    if (std::find(args.begin(), args.end(), "--json") != args.end()) {
        c.doc = json::parse(r.out, nullptr, false);
        if (c.doc.is_discarded()) ADD_FAILURE() << "not a JSON document:\n" << r.out << r.err;
    }
    return c;
}

// The table checked with every case shown.
check_run check_all(const table& t, std::vector<std::string> extra = {}) {
    std::vector<std::string> a{t.dat, "--json", "--max-faults", "1000000"};
    a.insert(a.end(), extra.begin(), extra.end());
    return check(a);
}

texts strings(const json& j) {
    texts t;
    if (j.is_array())
        for (const json& x : j) t.push_back(x.is_string() ? x.get<std::string>() : x.dump());
    return t;
}

// The index's faults in the text form of case_text.
std::multiset<std::string> found_cases(const json& ix) {
    std::multiset<std::string> s;
    for (const json& c : ix["first_faults"])
        s.insert(case_text(c["kind"].get<std::string>(), {c["page"].get<std::uint32_t>(), c["slot"].get<std::uint32_t>()},
                           strings(c.value("row_key", json::array())), strings(c.value("entry_key", json::array()))));
    return s;
}

std::string listed(const std::multiset<std::string>& s) {
    std::string out;
    for (const auto& x : s) out += "  " + x + "\n";
    return out.empty() ? "  (none)\n" : out;
}

// The one index's cross-check held to the picture: its counts of entries,
// rows and each fault kind, and every fault at its place with its keys.
void judge(const check_run& c, const picture& p) {
    ASSERT_TRUE(c.doc.is_object()) << c.out << c.err;
    ASSERT_EQ(c.doc["indexes"].size(), 1u) << c.doc.dump(1);
    const json& ix = c.doc["indexes"][0];
    ASSERT_FALSE(ix.contains("error")) << ix.dump(1);
    const expected e = faults_of(p);
    EXPECT_EQ(ix["entries"].get<std::uint64_t>(), p.entries.size());
    EXPECT_EQ(ix["rows"].get<std::uint64_t>(), p.rows.size());
    EXPECT_EQ(ix["rows_whose_key_cannot_be_built"].get<std::uint64_t>(), 0u);
    EXPECT_TRUE(ix["unplaced_parts"].empty()) << ix["unplaced_parts"].dump();
    for (const auto& [kind, n] : e.counts) EXPECT_EQ(ix["faults"][kind].get<std::uint64_t>(), n) << kind;
    std::uint64_t total = 0;
    for (const auto& [kind, n] : e.counts) total += n;
    EXPECT_EQ(ix["fault_count"].get<std::uint64_t>(), total);
    EXPECT_EQ(ix["sound"].get<bool>(), total == 0);
    EXPECT_EQ(found_cases(ix), e.cases) << "expected:\n" << listed(e.cases) << "found:\n" << listed(found_cases(ix));
    EXPECT_EQ(c.status, total ? 1 : 0) << c.out;
}

// Both verifiers ran and ended 0.
void verifiers_sound(const check_run& c) {
    for (const char* v : {"vektblverify", "vekidxverify"}) {
        ASSERT_TRUE(c.doc["verifiers"].contains(v)) << c.doc.dump(1);
        EXPECT_EQ(c.doc["verifiers"][v]["status"], 0) << v;
        EXPECT_EQ(c.doc["verifiers"][v]["sound"], true) << v;
    }
}

// The "what" of every dangling case.
std::set<std::string> dangling_whats(const check_run& c) {
    std::set<std::string> s;
    for (const json& ix : c.doc["indexes"])
        for (const json& f : ix["first_faults"])
            if (f["kind"] == "dangling") s.insert(f.value("what", ""));
    return s;
}

// What changed in a directory between two snapshots, by name.
std::string changes(const vektest::dir_state& before, const vektest::dir_state& after) {
    std::string out;
    for (const auto& [name, what] : before) {
        const auto a = after.find(name);
        if (a == after.end()) out += " removed " + name + ";";
        else if (a->second != what) out += " changed " + name + ";";
    }
    for (const auto& [name, what] : after)
        if (!before.count(name)) out += " added " + name + ";";
    return out;
}

// The directory as before but for the reports directories named (made by
// this check or by one run before it); no file of it has a second name
// left in a reports directory.
void only_reports_added(vektest::dir_state before, const std::string& dir, const std::set<std::string>& reports) {
    vektest::dir_state after = vektest::snapshot(dir);
    for (const std::string& r : reports) {
        EXPECT_EQ(after[r], "directory") << "no reports directory " << r;
        after.erase(r);
        before.erase(r);
        for (const auto& [name, what] : vektest::snapshot(dir + "/" + r)) {
            std::string upper = name;
            for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_FALSE(upper.ends_with(".DAT") || upper.ends_with(".INX") || upper.ends_with(".EIX"))
                << name << " left in the reports directory " << r;
        }
    }
    EXPECT_EQ(changes(before, after), "") << "check changed the directory " << dir;
    for (const auto& [name, what] : after) {
        struct stat st {};
        if (::lstat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            EXPECT_EQ(st.st_nlink, 1u) << name << " still has another name";
        }
    }
}

void only_reports_added(const vektest::dir_state& before, const std::string& dir, const std::string& reports) {
    only_reports_added(before, dir, std::set<std::string>{reports});
}

// =========================================================================================
// 1. Sound tables
// =========================================================================================

struct shape {
    const char* name;
    std::vector<std::string> opts;   // vekgen; "RICH" and "TWIN" stand for the schema texts' paths
    std::vector<std::string> extra;  // check; the same stand-ins
};

const std::vector<shape> sound_shapes = {
    {"built-in", {"-n", "600"}, {}},
    {"moved and deleted rows", {"-n", "600", "-m", "10", "-d", "5"}, {}},
    {"vertical key, mixed tails", {"-n", "600", "-m", "10", "-d", "5", "-k", "vertical", "-T", "mixed"}, {}},
    {"description on page 1, checksum tails, a signature",
     {"-n", "400", "-m", "5", "-d", "5", "-P", "-T", "checksum", "-S", "4711"},
     {"--sig", "4711"}},
    {"one leaf", {"-n", "30", "-d", "5"}, {}},
    {"three levels with dummy high keys", {"-n", "30000", "-m", "5", "-d", "5", "-H", "-k", "vertical"}, {}},
    {"every type, a key of ten parts", {"-n", "500", "-m", "10", "-d", "5", "-c", "RICH"}, {"--schema", "RICH"}},
    {"a key part placed by the schema", {"-n", "400", "-m", "10", "-d", "5", "-c", "TWIN"}, {"--schema", "TWIN"}},
};

TEST(CheckSound, GeneratedTablesReportNothingAndKeepTheirDirectory) {
    vektest::scratch_dir s;
    const std::string rich = schema_file(s, "rich.schema", rich_schema), twin = schema_file(s, "twin.schema", twin_schema);
    auto stand_in = [&](std::vector<std::string> v) {
        for (auto& x : v) x = x == "RICH" ? rich : x == "TWIN" ? twin : x;
        return v;
    };
    int n = 0;
    for (const shape& sh : sound_shapes) {
        SCOPED_TRACE(sh.name);
        std::string name(1, 't');  // appended to: GCC 12 misreads "t" + ... as an overlapping copy
        name += std::to_string(++n);
        const table t = generate(subdir(s.path(), name), stand_in(sh.opts));
        ASSERT_TRUE(t.ok) << t.summary;
        const auto before = vektest::snapshot(t.dir);
        const check_run c = check_all(t, stand_in(sh.extra));
        verifiers_sound(c);
        judge(c, sound_picture(t.m));
        EXPECT_EQ(c.doc["rows"].get<std::uint64_t>(), live_rows(t.m).size());
        EXPECT_TRUE(c.doc["failures"].empty()) << c.doc["failures"].dump();
        only_reports_added(before, t.dir, "SQL00001.check");

        std::vector<std::string> text_args{t.dat};
        for (const std::string& x : stand_in(sh.extra)) text_args.push_back(x);
        const check_run text = check(text_args, t.dir);
        EXPECT_EQ(text.status, 0) << text.out << text.err;
        EXPECT_NE(text.out.find("index 1: " + std::to_string(live_rows(t.m).size()) + " entries"), std::string::npos)
            << text.out;
        EXPECT_NE(text.out.find("they agree"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("Verdict: sound"), std::string::npos) << text.out;
    }
}

// The signature is the one the table verifier is given: the wrong one is a
// verifier's fault, though the index agrees with the table.
TEST(CheckSound, TheSignatureReachesTheTableVerifier) {
    vektest::scratch_dir s;
    const table t = generate(s.path(), {"-n", "300", "-S", "4711"});
    ASSERT_TRUE(t.ok) << t.summary;
    const check_run wrong = check_all(t);  // --sig 0
    EXPECT_EQ(wrong.status, 1) << wrong.out;
    EXPECT_EQ(wrong.doc["verifiers"]["vektblverify"]["status"], 4);
    EXPECT_EQ(wrong.doc["indexes"][0]["sound"], true);
    EXPECT_EQ(check_all(t, {"--sig", "4711"}).status, 0);
}

// Without an index (the meta index lists none, or there is no index file)
// there is nothing to cross-check: the table verifier alone runs, the
// verdict is sound, and the text says the cross-check was left out.
TEST(CheckSound, WithoutAnIndexTheCrossCheckIsSkippedAndSaidSo) {
    vektest::scratch_dir s;
    const table t = generate(s.path(), {"-n", "300", "-k", "none"});
    ASSERT_TRUE(t.ok) << t.summary;
    const std::regex skipped(R"((no index|lists no index|without an index|no index file)[^\n]*|cross-check[^\n]*(skipped|left out|not run))",
                             std::regex::icase);
    for (const bool remove_inx : {false, true}) {
        SCOPED_TRACE(remove_inx ? "no index file" : "the meta index lists no index");
        if (remove_inx) std::remove(t.inx.c_str());
        const auto before = vektest::snapshot(t.dir);
        const check_run c = check_all(t);
        EXPECT_EQ(c.status, 0) << c.out;
        EXPECT_TRUE(c.doc["indexes"].empty()) << c.doc.dump(1);
        EXPECT_EQ(c.doc["verifiers"]["vektblverify"]["status"], 0);
        EXPECT_EQ(c.doc["verifiers"].contains("vekidxverify"), !remove_inx);
        only_reports_added(before, t.dir, "SQL00001.check");
        const check_run text = check({t.dat});
        EXPECT_EQ(text.status, 0);
        EXPECT_TRUE(std::regex_search(text.out, skipped)) << "the text does not say the cross-check was skipped:\n"
                                                          << text.out;
    }
}

// An index its verifier renames (a bad node type): the rename happens to the
// second name in the reports directory; beside the table the index keeps its
// name and bytes, no .EIX appears; a second check reuses the reports.
TEST(CheckSound, AFaultyIndexIsNeverRenamedBesideTheTable) {
    vektest::scratch_dir s;
    for (const char* kind : {"ix-nodetype", "ix-zero", "ix-rvlen"}) {
        SCOPED_TRACE(kind);
        const table t = generate(subdir(s.path(), kind), {"-n", "600", "-m", "10", "-d", "5", "-D", kind});
        ASSERT_TRUE(t.ok) << t.summary;
        const auto before = vektest::snapshot(t.dir);
        for (int round = 0; round < 2; ++round) {
            const check_run c = check_all(t);
            EXPECT_EQ(c.doc["verifiers"]["vekidxverify"]["status"], 4) << c.out;
            EXPECT_NE(c.status, 0) << c.out;
            only_reports_added(before, t.dir, "SQL00001.check");
            EXPECT_FALSE(vektest::exists(t.dir + "/SQL00001.EIX"));
            EXPECT_FALSE(vektest::read_text(t.dir + "/SQL00001.check/idxverify.rpt").empty());
        }
    }
}

// A reports directory that a check did not make is refused, and nothing is
// written into it.
TEST(CheckSound, AForeignReportsDirectoryIsRefused) {
    vektest::scratch_dir s;
    const table t = generate(subdir(s.path(), "t"), {"-n", "200"});
    ASSERT_TRUE(t.ok) << t.summary;
    for (const std::string& reports : {t.dir, s.path(), s.file("afile")}) {
        SCOPED_TRACE(reports);
        vektest::write_text(s.file("afile"), "x");
        const auto table_before = vektest::snapshot(t.dir), outer_before = vektest::snapshot(s.path());
        const check_run c = check({t.dat, "--reports", reports});
        EXPECT_EQ(c.status, 2) << c.out << c.err;
        EXPECT_EQ(vektest::snapshot(t.dir), table_before);
        EXPECT_EQ(vektest::snapshot(s.path()), outer_before);
    }
}

// A reports directory given relative to the current directory: the
// verifiers run there and their reports are kept there, for one table and
// for a directory of tables.
TEST(CheckSound, ARelativeReportsDirectoryIsTheCurrentDirectorys) {
    vektest::scratch_dir s;
    const table t = generate(subdir(s.path(), "t"), {"-n", "300", "-d", "5"});
    ASSERT_TRUE(t.ok) << t.summary;
    const auto before = vektest::snapshot(t.dir);
    const check_run one = check({"t/SQL00001.DAT", "--reports", "kept", "--json"}, s.path());
    EXPECT_EQ(one.status, 0) << one.out << one.err;
    EXPECT_TRUE(one.doc["failures"].empty()) << one.doc["failures"].dump();
    EXPECT_TRUE(vektest::exists(s.file("kept/tblverify.rpt")));
    EXPECT_TRUE(vektest::exists(s.file("kept/idxverify.rpt")));
    EXPECT_EQ(changes(before, vektest::snapshot(t.dir)), "");

    const check_run all = check({"t", "--reports", "gathered", "--json", "-j", "2"}, s.path());
    EXPECT_EQ(all.status, 0) << all.out << all.err;
    ASSERT_EQ(all.doc["tables"].size(), 1u) << all.doc.dump(1);
    EXPECT_EQ(all.doc["tables"][0]["status"], 0) << all.doc.dump(1);
    EXPECT_TRUE(vektest::exists(s.file("gathered/SQL00001/tblverify.rpt")));
    EXPECT_EQ(changes(before, vektest::snapshot(t.dir)), "");
}

// The verifiers run on second names of the table's files in the reports
// directory: a reports directory that is the table's own (one a check made,
// where the table's files were put later) must not take the table's files'
// names. The files stay, byte for byte.
TEST(CheckSound, TheTablesOwnDirectoryIsNeverItsReportsDirectory) {
    vektest::scratch_dir s;
    const table t = generate(subdir(s.path(), "t"), {"-n", "300"});
    ASSERT_TRUE(t.ok) << t.summary;
    const std::string shared = s.file("shared");
    ASSERT_EQ(check({t.dat, "--reports", shared}).status, 0);  // a check made it
    for (const char* f : {"SQL00001.DAT", "SQL00001.INX"})
        vektest::write_bytes(shared + "/" + f, vektest::read_bytes(t.dir + "/" + f));
    const auto before = vektest::snapshot(shared);
    const check_run c = check({shared + "/SQL00001.DAT", "--reports", shared});
    for (const char* f : {"SQL00001.DAT", "SQL00001.INX"}) {
        ASSERT_TRUE(vektest::exists(shared + "/" + f)) << f << " was removed:\n" << c.out << c.err;
        EXPECT_EQ(vektest::read_bytes(shared + "/" + f), vektest::read_bytes(t.dir + "/" + f)) << f;
    }
    // The index beside its own reports directory, the table elsewhere.
    const std::string inx_dir = subdir(s.path(), "inx");
    ASSERT_EQ(check({t.dat, "--reports", inx_dir + "/made"}).status, 0);
    vektest::write_bytes(inx_dir + "/made/SQL00001.INX", vektest::read_bytes(t.inx));
    check({t.dat, inx_dir + "/made/SQL00001.INX", "--reports", inx_dir + "/made"});
    ASSERT_TRUE(vektest::exists(inx_dir + "/made/SQL00001.INX")) << "the index was removed";
    EXPECT_EQ(vektest::read_bytes(inx_dir + "/made/SQL00001.INX"), vektest::read_bytes(t.inx));
}

// =========================================================================================
// 2. Agreement damage: each file sound on its own
// =========================================================================================

struct layout {
    const char* name;
    std::vector<std::string> opts;
};

const std::vector<layout> layouts = {
    {"horizontal key", {"-n", "600", "-m", "10", "-d", "5"}},
    {"vertical key", {"-n", "600", "-m", "10", "-d", "5", "-k", "vertical", "-s", "7"}},
    {"one leaf", {"-n", "30", "-d", "10", "-s", "3"}},
};

// The first free slot of the data file: the home of the deleted row that
// lies first.
place first_free_slot(const vektest::manifest& m) {
    std::optional<place> p;
    for (const auto& r : m.rows)
        if (r.deleted && (!p || home(r) < *p)) p = home(r);
    return p.value_or(place{});
}

// The first leaf of the table index, as vekgen names it when it damages it.
std::uint32_t first_leaf(const std::string& dir, const std::vector<std::string>& opts) {
    const table t = generate(dir, with_damage(opts, "ix-drop"));
    EXPECT_TRUE(t.ok) << t.summary;
    return damaged_page(t.summary).value_or(0);
}

// Each index damage kind, at the first leaf's key N (from 1): the picture's
// entries of the leaf are the first live rows in key order.
TEST(CheckAgreement, IndexDamageKindsAreFoundWhereTheManifestSays) {
    vektest::scratch_dir s;
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string dir = subdir(s.path(), "t");
        const std::uint32_t leaf = first_leaf(dir, l.opts);
        ASSERT_NE(leaf, 0u);
        const table sound = generate(dir, l.opts);
        ASSERT_TRUE(sound.ok) << sound.summary;
        const std::size_t live = live_rows(sound.m).size();
        ASSERT_GT(live, 6u);

        struct damage {
            std::string kind;
            std::size_t key;  // N, from 1
        };
        std::vector<damage> damages = {{"ix-rid", 1}, {"ix-rid", 5}, {"ix-dangling", 1}, {"ix-dangling", 4},
                                       {"ix-drop", 1}, {"ix-drop", 6}};
        for (const damage& d : damages) {
            const std::string arg = d.kind + ":" + std::to_string(leaf) + "," + std::to_string(d.key);
            SCOPED_TRACE(arg);
            const table t = generate(dir, with_damage(l.opts, arg));
            ASSERT_TRUE(t.ok) << t.summary;
            picture p = sound_picture(t.m);
            const std::size_t k = d.key - 1;
            if (d.kind == "ix-rid") p.entries[k].first = p.entries[k + 1].first;
            if (d.kind == "ix-dangling") p.entries[k].first = first_free_slot(t.m);
            if (d.kind == "ix-drop") p.entries.erase(p.entries.begin() + std::ptrdiff_t(k));
            const check_run c = check_all(t);
            verifiers_sound(c);
            judge(c, p);
            if (d.kind == "ix-dangling") {
                EXPECT_EQ(dangling_whats(c), std::set<std::string>{"it names a free slot"});
            }
        }
        // The default is the first leaf's key 1.
        for (const char* kind : {"ix-rid", "ix-dangling", "ix-drop"}) {
            SCOPED_TRACE(kind);
            const table t = generate(dir, with_damage(l.opts, kind));
            ASSERT_TRUE(t.ok) << t.summary;
            EXPECT_EQ(damaged_page(t.summary), leaf) << t.summary;
            EXPECT_EQ(check_all(t).doc["indexes"][0]["fault_count"].get<std::uint64_t>(),
                      std::string(kind) == "ix-drop" ? 1u : std::string(kind) == "ix-rid" ? 3u : 2u);
        }
    }
}

// The last key of a leaf names the row of the key before it: the row it
// names has the right entry too, read first. The wrong entry's key is not the
// row's, which is a key difference however the entries are ordered.
TEST(CheckAgreement, ASecondEntryWithAnotherRowsKeyIsAKeyDifference) {
    vektest::scratch_dir s;
    const std::vector<std::string> opts = {"-n", "30", "-d", "10", "-s", "3"};  // the root is the only leaf
    const std::string dir = subdir(s.path(), "t");
    const table sound = generate(dir, opts);
    ASSERT_TRUE(sound.ok) << sound.summary;
    const std::size_t live = live_rows(sound.m).size();
    const std::uint32_t leaf = first_leaf(dir, opts);
    const table t = generate(dir, with_damage(opts, "ix-rid:" + std::to_string(leaf) + "," + std::to_string(live)));
    ASSERT_TRUE(t.ok) << t.summary;
    picture p = sound_picture(t.m);
    p.entries[live - 1].first = p.entries[live - 2].first;
    const check_run c = check_all(t);
    verifiers_sound(c);
    judge(c, p);
}

// row-key changes the row's first key column by one: the entry at its home
// keeps the manifest's key, the row's first key part is one off, the other
// parts as they were; a moved row is found through its pointer record.
TEST(CheckAgreement, RowKeyIsAKeyDifferenceAtTheRowsHome) {
    vektest::scratch_dir s;
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.name);
        const std::string dir = subdir(s.path(), "t");
        const table sound = generate(dir, l.opts);
        ASSERT_TRUE(sound.ok) << sound.summary;
        std::vector<const vektest::manifest_row*> rows;
        const auto live = live_rows(sound.m);
        rows.push_back(live[3]);
        for (const auto* r : live)
            if (r->moved) {
                rows.push_back(r);
                break;
            }
        rows.push_back(live.back());
        for (const auto* r : rows) {
            SCOPED_TRACE("row " + std::to_string(r->row) + (r->moved ? " (moved)" : ""));
            const table t = generate(dir, with_damage(l.opts, "row-key:" + std::to_string(r->row)));
            ASSERT_TRUE(t.ok) << t.summary;
            const check_run c = check_all(t);
            verifiers_sound(c);
            const json& ix = c.doc["indexes"][0];
            EXPECT_EQ(c.status, 1);
            EXPECT_EQ(ix["fault_count"], 1) << ix.dump(1);
            ASSERT_EQ(ix["first_faults"].size(), 1u) << ix.dump(1);
            const json& f = ix["first_faults"][0];
            EXPECT_EQ(f["kind"], "key");
            EXPECT_EQ(f["page"], r->home_page);
            EXPECT_EQ(f["slot"], r->home_slot);
            EXPECT_EQ(strings(f["entry_key"]), r->texts);
            const texts row = strings(f["row_key"]);
            ASSERT_EQ(row.size(), r->texts.size());
            const long long was = std::stoll(r->texts[0]), now = std::stoll(row[0]);
            EXPECT_EQ(std::llabs(now - was), 1) << row[0] << " for " << r->texts[0];
            for (const auto* other : live) EXPECT_NE(other->texts[0], row[0]) << "row " << other->row << " has the value";
            EXPECT_TRUE(std::equal(row.begin() + 1, row.end(), r->texts.begin() + 1)) << joined(row);
        }
    }
}

// On the table whose key's first part lies on the second of two integer
// columns the key part is placed by the schema only: without it the part is
// said to be left out; with it the changed row is found.
TEST(CheckAgreement, TheSchemaPlacesAKeyPartTheTypesCannot) {
    vektest::scratch_dir s;
    const std::string twin = schema_file(s, "twin.schema", twin_schema);
    const std::vector<std::string> opts = {"-n", "400", "-m", "10", "-d", "5", "-c", twin};
    const std::string dir = subdir(s.path(), "t");
    const table sound = generate(dir, opts);
    ASSERT_TRUE(sound.ok) << sound.summary;
    const auto* r = live_rows(sound.m)[10];
    const table t = generate(dir, with_damage(opts, "row-key:" + std::to_string(r->row)));
    ASSERT_TRUE(t.ok) << t.summary;

    const check_run blind = check_all(t);
    ASSERT_EQ(blind.doc["indexes"].size(), 1u);
    EXPECT_EQ(blind.doc["indexes"][0]["unplaced_parts"], json::parse(R"([{"part": 1, "type": "integer"}])"));
    const check_run text = check({t.dat});
    EXPECT_NE(text.out.find("key part 1 (integer) cannot be placed on a column"), std::string::npos) << text.out;

    const check_run c = check_all(t, {"--schema", twin});
    verifiers_sound(c);
    const json& ix = c.doc["indexes"][0];
    EXPECT_EQ(ix["parts"], json::parse(R"([{"part": 1, "column": 2, "name": "B"}, {"part": 2, "column": 3, "name": "NAME"},
                                           {"part": 3, "column": 5, "name": "DAY"}])"));
    EXPECT_EQ(ix["faults"]["key"], 1) << ix.dump(1);
    ASSERT_EQ(ix["first_faults"].size(), 1u);
    EXPECT_EQ(ix["first_faults"][0]["page"], r->home_page);
    EXPECT_EQ(ix["first_faults"][0]["slot"], r->home_slot);
    EXPECT_EQ(strings(ix["first_faults"][0]["entry_key"]), r->texts);

    // In a directory each table is checked from its own directory: a schema
    // named relative to the current directory places the part all the same.
    const check_run all = check({"t", "--schema", "twin.schema", "--json", "-j", "1"}, s.path());
    ASSERT_EQ(all.doc["tables"].size(), 1u) << all.out;
    const json& d = all.doc["tables"][0]["details"];
    ASSERT_EQ(d["indexes"].size(), 1u) << d.dump(1);
    EXPECT_TRUE(d["indexes"][0]["unplaced_parts"].empty()) << d["indexes"][0].dump(1);
    EXPECT_EQ(d["indexes"][0]["faults"]["key"], 1) << d["indexes"][0].dump(1);
    EXPECT_EQ(all.status, 1);

    // A schema that cannot be read is a check that cannot run, as for salvage:
    // the key part it was given to place is not silently left out.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{t.dat, "--schema", s.file("none.schema"), "--json"},
          std::vector<std::string>{t.dir, "--schema", s.file("none.schema"), "--json"}}) {
        SCOPED_TRACE(args[0]);
        const check_run c = check(args);
        EXPECT_EQ(c.status, 2) << c.out << c.err;
    }
}

// A lost cluster: pages 4 and 5 change places, and vekscan (request flag 4)
// takes each page's number as it lies, so both verifiers are content; the
// rows of the two pages now lie on the other page, at their own slots.
TEST(CheckAgreement, ALostClusterLeavesRowsOutOfPlaceThatTheVerifiersAccept) {
    vektest::scratch_dir s;
    const table t = generate(s.path(), {"-n", "600", "-m", "10", "-D", "cluster:4"});
    ASSERT_TRUE(t.ok) << t.summary;
    std::size_t on4 = 0, on5 = 0;
    for (const auto& r : t.m.rows) {
        // The two pages hold home slots only: no overflow record moves with them.
        ASSERT_FALSE(r.moved && (r.rec_page == 4 || r.rec_page == 5)) << "row " << r.row;
        on4 += !r.deleted && r.home_page == 4;
        on5 += !r.deleted && r.home_page == 5;
    }
    ASSERT_GT(on4, 0u);
    ASSERT_GT(on5, 0u);
    ASSERT_NE(on4, on5) << "pick a seed whose pages 4 and 5 hold different numbers of rows";
    // Before the repair the table verifier sees the pages' numbers out of place.
    EXPECT_EQ(check_all(t).doc["verifiers"]["vektblverify"]["status"], 4);
    const auto scan = vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.rpt", "0", "4"}, s.path());
    ASSERT_NE(scan.status, -1) << scan.err;

    picture p = sound_picture(t.m);
    p.rows.clear();
    for (const auto* r : live_rows(t.m)) {
        place at = home(*r);
        if (at.page == 4 || at.page == 5) at.page = at.page == 4 ? 5 : 4;
        p.rows[at] = r->texts;
    }
    const check_run c = check_all(t);
    verifiers_sound(c);
    judge(c, p);
    EXPECT_GT(c.doc["indexes"][0]["faults"]["key"].get<std::uint64_t>(), 0u);
}

// The cross-check runs on worker threads (VEK_THREADS, else the cores): the
// counts and the cases shown, in their order, are those of one thread, on a
// table whose faults lie in stretches of both files far apart.
TEST(CheckAgreement, OneThreadAndManyFindTheSame) {
    vektest::scratch_dir s;
    const table t = generate(s.path(), {"-n", "30000", "-m", "5", "-d", "5", "-D", "zero:100", "-D", "zero:700",
                                        "-D", "ix-rid"});
    ASSERT_TRUE(t.ok) << t.summary;
    picture p = sound_picture(t.m);
    p.entries[0].first = p.entries[1].first;
    for (const auto* r : live_rows(t.m))
        if (r->home_page == 100 || r->rec_page == 100 || r->home_page == 700 || r->rec_page == 700) p.rows.erase(home(*r));
    std::optional<json> first;
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(std::string("VEK_THREADS=") + threads);
        ::setenv("VEK_THREADS", threads, 1);
        const check_run all = check_all(t);
        judge(all, p);
        check_run few = check({t.dat, "--json", "--max-faults", "3"});
        ::unsetenv("VEK_THREADS");
        ASSERT_TRUE(few.doc.is_object());
        few.doc.erase("seconds");
        if (first) EXPECT_EQ(few.doc, *first);
        else first = few.doc;
    }
}

// =========================================================================================
// Data damage that breaks the agreement
// =========================================================================================

TEST(CheckDataDamage, EntriesOfRowsThePageNoLongerHoldsAreDangling) {
    vektest::scratch_dir s;
    const std::vector<std::string> opts = {"-n", "600", "-m", "10", "-d", "5"};
    const std::string dir = subdir(s.path(), "t");
    const table sound = generate(dir, opts);
    ASSERT_TRUE(sound.ok) << sound.summary;
    const auto live = live_rows(sound.m);
    // A slot of page 1 holding a row, and a page of overflow records.
    place slot_row{};
    std::uint32_t overflow = 0;
    for (const auto* r : live) {
        if (r->home_page == 1 && slot_row.page == 0) slot_row = home(*r);
        if (r->moved && overflow == 0) overflow = r->rec_page;
    }
    ASSERT_EQ(slot_row.page, 1u);
    ASSERT_NE(overflow, 0u);
    ASSERT_NE(overflow, 1u);

    struct damage {
        std::string name, kind;
        bool scan;            // vekscan repairs the table before the check
        std::uint32_t page;   // the rows whose home or record lies here are gone
        std::optional<place> slot;  // only this row is gone
        std::string what;     // the dangling cases' description
    };
    const std::string slotoff = "slotoff:1," + std::to_string(slot_row.slot);
    const std::vector<damage> damages = {
        {"zero", "zero", false, 1, {}, "no such slot (the page has 0)"},
        {"uninit", "uninit", false, 1, {}, "no such slot (the page has 0)"},
        {"an overflow page zero", "zero:" + std::to_string(overflow), false, overflow, {},
         "it names a pointer record to no slot"},
        {"slotoff", slotoff, false, 0, slot_row, "it names a slot whose offset lies outside the block"},
        {"slotoff, vekscan", slotoff, true, 1, {}, "it names a slot discarded by a repair"},
        {"rectype, vekscan", "rectype", true, 1, {}, "it names a slot discarded by a repair"},
        {"zero, vekscan", "zero", true, 1, {}, "no such slot (the page has 0)"},
    };
    for (const damage& d : damages) {
        SCOPED_TRACE(d.name);
        const table t = generate(dir, with_damage(opts, d.kind));
        ASSERT_TRUE(t.ok) << t.summary;
        if (d.scan) {
            const auto scan = vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.rpt", "0", "0"}, t.dir);
            ASSERT_EQ(scan.status, 4) << "vekscan found nothing to repair: " << scan.out << scan.err;
            std::remove((t.dir + "/scan.rpt").c_str());
        }
        picture p = sound_picture(t.m);
        std::size_t gone = 0;
        for (const auto* r : live_rows(t.m)) {
            const bool lost = d.slot ? home(*r) == *d.slot : r->home_page == d.page || r->rec_page == d.page;
            if (lost) p.rows.erase(home(*r)), ++gone;
        }
        ASSERT_GT(gone, 0u);
        const check_run c = check_all(t);
        judge(c, p);
        EXPECT_EQ(c.doc["indexes"][0]["faults"]["dangling"].get<std::uint64_t>(), gone);
        EXPECT_EQ(dangling_whats(c), std::set<std::string>{d.what});
        EXPECT_EQ(c.doc["verifiers"]["vekidxverify"]["status"], 0);
    }
}

// =========================================================================================
// 3. The JSON document, --max-faults, --index
// =========================================================================================

TEST(CheckOptions, TheJsonDocumentSaysWhatWasChecked) {
    vektest::scratch_dir s;
    const std::string dir = subdir(s.path(), "t");
    const table t = generate(dir, {"-n", "600", "-m", "10", "-d", "5", "-D", "ix-drop:3,2"});
    ASSERT_TRUE(t.ok) << t.summary;
    const std::string out = s.file("check.json");
    const check_run c = check({t.dat, "--json", "--out", out});
    ASSERT_TRUE(c.doc.is_object());
    const json& d = c.doc;
    EXPECT_EQ(d["version"], 1);
    EXPECT_EQ(d["data_file"], t.dat);
    EXPECT_EQ(d["index_file"], t.inx);
    std::smatch pages;
    ASSERT_TRUE(std::regex_search(t.summary, pages, std::regex(R"(SQL00001\.DAT (\d+) pages)"))) << t.summary;
    EXPECT_EQ(d["pages"], std::stoi(pages[1]));
    EXPECT_EQ(d["rows"].get<std::uint64_t>(), live_rows(t.m).size());
    EXPECT_EQ(d["status"], 1);
    EXPECT_EQ(c.status, 1);
    EXPECT_TRUE(d["failures"].empty());
    EXPECT_GE(d["seconds"].get<double>(), 0.0);
    EXPECT_EQ(d["reports"], dir + "/SQL00001.check");
    for (const char* v : {"vektblverify", "vekidxverify"}) {
        const std::string report = d["verifiers"][v]["report"].get<std::string>();
        EXPECT_EQ(report.rfind(dir + "/SQL00001.check/", 0), 0u) << report;
        EXPECT_TRUE(vektest::exists(report)) << report;
    }
    verifiers_sound(c);
    ASSERT_EQ(d["indexes"].size(), 1u);
    const json& ix = d["indexes"][0];
    EXPECT_EQ(ix["iid"], 1);
    EXPECT_EQ(ix["root_page"], 2);  // vekgen's index root
    // The built-in key ORDER_ID PART_CODE ORDER_DATE QTY: columns 1, 2, 9 and 6.
    EXPECT_EQ(ix["parts"], json::parse(R"([{"part": 1, "column": 1, "name": "C1"}, {"part": 2, "column": 2, "name": "C2"},
                                           {"part": 3, "column": 9, "name": "C9"}, {"part": 4, "column": 6, "name": "C6"}])"));
    const auto* dropped = live_rows(t.m)[1];
    EXPECT_EQ(ix["faults"], json::parse(R"({"dangling": 0, "duplicate": 0, "unindexed": 1, "key": 0})"));
    EXPECT_EQ(ix["first_faults"], json::array({json{{"kind", "unindexed"}, {"page", dropped->home_page},
                                                    {"slot", dropped->home_slot}, {"row_key", dropped->texts}}}));

    // --out holds the same document.
    json written = json::parse(vektest::read_text(out), nullptr, false);
    ASSERT_FALSE(written.is_discarded());
    written.erase("seconds");
    json shown = d;
    shown.erase("seconds");
    EXPECT_EQ(written, shown);

    // The text says the same.
    const check_run said = check({t.dat});
    EXPECT_EQ(said.status, 1);
    EXPECT_NE(said.out.find("1 rows without an entry"), std::string::npos) << said.out;
    EXPECT_NE(said.out.find(text(home(*dropped)) + "; row key " + joined(dropped->texts)), std::string::npos)
        << said.out;
    EXPECT_NE(said.out.find("Verdict: faults found"), std::string::npos) << said.out;
}

// The cases of each kind shown are at most --max-faults (default 10); the
// counts are every fault whatever it is.
TEST(CheckOptions, MaxFaultsLimitsTheCasesOfEachKindNotTheCounts) {
    vektest::scratch_dir s;
    const table t = generate(s.path(), {"-n", "600", "-m", "10", "-D", "cluster:4"});
    ASSERT_TRUE(t.ok) << t.summary;
    ASSERT_NE(vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.rpt", "0", "4"}, s.path()).status, -1);
    const json all = check_all(t).doc["indexes"][0];
    std::map<std::string, std::uint64_t> counts;
    for (const auto& [kind, n] : all["faults"].items()) counts[kind] = n.get<std::uint64_t>();
    ASSERT_GT(counts["key"], 10u);
    ASSERT_GT(counts["dangling"] + counts["unindexed"], 0u);
    const std::multiset<std::string> every = found_cases(all);
    for (const std::optional<int> limit : std::vector<std::optional<int>>{std::nullopt, 0, 1, 2, 10}) {
        SCOPED_TRACE(limit ? "--max-faults " + std::to_string(*limit) : "the default");
        std::vector<std::string> args{t.dat, "--json"};
        if (limit) args.insert(args.end(), {"--max-faults", std::to_string(*limit)});
        const check_run c = check(args);
        EXPECT_EQ(c.status, 1);
        const json& ix = c.doc["indexes"][0];
        EXPECT_EQ(ix["faults"], all["faults"]);
        std::map<std::string, std::uint64_t> shown;
        for (const json& f : ix["first_faults"]) ++shown[f["kind"].get<std::string>()];
        for (const auto& [kind, n] : counts)
            EXPECT_EQ(shown[kind], std::min<std::uint64_t>(n, std::uint64_t(limit.value_or(10)))) << kind;
        for (const auto& x : found_cases(ix)) EXPECT_TRUE(every.count(x)) << x;

        // The text lists the same cases under each count.
        std::vector<std::string> text_args{t.dat};
        if (limit) text_args.insert(text_args.end(), {"--max-faults", std::to_string(*limit)});
        const check_run text = check(text_args);
        std::size_t lines = 0;
        std::istringstream in(text.out);
        for (std::string line; std::getline(in, line);) lines += line.rfind("      page ", 0) == 0;
        EXPECT_EQ(lines, ix["first_faults"].size()) << text.out;
    }
}

// --index checks one index; one the meta index does not list cannot be
// checked (2), nor can a command line check reads wrongly.
TEST(CheckOptions, IndexSelectionAndBadCommandLines) {
    vektest::scratch_dir s;
    const table t = generate(subdir(s.path(), "t"), {"-n", "300", "-D", "ix-drop"});
    ASSERT_TRUE(t.ok) << t.summary;
    const table none = generate(subdir(s.path(), "n"), {"-n", "300", "-k", "none"});
    ASSERT_TRUE(none.ok) << none.summary;

    const check_run one = check({t.dat, "--json", "--index", "1"});
    EXPECT_EQ(one.status, 1);
    ASSERT_EQ(one.doc["indexes"].size(), 1u);
    EXPECT_EQ(one.doc["indexes"][0]["faults"]["unindexed"], 1);
    EXPECT_EQ(check({t.dat, "--json", "--all-indexes"}).doc["indexes"], check({t.dat, "--json"}).doc["indexes"]);

    for (const auto& [dat, iid] : std::vector<std::pair<std::string, std::string>>{{t.dat, "2"}, {t.dat, "0"},
                                                                                   {none.dat, "1"}}) {
        SCOPED_TRACE(dat + " --index " + iid);
        const check_run c = check({dat, "--json", "--index", iid});
        EXPECT_EQ(c.status, 2) << c.out << c.err;
        EXPECT_EQ(c.doc["status"], 2);
        ASSERT_FALSE(c.doc["failures"].empty());
        EXPECT_NE(c.doc["failures"].dump().find("index " + iid + " is not listed in the meta index"), std::string::npos)
            << c.doc["failures"].dump();
    }

    const std::vector<std::vector<std::string>> bad = {
        {t.dat, "--index", "x"},
        {t.dat, "--index", "70000"},
        {t.dat, "--index", "1", "--all-indexes"},
        {t.dat, "--max-faults", "-1"},
        {t.dat, "--max-faults", "many"},
        {t.dat, "--sig", "4294967296"},
        {s.file("none.DAT")},
        {t.dat, "--out", t.dat},
        {t.dat, "--out", t.inx},
        {"/dev/null"},
    };
    for (const auto& args : bad) {
        SCOPED_TRACE(joined(args));
        const auto before = vektest::snapshot(t.dir);
        const check_run c = check(args);
        EXPECT_EQ(c.status, 2) << c.out << c.err;
        EXPECT_FALSE(c.err.empty());
        EXPECT_EQ(vektest::snapshot(t.dir), before);
    }
}

// =========================================================================================
// 4. A directory of tables
// =========================================================================================

struct dir_verdict {
    int status = -1;
    std::map<std::string, std::string> tables;  // file name: status, each verifier, the cross-check
};

dir_verdict verdicts(const json& doc) {
    dir_verdict v;
    v.status = doc.value("status", -1);
    for (const json& row : doc["tables"]) {
        const std::string name = row["data_file"].get<std::string>();
        v.tables[name.substr(name.rfind('/') + 1)] =
            std::to_string(row["status"].get<int>()) + " " + row.value("vektblverify", "-") + " " +
            row.value("vekidxverify", "-") + " " + row["cross_check"].get<std::string>();
    }
    return v;
}

const std::vector<std::vector<std::string>> directory_tables = {
    {"-n", "600", "-m", "10", "-d", "5"},
    {"-n", "500", "-k", "vertical", "-d", "5"},
    {"-n", "800", "-m", "20", "-P", "-s", "5"},
    {"-n", "300", "-k", "none"},
    {"-n", "30"},
};

TEST(CheckDirectory, TheSummaryListsEveryTableWithTheWorstStatus) {
    vektest::scratch_dir s;
    const std::string dir = subdir(s.path(), "tables");
    std::vector<table> tables;
    for (std::size_t i = 0; i < directory_tables.size(); ++i) {
        tables.push_back(generate(dir, directory_tables[i], int(i + 1)));
        ASSERT_TRUE(tables.back().ok) << tables.back().summary;
    }
    vektest::write_text(dir + "/notes.txt", "not a table\n");
    vektest::write_text(dir + "/SQL0001.DAT", "not a table name either\n");
    const auto pristine = vektest::snapshot(dir);

    auto run_dir = [&](const std::vector<std::string>& extra) {
        std::vector<std::string> a{dir, "--json"};
        a.insert(a.end(), extra.begin(), extra.end());
        return check(a);
    };
    std::set<std::string> report_dirs;
    for (std::size_t i = 1; i <= directory_tables.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "SQL%05zu.check", i);
        report_dirs.insert(name);
    }
    auto reports_only = [&](const vektest::dir_state& before) { only_reports_added(before, dir, report_dirs); };

    // All sound.
    const check_run sound = run_dir({"-j", "4"});
    EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    const dir_verdict sv = verdicts(sound.doc);
    EXPECT_EQ(sv.status, 0);
    ASSERT_EQ(sv.tables.size(), directory_tables.size()) << sound.doc.dump(1);
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::string name = tables[i].dat.substr(dir.size() + 1);
        const bool indexed = i != 3;
        EXPECT_EQ(sv.tables.at(name), indexed ? "0 sound sound sound" : "0 sound sound none") << name;
    }
    for (const json& row : sound.doc["tables"]) {
        const std::string name = row["data_file"].get<std::string>();
        const table* t = nullptr;
        for (const table& x : tables)
            if (x.dat == name) t = &x;
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(row["details"]["status"], 0);
        if (!row["details"]["indexes"].empty()) {
            EXPECT_EQ(row["rows"].get<std::uint64_t>(), live_rows(t->m).size()) << name;
        }
    }
    EXPECT_EQ(sound.doc["version"], 1);
    EXPECT_EQ(sound.doc["jobs"], 4);
    EXPECT_EQ(sound.doc["directory"], dir);
    reports_only(pristine);

    // Table 1 damaged in a data page, table 2 in its agreement.
    tables[0] = generate(dir, with_damage(directory_tables[0], "zero"), 1);
    ASSERT_TRUE(tables[0].ok) << tables[0].summary;
    tables[1] = generate(dir, with_damage(directory_tables[1], "ix-drop"), 2);
    ASSERT_TRUE(tables[1].ok) << tables[1].summary;
    const auto damaged = vektest::snapshot(dir);
    std::optional<dir_verdict> first;
    for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        const check_run c = run_dir({"-j", jobs});
        EXPECT_EQ(c.status, 1) << c.out << c.err;
        const dir_verdict v = verdicts(c.doc);
        EXPECT_EQ(v.status, 1);
        EXPECT_EQ(v.tables.at("SQL00001.DAT"), "1 faults sound faults");
        EXPECT_EQ(v.tables.at("SQL00002.DAT"), "1 sound sound faults");
        EXPECT_EQ(v.tables.at("SQL00003.DAT"), "0 sound sound sound");
        EXPECT_EQ(v.tables.at("SQL00004.DAT"), "0 sound sound none");
        EXPECT_EQ(v.tables.at("SQL00005.DAT"), "0 sound sound sound");
        EXPECT_EQ(c.doc["jobs"], std::stoi(jobs));
        for (const json& row : c.doc["tables"]) {
            if (row["data_file"] == tables[1].dat) {
                EXPECT_EQ(row["details"]["indexes"][0]["faults"]["unindexed"], 1) << row.dump(1);
            }
        }
        if (first) {
            EXPECT_EQ(v.tables, first->tables);
        }
        first = v;
        reports_only(damaged);
    }

    // The text: a line per table, the verdict.
    const check_run text = check({dir, "-j", "2"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find("Check of 5 tables in " + dir + " (2 workers)"), std::string::npos) << text.out;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        const std::string name = tables[i].dat.substr(dir.size() + 1);
        const std::regex line("(^|\\n)" + std::regex_replace(name, std::regex(R"(\.)"), R"(\.)") + " [^\\n]*(sound|faults|none)");
        EXPECT_TRUE(std::regex_search(text.out, line)) << name << "\n" << text.out;
    }
    EXPECT_NE(text.out.find("Verdict: some table has faults"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("notes.txt"), std::string::npos);

    // --out writes the document, --reports gathers the reports elsewhere.
    const std::string reports = s.file("reports"), out = s.file("dir.json");
    const check_run gathered = check({dir, "-j", "3", "--reports", reports, "--out", out});
    EXPECT_EQ(gathered.status, 1);
    const json written = json::parse(vektest::read_text(out), nullptr, false);
    ASSERT_FALSE(written.is_discarded());
    EXPECT_EQ(verdicts(written).tables, first->tables);
    for (std::size_t i = 1; i <= tables.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/SQL%05zu/tblverify.rpt", i);
        EXPECT_TRUE(vektest::exists(reports + name)) << name;
    }
}

// A table whose check cannot run (no table description) makes the
// directory's status 2, the others keep their verdicts.
TEST(CheckDirectory, ATableThatCannotBeCheckedEndsTheDirectoryWithTwo) {
    vektest::scratch_dir s;
    ASSERT_TRUE(generate(s.path(), {"-n", "300"}, 1).ok);
    ASSERT_TRUE(generate(s.path(), {"-n", "300", "-D", "tdesc-missing"}, 2).ok);
    ASSERT_TRUE(generate(s.path(), {"-n", "300", "-D", "row-key:5"}, 3).ok);
    for (const char* jobs : {"1", "3"}) {
        const check_run c = check({s.path(), "--json", "-j", jobs});
        EXPECT_EQ(c.status, 2) << c.out;
        const dir_verdict v = verdicts(c.doc);
        EXPECT_EQ(v.tables.at("SQL00001.DAT"), "0 sound sound sound");
        EXPECT_EQ(v.tables.at("SQL00002.DAT").substr(0, 2), "2 ");
        EXPECT_EQ(v.tables.at("SQL00003.DAT"), "1 sound sound faults");
    }
    // An empty directory is sound: nothing to check.
    const std::string empty = subdir(s.path(), "empty");
    const check_run c = check({empty, "--json"});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
    EXPECT_TRUE(c.doc["tables"].empty());
}

}  // namespace
