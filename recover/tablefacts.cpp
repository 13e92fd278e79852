// SPDX-License-Identifier: Apache-2.0
#include "tablefacts.hpp"

#include <set>

#include "format/filekind.hpp"

namespace vekrecover {

using namespace vek;

namespace {

// The damaged-page list as vekscan writes it and vekrebuild reads it.
constexpr std::size_t dep_bytes = 512;
constexpr std::uint32_t dep_entries = 127;   // page numbers the 512 bytes hold after the count
constexpr std::uint32_t dep_most_pages = 61;  // the most vekscan lists

// Record fields of the table directory and description, from the record
// header's start.
constexpr std::size_t body_at = sizeof(dms_rechdr);
constexpr std::size_t block_end = blk_offset + psize;  // 4090: no record reaches past it

std::string slot_text(std::uint32_t slot) { return "slot " + std::to_string(slot); }

std::string rid_text(std::uint32_t rid) {
    return "page " + std::to_string(rid_page(rid)) + ", slot " + std::to_string(rid_slot(rid));
}

// Takes each field only when it lies inside the record, so a short directory record still yields
// what it holds, and the has_ flags tell a stored zero from a field that is not there.
void read_directory(cbytes pg, directory_facts& d) {
    record_ref r;
    if (!find_record(pg, 2, r, d.error)) {
        d.error = "no table directory: " + d.error;
        return;
    }
    d.found = true;
    d.rec_type = r.type;
    d.rec_length = r.length;
    const std::size_t body = r.start + body_at, end = r.start + r.length;
    auto inside = [&](std::size_t off, std::size_t len) { return fits(body + off, len, end); };
    if (inside(tdir_body::count, 1)) {
        d.has_count = true;
        d.count = pg[body + tdir_body::count];
    }
    if (inside(tdir_body::metaflg, 2) && inside(tdir_body::metatok, 4)) {
        d.has_meta = true;
        d.metaflg = load_u16(pg, body + tdir_body::metaflg);
        d.metatok = load_u32(pg, body + tdir_body::metatok);
    }
    // Stops at the first entry that crosses the record's end, so recid[i] stays entry i of the
    // directory; room for two and a half entries gives two.
    for (std::size_t i = 0; i < 16 && inside(tdir_body::recid + 4 * i, 4); ++i)
        d.recid.push_back(load_u32(pg, body + tdir_body::recid + 4 * i));
}

// Reads the description through any pointer records from `rid`; the chain
// is never followed round a loop nor further than the file has pages.
void read_description(page_reader& dat, const page& page0, std::uint32_t rid, description_facts& d) {
    std::set<std::uint32_t> seen;
    page other;
    for (std::uint64_t steps = 0;; ++steps) {
        // Recorded before the loop check, so a chain that goes round ends with the repeated
        // identifier: A, B, A.
        d.chain.push_back(rid);
        if (!seen.insert(rid).second) {
            d.error = "the pointer records to the description go round a loop at " + rid_text(rid);
            return;
        }
        // Bounds a chain that never repeats, which many slots to a page would let run long: with
        // 10 whole pages, eleven records are looked up and the twelfth identifier is refused.
        if (steps > dat.whole_pages()) {
            d.error = "the pointer records to the description lead further than the file has pages";
            return;
        }
        // Page 0 comes from the caller and is not read again; `other` is reused by every later
        // read, so nothing may point into it once the next identifier is followed.
        const page* pg = &page0;
        if (rid_page(rid) != 0) {
            std::string why;
            if (!dat.read(rid_page(rid), other, why)) {
                d.error = "the description's " + rid_text(rid) + " cannot be read: " + why;
                return;
            }
            pg = &other;
        }
        const cbytes b(pg->bytes);
        record_ref r;
        std::string why;
        if (!find_record(b, rid_slot(rid), r, why)) {
            d.error = "no table description at " + rid_text(rid) + ": " + why;
            return;
        }
        if (r.type == rt_pointer) {
            // Without this the identifier could be loaded from bytes past the record's end.
            if (r.length < pointer_rec_length) {
                d.error = "the pointer record at " + rid_text(rid) + " is " + std::to_string(r.length) +
                          " bytes, too short to name a record";
                return;
            }
            rid = load_u32(b, r.start + body_at);
            continue;
        }
        d.found = true;
        d.page = rid_page(rid);
        d.slot = rid_slot(rid);
        d.rec_type = r.type;
        d.rec_length = r.length;
        const cbytes body = b.subspan(r.start + body_at, r.length - body_at);
        // The count's byte exists only when the body is longer than its offset. `found` is taken
        // back here, but the page, slot, type and length stay filled in beside the error.
        if (body.size() <= tdesc_body::numcols) {
            d.error = "the description record is " + std::to_string(r.length) + " bytes, too short to count its columns";
            d.found = false;
            return;
        }
        d.body_type = body[tdesc_body::rectype];
        d.ttoken = body[tdesc_body::ttoken];
        d.numcols = body[tdesc_body::numcols];
        d.columns = description_columns(body);
        // From here on a mismatch only adds a note and the description stays found, so several
        // notes can stand together.
        if (r.type != rt_user) d.notes.push_back("its record type is " + std::to_string(r.type) + ", not 0");
        if (d.body_type != 0) d.notes.push_back("its body type is " + std::to_string(d.body_type) + ", not 0");
        if (r.length != tdesc_rec_length(d.numcols))
            d.notes.push_back("its record length is " + std::to_string(r.length) + ", not the " +
                              std::to_string(tdesc_rec_length(d.numcols)) + " of " + std::to_string(d.numcols) +
                              " columns");
        if (d.columns.size() < d.numcols)
            d.notes.push_back("only " + std::to_string(d.columns.size()) + " of its " + std::to_string(d.numcols) +
                              " column entries lie inside the record");
        return;
    }
}

}  // namespace

// The search starts after the last slash, so a period in a directory name does not count: `a.b/T`
// with INX gives `a.b/T.INX`, and so does `a.b/T.X.Y`.
std::string sibling_name(const std::string& datfile, const char* ext) {
    const std::size_t slash = datfile.rfind('/');
    const std::size_t dot = datfile.find('.', slash == std::string::npos ? 0 : slash + 1);
    if (dot == std::string::npos) return datfile + "." + ext;
    return datfile.substr(0, dot + 1) + ext;
}

// The checks run in the order the reads depend on: page size, slot number, slot entry, offset,
// then length. `out` is written only when all have passed, so after a failure it keeps what the
// caller had in it.
bool find_record(cbytes pg, std::uint32_t slot, record_ref& out, std::string& why) {
    if (pg.size() < page_size) {
        why = "the page is cut short";
        return false;
    }
    const dms_pagehdr h = data_page_header(pg);
    if (slot >= h.slot_count) {
        why = slot_text(slot) + " lies past the page's slot count (" + std::to_string(h.slot_count) + ")";
        return false;
    }
    // The slot count comes from the page itself and may be damaged, so the entry's own place is
    // checked before it is loaded.
    if (!fits(slot_entry_offset(slot), 2, block_end)) {
        why = slot_text(slot) + " lies past the block";
        return false;
    }
    const std::uint16_t e = slot_entry(pg, slot);
    if (e == slot_free) {
        why = slot_text(slot) + " is free";
        return false;
    }
    if (e == slot_discarded) {
        why = slot_text(slot) + " was discarded by a repair";
        return false;
    }
    // The lower bound depends on the slot count, which keeps a record from starting inside the
    // slot directory; the upper one leaves room for the header loaded next.
    if (e < lowest_rec_offset(h.slot_count) || !fits(record_offset(e), sizeof(dms_rechdr), block_end)) {
        why = slot_text(slot) + "'s offset " + std::to_string(e) + " lies outside the records' place";
        return false;
    }
    const auto rh = load<dms_rechdr>(pg, record_offset(e));
    // A length of at least the header lets callers subtract body_at without wrapping below zero.
    if (rh.rec_length < sizeof(dms_rechdr) || !fits(record_offset(e), rh.rec_length, block_end)) {
        why = slot_text(slot) + "'s record length " + std::to_string(rh.rec_length) + " does not fit the block";
        return false;
    }
    out.start = record_offset(e);
    out.length = rh.rec_length;
    out.type = rh.rec_type;
    return true;
}

// Page 0 must be read first: without it only page0_error is set. The directory comes before the
// description because its first entry says where the description starts.
table_facts read_table_facts(page_reader& dat) {
    table_facts t;
    page pg0;
    if (!dat.read(0, pg0, t.page0_error)) return t;
    t.page0_read = true;
    const cbytes pg(pg0.bytes);
    t.page0_control = page0_holds_data_control(pg);

    record_ref r;
    std::string why;
    if (find_record(pg, 0, r, why) && r.type == rt_control && fits(r.start + body_at, 4, r.start + r.length)) {
        t.has_dfh = true;
        t.dfh_page_count = load_u32(pg, r.start + body_at);
    }
    read_directory(pg, t.dir);

    std::uint32_t rid = tdesc_rid0;
    // recid is empty when the directory was not found or ends before its first entry; both cases,
    // like an entry marked absent, fall back to tdesc_rid0.
    if (!t.dir.recid.empty() && t.dir.recid[0] != absent_table_rid)
        rid = t.dir.recid[0];
    else
        t.desc.default_place = true;
    read_description(dat, pg0, rid, t.desc);
    return t;
}

// A missing list is no error, only exists == false; a failed read sets error. A wrong size or
// count is noted and the pages are still collected.
dep_facts read_dep(const std::string& name) {
    dep_facts d;
    d.name = name;
    const file_probe p = vek_probe(name.c_str());
    d.exists = p.exists;
    if (!p.exists) return d;
    std::vector<std::uint8_t> image;
    if (!read_small_file(name, dep_bytes, image, d.size, d.error)) return d;
    d.read = true;
    if (d.size != dep_bytes)
        d.notes.push_back("it is " + std::to_string(d.size) + " bytes, not 512: vekrebuild refuses it");
    if (image.size() < 4) return d;
    d.count = load_u32(cbytes(image), 0);
    if (d.count > dep_most_pages)
        d.notes.push_back("its count " + std::to_string(d.count) + " is above the 61 pages vekscan lists: "
                          "vekrebuild refuses it");
    // Three limits end the list: the count, the 127 places and the bytes read. A count of 200 in
    // 512 bytes gives 127 pages, the last at offset 508; a count of 10 in 20 bytes gives 4.
    for (std::uint32_t i = 0; i < d.count && i < dep_entries && fits(4 + 4 * std::size_t(i), 4, image.size()); ++i)
        d.pages.push_back(load_u32(cbytes(image), 4 + 4 * std::size_t(i)));
    return d;
}

file_presence look_at(const std::string& name) {
    file_presence f;
    f.name = name;
    const file_probe p = vek_probe(name.c_str());
    f.exists = p.exists;
    f.regular = p.regular;
    f.kind = p.kind;
    if (p.exists && p.regular) {
        page_reader r;
        std::string why;
        // A failed open is not reported, so size 0 means an empty file or one that could not be
        // opened.
        if (r.open(name, why)) f.size = r.size();
    }
    return f;
}

}  // namespace vekrecover
