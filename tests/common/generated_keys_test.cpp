// SPDX-License-Identifier: Apache-2.0
// The key encoder against real files: every leaf record of an index the
// generator wrote holds exactly the key the encoder builds from the row its
// record identifier names, read from the data file with the row layout and
// the table description, and the manifest's key agrees.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "support/e2e.hpp"
#include "support/manifest.hpp"

using namespace vek;

namespace {

using bytes_t = std::vector<std::uint8_t>;

// The pages of a storage file.
struct file_pages {
    bytes_t bytes;
    cbytes page(std::uint32_t n) const {
        if (!fits(page_offset(n), page_size, bytes.size())) return {};
        return cbytes(bytes).subspan(std::size_t(page_offset(n)), page_size);
    }
};

std::string hex(const bytes_t& b) {
    std::string s;
    char buf[3];
    for (std::uint8_t v : b) {
        std::snprintf(buf, sizeof buf, "%02X", unsigned(v));
        s += buf;
    }
    return s;
}

// The record a record identifier names, with a pointer record followed to
// its overflow record; empty when there is none.
cbytes record_of(const file_pages& dat, std::uint32_t rid) {
    for (int hop = 0; hop < 2; ++hop) {
        const cbytes pg = dat.page(rid_page(rid));
        if (pg.empty() || rid_slot(rid) >= data_page_header(pg).slot_count) return {};
        const std::uint16_t e = slot_entry(pg, rid_slot(rid));
        if (!slot_has_record(e) || !fits(record_offset(e), sizeof(dms_rechdr), page_size)) return {};
        const auto hdr = load<dms_rechdr>(pg, record_offset(e));
        if (!fits(record_offset(e), hdr.rec_length, page_size)) return {};
        const cbytes rec = pg.subspan(record_offset(e), hdr.rec_length);
        if (hdr.rec_type != rt_pointer) return rec;
        if (rec.size() < pointer_rec_length) return {};
        rid = load_u32(rec, sizeof(dms_rechdr));
    }
    return {};
}

// The table description's columns, in column order.
std::vector<dms_tdesc_col> description(const file_pages& dat) {
    const cbytes rec = record_of(dat, tdesc_rid0);
    std::vector<dms_tdesc_col> cols;
    if (rec.size() < sizeof(dms_tdesc_rec)) return cols;
    const cbytes body = rec.subspan(sizeof(dms_rechdr));
    for (std::size_t i = 0; i < body[tdesc_body::numcols]; ++i)
        if (fits(tdesc_column_offset(i), sizeof(dms_tdesc_col), body.size()))
            cols.push_back(load<dms_tdesc_col>(body, tdesc_column_offset(i)));
    return cols;
}

// The value of a column in a row: present or null, and its bytes as the row
// stores them (the fixed area for a fixed type, the variable data for a
// variable type). A column whose place lies past the row's fixed area is
// absent, which reads as null. False when the row cannot hold the column.
bool row_column(cbytes rec, const dms_tdesc_col& col, column_value& out) {
    if (rec.size() < sizeof(dms_rechdr) + row_layout::fixed) return false;
    const cbytes body = rec.subspan(sizeof(dms_rechdr));
    const std::size_t fixlen = load_u16(body, row_layout::fixlen);
    if (!fits(row_layout::fixed, fixlen, body.size())) return false;
    const cbytes fixed = body.subspan(row_layout::fixed, fixlen);
    const bool nullable = col.descr.nullable == col_nullable;
    const std::size_t size = std::size_t(fixed_value_size(col.descr));
    out = {};
    if (col.offset >= fixed.size()) {  // the row stops before the column
        out.null = true;
        return nullable;
    }
    if (!fits(col.offset, size + (nullable ? 1 : 0), fixed.size())) return false;
    out.null = nullable && fixed[col.offset + size] == 1;
    if (out.null) return true;
    if (!is_variable_type(col.descr.type)) {
        out.bytes = fixed.subspan(col.offset, size);
        return true;
    }
    // The variable data's offset counts from the fixed area's first byte.
    const std::size_t off = load_u16(fixed, col.offset), len = load_u16(fixed, col.offset + 2);
    const cbytes from_fixed = body.subspan(row_layout::fixed);
    if (!fits(off, len, from_fixed.size())) return false;
    out.bytes = from_fixed.subspan(off, len);
    return true;
}

struct leaf_entry {
    std::uint32_t rid;
    bytes_t key;
};

// The leaf records of the table's unique index, in leaf chain order: the
// meta index (named by the table directory) gives the root.
std::vector<leaf_entry> leaf_entries(const file_pages& inx, const file_pages& dat, SQLI_ROOTVCTR& rv) {
    std::vector<leaf_entry> out;
    const cbytes tdir = record_of(dat, make_rid(0, 2));
    if (tdir.size() < sizeof(dms_tdir_rec)) return out;
    const std::uint32_t metatok = load<dms_tdir_rec>(tdir, 0).metatok;
    const cbytes meta = inx.page(metatok);
    if (meta.empty()) return out;
    const auto mrv = load<SQLI_ROOTVCTR>(meta, rootvctr_offset);
    const std::size_t mdir = rootvctr_offset + mrv.hdr.length;
    if (load<SQLI_CKDIR>(meta, mdir).entries != 1) return out;
    // The meta index's record: table token, index identifier, root page.
    const std::uint16_t mrec = load_u16(meta, mdir + sizeof(SQLI_CKDIR));
    key_cursor mkey(meta.first(key_rec_end_limit), mrec + 2);
    if (!mkey.skip(std::span(mrv.index_def.keyparts, 2))) return out;
    const std::uint32_t root = load_u32(meta, mkey.pos());

    cbytes pg = inx.page(root);
    if (pg.empty()) return out;
    rv = load<SQLI_ROOTVCTR>(pg, rootvctr_offset);
    const std::span<const SQLI_KEYPART> parts(rv.index_def.keyparts, std::min<std::size_t>(rv.index_def.numkeys, 16));
    std::size_t dir = rootvctr_offset + rv.hdr.length;
    std::uint32_t leaf = root;
    const bool root_leaf = pg[idx_struct_offset + offsetof(SQLI_NODEHDR, node_type)] == nt_root_leaf;
    if (!root_leaf) leaf = rv.first_leaf, dir = rootvctr_offset;
    for (std::size_t steps = 0; leaf != 0 && steps < inx.bytes.size() / page_size; ++steps) {
        pg = inx.page(leaf);
        if (pg.empty()) break;
        const auto node = load<SQLI_NODEHDR>(pg, idx_struct_offset);
        const auto ckdir = load<SQLI_CKDIR>(pg, dir);
        for (std::uint32_t k = 0; k < ckdir.entries; ++k) {
            const std::uint16_t o = load_u16(pg, dir + sizeof(SQLI_CKDIR) + 2 * std::size_t(k));
            const std::uint16_t len = load_u16(pg, o);
            if (!fits(o, len, key_rec_end_limit) || len < 2 + sizeof(SQLI_LKDT)) return out;
            // The decoder steps over the key values to the record identifier.
            key_cursor key(pg.subspan(0, std::size_t(o) + len), o + 2);
            EXPECT_TRUE(key.skip(parts));
            EXPECT_EQ(key.pos(), o + len - sizeof(SQLI_LKDT)) << "leaf " << leaf << " key " << k + 1;
            out.push_back({load_u32(pg, o + len - sizeof(SQLI_LKDT)),
                           bytes_t(pg.begin() + o + 2, pg.begin() + o + len - sizeof(SQLI_LKDT))});
        }
        if (root_leaf) break;
        leaf = node.nxt_leaf;
    }
    return out;
}

struct generation {
    const char* name;
    std::vector<std::string> args;
    std::string schema;  // a schema text for -c, or none
    bool variable;       // the key has a variable part
};

}  // namespace

