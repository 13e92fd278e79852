// SPDX-License-Identifier: Apache-2.0
#include "schema.hpp"

#include <algorithm>

namespace vekgen {
namespace {

// Supplies the table description, built in or read from a schema text, and checks it against the
// limits of the file formats. Either source fills only the columns and the key; finish_schema must
// follow, as it works out where rows may stop and rejects tables the row and key encoders could
// not handle. Nothing is written here, so a bad schema is refused before a file exists.
column make_col(const char* name, std::uint16_t type, int len, bool nullable, int scale = 0) {
    return column{name, vek::schema_column_desc(type, len, nullable, scale)};
}

// Long columns are left out because the row holds only a descriptor for them, not the value.
bool is_key_type(std::uint16_t t) { return !vek::is_long_type(t) && vek::is_known_type(t); }

// Largest bytes a key value of the part takes in a key record.
int key_value_max(const vek::col_desc& d) {
    // A variable value has one length byte and at most 255 bytes of data. A nullable VARCHAR(40)
    // takes 1 + 40 + 1 = 42.
    int n = vek::is_variable_type(d.type) ? 1 + std::min<int>(d.length.clen(), 255) : vek::fixed_value_size(d);
    return n + (d.nullable == vek::col_nullable ? 1 : 0);
}

}  // namespace

const char* type_name(std::uint16_t type) { return vek::column_type_name(type); }

bool type_from_name(const std::string& name, std::uint16_t& type) { return vek::column_type_from_name(name, type); }

schema default_schema(key_kind k) {
    schema s;
    // Not-nullable columns first, so that rows may stop anywhere after them.
    s.cols = {
        make_col("ORDER_ID", vek::ct_integer, 4, false),
        make_col("PART_CODE", vek::ct_char, 8, false),
        make_col("CUSTOMER", vek::ct_varchar, 40, false),
        make_col("PRICE", vek::ct_decimal, 9, false, 2),
        make_col("SHIP_TIME", vek::ct_time, 3, false),
        make_col("QTY", vek::ct_smallint, 2, true),
        make_col("AMOUNT", vek::ct_decimal, 10, true, 3),
        make_col("WEIGHT", vek::ct_float, 8, true),
        make_col("ORDER_DATE", vek::ct_date, 4, true),
        make_col("UPDATED", vek::ct_timestamp, 10, true),
        make_col("REMARKS", vek::ct_longvarchar, vek::long_clen, true),
        make_col("KANA_CODE", vek::ct_graphic, 6, true),
        make_col("KANA_NAME", vek::ct_vargraphic, 20, true),
        make_col("KANA_TEXT", vek::ct_longvargraphic, vek::long_clen, true),
    };
    // Key parts are positions in the list above, so moving a column means renumbering them: 0, 1,
    // 8, 5 are ORDER_ID, PART_CODE, ORDER_DATE and QTY. Both keys start with ORDER_ID, which meets
    // the rules finish_schema has for a first part.
    switch (k) {
        case key_kind::horizontal: s.key = {0, 1, 8, 5}; break;      // 12 + 8 + 10 + 6 wide
        case key_kind::vertical: s.key = {0, 2, 3, 4, 9, 12}; break;  // a graphic part: vertical
        case key_kind::none: break;
    }
    return s;
}

bool parse_schema(const std::string& text, schema& out, std::string& err) {
    // Starts from an empty schema, so nothing of an earlier one remains. Without a key line for
    // index 1 the key stays empty and the table gets no unique index.
    out = {};
    vek::schema_text t;
    if (!vek::parse_schema_text(text, t, err)) return false;
    for (auto& c : t.columns) out.cols.push_back({std::move(c.name), c.desc});
    // The generator writes one index, the unique index 1; the key lines of
    // other indexes are read and checked, and name no index it writes.
    if (const vek::schema_key* k = t.key(1)) out.key = k->columns;
    return true;
}

bool finish_schema(schema& s, std::string& err) {
    if (s.cols.empty()) {
        err = "the table has no column";
        return false;
    }
    if (s.cols.size() > 255) {
        err = "a table has at most 255 columns";
        return false;
    }
    // Adds up the longest row. A not-nullable INTEGER and a nullable VARCHAR(40) give 16 + 4 + (4
    // + 1) + 40 = 65: the variable column has 4 bytes for offset and length, a null byte and its
    // data.
    int row_max = 4 + 4 + 8;  // record and body headers, room for padding
    for (auto& c : s.cols) {
        if (!vek::valid_length(c.desc)) {
            err = "column " + c.name + ": length not valid for type " + type_name(c.desc.type);
            return false;
        }
        int fixed = vek::fixed_value_size(c.desc) + (c.desc.nullable == vek::col_nullable ? 1 : 0);
        int var = 0;
        if (vek::is_variable_type(c.desc.type)) var = c.desc.length.clen();
        // Replaces the declared length, as only the descriptor is stored in the row.
        if (vek::is_long_type(c.desc.type)) var = vek::long_descriptor_length;
        row_max += fixed + var;
    }
    // A row, or its overflow record, must fit an empty page with its slot.
    if (row_max > vek::psize - 2 - 2) {
        err = "the largest row (" + std::to_string(row_max) + " bytes) does not fit a page";
        return false;
    }
    s.first_optional = s.cols.size();
    // Walks back over the nullable columns at the end and stops at 1, so column 0 is in every row.
    // In the built-in table the last not-nullable column is SHIP_TIME at 4, which gives 5.
    while (s.first_optional > 1 && s.cols[s.first_optional - 1].desc.nullable == vek::col_nullable)
        --s.first_optional;
    if (s.key.size() > 16) {
        err = "a key has at most 16 parts";
        return false;
    }
    int key_max = 2 + 4;
    for (int k : s.key) {
        auto& c = s.cols[std::size_t(k)];
        if (!is_key_type(c.desc.type)) {
            err = "column " + c.name + " of type " + type_name(c.desc.type) + " cannot be a key part";
            return false;
        }
        key_max += key_value_max(c.desc);
    }
    if (!s.key.empty()) {
        auto& first = s.cols[std::size_t(s.key[0])].desc;
        // make_sequence writes integers, decimals and digit strings only, and a null would break
        // the unique order, so other first parts are refused.
        if (first.nullable == vek::col_nullable || first.type == vek::ct_time || first.type == vek::ct_date ||
            first.type == vek::ct_timestamp || first.type == vek::ct_float) {
            err = "the first key part must be a not-nullable number or string column (it carries the row's "
                  "unique sequence)";
            return false;
        }
        // A SMALLINT ends at 32767, below the 100000 where the sequence starts. How many rows a
        // permitted part can number is worked out by sequence_capacity.
        if (first.type == vek::ct_smallint || (first.type == vek::ct_decimal && first.length.dlen().m < 5) ||
            ((first.type == vek::ct_char || first.type == vek::ct_graphic || vek::is_variable_type(first.type)) &&
             first.length.clen() < 8)) {
            err = "the first key part is too small to hold a unique sequence (needs integer, decimal of 5 "
                  "digits or more, or a string of 8 bytes or more)";
            return false;
        }
        // Three key records and their directory entries must fit a node.
        if (3 * (key_max + 2) > 3997 - 152) {
            err = "the key is too long for an index page";
            return false;
        }
    }
    return true;
}

}  // namespace vekgen
