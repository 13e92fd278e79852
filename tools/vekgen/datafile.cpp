// SPDX-License-Identifier: Apache-2.0
#include "datafile.hpp"

#include <algorithm>

namespace vekgen {
namespace {

// Writes the data page header fields that follow from the page's records.
void set_page_figures(vek::page& pg, std::uint16_t nslots, std::uint16_t low, std::uint32_t counted) {
    // Record offsets count down from vek::psize, so the free block ends one byte below `low`. A
    // further record also needs a 2 byte slot, hence the nslots + 1: with 10 slots and `low` at
    // 500 the largest record is 500 - 22 = 478 bytes. If the directory has closed the gap, the
    // figure is held at 0 instead of wrapping.
    vek::dms_pagehdr h{};
    h.slot_count = nslots;
    h.tot_free_sp = std::uint16_t(vek::psize - 2 * nslots - counted);
    h.free_blk_ptr = std::uint16_t(low - 1);
    const int largest = int(low) - 2 * (nslots + 1);
    h.max_rec_sz = std::uint16_t(largest < 0 ? 0 : largest);
    vek::set_data_page_header(pg.bytes, h);
}

}  // namespace

data_builder::data_builder(const options& o, const schema& s, page_file& f, results& res)
    : o_(o), s_(s), f_(f), res_(res) {
    // vek::psize stands for a page with nothing on it. close_page replaces the entry once the real
    // figure is known, so numbers never handed out keep this value.
    entries_.fill(vek::psize);
    entries0_.fill(vek::psize);
}

// Two limits apply, because short records count for more than they occupy: the bytes must fit
// between the slot directory and `low`, and the counted total must stay within the page. Without
// the second test, many records under 14 bytes could push `counted` so high that tot_free_sp
// wraps. A length of 0 asks for a slot alone.
bool data_builder::room(const open_page& p, std::size_t len) const {
    if (p.nslots >= vek::max_slot_count) return false;
    const std::size_t dir = 2 * (std::size_t(p.nslots) + 1);
    if (dir + len > p.low) return false;
    return dir + p.counted + (len ? counted_length(len) : 0) <= vek::psize;
}

// Records fill the page from its end downwards. The caller must have had ensure make room, since
// nothing is checked here. The result is the slot just used, which make_rid joins with the page
// number.
std::uint16_t data_builder::put(open_page& p, const std::uint8_t* rec, std::uint16_t len) {
    p.low = std::uint16_t(p.low - len);
    std::copy(rec, rec + len, p.pg.bytes.begin() + std::ptrdiff_t(vek::record_offset(p.low)));
    vek::set_slot_entry(p.pg.bytes, p.nslots, p.low);
    p.counted += counted_length(len);
    return p.nslots++;
}

std::uint16_t data_builder::put_free_slot(open_page& p) {
    vek::set_slot_entry(p.pg.bytes, p.nslots, vek::slot_free);
    return p.nslots++;
}

// Page 0 is left for finish, so the first number given is 1. On reaching 500 both open pages are
// closed first, since close_page indexes entries_ relative to the old group_; end_group then
// stores those entries, and only after that does group_ move. The caller gets 501.
std::int16_t data_builder::next_page(std::uint32_t& n, std::string& err) {
    n = ++last_;
    if (vek::is_fscr_page(n)) {
        // A new free space group starts: the pages of the old one are done.
        if (auto rc = close_page(home_, err)) return rc;
        if (auto rc = close_page(over_, err)) return rc;
        if (auto rc = end_group(err)) return rc;
        group_ = n;
        entries_.fill(vek::psize);
        entries_[0] = vek::fscr_page_free;
        n = ++last_;
    }
    return st_ok;
}

// Through next_page this may close the other open page too, so a caller that needs both must look
// again. A fresh page is not tested against `len`: the record has to fit an empty one.
std::int16_t data_builder::ensure(open_page& p, std::size_t len, std::string& err) {
    if (p.active && room(p, len)) return st_ok;
    if (auto rc = close_page(p, err)) return rc;
    std::uint32_t n;
    if (auto rc = next_page(n, err)) return rc;
    p.pg = vek::page{};
    p.no = n;
    p.nslots = 0;
    p.low = vek::psize;
    p.counted = 0;
    p.active = true;
    return st_ok;
}

std::int16_t data_builder::close_page(open_page& p, std::string& err) {
    if (!p.active) return st_ok;
    // Cleared first so that a second call does nothing, as when ensure closes a page and next_page
    // then tries the same one.
    p.active = false;
    set_page_figures(p.pg, p.nslots, p.low, p.counted);
    // Read back from the header, so the figures must be set before. Page 503 in group 500 fills
    // entry 3.
    entries_[p.no - group_] = vek::data_page_header(p.pg.bytes).tot_free_sp;
    seal_page(p.pg, p.no, vek::ft_data, o_);
    return f_.write_page(p.no, p.pg, err);
}

std::int16_t data_builder::end_group(std::string& err) {
    // The first group's record lies on page 0, which is written last, so its entries are only set
    // aside here. Later groups own the page at group_ and can be written at once.
    if (group_ == 0) {
        entries0_ = entries_;
        return st_ok;
    }
    vek::page pg;
    vek::dms_fscr fs{};
    fs.rec_hdr = {vek::rt_control, 0, vek::fscr_rec_length};
    for (std::size_t i = 0; i < 500; ++i) fs.free_sp_ent[i] = entries_[i];
    vek::store(std::span(pg.bytes), vek::record_offset(vek::fscr_block_offset), fs);
    vek::set_slot_entry(pg.bytes, 0, vek::fscr_block_offset);
    set_page_figures(pg, 1, vek::fscr_block_offset, vek::fscr_rec_length);
    seal_page(pg, group_, vek::ft_data, o_);
    return f_.write_page(group_, pg, err);
}

std::int16_t data_builder::start(std::string& err) {
    if (!o_.desc_pointer) return st_ok;
    std::vector<std::uint8_t> rec(vek::tdesc_rec_length(std::uint32_t(s_.cols.size())));
    if (auto rc = ensure(home_, rec.size(), err)) return rc;
    // Built in build_page0's form; only the place differs.
    vek::page tmp;
    // tdesc_page is still 0 here, so build_page0 takes its inline branch and puts the whole
    // description in slot 3, from where it is copied. Setting tdesc_page and tdesc_slot afterwards
    // switches the call in finish to the pointer form.
    build_page0(tmp, 0);
    const std::uint16_t off = vek::slot_entry(tmp.bytes, 3);
    std::copy_n(tmp.bytes.begin() + std::ptrdiff_t(vek::record_offset(off)), rec.size(), rec.begin());
    res_.tdesc_page = home_.no;
    res_.tdesc_slot = put(home_, rec.data(), std::uint16_t(rec.size()));
    return st_ok;
}

std::int16_t data_builder::add_row(std::vector<std::uint8_t>& rec, bool move, bool del, std::uint32_t& home,
                                   std::uint32_t& at, std::string& err) {
    const auto len = std::uint16_t(rec.size());
    // Deletion wins over `move`: the bytes of `rec` are not stored, and `home` and `at` both name
    // the free slot.
    if (del) {
        if (auto rc = ensure(home_, 0, err)) return rc;
        home = at = vek::make_rid(home_.no, put_free_slot(home_));
        return st_ok;
    }
    if (!move) {
        if (auto rc = ensure(home_, len, err)) return rc;
        home = at = vek::make_rid(home_.no, put(home_, rec.data(), len));
        return st_ok;
    }
    if (auto rc = ensure(home_, vek::pointer_rec_length, err)) return rc;
    if (auto rc = ensure(over_, len, err)) return rc;
    // The overflow page may have started a new free space group and closed
    // the home page; make sure the home page is still open.
    if (!home_.active)
        if (auto rc = ensure(home_, vek::pointer_rec_length, err)) return rc;
    // This changes the caller's buffer. The overflow record goes in before the pointer, because
    // the pointer carries its identifier in bytes 4 to 7.
    rec[0] = vek::rt_overflow;
    at = vek::make_rid(over_.no, put(over_, rec.data(), len));
    std::uint8_t ptr[vek::pointer_rec_length] = {vek::rt_pointer, 0, vek::pointer_rec_length, 0};
    vek::store_u32(ptr + 4, at);
    home = vek::make_rid(home_.no, put(home_, ptr, vek::pointer_rec_length));
    return st_ok;
}

void data_builder::build_page0(vek::page& pg, std::uint32_t metatok) {
    pg = vek::page{};
    std::uint32_t counted = 0;
    vek::dms_dfh_rec dfh{};
    dfh.rec_hdr = {vek::rt_control, 0, vek::dfh_rec_length};
    // Counts page 0 as well, so the final call must come after the last page number has been
    // handed out.
    dfh.page_count = last_ + 1;
    dfh.lsnFileCreation = page_lsn(o_.seed, 0xFE, 0);
    vek::store(std::span(pg.bytes), vek::record_offset(vek::dfh_block_offset), dfh);
    vek::set_slot_entry(pg.bytes, 0, vek::dfh_block_offset);
    counted += vek::dfh_rec_length;

    vek::set_slot_entry(pg.bytes, 1, vek::fscr0_block_offset);  // filled by finish
    counted += vek::fscr_rec_length;

    vek::dms_tdir_rec dir{};
    dir.rec_hdr = {vek::rt_user, 0, vek::tdir_rec_length};
    dir.header = {0, 1};
    dir.metaflg = 1;
    dir.metatok = metatok;
    dir.recid[0] = vek::tdesc_rid0;
    for (int t = 1; t < 16; ++t) dir.recid[t] = vek::absent_table_rid;
    vek::store(std::span(pg.bytes), vek::record_offset(vek::tdir_max_offset), dir);
    vek::set_slot_entry(pg.bytes, 2, vek::tdir_max_offset);
    counted += vek::tdir_rec_length;

    std::uint16_t low;
    if (o_.desc_pointer && res_.tdesc_page != 0) {
        low = vek::tdir_max_offset - vek::pointer_rec_length;
        std::uint8_t ptr[vek::pointer_rec_length] = {vek::rt_pointer, 0, vek::pointer_rec_length, 0};
        vek::store_u32(ptr + 4, vek::make_rid(res_.tdesc_page, res_.tdesc_slot));
        std::copy_n(ptr, sizeof ptr, pg.bytes.begin() + std::ptrdiff_t(vek::record_offset(low)));
        counted += counted_length(vek::pointer_rec_length);
    } else {
        const auto len = std::uint16_t(vek::tdesc_rec_length(std::uint32_t(s_.cols.size())));
        low = std::uint16_t(vek::tdir_max_offset - len);
        vek::dms_tdesc_rec d{};
        d.rec_hdr = {vek::rt_user, 0, len};
        d.header = {0, 0};
        d.numcols = std::uint8_t(s_.cols.size());
        const std::size_t at = vek::record_offset(low);
        vek::store(std::span(pg.bytes), at, d);
        std::uint16_t fixed_off = 0;
        for (std::size_t c = 0; c < s_.cols.size(); ++c) {
            vek::dms_tdesc_col col{s_.cols[c].desc, fixed_off};
            vek::store(std::span(pg.bytes), at + sizeof d + 8 * c, col);
            // Each column starts where the previous one ends, a nullable one taking an extra byte:
            // after a nullable column of 4 bytes at offset 0, the next starts at 5.
            fixed_off = std::uint16_t(fixed_off + vek::fixed_value_size(s_.cols[c].desc) +
                                      (s_.cols[c].desc.nullable == vek::col_nullable ? 1 : 0));
        }
        counted += len;
        if (!o_.desc_pointer) res_.tdesc_page = 0, res_.tdesc_slot = 3;
    }
    vek::set_slot_entry(pg.bytes, 3, low);
    set_page_figures(pg, 4, low, counted);
}

std::int16_t data_builder::finish(std::uint32_t metatok, std::string& err) {
    if (auto rc = close_page(home_, err)) return rc;
    if (auto rc = close_page(over_, err)) return rc;
    // Page 0's own entry belongs to the first group.
    vek::page pg;
    build_page0(pg, metatok);
    if (group_ == 0) entries0_ = entries_;
    else if (auto rc = end_group(err)) return rc;
    // Must follow the copy into entries0_, which would overwrite it. The free space record stored
    // next was already counted by build_page0, so the header figures stay right.
    entries0_[0] = vek::data_page_header(pg.bytes).tot_free_sp;
    vek::dms_fscr fs{};
    fs.rec_hdr = {vek::rt_control, 0, vek::fscr_rec_length};
    for (std::size_t i = 0; i < 500; ++i) fs.free_sp_ent[i] = entries0_[i];
    vek::store(std::span(pg.bytes), vek::record_offset(vek::fscr0_block_offset), fs);
    seal_page(pg, 0, vek::ft_data, o_);
    res_.dat_pages = last_ + 1;
    return f_.write_page(0, pg, err);
}

}  // namespace vekgen
