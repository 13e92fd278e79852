// SPDX-License-Identifier: Apache-2.0
#include "placement.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>

namespace vekrecover {

using namespace vek;

namespace {

// What vekrebuild takes.
constexpr std::size_t rebuild_datfile_max = 79;
// Longer key column text makes place_index() fall back to positions, while a data file name over
// its own limit only adds a note.
constexpr std::size_t rebuild_colnames_max = 319;

// A letter and a number ("C9"), built by appending: GCC 12 misreads the
// inlined copies of "C" + std::to_string(n) as overlapping (-Wrestrict).
std::string lettered(char letter, long long n) {
    std::string s(1, letter);
    s += std::to_string(n);
    return s;
}

// Columns are counted from 0 in the code and from 1 in the text: column 8 becomes "C9".
std::string position_name(std::size_t column) { return lettered('C', static_cast<long long>(column) + 1); }

// A column's descriptor in the words of the schema text.
std::string described(const col_desc& d) { return type_text(d) + " " + null_text(d); }

std::string schema_column_text(const schema_column& c) { return c.name + " " + described(c.desc); }

// The name a key part gets in the command line: its column's, or the
// position its identifier gives when no column can be told.
std::string fallback_name(const SQLI_KEYPART& kp, std::size_t part) {
    // An identifier of 3 gives "C3". An identifier below 1 names no column, so the part's own
    // position is used under another letter: the second part becomes "K2".
    return kp.keyptid >= 1 ? lettered('C', kp.keyptid) : lettered('K', static_cast<long long>(part) + 1);
}

// Names vekrebuild can take: it ends a name at each '+' or '-'.
bool usable_in_spec(const std::string& n) { return n.find_first_of("+-") == std::string::npos && !n.empty(); }

}  // namespace

// An unknown type is shown by its raw number and length. For a known type the length is added
// where it is part of the type, and also where valid_length() rejects it, so that an odd length
// can be seen in the messages.
std::string type_text(const col_desc& d) {
    const char* name = column_type_name(d.type);
    if (!is_known_type(d.type)) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "type 0x%04x, length %d", unsigned(d.type), int(d.length.clen()));
        return buf;
    }
    std::string t = name;
    if (d.type == ct_decimal)
        t += ' ' + std::to_string(d.length.dlen().m) + ',' + std::to_string(d.length.dlen().n);
    else if (d.type == ct_char || d.type == ct_varchar || d.type == ct_graphic || d.type == ct_vargraphic ||
             !valid_length(d))
        t += ' ' + std::to_string(d.length.clen());
    return t;
}

std::string null_text(const col_desc& d) {
    if (d.nullable == col_nullable) return "null";
    if (d.nullable == col_not_nullable) return "not null";
    // A value that is neither constant is shown as its number with a question mark, not taken for
    // one of the two.
    return "nullable " + std::to_string(d.nullable) + "?";
}

// Compares the raw length, so two decimals differ when either of their two numbers does. Names are
// no part of a descriptor, so columns of the same type, length and nullability are equal here;
// place_index() therefore has to deal with several candidates.
bool same_descriptor(const col_desc& a, const col_desc& b) {
    return a.type == b.type && a.length.raw[0] == b.length.raw[0] && a.length.raw[1] == b.length.raw[1] &&
           a.nullable == b.nullable;
}

std::string shell_word(const std::string& w) {
    // An empty word is not plain: it has to come out as '' or the shell would drop the argument.
    bool plain = !w.empty();
    for (const char c : w)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::string_view("_./+-=,:@%").find(c) != std::string_view::npos))
            plain = false;
    if (plain) return w;
    std::string q = "'";
    // A single quote cannot stand inside single quotes, so it closes the quoting, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (const char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Works in stages that the result records: `read` is set once the text is parsed, `matches` only
