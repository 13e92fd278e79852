// SPDX-License-Identifier: Apache-2.0
// vekrecover info on generated tables: the facts it gives (as JSON) against
// what the generator wrote, its options and its manifest; tables of every
// tail form, with and without a signature, the description behind a pointer,
// moved and deleted rows, each key layout and a schema text; damaged files;
// the damaged-page list and the renamed index beside the table; schema texts
// that agree and that do not. No run changes a file of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/formats.hpp"
#include "support/e2e.hpp"
#include "support/manifest.hpp"

using json = nlohmann::json;

namespace {

// A column as the generator's documentation gives it.
struct col {
    // Expected in the output only when an agreeing schema text is given. Otherwise the column is
    // called by its position, and this name serves to find that position.
    const char* name;
    const char* type;
    int length;  // precision for a decimal
    int scale;   // -1: no scale
    bool nullable;
};

// The built-in table (docs/vekgen.md), in description order.
const std::vector<col> builtin = {
    {"ORDER_ID", "integer", 4, -1, false},     {"PART_CODE", "char", 8, -1, false},
    {"CUSTOMER", "varchar", 40, -1, false},    {"PRICE", "decimal", 9, 2, false},
    {"SHIP_TIME", "time", 3, -1, false},       {"QTY", "smallint", 2, -1, true},
    {"AMOUNT", "decimal", 10, 3, true},        {"WEIGHT", "float", 8, -1, true},
    {"ORDER_DATE", "date", 4, -1, true},       {"UPDATED", "timestamp", 10, -1, true},
    {"REMARKS", "longvarchar", 32700, -1, true}, {"KANA_CODE", "graphic", 6, -1, true},
    {"KANA_NAME", "vargraphic", 20, -1, true}, {"KANA_TEXT", "longvargraphic", 32700, -1, true},
};

// A schema text of the built-in table, its key as index 1.
std::string builtin_schema(const std::string& key_line) {
    // Columns stand in the order of `builtin`, because a schema is compared with the description
    // by position. The mismatch test searches this text for "varchar 40" and "QTY smallint null";
    // if either were reworded, find would give npos and replace would throw.
    return "column ORDER_ID integer notnull\n"
           "column PART_CODE char 8 notnull\n"
           "column CUSTOMER varchar 40 notnull\n"
           "column PRICE decimal 9,2 notnull\n"
           "column SHIP_TIME time notnull\n"
           "column QTY smallint null\n"
           "column AMOUNT decimal 10,3 null\n"
           "column WEIGHT float null\n"
           "column ORDER_DATE date null\n"
           "column UPDATED timestamp null\n"
           "column REMARKS longvarchar null\n"
           "column KANA_CODE graphic 6 null\n"
           "column KANA_NAME vargraphic 20 null\n"
           "column KANA_TEXT longvargraphic null\n" +
           key_line + "\n";
}

// "C9": the name a column gets from its position (from 1) when no name is known.
std::string position_name(std::size_t position) {
    // The one-character constructor starts the string with 'C'. Position 0, which position_of
    // gives for an unknown name, becomes "C0", a name no column has.
    std::string n(1, 'C');
    n += std::to_string(position);
    return n;
}

// A table of the test's own: two columns of each descriptor its key uses,
// so that only the key part identifiers tell them apart.
const char* twin_schema =
    "column ITEM char 10 notnull\n"
    "column CODE char 10 notnull\n"
    "column AMT decimal 10,3 notnull\n"
    "column QTY integer null\n"
    "column N2 integer null\n"
    "column NOTE varchar 30\n"
    "key CODE AMT N2\n";
// Must be kept in step with twin_schema. ITEM and CODE share one descriptor at positions 1 and 2,
// QTY and N2 another at 4 and 5, while AMT and NOTE have theirs alone. The key CODE AMT N2 is
// therefore positions 2, 3 and 5. NOTE says neither null nor notnull and counts as nullable.
const std::vector<col> twin = {
    {"ITEM", "char", 10, -1, false}, {"CODE", "char", 10, -1, false}, {"AMT", "decimal", 10, 3, false},
    {"QTY", "integer", 4, -1, true}, {"N2", "integer", 4, -1, true},  {"NOTE", "varchar", 30, -1, true},
};

struct generated {
    std::string dat, inx;  // names relative to the directory
    // They stay 0 when the summary line is not recognised. For a table made with a cut they count
    // the pages before the cut, so the checks expect one whole page less.
    std::uint64_t dat_pages = 0, inx_pages = 0, index_levels = 0;
    vektest::manifest m;
};

// Runs vekgen into `dir` with a manifest; the page counts from its summary.
generated generate(const vektest::scratch_dir& dir, std::vector<std::string> args, std::uint16_t token = 1) {
    // `token` only builds the file names here and is not passed to vekgen. A caller that wants
    // another token than 1 must also put -t with the same number into `args`.
    generated g;
    char name[16];
    // Five digits with leading zeros: token 42 gives SQL00042, and the largest, 65535, still fits
    // the five.
    std::snprintf(name, sizeof name, "SQL%05u", unsigned(token));
    g.dat = std::string(name) + ".DAT";
    g.inx = std::string(name) + ".INX";
    // Options go in front and the directory last. The manifest lies in the table's own directory,
    // so it is part of the snapshots taken later.
    args.insert(args.begin(), {"-f", "-M", dir.file("rows.txt")});
    args.push_back(dir.path());
    const auto r = vektest::run(vektest::program("vekgen"), args);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // `generated` cannot do.
    EXPECT_EQ(r.status, 0) << r.err;
    std::smatch sm;
    // The dot does not match a line break in this grammar, so all three numbers must stand on one
    // line of the summary.
    const std::regex summary(R"(\.DAT (\d+) pages.*\.INX (\d+) pages, (\d+) index levels)");
    if (std::regex_search(r.out, sm, summary)) {
        g.dat_pages = std::stoull(sm[1]);
        g.inx_pages = std::stoull(sm[2]);
        g.index_levels = std::stoull(sm[3]);
    }
    g.m = vektest::read_manifest(dir.file("rows.txt"));
    return g;
}

struct info_run {
    int status = -1;
    // Stays null when --json was not asked for or the output did not parse. Looking up a key in a
    // null const document throws, which ends the test as a failure.
    json doc;
    std::string out, err;
};

// Runs vekrecover in `dir`; the directory must be the same before and after.
info_run vekrecover(const vektest::scratch_dir& dir, std::vector<std::string> args) {
    // Files a test needs must be written before this call, since anything that appears, goes or
    // changes between the two snapshots is a failure. That holds for runs that end with an error
    // as well.
    const auto before = vektest::snapshot(dir.path());
    const auto r = vektest::run(vektest::program("vekrecover"), args, dir.path());
    EXPECT_EQ(vektest::snapshot(dir.path()), before) << "vekrecover changed a file";
    info_run i{r.status, json(), r.out, r.err};
    if (std::find(args.begin(), args.end(), "--json") != args.end()) {
        try {
            // parse takes exactly one document: a stray line after it throws just as broken JSON
            // does. The failure is recorded with the output and the run is returned all the same,
            // so the caller can still check its status.
            i.doc = json::parse(r.out);
        } catch (const json::exception& e) {
            ADD_FAILURE() << "not one JSON document: " << e.what() << "\n" << r.out;
        }
    }
    return i;
}

// {"SQL00001.DAT", "--schema", "x"} becomes info SQL00001.DAT --schema x --json.
info_run info_json(const vektest::scratch_dir& dir, std::vector<std::string> args) {
    args.insert(args.begin(), "info");
    args.push_back("--json");
    return vekrecover(dir, args);
}

std::uint64_t live_rows(const vektest::manifest& m) {
    // The manifest keeps deleted rows with a flag, while the row count of the data file is
    // expected to leave them out.
    return std::uint64_t(std::count_if(m.rows.begin(), m.rows.end(), [](const auto& r) { return !r.deleted; }));
}

// The columns of the description against a table of columns.
void expect_columns(const json& cols, const std::vector<col>& want, bool named) {
    // Ends this function before an index could run past the shorter list. The calling test goes
    // on.
    ASSERT_EQ(cols.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        const json& c = cols[i];
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(c["position"], i + 1);
        EXPECT_EQ(c["type"], want[i].type);
        EXPECT_EQ(c["length"], want[i].length);
        // With -1 the scale is not compared at all, so the output may leave it out or give it as
        // it likes.
        if (want[i].scale >= 0) {
            EXPECT_EQ(c["scale"], want[i].scale);
        }
        EXPECT_EQ(c["nullable"], want[i].nullable);
        EXPECT_EQ(c["name"], named ? std::string(want[i].name) : position_name(i + 1));
    }
}

// The position (from 1) of a column of `table` by name.
int position_of(const std::vector<col>& table, const std::string& name) {
    // Gives 0 for an unknown name. Positions start at 1, so a misspelt key column makes the
    // comparison fail and cannot pass for column 1. In `twin`, CODE gives 2.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (name == table[i].name) return int(i) + 1;
    return 0;
}

// The key parts of index 1 against the manifest's key: type and nullability
// ("integer", "date,null"), ascending, each placed on its column.
void expect_key(const json& ix, const vektest::manifest& m, const std::vector<col>& table) {
    const json& parts = ix["key_parts"];
    // The manifest's names and types run parallel to the key parts, so one index k serves all
    // three once the counts agree.
    ASSERT_EQ(parts.size(), m.names.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        SCOPED_TRACE(m.names[k]);
        // Cuts at the first comma or closing bracket: "date,null" becomes "date". "integer" has
        // neither, and substr with npos keeps it whole.
        const std::string type = m.types[k].substr(0, m.types[k].find_first_of(",)"));
        EXPECT_EQ(parts[k]["type"], type);
        EXPECT_EQ(parts[k]["nullable"], m.types[k].find(",null") != std::string::npos);
        EXPECT_EQ(parts[k]["order"], "ascending");
        // The manifest knows the key only by names, so the expected number is looked up in the
        // test's own table: ORDER_DATE in the built-in table gives 9.
        const int pos = position_of(table, m.names[k]);
        EXPECT_EQ(parts[k]["column"], pos);
        // The generator gives each key part its column's position as identifier.
        EXPECT_EQ(parts[k]["identifier"], pos);
        EXPECT_EQ(parts[k]["named_column"], pos);
    }
}

// Follows the order of the key, not of the columns: the built-in key ORDER_ID, PART_CODE,
// ORDER_DATE, QTY gives "+C1+C2+C9+C6". Each part gets a plus sign, so the result fits ascending
// keys alone.
std::string position_spec(const vektest::manifest& m, const std::vector<col>& table) {
    std::string s;
    for (const auto& n : m.names) {
        s += '+';
        s += position_name(std::size_t(position_of(table, n)));
    }
    return s;
}

// Says how many pages are expected to end with each tail form; the test turns it into a count.
enum class tails { lsn, checksum, mixed };

// The fields after `args` repeat what the options ask of vekgen, because the expected values are
// computed from them. An option changed in `args` needs its field changed too.
struct table_case {
    const char* what;
    std::vector<std::string> args;
    std::uint16_t token;
    // Without a value, no page carries a signature: the list must be empty and the number to give
    // is 0.
    std::optional<std::uint32_t> signature;
    tails tail;
    bool pointer;          // -P: the description on page 1
    // The test asks only for "none" and "twin"; the other two words describe the case and lead to
    // the same checks.
    const char* key;       // "horizontal", "vertical", "none", "twin" (the test's schema)
};

// GoogleTest finds this by argument-dependent lookup and shows the case by its description.
// Without it a failure would print the bytes of the struct.
void PrintTo(const table_case& c, std::ostream* os) { *os << c.what; }

class InfoOfGeneratedTables : public testing::TestWithParam<table_case> {};

// Generates the table, runs info once and walks through the document in three parts: the data
// file, the table description, and the index file with its key.
TEST_P(InfoOfGeneratedTables, FactsAreWhatTheGeneratorWrote) {
    const table_case& c = GetParam();
    vektest::scratch_dir dir;
    std::vector<std::string> args = c.args;
    const bool own = std::string(c.key) == "twin";
    if (own) {
        // Written before generate, because vekgen reads the schema while it makes the table.
        vektest::write_text(dir.file("twin.schema"), twin_schema);
        args.insert(args.end(), {"-c", dir.file("twin.schema")});
    }
    const generated g = generate(dir, args, c.token);
    const std::vector<col>& table = own ? twin : builtin;
    const info_run r = info_json(dir, {g.dat});
    ASSERT_EQ(r.status, 0) << r.err;
    const json& j = r.doc;
    EXPECT_EQ(j["version"], 1);
    EXPECT_EQ(j["command"], "info");

    const json& d = j["data_file"];
    const std::uint64_t n = g.dat_pages;
    // With a single page, mixed tails could not be told from lsn tails: (1 + 1) / 2 is 1, which is
    // every page.
    ASSERT_GT(n, 1u);
    EXPECT_EQ(d["readable"], true);
    EXPECT_EQ(d["structure"], "data");
    EXPECT_EQ(d["size"], n * vek::page_size);
    EXPECT_EQ(d["whole_pages"], n);
    EXPECT_EQ(d["ends_on_page_boundary"], true);
    EXPECT_EQ(d["token_from_name"], c.token);
    // A list of exactly one entry means that all n pages carry the same token. Parsed values are
    // compared, so spacing and the order of the members do not matter.
    EXPECT_EQ(d["tokens"], json::parse(R"([{"token":)" + std::to_string(c.token) + R"(,"pages":)" + std::to_string(n) + "}]"));
    EXPECT_EQ(d["revisions"], json::parse(R"([{"revision":256,"pages":)" + std::to_string(n) + "}]"));
    // Mixed tails alternate in number, with the odd page going to lsn: 7 pages give 4 with lsn and
    // 3 with a checksum.
    const std::uint64_t lsn = c.tail == tails::lsn ? n : c.tail == tails::checksum ? 0 : (n + 1) / 2;
    EXPECT_EQ(d["tails"]["lsn"], lsn);
    EXPECT_EQ(d["tails"]["checksum"], n - lsn);
    if (c.signature) {
        EXPECT_EQ(d["signatures"], json::parse(R"([{"signature":)" + std::to_string(*c.signature) + R"(,"pages":)" +
                                               std::to_string(n) + "}]"));
        EXPECT_EQ(d["signature_to_give"], *c.signature);
    } else {
        EXPECT_TRUE(d["signatures"].empty());
        EXPECT_EQ(d["signature_to_give"], 0);
    }
    EXPECT_EQ(d["rows"], live_rows(g.m));
    // The signature is the third word after the program name, and 0 stands there when there is
    // none: "vekscan SQL00001.DAT scan.rpt 0 0".
    EXPECT_EQ(d["vekscan_command"],
              "vekscan " + g.dat + " scan.rpt " + std::to_string(c.signature.value_or(0)) + " 0");

    const json& t = j["table"];
    EXPECT_EQ(t["data_file_header"]["page_count"], n);
    EXPECT_EQ(t["directory"]["count"], 1);
    EXPECT_EQ(t["directory"]["metatok"], 1);
    const json& desc = t["description"];
    ASSERT_EQ(desc["found"], true) << desc["error"];
    // Without -P the description lies in page 0, slot 3. With it that place holds a pointer to
    // page 1, slot 0, and the chain lists both places.
    EXPECT_EQ(desc["page"], c.pointer ? 1 : 0);
    EXPECT_EQ(desc["slot"], c.pointer ? 0 : 3);
    EXPECT_EQ(desc["chain"].size(), c.pointer ? 2u : 1u);
    // No schema text was given, so the names must be C1, C2 and so on.
    expect_columns(desc["columns"], table, false);

    const json& x = j["index_file"];
    EXPECT_EQ(x["readable"], true);
    EXPECT_EQ(x["whole_pages"], g.inx_pages);
    EXPECT_EQ(x["meta_index"]["named_by_directory"], true);
    EXPECT_EQ(x["meta_index"]["root_page"], 1);
    // The meta index can be read but lists nothing. The test returns here because the checks below
    // take the first index.
    if (std::string(c.key) == "none") {
        EXPECT_EQ(x["meta_index"]["readable"], true);
        EXPECT_TRUE(x["indexes"].empty());
        return;
    }
    ASSERT_EQ(x["indexes"].size(), 1u);
    const json& ix = x["indexes"][0];
    EXPECT_EQ(ix["iid"], 1);
    EXPECT_EQ(ix["root_page"], 2);
    EXPECT_EQ(ix["table_token"], 0);
    EXPECT_EQ(ix["unique"], true);
    EXPECT_EQ(ix["levels"], g.index_levels);
    expect_key(ix, g.m, table);
    // For the built-in table under token 1 this is "vekrebuild SQL00001.DAT 1 +C1+C2+C9+C6 report
    // 0".
    EXPECT_EQ(ix["vekrebuild_command"], "vekrebuild " + g.dat + " 1 " + position_spec(g.m, table) + " report 0");
    // The built-in table has one column of each key part's descriptor; the
    // test's own table two, told apart only by the likely identifier.
    for (const json& p : ix["key_parts"]) {
        // A single candidate is enough to be certain, and it must be the column the part was
        // placed on.
        if (!own) {
            EXPECT_EQ(p["placement"], "only_match");
            EXPECT_EQ(p["certain"], true);
            EXPECT_EQ(p["candidates"], json::array({p["column"]}));
        }
    }
    if (own) {
        const json& parts = ix["key_parts"];
        // Part 1 is CODE, char 10, which fits ITEM and CODE alike. Its identifier 2 chooses CODE,
        // but a choice made by identifier is not reported as certain.
        EXPECT_EQ(parts[0]["candidates"], json::array({1, 2}));
        EXPECT_EQ(parts[0]["placement"], "identifier");
        EXPECT_EQ(parts[0]["certain"], false);
        // Part 2 is AMT, the only decimal 10,3, so it needs no identifier to be certain.
        EXPECT_EQ(parts[1]["candidates"], json::array({3}));
        EXPECT_EQ(parts[1]["certain"], true);
        // Part 3 is N2: QTY and N2 are both nullable integers, and identifier 5 decides between
        // them.
        EXPECT_EQ(parts[2]["candidates"], json::array({4, 5}));
        EXPECT_EQ(parts[2]["placement"], "identifier");
    }
}

// The cases reach the upper ends of the ranges: 65535 is the largest 16-bit token and 4294967295
// the largest 32-bit signature. 30000 rows are there for the height of the index.
INSTANTIATE_TEST_SUITE_P(
    Tables, InfoOfGeneratedTables,
    testing::Values(
        table_case{"lsn tails", {"-n", "300"}, 1, std::nullopt, tails::lsn, false, "horizontal"},
        table_case{"checksum tails, a signature", {"-n", "300", "-T", "checksum", "-S", "305419896"}, 1, 305419896u,
                   tails::checksum, false, "horizontal"},
        table_case{"mixed tails, token 42", {"-n", "700", "-T", "mixed", "-t", "42"}, 42, std::nullopt, tails::mixed,
                   false, "horizontal"},
        table_case{"description behind a pointer, moved and deleted rows",
                   {"-n", "600", "-P", "-m", "10", "-d", "5", "-T", "mixed", "-S", "4294967295"}, 1, 4294967295u,
                   tails::mixed, true, "horizontal"},
        table_case{"vertical key", {"-n", "300", "-k", "vertical", "-t", "65535"}, 65535, std::nullopt, tails::lsn,
                   false, "vertical"},
        table_case{"no unique index", {"-n", "100", "-k", "none"}, 1, std::nullopt, tails::lsn, false, "none"},
        table_case{"a control page at 500 and an index of three levels", {"-n", "30000", "-S", "7", "-m", "3"}, 1, 7u,
                   tails::lsn, false, "horizontal"},
        table_case{"a schema text with twin columns", {"-n", "400", "-T", "checksum"}, 1, std::nullopt,
                   tails::checksum, false, "twin"}),
    [](const auto& info) {
        std::string n;
        // GoogleTest allows only letters, digits and underscores in these names, so "lsn tails"
        // becomes "lsn_tails". The cast matters because isalnum is undefined for a negative char.
        for (const char ch : std::string(info.param.what)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return n;
    });

// --- damage ----------------------------------------------------------------

struct damage_case {
    // Used unchanged as the test's name, so it may hold only letters, digits and underscores and
    // must differ from case to case.
    const char* what;
    std::vector<std::string> args;
    // Gets the parsed document and what the generator reported. An ASSERT inside leaves only this
    // function, not the test that calls it.
    std::function<void(const json&, const generated&)> check;
};

void PrintTo(const damage_case& c, std::ostream* os) { *os << c.what; }

class InfoOfDamagedTables : public testing::TestWithParam<damage_case> {};

// The shared part makes the damaged table and insists on status 0; what is lost and what is still
// known is left to the case's own check.
TEST_P(InfoOfDamagedTables, GivesWhatCanBeReadAndSaysWhatCannot) {
    const damage_case& c = GetParam();
    vektest::scratch_dir dir;
    const generated g = generate(dir, c.args);
    const info_run r = info_json(dir, {g.dat});
    EXPECT_EQ(r.status, 0) << r.err;  // a damaged file's facts were still read
    c.check(r.doc, g);
}

// The caller needs at least one index in the document, since element 0 of an empty const array is
// undefined. The reference points into the document and lives no longer than it.
const json& index1(const json& j) { return j["index_file"]["indexes"][0]; }

// Most checks look at both sides of a damage: the fact that is gone, and a neighbouring fact that
// must survive it.
INSTANTIATE_TEST_SUITE_P(
    Damage, InfoOfDamagedTables,
    testing::Values(
        damage_case{"page_0_zeroed", {"-n", "300", "-D", "zero:0"},
                    [](const json& j, const generated& g) {
                        // Readable means here that the bytes could be had from the file. Zeros
                        // hold no control records, so the directory and the description are not
                        // found.
                        EXPECT_EQ(j["table"]["page0_readable"], true);
                        EXPECT_EQ(j["table"]["page0_control_records"], false);
                        EXPECT_EQ(j["table"]["directory"]["found"], false);
                        EXPECT_EQ(j["table"]["description"]["found"], false);
                        EXPECT_GE(j["page_map"]["states"]["header_wrong"], 1);
                        // Without the directory the meta index is read where it lies by default.
                        EXPECT_EQ(j["index_file"]["meta_index"]["named_by_directory"], false);
                        ASSERT_EQ(j["index_file"]["indexes"].size(), 1u);
                        for (const json& p : index1(j)["key_parts"]) {
                            // With no description there are no columns to compare a key part with,
                            // hence no candidate.
                            EXPECT_TRUE(p["candidates"].empty());
                            EXPECT_EQ(p["placement"], "none");
                        }
                        // The names fall back to the identifiers, which are the positions.
                        EXPECT_EQ(index1(j)["vekrebuild_command"],
                                  "vekrebuild " + g.dat + " 1 " + position_spec(g.m, builtin) + " report 0");
                    }},
        damage_case{"data_file_cut", {"-n", "300", "-D", "cut"},
                    [](const json& j, const generated& g) {
                        const json& d = j["data_file"];
                        EXPECT_EQ(d["ends_on_page_boundary"], false);
                        // The cut takes 1000 bytes off the last page, leaving the rest of it as a
                        // partial page.
                        EXPECT_EQ(d["partial_bytes"], vek::page_size - 1000);
                        EXPECT_EQ(d["whole_pages"], g.dat_pages - 1);
                        EXPECT_EQ(j["page_map"]["states"]["partial"], 1);
                        // The map counts the partial page as well: with 10 pages before the cut,
                        // whole_pages is 9 and the map still has 10.
                        EXPECT_EQ(j["page_map"]["pages"], g.dat_pages);
                        EXPECT_EQ(j["table"]["description"]["found"], true);
                    }},
        damage_case{"index_file_cut", {"-n", "3000", "-D", "ix-cut"},
                    [](const json& j, const generated& g) {
                        EXPECT_EQ(j["index_file"]["ends_on_page_boundary"], false);
                        EXPECT_EQ(j["index_file"]["whole_pages"], g.inx_pages - 1);
                        ASSERT_EQ(j["index_file"]["indexes"].size(), 1u);
                        // The cut falls at the end of the file, so the root on page 2 and the key
                        // parts in it are still read.
                        expect_key(index1(j), g.m, builtin);
                    }},
        damage_case{"meta_index_root_zeroed", {"-n", "300", "-D", "ix-zero:1"},
                    [](const json& j, const generated&) {
                        EXPECT_EQ(j["index_file"]["meta_index"]["readable"], false);
                        // The reason must be given: the member is null when there is nothing to
                        // report.
                        EXPECT_NE(j["index_file"]["meta_index"]["error"], nullptr);
                        EXPECT_TRUE(j["index_file"]["indexes"].empty());
                    }},
        damage_case{"index_root_zeroed", {"-n", "300", "-D", "ix-zero:2"},
                    [](const json& j, const generated&) {
                        ASSERT_EQ(j["index_file"]["indexes"].size(), 1u);
                        // The number of the index comes from the meta index, which is whole. The
                        // key parts stand in the zeroed root page, so they are missing, and
                        // without them no rebuild command can be formed.
                        EXPECT_EQ(index1(j)["iid"], 1);
                        EXPECT_EQ(index1(j)["root_readable"], false);
                        EXPECT_TRUE(index1(j)["key_parts"].empty());
                        EXPECT_EQ(index1(j)["vekrebuild_command"], nullptr);
                    }},
        damage_case{"meta_root_vector_length_wrong", {"-n", "300", "-D", "ix-rvlen:1"},
                    [](const json& j, const generated& g) {
                        ASSERT_EQ(j["index_file"]["indexes"].size(), 1u);
                        // A wrong length is noted and reading goes on, so the index and its key
                        // still come out in full.
                        EXPECT_FALSE(j["index_file"]["meta_index"]["notes"].empty());
                        expect_key(index1(j), g.m, builtin);
                    }},
        damage_case{"key_part_count_too_high", {"-n", "300", "-D", "ix-numkeys"},
                    [](const json& j, const generated& g) {
                        // The stored count is shown as it stands, though the key has four parts
                        // and expect_key accepts a list of exactly four.
                        EXPECT_EQ(index1(j)["numkeys"], 17);
                        expect_key(index1(j), g.m, builtin);  // the parts the root vector's length covers
                    }},
        damage_case{"description_pointer_beyond_the_file", {"-n", "300", "-P", "-D", "tdesc-ptrpage"},
                    [](const json& j, const generated&) {
                        const json& desc = j["table"]["description"];
                        EXPECT_EQ(desc["found"], false);
                        EXPECT_NE(desc["error"].get<std::string>().find("beyond"), std::string::npos) << desc["error"];
                        // The place pointed to is listed after the pointer itself even though it
                        // cannot be read, so the reader sees where the chain broke.
                        EXPECT_EQ(desc["chain"].size(), 2u);
                    }},
        damage_case{"one_page_with_another_signature", {"-n", "300", "-S", "99", "-D", "signature:3"},
                    [](const json& j, const generated& g) {
                        const json& d = j["data_file"];
                        // The damaged page moves from 99 to 100, so 10 pages would give 9 with
                        // signature 99 and 1 with 100. The number to give stays 99, that of all
                        // the other pages.
                        EXPECT_EQ(d["signatures"], json::parse(R"([{"signature":99,"pages":)" +
                                                               std::to_string(g.dat_pages - 1) +
                                                               R"(},{"signature":100,"pages":1}])"));
                        EXPECT_EQ(d["signature_to_give"], 99);
                    }},
        damage_case{"torn_tail", {"-n", "300", "-D", "lsn:3"},
                    [](const json& j, const generated&) {
                        EXPECT_EQ(j["page_map"]["states"]["tail_torn"], 1);
                        // The map holds one character for each page, so its length is the page
                        // count when the file ends on a page boundary.
                        EXPECT_EQ(j["page_map"]["map"].get<std::string>().size(), j["data_file"]["whole_pages"]);
                    }},
        damage_case{"column_length_its_type_does_not_allow", {"-n", "300", "-D", "desc-len:1"},
                    [](const json& j, const generated&) {
                        const json& c1 = j["table"]["description"]["columns"][0];
                        EXPECT_EQ(c1["type"], "integer");
                        EXPECT_NE(c1["length"], 4);
                        // Key part 1 keeps ORDER_ID's true descriptor: no column has it now.
                        const json& p = index1(j)["key_parts"][0];
                        EXPECT_TRUE(p["candidates"].empty());
                        EXPECT_EQ(p["column"], nullptr);
                        // PART_CODE, the second key part, is still placed: one wrong column does
                        // not upset the matching of the others.
                        EXPECT_EQ(index1(j)["key_parts"][1]["column"], 2);
                    }},
        damage_case{"key_part_of_no_key_type", {"-n", "300", "-D", "ix-kptype"},
                    [](const json& j, const generated&) {
                        const json& p = index1(j)["key_parts"][0];
                        EXPECT_EQ(p["type_code"], vek::ct_longvarchar);
                        // The built-in table does have a longvarchar column, REMARKS, yet it must
                        // not be offered for this part.
                        EXPECT_TRUE(p["candidates"].empty());
                        EXPECT_EQ(p["placement"], "none");
                    }}),
    [](const auto& info) { return std::string(info.param.what); });

// --- files beside the table --------------------------------------------------

std::vector<std::uint8_t> dep_image(std::uint32_t count, const std::vector<std::uint32_t>& pages, std::size_t size = 512) {
    // The count stands at offset 0 and entry i at 4 + 4 * i, so {3, 5} puts 3 at offset 4 and 5 at
    // offset 8; the rest is zero. `count` is separate from `pages` so that a test can make them
    // disagree. `size` must leave room for the entries: 512 bytes hold 127.
    std::vector<std::uint8_t> b(size, 0);
    vek::store_u32(vek::bytes(b), 0, count);
    for (std::size_t i = 0; i < pages.size(); ++i) vek::store_u32(vek::bytes(b), 4 + 4 * i, pages[i]);
    return b;
}

TEST(InfoBesideTheTable, DamagedPageListAndRenamedIndexAreShown) {
    vektest::scratch_dir dir;
    const generated g = generate(dir, {"-n", "600"});
    {
        // The state before either file exists, so that the values checked later are known to come
        // from them.
        const info_run r = info_json(dir, {g.dat});
        EXPECT_EQ(r.doc["damaged_page_list"]["exists"], false);
        EXPECT_EQ(r.doc["renamed_index"]["exists"], false);
        EXPECT_EQ(r.doc["page_map"]["states"]["listed"], 0);
    }
    // Written between two runs, never during one, since the helper compares the directory before
    // and after each.
    vektest::write_bytes(dir.file("SQL00001.DEP"), dep_image(2, {3, 5}));
    vektest::write_bytes(dir.file("SQL00001.EIX"), vektest::read_bytes(dir.file(g.inx)));
    const info_run r = info_json(dir, {g.dat});
    EXPECT_EQ(r.status, 0) << r.err;
    const json& d = r.doc["damaged_page_list"];
    EXPECT_EQ(d["readable"], true);
    EXPECT_EQ(d["size"], 512);
    EXPECT_EQ(d["count"], 2);
    EXPECT_EQ(d["pages"], json::array({3, 5}));
    EXPECT_TRUE(d["notes"].empty());
    const std::string map = r.doc["page_map"]["map"];
    EXPECT_EQ(r.doc["page_map"]["states"]["listed"], 2);
    // Guards the look at map[5] below.
    ASSERT_GT(map.size(), 5u);
    // The marks are compared with each other and not with a fixed character: the two listed pages
    // look alike, and page 4 between them differs.
    EXPECT_EQ(map[3], map[5]);
    EXPECT_NE(map[3], map[4]);
    EXPECT_EQ(r.doc["renamed_index"]["exists"], true);
    EXPECT_EQ(r.doc["renamed_index"]["size"], g.inx_pages * vek::page_size);

    // A list vekrebuild refuses, by its size or its count, says so.
    vektest::write_bytes(dir.file("SQL00001.DEP"), dep_image(200, {1}, 100));
    const info_run bad = info_json(dir, {g.dat});
    EXPECT_EQ(bad.status, 0);
    EXPECT_EQ(bad.doc["damaged_page_list"]["size"], 100);
    // One note for the size, 100 where the list above had 512, and one for the count of 200.
    EXPECT_EQ(bad.doc["damaged_page_list"]["notes"].size(), 2u);
    // The first 4 bytes are the count, and (100 - 4) / 4 is 24. The claimed 200 must not lead the
    // reader past the end of the file.
    EXPECT_EQ(bad.doc["damaged_page_list"]["pages"].size(), 24u);  // the entries the 100 bytes hold
}

TEST(InfoBesideTheTable, AnIndexFileNamedAsTheDataFileIsSaidToBeOne) {
    vektest::scratch_dir dir;
    const generated g = generate(dir, {"-n", "300"});
    // The index file is given for both arguments.
    const info_run r = info_json(dir, {g.inx, g.inx});
    EXPECT_EQ(r.status, 0) << r.err;
    // The structure is told from the contents, as neither the name nor the place on the command
    // line is believed. It is a fact to report, so the status stays 0.
    EXPECT_EQ(r.doc["data_file"]["structure"], "index");
    EXPECT_EQ(r.doc["table"]["description"]["found"], false);
}

// --- schema texts -------------------------------------------------------------

TEST(InfoWithASchema, NamesAreUsedWhenTheSchemaAgrees) {
    vektest::scratch_dir dir;
    vektest::write_text(dir.file("twin.schema"), twin_schema);
    const generated g = generate(dir, {"-n", "300", "-c", dir.file("twin.schema")});
    // The bare name works because vekrecover runs inside the directory; vekgen is started without
    // one and got the full path.
    const info_run r = info_json(dir, {g.dat, "--schema", "twin.schema"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.doc["schema"]["matches"], true);
    expect_columns(r.doc["table"]["description"]["columns"], twin, true);
    const json& ix = index1(r.doc);
    EXPECT_EQ(ix["schema_key_matches"], true);
    for (const json& p : ix["key_parts"]) {
        // Without a schema the twin columns could only be placed by identifier and were uncertain.
        // A matching schema key settles all three parts.
        EXPECT_EQ(p["placement"], "schema");
        EXPECT_EQ(p["certain"], true);
    }
    // The command now uses the real names, +CODE+AMT+N2, where it would otherwise say +C2+C3+C5.
    EXPECT_EQ(ix["vekrebuild_command"], "vekrebuild " + g.dat + " 1 " + g.m.key_spec() + " report 0");
}

TEST(InfoWithASchema, TheBuiltInTableByName) {
    vektest::scratch_dir dir;
    const generated g = generate(dir, {"-n", "300", "-S", "305419896"});
    // The key is written in the generator's own order, since ORDER_DATE comes before QTY in the
    // index though it is the later column.
    vektest::write_text(dir.file("orders.schema"), builtin_schema("key ORDER_ID PART_CODE ORDER_DATE QTY"));
    const info_run r = info_json(dir, {g.dat, "--schema", "orders.schema"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_columns(r.doc["table"]["description"]["columns"], builtin, true);
    EXPECT_EQ(index1(r.doc)["vekrebuild_command"], "vekrebuild " + g.dat + " 1 " + g.m.key_spec() + " report 0");

    // The same facts for a person.
    const info_run text = vekrecover(dir, {"info", g.dat, "--schema", "orders.schema"});
    EXPECT_EQ(text.status, 0);
    const std::string n = std::to_string(g.dat_pages);
    // The leading spaces and the closing newline are part of the match, so nothing may follow the
    // number to give.
    EXPECT_NE(text.out.find("  signature 305419896 on " + n + " of " + n + " pages: give 305419896\n"),
              std::string::npos) << text.out;
    EXPECT_NE(text.out.find("to rebuild: vekrebuild SQL00001.DAT 1 +ORDER_ID+PART_CODE+ORDER_DATE+QTY report 0\n"),
              std::string::npos) << text.out;
    EXPECT_NE(text.out.find("agrees with the table description; its names are used"), std::string::npos);
}

TEST(InfoWithASchema, AMismatchIsShownColumnByColumnAndTheNamesAreNotUsed) {
    vektest::scratch_dir dir;
    const generated g = generate(dir, {"-n", "300"});
    std::string text = builtin_schema("key ORDER_ID PART_CODE ORDER_DATE QTY");
    // 10 is the length of "varchar 40", as 17 is that of "QTY smallint null" in the next
    // replacement.
    text.replace(text.find("varchar 40"), 10, "varchar 30");
    // Only the nullability changes here, and that alone must count as a mismatch.
    text.replace(text.find("QTY smallint null"), 17, "QTY smallint notnull");
    // The table has 14 columns, so this one is the 15th and has no counterpart. It may follow the
    // key line.
    text += "column EXTRA integer\n";
    vektest::write_text(dir.file("bad.schema"), text);
    const info_run r = info_json(dir, {g.dat, "--schema", "bad.schema"});
    // A schema that can be read but does not agree is a finding, not a failure: the status stays
    // 0.
    ASSERT_EQ(r.status, 0) << r.err;
    const json& s = r.doc["schema"];
    EXPECT_EQ(s["matches"], false);
    ASSERT_EQ(s["mismatches"].size(), 3u);
    // rfind with position 0 can match only at the start, so each message must begin with its
    // column number. The three come in column order: CUSTOMER, QTY and EXTRA.
    EXPECT_EQ(s["mismatches"][0].get<std::string>().rfind("column 3:", 0), 0u) << s["mismatches"][0];
    EXPECT_EQ(s["mismatches"][1].get<std::string>().rfind("column 6:", 0), 0u) << s["mismatches"][1];
    EXPECT_EQ(s["mismatches"][2].get<std::string>().rfind("column 15:", 0), 0u) << s["mismatches"][2];
    // One mismatch is enough to drop all names, including those of the columns that agree.
    expect_columns(r.doc["table"]["description"]["columns"], builtin, false);
    EXPECT_EQ(index1(r.doc)["vekrebuild_command"], "vekrebuild " + g.dat + " 1 " + position_spec(g.m, builtin) + " report 0");
}

TEST(InfoWithASchema, AKeyThatDisagreesWithTheIndexIsNotUsed) {
    vektest::scratch_dir dir;
    vektest::write_text(dir.file("twin.schema"), twin_schema);
    const generated g = generate(dir, {"-n", "300", "-c", dir.file("twin.schema")});
    // The same columns; index 1 keyed otherwise, and an index the file lacks.
    std::string text = twin_schema;
    // 15 is the length of the old key line. Index 1 gets two parts where the file has three, and
    // key 7 names an index that does not exist in the file.
    text.replace(text.find("key CODE AMT N2"), 15, "key 1 ITEM AMT\nkey 7 NOTE");
    vektest::write_text(dir.file("other.schema"), text);
    const info_run r = info_json(dir, {g.dat, "--schema", "other.schema"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json& ix = index1(r.doc);
    // The schema does have a key for index 1, but it does not fit, so the parts fall back to their
    // identifiers as if no key had been given.
    EXPECT_EQ(ix["schema_key"], true);
    EXPECT_EQ(ix["schema_key_matches"], false);
    EXPECT_EQ(ix["key_parts"][0]["placement"], "identifier");
    // The names are still the schema's: its columns agree.
    EXPECT_EQ(ix["vekrebuild_command"], "vekrebuild " + g.dat + " 1 +CODE+AMT+N2 report 0");
    EXPECT_EQ(r.doc["index_file"]["schema_keys_without_index"], json::array({7}));
}

TEST(InfoWithASchema, AnUnreadableSchemaEndsWithStatus1AfterTheFacts) {
    vektest::scratch_dir dir;
    const generated g = generate(dir, {"-n", "300"});
    // The fault is in the first line, which is the line number the message must give.
    vektest::write_text(dir.file("bad.schema"), "column A blob\n");
    const info_run r = info_json(dir, {g.dat, "--schema", "bad.schema"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vekrecover: schema line 1: unknown type 'blob'"), std::string::npos) << r.err;
    // The document is complete even with status 1: it says the schema was not readable and still
    // carries the description.
    EXPECT_EQ(r.doc["schema"]["readable"], false);
    EXPECT_EQ(r.doc["table"]["description"]["found"], true);
    // A schema file that does not exist ends the same way, and info_json still requires one whole
    // JSON document on standard output.
    const info_run missing = info_json(dir, {g.dat, "--schema", "none.schema"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("cannot open none.schema"), std::string::npos) << missing.err;
}

// --- the order of a key part ---------------------------------------------------

TEST(InfoOfKeyParts, ADescendingPartGetsAMinusSign) {
    vektest::scratch_dir dir;
    const generated g = generate(dir, {"-n", "300"});
    // Key part 2's order byte in the root vector of page 2: descending.
    const std::size_t order = vek::page_offset(2) + vek::rootvctr_offset + vek::rootvctr_fixed_size + 2 +
                              sizeof(vek::SQLI_KEYPART) * 1 + offsetof(vek::SQLI_KEYPART, order);
    // Overwrites a single byte in place, so no size or offset in the file moves. It must come
    // after generate and before the run that reads it.
    vektest::patch(dir.file(g.inx), order, {1});
    const info_run r = info_json(dir, {g.dat});
    EXPECT_EQ(index1(r.doc)["key_parts"][1]["order"], "descending");
    // Written out by hand because position_spec gives each part a plus sign, and the manifest
    // still knows the key as ascending. Only the second sign changes.
    EXPECT_EQ(index1(r.doc)["vekrebuild_command"], "vekrebuild " + g.dat + " 1 +C1-C2+C9+C6 report 0");
}

// --- the command line it gives, run -----------------------------------------------

TEST(InfoCommandLines, TheRebuildLineIsOneVekrebuildTakes) {
    vektest::scratch_dir dir;
    // The damage gives vekscan something to list, and the signature must travel from the info
    // output into its command line.
    const generated g = generate(dir, {"-n", "2000", "-S", "4711", "-D", "zero:3"});
    const info_run r = info_json(dir, {g.dat});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string scan = r.doc["data_file"]["vekscan_command"];
    EXPECT_EQ(scan, "vekscan SQL00001.DAT scan.rpt 4711 0");
    // Splits at white space and knows no quoting, which is enough as no name in these commands
    // holds a space.
    auto words = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string s; in >> s;) w.push_back(s);
        return w;
    };
    auto argv = words(scan);
    // The first word is the program's name and is replaced by the path of the built program. The
    // directory must be the table's, as the commands use bare file names.
    const auto s = vektest::run(vektest::program("vekscan"), {argv.begin() + 1, argv.end()}, dir.path());
    EXPECT_EQ(s.status, 4) << s.err;  // page 3 repaired and listed
    vektest::write_text(dir.file("orders.schema"), builtin_schema("key ORDER_ID PART_CODE ORDER_DATE QTY"));
    // This run must follow vekscan, whose list of damaged pages it reads. The schema puts real
    // column names into the rebuild command, which the report is searched for below.
    const info_run after = info_json(dir, {g.dat, "--schema", "orders.schema"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(after.doc["damaged_page_list"]["pages"], json::array({3}));
    argv = words(index1(after.doc)["vekrebuild_command"]);
    // Started directly and not through the vekrecover helper, which would take the files this
    // program writes for a failure.
    const auto b = vektest::run(vektest::program("vekrebuild"), {argv.begin() + 1, argv.end()}, dir.path());
    EXPECT_EQ(b.status, 2) << b.err;  // the rows of page 3 are lost
    const std::string report = vektest::read_text(dir.file("report"));
    EXPECT_NE(report.find("ORDER_ID"), std::string::npos) << report;
    EXPECT_NE(report.find("PART_CODE"), std::string::npos) << report;
}

// --- for a person ------------------------------------------------------------------

TEST(InfoText, SaysPlainlyWhatItCouldNotRead) {
    vektest::scratch_dir dir;
    const generated g = generate(dir, {"-n", "300"});
    const info_run clean = vekrecover(dir, {"info", g.dat});
    EXPECT_EQ(clean.status, 0);
    // The sentence takes the place of the signature lines and still tells the reader which number
    // to type.
    EXPECT_NE(clean.out.find("  no page carries a signature: give 0\n"), std::string::npos) << clean.out;
    EXPECT_NE(clean.out.find("to rebuild: vekrebuild SQL00001.DAT 1 +C1+C2+C9+C6 report 0\n"), std::string::npos);
    EXPECT_NE(clean.out.find("(certain: the only column of this descriptor)"), std::string::npos);
    EXPECT_NE(clean.out.find("Damaged-page list SQL00001.DEP: none\n"), std::string::npos);

    // No bytes at all, under a token that has no index file. The first table stays beside it, and
    // nothing of it may appear for this one.
    vektest::write_bytes(dir.file("SQL00002.DAT"), {});
    const info_run empty = vekrecover(dir, {"info", "SQL00002.DAT"});
    // An empty file could be opened and read, so this is status 0, with the missing page 0 told in
    // words.
    EXPECT_EQ(empty.status, 0) << empty.err;
    EXPECT_NE(empty.out.find("page 0 unreadable: table description unknown"), std::string::npos) << empty.out;
    // The index name follows the argument, SQL00002, even though the directory holds an index for
    // SQL00001.
    EXPECT_NE(empty.out.find("Index file SQL00002.INX\n  none\n"), std::string::npos) << empty.out;
}

}  // namespace
