// SPDX-License-Identifier: Apache-2.0
#include "damagekinds.hpp"

#include <algorithm>
#include <cstddef>
#include <initializer_list>

#include "format/formats.hpp"
#include "indexfile.hpp"
#include "pagefile.hpp"
#include "values.hpp"

namespace vekgen {
namespace {

using kind_list = std::vector<kind>;

// Places in a record: its header, then its body.
constexpr std::size_t rec_type_at = offsetof(vek::dms_rechdr, rec_type);
constexpr std::size_t rec_length_at = offsetof(vek::dms_rechdr, rec_length);
// Offsets inside a record's body count from the end of its header, so body_at is added to them
// wherever they are used with a record's page offset.
constexpr std::size_t body_at = sizeof(vek::dms_rechdr);

// Places in an index node.
constexpr std::size_t node_type_at = vek::idx_struct_offset + offsetof(vek::SQLI_NODEHDR, node_type);
constexpr std::size_t free_sp_ptr_at = vek::idx_struct_offset + offsetof(vek::SQLI_NODEHDR, free_sp_ptr);
constexpr std::size_t ckdir_entries_at = offsetof(vek::SQLI_CKDIR, entries);  // from the directory
constexpr std::size_t ckdir_ptrs_at = sizeof(vek::SQLI_CKDIR);                // the key record offsets

// Packs a number from 0 to 99 into two decimal nibbles: 13 becomes 0x13 and 60 becomes 0x60. The
// date and time kinds use it to write values with valid digits that are out of range.
std::uint8_t bcd(int v) { return std::uint8_t((v / 10) << 4 | (v % 10)); }

// --- slots and records of data pages -----------------------------------------

std::uint16_t slots(const ctx& c) { return vek::data_page_header(c.pg.bytes).slot_count; }

// Does not look at whether the slot holds a record; callers settle that first, with pick_slot or a
// test of their own.
std::size_t rec_at(const ctx& c, std::uint32_t slot) {
    return vek::record_offset(vek::slot_entry(c.pg.bytes, slot));
}

// The slot given as the second argument, or the first slot from `from` on
// holding a record (of type `type` when it is not -1).
bool pick_slot(ctx& c, std::uint32_t& slot, int type = -1, std::uint32_t from = 0) {
    // The count comes from the page, where an earlier slotcount request may have put 300, so it is
    // limited to max_slot_count before slots are read.
    const std::uint16_t n = std::min<std::uint16_t>(slots(c), vek::max_slot_count);
    if (c.nums.size() > 0) {
        // A slot named in the request must exist and hold a record, but `type` is not applied to
        // it; the type filter belongs to the search below.
        slot = std::uint32_t(c.nums[0]);
        if (slot >= n) return c.fail("page " + std::to_string(c.pageno) + " has no slot " + std::to_string(slot));
        if (!vek::slot_has_record(vek::slot_entry(c.pg.bytes, slot)))
            return c.fail("slot " + std::to_string(slot) + " of page " + std::to_string(c.pageno) + " holds no record");
        return true;
    }
    for (std::uint32_t s = from; s < n; ++s) {
        auto e = vek::slot_entry(c.pg.bytes, s);
        // An entry past psize - 4, such as an earlier request can leave, is passed over before the
        // type byte is read through it.
        if (!vek::slot_has_record(e) || e > vek::psize - 4) continue;
        if (type >= 0 && c.pg.bytes[vek::record_offset(e)] != type) continue;
        slot = s;
        return true;
    }
    return c.fail("page " + std::to_string(c.pageno) + " has no " + (type == vek::rt_pointer ? "pointer " : "") +
                  "record to damage");
}

// Changes of a field of a record, given the record's page offset.
using rec_change = std::function<void(ctx&, std::size_t)>;
// The offset and the value are captured by copy, because the closure is kept in the table of kinds
// long after this call has returned.
rec_change set8(std::size_t off, std::uint8_t v) {
    return [off, v](ctx& c, std::size_t r) { c.pg.bytes[r + off] = v; };
}
rec_change set16(std::size_t off, std::uint16_t v) {
    return [off, v](ctx& c, std::size_t r) { vek::store_u16(c.pg.bytes, r + off, v); };
}
rec_change set32(std::size_t off, std::uint32_t v) {
    return [off, v](ctx& c, std::size_t r) { vek::store_u32(c.pg.bytes, r + off, v); };
}

// --- page header and tail ----------------------------------------------------

change header_kind(std::function<void(vek::bps_header&, const ctx&)> f) {
    // Wraps a change of header fields: the header is taken out as a copy, changed and put back.
    // keep_tail stays false, so apply_damage renews the tail and the header field is left as the
    // fault.
    return [f](ctx& c) {
        auto h = c.pg.header();
        f(h, c);
        c.pg.set_header(h);
        return true;
    };
}

// N is the number after the page: "pagenum:1,7" writes 7 into page 1, while "pagenum:1" writes
// 1001.
void misplace(vek::bps_header& h, const ctx& c) { h.pagenumber = std::uint32_t(c.arg(0, c.pageno + 1000ull)); }

// Alters one byte in a copy of the header's LSN and stores the copy in the tail alone. XOR with a
// value other than 0 always changes the byte, so header and tail are sure to differ.
bool wrong_tail_lsn(ctx& c) {
    auto h = c.pg.header();
    h.pagelsn.lsn[5] ^= 0x5A;
    vek::store(std::span(c.pg.bytes), vek::tail_offset, h.pagelsn);
    c.keep_tail = true;
    return true;
}

// First gives the page a correct checksum tail, then flips bits of the stored checksum, so the
// form is right and the value is certain to be wrong.
bool wrong_checksum(ctx& c) {
    vek::set_checksum_tail(c.pg.bytes);
    vek::store_u32(c.pg.bytes, vek::checksum_offset, vek::stored_checksum(c.pg.bytes) ^ 0x0101);
    c.keep_tail = true;
    return true;
}

bool checksum_flagged(ctx& c) {
    auto h = c.pg.header();
    // The flag goes into the header before the checksum is taken, so that the checksum matches the
    // page with the flag set.
    h.flag |= vek::pf_checksum_invalid;
    c.pg.set_header(h);
    vek::set_checksum_tail(c.pg.bytes);
    c.keep_tail = true;
    return true;
}

// Without keep_tail a tail would be written into the cleared page and it would no longer be all
// zero.
bool zero_page(ctx& c) {
    c.pg = vek::page{};
    c.keep_tail = true;
    return true;
}

bool never_written(ctx& c) {
    // The header must be copied out before the page is cleared, as five of its fields are carried
    // into the new one. The other fields and the tail stay zero, which keep_tail preserves.
    auto h = c.pg.header();
    c.pg = vek::page{};
    vek::bps_header z{};
    z.begoff = h.begoff, z.datlen = h.datlen, z.revnum = h.revnum;
    z.pagenumber = h.pagenumber, z.filetoken = h.filetoken;
    c.pg.set_header(z);
    c.keep_tail = true;
    return true;
}

// The kinds of every page's header and tail, on the data file and, named
// ix-*, on the index file; then the data file's page kinds.
void add_page_kinds(kind_list& v) {
    // The table is built anew in each pass because the filetype case depends on `index`, both in
    // its help text and in the value it writes.
    for (const bool index : {false, true}) {
        const struct {
            const char* name;
            const char* help;
            change fn;
        } cases[] = {
            {"lsn", "tail copy of the log sequence number differs (the tail takes the LSN form)", wrong_tail_lsn},
            {"checksum", "checksum form of the tail with a wrong checksum", wrong_checksum},
            {"ckflag", "flag bit 0x04 (checksum marked invalid) set; the tail takes the checksum form, correct",
             checksum_flagged},
            {"zero", "the whole page is zero bytes", zero_page},
            {"begoff", "begoff 28", header_kind([](vek::bps_header& h, const ctx&) { h.begoff = 28; })},
            {"datlen", "datlen 4000", header_kind([](vek::bps_header& h, const ctx&) { h.datlen = 4000; })},
            {"revnum", "revision number 0x0200", header_kind([](vek::bps_header& h, const ctx&) { h.revnum = 0x0200; })},
            {"pagenum", "misplaced page: page number N (default PAGE + 1000)", header_kind(misplace)},
            {"token", "file token + 1",
             header_kind([](vek::bps_header& h, const ctx&) { h.filetoken = std::uint16_t(h.filetoken + 1); })},
            {"filetype", index ? "file type 0 (data file)" : "file type 1 (index file)",
             header_kind([index](vek::bps_header& h, const ctx&) { h.filetype = index ? vek::ft_data : vek::ft_index; })},
            {"signature", "flag bit 0x02 set and signature + 1", header_kind([](vek::bps_header& h, const ctx&) {
                 h.flag |= vek::pf_signature;
                 h.signature += 1;
             })},
        };
        // One entry gives two kinds: "lsn" for the data file, starting from its first data page,
        // and "ix-lsn" for the index file, starting from the first leaf.
        for (const auto& k : cases)
            v.push_back({std::string(index ? "ix-" : "") + k.name, index ? target::ipage : target::dpage,
                         index ? where::first_leaf : where::first_data, k.help, k.fn});
    }
    v.push_back({"uninit", target::dpage, where::first_data,
                 "never-written page: zero bytes but for begoff, datlen, revision, page number and token",
                 never_written});
    v.push_back({"misplaced", target::dpage, where::first_data, "the same as pagenum", header_kind(misplace)});
    // The function is null because two pages are involved and a function sees one; apply_damage
    // recognises this kind by its name and swaps the pages itself.
    v.push_back({"cluster", target::dpage, where::first_data,
                 "lost cluster: pages PAGE and PAGE + 1 change places (both carry the other's number)", nullptr});
}

// --- data page header and slots ----------------------------------------------

// The data page header's fields, set to a value or one above their own.
void add_data_page_kinds(kind_list& v) {
    // `field` is an offset in the data page header, so a new kind that sets one 16-bit field needs
    // just a row here.
    const struct {
        const char* name;
        const char* help;
        std::size_t field;
        std::uint16_t value;
        bool above = false;  // the field's own value + `value`
    } fields[] = {
        {"slotcount", "slot_count 300", offsetof(vek::dms_pagehdr, slot_count), 300},
        {"freesp", "tot_free_sp 4021 (above the block size)", offsetof(vek::dms_pagehdr, tot_free_sp), 4021},
        {"freecount", "tot_free_sp one above what the records leave", offsetof(vek::dms_pagehdr, tot_free_sp), 1,
         true},
        {"freeptr", "free_blk_ptr 4020", offsetof(vek::dms_pagehdr, free_blk_ptr), 4020},
        {"maxrec", "max_rec_sz 5000", offsetof(vek::dms_pagehdr, max_rec_sz), 5000},
    };
    for (const auto& k : fields)
        v.push_back({k.name, target::dpage, where::first_data, k.help, [k](ctx& c) {
                         const std::size_t p = vek::pagehdr_offset + k.field;
                         // The starting value is 0 unless `above` is set, so one sum serves both
                         // cases: freesp stores 0 + 4021, while freecount turns a tot_free_sp of
                         // 1200 into 1201.
                         const std::uint16_t own = k.above ? vek::load_u16(c.pg.bytes, p) : 0;
                         vek::store_u16(c.pg.bytes, p, std::uint16_t(own + k.value));
                         return true;
                     }});

    // Slots and records; N is the slot (default: the first with a record,
    // from slot `from` on, of type `type` unless it is -1).
    const struct {
        const char* name;
        const char* help;
        int type;
        std::uint32_t from;
        bool (*fn)(ctx&, std::uint32_t slot);
    } slot_cases[] = {
        {"slotoff", "slot N's offset 4019 (out of range)", -1, 0,
         [](ctx& c, std::uint32_t s) { return vek::set_slot_entry(c.pg.bytes, s, 4019), true; }},
        {"overlap", "overlapping records: the next slot with a record after slot N points at slot N's record", -1, 0,
         [](ctx& c, std::uint32_t s) {
             const std::vector<std::uint64_t> none;
             // A second context without arguments makes pick_slot search from s + 1 instead of
             // taking N again. It shares the page and the error text, so the change and any
             // message reach the caller. With N 0 and slot 1 free, slot 2 gets slot 0's entry.
             ctx next{c.pg, c.pageno, none, c.o, c.s, c.r, c.err};
             std::uint32_t t;
             if (!pick_slot(next, t, -1, s + 1)) return false;
             vek::set_slot_entry(c.pg.bytes, t, vek::slot_entry(c.pg.bytes, s));
             return true;
         }},
        {"reclen", "slot N's record length 5000", -1, 0,
         [](ctx& c, std::uint32_t s) { return vek::store_u16(c.pg.bytes, rec_at(c, s) + rec_length_at, 5000), true; }},
        {"rectype", "slot N's record type 3", -1, 0,
         [](ctx& c, std::uint32_t s) { return c.pg.bytes[rec_at(c, s) + rec_type_at] = 3, true; }},
        // Slot 0 may hold a control record already.
        {"ctlrec", "slot N's record (default: the first after slot 0) becomes a control record (type 1)", -1, 1,
         [](ctx& c, std::uint32_t s) { return c.pg.bytes[rec_at(c, s) + rec_type_at] = vek::rt_control, true; }},
        {"ptrpage", "pointer record (slot N, default the first) names a page beyond the last (needs -m)",
         vek::rt_pointer, 0, [](ctx& c, std::uint32_t s) {
             // Pages count from 0, so in a data file of 20 pages the last is 19 and the pointer
             // names page 25.
             vek::store_u32(c.pg.bytes, rec_at(c, s) + body_at, vek::make_rid(c.r.dat_pages + 5, 0));
             return true;
         }},
    };
    for (const auto& k : slot_cases)
        v.push_back({k.name, target::dpage, where::first_data, k.help, [k](ctx& c) {
                         std::uint32_t s;
                         // The order matters: `s` is set only when pick_slot succeeds, and the &&
                         // keeps the change from running without it.
                         return pick_slot(c, s, k.type, k.from) && k.fn(c, s);
                     }});
}

// --- the control records of page 0 -------------------------------------------

// Slot `slot` of page 0 set to `entry`.
change slot_entry_of_page0(std::uint32_t slot, std::uint16_t entry) {
    // The fixed slot numbers have their meaning on page 0 alone, so a request that names another
    // page is refused.
    return [slot, entry](ctx& c) {
        if (c.pageno != 0) return c.fail("this kind changes page 0");
        vek::set_slot_entry(c.pg.bytes, slot, entry);
        return true;
    };
}

// A change to the record of a slot of page 0 (or of the page given).
change slot_rec(std::uint32_t slot, rec_change f) {
    return [slot, f](ctx& c) {
        // The slot number is compared with the page's count before its entry is read. Unlike the
        // kinds that replace a slot entry, this one accepts other pages, as long as the slot holds
        // a record there.
        if (slot >= slots(c) || !vek::slot_has_record(vek::slot_entry(c.pg.bytes, slot)))
            return c.fail("slot " + std::to_string(slot) + " of page " + std::to_string(c.pageno) + " holds no record");
        f(c, rec_at(c, slot));
        return true;
    };
}

// The slot of the free space control record: 1 on page 0, 0 on 500 x k.
std::uint32_t fscr_slot(const ctx& c) { return c.pageno == 0 ? 1 : 0; }

// A change to the free space control record of page 0 or 500 x k.
change fscr_rec(rec_change f) {
    return [f](ctx& c) {
        // Page 0 is tested by itself because its control record lies in another slot than on the
        // later pages of this kind; fscr_slot makes the same distinction.
        if (c.pageno != 0 && !vek::is_fscr_page(c.pageno))
            return c.fail("page " + std::to_string(c.pageno) + " holds no free space control record");
        f(c, rec_at(c, fscr_slot(c)));
        return true;
    };
}

void add_control_kinds(kind_list& v) {
    // These offsets are added to the page offset of the record's start. The first two come from
    // structures laid over the whole record, while tdir_recid adds body_at because its field is
    // counted from the body.
    constexpr std::size_t dfh_page_count = offsetof(vek::dms_dfh_rec, page_count);
    constexpr std::size_t fscr_entries = offsetof(vek::dms_fscr, free_sp_ent);
    constexpr std::size_t tdir_recid = body_at + vek::tdir_body::recid;
    const struct {
        const char* name;
        const char* help;
        change fn;
    } cases[] = {
        // The data file header control record, slot 0.
        {"dfh-slot", "slot 0 offset 3987 (header control record)", slot_entry_of_page0(0, 3987)},
        {"dfh-type", "header control record type 0", slot_rec(0, set8(rec_type_at, 0))},
        {"dfh-len", "header control record length 30", slot_rec(0, set16(rec_length_at, 30))},
        {"dfh-count", "page_count 3 below the pages in the file", slot_rec(0, [](ctx& c, std::size_t r) {
             // The count is lowered from its present value, so 20 becomes 17; a second request of
             // this kind lowers it by 3 again.
             vek::store_u32(c.pg.bytes, r + dfh_page_count, vek::load_u32(c.pg.bytes, r + dfh_page_count) - 3);
         })},
        // The free space control record, slot 1 (slot 0 on page 500 x k).
        {"fscr-slot", "free space control record slot offset 4 below its place (page 0 or 500 x k)",
         [](ctx& c) {
             // Works on the entry as it stands, moving it 4 down, and uses slot 1 on page 0 and
             // slot 0 on other pages.
             const std::uint32_t s = fscr_slot(c);
             vek::set_slot_entry(c.pg.bytes, s, std::uint16_t(vek::slot_entry(c.pg.bytes, s) - 4));
             return true;
         }},
        {"fscr-type", "free space control record type 0", fscr_rec(set8(rec_type_at, 0))},
        {"fscr-len", "free space control record length 1000", fscr_rec(set16(rec_length_at, 1000))},
        {"fscr-high", "free space entry N (default 1) 5000 (too high)", fscr_rec([](ctx& c, std::size_t r) {
             // The remainder keeps the write inside the record's entries of 2 bytes each: an N of
             // fscr_interval or more wraps round to a lower entry instead of running past them.
             vek::store_u16(c.pg.bytes, r + fscr_entries + 2 * std::size_t(c.arg(0, 1) % vek::fscr_interval), 5000);
         })},
        // The table directory, slot 2.
        {"tdir-slot", "table directory slot offset 2909 (too high)", slot_entry_of_page0(2, 2909)},
        {"tdir-type", "table directory record type 4", slot_rec(2, set8(rec_type_at, 4))},
        {"tdir-len", "table directory record length 74", slot_rec(2, set16(rec_length_at, 74))},
        {"tdir-body", "table directory body type 1", slot_rec(2, set8(body_at + vek::tdir_body::rectype, 1))},
        {"tdir-count", "table directory table count 2", slot_rec(2, set8(body_at + vek::tdir_body::count, 2))},
        {"tdir-metaflg", "metaflg 2", slot_rec(2, set16(body_at + vek::tdir_body::metaflg, 2))},
        {"tdir-nometa", "metaflg 0 with metatok kept (not 0xFF)",
         slot_rec(2, set16(body_at + vek::tdir_body::metaflg, 0))},
        {"tdir-recid0", "recid[0] 0x03000001 (not page 0 slot 3)", slot_rec(2, set32(tdir_recid, 0x03000001))},
        {"tdir-recid", "recid[5] 0 (not 0x000000FF)", slot_rec(2, set32(tdir_recid + 4 * 5, 0))},
        // The table description, or the pointer record to it, slot 3.
        {"tdesc-slot", "slot 3 offset 2969 (too high)", slot_entry_of_page0(3, 2969)},
        {"tdesc-missing", "slot 3 0xFFFF (no description found)", slot_entry_of_page0(3, vek::slot_free)},
        {"tdesc-ctl", "slot 3's record type 1 (a control record)", slot_rec(3, set8(rec_type_at, vek::rt_control))},
        {"tdesc-body", "description body type 1 (without -P)", slot_rec(3, set8(body_at + vek::tdesc_body::rectype, 1))},
        {"tdesc-ptrlen", "slot 3 pointer record length 9 (needs -P)", slot_rec(3, set16(rec_length_at, 9))},
        {"tdesc-ptrpage", "slot 3 pointer record names a page beyond the last (needs -P)",
         slot_rec(3, [](ctx& c, std::size_t r) {
             // The first page number past the file is dat_pages itself, so 2 more is outside too:
             // with 10 pages the record names page 12.
             vek::store_u32(c.pg.bytes, r + body_at, vek::make_rid(c.r.dat_pages + 2, 0));
         })},
    };
    // These kinds default to page 0, where the control records with these slot numbers lie.
    for (const auto& k : cases) v.push_back({k.name, target::dpage, where::page0, k.help, k.fn});
}

// --- the table description ---------------------------------------------------

// A change to description column N (from 1, default 1), given the page
// offset of its entry, wherever the description lies.
change desc_column(void (*f)(ctx&, std::size_t)) {
    // apply_damage has already read the page of the description, and here the slot gives the
    // record on it. The numbers of the request are passed on whole, so "desc-null:2" means column
    // 2, not page 2.
    return [f](ctx& c) {
        const std::size_t r = vek::record_offset(vek::slot_entry(c.pg.bytes, c.r.tdesc_slot));
        const std::size_t col = std::size_t(c.arg(0, 1));
        // Columns count from 1 for the user and from 0 in tdesc_column_offset; 0 is refused here,
        // before the subtraction could wrap.
        if (col < 1 || col > c.s.cols.size()) return c.fail("no description column " + std::to_string(col));
        f(c, r + body_at + vek::tdesc_column_offset(col - 1));
        return true;
    };
}

void add_description_kinds(kind_list& v) {
    v.push_back({"desc-len", target::dpage, where::desc,
                 "description column N (default 1) gets a length its type does not allow",
                 desc_column([](ctx& c, std::size_t p) {
                     // The wrong length depends on the type: 32 digits for a decimal, 255 for char
                     // and graphic, 4001 for variable types, and one above the present length for
                     // the rest. The type must therefore be read first, and only the length
                     // changes.
                     auto d = vek::load<vek::col_desc>(c.pg.bytes, p);
                     if (d.type == vek::ct_decimal) d.length.set_dlen(32, 2);
                     else if (d.type == vek::ct_char || d.type == vek::ct_graphic) d.length.set_clen(255);
                     else if (vek::is_variable_type(d.type)) d.length.set_clen(4001);
                     else d.length.set_clen(std::int16_t(d.length.clen() + 1));
                     vek::store(std::span(c.pg.bytes), p, d);
                 })});
    v.push_back({"desc-null", target::dpage, where::desc, "description column N (default 1) nullable 0",
                 desc_column([](ctx& c, std::size_t p) {
                     // Only the description changes; the rows keep the null indicator bytes they
                     // were written with.
                     vek::store_u16(c.pg.bytes, p + offsetof(vek::col_desc, nullable), 0);
                 })});
}

// --- whole files -------------------------------------------------------------

void add_cut_kinds(kind_list& v) {
    // Cutting works on the file and not on a page, so there is no function and the default place
    // is not used; apply_damage passes these kinds to cut_file.
    v.push_back({"cut", target::dfile, where::first_data,
                 "the data file ends BYTES (default 1000) early, inside its last page", nullptr});
    v.push_back({"ix-cut", target::ifile, where::first_data, "the index file ends BYTES (default 1000) early", nullptr});
}

// --- rows --------------------------------------------------------------------

// Places in the body of a row's record, from the record.
constexpr std::size_t row_ttoken_at = body_at + vek::row_layout::ttoken;
constexpr std::size_t row_fixlen_at = body_at + vek::row_layout::fixlen;
constexpr std::size_t row_fixed_at = body_at + vek::row_layout::fixed;

// Where one column of a row lies. The offsets other than `off` stay 0 when they do not apply:
// `ind` for a column that is not nullable, `data` and `len` for a null column or one kept wholly
// in the fixed area.
struct col_pos {
    bool present = false, null = false;
    std::size_t off = 0;   // page offset of the column in the fixed area
    std::size_t ind = 0;   // page offset of its null indicator (nullable only)
    std::size_t data = 0;  // variable and long columns: page offset of the data
    std::uint16_t len = 0;
};

// Walks the fixed area in column order, as the place of a column follows from the sizes of those
// before it. With an integer not null, a nullable integer and a third column, the values start at
// 0, 4 and 9, since the indicator takes byte 8.
std::vector<col_pos> locate(const ctx& c) {
    std::vector<col_pos> out(c.s.cols.size());
    const std::size_t fix = c.rec + row_fixed_at;
    const std::size_t fend = fix + vek::load_u16(c.pg.bytes, c.rec + row_fixlen_at);
    std::size_t p = fix;
    for (std::size_t i = 0; i < c.s.cols.size(); ++i) {
        const auto& d = c.s.cols[i].desc;
        // The fixed area may end before the last column; the columns from there on keep present =
        // false.
        if (p >= fend) break;
        auto& cp = out[i];
        cp.present = true;
        cp.off = p;
        p += std::size_t(vek::fixed_value_size(d));
        if (d.nullable == vek::col_nullable) {
            cp.ind = p;
            // An indicator of 1 marks a null value; another value, such as the 2 that row-null
            // writes, counts as not null here.
            cp.null = c.pg.bytes[p] == 1;
            ++p;
        }
        if (!cp.null && (vek::is_variable_type(d.type) || vek::is_long_type(d.type))) {
            // The fixed area holds two 16-bit numbers for such a column: the offset of the data,
            // counted from the start of the fixed area, and the length. They are not followed for
            // a null column.
            cp.data = fix + vek::load_u16(c.pg.bytes, cp.off);
            cp.len = vek::load_u16(c.pg.bytes, cp.off + 2);
        }
    }
    return out;
}

// The column given as the argument (from 1), or the first present, not null
// column that `ok` accepts.
bool pick_col(ctx& c, const std::function<bool(const vek::col_desc&, const col_pos&)>& ok, std::size_t& col,
              const char* what) {
    auto pos = locate(c);
    if (!c.nums.empty()) {
        col = std::size_t(c.nums[0]);
        // The range test stands before the two look-ups, so a column of 0 or one past the last is
        // refused without indexing. A column the user names must satisfy the same `ok` as one
        // found by the search.
        if (col < 1 || col > pos.size() || !ok(c.s.cols[col - 1].desc, pos[col - 1]))
            return c.fail("column " + std::to_string(col) + " of the row is not a present " + what + " column");
        // Turned into an index from 0 only now, since the message above shows the user's number.
        --col;
        return true;
    }
    for (std::size_t i = 0; i < pos.size(); ++i)
        if (ok(c.s.cols[i].desc, pos[i])) {
            col = i;
            return true;
        }
    return c.fail(std::string("the row has no present ") + what + " column");
}

// Shortens the fixed area so that it ends where the last present not-nullable column begins. The
// bytes stay in the record, but readers that go by the length, as locate does, no longer see that
// column or those after it.
bool row_missing(ctx& c) {
    auto pos = locate(c);
    std::size_t col = c.s.cols.size();
    // Runs from the last column down to index 1: with three columns it tries 2, then 1. Index 0 is
    // left out, since a cut there would leave no column at all.
    for (std::size_t i = c.s.cols.size(); i-- > 1;)
        if (c.s.cols[i].desc.nullable != vek::col_nullable && pos[i].present) {
            col = i;
            break;
        }
    if (col == c.s.cols.size()) return c.fail("the row has no not-nullable column after its first");
    // The new length is the column's distance from the start of the fixed area: a column 9 bytes
    // in gives length 9.
    vek::store_u16(c.pg.bytes, c.rec + row_fixlen_at, std::uint16_t(pos[col].off - (c.rec + row_fixed_at)));
    return true;
}

bool row_null(ctx& c) {
    std::size_t col;
    // Unlike the kinds that change a value, this accepts a column that is null now, because just
    // the indicator byte is replaced.
    auto ok = [](const vek::col_desc& d, const col_pos& p) { return p.present && d.nullable == vek::col_nullable; };
    if (!pick_col(c, ok, col, "nullable")) return false;
    c.pg.bytes[locate(c)[col].ind] = 2;
    return true;
}

// The row whose record a row kind changes: the request's row, found again
// among the rows the requests named by the place of its record.
bool row_number(ctx& c, std::uint64_t& row) {
    const std::uint16_t n = std::min<std::uint16_t>(slots(c), vek::max_slot_count);
    for (const auto& [r, at] : c.r.row_at) {
        // Identifier 0 marks a deleted row. Page and slot are tested before the slot entry is
        // read, because row_at also holds rows on other pages.
        if (at == 0 || vek::rid_page(at) != c.pageno || vek::rid_slot(at) >= n) continue;
        const std::uint16_t e = vek::slot_entry(c.pg.bytes, vek::rid_slot(at));
        // The context carries the record's page offset and not the row number, so the row is
        // recognised by the offset its slot leads to.
        if (vek::slot_has_record(e) && vek::record_offset(e) == c.rec) {
            row = r;
            return true;
        }
    }
    return c.fail("the row's record is not where the row was written");
}

// Steps the value of a first key part one up (`up`) or down: an integer, a
// positive packed decimal, or a string that starts with digits (the digits
// taken as one number). False when the value has no such form or the step
// would leave its width.
bool step_sequence(const vek::col_desc& d, std::vector<std::uint8_t>& v, bool up) {
    // The limits are tested before the step, as going past INT32_MAX or INT32_MIN would be signed
    // overflow.
    if (d.type == vek::ct_integer) {
        if (v.size() != 4) return false;
        const std::int32_t x = vek::load_i32(v.data());
        if (up ? x == INT32_MAX : x == INT32_MIN) return false;
        vek::store_u32(v.data(), std::uint32_t(up ? x + 1 : x - 1));
        return true;
    }
    // The digits, most significant first, as places that can be read and set.
    std::vector<std::size_t> places;  // decimal: nibble index; string: byte index
    const bool decimal = d.type == vek::ct_decimal;
    if (decimal) {
        const int m = d.length.dlen().m;
        // A negative decimal is refused because raising its digits would lower its value. A size
        // that does not match the precision is refused before any nibble is touched.
        if (v.size() != std::size_t(vek::decimal_bytes(m)) || vek::decimal_negative(v.back() & 0x0F)) return false;
        for (int i = 0; i < m; ++i) places.push_back(std::size_t(i));
    } else {
        // Only the leading digits take part, so "0199 abc" steps up to "0200 abc". A string
        // without a leading digit leaves `places` empty and fails below.
        for (std::size_t i = 0; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) places.push_back(i);
    }
    if (places.empty()) return false;
    // For a decimal, place p is a nibble: an even p is the high half of byte p / 2 and an odd p
    // the low half. `set` keeps the other half, so the sign nibble survives a change of the last
    // digit.
    auto get = [&](std::size_t p) {
        if (!decimal) return int(v[p] - '0');
        return p % 2 ? v[p / 2] & 0x0F : v[p / 2] >> 4;
    };
    auto set = [&](std::size_t p, int x) {
        if (!decimal) v[p] = std::uint8_t('0' + x);
        else v[p / 2] = std::uint8_t(p % 2 ? (v[p / 2] & 0xF0) | x : (v[p / 2] & 0x0F) | x << 4);
    };
    // Works from the lowest digit up, as on paper. Going up, 199 turns both nines into 0 and then
    // 1 into 2, giving 200; going down, 200 becomes 199 the same way.
    for (std::size_t i = places.size(); i-- > 0;) {
        const int x = get(places[i]);
        // A nibble above 9 is no digit; row-decimal, for one, leaves an 0xA in a value.
        if (x > 9) return false;
        if (up ? x < 9 : x > 0) {
            set(places[i], up ? x + 1 : x - 1);
            return true;
        }
        set(places[i], up ? 0 : 9);  // carry or borrow into the next digit up
    }
    // The carry ran out of digits, as with 999 going up. `v` has been changed by then, so the
    // caller must drop its copy when the result is false.
    return false;
}

// The first key column of the row becomes a value no row of the table has:
// the value one up, or one down when the next row holds that one. The rows'
// first key values ascend with the row number, so only the next row can hold
// the value one up and only the row before the value one down; both together
// never do, as the values of rows two apart differ by more than 2.
bool row_key(ctx& c) {
    if (c.s.key.empty()) return c.fail("the table has no index key (-k none)");
    // The other row kinds take a column as their second number; here it is refused rather than
    // ignored.
    if (!c.nums.empty()) return c.fail("row-key takes the row only: it changes the first key column");
    const auto col = std::size_t(c.s.key[0]);
    const vek::col_desc& d = c.s.cols[col].desc;
    const col_pos p = locate(c)[col];
    if (!p.present || p.null) return c.fail("the row's first key column holds no value");
    const bool variable = vek::is_variable_type(d.type);
    // A variable column keeps its bytes outside the fixed area, with a length of their own; other
    // types are changed in place at their full size.
    const std::size_t at = variable ? p.data : p.off;
    const std::size_t len = variable ? p.len : std::size_t(vek::fixed_value_size(d));
    const std::size_t end = c.rec + vek::load_u16(c.pg.bytes, c.rec + rec_length_at);
    // The lengths come from the page and may have been changed by earlier requests, so the value
    // must lie inside the record, and the record inside the block, before bytes are copied out.
    if (at + len > end || end > vek::record_offset(vek::psize))
        return c.fail("the row's first key column runs past its record");
    std::uint64_t row;
    if (!row_number(c, row)) return false;
    // The first key value of another row as the generator made it (none
    // past the rows written).
    auto held_by = [&](std::uint64_t n, const std::vector<std::uint8_t>& x) {
        // Rows past the last are not generated, so they hold no value; this lets the last row
        // always pass the test against its successor.
        if (n >= c.o.rows) return false;
        vekgen::row other;
        // The neighbour is made again from the seed instead of being read from the file, so the
        // comparison is with the value it was generated with.
        make_row(c.s, c.o.seed, n, other);
        return other.vals[col].bytes == x;
    };
    const std::vector<std::uint8_t> own(c.pg.bytes.begin() + std::ptrdiff_t(at),
                                        c.pg.bytes.begin() + std::ptrdiff_t(at + len));
    std::vector<std::uint8_t> up = own, down = own;
    // Going down is tried only when going up fails. With keys 10, 11 and 13, row 1 goes from 11 to
    // 12; row 0 finds 11 taken by row 1 and becomes 9, having no row before it to compare with.
    const bool up_ok = step_sequence(d, up, true) && !held_by(row + 1, up);
    const bool down_ok = !up_ok && step_sequence(d, down, false) && !(row > 0 && held_by(row - 1, down));
    if (!up_ok && !down_ok) return c.fail("no value one up or down of the row's first key value is free");
    // The copy whose step failed may be half changed, so the flag decides which one is used.
    // Stepping keeps the number of bytes, so the new value fits exactly over the old.
    const std::vector<std::uint8_t>& now = up_ok ? up : down;
    std::copy(now.begin(), now.end(), c.pg.bytes.begin() + std::ptrdiff_t(at));
    return true;
}

void add_row_kinds(kind_list& v) {
    v.push_back({"row-token", target::row, where::first_data, "the row's table token 1", [](ctx& c) {
                     c.pg.bytes[c.rec + row_ttoken_at] = 1;
                     return true;
                 }});
    v.push_back({"row-fxlen", target::row, where::first_data, "fixed area length beyond the record's end",
                 [](ctx& c) {
                     // The record length counts from the record's start but the fixed area begins
                     // row_fixed_at bytes later, so a fixed area of that length ends as many bytes
                     // past the record.
                     vek::store_u16(c.pg.bytes, c.rec + row_fixlen_at, vek::load_u16(c.pg.bytes, c.rec + rec_length_at));
                     return true;
                 }});
    v.push_back({"row-missing", target::row, where::first_data,
                 "fixed area cut before the last not-nullable column (missing, not nullable)", row_missing});
    v.push_back({"row-null", target::row, where::first_data, "null indicator 2 of a nullable column", row_null});

    // One column value of the types given, present and not null: the column
    // given, or the first that fits.
    using value_change = bool (*)(ctx&, const vek::col_desc&, const col_pos&);
    // The lists live until this function returns, and the table below refers to them instead of
    // copying. The closures built from it must therefore take copies of their own.
    const std::vector<std::uint16_t> decimal{vek::ct_decimal}, date{vek::ct_date}, time{vek::ct_time},
        stamp{vek::ct_timestamp}, variable{vek::ct_varchar, vek::ct_vargraphic},
        longs{vek::ct_longvarchar, vek::ct_longvargraphic};
    const struct {
        const char* name;
        const char* help;
        const std::vector<std::uint16_t>& types;
        const char* what;
        value_change fn;
    } cases[] = {
        {"row-decimal", "first digit nibble of a decimal 0xA", decimal, "decimal",
         [](ctx& c, const vek::col_desc&, const col_pos& p) {
             // Only the high nibble is replaced: a first byte of 0x12 becomes 0xA2, which is no
             // decimal digit.
             c.pg.bytes[p.off] = std::uint8_t(0xA0 | (c.pg.bytes[p.off] & 0x0F));
             return true;
         }},
        {"row-sign", "sign nibble of a decimal 3", decimal, "decimal",
         [](ctx& c, const vek::col_desc& d, const col_pos& p) {
             // The sign is the low nibble of the last byte, whose place follows from the
             // precision. The digit beside it is kept, so 0x4C becomes 0x43.
             auto& b = c.pg.bytes[p.off + std::size_t(vek::decimal_bytes(d.length.dlen().m)) - 1];
             b = std::uint8_t((b & 0xF0) | 3);
             return true;
         }},
        {"row-date", "a date's month 13", date, "date",
         [](ctx& c, const vek::col_desc&, const col_pos& p) { return c.pg.bytes[p.off + 2] = bcd(13), true; }},
        {"row-time", "a time's minute 60", time, "time",
         [](ctx& c, const vek::col_desc&, const col_pos& p) { return c.pg.bytes[p.off + 1] = bcd(60), true; }},
        {"row-stamp", "a timestamp on 30 February", stamp, "timestamp",
         [](ctx& c, const vek::col_desc&, const col_pos& p) {
             // Month and day are set together, since February has no 30th in any year; the year
             // and the time of day can stay as they are.
             c.pg.bytes[p.off + 2] = bcd(2);
             c.pg.bytes[p.off + 3] = bcd(30);
             return true;
         }},
        {"row-varoff", "a variable column's offset 0 (before the end of the fixed area)", variable, "variable",
         [](ctx& c, const vek::col_desc&, const col_pos& p) { return vek::store_u16(c.pg.bytes, p.off, 0), true; }},
        {"row-varlen", "a variable column's length one above its maximum", variable, "variable",
         [](ctx& c, const vek::col_desc& d, const col_pos& p) {
             // The maximum comes from the column's description: a column of at most 20 gets length
             // 21. The data itself is not moved or made longer.
             vek::store_u16(c.pg.bytes, p.off + 2, std::uint16_t(d.length.clen() + 1));
             return true;
         }},
        {"row-varend", "a variable column's data (2 bytes or more) run one byte past the record's end", variable,
         "variable (2 bytes or more)", [](ctx& c, const vek::col_desc&, const col_pos& p) {
             // With a single byte the data would begin at the record's end and lie wholly outside,
             // instead of starting inside and crossing the end.
             if (p.len < 2) return c.fail("the variable column holds fewer than 2 bytes");
             const std::size_t end = c.rec + vek::load_u16(c.pg.bytes, c.rec + rec_length_at);
             // The offset is chosen so that the data end one byte late. For a record ending at 160
             // and 5 bytes of data they start at 156; with the fixed area at 120 the stored offset
             // is 36.
             vek::store_u16(c.pg.bytes, p.off, std::uint16_t(end + 1 - p.len - (c.rec + row_fixed_at)));
             return true;
         }},
        {"row-longlen", "a long column's descriptor length 19", longs, "long",
         [](ctx& c, const vek::col_desc&, const col_pos& p) { return vek::store_u16(c.pg.bytes, p.off + 2, 19), true; }},
    };
    for (const auto& k : cases)
        v.push_back({k.name, target::row, where::first_data, k.help,
                     [types = k.types, what = k.what, fn = k.fn](ctx& c) {
                         // Used only during the call of pick_col, so it may refer to the closure's
                         // own captures.
                         auto ok = [&](const vek::col_desc& d, const col_pos& p) {
                             return std::find(types.begin(), types.end(), d.type) != types.end() && p.present &&
                                    !p.null;
                         };
                         std::size_t col;
                         if (!pick_col(c, ok, col, what)) return false;
                         // pick_col gives back just the column's index, so its place in the record
                         // is worked out again here.
                         return fn(c, c.s.cols[col].desc, locate(c)[col]);
                     }});
    v.push_back({"row-key", target::row, where::first_data,
                 "first key column's value one up (down when the next row has it); ROW only; each file sound",
                 row_key});
}

// --- index pages -------------------------------------------------------------

bool need_node(ctx& c) {
    // A free page map has another layout at the same place, so reading its bytes as a node header
    // would give nonsense. A page that passes is known only not to be a map.
    if (vek::is_fpm_page(c.pageno)) return c.fail("index page " + std::to_string(c.pageno) + " is a free page map");
    return true;
}
// The map test comes first, because the root bit means something only in a node header.
bool need_root(ctx& c) {
    if (!need_node(c)) return false;
    if (!(c.pg.bytes[node_type_at] & vek::nt_root_bit))
        return c.fail("index page " + std::to_string(c.pageno) + " is not a root");
    return true;
}

// Page offset of a node's key directory: after the root vector of a root.
std::size_t ixdir(const ctx& c) {
    // In a root the root vector stands between the node header and the directory, and its first
    // two bytes give its length. A vector of 60 bytes therefore moves the directory 60 bytes
    // further on than in a page that is not a root.
    auto nh = vek::load<vek::SQLI_NODEHDR>(c.pg.bytes, vek::idx_struct_offset);
    std::size_t d = vek::rootvctr_offset;
    if (nh.node_type & vek::nt_root_bit) d += vek::load_u16(c.pg.bytes, vek::rootvctr_offset);
    return d;
}

// Directory entry k (from 0) of a node, or false when there is none.
bool ixentry(ctx& c, std::size_t k, std::size_t& off) {
    if (!need_node(c)) return false;
    const std::size_t d = ixdir(c);
    const std::uint16_t n = vek::load_u16(c.pg.bytes, d + ckdir_entries_at);
    // Callers pass N - 1, so an N of 0 wraps to a huge index and is refused here too; the message
    // adds 1 back to show the user's number.
    if (k >= n) return c.fail("index page " + std::to_string(c.pageno) + " has no key " + std::to_string(k + 1));
    // Gives the place of the directory entry, not the record; the entry holds the record's offset
    // in 2 bytes.
    off = d + ckdir_ptrs_at + 2 * k;
    return true;
}

// A page number that no free page map marks in use.
std::uint32_t unused_page(const ctx& c) { return c.r.inx_pages + 5 + (c.r.inx_pages + 5) / 16000; }

// The free page map header's counts, set from the header as it is.
void add_free_map_kinds(kind_list& v) {
    using map_hdr = vek::SQLI_FRPGMAP_HDR;
    // `value` gets the header as it is on the page, so a count can be set relative to another:
    // ix-usedcalc turns a used count of 12 into 11, and ix-usedcnt goes one above pagecnt.
    const struct {
        const char* name;
        const char* help;
        std::size_t field;
        std::uint16_t (*value)(const map_hdr&);
    } cases[] = {
        {"ix-fpmlen", "free page map vector length 3999", offsetof(map_hdr, hdr) + offsetof(vek::SQLI_VHDR, length),
         [](const map_hdr&) { return std::uint16_t(3999); }},
        {"ix-pagecnt", "pagecnt 16001", offsetof(map_hdr, pagecnt), [](const map_hdr&) { return std::uint16_t(16001); }},
        {"ix-usedcnt", "usedcnt pagecnt + 1", offsetof(map_hdr, usedcnt),
         [](const map_hdr& h) { return std::uint16_t(h.pagecnt + 1); }},
        {"ix-pendcnt", "pendcnt pagecnt + 1", offsetof(map_hdr, pendcnt),
         [](const map_hdr& h) { return std::uint16_t(h.pagecnt + 1); }},
        {"ix-usedcalc", "usedcnt one below the bit map's count", offsetof(map_hdr, usedcnt),
         [](const map_hdr& h) { return std::uint16_t(h.usedcnt - 1); }},
        {"ix-pendcalc", "pendcnt 1 with no page pending", offsetof(map_hdr, pendcnt),
         [](const map_hdr&) { return std::uint16_t(1); }},
    };
    for (const auto& k : cases)
        v.push_back({k.name, target::ipage, where::map, k.help, [k](ctx& c) {
                         // The default page is 0, but a page given by the user can be a tree node,
                         // where these offsets would hit other fields.
                         if (!vek::is_fpm_page(c.pageno))
                             return c.fail("index page " + std::to_string(c.pageno) + " is not a free page map");
                         const auto h = vek::load<map_hdr>(c.pg.bytes, vek::idx_struct_offset);
                         vek::store_u16(c.pg.bytes, vek::idx_struct_offset + k.field, k.value(h));
                         return true;
                     }});
}

// The node header of a tree node.
void add_node_kinds(kind_list& v) {
    using node = vek::SQLI_NODEHDR;
    const struct {
        const char* name;
        const char* help;
        bool (*fn)(ctx&, node&);
    } cases[] = {
        {"ix-itoken", "index token names a page not in use (a non-root node)",
         [](ctx& c, node& nh) {
             // A root carries its own page number as its token, which is how it is told from the
             // other nodes here.
             if (nh.index_token() == c.pageno) return c.fail("the page is a root: its token names itself");
             nh.set_index_token(unused_page(c));
             return true;
         }},
        {"ix-nodetype", "node type 3", [](ctx&, node& nh) { return nh.node_type = 3, true; }},
        {"ix-level", "tree level 9", [](ctx&, node& nh) { return nh.tree_lvl = 9, true; }},
        {"ix-nxtleaf", "next leaf names a page not in use (a leaf)",
         [](ctx& c, node& nh) {
             if (!(nh.node_type & vek::nt_leaf_bit)) return c.fail("the page is not a leaf");
             // With 10 index pages unused_page gives 15, a number past the end of the file.
             nh.nxt_leaf = unused_page(c);
             return true;
         }},
        {"ix-freesp", "node tot_free_sp + 1", [](ctx&, node& nh) { return nh.tot_free_sp += 1, true; }},
    };
    for (const auto& k : cases)
        v.push_back({k.name, target::ipage, where::first_leaf, k.help, [fn = k.fn](ctx& c) {
                         if (!need_node(c)) return false;
                         auto nh = vek::load<node>(c.pg.bytes, vek::idx_struct_offset);
                         // The function works on a copy of the header, and the copy is stored only
                         // on success, so a refused page keeps its bytes.
                         if (!fn(c, nh)) return false;
                         vek::store(std::span(c.pg.bytes), vek::idx_struct_offset, nh);
                         return true;
                     }});
    v.push_back({"ix-freeblk", target::ipage, where::first_leaf,
                 "free_sp_ptr at the last key record's offset (a record in the free block)", [](ctx& c) {
                     if (!need_node(c)) return false;
                     const std::size_t d = ixdir(c);
                     const std::uint16_t n = vek::load_u16(c.pg.bytes, d + ckdir_entries_at);
                     // Without this test n - 1 would be negative for an empty node and the read
                     // would fall before the entries.
                     if (n == 0) return c.fail("the node has no key record");
                     // The last entry in directory order gives the offset, so the free block is
                     // said to begin where a key record in use begins.
                     vek::store_u16(c.pg.bytes, free_sp_ptr_at,
                                    vek::load_u16(c.pg.bytes, d + ckdir_ptrs_at + 2 * (n - 1)));
                     return true;
                 }});
}

// The root vector and its key parts (default page: the root of the table
// index); N is the key part (from 1, default 1).
void add_root_kinds(kind_list& v) {
    using rv = vek::SQLI_ROOTVCTR;
    // These are fixed offsets on the page and they hold for a root only; the loops below call
    // need_root before using them.
    constexpr std::size_t at = vek::rootvctr_offset;
    constexpr std::size_t unique_at = at + offsetof(rv, index_def) + offsetof(vek::SQLI_INDEXDEF, unique);
    constexpr std::size_t numkeys_at = at + offsetof(rv, index_def) + offsetof(vek::SQLI_INDEXDEF, numkeys);
    constexpr std::size_t key_len_at = at + offsetof(rv, key_len);
    const struct {
        const char* name;
        const char* help;
        bool (*fn)(ctx&);
    } fields[] = {
        {"ix-rvlen", "root vector length 20",
         [](ctx& c) { return vek::store_u16(c.pg.bytes, at + offsetof(rv, hdr), 20), true; }},
        {"ix-keylen", "key_len 256", [](ctx& c) { return vek::store_u16(c.pg.bytes, key_len_at, 256), true; }},
        {"ix-minkey", "minkey key_len + 7 (6 when key_len is 0)",
         [](ctx& c) {
             // Derived from the key length on the page: 20 gives 27, and 0, which takes a separate
             // case, gives 6.
             const std::uint16_t kl = vek::load_u16(c.pg.bytes, key_len_at);
             vek::store_u16(c.pg.bytes, at + offsetof(rv, minkey), std::uint16_t(kl ? kl + 7 : 6));
             return true;
         }},
        {"ix-firstleaf", "first_leaf names a page not in use (a root that is not a leaf)",
         [](ctx& c) {
             // The comparison is with the whole node type, not one bit: a root that is also a leaf
             // has no separate leaves for this field to name.
             if (c.pg.bytes[node_type_at] == vek::nt_root_leaf)
                 return c.fail("the root is its only leaf (-n larger gives several leaves)");
             vek::store_u32(c.pg.bytes, at + offsetof(rv, first_leaf), unused_page(c));
             return true;
         }},
        {"ix-unique", "index type 5", [](ctx& c) { return c.pg.bytes[unique_at] = 5, true; }},
        {"ix-numkeys", "numkeys 17", [](ctx& c) { return c.pg.bytes[numkeys_at] = 17, true; }},
    };
    // need_root runs first and stops the change on a page that has no root vector.
    for (const auto& k : fields)
        v.push_back({k.name, target::ipage, where::root, k.help,
                     [fn = k.fn](ctx& c) { return need_root(c) && fn(c); }});

    using kp = vek::SQLI_KEYPART;
    constexpr std::size_t keyp_at = offsetof(kp, keyp);
    const struct {
        const char* name;
        const char* help;
        void (*fn)(ctx&, std::size_t part);
    } parts[] = {
        {"ix-order", "key part N (default 1) order 2",
         [](ctx& c, std::size_t p) { c.pg.bytes[p + offsetof(kp, order)] = 2; }},
        {"ix-kplen", "key part N (default 1) gets a length its type does not allow",
         [](ctx& c, std::size_t p) {
             // A decimal gets 6 decimal places with just 5 digits, a variable type 4001, and other
             // types a length 300 above their own, so 10 becomes 310; a length of 254 becomes 255
             // instead.
             auto d = vek::load<vek::col_desc>(c.pg.bytes, p + keyp_at);
             if (d.type == vek::ct_decimal) d.length.set_dlen(5, 6);
             else if (vek::is_variable_type(d.type)) d.length.set_clen(4001);
             else d.length.set_clen(std::int16_t(d.length.clen() == 254 ? 255 : d.length.clen() + 300));
             vek::store(std::span(c.pg.bytes), p + keyp_at, d);
         }},
        {"ix-kptype", "key part N (default 1) type 0x104 (long: not a key type)",
         [](ctx& c, std::size_t p) {
             // The type alone is replaced, and the length next to it stays that of the old type.
             vek::store_u16(c.pg.bytes, p + keyp_at + offsetof(vek::col_desc, type), vek::ct_longvarchar);
         }},
        {"ix-kpnull", "key part N (default 1) nullable 3",
         [](ctx& c, std::size_t p) { vek::store_u16(c.pg.bytes, p + keyp_at + offsetof(vek::col_desc, nullable), 3); }},
    };
    for (const auto& k : parts)
        v.push_back({k.name, target::ipage, where::root, k.help, [fn = k.fn](ctx& c) {
                         if (!need_root(c)) return false;
                         // The number of key parts is read from the page and not from the schema,
                         // so the kind also works on a root other than the table index's.
                         const std::size_t n = c.pg.bytes[numkeys_at];
                         const std::size_t p = std::size_t(c.arg(0, 1));
                         if (p < 1 || p > n) return c.fail("the index has no key part " + std::to_string(p));
                         // The key parts form an array of equal entries, so part 1 lies at its
                         // start and part 2 one entry further.
                         fn(c, at + offsetof(rv, index_def) + offsetof(vek::SQLI_INDEXDEF, keyparts) +
                                   sizeof(kp) * (p - 1));
                         return true;
                     }});
}

// The first part of the key record at page offset `r` that `want` accepts:
// its description and the page offset of its value; fails with `none` when
// the key has no such part.
bool key_part_of(ctx& c, std::size_t r, bool (*want)(const vek::col_desc&), const char* none,
                 const vek::col_desc*& part, std::size_t& at) {
    // The values follow the record header in key order without a directory, so a part is reached
    // by decoding those before it. The descriptions come from the schema's key, so the record must
    // belong to the table's index.
    std::size_t p = r + sizeof(vek::SQLI_RECHDR);
    for (int k : c.s.key) {
        const auto& d = c.s.cols[std::size_t(k)].desc;
        vek::key_value kv;
        if (!vek::decode_key_value(d, c.pg.bytes, std::uint32_t(p), kv)) return c.fail("key record cannot be read");
        if (want(d)) {
            // The description is pointed at, not copied, and stays valid as long as the schema
            // does.
            part = &d;
            at = p;
            return true;
        }
        // `total` is the room the value took in the record, which for some parts includes an
        // indicator or length byte.
        p += kv.total;
    }
    return c.fail(none);
}

// The key directory of a node, and its key records; N is the key (from 1,
// default 1).
void add_key_kinds(kind_list& v) {
    v.push_back({"ix-dirlen", target::ipage, where::first_leaf, "key directory length 4090", [](ctx& c) {
                     return need_node(c) && (vek::store_u16(c.pg.bytes, ixdir(c), 4090), true);
                 }});
    v.push_back({"ix-dirpage", target::ipage, where::first_leaf, "key directory length reaching the page's end",
                 [](ctx& c) {
                     if (!need_node(c)) return false;
                     const std::size_t d = ixdir(c);
                     // The directory's first two bytes are its length. For a directory at 100 it
                     // becomes 3996, which makes it end exactly at the page's end and cover the
                     // page tail.
                     vek::store_u16(c.pg.bytes, d, std::uint16_t(vek::page_size - d));
                     return true;
                 }});
    v.push_back({"ix-entries", target::ipage, where::first_leaf, "directory entries one above 3997 / (minkey + 2) + 1",
                 [](ctx& c) {
                     if (!need_node(c)) return false;
                     // The table index has its own minimum key length, known from its root vector;
                     // the meta root, and a file without a table index, use 10.
                     const bool table = c.pageno != meta_root_page && c.r.index_root;
                     const std::uint16_t minkey = table ? c.r.rv_minkey : 10;
                     // The limit is 3997 / (minkey + 2) + 1, and adding 2 instead of 1 gives the
                     // first count above it. For a minkey of 10 the division gives 333, the limit
                     // is 334 and 335 is stored.
                     vek::store_u16(c.pg.bytes, ixdir(c) + ckdir_entries_at, std::uint16_t(3997 / (minkey + 2) + 2));
                     return true;
                 }});

    const struct {
        const char* name;
        const char* help;
        bool (*fn)(ctx&, std::size_t entry, std::size_t rec);
    } cases[] = {
        {"ix-recoff", "key N's offset 4090",
         [](ctx& c, std::size_t e, std::size_t) { return vek::store_u16(c.pg.bytes, e, 4090), true; }},
        {"ix-reclen", "key N's record length 3 (below minkey)",
         [](ctx& c, std::size_t, std::size_t r) { return vek::store_u16(c.pg.bytes, r, 3), true; }},
        {"ix-overlap", "key N + 1 points at key N's record",
         [](ctx& c, std::size_t, std::size_t r) {
             std::size_t next;
             // N is passed without subtracting 1, which makes it the index of the key after key N:
             // by default the second key is pointed at the first key's record. The last key has no
             // successor and the request fails.
             if (!ixentry(c, std::size_t(c.arg(0, 1)), next)) return false;
             vek::store_u16(c.pg.bytes, next, std::uint16_t(r));
             return true;
         }},
        {"ix-keynull", "null indicator 2 in key N's first nullable key part",
         [](ctx& c, std::size_t, std::size_t r) {
             const vek::col_desc* d;
             std::size_t p;
             if (!key_part_of(c, r, [](const vek::col_desc& x) { return x.nullable == vek::col_nullable; },
                              "the key has no nullable part", d, p))
                 return false;
             // The indicator follows the length byte of a variable part.
             c.pg.bytes[p + (vek::is_variable_type(d->type) ? 1 : 0)] = 2;
             return true;
         }},
        {"ix-varlen", "length byte of key N's first variable key part one above the part's length",
         [](ctx& c, std::size_t, std::size_t r) {
             const vek::col_desc* d;
             std::size_t p;
             if (!key_part_of(c, r, [](const vek::col_desc& x) { return vek::is_variable_type(x.type); },
                              "the key has no variable part (-k vertical has one)", d, p))
                 return false;
             // The length is a single byte, so one above a maximum of 255 could not be stored; a
             // maximum of 20 gives 21.
             if (d->length.clen() >= 255) return c.fail("the variable key part's length is 255 or more");
             c.pg.bytes[p] = std::uint8_t(d->length.clen() + 1);
             return true;
         }},
    };
    for (const auto& k : cases)
        v.push_back({k.name, target::ipage, where::first_leaf, k.help, [fn = k.fn](ctx& c) {
                         std::size_t e;
                         // N counts from 1 and the directory from 0. The record's offset is then
                         // read from the entry, so both reach the function together.
                         if (!ixentry(c, std::size_t(c.arg(0, 1) - 1), e)) return false;
                         return fn(c, e, vek::load_u16(c.pg.bytes, e));
                     }});
}

// --- the agreement of the table and its index --------------------------------

// Key k (from 0) of a leaf of the table index: the page offsets of its
// directory entry and of its record, the record's length, and the node's
// directory and entry count. The record ends with the row's identifier.
struct leaf_key {
    std::size_t dir = 0, entry = 0, rec = 0;
    std::uint16_t len = 0, entries = 0;
    bool dummy = false;  // the node's last record is a dummy high key
};

// Stricter than ixentry: each length and offset is tested before it is used, as earlier requests
// may have changed the page. The callers rewrite identifiers or move records, and they need a leaf
// of the table index whose layout holds together.
bool table_leaf_key(ctx& c, std::size_t k, leaf_key& out) {
    if (!need_node(c)) return false;
    if (c.r.index_root == 0) return c.fail("the table has no index (-k none)");
    const auto nh = vek::load<vek::SQLI_NODEHDR>(c.pg.bytes, vek::idx_struct_offset);
    // The token names the root a node belongs to, so a leaf of another index in the same file is
    // refused.
    if (!(nh.node_type & vek::nt_leaf_bit) || nh.index_token() != c.r.index_root)
        return c.fail("index page " + std::to_string(c.pageno) + " is not a leaf of the table index");
    out.dir = ixdir(c);
    if (!vek::fits(out.dir, sizeof(vek::SQLI_CKDIR), vek::key_rec_end_limit))
        return c.fail("the key directory of index page " + std::to_string(c.pageno) + " runs past the page");
    const auto dir = vek::load<vek::SQLI_CKDIR>(c.pg.bytes, out.dir);
    out.entries = dir.entries;
    out.dummy = dir.dummy_hi_key == 1;
    if (!vek::fits(out.dir + ckdir_ptrs_at, 2 * std::size_t(out.entries), vek::key_rec_end_limit))
        return c.fail("the key directory of index page " + std::to_string(c.pageno) + " runs past the page");
    const std::string key = "key " + std::to_string(k + 1) + " of index page " + std::to_string(c.pageno);
    if (k >= out.entries)
        return c.fail("index page " + std::to_string(c.pageno) + " has no key " + std::to_string(k + 1));
    // A dummy high key stands last in the directory and is not a row's entry, so the kinds that
    // work on a row's key must not take it.
    if (out.dummy && k + 1 == out.entries) return c.fail(key + " is the dummy high key");
    out.entry = out.dir + ckdir_ptrs_at + 2 * k;
    out.rec = vek::load_u16(c.pg.bytes, out.entry);
    // The two length bytes must lie on the page before they can be read; the whole record is
    // tested afterwards with the length found.
    if (!vek::fits(out.rec, 2, vek::key_rec_end_limit)) return c.fail(key + " lies past the page");
    out.len = vek::load_u16(c.pg.bytes, out.rec);
    // The lower bound also protects rid_at, which subtracts the identifier's size from the length.
    if (out.len < sizeof(vek::SQLI_RECHDR) + sizeof(vek::SQLI_LKDT) ||
        !vek::fits(out.rec, out.len, vek::key_rec_end_limit))
        return c.fail(key + " is not a whole leaf record");
    return true;
}

// Page offset of the row identifier a leaf record ends with.
std::size_t rid_at(const leaf_key& k) { return k.rec + k.len - sizeof(vek::SQLI_LKDT); }

// Key N (from 1, default 1) of the leaf names the row of the key after it
// (before it, for the leaf's last key).
bool entry_names_other_row(ctx& c) {
    const std::size_t k = std::size_t(c.arg(0, 1) - 1);
    leaf_key own, other;
    if (!table_leaf_key(c, k, own)) return false;
    // The dummy high key is counted in the directory's entries, so it is taken off to get the keys
    // that name rows.
    const std::size_t live = own.entries - (own.dummy ? 1u : 0u);
    if (live < 2) return c.fail("the leaf has one key only: no other row's entry to take the identifier of");
    // With 5 keys and a dummy high key, N 5 has index 4, and 5 is not below 5, so index 3 is used.
    // At least two live keys are ensured above, so k - 1 cannot wrap.
    if (!table_leaf_key(c, k + 1 < live ? k + 1 : k - 1, other)) return false;
    // Only the identifier is copied and the key values keep their order. Two entries then name one
    // row, and the row that key N belonged to is no longer named by it.
    vek::store_u32(c.pg.bytes, rid_at(own), vek::load_u32(c.pg.bytes, rid_at(other)));
    return true;
}

// The identifier of the home slot of the first deleted row: the data file's
// first free slot.
bool first_free_slot(ctx& c, std::uint32_t& rid) {
    // The data file is opened a second time here, because the page in the context belongs to the
    // index file. It shows the changes that earlier requests made to the data file.
    if (c.o.delete_pct == 0) return c.fail("there is no deleted row: ix-dangling needs -d");
    page_file f;
    std::string err;
    if (f.open(c.r.dat_path, err)) return c.fail(err);
    vek::page pg;
    // Page 0 and the free space control pages are passed over, since their slots belong to control
    // records and not to rows.
    for (std::uint32_t n = 1; n < c.r.dat_pages; ++n) {
        if (vek::is_fscr_page(n)) continue;
        if (f.read_page(n, pg, err)) return c.fail(err);
        const std::uint16_t count =
            std::min<std::uint16_t>(vek::data_page_header(pg.bytes).slot_count, vek::max_slot_count);
        for (std::uint32_t s = 0; s < count; ++s)
            if (vek::slot_entry(pg.bytes, s) == vek::slot_free) {
                rid = vek::make_rid(n, s);
                // A nonzero result of close is an error, so the identifier is handed over only
                // when the file was closed properly.
                return f.close(err) ? c.fail(err) : true;
            }
    }
    return c.fail("no row was deleted (a larger -d or -n deletes some)");
}

bool entry_names_free_slot(ctx& c) {
    leaf_key own;
    std::uint32_t rid;
    // The leaf key is examined first, and the data file is searched only when that succeeds; `rid`
    // has a value only after both.
    if (!table_leaf_key(c, std::size_t(c.arg(0, 1) - 1), own) || !first_free_slot(c, rid)) return false;
    vek::store_u32(c.pg.bytes, rid_at(own), rid);
    return true;
}

// Key N (from 1, default 1) removed from the leaf: the other records laid
// out again in directory order after the shortened directory, the free
// space, the free block and the counts following. The last key of a leaf
// below the root stays: the level above holds its key as the separator.
bool drop_entry(ctx& c) {
    // An N of 0 wraps to a huge index here, which table_leaf_key refuses along with numbers above
    // the entry count.
    const std::size_t k = std::size_t(c.arg(0, 1) - 1);
    leaf_key drop;
    if (!table_leaf_key(c, k, drop)) return false;
    auto nh = vek::load<vek::SQLI_NODEHDR>(c.pg.bytes, vek::idx_struct_offset);
    // A root that is a leaf has no level above it, so there the last key may go as well.
    if (!(nh.node_type & vek::nt_root_bit) && k + 1 == drop.entries)
        return c.fail("key " + std::to_string(k + 1) + " is the leaf's last: the level above holds it as a separator");
    const std::uint16_t dirlen = vek::load_u16(c.pg.bytes, drop.dir);
    if (dirlen < sizeof(vek::SQLI_CKDIR) + 2 * std::size_t(drop.entries) ||
        !vek::fits(drop.dir, dirlen, vek::key_rec_end_limit))
        return c.fail("the key directory length of index page " + std::to_string(c.pageno) + " does not fit it");
    // The records are gathered in a buffer before the page is touched, because their new places
    // overlap the old ones. A failure in this loop therefore leaves the page as it was.
    std::vector<std::uint8_t> recs;
    std::vector<std::uint16_t> lens;
    std::size_t old_end = drop.dir + dirlen;  // the end of the bytes in use
    for (std::size_t i = 0; i < drop.entries; ++i) {
        leaf_key r;
        // table_leaf_key refuses the dummy high key, but the record must move with the others, so
        // its bounds are tested here and its bytes are copied as they are.
        if (drop.dummy && i + 1 == drop.entries) {  // a dummy high key: its record, unread
            r.rec = vek::load_u16(c.pg.bytes, drop.dir + ckdir_ptrs_at + 2 * i);
            r.len = vek::fits(r.rec, 2, vek::key_rec_end_limit) ? vek::load_u16(c.pg.bytes, r.rec) : 0;
            if (!vek::fits(r.rec, r.len, vek::key_rec_end_limit) || r.len == 0)
                return c.fail("the dummy high key of index page " + std::to_string(c.pageno) + " lies past the page");
        } else if (!table_leaf_key(c, i, r)) {
            return false;
        }
        // The dropped record counts too, so that its old bytes are cleared below if it lay last.
        old_end = std::max(old_end, r.rec + r.len);
        if (i == k) continue;
        recs.insert(recs.end(), c.pg.bytes.begin() + std::ptrdiff_t(r.rec),
                    c.pg.bytes.begin() + std::ptrdiff_t(r.rec + r.len));
        lens.push_back(r.len);
    }
    // The directory loses one entry of 2 bytes, so the records start 2 bytes earlier: a directory
    // at 100 of length 20 puts the first record at 118.
    const std::size_t first = drop.dir + dirlen - 2;  // where the first record goes
    // Records that do not overlap fit between the directory and the old end with room to spare.
    // More bytes than that mean that some were copied twice, and writing them would run past the
    // space in use.
    if (first + recs.size() > old_end)
        return c.fail("the key records of index page " + std::to_string(c.pageno) + " overlap");
    const auto entries = std::uint16_t(drop.entries - 1);
    vek::store_u16(c.pg.bytes, drop.dir, std::uint16_t(dirlen - 2));
    vek::store_u16(c.pg.bytes, drop.dir + ckdir_entries_at, entries);
    std::size_t at = first;
    for (std::size_t i = 0; i < entries; ++i) {
        // Each entry gets the running offset. With the first record at 118 and lengths 12 and 14,
        // the entries are 118 and 130, and `at` ends at 144, just past the last record.
        vek::store_u16(c.pg.bytes, drop.dir + ckdir_ptrs_at + 2 * i, std::uint16_t(at));
        at += lens[i];
    }
    std::copy(recs.begin(), recs.end(), c.pg.bytes.begin() + std::ptrdiff_t(first));
    // What lies between the new end and the old one is set to zero, so no bytes of moved or
    // dropped records are left in the free block.
    std::fill(c.pg.bytes.begin() + std::ptrdiff_t(at), c.pg.bytes.begin() + std::ptrdiff_t(old_end), std::uint8_t(0));
    nh.slot_count = entries;
    // The space gained is the record and its directory entry: dropping a record of 14 bytes adds
    // 16.
    nh.tot_free_sp = std::uint16_t(nh.tot_free_sp + 2 + drop.len);
    // The free block starts right after the last record; when the records reach the limit there is
    // none, and the pointer is 0.
    nh.free_sp_ptr = std::uint16_t(at < vek::key_rec_end_limit ? at : 0);
    vek::store(std::span(c.pg.bytes), vek::idx_struct_offset, nh);
    return true;
}

// Kinds that leave each file sound on its own (its verifier ends 0) and
// break only the agreement of the index with the table: N is the key of the
// leaf (from 1, default 1), default page the first leaf of the table index.
void add_agreement_kinds(kind_list& v) {
    v.push_back({"ix-rid", target::ipage, where::first_leaf,
                 "key N names key N + 1's row (the leaf's last key: N - 1's); each file sound",
                 entry_names_other_row});
    v.push_back({"ix-dangling", target::ipage, where::first_leaf,
                 "key N names the first deleted row's home slot, a free slot (needs -d); each file sound",
                 entry_names_free_slot});
    // The three kinds of this group rely on table_leaf_key, so they need a table index and refuse
    // pages of other indexes and nodes that are not leaves.
    v.push_back({"ix-drop", target::ipage, where::first_leaf,
                 "key N removed, the leaf kept whole (not the last of a leaf below the root); each file sound",
                 drop_entry});
}

}  // namespace

const std::vector<kind>& damage_kinds() {
    // Built once, at the first call, and not changed afterwards, so pointers into the list stay
    // valid. The order of the calls is the order of the help text. A name must be used once only,
    // as the look-up takes the first match.
    static const kind_list k = [] {
        kind_list v;
        add_page_kinds(v);
        add_data_page_kinds(v);
        add_control_kinds(v);
        add_description_kinds(v);
        add_cut_kinds(v);
        add_row_kinds(v);
        add_free_map_kinds(v);
        add_node_kinds(v);
        add_root_kinds(v);
        add_key_kinds(v);
        add_agreement_kinds(v);
        return v;
    }();
    return k;
}

}  // namespace vekgen