// at the end. What stops the reading goes to `error`; differences from the file's description go
// to `mismatches`.
schema_check check_schema(const std::string& file, const description_facts& desc) {
    schema_check s;
    s.given = true;
    s.file = file;
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    constexpr std::size_t schema_limit = 1 << 20;  // a schema of 255 columns is a few kilobytes
    if (!read_small_file(file, schema_limit, bytes, size, s.error)) return s;
    // At most `schema_limit` bytes were kept, so a longer file is refused here before a cut text
    // could be parsed as if it were whole.
    if (size > schema_limit) {
        s.error = file + " is " + std::to_string(size) + " bytes: too long for a schema text";
        return s;
    }
    if (!parse_schema_text(std::string(bytes.begin(), bytes.end()), s.text, s.error)) return s;
    s.read = true;
    if (!desc.found) {
        s.mismatches.push_back("the table description is unknown: the schema cannot be checked against it");
        return s;
    }
    // The longer list sets the count, so that extra columns on either side are reported: with five
    // in the schema and three in the file, columns 4 and 5 each get a mismatch.
    const std::size_t n = std::max(s.text.columns.size(), desc.columns.size());
    for (std::size_t i = 0; i < n; ++i) {
        const std::string at = "column " + std::to_string(i + 1);
        if (i >= desc.columns.size()) {
            s.mismatches.push_back(at + ": the schema gives " + schema_column_text(s.text.columns[i]) +
                                   ", the file's description has no such column");
        } else if (i >= s.text.columns.size()) {
            s.mismatches.push_back(at + ": the file has " + described(desc.columns[i].desc) +
                                   ", the schema has no such column");
        } else if (!same_descriptor(s.text.columns[i].desc, desc.columns[i].desc)) {
            s.mismatches.push_back(at + ": the schema gives " + schema_column_text(s.text.columns[i]) +
                                   ", the file has " + described(desc.columns[i].desc));
        }
    }
    // True means equal column counts and equal descriptors in the same order. column_names() and
    // place_index() rely on this when they use one index for both lists.
    s.matches = s.mismatches.empty();
    return s;
}

std::vector<std::string> column_names(const description_facts& desc, const schema_check& s) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < desc.columns.size(); ++i)
        names.push_back(s.matches ? s.text.columns[i].name : position_name(i));
    return names;
}

