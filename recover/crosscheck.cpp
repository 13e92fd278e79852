// SPDX-License-Identifier: Apache-2.0
#include "crosscheck.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>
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

// Holds an index's leaf entries and a table's rows against each other by numbering the slots of
// the data file. One pass counts each page's slots, the next puts an entry's key digest at the
// number of the slot it names, and a last one builds each row's digest and compares. look decides
// whether a slot holds a row, while entry_key and row_key bring both sides to the same bytes. Each
// pass must end before the next begins, because the later ones read the shared arrays without
// locks.
constexpr std::uint32_t run_pages = 64;
// The limit on pointer records followed from one slot; it also ends a chain that leads back to
// itself.
constexpr unsigned pointer_steps = 16;
constexpr std::uint8_t has_entry = 1, matched = 2;

// The slot takes the low eight bits, so it must not exceed 255: page 3, slot 5 gives 3 * 256 + 5 =
// 773.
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
        // Entry and row are cut at the same length, so a longer column value still equals the key
        // made from it, and the length fits its one byte.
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
    thread_local std::vector<std::uint8_t> norm;
    norm.clear();
    key_cursor cur(key, 0);
    // A part without a column is still read, as the cursor has to pass it to reach the next one.
    // It adds a text but nothing to the digest, since the row side cannot supply it.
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
    // The decoder hands out columns in table order, so everything up to the highest key column is
    // decoded. For key columns 4 and 1, columns 0 to 4 are read and then picked by number.
    int last = -1;
    for (const int c : r.columns) last = std::max(last, c);
    thread_local std::vector<column_facts> facts;
    facts.clear();
    for (int c = 0; c <= last && std::size_t(c) < r.table.size(); ++c) facts.push_back(d.next(r.table[std::size_t(c)]));
    thread_local std::vector<std::uint8_t> norm;
    norm.clear();
    for (std::size_t i = 0; i < r.parts.size(); ++i) {
        const int c = r.columns[i];
        if (c < 0) {
            // Keeps the texts aligned with the key parts, although this part has no known column.
            if (texts) texts->push_back("?");
            continue;
        }
        if (std::size_t(c) >= facts.size()) return false;
        const column_facts& f = facts[std::size_t(c)];
        const column_layout& l = r.table[std::size_t(c)];
        bool null = false;
        cbytes v;
        // A nullable column that is absent from the record counts as null. Absent without being
        // nullable falls through to the next test and makes the row's key unbuildable.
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
    // Decides which other members count: page, rec and len when true, why when false.
    bool row = false;
    // Points into the caller's page buffer or, for a moved row, into the buffer passed as other.
    // It holds only until that buffer is filled again.
    cbytes page;  // the page the row's record lies on
    std::size_t rec = 0;
    std::uint16_t len = 0;
    std::string why;
};

