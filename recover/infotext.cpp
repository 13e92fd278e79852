// SPDX-License-Identifier: Apache-2.0
// The facts of `vekrecover info` for a person: one section per file, what
// was read and, plainly, what could not be.
#include <cstdio>

#include "info.hpp"

namespace vekrecover {

using namespace vek;

namespace {

// Builds the report for a person by letting one function per section append to the same string.
// info_text calls them in reading order, and each leaves early once a fact it depends on is
// lacking, after a line saying so where there is something to say. The numbers come from the same
// info_facts as the JSON document, but some are left out here when they would mean nothing to a
// reader. As there, f.names and f.placements must line up with the columns and indexes they
// describe.
std::string num(std::uint64_t v) { return std::to_string(v); }

// The mask keeps the result to 6 characters, which with the closing zero fit in the 8 bytes:
// 0xD100 gives "0xD100".
std::string hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v & 0xFFFF);
    return b;
}

// "8 pages", "1 page".
std::string pages(std::uint64_t n) { return num(n) + (n == 1 ? " page" : " pages"); }

// Left-aligned in `width` columns (at least one blank after).
std::string pad(const std::string& s, std::size_t width) {
    // Nothing is cut: a text that fills or exceeds the width gets one blank and pushes the rest of
    // its row to the right. A 20-character name in 20 columns takes 21.
    return s.size() < width ? s + std::string(width - s.size(), ' ') : s + " ";
}

// Takes the whole pages and the rest as already divided, so the caller must use the same page size
// for both. With 3 whole pages and a rest of 100 it says "3 pages and a partial page of 100
// bytes".
std::string size_line(std::uint64_t size, std::uint64_t whole, std::uint64_t partial) {
    std::string t = "  " + num(size) + " bytes: " + pages(whole);
    t += partial ? " and a partial page of " + num(partial) + " bytes: the file does not end on a page boundary"
                 : ", ends on a page boundary";
    return t + "\n";
}

std::string list(const std::vector<std::uint32_t>& v) {
    std::string t;
    for (std::size_t i = 0; i < v.size(); ++i) t += (i ? ", " : "") + num(v[i]);
    return t;
}

// The two returns keep apart a file that would not open and one the survey could not start on;
// after either there are no counts to show.
void data_file_section(const info_facts& f, std::string& o) {
    o += "Data file " + f.request.datfile + "\n";
    if (!f.dat_opened) {
        o += "  cannot be read: " + f.dat_error + "\n";
        return;
    }
    // This is only a remark: the survey below is still printed, since its counts help to see which
    // file was given.
    if (f.kind == storage_kind::index)
        o += "  by the structure of its first pages this is an index file, not a data file\n";
    const survey& s = f.pages;
    if (!s.opened) {
        o += "  cannot be surveyed: " + s.error + "\n";
        return;
    }
    o += size_line(s.file_size, s.whole_pages, s.partial_bytes);
    std::string tok = "  file token: ";
    tok += f.name_token ? num(*f.name_token) + " from the name" : std::string("the name (not SQLnnnnn.DAT) gives none");
    tok += "; on the pages:";
    bool first = true;
    for (const auto& [t, n] : s.tokens) {
        // Reads like "5 on 7 of 8 pages". The total is the whole pages only, so a partial page at
        // the end is not in it.
        tok += (first ? " " : ", ") + num(t) + " on " + num(n) + " of " + pages(s.whole_pages);
        first = false;
    }
    if (s.tokens.empty()) tok += " none read";
    o += tok + "\n";
    std::string rev = "  revision:";
    first = true;
    for (const auto& [r, n] : s.revisions) {
        rev += (first ? " " : ", ") + hex4(r) + " on " + pages(n);
        first = false;
    }
    o += rev + "\n";
    o += "  tails: log sequence number form on " + pages(s.lsn_tails) + ", checksum form on " + pages(s.checksum_tails) +
         "\n";
    // The 0 agrees with signature_to_give, which returns 0 when no page carries a signature, so
    // this line and the command below name the same value.
    if (s.signatures.empty()) {
        o += "  no page carries a signature: give 0\n";
    } else {
        std::string sig = "  signature";
        first = true;
        for (const auto& [v, n] : s.signatures) {
            sig += (first ? " " : ", ") + num(v) + " on " + num(n) + " of " + pages(s.whole_pages);
            first = false;
        }
        o += sig + ": give " + num(signature_to_give(s)) + "\n";
    }
    o += "  rows: " + num(s.rows) + "; free space: " + num(s.free_space) + " bytes\n";
    for (const auto& [why, n] : s.faults) o += "  wrong: " + why + " on " + pages(n) + "\n";
    if (s.listed_outside)
        o += "  the damaged-page list names " + pages(s.listed_outside) + " past the file's end\n";
    // Here s.opened is true, so the error means that the survey began and ended partway; the
    // counts above are still shown.
    if (!s.error.empty()) o += "  the survey stopped early: " + s.error + "\n";
    o += "  to inspect it: vekscan " + shell_word(f.request.datfile) + " scan.rpt " + num(signature_to_give(s)) + " " +
         num(scan_flags_to_give(s)) + "\n";
}

