// SPDX-License-Identifier: Apache-2.0
// The damage kinds that break only the agreement of a table and its index
// (ix-rid, ix-dangling, ix-drop, row-key): each file stays sound on its own
// (both verifiers end 0, the independent reader finds no fault), and the
// change is exactly the one named. The leaf entries and rows of the damaged
// table are judged against vekgen's manifest of the same seed and options.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "filecheck.hpp"
#include "format/formats.hpp"
#include "format/valuetext.hpp"
#include "support/e2e.hpp"
#include "support/manifest.hpp"

using namespace vekgen_test;

namespace {

struct table_case {
    const char* name;
    std::vector<std::string> args;  // generation options
    const char* schema = nullptr;   // schema text, when the table is not the built-in one
};

// Both key layouts of the built-in table, with moved and deleted rows; the
// vertical one with dummy high keys ending its interior levels.
const table_case horizontal{"horizontal", {"-n", "3000", "-m", "10", "-d", "5"}};
const table_case vertical{"vertical", {"-n", "3000", "-m", "10", "-d", "5", "-k", "vertical", "-H", "-T", "checksum"}};

struct table {
    vektest::run_result run;
    std::string dat, inx;
    vektest::manifest m;
    data_info data;
    index_info index;
    std::vector<std::string> faults;  // the independent reader's, of both files
};

// Writes the table of `t` in `dir` (its manifest with values), with the damage `damage` when given.
table generate(const vektest::scratch_dir& dir, const table_case& t, const std::string& damage = "") {
    std::vector<std::string> args = {"-f", "-V", "-M", dir.file("rows.txt")};
    args.insert(args.end(), t.args.begin(), t.args.end());
    if (t.schema) {
        vektest::write_text(dir.file("t.schema"), t.schema);
        args.insert(args.end(), {"-c", dir.file("t.schema")});
    }
    if (!damage.empty()) args.insert(args.end(), {"-D", damage});
    args.push_back(dir.path());
    table g;
    g.run = vektest::run(vektest::program("vekgen"), args);
    g.dat = dir.file("SQL00001.DAT");
    g.inx = dir.file("SQL00001.INX");
    if (g.run.status != 0) return g;
    g.m = vektest::read_manifest(dir.file("rows.txt"));
    const expect e{1, false, 0, std::find(args.begin(), args.end(), "checksum") != args.end() ? "checksum" : "lsn"};
    g.faults = check_data_file(g.dat, e, g.data);
    for (auto& f : check_index_file(g.inx, e, g.data.metatok, g.index)) g.faults.push_back(f);
    return g;
}

// Both verifiers end 0 with an empty report, and the independent reader finds no fault.
void expect_each_file_sound(const vektest::scratch_dir& dir, const table& g) {
    EXPECT_EQ(g.faults, std::vector<std::string>{}) << join(g.faults);
    const std::string trpt = dir.file("t.rpt"), irpt = dir.file("i.rpt");
    vektest::write_text(trpt, "");
    vektest::write_text(irpt, "");
    const auto t = vektest::run(vektest::program("vektblverify"), {"T", g.dat, trpt, "0"});
    EXPECT_EQ(t.status, 0) << vektest::read_text(trpt);
    EXPECT_EQ(vektest::read_text(trpt), "");
    const auto i = vektest::run(vektest::program("vekidxverify"), {g.inx, irpt});
    EXPECT_EQ(i.status, 0) << vektest::read_text(irpt);
    EXPECT_EQ(vektest::read_text(irpt), "");
}

using entry = std::pair<std::string, std::uint32_t>;  // key bytes in hex, record identifier

// The leaf entries the manifest says the index holds: one per live row, in row order.
std::vector<entry> manifest_entries(const vektest::manifest& m) {
    std::vector<entry> out;
    for (const auto& r : m.rows)
        if (!r.deleted) out.emplace_back(r.key_hex, r.home_rid);
    return out;
}

// The pages of two files that differ.
std::vector<std::uint32_t> changed_pages(const std::string& a, const std::string& b) {
    const auto x = vektest::read_bytes(a), y = vektest::read_bytes(b);
    EXPECT_EQ(x.size(), y.size()) << a;
    std::vector<std::uint32_t> out;
    for (std::size_t n = 0; n * vek::page_size < std::min(x.size(), y.size()); ++n)
        if (!std::equal(x.begin() + std::ptrdiff_t(n * vek::page_size),
                        x.begin() + std::ptrdiff_t((n + 1) * vek::page_size),
                        y.begin() + std::ptrdiff_t(n * vek::page_size)))
            out.push_back(std::uint32_t(n));
    return out;
}

// The first leaf of the table index and its number of keys, read from the clean file.
struct leaf {
    std::uint32_t page = 0;
    std::uint16_t keys = 0;
};
leaf first_leaf(const std::string& inx) {
    const vek::page root = vektest::read_page(inx, 2);
    const auto nh = vek::load<vek::SQLI_NODEHDR>(root.bytes, vek::idx_struct_offset);
    leaf l;
    l.page = nh.node_type == vek::nt_root_leaf
                 ? 2
                 : vek::load<vek::SQLI_ROOTVCTR>(root.bytes, vek::rootvctr_offset).first_leaf;
    const vek::page pg = vektest::read_page(inx, l.page);
    std::size_t dir = vek::rootvctr_offset;
    if (l.page == 2) dir += vek::load_u16(pg.bytes, vek::rootvctr_offset);
    l.keys = vek::load<vek::SQLI_CKDIR>(pg.bytes, dir).entries;
    return l;
}

// One index damage: the target (ARGS of -D, built from the first leaf) and
// the leaf entries it must leave, from the manifest's entries and the first
// leaf's key count.
struct index_case {
    std::function<std::string(const leaf&)> args;
    std::function<std::vector<entry>(std::vector<entry>, const vektest::manifest&, const leaf&)> want;
    // Further checks of the leaf page before and after (none when empty).
    std::function<void(const vek::page&, const vek::page&, const leaf&)> also = {};
};

// Runs each index case on each table: the clean table keeps the manifest's
// entries; the damaged one holds exactly the entries the case wants, changes
// only the first leaf of the index, leaves the data file as it was, names
// the kind in its summary, and each of its files stays sound.
void run_index_cases(const char* kind, const std::vector<table_case>& tables, const std::vector<index_case>& cases) {
    for (const auto& t : tables) {
        vektest::scratch_dir clean_dir;
        const table clean = generate(clean_dir, t);
        ASSERT_EQ(clean.run.status, 0) << clean.run.err;
        ASSERT_EQ(clean.index.leaf, manifest_entries(clean.m)) << t.name;
        const leaf l = first_leaf(clean.inx);
        ASSERT_GE(l.keys, 3u) << t.name;
        for (const auto& c : cases) {
            const std::string damage = std::string(kind) + c.args(l);
            SCOPED_TRACE(damage + " on the " + t.name + " table");
            vektest::scratch_dir dir;
            const table bad = generate(dir, t, damage);
            ASSERT_EQ(bad.run.status, 0) << bad.run.err;
            EXPECT_NE(bad.run.out.find("damage: " + damage + "@inx:" + std::to_string(l.page) + "\n"),
                      std::string::npos)
                << bad.run.out;
            expect_each_file_sound(dir, bad);
            EXPECT_EQ(bad.index.leaf, c.want(manifest_entries(clean.m), clean.m, l));
            EXPECT_EQ(changed_pages(clean.inx, bad.inx), std::vector<std::uint32_t>{l.page});
            EXPECT_EQ(vektest::read_bytes(bad.dat), vektest::read_bytes(clean.dat));
            if (c.also) c.also(vektest::read_page(clean.inx, l.page), vektest::read_page(bad.inx, l.page), l);
        }
    }
}

// ":PAGE,N" for key N of the leaf.
std::string key_arg(const leaf& l, std::size_t n) {
    std::string s = ":";
    s += std::to_string(l.page);
    s += ',';
    s += std::to_string(n);
    return s;
}

TEST(VekgenAgreement, IxRidNamesTheRowOfTheNextKey) {
    run_index_cases("ix-rid", {horizontal, vertical},
                    {// The first leaf's first key names the second key's row.
                     {[](const leaf&) { return std::string(); },
                      [](std::vector<entry> e, const vektest::manifest&, const leaf&) {
                          e[0].second = e[1].second;
                          return e;
                      }},
                     // Its last key has no key after it: it names the row of the key before.
                     {[](const leaf& l) { return key_arg(l, l.keys); },
                      [](std::vector<entry> e, const vektest::manifest&, const leaf& l) {
                          e[l.keys - 1].second = e[l.keys - 2].second;
                          return e;
                      }}});
}

// The home slot of the first deleted row in row order (the manifest's first
// deleted row), which holds no record.
std::uint32_t first_deleted_home(const vektest::manifest& m) {
    for (const auto& r : m.rows)
        if (r.deleted) return r.home_rid;
    ADD_FAILURE() << "no row is deleted";
    return 0;
}

TEST(VekgenAgreement, IxDanglingNamesTheHomeSlotOfTheFirstDeletedRow) {
    const auto names_deleted = [](std::size_t k) {
        return [k](std::vector<entry> e, const vektest::manifest& m, const leaf&) {
            e[k].second = first_deleted_home(m);
            return e;
        };
    };
    run_index_cases("ix-dangling", {horizontal, vertical},
                    {{[](const leaf&) { return std::string(); }, names_deleted(0)},
                     {[](const leaf& l) { return key_arg(l, 7); }, names_deleted(6)}});
}

// The node header of a leaf after key k (from 0) of `before` was removed: one
// entry fewer, the free space larger by the record and its directory entry,
// the free block starting that much earlier (the records end there).
void expect_counts_without(const vek::page& before, const vek::page& after, std::size_t k) {
    const auto b = vek::load<vek::SQLI_NODEHDR>(before.bytes, vek::idx_struct_offset);
    const auto a = vek::load<vek::SQLI_NODEHDR>(after.bytes, vek::idx_struct_offset);
    std::size_t dir = vek::rootvctr_offset;
    if (b.node_type & vek::nt_root_bit) dir += vek::load_u16(before.bytes, vek::rootvctr_offset);
    const std::uint16_t len = vek::load_u16(before.bytes, vek::load_u16(before.bytes, dir + 12 + 2 * k));
    EXPECT_EQ(a.slot_count + 1, b.slot_count);
    EXPECT_EQ(a.tot_free_sp, b.tot_free_sp + 2 + len);
    ASSERT_NE(b.free_sp_ptr, 0);
    EXPECT_EQ(a.free_sp_ptr + 2 + len, b.free_sp_ptr);
    for (std::size_t at = a.free_sp_ptr; at < b.free_sp_ptr; ++at) EXPECT_EQ(after.bytes[at], 0) << "byte " << at;
}

TEST(VekgenAgreement, IxDropRemovesOneKeyAndKeepsTheLeafWhole) {
    // Key k (from 0) removed: the entries without it, the node's counts following.
    const auto drops = [](std::function<std::string(const leaf&)> args, std::function<std::size_t(const leaf&)> k) {
        return index_case{
            args,
            [k](std::vector<entry> e, const vektest::manifest&, const leaf& l) {
                e.erase(e.begin() + std::ptrdiff_t(k(l)));
                return e;
            },
            [k](const vek::page& b, const vek::page& a, const leaf& l) { expect_counts_without(b, a, k(l)); }};
    };
    run_index_cases(
        "ix-drop", {horizontal, vertical},
        {drops([](const leaf&) { return std::string(); }, [](const leaf&) { return 0; }),
         // The key before the last: the last one stays, the separator above is its key.
         drops([](const leaf& l) { return key_arg(l, l.keys - 1); }, [](const leaf& l) { return l.keys - 2u; })});
    // A root leaf has no level above: its last key may go too, and so may its only one.
    const table_case root_leaf{"root leaf", {"-n", "40", "-d", "10"}}, one_row{"one row", {"-n", "1"}};
    run_index_cases(
        "ix-drop", {root_leaf},
        {drops([](const leaf& l) { return key_arg(l, l.keys); }, [](const leaf& l) { return l.keys - 1u; })});
    vektest::scratch_dir dir;
    const table single = generate(dir, one_row, "ix-drop");
    ASSERT_EQ(single.run.status, 0) << single.run.err;
    expect_each_file_sound(dir, single);
    EXPECT_EQ(single.index.leaf, std::vector<entry>{});
}

// --- row-key ---------------------------------------------------------------------

// Tables whose first column is the first key column, of each form the key
// sequence takes: integer, decimal (odd and even precision), varying and fixed
// strings (one wider than its digits), graphic.
const table_case decimal_key{"decimal",
                             {"-n", "2000", "-m", "15", "-d", "5"},
                             "column ID decimal 9,2 notnull\ncolumn NOTE varchar 20\nkey ID\n"};
const table_case even_decimal_key{
    "even decimal", {"-n", "2000", "-d", "5"}, "column ID decimal 10,0 notnull\ncolumn N integer\nkey ID N\n"};
const table_case varchar_key{
    "varchar", {"-n", "2000", "-m", "15"}, "column ID varchar 12 notnull\ncolumn N integer\nkey ID N\n"};
const table_case char_key{
    "char", {"-n", "2000", "-m", "15", "-d", "5"}, "column ID char 24 notnull\ncolumn NOTE varchar 20\nkey ID\n"};
const table_case graphic_key{"graphic", {"-n", "2000"}, "column ID graphic 10 notnull\ncolumn N smallint\nkey ID\n"};

// The first column's value in a record: where its bytes lie (page offsets) and
// their decimal digits as one number (a decimal's point and a fixed string's
// blanks left out).
struct key_value {
    std::size_t at = 0, len = 0;
    std::uint64_t number = 0;
};

std::uint64_t digits_of(const std::string& text) {
    std::uint64_t n = 0;
    for (const char ch : text)
        if (ch >= '0' && ch <= '9')
            n = n * 10 + std::uint64_t(ch - '0');
        else if (ch != '.' && ch != ' ')
            ADD_FAILURE() << "not a key sequence value: '" << text << "'";
    return n;
}

// The first key value of a manifest row as one number: its value's plain
// text, which is hexadecimal for a graphic string.
std::uint64_t manifest_number(const vektest::manifest_row& r, const vek::col_desc& d) {
    if (r.values.empty() || !r.values[0]) {
        ADD_FAILURE() << "row " << r.row << " has no first value";
        return 0;
    }
    std::string text = *r.values[0];
    if (d.type == vek::ct_graphic || d.type == vek::ct_vargraphic) {
        std::string bytes;
        for (std::size_t i = 0; i + 1 < text.size(); i += 2) bytes += char(std::stoul(text.substr(i, 2), nullptr, 16));
        text = bytes;
    }
    return digits_of(text);
}

key_value first_column(const vek::page& pg, std::uint32_t slot, const vek::col_desc& d) {
    key_value v;
    const vek::cbytes b(pg.bytes);
    const std::size_t rec = vek::record_offset(vek::slot_entry(b, slot));
    const std::size_t fixed = rec + 8;  // record header, body type, table token, fixed area length
    v.at = fixed;
    v.len = std::size_t(vek::fixed_value_size(d));
    if (vek::is_variable_type(d.type)) {
        v.at = fixed + vek::load_u16(b, fixed);
        v.len = vek::load_u16(b, fixed + 2);
    }
    if (!vek::fits(v.at, v.len, rec + vek::load_u16(b, rec + 2))) {
        ADD_FAILURE() << "the first column runs past its record";
        return v;
    }
    const vek::cbytes bytes = b.subspan(v.at, v.len);
    switch (d.type) {
        case vek::ct_integer:
            v.number = std::uint64_t(vek::load_i32(bytes.data()));
            break;
        case vek::ct_decimal:
            v.number = digits_of(vek::decimal_plain_text(bytes, d.length.dlen().m, d.length.dlen().n));
            break;
        default:
            v.number = digits_of(std::string(bytes.begin(), bytes.end()));
    }
    return v;
}

// The rows row-key is tried on: the first moved row (its record lies on an
// overflow page), the first whose next row holds its value one up (it steps
// down), and a row in the middle that steps up. Rows not deleted.
std::vector<std::size_t> row_key_rows(const vektest::manifest& m, const vek::col_desc& d) {
    const auto number = [&](std::size_t i) { return manifest_number(m.rows[i], d); };
    const auto first = [&](std::size_t from, auto fits) -> std::optional<std::size_t> {
        for (std::size_t i = from; i + 1 < m.rows.size(); ++i)
            if (!m.rows[i].deleted && fits(i)) return i;
        return std::nullopt;
    };
    const auto moved = first(0, [&](std::size_t i) { return m.rows[i].moved; });
    const auto down = first(0, [&](std::size_t i) { return number(i + 1) == number(i) + 1; });
    const auto up = first(m.rows.size() / 2, [&](std::size_t i) { return number(i + 1) != number(i) + 1; });
    EXPECT_TRUE(down && up) << "no row steps down, or none up";
    std::vector<std::size_t> out;
    for (const auto& i : {moved, down, up})
        if (i) out.push_back(*i);
    return out;
}

TEST(VekgenAgreement, RowKeyStepsTheFirstKeyColumnToAValueNoRowHas) {
    for (const table_case& t :
         {horizontal, vertical, decimal_key, even_decimal_key, varchar_key, char_key, graphic_key}) {
        vektest::scratch_dir clean_dir;
        const table clean = generate(clean_dir, t);
        ASSERT_EQ(clean.run.status, 0) << clean.run.err;
        ASSERT_FALSE(clean.m.columns.empty());
        // The first column's description, as the data file gives it.
        const vek::page p0 = vektest::read_page(clean.dat, 0);
        const std::size_t desc = vek::record_offset(vek::slot_entry(p0.bytes, 3));
        const auto col = vek::load<vek::col_desc>(p0.bytes, desc + sizeof(vek::dms_tdesc_rec));
        std::set<std::uint64_t> taken;  // every row's first key value, deleted rows' too
        for (const auto& r : clean.m.rows) taken.insert(manifest_number(r, col));
        ASSERT_EQ(taken.size(), clean.m.rows.size()) << "the first key values are not unique";
        for (const std::size_t i : row_key_rows(clean.m, col)) {
            const vektest::manifest_row& r = clean.m.rows[i];
            const std::string damage = "row-key:" + std::to_string(r.row);
            SCOPED_TRACE(damage + " on the " + t.name + " table" + (r.moved ? " (moved)" : ""));
            vektest::scratch_dir dir;
            const table bad = generate(dir, t, damage);
            ASSERT_EQ(bad.run.status, 0) << bad.run.err;
            EXPECT_NE(bad.run.out.find("damage: " + damage + "@dat:" + std::to_string(r.rec_page) + "\n"),
                      std::string::npos)
                << bad.run.out;
            expect_each_file_sound(dir, bad);
            EXPECT_EQ(vektest::read_bytes(bad.inx), vektest::read_bytes(clean.inx));
            EXPECT_EQ(bad.index.leaf, manifest_entries(clean.m));

            // One up, unless the next row holds that value: then one down.
            const std::uint64_t own = manifest_number(r, col);
            const bool next_has_up =
                i + 1 < clean.m.rows.size() && manifest_number(clean.m.rows[i + 1], col) == own + 1;
            const std::uint64_t want = next_has_up ? own - 1 : own + 1;
            const vek::page before = vektest::read_page(clean.dat, r.rec_page),
                            after = vektest::read_page(bad.dat, r.rec_page);
            const key_value was = first_column(before, r.rec_slot, col), now = first_column(after, r.rec_slot, col);
            EXPECT_EQ(was.number, own);
            EXPECT_EQ(now.number, want);
            EXPECT_FALSE(taken.count(now.number)) << now.number << " is another row's value";
            // Nothing else changed: not the value's place, not another byte of the page or the file.
            EXPECT_EQ(now.at, was.at);
            EXPECT_EQ(now.len, was.len);
            for (std::size_t b = vek::page_begoff; b < vek::tail_offset; ++b)
                if (b < was.at || b >= was.at + was.len) {
                    ASSERT_EQ(after.bytes[b], before.bytes[b]) << "byte " << b << " of page " << r.rec_page;
                }
            EXPECT_EQ(changed_pages(clean.dat, bad.dat), std::vector<std::uint32_t>{r.rec_page});
        }
    }
}

// --- refusals --------------------------------------------------------------------

TEST(VekgenAgreement, KindsThatDoNotFitTheTableAreRefused) {
    struct refusal {
        std::vector<std::string> args;
        const char* message;
    };
    const refusal cases[] = {
        {{"-D", "ix-dangling"}, "ix-dangling needs -d"},
        {{"-n", "10", "-d", "1", "-D", "ix-dangling"}, "no row was deleted"},
        {{"-k", "none", "-D", "ix-rid"}, "the table has no index"},
        {{"-D", "ix-drop:1"}, "index page 1 is not a leaf of the table index"},  // the meta index
        {{"-D", "ix-rid:2"}, "index page 2 is not a leaf of the table index"},   // the root, above the leaves
        {{"-D", "ix-rid:3,500"}, "index page 3 has no key 500"},
        {{"-n", "1", "-D", "ix-rid"}, "the leaf has one key only"},
        {{"-k", "none", "-D", "row-key:3"}, "the table has no index key"},
        {{"-D", "row-key:3,2"}, "row-key takes the row only"},
    };
    // The last key of the first leaf, below the root: the level above holds it.
    vektest::scratch_dir plain;
    ASSERT_EQ(vektest::run(vektest::program("vekgen"), {"-f", plain.path()}).status, 0);
    const leaf l = first_leaf(plain.file("SQL00001.INX"));
    ASSERT_NE(l.page, 2u);
    std::vector<refusal> all(std::begin(cases), std::end(cases));
    const std::string last = "key " + std::to_string(l.keys) + " is the leaf's last";
    all.push_back({{"-D", "ix-drop" + key_arg(l, l.keys)}, last.c_str()});
    for (const auto& c : all) {
        vektest::scratch_dir dir;
        std::vector<std::string> args = {"-f"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(dir.path());
        const auto r = vektest::run(vektest::program("vekgen"), args);
        EXPECT_EQ(r.status, 1) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
