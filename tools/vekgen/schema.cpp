#include "schema.hpp"

#include <sstream>

namespace vekgen {
namespace {

struct type_entry {
    const char* name;
    std::uint16_t code;
};
constexpr type_entry type_names[] = {
    {"smallint", vek::ct_smallint},   {"integer", vek::ct_integer},
    {"decimal", vek::ct_decimal},     {"float", vek::ct_float},
    {"char", vek::ct_char},           {"varchar", vek::ct_varchar},
    {"longvarchar", vek::ct_longvarchar}, {"date", vek::ct_date},
    {"time", vek::ct_time},           {"timestamp", vek::ct_timestamp},
    {"graphic", vek::ct_graphic},     {"vargraphic", vek::ct_vargraphic},
    {"longvargraphic", vek::ct_longvargraphic},
};

column make_col(const char* name, std::uint16_t type, int len, bool nullable, int scale = 0) {
    column c;
    c.name = name;
    c.desc.type = type;
    if (type == vek::ct_decimal)
        c.desc.length.set_dlen(std::uint8_t(len), std::uint8_t(scale));
    else
        c.desc.length.set_clen(std::int16_t(len));
    c.desc.nullable = nullable ? vek::col_nullable : vek::col_not_nullable;
    return c;
}

// The fixed size a type has when the schema gives no length.
int implied_length(std::uint16_t type) {
    switch (type) {
        case vek::ct_smallint: return 2;
        case vek::ct_integer: return 4;
        case vek::ct_float: return 8;
        case vek::ct_date: return 4;
        case vek::ct_time: return 3;
        case vek::ct_timestamp: return 10;
        case vek::ct_longvarchar: case vek::ct_longvargraphic: return vek::long_clen;
        default: return -1;
    }
}

bool is_key_type(std::uint16_t t) { return !vek::is_long_type(t) && vek::is_known_type(t); }

// Largest bytes a key value of the part takes in a key record.
int key_value_max(const vek::col_desc& d) {
    int n = vek::is_variable_type(d.type) ? 1 + std::min<int>(d.length.clen(), 255) : vek::fixed_value_size(d);
    return n + (d.nullable == vek::col_nullable ? 1 : 0);
}

}  // namespace

const char* type_name(std::uint16_t type) {
    for (auto& t : type_names)
        if (t.code == type) return t.name;
    return "?";
}

bool type_from_name(const std::string& name, std::uint16_t& type) {
    for (auto& t : type_names)
        if (name == t.name) {
            type = t.code;
            return true;
        }
    return false;
}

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
    switch (k) {
        case key_kind::horizontal: s.key = {0, 1, 8, 5}; break;      // 12 + 8 + 10 + 6 wide
        case key_kind::vertical: s.key = {0, 2, 3, 4, 9, 12}; break;  // a graphic part: vertical
        case key_kind::none: break;
    }
    return s;
}

bool parse_schema(const std::string& text, schema& out, std::string& err) {
    out = {};
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    bool have_key = false;
    std::vector<std::string> key_names;
    while (std::getline(in, line)) {
        ++lineno;
        auto hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream ls(line);
        std::vector<std::string> w;
        for (std::string t; ls >> t;) w.push_back(t);
        if (w.empty()) continue;
        auto bad = [&](const std::string& why) {
            err = "schema line " + std::to_string(lineno) + ": " + why;
            return false;
        };
        if (w[0] == "key") {
            if (have_key) return bad("a second key line");
            have_key = true;
            if (w.size() == 2 && w[1] == "none") continue;
            if (w.size() < 2) return bad("key line names no column");
            key_names.assign(w.begin() + 1, w.end());
            continue;
        }
        if (w[0] != "column") return bad("expected 'column' or 'key', found '" + w[0] + "'");
        if (w.size() < 3 || w.size() > 5) return bad("expected: column NAME TYPE [LENGTH|M,N] [null|notnull]");
        std::uint16_t type;
        if (!type_from_name(w[2], type)) return bad("unknown type '" + w[2] + "'");
        std::size_t i = 3;
        int len = implied_length(type), scale = 0;
        if (i < w.size() && w[i] != "null" && w[i] != "notnull") {
            const std::string& l = w[i++];
            try {
                std::size_t used = 0;
                len = std::stoi(l, &used);
                if (type == vek::ct_decimal) {
                    if (used >= l.size() || l[used] != ',') return bad("decimal length must be M,N");
                    std::size_t used2 = 0;
                    scale = std::stoi(l.substr(used + 1), &used2);
                    if (used + 1 + used2 != l.size()) return bad("bad length '" + l + "'");
                } else if (used != l.size()) {
                    return bad("bad length '" + l + "'");
                }
            } catch (...) {
                return bad("bad length '" + l + "'");
            }
        }
        if (len < 0) return bad("type " + w[2] + " needs a length");
        bool nullable = true;
        if (i < w.size()) {
            if (w[i] == "notnull")
                nullable = false;
            else if (w[i] != "null")
                return bad("expected null or notnull, found '" + w[i] + "'");
            ++i;
        }
        if (i != w.size()) return bad("too many words");
        if (type == vek::ct_decimal && (len < 0 || len > 255 || scale < 0 || scale > 255))
            return bad("bad decimal length");
        if (type != vek::ct_decimal && (len < -32768 || len > 32767)) return bad("bad length");
        for (auto& c : out.cols)
            if (c.name == w[1]) return bad("column " + w[1] + " given twice");
        out.cols.push_back(make_col(w[1].c_str(), type, len, nullable, scale));
    }
    if (!have_key) key_names = {};
    for (auto& k : key_names) {
        int found = -1;
        for (std::size_t c = 0; c < out.cols.size(); ++c)
            if (out.cols[c].name == k) found = int(c);
        if (found < 0) {
            err = "key column " + k + " is not a column";
            return false;
        }
        for (int prev : out.key)
            if (prev == found) {
                err = "key column " + k + " given twice";
                return false;
            }
        out.key.push_back(found);
    }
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
    int row_max = 4 + 4 + 8;  // record and body headers, room for padding
    for (auto& c : s.cols) {
        if (!vek::valid_length(c.desc)) {
            err = "column " + c.name + ": length not valid for type " + type_name(c.desc.type);
            return false;
        }
        int fixed = vek::fixed_value_size(c.desc) + (c.desc.nullable == vek::col_nullable ? 1 : 0);
        int var = 0;
        if (vek::is_variable_type(c.desc.type)) var = c.desc.length.clen();
        if (vek::is_long_type(c.desc.type)) var = vek::long_descriptor_length;
        row_max += fixed + var;
    }
    // A row, or its overflow record, must fit an empty page with its slot.
    if (row_max > vek::psize - 2 - 2) {
        err = "the largest row (" + std::to_string(row_max) + " bytes) does not fit a page";
        return false;
    }
    s.first_optional = s.cols.size();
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
        if (first.nullable == vek::col_nullable || first.type == vek::ct_time || first.type == vek::ct_date ||
            first.type == vek::ct_timestamp || first.type == vek::ct_float) {
            err = "the first key part must be a not-nullable number or string column (it carries the row's "
                  "unique sequence)";
            return false;
        }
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