// The page 0 check ends the section, but a missing directory does not: the description can also be
// found at its default place.
void table_section(const info_facts& f, std::string& o) {
    const table_facts& t = f.table;
    o += "\n";
    if (!t.page0_read) {
        o += "page 0 unreadable: table description unknown (" + t.page0_error + ")\n";
        return;
    }
    if (!t.page0_control) o += "page 0 holds none of the data file's control records where they belong\n";
    const directory_facts& d = t.dir;
    if (!d.found) {
        o += "Table directory: " + d.error + "\n";
    } else {
        std::string line = "Table directory (page 0, slot 2):";
        // The count and the meta index fields are tested apart because a short record may hold the
        // first without the second. A full line ends like "1 table; meta index root page 3
        // (metaflg 0)".
        if (d.has_count) line += " " + num(d.count) + (d.count == 1 ? " table" : " tables") + ";";
        if (d.has_meta)
            line += d.metatok == no_meta_index ? " no meta index"
                                               : " meta index root page " + num(d.metatok) + " (metaflg " +
                                                     num(d.metaflg) + ")";
        else
            line += " the record ends before the meta index fields";
        o += line + "\n";
    }
    const description_facts& desc = t.desc;
    if (!desc.found) {
        o += "Table description unknown: " + desc.error + "\n";
        return;
    }
    std::string where = "page " + num(desc.page) + ", slot " + num(desc.slot);
    // The wording follows the length of the chain: 1 adds nothing, 2 says "a pointer record", 3 or
    // more says "pointer records".
    if (desc.chain.size() > 1) where += ", through " + std::string(desc.chain.size() == 2 ? "a pointer record" : "pointer records");
    if (desc.default_place) where += ", where it lies when the directory does not say";
    o += "Table description (" + where + "): " + num(desc.columns.size()) + " columns, table token " +
         num(desc.ttoken) + "\n";
    for (const std::string& n : desc.notes) o += "  note: " + n + "\n";
    o += "  column  " + pad("name", 20) + pad("type", 16) + "null\n";
    for (std::size_t i = 0; i < desc.columns.size(); ++i) {
        char no[32];
        // The width of 8 puts the number's last digit under the end of "  column" in the heading,
        // so heading and row must change together.
        std::snprintf(no, sizeof no, "%8zu", i + 1);
        o += std::string(no) + "  " + pad(f.names[i], 20) + pad(type_text(desc.columns[i].desc), 16) +
             null_text(desc.columns[i].desc) + "\n";
    }
}

