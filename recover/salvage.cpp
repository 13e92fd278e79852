// SPDX-License-Identifier: Apache-2.0
#include "salvage.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/datapage.hpp"
#include "format/keys.hpp"
#include "format/pagestate.hpp"
#include "format/valuetext.hpp"
#include "indexentries.hpp"
#include "outfile.hpp"
#include "indexfacts.hpp"
#include "pagereader.hpp"
#include "placement.hpp"
#include "salvageout.hpp"
#include "salvagepage.hpp"
#include "survey.hpp"
#include "tablefacts.hpp"
#include "vekguard.hpp"

namespace vekrecover {

using namespace vek;

namespace {

constexpr const char* program_name = "vekrecover salvage";
constexpr std::uint32_t run_pages = 64;           // pages one read brings in
constexpr std::size_t flush_bytes = 1 << 20;      // output is written in pieces of about this size
constexpr unsigned pointer_steps = 16;            // pointer records followed from one home at most
constexpr std::uint32_t largest_page = 0x00FFFFFF;  // a record identifier holds 24 bits of page number
// Pages read whose index entries are held at one time: about a million
// entries of full pages.
constexpr std::uint64_t index_chunk_pages = 32768;

void say(const std::string& text) { vek::say(program_name, text); }

// --- the pages to read ----------------------------------------------------------

// "3,5-9": page numbers and ranges, each from 0 to the largest page a record
// identifier can name.
bool parse_page_list(const std::string& text, std::vector<std::uint32_t>& out, std::string& error) {
    std::size_t at = 0;
    if (text.empty()) {
        error = "the page list is empty";
        return false;
    }
    while (at <= text.size()) {
        const std::size_t comma = std::min(text.find(',', at), text.size());
        const std::string item = text.substr(at, comma - at);
        const std::size_t dash = item.find('-');
        std::int64_t lo = 0, hi = 0;
        const bool ok = dash == std::string::npos
                            ? parse_decimal(item.c_str(), 0, largest_page, lo)
                            : parse_decimal(item.substr(0, dash).c_str(), 0, largest_page, lo) &&
                                  parse_decimal(item.substr(dash + 1).c_str(), 0, largest_page, hi);
        if (dash == std::string::npos) hi = lo;
        if (!ok || hi < lo) {
            error = "the page list must be page numbers and ranges (3,5-9) from 0 to " +
                    std::to_string(largest_page) + ": '" + item + "'";
            return false;
        }
        for (std::int64_t p = lo; p <= hi; ++p) out.push_back(std::uint32_t(p));
        at = comma + 1;
    }
    return true;
}

// --- the run ------------------------------------------------------------------

struct run_counts {
    std::uint64_t pages_read = 0, rows = 0, faulty_rows = 0, faulty_values = 0, duplicates = 0;
    std::uint64_t by_how[found_kinds] = {};
    std::uint64_t by_index[4] = {};
    std::uint64_t unreadable_pages = 0, pointers_unfollowed = 0;
};

// The index, as salvage uses it: the key parts placed on columns and the
// entries naming the pages read (or the pointer records leading to them).
struct index_view {
    bool used = false;
    std::vector<SQLI_KEYPART> parts;
    std::vector<int> columns;   // the column of each part
    bool key_buildable = false;  // every part has a column
    index_entries entries;      // those of the pages of the current chunk
    std::uint32_t index_root = 0;
    // The pointer records leading to the pages read: (the place of the
    // record it leads to, page << 8 | slot; the pointer record's identifier),
    // in the order of the first.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> homes;
    std::string index_file;
};

constexpr std::uint32_t place_of(std::uint32_t rid) { return rid_page(rid) << 8 | rid_slot(rid); }

// The homes of the records on page `page`.
std::span<const std::pair<std::uint32_t, std::uint32_t>> homes_on(const index_view& ix, std::uint32_t page) {
    const auto lo = std::lower_bound(ix.homes.begin(), ix.homes.end(), std::make_pair(page << 8, 0u));
    const auto hi = std::lower_bound(lo, ix.homes.end(), std::make_pair((page + 1) << 8, 0u));
    return std::span<const std::pair<std::uint32_t, std::uint32_t>>(ix.homes)
        .subspan(std::size_t(lo - ix.homes.begin()), std::size_t(hi - lo));
}

// The moved rows of the whole file: overflow records off the pages read
// that no pointer record reaches (their home lost with a damaged page), and
// the overflow records pointer records found by scanning reached.
struct moved_rows {
    std::vector<std::uint32_t> orphans;           // record identifiers, ascending
    std::unordered_set<std::uint32_t> reached;    // reached through a scanned pointer record
};

struct run_state {
    const salvage_request& req;
    page_reader dat;
    std::uint64_t file_pages = 0;  // whole pages and a partial last one
    std::vector<bool> chosen;       // one a page of the file
    salvage_table table;
    salvage_columns cols;
    index_view ix;
    moved_rows moved;
    run_counts counts;
    bool progress = false;
};

// The key of a row under the index's parts, and its texts; false when a
// part's value is faulty, unavailable or its column unknown.
bool row_key(const index_view& ix, const salvaged_row& r, std::string& key, std::vector<std::string>& texts) {
    if (!ix.key_buildable) return false;
    std::vector<std::uint8_t> bytes;
    texts.clear();
    for (std::size_t i = 0; i < ix.parts.size(); ++i) {
        const salvaged_value& v = r.values[std::size_t(ix.columns[i])];
        if (v.kind != salvaged_value::value && v.kind != salvaged_value::null) return false;
        const bool null = v.kind == salvaged_value::null;
        if (!encode_key_value(ix.parts[i].keyp, column_value{null, v.bytes}, bytes).ok) return false;
        texts.push_back(vertical_key_text(ix.parts[i].keyp, null, v.bytes));
    }
    key.assign(bytes.begin(), bytes.end());
    return true;
}

// Follows the pointer record of home `home` to the record it leads to,
// through further pointer records, and decodes it as a row.
bool follow_pointer(run_state& st, std::uint32_t home, std::uint32_t rid, bool scanned, page& buf,
                    salvaged_row& out) {
    for (unsigned step = 0; step < pointer_steps; ++step) {
        std::string why;
        if (!st.dat.read(rid_page(rid), buf, why)) return false;
        record_ref ref;
        if (!find_record(cbytes(buf.bytes), rid_slot(rid), ref, why)) return false;
        if (ref.type == rt_pointer) {
            if (scanned || ref.length < pointer_rec_length) return false;
            rid = load_u32(cbytes(buf.bytes), ref.start + sizeof(dms_rechdr));
            continue;
        }
        // A pointer record found by scanning proves itself by the overflow
        // record it leads to.
        if (scanned && ref.type != rt_overflow) return false;
        if (!decode_row(cbytes(buf.bytes), ref.start, st.table, false, out)) return false;
        out.page = rid_page(rid);
        out.slot = int(rid_slot(rid));
        out.how = found_by::pointer;
        out.via_rid = home;
        out.via_slot_known = !scanned;
        return true;
    }
    return false;
}

// What the index says of a row of page `pg`, and the slot a scanned row is
// the row of.
indexed_by place_in_index(const run_state& st, cbytes pg, salvaged_row& r, const std::string* key) {
    const index_view& ix = st.ix;
    const index_entries& ent = ix.entries;
    auto names = [&](std::uint32_t rid) {
        const index_entries::entry* e = ent.find(rid);
        return e && (!key || ent.key(*e) == *key);
    };
    // The entry with the row's key among those naming page `page`.
    auto same_key_on = [&](std::uint32_t page) -> const index_entries::entry* {
        for (const index_entries::entry& e : ent.on_page(page))
            if (ent.key(e) == *key) return &e;
        return nullptr;
    };
    if (r.how == found_by::pointer) {
        if (r.via_slot_known) return names(r.via_rid) ? indexed_by::pointer : indexed_by::none;
        // A pointer record found by scanning: the entry with the row's key
        // that names the pointer's page gives its slot.
        if (!key) return indexed_by::none;
        if (const index_entries::entry* e = same_key_on(rid_page(r.via_rid))) {
            r.via_rid = index_entries::rid_of(*e);
            r.via_slot_known = true;
            return indexed_by::pointer;
        }
        return indexed_by::none;
    }
    if (r.slot >= 0) {
        const std::uint32_t own = make_rid(r.page, std::uint32_t(r.slot));
        if (names(own)) return indexed_by::rid;
        for (const auto& [target, home] : homes_on(ix, r.page))
            if (target == place_of(own) && names(home)) return indexed_by::pointer;
        return indexed_by::none;
    }
    // Found by scanning: an entry with an equal key naming this page, or a
    // pointer record leading to this page.
    if (!key) return indexed_by::none;
    if (const index_entries::entry* e = same_key_on(r.page)) {
        const std::uint32_t s = rid_slot(index_entries::rid_of(*e));
        r.slot = int(s);
        const std::uint16_t count = load_u16(pg, pagehdr_offset);
        const bool freed = s < count && fits(slot_entry_offset(s), 2, pg.size()) && !slot_has_record(slot_entry(pg, s));
        if (freed) r.how = found_by::freed_slot;
        return indexed_by::key;
    }
    for (const auto& [target, home] : homes_on(ix, r.page))
        if (names(home)) {
            r.slot = int(target & 0xFF);
            return indexed_by::pointer;
        }
    return indexed_by::none;
}

// Salvages one page (and the rows its pointer records lead to off the pages
// read) and writes its rows.
bool salvage_one(run_state& st, cbytes pg, std::uint32_t n, const salvage_writer& w, std::string& text) {
    page_rows found = find_rows(pg, n, st.table);
    ++st.counts.pages_read;
    // The pages pointer records lead to; a row found there holds its values
    // in its own page's bytes.
    std::deque<page> others;
    for (const pointer_ref& p : found.pointers) {
        if (rid_page(p.rid) < st.chosen.size() && st.chosen[rid_page(p.rid)]) continue;  // found there by its slot
        salvaged_row r;
        if (follow_pointer(st, make_rid(n, p.slot), p.rid, p.scanned, others.emplace_back(), r)) {
            if (p.scanned) st.moved.reached.insert(make_rid(r.page, std::uint32_t(r.slot)));
            found.rows.push_back(std::move(r));
        } else if (!p.scanned)
            ++st.counts.pointers_unfollowed;
    }
    std::vector<salvage_output_row> out(found.rows.size());
    std::vector<std::string> keys(found.rows.size());
    for (std::size_t i = 0; i < found.rows.size(); ++i) {
        salvaged_row& r = found.rows[i];
        salvage_output_row& o = out[i];
        o.row = &r;
        if (!st.ix.used) continue;
        o.key_known = row_key(st.ix, r, keys[i], o.key_texts);
        o.indexed = place_in_index(st, pg, r, o.key_known ? &keys[i] : nullptr);
    }
    // A row found twice keeps the copy the index points at.
    std::vector<bool> drop(out.size(), false);
    if (st.ix.used) {
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (!out[i].key_known || (out[i].indexed != indexed_by::rid && out[i].indexed != indexed_by::pointer))
                continue;
            for (std::size_t j = 0; j < out.size(); ++j)
                if (j != i && out[j].key_known && keys[j] == keys[i] &&
                    (out[j].indexed == indexed_by::key || out[j].indexed == indexed_by::none))
                    drop[j] = true;
        }
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (drop[i]) {
            ++st.counts.duplicates;
            continue;
        }
        const salvaged_row& r = *out[i].row;
        ++st.counts.rows;
        ++st.counts.by_how[std::size_t(r.how)];
        if (st.ix.used) ++st.counts.by_index[std::size_t(out[i].indexed)];
        if (r.faulty()) ++st.counts.faulty_rows;
        st.counts.faulty_values += r.faults;
        w.row(out[i], text);
    }
    return true;
}

// One pass over the whole file for its moved rows: the pointer records that
// lead to the pages read (the index names a moved row by its home), and the
// overflow records off the pages read that no pointer record leads to.
void survey_moved_rows(run_state& st, bool homes) {
    std::vector<std::uint8_t> buf;
    std::vector<std::uint32_t> targets;  // four bytes a moved row
    std::vector<std::uint32_t> overflows;
    for (std::uint64_t first = 0; first < st.file_pages; first += run_pages) {
        std::string why;
        if (!st.dat.read_run(first, run_pages, buf, why)) break;
        for (std::size_t at = 0; at + page_size <= buf.size(); at += page_size) {
            const cbytes pg = cbytes(buf).subspan(at, page_size);
            const std::uint64_t n = first + at / page_size;
            const std::uint16_t count = load_u16(pg, pagehdr_offset);
            for (std::uint32_t s = first_row_slot(n); s < count && s <= max_slot_count; ++s) {
                const std::uint16_t e = slot_entry(pg, s);
                if (!slot_has_record(e) || e > highest_rec_offset()) continue;
                const std::size_t rec = record_offset(e);
                if (!fits(rec, pointer_rec_length, blk_offset + psize)) continue;
                if (pg[rec] == rt_overflow && !st.chosen[n]) overflows.push_back(make_rid(std::uint32_t(n), s));
                if (pg[rec] != rt_pointer) continue;
                const std::uint32_t target = load_u32(pg, rec + sizeof(dms_rechdr));
                targets.push_back(target);
                if (homes && rid_page(target) < st.chosen.size() && st.chosen[rid_page(target)])
                    st.ix.homes.emplace_back(place_of(target), make_rid(std::uint32_t(n), s));
            }
        }
    }
    std::sort(st.ix.homes.begin(), st.ix.homes.end());
    std::sort(targets.begin(), targets.end());
    std::sort(overflows.begin(), overflows.end());
    std::set_difference(overflows.begin(), overflows.end(), targets.begin(), targets.end(),
                        std::back_inserter(st.moved.orphans));
}

// The orphaned overflow records: rows whose home was lost. With the index,
// the entry with a row's key among those naming the pages read names its
// lost home.
bool salvage_orphans(run_state& st, const salvage_writer& w, std::string& text, std::string& error) {
    // Those not given already, through a scanned pointer record.
    std::erase_if(st.moved.orphans, [&](std::uint32_t rid) { return st.moved.reached.count(rid) != 0; });
    if (st.moved.orphans.empty()) return true;
    if (st.ix.used) {
        st.ix.entries.clear();
        const auto keep = [&](std::uint32_t rid) { return rid_page(rid) < st.chosen.size() && st.chosen[rid_page(rid)]; };
        if (!read_index_entries(st.ix.index_file, st.ix.index_root, st.ix.parts, keep, st.ix.entries, error)) return false;
    }
    std::unordered_map<std::string_view, std::uint32_t> by_key;
    for (std::uint32_t p = 0; st.ix.used && p < st.chosen.size(); ++p)
        if (st.chosen[p])
            for (const index_entries::entry& e : st.ix.entries.on_page(p))
                by_key.emplace(st.ix.entries.key(e), index_entries::rid_of(e));
    page pg;
    for (const std::uint32_t rid : st.moved.orphans) {
        std::string why;
        record_ref ref;
        salvaged_row r;
        if (!st.dat.read(rid_page(rid), pg, why) || !find_record(cbytes(pg.bytes), rid_slot(rid), ref, why) ||
            !decode_row(cbytes(pg.bytes), ref.start, st.table, false, r))
            continue;
        r.page = rid_page(rid);
        r.slot = int(rid_slot(rid));
        r.how = found_by::orphan;
        salvage_output_row o;
        o.row = &r;
        std::string key;
        if (st.ix.used) {
            o.key_known = row_key(st.ix, r, key, o.key_texts);
            const auto it = o.key_known ? by_key.find(key) : by_key.end();
            if (it != by_key.end()) {
                o.indexed = indexed_by::key;
                r.via_rid = it->second;
            }
        }
        ++st.counts.rows;
        ++st.counts.by_how[std::size_t(r.how)];
        if (st.ix.used) ++st.counts.by_index[std::size_t(o.indexed)];
        if (r.faulty()) ++st.counts.faulty_rows;
        st.counts.faulty_values += r.faults;
        w.row(o, text);
    }
    return true;
}

// Chooses the pages: the list given, the damaged-page list, every page, or
// the pages whose header, tail or slot directory is wrong.
bool choose_pages(run_state& st, std::string& note, std::string& error, int& status) {
    const salvage_request& r = st.req;
    std::vector<std::uint32_t> pages;
    st.chosen.assign(std::size_t(st.file_pages), false);
    if (r.all) {
        st.chosen.assign(std::size_t(st.file_pages), true);
        note = "every page";
        return true;
    }
    if (!r.pages.empty()) {
        if (!parse_page_list(r.pages, pages, error)) {
            status = salvage_usage;
            return false;
        }
        note = "the pages asked for";
    } else {
        const std::string depname = r.dep.empty() ? sibling_name(r.datfile, "DEP") : r.dep;
        const dep_facts dep = read_dep(depname);
        if (!r.dep.empty() && !dep.exists) {
            error = "the damaged-page list " + depname + " does not exist";
            return false;
        }
        if (dep.exists && !dep.read) {
            error = dep.error;
            return false;
        }
        if (dep.exists) {
            pages = dep.pages;
            note = "the pages of the damaged-page list " + depname;
        } else {
            survey_request want;
            want.token = token_of_name(r.datfile);
            const survey s = survey_data_file(r.datfile, want);
            if (!s.opened) {
                error = s.error;
                return false;
            }
            for (std::size_t n = 0; n < s.states.size(); ++n) {
                const page_state p = s.states[n];
                if (p == page_state::partial || p == page_state::header_wrong || p == page_state::tail_torn ||
                    p == page_state::layout_bad)
                    st.chosen[n] = true;
            }
            // And the pages whose slots lead to records that are wrong, or to
            // rows with faulty values.
            std::vector<std::uint8_t> buf;
            for (std::uint64_t first = 0; first < st.file_pages; first += run_pages) {
                if (!st.dat.read_run(first, run_pages, buf, error)) return false;
                for (std::size_t at = 0; at < buf.size(); at += page_size) {
                    const std::uint64_t n = first + at / page_size;
                    if (st.chosen[n]) continue;
                    const page_rows rows =
                        find_rows(cbytes(buf).subspan(at, std::min(page_size, buf.size() - at)), std::uint32_t(n), st.table);
                    const bool faulty = std::any_of(rows.rows.begin(), rows.rows.end(),
                                                    [](const salvaged_row& x) { return x.faulty(); });
                    if (rows.slot_faults || faulty) st.chosen[n] = true;
                }
            }
            note = "the pages whose header, tail, slots or rows are wrong (no damaged-page list)";
        }
    }
    std::uint64_t beyond = 0;
    for (const std::uint32_t p : pages) {
        if (p < st.file_pages) st.chosen[p] = true;
        else ++beyond;
    }
    if (beyond) say(std::to_string(beyond) + " page(s) asked for lie beyond the file's " +
                    std::to_string(st.file_pages) + " pages");
    return true;
}

// Why a description cannot be the table's: it is no catalog record, its
// column entries do not all lie in the record, or a column has a type,
// length or nullability no column can have. Rows decoded by it would have
// every value but the first few wrong; "" when it is sound.
std::string description_fault(const description_facts& d) {
    if (d.body_type != 0) return "its body type is " + std::to_string(d.body_type) + ", not a catalog record's 0";
    if (d.columns.size() < d.numcols)
        return "only " + std::to_string(d.columns.size()) + " of its " + std::to_string(d.numcols) +
               " column entries lie inside the record";
    for (std::size_t i = 0; i < d.columns.size(); ++i) {
        const col_desc& c = d.columns[i].desc;
        const std::string col = "column " + std::to_string(i + 1);
        if (!is_known_type(c.type)) return col + " has the unknown type " + std::to_string(c.type);
        if (!valid_length(c)) return col + " has a length its type does not allow";
        if (c.nullable != col_nullable && c.nullable != col_not_nullable)
            return col + " has the nullability " + std::to_string(c.nullable) + ", neither 1 nor 2";
    }
    return {};
}

// The table description: from the data file's control records, or from
// another copy of the file.
bool read_description(run_state& st, description_facts& desc, std::string& error) {
    const bool other = !st.req.describe_from.empty();
    page_reader copy;
    page_reader* from = &st.dat;
    if (other) {
        if (!copy.open(st.req.describe_from, error)) return false;
        from = &copy;
    }
    const table_facts t = read_table_facts(*from);
    desc = t.desc;
    const std::string& name = other ? st.req.describe_from : st.req.datfile;
    if (!t.page0_read) {
        error = "no table description: page 0 of " + name + " cannot be read (" + t.page0_error + ")";
    } else if (!desc.found) {
        error = "no table description can be read from " + name + ": " + desc.error;
    } else if (desc.columns.empty()) {
        error = "the table description of " + name + " holds no column";
    } else if (const std::string why = description_fault(desc); !why.empty()) {
        error = "the table description of " + name + " is damaged (" + why + ")";
    } else {
        return true;
    }
    if (!other) error += "; give --describe-from a sound copy of the data file";
    return false;
}

// Reads the index's key parts and the entries the pages read need.
bool prepare_index(run_state& st, const description_facts& desc, const schema_check& schema, std::string& error) {
    const salvage_request& r = st.req;
    const index_file_facts f = read_index_facts(r.index, std::nullopt);
    if (!f.opened) {
        error = f.error.empty() ? "cannot read the index file " + r.index : f.error;
        return false;
    }
    const index_facts* chosen = nullptr;
    for (const index_facts& x : f.indexes)
        if (x.root_read && (!chosen || (x.is_unique() && !chosen->is_unique()))) chosen = &x;
    if (!chosen) {
        error = "no index of " + r.index + " can be read" + (f.meta_error.empty() ? "" : ": " + f.meta_error);
        return false;
    }
    st.ix.used = true;
    st.ix.parts = chosen->parts;
    const index_placement placed = place_index(*chosen, desc, st.cols.names, schema, r.datfile);
    st.ix.key_buildable = !placed.parts.empty();
    for (std::size_t i = 0; i < placed.parts.size(); ++i) {
        const part_placement& p = placed.parts[i];
        // A key part is placed only where that is certain, or where the
        // part's identifier names one of its candidate columns.
        const int c = p.certain() || p.basis == placement_basis::identifier ? p.column : -1;
        st.ix.columns.push_back(c);
        if (c < 0 || std::size_t(c) >= st.table.columns.size()) {
            st.ix.key_buildable = false;
            say("key part " + std::to_string(i + 1) + " of index " + std::to_string(chosen->iid) +
                " cannot be placed on a column: rows are matched to the index by their place only");
        }
    }
    if (st.ix.key_buildable && placed.parts.size() != st.ix.parts.size()) st.ix.key_buildable = false;
    st.ix.index_root = chosen->root_page;
    st.ix.index_file = r.index;
    return true;
}

// Reads the index entries the pages [first, last) need: those naming one
// of them that is read, or a pointer record that leads to one.
bool read_entries_for(run_state& st, std::uint64_t first, std::uint64_t last, std::string& error) {
    index_view& ix = st.ix;
    ix.entries.clear();
    // The pages holding those pointer records, for a quick look first.
    std::unordered_set<std::uint32_t> homes;
    std::vector<bool> home_page(st.chosen.size(), false);
    for (const auto& [target, home] : ix.homes)
        if ((target >> 8) >= first && (target >> 8) < last) {
            homes.insert(home);
            if (rid_page(home) < home_page.size()) home_page[rid_page(home)] = true;
        }
    const auto keep = [&](std::uint32_t rid) {
        const std::uint32_t p = rid_page(rid);
        if (p >= st.chosen.size()) return false;
        return (p >= first && p < last && st.chosen[p]) || (home_page[p] && homes.count(rid) != 0);
    };
    return read_index_entries(ix.index_file, ix.index_root, ix.parts, keep, ix.entries, error);
}

void show_progress(std::uint64_t done, std::uint64_t total) {
    std::fprintf(stderr, "\r%s: %llu of %llu pages", program_name, static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
    std::fflush(stderr);
}

}  // namespace

int run_salvage(const salvage_request& r) {
    // The output is none of the files the run reads and no storage file.
    if (!r.out.empty()) {
        std::vector<run_file> files{{r.datfile, "data file"}};
        if (!r.index.empty()) files.push_back({r.index, "index file"});
        if (!r.dep.empty()) files.push_back({r.dep, "damaged-page list"});
        if (!r.describe_from.empty()) files.push_back({r.describe_from, "data file the description is read from"});
        if (!r.schema.empty()) files.push_back({r.schema, "schema text"});
        if (refuse_output(program_name, "output", r.out, files)) return salvage_usage;
    }

    run_state st{r, {}, 0, {}, {}, {}, {}, {}, isatty(2) != 0};
    std::string error;
    if (!st.dat.open(r.datfile, error)) {
        say(error);
        return salvage_failed;
    }
    st.file_pages = (st.dat.size() + page_size - 1) / page_size;

    description_facts desc;
    if (!read_description(st, desc, error)) {
        say(error);
        return salvage_failed;
    }
    st.table.columns = desc.columns;
    st.table.ttoken = desc.ttoken;
    if (desc.columns.size() < desc.numcols)
        say("the table description lists " + std::to_string(desc.numcols) + " columns but holds " +
            std::to_string(desc.columns.size()) + ": rows are decoded by those");

    schema_check schema;
    if (!r.schema.empty()) {
        schema = check_schema(r.schema, desc);
        if (!schema.read) {
            say(schema.error);
            return salvage_failed;
        }
        if (!schema.matches) say("the schema does not match the table description: columns are named C1, C2, ...");
    }
    st.cols.columns = st.table.columns;
    st.cols.names = column_names(desc, schema);
    st.cols.names_known = schema.matches;
    st.cols.raw = r.raw;
    st.cols.table = r.table;
    if (st.cols.table.empty()) {
        // The data file's name without its directory and extension.
        std::string base = r.datfile.substr(r.datfile.find_last_of('/') + 1);
        st.cols.table = base.substr(0, base.find('.'));
    }

    int status = salvage_failed;
    std::string note;
    if (!choose_pages(st, note, error, status)) {
        say(error);
        return status;
    }
    if (!r.index.empty()) {
        if (!prepare_index(st, desc, schema, error)) {
            say(error);
            return salvage_failed;
        }
        st.cols.with_index = true;
    }
    // Moved rows: with every page read, overflow records are found where
    // they lie; the index still needs the homes.
    if (!r.all || st.ix.used) survey_moved_rows(st, st.ix.used);

    const salvage_format format = r.format == "sql" ? salvage_format::sql
                                  : r.format == "jsonl" ? salvage_format::jsonl
                                                        : salvage_format::csv;
    salvage_writer w(format, st.cols);
    output_sink sink;
    if (!sink.open(r.out, error)) {
        say(error);
        return salvage_failed;
    }
    std::string text = w.header();

    // The pages in runs of neighbours, each run read in one go.
    std::vector<std::uint8_t> buf;
    const std::uint64_t total = std::uint64_t(std::count(st.chosen.begin(), st.chosen.end(), true));
    std::uint64_t chunk_end = 0;  // the index entries held serve the pages below
    for (std::uint64_t n = 0; n < st.file_pages;) {
        if (!st.chosen[std::size_t(n)]) {
            ++n;
            continue;
        }
        if (st.ix.used && n >= chunk_end) {
            // The index is read once for each stretch of pages, so that the
            // entries held stay few however large the table.
            std::uint64_t taken = 0;
            for (chunk_end = n; chunk_end < st.file_pages && taken < index_chunk_pages; ++chunk_end)
                taken += st.chosen[std::size_t(chunk_end)];
            if (!read_entries_for(st, n, chunk_end, error)) break;
        }
        std::uint32_t len = 1;
        while (len < run_pages && n + len < st.file_pages && st.chosen[std::size_t(n + len)] &&
               (!st.ix.used || n + len < chunk_end))
            ++len;
        if (!st.dat.read_run(n, len, buf, error)) {
            say(error);
            st.counts.unreadable_pages += len;
            n += len;
            continue;
        }
        for (std::uint32_t i = 0; i < len; ++i) {
            const std::size_t at = std::size_t(i) * page_size;
            if (at >= buf.size()) break;
            const cbytes pg = cbytes(buf).subspan(at, std::min<std::size_t>(page_size, buf.size() - at));
            salvage_one(st, pg, std::uint32_t(n + i), w, text);
            if (text.size() >= flush_bytes) {
                if (!sink.write(text, error)) break;
                text.clear();
            }
        }
        if (!error.empty()) break;
        n += len;
        if (st.progress && (st.counts.pages_read % 16384 < len || n >= st.file_pages))
            show_progress(st.counts.pages_read, total);
    }
    if (st.progress) std::fputs("\r\033[K", stderr);
    if (error.empty() && !salvage_orphans(st, w, text, error) && error.empty()) error = "the orphaned rows could not be read";
    if (error.empty()) sink.write(text, error);
    if (!error.empty() || !sink.commit(error)) {
        sink.abandon();
        say(error.empty() ? "the output could not be written" : error);
        return salvage_failed;
    }

    const run_counts& c = st.counts;
    std::string summary = std::to_string(c.rows) + " row(s) from " + std::to_string(c.pages_read) + " page(s) (" +
                          note + "); " + std::to_string(c.faulty_rows) + " with faulty values (" +
                          std::to_string(c.faulty_values) + " value(s) written as " +
                          (r.raw ? "their bytes" : "NULL") + ")";
    summary += "; found by slot " + std::to_string(c.by_how[0]) + ", freed slot " + std::to_string(c.by_how[1]) +
               ", scan " + std::to_string(c.by_how[2]) + ", pointer " + std::to_string(c.by_how[3]) + ", orphan " +
               std::to_string(c.by_how[4]);
    if (st.ix.used)
        summary += "; indexed by rid " + std::to_string(c.by_index[0]) + ", pointer " + std::to_string(c.by_index[1]) +
                   ", key " + std::to_string(c.by_index[2]) + ", none " + std::to_string(c.by_index[3]);
    if (c.duplicates) summary += "; " + std::to_string(c.duplicates) + " second copies left out";
    if (c.pointers_unfollowed)
        summary += "; " + std::to_string(c.pointers_unfollowed) + " pointer record(s) lead to no row";
    say(summary);
    return c.unreadable_pages ? salvage_failed : salvage_ok;
}

}  // namespace vekrecover
