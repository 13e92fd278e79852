// SPDX-License-Identifier: Apache-2.0
#include "schematext.hpp"

#include <sstream>

namespace vek {
namespace {

// Turns schema text into column descriptors and key column positions, and maps type names to type
// codes and back through one table. Parsing takes two passes: the first reads each line, appends
// columns to the output and sets key lines aside by name; the second, after the last line,
// resolves those names to positions. A key line may therefore stand before the columns it names.
// The first fault ends the parse with its reason in `err`, and columns read until then stay in the
// output.
struct type_entry {
    const char* name;
    std::uint16_t code;
};
constexpr type_entry type_names[] = {
    {"smallint", ct_smallint},       {"integer", ct_integer},   {"decimal", ct_decimal},
    {"float", ct_float},             {"char", ct_char},         {"varchar", ct_varchar},
    {"longvarchar", ct_longvarchar}, {"date", ct_date},         {"time", ct_time},
    {"timestamp", ct_timestamp},     {"graphic", ct_graphic},   {"vargraphic", ct_vargraphic},
    {"longvargraphic", ct_longvargraphic},
};

// The fixed size a type has when the schema gives no length.
int implied_length(std::uint16_t type) {
    // -1 marks a type whose length must be written: decimal, char, varchar, graphic and vargraphic
    // fall to the default, and the parser rejects a column still at -1.
    switch (type) {
        case ct_smallint: return 2;
        case ct_integer: return 4;
        case ct_float: return 8;
        case ct_date: return 4;
        case ct_time: return 3;
        case ct_timestamp: return 10;
        case ct_longvarchar: case ct_longvargraphic: return long_clen;
        default: return -1;
    }
}

bool all_digits(const std::string& w) {
    if (w.empty()) return false;
    for (const char c : w)
        if (c < '0' || c > '9') return false;
    return true;
}

// A key line as written: its index, its line and the names it gives.
struct key_line {
    std::uint16_t iid;
    std::vector<std::string> names;
};

// "" for index 1, whose messages name no index; " of index N" for the others.
std::string of_index(std::uint16_t iid) { return iid == 1 ? "" : " of index " + std::to_string(iid); }

}  // namespace

// nullptr differs from a key with empty `columns`, which is what a `none` line leaves.
const schema_key* schema_text::key(std::uint16_t iid) const {
    for (const schema_key& k : keys)
        if (k.iid == iid) return &k;
    return nullptr;
}

const char* column_type_name(std::uint16_t type) {
    for (const auto& t : type_names)
        if (t.code == type) return t.name;
    return "?";
}

// `type` is left untouched when the name is unknown; names match exactly, in lower case.
bool column_type_from_name(const std::string& name, std::uint16_t& type) {
    for (const auto& t : type_names)
        if (name == t.name) {
            type = t.code;
            return true;
        }
    return false;
}

col_desc schema_column_desc(std::uint16_t type, int length, bool nullable, int scale) {
    col_desc d{};
    d.type = type;
    // The casts narrow without a check, so the caller must have kept decimal values within 0 to
    // 255 and other lengths within 16 signed bits.
    if (type == ct_decimal)
        d.length.set_dlen(std::uint8_t(length), std::uint8_t(scale));
    else
        d.length.set_clen(std::int16_t(length));
    d.nullable = nullable ? col_nullable : col_not_nullable;
    return d;
}

bool parse_schema_text(const std::string& text, schema_text& out, std::string& err) {
    out = {};
    std::istringstream in(text);
    std::string line;
    int lineno = 0;
    std::vector<key_line> key_lines;
    while (std::getline(in, line)) {
        ++lineno;
        // Cut before the line is split, so a '#' inside a word ends it too: "column A#1 integer"
        // leaves two words and fails the word count.
        const auto hash = line.find('#');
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
            // A first word of digits names the index; without it the line is index 1's.
            std::size_t first = 1;
            // "key 2 B A" gives iid 2 and names from word 2; "key B A" keeps iid 1 and names from
            // word 1. A column named with digits alone can lead the names only after a written
            // index, as in "key 1 7".
            std::uint16_t iid = 1;
            if (w.size() >= 2 && all_digits(w[1])) {
                // The size test comes first: five digits are at most 99999, so std::stoul cannot
                // throw. Leading zeros count, so "000001" is refused.
                if (w[1].size() > 5 || std::stoul(w[1]) < 1 || std::stoul(w[1]) > 65535)
                    return bad("index identifier must be a number from 1 to 65535, found '" + w[1] + "'");
                iid = std::uint16_t(std::stoul(w[1]));
                first = 2;
            }
            for (const key_line& k : key_lines)
                if (k.iid == iid) return bad(iid == 1 ? "a second key line" : "a second key line for index " + std::to_string(iid));
            key_lines.push_back({iid, {}});
            // `none` is special only as the sole word; in "key none A" it is a column name.
            if (w.size() == first + 1 && w[first] == "none") continue;
            if (w.size() <= first) return bad("key line names no column");
            key_lines.back().names.assign(w.begin() + std::ptrdiff_t(first), w.end());
            continue;
        }
        if (w[0] != "column") return bad("expected 'column' or 'key', found '" + w[0] + "'");
        if (w.size() < 3 || w.size() > 5) return bad("expected: column NAME TYPE [LENGTH|M,N] [null|notnull]");
        std::uint16_t type;
        if (!column_type_from_name(w[2], type)) return bad("unknown type '" + w[2] + "'");
        std::size_t i = 3;
        int len = implied_length(type), scale = 0;
        // Any fourth word other than the two null words is taken as a length, so a misspelt "nul"
        // is reported as a bad length.
        if (i < w.size() && w[i] != "null" && w[i] != "notnull") {
            const std::string& l = w[i++];
            try {
                std::size_t used = 0;
                len = std::stoi(l, &used);
                // For "9,2" the first number stops at the comma with `used` 1, the second uses 1
                // character, and 1 + 1 + 1 equals the word's size 3. "9,2x" leaves a character
                // over and is refused.
                if (type == ct_decimal) {
                    if (used >= l.size() || l[used] != ',') return bad("decimal length must be M,N");
                    std::size_t used2 = 0;
                    scale = std::stoi(l.substr(used + 1), &used2);
                    if (used + 1 + used2 != l.size()) return bad("bad length '" + l + "'");
                } else if (used != l.size()) {
                    return bad("bad length '" + l + "'");
                }
            } catch (...) {
                // std::stoi throws when it finds no number and when the number does not fit an
                // int; both end here.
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
        // Must come before the descriptor is built: a precision of 256 would be stored as 0 in its
        // 8 bits.
        if (type == ct_decimal && (len < 0 || len > 255 || scale < 0 || scale > 255))
            return bad("bad decimal length");
        if (type != ct_decimal && (len < -32768 || len > 32767)) return bad("bad length");
        for (const auto& c : out.columns)
            if (c.name == w[1]) return bad("column " + w[1] + " given twice");
        out.columns.push_back({w[1], schema_column_desc(type, len, nullable, scale)});
    }
    for (const key_line& k : key_lines) {
        schema_key key;
        key.iid = k.iid;
        for (const std::string& name : k.names) {
            int found = -1;
            for (std::size_t c = 0; c < out.columns.size(); ++c)
                if (out.columns[c].name == name) found = int(c);
            if (found < 0) {
                err = "key column " + name + of_index(k.iid) + " is not a column";
                return false;
            }
            // For "key A B A", with A and B the first two columns, the positions run 0, 1, then 0
            // again, which is refused.
            for (const int prev : key.columns)
                if (prev == found) {
                    err = "key column " + name + of_index(k.iid) + " given twice";
                    return false;
                }
            key.columns.push_back(found);
        }
        out.keys.push_back(std::move(key));
    }
    return true;
}

}  // namespace vek
