// SPDX-License-Identifier: Apache-2.0
// vekgen end to end: the files it writes are decoded with the common formats
// and must keep every rule of a clean table; its manifest must agree with
// them; each damage kind must change what it says and nothing else. The
// escapes of the manifest of values are tried in process on a hand-made row.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "dumpdtoa.hpp"
#include "support/e2e.hpp"
#include "filecheck.hpp"
#include "format/formats.hpp"
#include "manifest.hpp"
#include "schematext.hpp"

using namespace vekgen_test;

namespace {

struct generated {
    vektest::run_result run;
    std::string dat, inx, man;
    std::vector<manifest_row> rows;
    data_info data;
    index_info index;
    std::vector<std::string> data_faults, index_faults;
};

expect expect_of(const std::vector<std::string>& args) {
    expect e;
    for (std::size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == "-t") e.token = std::uint16_t(std::stoul(args[i + 1]));
        if (args[i] == "-S") e.sign = true, e.signature = std::uint32_t(std::stoul(args[i + 1]));
        if (args[i] == "-T") e.tail = args[i + 1];
    }
    return e;
}

std::string name_of(const std::vector<std::string>& args, const char* ext) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "SQL%05u.%s", unsigned(expect_of(args).token), ext);
    return buf;
}

generated generate(const vektest::scratch_dir& dir, std::vector<std::string> args, bool check = true) {
    generated g;
    g.man = dir.file("rows.txt");
    args.insert(args.begin(), {"-f", "-M", g.man});
    args.push_back(dir.path());
    g.run = vektest::run(vektest::program("vekgen"), args);
    g.dat = dir.file(name_of(args, "DAT"));
    g.inx = dir.file(name_of(args, "INX"));
    if (g.run.status != 0 || !check) return g;
    g.rows = vektest::read_manifest(g.man).rows;
    const expect e = expect_of(args);
    g.data_faults = check_data_file(g.dat, e, g.data);
    g.index_faults = check_index_file(g.inx, e, g.data.metatok, g.index);
    return g;
}

// The manifest agrees with the files: every live row lies where it says,
// moved rows through their pointer, deleted rows leave a free slot, and the
// leaf chain lists the live rows in order with their keys.
void expect_manifest_matches(const generated& g, bool keyed) {
    std::size_t live = 0, moved = 0, leaf = 0;
    for (auto& r : g.rows) {
        ASSERT_EQ(r.home_rid, vek::make_rid(r.home_page, r.home_slot)) << "row " << r.row << ": home rid and page/slot disagree";
        auto pg = vektest::read_page(g.dat, vek::rid_page(r.home_rid));
        const std::uint16_t e = vek::slot_entry(pg.bytes, vek::rid_slot(r.home_rid));
        if (r.deleted) {
            EXPECT_EQ(e, vek::slot_free) << "deleted row " << r.row;
            continue;
        }
        ++live;
        if (r.moved) {
            ++moved;
            auto it = g.data.pointer_to.find(r.home_rid);
            ASSERT_NE(it, g.data.pointer_to.end()) << "moved row " << r.row << " has no pointer record at home";
            EXPECT_EQ(it->second, vek::make_rid(r.rec_page, r.rec_slot)) << "row " << r.row;
        } else {
            EXPECT_EQ(r.home_rid, vek::make_rid(r.rec_page, r.rec_slot)) << "row " << r.row;
            EXPECT_EQ(pg.bytes[vek::record_offset(e)], vek::rt_user) << "row " << r.row;
        }
        if (keyed) {
            ASSERT_LT(leaf, g.index.leaf.size());
            EXPECT_EQ(g.index.leaf[leaf].first, r.key_hex) << "row " << r.row;
            EXPECT_EQ(g.index.leaf[leaf].second, r.home_rid) << "row " << r.row;
            ++leaf;
        }
    }
    EXPECT_EQ(g.data.rows + g.data.overflow, live);
    EXPECT_EQ(g.data.pointers, moved);
    EXPECT_EQ(g.data.overflow, moved);
    if (keyed) {
        EXPECT_EQ(g.index.leaf.size(), live);
    }
}

struct clean_case {
    const char* name;
    std::vector<std::string> args;
    std::size_t rows;
    std::uint32_t min_levels;  // 0: no unique index
    std::uint32_t min_pages;
};

class CleanFiles : public testing::TestWithParam<clean_case> {};