// Without a schema there is no heading either. Otherwise the heading is left open without a line
// end, and each of the three outcomes finishes it.
void schema_section(const info_facts& f, std::string& o) {
    const schema_check& s = f.schema;
    if (!s.given) return;
    o += "\nSchema " + s.file + ": ";
    if (!s.read) {
        o += "cannot be used: " + s.error + "\n";
        return;
    }
    if (s.matches) {
        o += "agrees with the table description; its names are used\n";
        return;
    }
    o += "does not agree with the table description; its names are not used\n";
    for (const std::string& m : s.mismatches) o += "  " + m + "\n";
}

// Says how sure the placement of a key part is, in the order schema, only match, identifier, first
// candidate. Two of them are called certain; the others list the rival columns so that the reader
// can choose.
std::string placement_words(const info_facts& f, const part_placement& p, std::uint8_t identifier) {
    // Lists the candidates' names without the column given. Columns count from 0, so passing -1
    // leaves none out. With candidates {0, 2} and 2 passed, only the name of column 0 remains.
    auto others = [&](int except) {
        std::string t;
        for (const int c : p.candidates)
            if (c != except) t += (t.empty() ? "" : ", ") + f.names[std::size_t(c)];
        return t;
    };
    switch (p.basis) {
        case placement_basis::schema: return p.name + " (certain: the schema's key)";
        case placement_basis::only_match: return p.name + " (certain: the only column of this descriptor)";
        case placement_basis::identifier:
            return p.name + " (likely: identifier " + num(identifier) + " names column " + num(identifier) +
                   "; also " + others(p.column) + ")";
        case placement_basis::first_candidate: return "one of " + others(-1) + " (none certain)";
        // Leaves the switch for the lines below, which tell a missing table description apart from
        // a description that has no fitting column.
        case placement_basis::none: break;
    }
    if (!f.table.desc.found) return "unknown: the table description is unknown";
    return "no column of this descriptor";
}

