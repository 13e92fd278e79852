// SPDX-License-Identifier: Apache-2.0
// Control record checks: the four records of page 0 and the free space
// control records. Within one record only the first fault is reported; the
// others are corrected silently. While a page is being emptied, the checks
// also recompute its free space figures (rebuild accounting).
#include <type_traits>

#include "vekscan.hpp"

namespace vekscan {

namespace {

constexpr std::int32_t psize = vek::psize;

// The space a record takes from its page's free space: its bytes and its
// slot entry.
constexpr std::size_t slot_entry_size = vek::slot_entry_offset(1) - vek::slot_entry_offset(0);
constexpr std::int32_t taken(std::size_t record_size) { return std::int32_t(record_size + slot_entry_size); }
constexpr std::int32_t dfh_taken = taken(sizeof(vek::dms_dfh_rec));     // 34
constexpr std::int32_t fscr_taken = taken(sizeof(vek::dms_fscr));       // 1006
constexpr std::int32_t tdir_taken = taken(sizeof(vek::dms_tdir_rec));   // 78
constexpr std::int32_t pointer_taken = taken(vek::pointer_rec_length);  // 10
static_assert(dfh_taken == 34 && fscr_taken == 1006 && tdir_taken == 78 && pointer_taken == 10);

// The free space of an emptied page once its free space record is counted:
// on page 0 after the header and free space records (2980); on a page
// 500 x k after its free space record (`fscr_page_free`, 3014).
constexpr std::int32_t page0_free_after_fscr = psize - dfh_taken - fscr_taken;
static_assert(vek::fscr_page_free == psize - fscr_taken);
// The first entry of page 0's free space record also counts the directory.
static_assert(vek::page0_free_first == page0_free_after_fscr - tdir_taken);

static_assert(vek::dfh_rec_length == sizeof(vek::dms_dfh_rec) && vek::fscr_rec_length == sizeof(vek::dms_fscr) &&
              vek::tdir_rec_length == sizeof(vek::dms_tdir_rec));

constexpr std::size_t fscr_entries = std::extent_v<decltype(vek::dms_fscr::free_sp_ent)>;  // 500
constexpr std::size_t tdir_rids = std::extent_v<decltype(vek::dms_tdir_rec::recid)>;       // 16
static_assert(fscr_entries == vek::fscr_interval);

// The catalog fields of page 0 as they must be: the directory's record type
// and count (one table), its meta index flag (listed or none), and the
// description's record type.
constexpr std::uint8_t tdir_rectype = 0, tdir_count = 1, tdesc_rectype = 0;
constexpr std::uint16_t meta_listed = 1, meta_none = 0;

// Reports the first fault of one record; later faults of the same record
// are corrected without a message.
class first_fault {
public:
    first_fault(checked_page& page, const char* fmt) : page_(page), fmt_(fmt) {}
    // Reports the fault under `letter` if it is the record's first: the
    // failed report's negative result, else 0.
    std::int16_t note(char letter) {
        if (noted_) return 0;
        noted_ = true;
        return vek_error_letter(page_, fmt_, letter);
    }
    bool noted() const { return noted_; }

private:
    checked_page& page_;
    const char* fmt_;
    bool noted_ = false;
};

bool rebuild_accounting(const checked_page& page) {
    return (page.status & ps_listed) && !(glob.req_flag & rf_keep_records);
}

struct free_space {
    vek::bytes pg;
    std::uint16_t tot() const { return vek::load_u16(pg, off::tot_free_sp); }
    std::uint16_t blk() const { return vek::load_u16(pg, off::free_blk_ptr); }
    void set_tot(std::int32_t v) { vek::store_u16(pg, off::tot_free_sp, std::uint16_t(v)); }
    void set_blk(std::int32_t v) { vek::store_u16(pg, off::free_blk_ptr, std::uint16_t(v)); }
    // Counts a record at block offset `o` taking `n` bytes of free space.
    void take(std::int32_t n, std::int32_t o) {
        set_tot(tot() - n);
        set_blk(o - 1);
    }
    // Counts a record at block offset `o` taking `n` bytes of free space,
    // lowering the free space bound below it.
    void take_below(std::int32_t n, std::int32_t o) {
        set_tot(tot() - n);
        if (blk() >= o) set_blk(o - 1);
    }
};

// Corrects the type and length in the header of the record at page offset
// `rec`, noting the first wrong one under its letter.
std::int16_t check_rechdr(first_fault& ff, vek::bytes pg, std::size_t rec, std::uint8_t type, char type_letter,
                          std::uint16_t length, char length_letter) {
    if (pg[rec + off::rec_type] != type) {
        if (std::int16_t r = ff.note(type_letter)) return r;
        pg[rec + off::rec_type] = type;
    }
    if (vek::load_u16(pg, rec + off::rec_length) != length) {
        if (std::int16_t r = ff.note(length_letter)) return r;
        vek::store_u16(pg, rec + off::rec_length, length);
    }
    return 0;
}

// What the checks of page 0's records share: the page, whether its free space
// figures are being recomputed, and the lowest block offset its slot
// directory leaves for a record.
struct page0_check {
    checked_page& page;
    bool acct;
    free_space fs;
    std::int32_t low;
};

// Slot 0: the data file header control record, whose page count is the file's.
std::int16_t check_dfh(page0_check& c, first_fault& ff) {
    const vek::bytes pg = c.page.pg;
    if (vek::slot_entry(pg, 0) != vek::dfh_block_offset) {
        if (std::int16_t r = ff.note('a')) return r;
        vek::set_slot_entry(pg, 0, vek::dfh_block_offset);
    }
    const std::size_t h = vek::record_offset(vek::dfh_block_offset);
    if (std::int16_t r = check_rechdr(ff, pg, h, vek::rt_control, 'b', vek::dfh_rec_length, 'c')) return r;
    const std::size_t pc = h + offsetof(vek::dms_dfh_rec, page_count);
    if (vek::load_u32(pg, pc) != glob.last_p + 1) {
        if (std::int16_t r = ff.note('d')) return r;
        vek::store_u32(pg, pc, glob.last_p + 1);
    }
    if (c.acct) c.fs.take(dfh_taken, vek::dfh_block_offset);
    return 0;
}

// The directory's fields after its record header: one table, the meta index
// listed (required or not), the description in slot 3 of page 0 and no other
// table.
std::int16_t check_tdir_fields(first_fault& ff, vek::bytes pg, std::size_t body) {
    if (pg[body + vek::tdir_body::rectype] != tdir_rectype) {
        if (std::int16_t r = ff.note('d')) return r;
        pg[body + vek::tdir_body::rectype] = tdir_rectype;
    }
    if (pg[body + vek::tdir_body::count] != tdir_count) {
        if (std::int16_t r = ff.note('e')) return r;
        pg[body + vek::tdir_body::count] = tdir_count;
    }
    const std::size_t mf = body + vek::tdir_body::metaflg;
    const std::uint16_t metaflg = vek::load_u16(pg, mf);
    if (glob.req_flag & rf_meta_required) {
        if (metaflg != meta_listed) {
            if (std::int16_t r = ff.note('f')) return r;
            vek::store_u16(pg, mf, meta_listed);
        }
    } else if (metaflg > meta_listed) {
        if (std::int16_t r = ff.note('g')) return r;
        vek::store_u16(pg, mf, meta_none);
        vek::store_u32(pg, body + vek::tdir_body::metatok, vek::no_meta_index);
    }
    const std::size_t rid = body + vek::tdir_body::recid;
    if (vek::load_u32(pg, rid) != vek::tdesc_rid0) {
        if (std::int16_t r = ff.note('h')) return r;
        vek::store_u32(pg, rid, vek::tdesc_rid0);
    }
    for (std::size_t i = 1; i < tdir_rids; ++i) {
        const std::size_t at = rid + sizeof(std::uint32_t) * i;
        if (vek::load_u32(pg, at) != vek::absent_table_rid) {
            if (std::int16_t r = ff.note('i')) return r;
            vek::store_u32(pg, at, vek::absent_table_rid);
        }
    }
    return 0;
}

// Slot 2: the table directory. `misplaced` is set when its slot entry points
// where the directory cannot lie; the record is then not read.
std::int16_t check_tdir(page0_check& c, first_fault& ff, bool& misplaced) {
    const vek::bytes pg = c.page.pg;
    const std::int32_t d = std::int16_t(vek::slot_entry(pg, 2));
    if (d > std::int32_t(vek::tdir_max_offset) || d < c.low) {
        misplaced = true;
        return ff.note('a');
    }
    const std::size_t t = vek::record_offset(std::uint16_t(d));
    if (std::int16_t r = check_rechdr(ff, pg, t, vek::rt_user, 'b', vek::tdir_rec_length, 'c')) return r;
    if (std::int16_t r = check_tdir_fields(ff, pg, t + off::rec_body)) return r;
    if (c.acct) c.fs.take(tdir_taken, d);
    return 0;
}

// A pointer record in slot 3, at block offset `o` and page offset `t`: it
// gives the description's place to the run; the place must lie in the file.
std::int16_t check_tdesc_pointer(page0_check& c, first_fault& ff, std::int32_t o, std::size_t t) {
    const vek::bytes pg = c.page.pg;
    if (vek::load_u16(pg, t + off::rec_length) != vek::pointer_rec_length) return ff.note('d');
    const std::uint32_t target = vek::load_u32(pg, t + off::rec_body);
    glob.tdesc_page = vek::rid_page(target);
    glob.tdesc_slot_i = std::uint8_t(vek::rid_slot(target));
    if (glob.tdesc_page > glob.last_p) return ff.note('e');
    if (c.acct) c.fs.take_below(pointer_taken, o);
    return 0;
}

// The description itself in slot 3, counted in the free space of an emptied
// page: it must fit in what is left.
std::int16_t check_tdesc_record(page0_check& c, first_fault& ff, std::int32_t o, std::size_t t) {
    const vek::bytes pg = c.page.pg;
    const std::int32_t n = taken(vek::load_u16(pg, t + off::rec_length));
    if (n > c.fs.tot()) return ff.note('b');
    c.fs.take_below(n, o);
    const std::size_t rectype = t + off::rec_body + vek::tdesc_body::rectype;
    if (pg[rectype] != tdesc_rectype) {
        if (std::int16_t r = ff.note('c')) return r;
        pg[rectype] = tdesc_rectype;
    }
    return 0;
}

// Slot 3: the table description, or a pointer record to it.
std::int16_t check_tdesc(page0_check& c, first_fault& ff) {
    const vek::bytes pg = c.page.pg;
    const std::uint16_t e3 = vek::slot_entry(pg, 3);
    if (!vek::slot_has_record(e3)) return 0;
    const std::int32_t o = std::int16_t(e3);
    if (o > std::int32_t(vek::tdesc_max_offset) || o < c.low) return ff.note('a');
    const std::size_t t = vek::record_offset(std::uint16_t(o));
    const std::uint8_t type = pg[t + off::rec_type];
    if (type & vek::rt_control) return ff.note('f');
    if (type & vek::rt_pointer) return check_tdesc_pointer(c, ff, o, t);
    if (type == vek::rt_user && c.acct) return check_tdesc_record(c, ff, o, t);
    return 0;
}

}  // namespace

std::int16_t fscr(checked_page& page) {
    const vek::bytes pg = page.pg;
    first_fault ff(page, msg::fscr);
    const bool on_page0 = page.pnum == 0;
    const std::uint32_t slot = on_page0 ? 1 : 0;
    const std::uint16_t where = on_page0 ? vek::fscr0_block_offset : vek::fscr_block_offset;

    if (vek::slot_entry(pg, slot) != where) {
        if (std::int16_t r = ff.note(on_page0 ? 'a' : 'b')) return r;
        vek::set_slot_entry(pg, slot, where);
    }
    const std::size_t rec = vek::record_offset(where);
    if (std::int16_t r = check_rechdr(ff, pg, rec, vek::rt_control, 'c', vek::fscr_rec_length, 'd')) return r;
    const std::size_t ent = rec + offsetof(vek::dms_fscr, free_sp_ent);
    constexpr std::size_t ent_size = sizeof(std::uint16_t);
    if (rebuild_accounting(page)) {
        vek::store_u16(pg, ent, on_page0 ? vek::page0_free_first : vek::fscr_page_free);
        for (std::size_t i = 1; i < fscr_entries; ++i) vek::store_u16(pg, ent + ent_size * i, vek::psize);
        free_space fs{pg};
        fs.set_tot(on_page0 ? page0_free_after_fscr : vek::fscr_page_free);
        fs.set_blk(where - 1);
    } else {
        for (std::size_t i = 0; i < fscr_entries; ++i) {
            if (vek::load_u16(pg, ent + ent_size * i) > psize) {
                if (std::int16_t r = ff.note('e')) return r;
                vek::store_u16(pg, ent + ent_size * i, vek::psize);
            }
        }
    }
    return ff.noted() ? r_fscr_fault : 0;
}

std::int16_t page_0(checked_page& page) {
    // Page 0's checks keep the table description's place for the run.
    if (std::int16_t r = probe_stop(page)) return r;
    page0_check c{page, rebuild_accounting(page), free_space{page.pg},
                  std::int32_t(vek::lowest_rec_offset(vek::load_u16(page.pg, off::slot_count)))};

    first_fault dfh(page, msg::dfh);
    if (std::int16_t r = check_dfh(c, dfh)) return r;

    const std::int16_t fs_result = fscr(page);
    if (fs_result < 0) return fs_result;

    first_fault dir(page, msg::tdir);
    bool dir_misplaced = false;
    if (std::int16_t r = check_tdir(c, dir, dir_misplaced)) return r;

    first_fault desc(page, msg::tdesc);
    if (std::int16_t r = check_tdesc(c, desc)) return r;

    // A directory out of place or a faulty description is discarded when
    // the page is repaired.
    const bool needs_repair = dir_misplaced || desc.noted();
    if (needs_repair && (page.status & ps_listed)) {
        if (dir_misplaced) vek::set_slot_entry(page.pg, 2, vek::slot_discarded);
        if (desc.noted()) vek::set_slot_entry(page.pg, 3, vek::slot_discarded);
    }
    if (needs_repair) return r_needs_repair;
    if (fs_result == r_fscr_fault) return r_fscr_fault;
    if (dfh.noted() || dir.noted()) return r_ctl_corrected;
    return 0;
}

}  // namespace vekscan
