#include "crosscheck.hpp"

#include <algorithm>
#include <set>

#include "digest.hpp"
#include "format/datapage.hpp"
#include "format/keys.hpp"
#include "format/pagestate.hpp"
#include "format/valuetext.hpp"
#include "indexentries.hpp"
#include "pagereader.hpp"
#include "tablefacts.hpp"

namespace vekrecover {

using namespace vek;

namespace {

constexpr std::uint32_t run_pages = 64;
constexpr unsigned pointer_steps = 16;
constexpr std::uint8_t has_entry = 1, matched = 2;

constexpr std::uint32_t place_of(std::uint32_t page, std::uint32_t slot) { return page << 8 | slot; }

// The key of placed parts in one form for the entry and the row: for each
// placed part 1 for null, else 0 and the value's bytes (a variable value's
// first 255 after its length).
void append_part(std::vector<std::uint8_t>& out, const key_part_shape& s, bool null, cbytes v) {
    if (null) {
        out.push_back(1);
        return;
    }
    out.push_back(0);
    if (s.kind == key_part_shape::variable) {
        const std::size_t n = std::min<std::size_t>(v.size(), key_value_max_bytes);
        out.push_back(std::uint8_t(n));
        out.insert(out.end(), v.begin(), v.begin() + std::ptrdiff_t(n));
    } else {
        out.insert(out.end(), v.begin(), v.end());
    }
}

// The entry's key digest over its placed parts, and its texts; false when
// its key values cannot be read.
bool entry_key(const cross_request& r, cbytes key, std::uint64_t& digest, std::vector<std::string>* texts) {
    std::vector<std::uint8_t> norm;
    key_cursor cur(key, 0);
    for (std::size_t i = 0; i < r.parts.size(); ++i) {
        const key_part_shape s = key_part_shape_of(r.parts[i].keyp);
        key_value kv;
        if (cur.next(s, kv) != key_stop::none) return false;
        const cbytes v = key.subspan(kv.data_off, kv.data_len);
        if (r.columns[i] >= 0) append_part(norm, s, kv.null, v);
        if (texts) texts->push_back(vertical_key_text(r.parts[i].keyp, kv.null, v));
    }
    digest = digest_of(cbytes(norm));
    return true;
}

// The row's key digest over the placed parts, and its texts; false when a
// placed part's column does not hold a sound value.
bool row_key(const cross_request& r, cbytes pg, std::size_t rec, std::uint16_t len, std::uint64_t& digest,
             std::vector<std::string>* texts) {
    row_decoder d(pg, rec, rec + len);
    if (!d.row().fixed_in_record) return false;
    int last = -1;
    for (const int c : r.columns) last = std::max(last, c);
    std::vector<column_facts> facts;
    for (int c = 0; c <= last && std::size_t(c) < r.table.size(); ++c) facts.push_back(d.next(r.table[std::size_t(c)]));
    std::vector<std::uint8_t> norm;
    for (std::size_t i = 0; i < r.parts.size(); ++i) {
        const int c = r.columns[i];
        if (c < 0) {
            if (texts) texts->push_back("?");
            continue;
        }
        if (std::size_t(c) >= facts.size()) return false;
        const column_facts& f = facts[std::size_t(c)];
        const column_layout& l = r.table[std::size_t(c)];
        bool null = false;
        cbytes v;
        if (f.place == column_place::absent && l.nullable) null = true;
        else if (f.place != column_place::present || f.null == null_state::bad || f.fault != value_fault::none) return false;
        else if (f.null == null_state::null) null = true;
        else if (l.kind == value_kind::variable) {
            if (!f.data_in_record) return false;
            v = f.data;
        } else {
            v = f.value;
        }
        append_part(norm, key_part_shape_of(r.parts[i].keyp), null, v);
        if (texts) texts->push_back(vertical_key_text(r.parts[i].keyp, null, v));
    }
    digest = digest_of(cbytes(norm));
    return true;
}

// What slot `s` of page `pg` (number `n`) holds: a row (its record's place
// and length, through pointer records for a moved row), or why not.
struct slot_view {
    bool row = false;
    cbytes page;  // the page the row's record lies on
    std::size_t rec = 0;
    std::uint16_t len = 0;
    std::string why;
};

slot_view look(cbytes pg, std::uint64_t n, std::uint32_t s, page_reader& dat, std::vector<std::uint8_t>& other) {
    slot_view v;
    const std::uint16_t e = slot_entry(pg, s);
    if (e == slot_free) return v.why = "a free slot", v;
    if (e == slot_discarded) return v.why = "a slot discarded by a repair", v;
    if (e > highest_rec_offset() || !fits(record_offset(e), sizeof(dms_rechdr) + row_layout::fixed, blk_offset + psize))
        return v.why = "a slot whose offset lies outside the block", v;
    if (s < first_row_slot(n)) return v.why = "a control record's slot", v;
    cbytes at = pg;
    std::size_t rec = record_offset(e);
    for (unsigned step = 0;; ++step) {
        const std::uint8_t type = at[rec];
        const std::uint16_t len = load_u16(at, rec + 2);
        if (!fits(rec, len, blk_offset + psize) || len < sizeof(dms_rechdr)) return v.why = "a record running past the block", v;
        if (type == rt_pointer && step < pointer_steps) {
            if (len < pointer_rec_length) return v.why = "a pointer record too short", v;
            const std::uint32_t rid = load_u32(at, rec + sizeof(dms_rechdr));
            std::string why;
            if (!dat.read_run(rid_page(rid), 1, other, why) || other.size() < page_size)
                return v.why = "a pointer record to a page beyond the file", v;
            at = cbytes(other);
            const std::uint16_t count = load_u16(at, pagehdr_offset);
            if (rid_slot(rid) >= count || count > max_slot_count) return v.why = "a pointer record to no slot", v;
            const std::uint16_t te = slot_entry(at, rid_slot(rid));
            if (!slot_has_record(te) || te > highest_rec_offset() ||
                !fits(record_offset(te), sizeof(dms_rechdr) + row_layout::fixed, blk_offset + psize))
                return v.why = "a pointer record to a slot that holds no record", v;
            rec = record_offset(te);
            continue;
        }
        if (type == rt_pointer) return v.why = "a chain of pointer records too long", v;
        if (type == rt_overflow && step == 0) return v.why = "an overflow record (a moved row's home is its pointer record)", v;
        if ((type == rt_user || type == rt_overflow) && at[rec + sizeof(dms_rechdr)] == body_data_record) {
            v.row = true;
            v.page = at;
            v.rec = rec;
            v.len = len;
            return v;
        }
        if (type == rt_user) return v.why = "a catalog record", v;
        if (type == rt_control) return v.why = "a control record", v;
        return v.why = "a record of type " + std::to_string(type), v;
    }
}

}  // namespace

const char* agreement_name(agreement_fault f) {
    switch (f) {
        case agreement_fault::dangling: return "dangling";
        case agreement_fault::duplicate: return "duplicate";
        case agreement_fault::unindexed: return "unindexed";
        case agreement_fault::key: return "key";
    }
    return "";
}

const char* agreement_words(agreement_fault f) {
    switch (f) {
        case agreement_fault::dangling: return "entries that name no live row";
        case agreement_fault::duplicate: return "rows named by more than one entry";
        case agreement_fault::unindexed: return "rows without an entry";
        case agreement_fault::key: return "entries whose key differs from their row's";
    }
    return "";
}

cross_result cross_check(const cross_request& r) {
    cross_result out;
    page_reader dat;
    if (!dat.open(r.datfile, out.error)) return out;
    const std::uint64_t pages = dat.whole_pages();

    // The slots of every page, from its directory.
    std::vector<std::uint64_t> first_slot(std::size_t(pages) + 1, 0);
    std::vector<bool> layout_bad(std::size_t(pages), false);
    std::vector<std::uint8_t> buf, other;
    for (std::uint64_t p0 = 0; p0 < pages; p0 += run_pages) {
        if (!dat.read_run(p0, run_pages, buf, out.error)) return out;
        for (std::size_t at = 0; at + page_size <= buf.size(); at += page_size) {
            const std::uint64_t n = p0 + at / page_size;
            const cbytes pg = cbytes(buf).subspan(at, page_size);
            std::uint16_t count = load_u16(pg, pagehdr_offset);
            if (count > max_slot_count) {
                layout_bad[std::size_t(n)] = true;
                count = 0;
            }
            first_slot[std::size_t(n) + 1] = first_slot[std::size_t(n)] + count;
        }
    }
    const std::uint64_t slots = first_slot.back();
    std::vector<std::uint64_t> digest(std::size_t(slots), 0);
    std::vector<std::uint8_t> flags(std::size_t(slots), 0);

    std::size_t shown[agreement_kinds] = {};
    std::set<std::uint32_t> want_entry_texts;  // places whose entry's key the cases show
    auto add_case = [&](agreement_case c) -> agreement_case* {
        ++out.counts[std::size_t(c.kind)];
        if (shown[std::size_t(c.kind)]++ >= r.max_cases) return nullptr;
        out.cases.push_back(std::move(c));
        return &out.cases.back();
    };

    // The entries, each at the place it names.
    index_walk walk;
    const bool walked = walk_index_entries(
        r.inxfile, r.root, r.parts,
        [&](std::uint32_t rid, cbytes key) {
            ++out.entries;
            const std::uint32_t page = rid_page(rid), slot = rid_slot(rid);
            std::uint64_t d = 0;
            std::vector<std::string> texts;
            const bool readable = entry_key(r, key, d, &texts);
            std::string why;
            if (page >= pages) why = "no such page (the file has " + std::to_string(pages) + ")";
            else if (layout_bad[page]) why = "a page whose slot count lies above 255";
            else if (slot >= first_slot[page + 1] - first_slot[page])
                why = "no such slot (the page has " + std::to_string(first_slot[page + 1] - first_slot[page]) + ")";
            if (!why.empty()) {
                add_case({agreement_fault::dangling, page, slot, why, {}, texts});
                return;
            }
            const std::size_t i = std::size_t(first_slot[page] + slot);
            if (flags[i] & has_entry) {
                add_case({agreement_fault::duplicate, page, slot, "a second entry names it", {}, texts});
                return;
            }
            flags[i] |= has_entry;
            digest[i] = readable ? d : ~0ull;
        },
        walk, out.error);
    if (!walked) return out;

    // The rows, each against the entry at its place.
    for (std::uint64_t p0 = 0; p0 < pages; p0 += run_pages) {
        if (!dat.read_run(p0, run_pages, buf, out.error)) return out;
        for (std::size_t at = 0; at + page_size <= buf.size(); at += page_size) {
            const std::uint64_t n = p0 + at / page_size;
            const cbytes pg = cbytes(buf).subspan(at, page_size);
            const std::uint64_t count = first_slot[std::size_t(n) + 1] - first_slot[std::size_t(n)];
            for (std::uint32_t s = 0; s < count; ++s) {
                const std::size_t i = std::size_t(first_slot[std::size_t(n)] + s);
                const bool entry = flags[i] & has_entry;
                const slot_view v = look(pg, n, s, dat, other);
                if (!v.row) {
                    if (entry) {
                        if (add_case({agreement_fault::dangling, std::uint32_t(n), s, "it names " + v.why, {}, {}}))
                            want_entry_texts.insert(place_of(std::uint32_t(n), s));
                    }
                    continue;
                }
                ++out.rows;
                std::uint64_t d = 0;
                std::vector<std::string> texts;
                if (!row_key(r, v.page, v.rec, v.len, d, &texts)) {
                    ++out.unbuilt;
                    flags[i] |= matched;
                    continue;
                }
                if (!entry) {
                    add_case({agreement_fault::unindexed, std::uint32_t(n), s, "", texts, {}});
                } else if (digest[i] != d) {
                    if (add_case({agreement_fault::key, std::uint32_t(n), s, "", texts, {}}))
                        want_entry_texts.insert(place_of(std::uint32_t(n), s));
                }
                flags[i] |= matched;
            }
        }
    }

    // The entries' keys of the cases shown, from a second walk.
    if (!want_entry_texts.empty()) {
        index_walk again;
        walk_index_entries(
            r.inxfile, r.root, r.parts,
            [&](std::uint32_t rid, cbytes key) {
                const std::uint32_t place = place_of(rid_page(rid), rid_slot(rid));
                if (!want_entry_texts.count(place)) return;
                for (agreement_case& c : out.cases)
                    if (place_of(c.page, c.slot) == place && c.entry_key.empty() &&
                        (c.kind == agreement_fault::key || c.kind == agreement_fault::dangling)) {
                        std::uint64_t d = 0;
                        entry_key(r, key, d, &c.entry_key);
                    }
                want_entry_texts.erase(place);
            },
            again, out.error);
    }
    out.ran = true;
    return out;
}

}  // namespace vekrecover