void index_section(const info_facts& f, std::string& o) {
    const index_file_facts& x = f.index;
    o += "\nIndex file " + f.inx_name + "\n";
    // Tested before the file itself, so a table without a meta index is not reported as having a
    // missing or unreadable index file.
    if (f.table.dir.has_meta && f.table.dir.metatok == no_meta_index) {
        o += "  the table directory names no meta index: no index is looked for\n";
        return;
    }
    if (!x.opened) {
        // A file that does not exist is simply "none" when its name was derived, but an error when
        // it was given on the command line. A file that exists and would not open is an error in
        // both cases.
        o += (x.exists || f.inx_named ? "  cannot be read: " + x.error : std::string("  none")) + "\n";
        return;
    }
    o += size_line(x.size, x.size / page_size, x.size % page_size);
    const std::string from = x.meta_from_directory ? "named by the table directory"
                                                   : "where it lies when the table directory cannot say";
    // Without the meta index there is no list of indexes, so the section ends here, and the
    // schema's leftover keys are not listed either.
    if (!x.meta_read) {
        o += "  meta index root page " + num(x.meta_root) + " (" + from + ") cannot be used: " + x.meta_error + "\n";
        for (const std::string& n : x.meta_notes) o += "  note: " + n + "\n";
        o += "  no index can be found: vekrebuild will report a lack of unique index\n";
        return;
    }
    o += "  meta index (root page " + num(x.meta_root) + ", " + from + "): " + num(x.indexes.size()) +
         (x.indexes.size() == 1 ? " index" : " indexes") + "\n";
    for (const std::string& n : x.meta_notes) o += "  note: " + n + "\n";
    for (std::size_t i = 0; i < x.indexes.size(); ++i) {
        const index_facts& ix = x.indexes[i];
        const index_placement& p = f.placements[i];
        o += "Index " + num(ix.iid) + " (root page " + num(ix.root_page) + ", table token " +
             std::to_string(ix.table_token) + "): ";
        // The next index is still shown. For this one the key parts, the schema notes and the
        // rebuild command are all skipped.
        if (!ix.root_read) {
            o += "its root cannot be read: " + ix.error + "\n";
            continue;
        }
        // is_unique() decides first, then 0 means not unique; any other value is printed as a
        // number and not forced into one of the two.
        o += std::string(ix.is_unique() ? "unique" : ix.unique == 0 ? "not unique" : "index type " + num(ix.unique)) +
             ", " + num(ix.parts.size()) + " key parts, " + num(ix.tree_lvl + 1u) +
             (ix.tree_lvl == 0 ? " level" : " levels") + "\n";
        for (const std::string& n : ix.notes) o += "  note: " + n + "\n";
        // The widths 12, 12, 16 and 10 are repeated in the rows below and must stay equal to them,
        // as must the 6 of the part number, which is the length of "  part".
        o += "  part  " + pad("order", 12) + pad("identifier", 12) + pad("type", 16) + pad("null", 10) + "column\n";
        for (std::size_t k = 0; k < ix.parts.size(); ++k) {
            const SQLI_KEYPART& kp = ix.parts[k];
            char no[32];
            std::snprintf(no, sizeof no, "%6zu", k + 1);
            // An order other than 0 or 1 is shown with a question mark, for instance "order 7?".
            const std::string order = kp.order == 0 ? "ascending" : kp.order == 1 ? "descending" : "order " + num(kp.order) + "?";
            o += std::string(no) + "  " + pad(order, 12) + pad(num(kp.keyptid), 12) + pad(type_text(kp.keyp), 16) +
                 pad(null_text(kp.keyp), 10) + placement_words(f, p.parts[k], kp.keyptid) + "\n";
        }
        for (const std::string& n : p.schema_notes) o += "  schema: " + n + "\n";
        // The rebuild notes are shown only along with a command, while the JSON document lists
        // them even without one.
        if (!p.rebuild_command.empty()) {
            o += "  to rebuild: " + p.rebuild_command + "\n";
            for (const std::string& n : p.rebuild_notes) o += "  note: " + n + "\n";
        }
    }
    // These are keys the schema has for identifiers that are not in the meta index, so they belong
    // to no index above and come after the loop.
    for (const std::uint16_t iid : f.schema_only_keys)
        o += "  the schema's key of index " + num(iid) + " names no index of the meta index\n";
}

void beside_section(const info_facts& f, std::string& o) {
    const dep_facts& d = f.dep;
    o += "\nDamaged-page list " + d.name + ": ";
    if (!d.exists)
        o += "none\n";
    else if (!d.read)
        o += "cannot be read: " + d.error + "\n";
    else
        o += d.pages.empty() ? "no page listed\n" : pages(d.count) + ": " + list(d.pages) + "\n";
    for (const std::string& n : d.notes) o += "  note: " + n + "\n";
    const file_presence& e = f.eix;
    o += "Renamed index " + e.name + ": ";
    if (!e.exists)
        o += "none\n";
    else if (!e.regular)
        o += e.kind + ", not a regular file\n";
    else
        o += num(e.size) + " bytes (vekrebuild renamed the index to it; it never replaces it)\n";
}

void map_section(const info_facts& f, std::string& o) {
    // Without an opened survey there are no page states, so the map and the picture line are both
    // left out.
    if (!f.pages.opened) return;
    o += "\nPage map\n" + text_map(f.pages.states);
    // When no picture was asked for, neither condition holds and nothing is said.
    if (f.map_written) o += "Picture: " + f.request.map + "\n";
    else if (!f.map_error.empty()) o += "Picture: not written: " + f.map_error + "\n";
}

}  // namespace

// Each section after the first puts its own blank line in front, so a section that prints nothing
// leaves no gap. f.failures is not part of this text.
std::string info_text(const info_facts& f) {
    std::string o;
    data_file_section(f, o);
    table_section(f, o);
    schema_section(f, o);
    index_section(f, o);
    beside_section(f, o);
    map_section(f, o);
    return o;
}

}  // namespace vekrecover