// Tests the slot entry first, then follows the record there through its pointer records. A moved
// row is thus found from its home slot alone and counted once. The returned view may refer to
// other, so use it before the next call with the same buffer.
slot_view look(cbytes pg, std::uint64_t n, std::uint32_t s, page_reader& dat, std::vector<std::uint8_t>& other) {
    slot_view v;
    const std::uint16_t e = slot_entry(pg, s);
    if (e == slot_free) return v.why = "a free slot", v;
    if (e == slot_discarded) return v.why = "a slot discarded by a repair", v;
    // Proves that the header and the fixed part lie inside the block, so that the type, the length
    // and the first body byte can be read below.
    if (e > highest_rec_offset() || !fits(record_offset(e), sizeof(dms_rechdr) + row_layout::fixed, blk_offset + psize))
        return v.why = "a slot whose offset lies outside the block", v;
    if (s < first_row_slot(n)) return v.why = "a control record's slot", v;
    cbytes at = pg;
    std::size_t rec = record_offset(e);
    // The step number tells the home record (step 0) from one reached through a pointer; the
    // overflow test below depends on it.
    for (unsigned step = 0;; ++step) {
        const std::uint8_t type = at[rec];
        const std::uint16_t len = load_u16(at, rec + 2);
        if (!fits(rec, len, blk_offset + psize) || len < sizeof(dms_rechdr)) return v.why = "a record running past the block", v;
        // Steps 0 to 15 may each follow a pointer record; a pointer met at step 16 falls through
        // to the "too long" answer.
        if (type == rt_pointer && step < pointer_steps) {
            if (len < pointer_rec_length) return v.why = "a pointer record too short", v;
            const std::uint32_t rid = load_u32(at, rec + sizeof(dms_rechdr));
            std::string why;
            if (!dat.read_run(rid_page(rid), 1, other, why) || other.size() < page_size)
                return v.why = "a pointer record to a page beyond the file", v;
            // The old page is not needed any more: rid was copied out before the read, which may
            // have overwritten the page that held it.
            at = cbytes(other);
            const std::uint16_t count = load_u16(at, pagehdr_offset);
            if (rid_slot(rid) >= count || count > max_slot_count) return v.why = "a pointer record to no slot", v;
            const std::uint16_t te = slot_entry(at, rid_slot(rid));
            // The target slot gets the same bounds test as the home slot, because the loop reads
            // its record header straight away.
            if (!slot_has_record(te) || te > highest_rec_offset() ||
                !fits(record_offset(te), sizeof(dms_rechdr) + row_layout::fixed, blk_offset + psize))
                return v.why = "a pointer record to a slot that holds no record", v;
            rec = record_offset(te);
            continue;
        }
        if (type == rt_pointer) return v.why = "a chain of pointer records too long", v;
        // Reached directly, this is the moved part of a row whose home is another slot. Counting
        // it here would count the row twice.
        if (type == rt_overflow && step == 0) return v.why = "an overflow record (a moved row's home is its pointer record)", v;
        // The record type alone does not make a row; the first body byte must say that it holds
        // data, otherwise a user record is taken as a catalog record.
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

namespace {

// The worker threads: VEK_THREADS when set (1 for one thread), else the
// cores, at most 8.
unsigned thread_count() {
    if (const char* e = std::getenv("VEK_THREADS")) {
        // Text that is no number gives 0 and so, like a value outside 1 to 256, falls back to the
        // core count.
        const long n = std::strtol(e, nullptr, 10);
        if (n >= 1 && n <= 256) return unsigned(n);
    }
    // hardware_concurrency may return 0 when the count is unknown; the lower bound turns that into
    // one thread.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// Runs `fn(part, first, end)` on `parts` threads over [0, total) cut in
// contiguous stretches, the first stretch to the first part.
template <typename Fn>
void in_parallel(unsigned parts, std::uint64_t total, Fn fn) {
    std::vector<std::thread> pool;
    // Rounded up, so the last parts may get less or nothing: 10 items on 4 parts give 0-3, 3-6,
    // 6-9 and 9-10, each end excluded.
    const std::uint64_t each = (total + parts - 1) / std::max(parts, 1u);
    for (unsigned t = 0; t < parts; ++t) {
        const std::uint64_t first = std::min(total, t * each), end = std::min(total, first + each);
        pool.emplace_back([&fn, t, first, end] { fn(t, first, end); });
    }
    // The threads hold a reference to fn, so they must end before this function returns. The join
    // also makes their results visible to the caller.
    for (std::thread& th : pool) th.join();
}

// What one thread found: counts and the first cases of each kind, in the
// order of its stretch; stretches are joined in order, so that the result
// is the one a single pass gives.
struct part_result {
    std::string error;
    std::uint64_t entries = 0, rows = 0, unbuilt = 0;
    std::uint64_t counts[agreement_kinds] = {};
    std::vector<agreement_case> cases;
    std::size_t shown[agreement_kinds] = {};
    std::vector<std::uint64_t> duplicate_slots;  // slots named by more than one entry

    // Counts the case in any event but keeps it only while fewer than `most` of its kind are kept;
    // null means counted, not kept. The pointer holds until the next add, which may move the
    // vector's contents.
    agreement_case* add(agreement_case c, std::size_t most) {
        ++counts[std::size_t(c.kind)];
        if (shown[std::size_t(c.kind)]++ >= most) return nullptr;
        cases.push_back(std::move(c));
        return &cases.back();
    }
};

}  // namespace

cross_result cross_check(const cross_request& r) {
    cross_result out;
    {
        page_reader probe;
        // An early return like this one leaves ran false, with the reason in error.
        if (!probe.open(r.datfile, out.error)) return out;
    }
    page_reader sizer;
    sizer.open(r.datfile, out.error);
    const std::uint64_t pages = sizer.whole_pages();
    const unsigned threads = thread_count();

    // The slots of every page, from its directory.
    std::vector<std::uint16_t> slot_count(std::size_t(pages), 0);
    // Bytes rather than vector<bool>, whose packed bits would make threads on neighbouring pages
    // write to the same memory.
    std::vector<std::uint8_t> layout_bad(std::size_t(pages), 0);
    std::vector<std::string> errors(threads);
    // Each thread opens its own reader and writes only the elements of its own pages and its own
    // error, so no lock is needed.
    in_parallel(threads, pages, [&](unsigned t, std::uint64_t first, std::uint64_t end) {
        page_reader dat;
        std::vector<std::uint8_t> buf;
        if (!dat.open(r.datfile, errors[t])) return;
        for (std::uint64_t p0 = first; p0 < end; p0 += run_pages) {
            if (!dat.read_run(p0, std::uint32_t(std::min<std::uint64_t>(run_pages, end - p0)), buf, errors[t])) return;
            for (std::size_t at = 0; at + page_size <= buf.size(); at += page_size) {
                const std::size_t n = std::size_t(p0 + at / page_size);
                const std::uint16_t count = load_u16(cbytes(buf).subspan(at, page_size), pagehdr_offset);
                // The page keeps a slot count of 0 and takes no room in the numbering; entries
                // that name it are reported as dangling.
                if (count > max_slot_count) layout_bad[n] = 1;
                else slot_count[n] = count;
            }
        }
    });
    for (const std::string& e : errors)
        if (!e.empty()) return out.error = e, out;
    // Running sums turn a page and slot into one number. Pages with 3, 0 and 2 slots give 0, 3, 3,
    // 5: slot 1 of page 2 is number 3 + 1 = 4, and the last sum, 5, is the size of the arrays.
    std::vector<std::uint64_t> first_slot(std::size_t(pages) + 1, 0);
    for (std::size_t n = 0; n < pages; ++n) first_slot[n + 1] = first_slot[n] + slot_count[n];
    const std::uint64_t slots = first_slot.back();
    std::vector<std::uint64_t> digest(std::size_t(slots), 0);
    std::vector<std::uint8_t> flags(std::size_t(slots), 0);

    // The entries, each at the place it names; a slot two entries name is
    // sorted out below, in the index's order.
    const std::uint64_t ipages = index_pages(r.inxfile);
    // One result for each stretch of index pages; taken in order of t they follow the index's
    // order.
    std::vector<part_result> ent(threads);
    in_parallel(threads, ipages, [&](unsigned t, std::uint64_t first, std::uint64_t end) {
        part_result& pr = ent[t];
        index_walk walk;
        walk_index_entries(
            r.inxfile, r.root, r.parts,
            [&](std::uint32_t rid, cbytes key) {
                ++pr.entries;
                const std::uint32_t page = rid_page(rid), slot = rid_slot(rid);
                std::uint64_t d = 0;
                const bool readable = entry_key(r, key, d, nullptr);
                std::string why;
                // The order matters: the page number must be known to lie in the file before it is
                // used to look into layout_bad and slot_count.
                if (page >= pages) why = "no such page (the file has " + std::to_string(pages) + ")";
                else if (layout_bad[page]) why = "a page whose slot count lies above 255";
                else if (slot >= slot_count[page]) why = "no such slot (the page has " + std::to_string(slot_count[page]) + ")";
                if (!why.empty()) {
                    // The key is read a second time for its texts only when the case is kept,
                    // which spares the usual entry the cost of building strings.
                    if (agreement_case* c = pr.add({agreement_fault::dangling, page, slot, why, {}, {}}, r.max_cases)) {
                        std::uint64_t ignored = 0;
                        entry_key(r, key, ignored, &c->entry_key);
                    }
                    return;
                }
                const std::size_t i = std::size_t(first_slot[page] + slot);
                // Entries in different stretches may name the same slot at the same moment. The
                // atomic step lets exactly one of them see the flag clear, and only that one
                // writes the digest.
                const std::uint8_t before = std::atomic_ref<std::uint8_t>(flags[i]).fetch_or(has_entry);
                // An unreadable key is stored as ~0, so that the comparison with the row's digest
                // reports it as a key difference.
                if (before & has_entry) pr.duplicate_slots.push_back(i);
                else digest[i] = readable ? d : ~0ull;
            },
            walk, pr.error, first, end);
    });
    for (const part_result& pr : ent)
        if (!pr.error.empty()) return out.error = pr.error, out;
    // Slots more than one entry names: the first entry in the index's order
    // keeps the place, the others are duplicates.
    std::vector<std::uint64_t> dups;
    for (const part_result& pr : ent) dups.insert(dups.end(), pr.duplicate_slots.begin(), pr.duplicate_slots.end());
    part_result dup_cases;
    // The key digests of the second and later entries of a slot: each is
    // held to the row as the first is.
    std::multimap<std::uint64_t, std::uint64_t> more_digests;
    if (!dups.empty()) {
        // A slot named by three entries was noted twice; it must stand here once, and in sorted
        // order for the binary search below.
        std::sort(dups.begin(), dups.end());
        dups.erase(std::unique(dups.begin(), dups.end()), dups.end());
        std::vector<std::uint8_t> seen(dups.size(), 0);
        index_walk again;
        // Runs on one thread over the whole index, because which entry came first in the parallel
        // pass depended on timing.
        walk_index_entries(
            r.inxfile, r.root, r.parts,
            [&](std::uint32_t rid, cbytes key) {
                const std::uint32_t page = rid_page(rid), slot = rid_slot(rid);
                // Entries without a valid place were already reported as dangling in the first
                // walk, and they have no number to look up.
                if (page >= pages || layout_bad[page] || slot >= slot_count[page]) return;
                const std::uint64_t i = first_slot[page] + slot;
                const auto it = std::lower_bound(dups.begin(), dups.end(), i);
                if (it == dups.end() || *it != i) return;
                std::uint8_t& s = seen[std::size_t(it - dups.begin())];
                std::uint64_t d = 0;
                const bool readable = entry_key(r, key, d, nullptr);
                if (!s) {
                    s = 1;
                    // Replaces the digest left by whichever thread was quickest with that of the
                    // first entry in index order.
                    digest[std::size_t(i)] = readable ? d : ~0ull;
                    return;
                }
                // Kept for every later entry, even when its case is not shown, so the row pass can
                // compare its key too. Three entries for one slot give one stored digest, two here
                // and a duplicate count of 2.
                more_digests.emplace(i, readable ? d : ~0ull);
                if (agreement_case* c =
                        dup_cases.add({agreement_fault::duplicate, page, slot, "a second entry names it", {}, {}}, r.max_cases)) {
                    std::uint64_t ignored = 0;
                    entry_key(r, key, ignored, &c->entry_key);
                }
            },
            again, out.error);
    }

    // The rows, each against the entry at its place.
    std::vector<part_result> rows(threads);
    std::vector<std::set<std::uint32_t>> want(threads);  // places whose entry's key the cases show
    // The entry threads have been joined, so flags, digest and more_digests are only read from
    // here on and can be shared freely.
    in_parallel(threads, pages, [&](unsigned t, std::uint64_t first, std::uint64_t end) {
        part_result& pr = rows[t];
        page_reader dat;
        std::vector<std::uint8_t> buf, other;
        if (!dat.open(r.datfile, pr.error)) return;
        for (std::uint64_t p0 = first; p0 < end; p0 += run_pages) {
            if (!dat.read_run(p0, std::uint32_t(std::min<std::uint64_t>(run_pages, end - p0)), buf, pr.error)) return;
            for (std::size_t at = 0; at + page_size <= buf.size(); at += page_size) {
                const std::uint64_t n = p0 + at / page_size;
                const cbytes pg = cbytes(buf).subspan(at, page_size);
                for (std::uint32_t s = 0; s < slot_count[std::size_t(n)]; ++s) {
                    const std::size_t i = std::size_t(first_slot[std::size_t(n)] + s);
                    const bool entry = flags[i] & has_entry;
                    const slot_view v = look(pg, n, s, dat, other);
                    // A slot without a row is a fault only if an entry names it; a free slot that
                    // no entry names is passed over.
                    if (!v.row) {
                        if (entry && pr.add({agreement_fault::dangling, std::uint32_t(n), s, "it names " + v.why, {}, {}},
                                            r.max_cases))
                            want[t].insert(place_of(std::uint32_t(n), s));
                        continue;
                    }
                    ++pr.rows;
                    std::uint64_t d = 0;
                    // Without a key the row can be neither matched nor called unindexed, so it is
                    // only counted as unbuilt.
                    if (!row_key(r, v.page, v.rec, v.len, d, nullptr)) {
                        ++pr.unbuilt;
                        continue;
                    }
                    if (!entry) {
                        if (agreement_case* c = pr.add({agreement_fault::unindexed, std::uint32_t(n), s, "", {}, {}}, r.max_cases)) {
                            std::uint64_t ignored = 0;
                            row_key(r, v.page, v.rec, v.len, ignored, &c->row_key);
                        }
                    } else {
                        // Every entry naming the row holds its key: the first and any duplicate.
                        auto key_case = [&](std::uint64_t e) {
                            if (e == d) return;
                            if (agreement_case* c = pr.add({agreement_fault::key, std::uint32_t(n), s, "", {}, {}}, r.max_cases)) {
                                std::uint64_t ignored = 0;
                                row_key(r, v.page, v.rec, v.len, ignored, &c->row_key);
                                c->entry_digest = e;
                                want[t].insert(place_of(std::uint32_t(n), s));
                            }
                        };
                        key_case(digest[i]);
                        for (auto [m, last] = more_digests.equal_range(i); m != last; ++m) key_case(m->second);
                    }
                }
            }
        }
    });
    for (const part_result& pr : rows)
        if (!pr.error.empty()) return out.error = pr.error, out;

    // Joined in order: the entries' dangling cases, the duplicates, then the rows'.
    std::size_t shown[agreement_kinds] = {};
    // Applies the limit again over all stretches: with max_cases 10, eight threads may bring 80
    // cases of a kind, of which the first 10 stay. The counts are added in full.
    auto join = [&](part_result& pr) {
        out.entries += pr.entries;
        out.rows += pr.rows;
        out.unbuilt += pr.unbuilt;
        for (std::size_t k = 0; k < agreement_kinds; ++k) out.counts[k] += pr.counts[k];
        for (agreement_case& c : pr.cases)
            if (shown[std::size_t(c.kind)]++ < r.max_cases) out.cases.push_back(std::move(c));
    };
    // The order of these three steps sets the order of the cases and decides which of them survive
    // the limit.
    for (part_result& pr : ent) join(pr);
    join(dup_cases);
    for (part_result& pr : rows) join(pr);
    std::set<std::uint32_t> want_entry_texts;
    // Only cases found from the row's side lack their entry's key; those found during a walk of
    // the index took it along.
    for (const agreement_case& c : out.cases)
        if ((c.kind == agreement_fault::key || c.kind == agreement_fault::dangling) && c.entry_key.empty())
            want_entry_texts.insert(place_of(c.page, c.slot));

    // The entries' keys of the cases shown, from one more walk.
    if (!want_entry_texts.empty()) {
        index_walk again;
        walk_index_entries(
            r.inxfile, r.root, r.parts,
            [&](std::uint32_t rid, cbytes key) {
                const std::uint32_t place = place_of(rid_page(rid), rid_slot(rid));
                if (!want_entry_texts.count(place)) return;
                std::uint64_t d = 0;
                // Uses the same replacement value as before, so an unreadable entry still matches
                // the digest saved in its case.
                if (!entry_key(r, key, d, nullptr)) d = ~0ull;
                // A key case shows the entry whose key it found different; a dangling case the first.
                for (agreement_case& c : out.cases)
                    if (place_of(c.page, c.slot) == place && c.entry_key.empty() &&
                        ((c.kind == agreement_fault::key && c.entry_digest == d) || c.kind == agreement_fault::dangling)) {
                        std::uint64_t ignored = 0;
                        entry_key(r, key, ignored, &c.entry_key);
                    }
            },
            again, out.error);
    }
    out.ran = true;
    return out;
}

}  // namespace vekrecover