TEST_P(CleanFiles, KeepEveryRuleAndMatchTheManifest) {
    const auto& c = GetParam();
    vektest::scratch_dir dir;
    auto g = generate(dir, c.args);
    ASSERT_EQ(g.run.status, 0) << g.run.err;
    EXPECT_EQ(g.data_faults, std::vector<std::string>{}) << join(g.data_faults);
    EXPECT_EQ(g.index_faults, std::vector<std::string>{}) << join(g.index_faults);
    ASSERT_EQ(g.rows.size(), c.rows);
    expect_manifest_matches(g, c.min_levels > 0);
    EXPECT_GE(g.data.pages, c.min_pages);
    if (c.min_levels) {
        EXPECT_EQ(g.index.root, 2u);
        EXPECT_GE(g.index.levels, c.min_levels);
    } else {
        EXPECT_EQ(g.index.root, 0u);
    }
    // The table uses every column type.
    if (std::find(c.args.begin(), c.args.end(), "-c") == c.args.end()) {
        for (std::uint16_t t : {vek::ct_smallint, vek::ct_integer, vek::ct_decimal, vek::ct_float, vek::ct_char,
                                vek::ct_varchar, vek::ct_longvarchar, vek::ct_date, vek::ct_time, vek::ct_timestamp,
                                vek::ct_graphic, vek::ct_vargraphic, vek::ct_longvargraphic})
            EXPECT_NE(std::find(g.data.coltypes.begin(), g.data.coltypes.end(), t), g.data.coltypes.end()) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Vekgen, CleanFiles,
    testing::Values(
        clean_case{"Default", {}, 200, 2, 2},
        clean_case{"Empty", {"-n", "0"}, 0, 1, 1},
        clean_case{"OneRowRootLeaf", {"-n", "1", "-t", "42"}, 1, 1, 2},
        clean_case{"ChecksumSignedMovedDeleted",
                   {"-n", "3000", "-T", "checksum", "-S", "123456", "-m", "25", "-d", "10"}, 3000, 2, 10},
        clean_case{"MixedTailsPointerToDescription", {"-n", "800", "-T", "mixed", "-P", "-m", "50"}, 800, 2, 10},
        clean_case{"CrossesPage500", {"-n", "20000", "-m", "10", "-d", "5", "-T", "mixed"}, 20000, 2, 501},
        clean_case{"SeveralIndexLevels", {"-n", "30000", "-s", "7", "-m", "5"}, 30000, 3, 900},
        clean_case{"VerticalDummyHighKeys", {"-n", "20000", "-k", "vertical", "-H", "-T", "checksum"}, 20000, 3, 600},
        clean_case{"VerticalKey", {"-n", "5000", "-k", "vertical", "-m", "5"}, 5000, 2, 100},
        clean_case{"NoUniqueIndex", {"-n", "300", "-k", "none"}, 300, 0, 10},
        clean_case{"AllDeleted", {"-n", "500", "-d", "100"}, 500, 1, 2},
        clean_case{"AllMoved", {"-n", "500", "-m", "100"}, 500, 2, 20}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Vekgen, DummyHighKeysEndEachInteriorLevel) {
    vektest::scratch_dir dir;
    auto g = generate(dir, {"-n", "30000", "-H"});
    ASSERT_EQ(g.run.status, 0) << g.run.err;
    ASSERT_GE(g.index.levels, 3u);
    EXPECT_EQ(g.index.dummies, g.index.levels - 1);  // the rightmost node of each interior level
    auto plain = generate(dir, {"-n", "30000"});
    EXPECT_EQ(plain.index.dummies, 0u);
}

TEST(Vekgen, WideKeyGivesFourLevels) {
    vektest::scratch_dir dir;
    vektest::write_text(dir.file("wide.schema"),
                        "column CODE char 200 notnull\ncolumn NAME varchar 60\ncolumn TS timestamp\nkey CODE\n");
    auto g = generate(dir, {"-n", "12000", "-c", dir.file("wide.schema"), "-d", "3", "-m", "3"});
    ASSERT_EQ(g.run.status, 0) << g.run.err;
    EXPECT_EQ(g.data_faults, std::vector<std::string>{}) << join(g.data_faults);
    EXPECT_EQ(g.index_faults, std::vector<std::string>{}) << join(g.index_faults);
    expect_manifest_matches(g, true);
    EXPECT_EQ(g.index.levels, 4u);
    EXPECT_NE(g.run.out.find("4 index levels"), std::string::npos) << g.run.out;
}

TEST(Vekgen, SameSeedSameFilesOtherSeedOtherRows) {
    vektest::scratch_dir a, b, c;
    generate(a, {"-n", "500", "-m", "10", "-s", "5"}, false);
    generate(b, {"-n", "500", "-m", "10", "-s", "5"}, false);
    generate(c, {"-n", "500", "-m", "10", "-s", "6"}, false);
    EXPECT_EQ(vektest::read_bytes(a.file("SQL00001.DAT")), vektest::read_bytes(b.file("SQL00001.DAT")));
    EXPECT_EQ(vektest::read_bytes(a.file("SQL00001.INX")), vektest::read_bytes(b.file("SQL00001.INX")));
    EXPECT_NE(vektest::read_bytes(a.file("SQL00001.DAT")), vektest::read_bytes(c.file("SQL00001.DAT")));
}

TEST(Vekgen, ValuesAreVariedWithNullsAndShortRows) {
    vektest::scratch_dir dir;
    auto g = generate(dir, {"-n", "400"});
    ASSERT_EQ(g.run.status, 0) << g.run.err;
    std::size_t null_qty = 0, short_rows = 0;
    std::set<std::string> dates;
    for (auto& r : g.rows) {
        null_qty += r.texts[3] == "NULL";
        dates.insert(r.texts[2]);
    }
    // Rows that stop early are shorter than their fixed area would be.
    for (std::uint32_t n = 1; n < g.data.pages; ++n) {
        auto pg = vektest::read_page(g.dat, n);
        auto h = vek::data_page_header(pg.bytes);
        for (std::uint32_t s = 0; s < h.slot_count; ++s) {
            auto e = vek::slot_entry(pg.bytes, s);
            if (!vek::slot_has_record(e) || pg.bytes[vek::record_offset(e)] != vek::rt_user) continue;
            short_rows += vek::load_u16(pg.data() + vek::record_offset(e) + 6) < 70;
        }
    }
    EXPECT_GT(null_qty, 20u);
    EXPECT_LT(null_qty, 200u);
    EXPECT_GT(short_rows, 20u);
    EXPECT_GT(dates.size(), 200u);
}

// The key texts are the lost row report's vertical forms of the stored bytes.
TEST(Vekgen, ManifestKeyTextsDecodeTheKeyBytes) {
    vektest::scratch_dir dir;
    auto g = generate(dir, {"-n", "300"});
    ASSERT_EQ(g.run.status, 0) << g.run.err;
    const std::string text = vektest::read_text(g.man);
    std::istringstream lines(text);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    EXPECT_EQ(first.rfind("# vekgen manifest", 0), 0u);
    EXPECT_EQ(second, "# key parts: ORDER_ID(integer) PART_CODE(char) ORDER_DATE(date,null) QTY(smallint,null)");
    EXPECT_EQ(vektest::read_manifest(g.man).names,
              (std::vector<std::string>{"ORDER_ID", "PART_CODE", "ORDER_DATE", "QTY"}));
    auto bytes = [](const std::string& h) {
        std::vector<std::uint8_t> b;
        for (std::size_t i = 0; i + 1 < h.size(); i += 2) b.push_back(std::uint8_t(std::stoul(h.substr(i, 2), nullptr, 16)));
        return b;
    };
    std::int64_t last_id = -1;
    for (auto& r : g.rows) {
        auto b = bytes(r.key_hex);
        ASSERT_EQ(b.size(), 4u + 8 + 5 + 3);
        const std::int32_t id = vek::load_i32(b.data());
        EXPECT_EQ(r.texts[0], std::to_string(id));
        EXPECT_GT(id, last_id) << "keys ascend";
        last_id = id;
        EXPECT_EQ(r.texts[1], std::string(b.begin() + 4, b.begin() + 12));
        char date[16];
        std::snprintf(date, sizeof date, "%02X/%02X/%02X%02X", b[15], b[16], b[13], b[14]);
        EXPECT_EQ(r.texts[2], b[12] ? "NULL" : date);
        EXPECT_EQ(r.texts[3], b[17] ? "NULL" : std::to_string(vek::load_i16(b.data() + 18)));
    }
}

TEST(Vekgen, VerticalKeyTextsUseTheReportForms) {
    vektest::scratch_dir dir;
    auto g = generate(dir, {"-n", "300", "-k", "vertical"});
    ASSERT_EQ(g.run.status, 0) << g.run.err;
    const std::regex time(R"((0[1-9]|1[0-2]):[0-5]\d:[0-5]\d  [AP]\.M\.)");
    const std::regex stamp(R"(\d{4}-\d\d-\d\d-\d\d\.\d\d\.\d\d\.\d{6}|NULL)");
    const std::regex price(R"([+-]\d{7}\.\d\d)");
    for (auto& r : g.rows) {
        ASSERT_EQ(r.texts.size(), 6u);
        EXPECT_TRUE(std::regex_match(r.texts[2], price)) << r.texts[2];
        EXPECT_TRUE(std::regex_match(r.texts[3], time)) << r.texts[3];
        EXPECT_TRUE(std::regex_match(r.texts[4], stamp)) << r.texts[4];
        EXPECT_EQ(r.texts[5], "VARGRAPHIC Data !!!");
    }
}

TEST(Vekgen, SchemaFileWithEvenPrecisionDecimalKey) {
    vektest::scratch_dir dir;
    vektest::write_text(dir.file("t.schema"),
                        "# a small table\n"
                        "column ITEM char 10 notnull\n"
                        "column AMT decimal 10,3 notnull   # even precision: a spare nibble\n"
                        "column NOTE varchar 30\n"
                        "column SEEN timestamp null\n"
                        "key ITEM AMT\n");
    auto g = generate(dir, {"-n", "700", "-c", dir.file("t.schema"), "-m", "10"});
    ASSERT_EQ(g.run.status, 0) << g.run.err;
    EXPECT_EQ(g.data_faults, std::vector<std::string>{}) << join(g.data_faults);
    EXPECT_EQ(g.index_faults, std::vector<std::string>{}) << join(g.index_faults);
    expect_manifest_matches(g, true);
    EXPECT_EQ(g.data.coltypes, (std::vector<std::uint16_t>{vek::ct_char, vek::ct_decimal, vek::ct_varchar, vek::ct_timestamp}));
    for (auto& r : g.rows) {
        // 10 bytes of the item, then 6 bytes of packed decimal: 10 digits, the spare nibble 0, the sign.
        ASSERT_EQ(r.key_hex.size(), 2u * 16);
        std::vector<std::uint8_t> dec;
        for (std::size_t i = 20; i < 32; i += 2) dec.push_back(std::uint8_t(std::stoul(r.key_hex.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(dec[5] >> 4, 0) << r.key_hex;
        char text[16];
        vek::dtoa(dec.data(), text, 10, 3);
        EXPECT_EQ(r.texts[1], text);
    }
}

// --- the manifest of values (-V) ----------------------------------------------------

// One column of the test's schema: its name, its type, and where the test
// finds its value in a record.
struct test_column {
    const char* name;
    std::uint16_t type;
    std::size_t size;  // bytes in the fixed area, without the null indicator
    bool nullable;
};

// Every column type; the first column carries the key sequence.
const test_column every_type[] = {
    {"ID", vek::ct_integer, 4, false},      {"S", vek::ct_smallint, 2, true},
    {"I", vek::ct_integer, 4, true},        {"DO", vek::ct_decimal, 5, true},
    {"DE", vek::ct_decimal, 6, true},       {"F", vek::ct_float, 8, true},
    {"C", vek::ct_char, 12, true},          {"V", vek::ct_varchar, 4, true},
    {"DT", vek::ct_date, 4, true},          {"TM", vek::ct_time, 3, true},
    {"TS", vek::ct_timestamp, 10, true},    {"G", vek::ct_graphic, 6, true},
    {"VG", vek::ct_vargraphic, 4, true},    {"LV", vek::ct_longvarchar, 4, true},
    {"LG", vek::ct_longvargraphic, 4, true},
};
const char* const every_type_schema =
    "column ID integer notnull\ncolumn S smallint\ncolumn I integer\ncolumn DO decimal 9,2\n"
    "column DE decimal 10,3\ncolumn F float\ncolumn C char 12\ncolumn V varchar 30\ncolumn DT date\n"
    "column TM time\ncolumn TS timestamp\ncolumn G graphic 6\ncolumn VG vargraphic 10\n"
    "column LV longvarchar\ncolumn LG longvargraphic\nkey ID C\n";

std::string hex_of(vek::cbytes b) {
    std::string s;
    char two[3];
    for (const std::uint8_t x : b) {
        std::snprintf(two, sizeof two, "%02X", unsigned(x));
        s += two;
    }
    return s;
}

// What the test expects of each column of one record, decoded here from the
// record's bytes: nullopt for a null or absent value, "\L" for a long
// string, the text of the types the test decodes itself (integers, char,
// varchar, date, graphic strings), and for the others only that there is a
// value ("?"). `stops` tells whether the row stops before its last column.
struct record_decoded {
    std::vector<std::optional<std::string>> values;
    bool stops = false;
};

record_decoded record_values(const vek::page& pg, std::uint32_t slot) {
    record_decoded out;
    const vek::cbytes page(pg.bytes);
    const std::uint16_t e = vek::slot_entry(page, slot);
    const std::size_t at = vek::record_offset(e);
    if (!vek::slot_has_record(e) || !vek::fits(at, 8, page.size())) {
        ADD_FAILURE() << "no record in slot " << slot;
        return out;
    }
    const std::size_t len = vek::load_u16(page, at + 2);
    const std::size_t fx = 8, fend = fx + vek::load_u16(page, at + 6);
    if (len < fend || !vek::fits(at, len, page.size())) {
        ADD_FAILURE() << "record of slot " << slot << " past its page, or its fixed area past the record";
        return out;
    }
    const vek::cbytes rec = page.subspan(at, len);
    std::size_t p = fx;
    for (const auto& c : every_type) {
        if (p >= fend) {  // the row stops before this column
            out.stops = true;
            out.values.emplace_back(std::nullopt);
            continue;
        }
        if (!vek::fits(p, c.size + (c.nullable ? 1 : 0), fend)) {
            ADD_FAILURE() << c.name << " runs past the fixed area";
            return out;
        }
        const vek::cbytes v = rec.subspan(p, c.size);
        const bool null = c.nullable && rec[p + c.size] == 1;
        p += c.size + (c.nullable ? 1 : 0);
        if (null) {
            out.values.emplace_back(std::nullopt);
            continue;
        }
        vek::cbytes data;  // a variable value's data
        if (vek::is_variable_type(c.type)) {
            const std::size_t off = fx + vek::load_u16(v, 0), n = vek::load_u16(v, 2);
            if (!vek::fits(off, n, rec.size())) {
                ADD_FAILURE() << c.name << ": variable data past the record";
                return out;
            }
            data = rec.subspan(off, n);
        }
        switch (c.type) {
            case vek::ct_integer: out.values.emplace_back(std::to_string(vek::load_i32(v.data()))); break;
            case vek::ct_smallint: out.values.emplace_back(std::to_string(vek::load_i16(v.data()))); break;
            case vek::ct_char: out.values.emplace_back(std::string(v.begin(), v.end())); break;
            case vek::ct_varchar: out.values.emplace_back(std::string(data.begin(), data.end())); break;
            case vek::ct_date: {
                char date[16];
                std::snprintf(date, sizeof date, "%02X%02X-%02X-%02X", v[0], v[1], v[2], v[3]);
                out.values.emplace_back(date);
                break;
            }
            case vek::ct_graphic: out.values.emplace_back(hex_of(v)); break;
            case vek::ct_vargraphic: out.values.emplace_back(hex_of(data)); break;
            case vek::ct_longvarchar: case vek::ct_longvargraphic: out.values.emplace_back("\\L"); break;
            default: out.values.emplace_back("?");
        }
    }
    return out;
}

// The manifest's values as record_values gives them: "?" for the types the
// test does not decode, their shape checked instead.
std::vector<std::optional<std::string>> comparable(const manifest_row& r) {
    static const std::regex shape[] = {std::regex(R"(-?(0|[1-9]\d{0,6})\.\d\d)"),      // DO: decimal 9,2
                                       std::regex(R"(-?(0|[1-9]\d{0,6})\.\d\d\d)"),    // DE: decimal 10,3
                                       std::regex(R"(-?\d+(\.\d+)?)"),                // F: the values drawn
                                       std::regex(R"(([01]\d|2[0-3]):[0-5]\d:[0-5]\d|24:00:00)"),  // TM
                                       std::regex(R"(\d{4}-\d\d-\d\d ([01]\d|2[0-3]):[0-5]\d:[0-5]\d\.\d{6})")};  // TS
    auto out = r.values;
    const std::size_t shaped[] = {3, 4, 5, 9, 10};
    for (std::size_t k = 0; k < std::size(shaped); ++k) {
        auto& v = out[shaped[k]];
        if (!v) continue;
        EXPECT_TRUE(std::regex_match(*v, shape[k])) << "row " << r.row << " " << every_type[shaped[k]].name << ": " << *v;
        v = "?";
    }
    return out;
}

// With -V every column's value of every row: against the record decoded
// here for the types the test decodes, null exactly when the record says so
// for all. The values depend on the row only: deleted and moved rows have
// the same values as without -d and -m. Without the values the manifest is
// the one -M alone writes.
TEST(Vekgen, ManifestValuesAreTheRecordsValues) {
    vektest::scratch_dir plain_dir, dir, moved_dir;
    const std::string schema = dir.file("t.schema");
    vektest::write_text(schema, every_type_schema);
    auto plain = generate(plain_dir, {"-n", "2500", "-c", schema});
    ASSERT_EQ(plain.run.status, 0) << plain.run.err;
    auto g = generate(dir, {"-V", "-n", "2500", "-c", schema});
    ASSERT_EQ(g.run.status, 0) << g.run.err;
    const vektest::manifest m = vektest::read_manifest(g.man);
    std::vector<std::string> names;
    for (const auto& c : every_type) names.emplace_back(c.name);
    ASSERT_EQ(m.columns, names);
    EXPECT_EQ(m.names, (std::vector<std::string>{"ID", "C"}));
    ASSERT_EQ(m.rows.size(), 2500u);
    std::size_t stops = 0, null = 0, longs = 0, blanks = 0;
    for (const auto& r : m.rows) {
        SCOPED_TRACE("row " + std::to_string(r.row));
        ASSERT_EQ(r.values.size(), names.size());
        ASSERT_EQ(r.texts.size(), 2u);
        const auto want = record_values(vektest::read_page(g.dat, r.rec_page), r.rec_slot);
        EXPECT_EQ(comparable(r), want.values);
        for (const auto& v : want.values) {
            null += !v;
            longs += v == "\\L";
        }
        stops += want.stops;
        blanks += r.values[6] && r.values[6]->back() == ' ';
    }
    // The rows show what the values can be: nulls, rows stopping early,
    // long strings, fixed strings with their blanks.
    EXPECT_GT(null, 1000u);
    EXPECT_GT(stops, 200u);
    EXPECT_GT(longs, 2000u);
    EXPECT_GT(blanks, 1000u);

    // Without the values line and fields, the manifest -M alone writes.
    std::istringstream with(vektest::read_text(g.man));
    std::string stripped;
    for (std::string line; std::getline(with, line);) {
        if (line.rfind("# values:", 0) == 0) continue;
        if (!line.starts_with("#"))
            for (std::size_t k = 0; k < names.size() && line.find('\t') != std::string::npos; ++k)
                line.erase(line.rfind('\t'));
        stripped += line + "\n";
    }
    EXPECT_EQ(stripped, vektest::read_text(plain.man));

    // Moved and deleted rows keep the values of their row number.
    auto moved = generate(moved_dir, {"-V", "-n", "2500", "-c", schema, "-m", "20", "-d", "20"});
    ASSERT_EQ(moved.run.status, 0) << moved.run.err;
    const vektest::manifest mm = vektest::read_manifest(moved.man);
    ASSERT_EQ(mm.rows.size(), m.rows.size());
    std::size_t deleted = 0, relocated = 0;
    for (std::size_t i = 0; i < mm.rows.size(); ++i) {
        const auto& r = mm.rows[i];
        SCOPED_TRACE("row " + std::to_string(r.row));
        ASSERT_EQ(r.values.size(), names.size());
        EXPECT_EQ(r.values, m.rows[i].values);
        deleted += r.deleted;
        relocated += r.moved;
        if (!r.deleted) {
            EXPECT_EQ(comparable(r), record_values(vektest::read_page(moved.dat, r.rec_page), r.rec_slot).values);
        }
    }
    EXPECT_GT(deleted, 300u);
    EXPECT_GT(relocated, 300u);
}

// The generator never draws a backslash, tab, newline or carriage return,
// so their escapes are tried here on a hand-made row: the writer's fields,
// and the reader giving back the text as it was.
TEST(Vekgen, ManifestValueEscapesReadBack) {
    vekgen::schema s;
    s.cols = {{"TXT", vek::schema_column_desc(vek::ct_varchar, 40, true)},
              {"MEMO", vek::schema_column_desc(vek::ct_longvarchar, vek::long_clen, true)},
              {"NUM", vek::schema_column_desc(vek::ct_integer, 4, true)},
              {"LATE", vek::schema_column_desc(vek::ct_date, 4, true)}};
    const std::string text = "a\\b\tc\nd\re\\N";
    vekgen::row r;
    r.vals.resize(4);
    r.vals[0].bytes.assign(text.begin(), text.end());
    r.vals[1].bytes.assign(vek::long_descriptor_length, 0);
    r.vals[2].null = true;
    r.vals[3].bytes = {0x19, 0x92, 0x07, 0x04};
    r.present = 3;  // the row stops before LATE
    std::string fields;
    vekgen::append_value_fields(s, r, fields);
    EXPECT_EQ(fields, "\ta\\\\b\\tc\\nd\\re\\\\N\t\\L\t\\N\t\\N");

    vektest::scratch_dir dir;
    std::string err;
    vekgen::manifest_writer w;
    ASSERT_EQ(w.open(dir.file("m.txt"), false, s, true, err), 0) << err;
    ASSERT_EQ(w.row(0, 1, 1, false, false, {}, {}, fields, err), 0) << err;
    ASSERT_EQ(w.close(err), 0) << err;
    const vektest::manifest m = vektest::read_manifest(dir.file("m.txt"));
    EXPECT_EQ(m.columns, (std::vector<std::string>{"TXT", "MEMO", "NUM", "LATE"}));
    EXPECT_TRUE(m.names.empty());
    ASSERT_EQ(m.rows.size(), 1u);
    EXPECT_TRUE(m.rows[0].texts.empty());
    EXPECT_EQ(m.rows[0].values, (std::vector<std::optional<std::string>>{text, vektest::manifest_long_value,
                                                                          std::nullopt, std::nullopt}));
}

TEST(Vekgen, SchemaErrorsAreRefused) {
    vektest::scratch_dir dir;
    struct bad {
        const char* text;
        const char* message;
    };
    for (auto& b : {bad{"column A integer notnull\ncolumn A smallint\nkey A\n", "given twice"},
                    bad{"column A blob\n", "unknown type"},
                    bad{"column A char notnull\n", "needs a length"},
                    bad{"column A integer notnull\ncolumn B longvarchar\nkey A B\n", "cannot be a key part"},
                    bad{"column A smallint notnull\nkey A\n", "too small"},
                    bad{"column A decimal 32,2 notnull\n", "not valid"},
                    bad{"column A integer null\nkey A\n", "first key part"},
                    bad{"column A integer notnull\nkey B\n", "not a column"},
                    bad{"table X\n", "expected 'column' or 'key'"}}) {
        vektest::write_text(dir.file("bad.schema"), b.text);
        auto r = vektest::run(vektest::program("vekgen"), {"-f", "-c", dir.file("bad.schema"), dir.path()});
        EXPECT_EQ(r.status, 3) << b.text;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
    }
}

TEST(Vekgen, SummaryLineAndRefusalToOverwrite) {
    vektest::scratch_dir dir;
    auto r = vektest::run(vektest::program("vekgen"), {"-n", "50", "-m", "20", "-t", "7", dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::regex line(
        R"(vekgen: .*/SQL00007\.DAT \d+ pages, 50 rows \(\d+ moved, 0 deleted\); .*/SQL00007\.INX \d+ pages, \d+ index levels; damage: none\n)");
    EXPECT_TRUE(std::regex_match(r.out, line)) << r.out;
    const auto before = vektest::read_bytes(dir.file("SQL00007.DAT"));
    auto again = vektest::run(vektest::program("vekgen"), {"-n", "10", "-t", "7", dir.path()});
    EXPECT_EQ(again.status, 2);
    EXPECT_NE(again.err.find("exists (use -f to overwrite it)"), std::string::npos) << again.err;
    EXPECT_EQ(vektest::read_bytes(dir.file("SQL00007.DAT")), before);
    // Only the index left over: still refused, and nothing is written.
    std::remove(dir.file("SQL00007.DAT").c_str());
    EXPECT_EQ(vektest::run(vektest::program("vekgen"), {"-t", "7", dir.path()}).status, 2);
    EXPECT_FALSE(vektest::exists(dir.file("SQL00007.DAT")));
    auto forced = vektest::run(vektest::program("vekgen"), {"-f", "-n", "10", "-t", "7", dir.path()});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(vektest::file_size(dir.file("SQL00007.DAT")), 2 * vek::page_size);
}

TEST(Vekgen, CommandLineErrors) {
    vektest::scratch_dir dir;
    struct bad {
        std::vector<std::string> args;
        const char* message;
    };
    for (auto& b : {bad{{}, "no output directory"},
                    bad{{"-q", dir.path()}, "unknown option -q"},
                    bad{{"-n", dir.path()}, "not a row count"},
                    bad{{"-t", "70000", dir.path()}, "not a token"},
                    bad{{"-m", "101", dir.path()}, "percentage"},
                    bad{{"-T", "crc", dir.path()}, "lsn, checksum or mixed"},
                    bad{{"-k", "diagonal", dir.path()}, "horizontal, vertical or none"},
                    bad{{"-V", dir.path()}, "option -V needs a manifest (-M FILE)"},
                    bad{{"-D", "melt", dir.path()}, "unknown damage kind 'melt'"},
                    bad{{"-D", "row-date", dir.path()}, "needs a row number"},
                    bad{{"-D", "lsn:x", dir.path()}, "bad number"},
                    bad{{"-f", "-D", "lsn:99", dir.path()}, "page 99 is not in the data file"},
                    bad{{"-f", "-d", "100", "-D", "row-date:3", dir.path()}, "row 3 is deleted"},
                    bad{{"-f", "-D", "ptrpage", dir.path()}, "no pointer record"},
                    bad{{dir.path(), dir.path()}, "more than one directory"},
                    bad{{"-f", dir.path() + "/missing/dir"}, "cannot create"}}) {
        auto r = vektest::run(vektest::program("vekgen"), b.args);
        EXPECT_NE(r.status, 0) << b.message;
        EXPECT_NE(r.err.find(b.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST(Vekgen, HelpNamesEveryOptionAndKind) {
    auto r = vektest::run(vektest::program("vekgen"), {"--help"});
    ASSERT_EQ(r.status, 0);
    for (const char* opt : {"-t TOKEN", "-n ROWS", "-s SEED", "-T FORM", "-S SIG", "-m PCT", "-d PCT", "-P", "-k KEY",
                            "-c FILE", "-H", "-D KIND", "-M FILE", "-f"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
    for (const char* kind : {"lsn", "checksum", "zero", "misplaced", "cluster", "slotoff", "overlap", "reclen",
                             "rectype", "dfh-count", "fscr-high", "tdir-metaflg", "tdesc-ptrpage", "cut", "row-date",
                             "ix-usedcalc", "ix-rvlen", "ix-entries", "ix-keynull"})
        EXPECT_NE(r.out.find("\n  " + std::string(kind) + " "), std::string::npos) << kind;
}

// --- damage ---------------------------------------------------------------------

struct damage_case {
    const char* kind;                 // -D argument
    std::vector<std::string> extra;   // further generation options
    bool index;                       // the index file is damaged
    std::vector<std::uint32_t> pages; // the pages that change (empty: the file is cut)
    std::function<bool(const vek::page& before, const vek::page& after)> says;
};

class Damage : public testing::TestWithParam<damage_case> {};

std::uint16_t u16(const vek::page& p, std::size_t off) { return vek::load_u16(p.data() + off); }
std::uint16_t slot(const vek::page& p, std::uint32_t s) { return vek::slot_entry(p.bytes, s); }
std::uint16_t rec16(const vek::page& p, std::uint32_t s, std::size_t off) {
    return u16(p, vek::record_offset(slot(p, s)) + off);
}

TEST_P(Damage, ChangesWhatItSaysAndIsFound) {
    const auto& c = GetParam();
    vektest::scratch_dir clean_dir, dir;
    std::vector<std::string> args = {"-n", "600", "-m", "20", "-k", "vertical"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto clean = generate(clean_dir, args);
    ASSERT_EQ(clean.run.status, 0) << clean.run.err;
    ASSERT_TRUE(clean.data_faults.empty() && clean.index_faults.empty());
    args.insert(args.end(), {"-D", c.kind});
    auto bad = generate(dir, args);
    ASSERT_EQ(bad.run.status, 0) << bad.run.err;
    EXPECT_NE(bad.run.out.find(std::string("damage: ") + c.kind), std::string::npos) << bad.run.out;

    const std::string& a = c.index ? clean.inx : clean.dat;
    const std::string& b = c.index ? bad.inx : bad.dat;
    const auto ab = vektest::read_bytes(a), bb = vektest::read_bytes(b);
    if (c.pages.empty()) {
        EXPECT_EQ(bb.size(), ab.size() - 1000);
        EXPECT_TRUE(std::equal(bb.begin(), bb.end(), ab.begin()));
    } else {
        ASSERT_EQ(ab.size(), bb.size());
        for (std::uint32_t n = 0; n < ab.size() / vek::page_size; ++n) {
            const bool changed = !std::equal(ab.begin() + std::ptrdiff_t(n * vek::page_size),
                                             ab.begin() + std::ptrdiff_t((n + 1) * vek::page_size),
                                             bb.begin() + std::ptrdiff_t(n * vek::page_size));
            const bool expected = std::find(c.pages.begin(), c.pages.end(), n) != c.pages.end();
            EXPECT_EQ(changed, expected) << "page " << n;
        }
        EXPECT_TRUE(c.says(vektest::read_page(a, c.pages[0]), vektest::read_page(b, c.pages[0])));
    }
    // The independent reader finds the fault.
    const auto& faults = c.index ? bad.index_faults : bad.data_faults;
    EXPECT_FALSE(faults.empty());
}

const std::size_t ph = vek::pagehdr_offset;
const std::size_t nh = vek::idx_struct_offset;

// Directory offset of the first leaf (page 3, not a root).
std::size_t leafdir() { return vek::rootvctr_offset; }

INSTANTIATE_TEST_SUITE_P(
    Vekgen, Damage,
    testing::Values(
        damage_case{"lsn", {}, false, {1}, [](auto& b, auto& a) {
                        return !(a.header().pagelsn == vek::load<vek::lsn_id>(a.bytes, 4090)) && b.header().pagelsn == a.header().pagelsn;
                    }},
        damage_case{"checksum:2", {"-T", "mixed"}, false, {2}, [](auto&, auto& a) {
                        return vek::tail_is_checksum(a.bytes) && !vek::checksum_ok(a.bytes);
                    }},
        damage_case{"ckflag", {}, false, {1}, [](auto&, auto& a) {
                        return (a.header().flag & 4) && vek::tail_is_checksum(a.bytes) && vek::checksum_ok(a.bytes);
                    }},
        damage_case{"zero:3", {}, false, {3}, [](auto&, auto& a) { return a.bytes == vek::page{}.bytes; }},
        damage_case{"uninit", {}, false, {1}, [](auto&, auto& a) {
                        return a.header().pagelsn.is_zero() && a.header().begoff == 50 && a.header().pagenumber == 1;
                    }},
        damage_case{"begoff", {"-T", "checksum"}, false, {1}, [](auto&, auto& a) {
                        return a.header().begoff == 28 && vek::checksum_ok(a.bytes);
                    }},
        damage_case{"datlen", {}, false, {1}, [](auto&, auto& a) { return a.header().datlen == 4000; }},
        damage_case{"revnum", {}, false, {1}, [](auto&, auto& a) { return a.header().revnum == 0x0200; }},
        damage_case{"token", {}, false, {1}, [](auto&, auto& a) { return a.header().filetoken == 2; }},
        damage_case{"filetype", {}, false, {1}, [](auto&, auto& a) { return a.header().filetype == 1; }},
        damage_case{"signature", {}, false, {1}, [](auto&, auto& a) {
                        return a.header().flag == 2 && a.header().signature == 1;
                    }},
        damage_case{"misplaced:4,9", {}, false, {4}, [](auto&, auto& a) { return a.header().pagenumber == 9; }},
        damage_case{"cluster:5", {}, false, {5, 6}, [](auto&, auto& a) { return a.header().pagenumber == 6; }},
        damage_case{"slotcount", {}, false, {1}, [](auto&, auto& a) { return u16(a, ph) == 300; }},
        damage_case{"freesp", {}, false, {1}, [](auto&, auto& a) { return u16(a, ph + 2) == 4021; }},
        damage_case{"freecount", {}, false, {1}, [](auto& b, auto& a) { return u16(a, ph + 2) == u16(b, ph + 2) + 1; }},
        damage_case{"freeptr", {}, false, {1}, [](auto&, auto& a) { return u16(a, ph + 10) == 4020; }},
        damage_case{"maxrec", {}, false, {1}, [](auto&, auto& a) { return u16(a, ph + 8) == 5000; }},
        damage_case{"slotoff:2,3", {}, false, {2}, [](auto&, auto& a) { return slot(a, 3) == 4019; }},
        damage_case{"overlap:1,0", {}, false, {1}, [](auto&, auto& a) { return slot(a, 0) == slot(a, 1); }},
        damage_case{"reclen", {}, false, {1}, [](auto&, auto& a) { return rec16(a, 0, 2) == 5000; }},
        damage_case{"rectype", {}, false, {1}, [](auto&, auto& a) { return a.bytes[vek::record_offset(slot(a, 0))] == 3; }},
        damage_case{"ctlrec", {}, false, {1}, [](auto&, auto& a) { return a.bytes[vek::record_offset(slot(a, 1))] == 1; }},
        damage_case{"ptrpage:1", {}, false, {1}, [](auto& b, auto& a) { return a.bytes != b.bytes; }},
        damage_case{"dfh-slot", {}, false, {0}, [](auto&, auto& a) { return slot(a, 0) == 3987; }},
        damage_case{"dfh-type", {}, false, {0}, [](auto&, auto& a) { return a.bytes[vek::record_offset(3988)] == 0; }},
        damage_case{"dfh-len", {}, false, {0}, [](auto&, auto& a) { return rec16(a, 0, 2) == 30; }},
        damage_case{"dfh-count", {}, false, {0}, [](auto& b, auto& a) { return rec16(a, 0, 4) + 3 == rec16(b, 0, 4); }},
        damage_case{"fscr-slot", {}, false, {0}, [](auto&, auto& a) { return slot(a, 1) == 2980; }},
        damage_case{"fscr-type", {}, false, {0}, [](auto&, auto& a) { return a.bytes[vek::record_offset(2984)] == 0; }},
        damage_case{"fscr-len", {}, false, {0}, [](auto&, auto& a) { return rec16(a, 1, 2) == 1000; }},
        damage_case{"fscr-high:0,7", {}, false, {0}, [](auto&, auto& a) { return rec16(a, 1, 4 + 14) == 5000; }},
        damage_case{"tdir-slot", {}, false, {0}, [](auto&, auto& a) { return slot(a, 2) == 2909; }},
        damage_case{"tdir-type", {}, false, {0}, [](auto&, auto& a) { return a.bytes[vek::record_offset(slot(a, 2))] == 4; }},
        damage_case{"tdir-len", {}, false, {0}, [](auto&, auto& a) { return rec16(a, 2, 2) == 74; }},
        damage_case{"tdir-count", {}, false, {0}, [](auto&, auto& a) { return a.bytes[vek::record_offset(slot(a, 2)) + 5] == 2; }},
        damage_case{"tdir-metaflg", {}, false, {0}, [](auto&, auto& a) { return rec16(a, 2, 6) == 2; }},
        damage_case{"tdir-nometa", {}, false, {0}, [](auto&, auto& a) { return rec16(a, 2, 6) == 0; }},
        damage_case{"tdir-recid0", {}, false, {0}, [](auto&, auto& a) { return rec16(a, 2, 12) == 1; }},
        damage_case{"tdesc-slot", {}, false, {0}, [](auto&, auto& a) { return slot(a, 3) == 2969; }},
        damage_case{"tdesc-ptrpage", {"-P"}, false, {0}, [](auto& b, auto& a) { return rec16(a, 3, 4) > rec16(b, 3, 4); }},
        damage_case{"desc-len:4", {}, false, {0}, [](auto&, auto& a) {
                        return a.bytes[vek::record_offset(slot(a, 3)) + 8 + 24 + 2] == 32;
                    }},
        damage_case{"desc-null:2", {"-P"}, false, {1}, [](auto&, auto& a) { return rec16(a, 0, 8 + 8 + 4) == 0; }},
        damage_case{"cut", {}, false, {}, nullptr},
        damage_case{"ix-lsn", {}, true, {3}, [](auto&, auto& a) {
                        return !(a.header().pagelsn == vek::load<vek::lsn_id>(a.bytes, 4090));
                    }},
        damage_case{"ix-checksum:2", {}, true, {2}, [](auto&, auto& a) { return !vek::checksum_ok(a.bytes); }},
        damage_case{"ix-pagenum:4", {}, true, {4}, [](auto&, auto& a) { return a.header().pagenumber == 1004; }},
        damage_case{"ix-filetype", {}, true, {3}, [](auto&, auto& a) { return a.header().filetype == 0; }},
        damage_case{"ix-fpmlen", {}, true, {0}, [](auto&, auto& a) { return u16(a, nh) == 3999; }},
        damage_case{"ix-pagecnt", {}, true, {0}, [](auto&, auto& a) { return u16(a, nh + 6) == 16001; }},
        damage_case{"ix-usedcnt", {}, true, {0}, [](auto&, auto& a) { return u16(a, nh + 8) == u16(a, nh + 6) + 1; }},
        damage_case{"ix-pendcnt", {}, true, {0}, [](auto&, auto& a) { return u16(a, nh + 10) == u16(a, nh + 6) + 1; }},
        damage_case{"ix-usedcalc", {}, true, {0}, [](auto& b, auto& a) { return u16(a, nh + 8) + 1 == u16(b, nh + 8); }},
        damage_case{"ix-pendcalc", {}, true, {0}, [](auto&, auto& a) { return u16(a, nh + 10) == 1; }},
        damage_case{"ix-itoken", {}, true, {3}, [](auto& b, auto& a) {
                        return vek::load<vek::SQLI_NODEHDR>(a.bytes, nh).index_token() !=
                               vek::load<vek::SQLI_NODEHDR>(b.bytes, nh).index_token();
                    }},
        damage_case{"ix-nodetype", {}, true, {3}, [](auto&, auto& a) { return a.bytes[nh + 19] == 3; }},
        damage_case{"ix-level", {}, true, {3}, [](auto&, auto& a) { return u16(a, nh + 20) == 9; }},
        damage_case{"ix-nxtleaf", {}, true, {3}, [](auto& b, auto& a) { return u16(a, nh + 22) != u16(b, nh + 22); }},
        damage_case{"ix-freesp", {}, true, {3}, [](auto& b, auto& a) { return u16(a, nh + 2) == u16(b, nh + 2) + 1; }},
        damage_case{"ix-freeblk", {}, true, {3}, [](auto& b, auto& a) { return u16(a, nh + 14) < u16(b, nh + 14); }},
        damage_case{"ix-rvlen", {}, true, {2}, [](auto&, auto& a) { return u16(a, 81) == 20; }},
        damage_case{"ix-keylen", {}, true, {2}, [](auto&, auto& a) { return u16(a, 81 + 8) == 256; }},
        damage_case{"ix-minkey", {}, true, {2}, [](auto&, auto& a) { return u16(a, 81 + 6) == u16(a, 81 + 8) + 7; }},
        damage_case{"ix-firstleaf", {}, true, {2}, [](auto& b, auto& a) { return u16(a, 81 + 10) != u16(b, 81 + 10); }},
        damage_case{"ix-unique", {}, true, {2}, [](auto&, auto& a) { return a.bytes[81 + 22] == 5; }},
        damage_case{"ix-numkeys", {}, true, {2}, [](auto&, auto& a) { return a.bytes[81 + 23] == 17; }},
        damage_case{"ix-order:2,3", {}, true, {2}, [](auto&, auto& a) { return a.bytes[81 + 24 + 16 + 7] == 2; }},
        damage_case{"ix-kplen", {}, true, {2}, [](auto&, auto& a) { return u16(a, 81 + 24 + 3) == 304; }},
        damage_case{"ix-kptype", {}, true, {2}, [](auto&, auto& a) { return u16(a, 81 + 24 + 1) == 0x104; }},
        damage_case{"ix-kpnull", {}, true, {2}, [](auto&, auto& a) { return u16(a, 81 + 24 + 5) == 3; }},
        damage_case{"ix-dirlen", {}, true, {3}, [](auto&, auto& a) { return u16(a, leafdir()) == 4090; }},
        damage_case{"ix-dirpage", {}, true, {3}, [](auto&, auto& a) { return u16(a, leafdir()) == 4096 - 81; }},
        damage_case{"ix-entries", {}, true, {3}, [](auto& b, auto& a) { return u16(a, leafdir() + 6) > u16(b, leafdir() + 6); }},
        damage_case{"ix-recoff:3,2", {}, true, {3}, [](auto&, auto& a) { return u16(a, leafdir() + 12 + 2) == 4090; }},
        damage_case{"ix-reclen", {}, true, {3}, [](auto&, auto& a) { return u16(a, u16(a, leafdir() + 12)) == 3; }},
        damage_case{"ix-overlap", {}, true, {3}, [](auto&, auto& a) {
                        return u16(a, leafdir() + 12) == u16(a, leafdir() + 14);
                    }},
        damage_case{"ix-keynull", {}, true, {3}, [](auto& b, auto& a) { return a.bytes != b.bytes; }},
        damage_case{"ix-varlen", {}, true, {3}, [](auto&, auto& a) {
                        return a.bytes[u16(a, leafdir() + 12) + 2 + 4] == 41;  // after the integer part
                    }},
        damage_case{"ix-cut", {}, true, {}, nullptr}),
    [](const auto& info) {
        std::string n = info.param.kind;
        for (auto& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Row damage lands in the record of the row named, wherever it lies.
struct row_case {
    const char* kind;
    std::function<bool(const std::uint8_t* before, const std::uint8_t* after)> says;
};

TEST(Vekgen, RowDamageChangesTheNamedRowOnly) {
    const row_case cases[] = {
        {"row-token", [](auto, auto a) { return a[5] == 1; }},
        {"row-fxlen", [](auto, auto a) { return vek::load_u16(a + 6) == vek::load_u16(a + 2); }},
        {"row-missing", [](auto b, auto a) { return vek::load_u16(a + 6) < vek::load_u16(b + 6); }},
        {"row-null", [](auto, auto a) { return a[8 + 4 + 8 + 4 + 5 + 3 + 2] == 2; }},  // QTY's indicator
        {"row-decimal", [](auto, auto a) { return (a[8 + 16] >> 4) == 0xA; }},        // PRICE's first digit
        {"row-sign", [](auto, auto a) { return (a[8 + 16 + 4] & 15) == 3; }},
        {"row-time", [](auto, auto a) { return a[8 + 21 + 1] == 0x60; }},
        {"row-varoff", [](auto, auto a) { return vek::load_u16(a + 8 + 12) == 0; }},
        {"row-varlen", [](auto, auto a) { return vek::load_u16(a + 8 + 14) == 41; }},
    };
    for (auto& c : cases) {
        vektest::scratch_dir clean_dir, dir;
        // Row 41 is moved with this seed: its record lies on an overflow page.
        auto clean = generate(clean_dir, {"-n", "120", "-m", "40", "-s", "3"});
        ASSERT_EQ(clean.run.status, 0);
        const auto& row = clean.rows.at(41);
        ASSERT_FALSE(row.deleted);
        auto bad = generate(dir, {"-n", "120", "-m", "40", "-s", "3", "-D", std::string(c.kind) + ":41"});
        ASSERT_EQ(bad.run.status, 0) << bad.run.err;
        auto b = vektest::read_page(clean.dat, row.rec_page), a = vektest::read_page(bad.dat, row.rec_page);
        const std::size_t off = vek::record_offset(vek::slot_entry(a.bytes, row.rec_slot));
        EXPECT_TRUE(c.says(b.data() + off, a.data() + off)) << c.kind;
        EXPECT_FALSE(bad.data_faults.empty()) << c.kind;
        // Nothing else of the file changed.
        const auto ab = vektest::read_bytes(clean.dat), bb = vektest::read_bytes(bad.dat);
        for (std::size_t n = 0; n < ab.size() / vek::page_size; ++n)
            if (n != row.rec_page) {
                EXPECT_TRUE(std::equal(ab.begin() + std::ptrdiff_t(n * 4096), ab.begin() + std::ptrdiff_t(n * 4096 + 4096),
                                       bb.begin() + std::ptrdiff_t(n * 4096)))
                    << c.kind << " page " << n;
            }
    }
}

}  // namespace

// --- the suite's own checkers on generated files (when they are built) -----------

namespace {

bool built(const char* prog) { return vektest::exists(vektest::program(prog)); }

TEST(VekgenSuite, CleanFilesPassTheVerifiersAndTheInspector) {
    if (!built("vektblverify") || !built("vekidxverify") || !built("vekscan")) GTEST_SKIP() << "checkers not built";
    vektest::scratch_dir dir;
    vektest::write_text(dir.file("wide.schema"), "column CODE char 200 notnull\ncolumn N integer\nkey CODE\n");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"-n", "3000", "-T", "mixed", "-S", "77", "-m", "20", "-d", "10", "-P"},
        {"-n", "20000", "-m", "10", "-T", "checksum"},
        {"-n", "5000", "-k", "vertical", "-H"},
        {"-n", "12000", "-c", dir.file("wide.schema")},
        {"-n", "0"},
    };
    for (auto& args : cases) {
        auto g = generate(dir, args, false);
        ASSERT_EQ(g.run.status, 0) << g.run.err;
        const std::string sig = expect_of(args).sign ? std::to_string(expect_of(args).signature) : "0";
        const auto before = vektest::read_bytes(g.dat);
        std::remove(dir.file("t.rpt").c_str());
        auto t = vektest::run(vektest::program("vektblverify"), {"T", g.dat, dir.file("t.rpt"), sig});
        EXPECT_EQ(t.status, 0) << vektest::read_text(dir.file("t.rpt"));
        EXPECT_EQ(vektest::read_text(dir.file("t.rpt")), "");
        auto i = vektest::run(vektest::program("vekidxverify"), {g.inx, dir.file("i.rpt")});
        EXPECT_EQ(i.status, 0) << vektest::read_text(dir.file("i.rpt"));
        EXPECT_EQ(vektest::read_text(dir.file("i.rpt")), "");
        auto s = vektest::run(vektest::program("vekscan"), {g.dat, dir.file("s.rpt"), sig, "0"});
        EXPECT_EQ(s.status, 0) << vektest::read_text(dir.file("s.rpt"));
        EXPECT_FALSE(vektest::exists(dir.file("s.rpt")));
        EXPECT_EQ(vektest::read_bytes(g.dat), before);
    }
}

TEST(VekgenSuite, DamageIsFoundByTheVerifiers) {
    if (!built("vektblverify") || !built("vekidxverify")) GTEST_SKIP() << "verifiers not built";
    struct found {
        const char* kind;
        bool index;
        const char* line;
    };
    for (auto& c : {found{"lsn:2", false, "\n  Page 2:  LSN Mismatch"},
                    found{"slotcount", false, "\n  Page 1:  Slot Count Exceeds Maximum Limit"},
                    found{"overlap:1,0", false, "\n  Page 1:  Record 1 Overlaps with Other Records"},
                    found{"tdir-count", false, "\n  Page 0:  Table Directory Record, Bad Table Count (2)"},
                    found{"ix-usedcalc", true, "\n  Page 0:  Used Page Count Not the Same as Calculated"},
                    found{"ix-nodetype", true, "\n  Page 3:  Invalid Node Type (3)"},
                    found{"ix-minkey", true, "\n  Page 2:  Minimum Key Size Exceeds Calculated Maximum Size (27)"}}) {
        vektest::scratch_dir dir;
        auto g = generate(dir, {"-n", "1000", "-D", c.kind}, false);
        ASSERT_EQ(g.run.status, 0) << g.run.err;
        vektest::run_result r;
        if (c.index)
            r = vektest::run(vektest::program("vekidxverify"), {g.inx, dir.file("r.rpt")});
        else
            r = vektest::run(vektest::program("vektblverify"), {"T", g.dat, dir.file("r.rpt"), "0"});
        EXPECT_EQ(r.status, 4) << c.kind;
        EXPECT_NE(vektest::read_text(dir.file("r.rpt")).find(c.line), std::string::npos) << c.kind;
    }
}

// The whole recovery: the inspector empties the zeroed page, the
// reconstructor reports the lost rows through the index; they are exactly
// the manifest's rows that lived on that page (at home or moved there).
TEST(VekgenSuite, LostRowsOfAZeroedPageAreTheManifestRowsOnIt) {
    if (!built("vekscan") || !built("vekrebuild")) GTEST_SKIP() << "inspector or reconstructor not built";
    vektest::scratch_dir dir;
    auto g = generate(dir, {"-n", "300", "-m", "10", "-D", "zero:3"}, false);
    ASSERT_EQ(g.run.status, 0) << g.run.err;
    EXPECT_EQ(vektest::run(vektest::program("vekscan"), {g.dat, dir.file("s.rpt"), "0", "0"}).status, 4);
    auto r = vektest::run(vektest::program("vekrebuild"),
                          {g.dat, "1", "+ORDER_ID+PART_CODE+ORDER_DATE+QTY", dir.file("r.rpt"), "0"});
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> want;
    for (auto& m : vektest::read_manifest(g.man).rows)
        if (!m.deleted && (vek::rid_page(m.home_rid) == 3 || m.rec_page == 3)) want.push_back(m.texts[0]);
    ASSERT_FALSE(want.empty());
    std::vector<std::string> got;
    std::istringstream rpt(vektest::read_text(dir.file("r.rpt")));
    const std::regex row(R"( +(\d+) .*)");
    for (std::string line; std::getline(rpt, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row)) got.push_back(m[1]);
    }
    EXPECT_EQ(got, want);
}

}  // namespace