// Finds a table column for each key part, from the strongest evidence to the weakest, and for a
// unique index builds the vekrebuild command from the result. `names` must hold one name per
// column of `desc`, as column_names() returns it.
index_placement place_index(const index_facts& x, const description_facts& desc, const std::vector<std::string>& names,
                            const schema_check& s, const std::string& datfile) {
    index_placement p;
    // The schema's key for this index, when its columns agree with the key parts.
    const schema_key* key = s.matches ? s.text.key(x.iid) : nullptr;
    p.schema_key = key != nullptr;
    if (key) {
        p.schema_key_matches = key->columns.size() == x.parts.size();
        if (!p.schema_key_matches)
            p.schema_notes.push_back("the schema's key of index " + std::to_string(x.iid) + " has " +
                                     std::to_string(key->columns.size()) + " columns, the index " +
                                     std::to_string(x.parts.size()) + " key parts");
        // Stops at the shorter list, so descriptor differences are noted even when the counts
        // differ. One difference rejects the whole key: no part is then placed by the schema.
        for (std::size_t i = 0; i < x.parts.size() && i < key->columns.size(); ++i) {
            const schema_column& c = s.text.columns[std::size_t(key->columns[i])];
            if (!same_descriptor(c.desc, x.parts[i].keyp)) {
                p.schema_key_matches = false;
                p.schema_notes.push_back("key part " + std::to_string(i + 1) + " is " + described(x.parts[i].keyp) +
                                         ", the schema's " + schema_column_text(c));
            }
        }
        if (!p.schema_key_matches)
            p.schema_notes.push_back("the schema's key of index " + std::to_string(x.iid) + " is not used");
    }

    for (std::size_t i = 0; i < x.parts.size(); ++i) {
        const SQLI_KEYPART& kp = x.parts[i];
        part_placement pp;
        for (std::size_t c = 0; c < desc.columns.size(); ++c)
            if (same_descriptor(desc.columns[c].desc, kp.keyp)) pp.candidates.push_back(int(c));
        // The identifier counts from 1 and is believed only if its column is also a candidate:
        // identifier 3 sets `named` to 2 when column 2 has the part's descriptor.
        for (const int c : pp.candidates)
            if (c == int(kp.keyptid) - 1) pp.named = c;
        // With candidates 0, 2 and 4 and no schema key, identifier 3 settles on column 2, while
        // identifier 2 points at no candidate and the first one, 0, is taken as a guess. `basis`
        // records which rule decided, so the order of these branches matters.
        if (p.schema_key_matches) {
            pp.column = key->columns[i];
            pp.basis = placement_basis::schema;
        } else if (pp.candidates.size() == 1) {
            pp.column = pp.candidates[0];
            pp.basis = placement_basis::only_match;
        } else if (pp.named >= 0) {
            pp.column = pp.named;
            pp.basis = placement_basis::identifier;
        } else if (!pp.candidates.empty()) {
            pp.column = pp.candidates[0];
            pp.basis = placement_basis::first_candidate;
        }
        // A part without any candidate has no column to look up and takes its name from
        // fallback_name().
        pp.name = pp.column >= 0 ? names[std::size_t(pp.column)] : fallback_name(kp, i);
        p.parts.push_back(pp);
    }

    // Only a unique index gets a rebuild command and its notes; for others the placement of the
    // parts is the whole result.
    if (!x.is_unique()) return p;
    auto columns_of = [&](bool positions) {
        std::string columns;
        for (std::size_t i = 0; i < p.parts.size(); ++i) {
            const part_placement& pp = p.parts[i];
            std::string n = pp.name;
            // A name that would break the list is replaced on its own, the others stay: "id"
            // followed by "a-b" in column 2 with order 1 gives "+id-C3".
            if (positions || !usable_in_spec(n))
                n = pp.column >= 0 ? position_name(std::size_t(pp.column)) : fallback_name(x.parts[i], i);
            columns += x.parts[i].order == 1 ? '-' : '+';
            columns += n;
        }
        return columns;
    };
    std::string columns = columns_of(false);
    for (const part_placement& pp : p.parts)
        if (!usable_in_spec(pp.name)) {
            p.rebuild_notes.push_back("the name " + pp.name + " holds '+' or '-', which end a name for vekrebuild: "
                                      "its position is given instead");
            // One note is enough, however many names are replaced.
            break;
        }
    // The length counts the signs as well as the names. Exactly 319 characters still pass; at 320
    // all the names give way to positions.
    if (columns.size() > rebuild_colnames_max) {
        columns = columns_of(true);
        p.rebuild_notes.push_back("the key column names are longer than the 319 characters vekrebuild takes: "
                                  "the positions are given instead");
    }
    if (p.parts.empty()) p.rebuild_notes.push_back("the index has no key part to name");
    if (datfile.size() > rebuild_datfile_max)
        p.rebuild_notes.push_back("vekrebuild takes a data file name of at most 79 characters: run it in the "
                                  "data file's directory");
    // Both words are quoted for the shell where needed, so a data file name with a space stays one
    // argument. An index without key parts gets a bare "+" to keep the arguments in their places.
    p.rebuild_command = "vekrebuild " + shell_word(datfile) + " " + std::to_string(x.iid) + " " +
                        shell_word(columns.empty() ? "+" : columns) + " report 0";
    return p;
}

std::vector<std::uint16_t> schema_keys_without_index(const schema_check& s, const index_file_facts& f) {
    std::vector<std::uint16_t> out;
    // Asks for `read`, not `matches`: keys are compared by index number alone, so the answer holds
    // even when the columns disagree.
    if (!s.read) return out;
    for (const schema_key& k : s.text.keys) {
        bool listed = false;
        for (const index_facts& x : f.indexes) listed = listed || x.iid == k.iid;
        // Keys without columns are passed over, and the rest come out in the order of the schema
        // text.
        if (!listed && !k.columns.empty()) out.push_back(k.iid);
    }
    return out;
}

}  // namespace vekrecover