TEST(GeneratedKeys, EveryLeafKeyIsTheEncodedKeyOfItsRow) {
    const generation cases[] = {
        {"built-in table, horizontal key", {"-n", "500", "-m", "10", "-d", "5"}, "", false},
        {"built-in table, vertical key", {"-n", "500", "-m", "10", "-d", "5", "-k", "vertical"}, "", true},
        {"variable character keys",
         {"-n", "500", "-m", "10", "-d", "5", "-s", "7"},
         "column CODE varchar 12 notnull\n"
         "column NAME varchar 300\n"
         "column AMT decimal 8,2\n"
         "column TAG char 3\n"
         "column KANA vargraphic 30\n"
         "column STAMP timestamp\n"
         "column NOTE varchar 30\n"
         "key CODE NAME AMT KANA TAG STAMP\n",
         true},
    };
    for (const generation& g : cases) {
        SCOPED_TRACE(g.name);
        vektest::scratch_dir dir;
        std::vector<std::string> args = g.args;
        if (!g.schema.empty()) {
            vektest::write_text(dir.file("schema.txt"), g.schema);
            args.insert(args.end(), {"-c", dir.file("schema.txt")});
        }
        args.insert(args.end(), {"-M", dir.file("rows.txt"), dir.path()});
        const auto run = vektest::run(vektest::program("vekgen"), args);
        ASSERT_EQ(run.status, 0) << run.err;

        const file_pages dat{vektest::read_bytes(dir.file("SQL00001.DAT"))};
        const file_pages inx{vektest::read_bytes(dir.file("SQL00001.INX"))};
        const std::vector<dms_tdesc_col> cols = description(dat);
        ASSERT_FALSE(cols.empty());
        SQLI_ROOTVCTR rv{};
        const std::vector<leaf_entry> entries = leaf_entries(inx, dat, rv);

        std::map<std::uint32_t, std::string> manifest_keys;  // live rows by home record identifier
        for (const auto& r : vektest::read_manifest(dir.file("rows.txt")).rows)
            if (!r.deleted) manifest_keys[r.home_rid] = r.key_hex;
        ASSERT_EQ(entries.size(), manifest_keys.size());

        std::size_t nulls = 0, variable = 0;
        for (const leaf_entry& e : entries) {
            const cbytes rec = record_of(dat, e.rid);
            ASSERT_FALSE(rec.empty()) << "no row at " << e.rid;
            std::vector<column_value> values;
            for (int i = 0; i < rv.index_def.numkeys; ++i) {
                const SQLI_KEYPART& kp = rv.index_def.keyparts[i];
                ASSERT_TRUE(kp.keyptid >= 1 && kp.keyptid <= cols.size());
                const dms_tdesc_col& col = cols[kp.keyptid - 1u];
                ASSERT_EQ(std::memcmp(&col.descr, &kp.keyp, sizeof(col_desc)), 0) << "key part " << i + 1;
                column_value v;
                ASSERT_TRUE(row_column(rec, col, v)) << "row " << e.rid << ", key part " << i + 1;
                nulls += v.null;
                variable += is_variable_type(kp.keyp.type) && !v.null;
                values.push_back(v);
            }
            bytes_t key;
            ASSERT_TRUE(encode_key(std::span(rv.index_def.keyparts, values.size()), values, key));
            EXPECT_EQ(hex(key), hex(e.key)) << "row " << e.rid;
            EXPECT_EQ(manifest_keys[e.rid], hex(key)) << "row " << e.rid;
        }
        // The cases cover null values and variable ones.
        EXPECT_GT(nulls, 0u);
        EXPECT_EQ(variable > 0, g.variable);
    }
}
