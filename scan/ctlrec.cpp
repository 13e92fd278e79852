// Control record checks: the four records of page 0 and the free space
// control records. Within one record only the first fault is reported; the
// others are corrected silently. While a page is being emptied, the checks
// also recompute its free space figures (rebuild accounting).
#include "vekscan.hpp"

namespace vekscan {

namespace {

constexpr std::int32_t psize = vek::psize;

// Reports the first fault of one record; later faults of the same record
// are corrected without a message.
class first_fault {
public:
    explicit first_fault(const char* fmt) : fmt_(fmt) {}
    // Returns a failed report's negative result, else 0.
    std::int16_t note(char letter) {
        if (noted_) return 0;
        noted_ = true;
        return vek_error_letter(fmt_, letter);
    }
    bool noted() const { return noted_; }

private:
    const char* fmt_;
    bool noted_ = false;
};

bool rebuild_accounting() { return (glob.p_status & ps_listed) && !(glob.req_flag & rf_keep_records); }

struct free_space {
    vek::bytes pg;
    std::uint16_t tot() const { return vek::load_u16(pg, off::tot_free_sp); }
    std::uint16_t blk() const { return vek::load_u16(pg, off::free_blk_ptr); }
    void set_tot(std::int32_t v) { vek::store_u16(pg, off::tot_free_sp, std::uint16_t(v)); }
    void set_blk(std::int32_t v) { vek::store_u16(pg, off::free_blk_ptr, std::uint16_t(v)); }
    // Lowers the free space bound below a record at block offset `o`.
    void below(std::int32_t o) {
        if (blk() >= o) set_blk(o - 1);
    }
};

#define VEK_NOTE(ff, letter)                              \
    do {                                                  \
        if (std::int16_t r_ = (ff).note(letter)) return r_; \
    } while (0)

// Corrects the type and length in the header of the record at page offset
// `rec`, noting the first wrong one under its letter.
std::int16_t check_rechdr(first_fault& ff, vek::bytes pg, std::size_t rec, std::uint8_t type, char type_letter,
                          std::uint16_t length, char length_letter) {
    if (pg[rec + off::rec_type] != type) {
        VEK_NOTE(ff, type_letter);
        pg[rec + off::rec_type] = type;
    }
    if (vek::load_u16(pg, rec + off::rec_length) != length) {
        VEK_NOTE(ff, length_letter);
        vek::store_u16(pg, rec + off::rec_length, length);
    }
    return 0;
}

}  // namespace

std::int16_t fscr(std::uint8_t* dptr) {
    vek::bytes pg = page_span(dptr);
    first_fault ff(msg::fscr);
    const bool on_page0 = glob.pnum == 0;
    const std::uint32_t slot = on_page0 ? 1 : 0;
    const std::uint16_t where = on_page0 ? vek::fscr0_block_offset : vek::fscr_block_offset;

    if (vek::slot_entry(pg, slot) != where) {
        VEK_NOTE(ff, on_page0 ? 'a' : 'b');
        vek::set_slot_entry(pg, slot, where);
    }
    const std::size_t rec = vek::record_offset(where);
    if (std::int16_t r = check_rechdr(ff, pg, rec, vek::rt_control, 'c', vek::fscr_rec_length, 'd')) return r;
    const std::size_t ent = rec + offsetof(vek::dms_fscr, free_sp_ent);
    const bool acct = rebuild_accounting();
    if (acct) {
        vek::store_u16(pg, ent, on_page0 ? vek::page0_free_first : vek::fscr_page_free);
        for (std::size_t i = 1; i < 500; ++i) vek::store_u16(pg, ent + 2 * i, vek::psize);
        free_space fs{pg};
        fs.set_tot(on_page0 ? psize - 1040 : psize - 1006);
        fs.set_blk(where - 1);
    } else {
        for (std::size_t i = 0; i < 500; ++i) {
            if (vek::load_u16(pg, ent + 2 * i) > psize) {
                VEK_NOTE(ff, 'e');
                vek::store_u16(pg, ent + 2 * i, vek::psize);
            }
        }
    }
    return ff.noted() ? r_fscr_fault : 0;
}

std::int16_t page_0(std::uint8_t* dptr) {
    vek::bytes pg = page_span(dptr);
    const bool acct = rebuild_accounting();
    free_space fs{pg};
    const std::int32_t low = 2 * std::int32_t(vek::load_u16(pg, off::slot_count));

    // Data file header control record.
    first_fault dfh(msg::dfh);
    if (vek::slot_entry(pg, 0) != vek::dfh_block_offset) {
        VEK_NOTE(dfh, 'a');
        vek::set_slot_entry(pg, 0, vek::dfh_block_offset);
    }
    const std::size_t h = vek::record_offset(vek::dfh_block_offset);
    if (std::int16_t r = check_rechdr(dfh, pg, h, vek::rt_control, 'b', vek::dfh_rec_length, 'c')) return r;
    const std::size_t pc = h + offsetof(vek::dms_dfh_rec, page_count);
    if (vek::load_u32(pg, pc) != glob.last_p + 1) {
        VEK_NOTE(dfh, 'd');
        vek::store_u32(pg, pc, glob.last_p + 1);
    }
    if (acct) {
        fs.set_tot(fs.tot() - 34);
        fs.set_blk(psize - 33);
    }

    // Free space control record.
    std::int16_t r = fscr(dptr);
    if (r < 0) return r;
    const bool fs_fault = r == r_fscr_fault;

    // Table directory.
    first_fault dir(msg::tdir);
    bool dir_position = false;
    const std::int32_t d = vek::load_i16(pg.data() + vek::slot_entry_offset(2));
    if (d > std::int32_t(vek::tdir_max_offset) || d < low) {
        dir_position = true;
        VEK_NOTE(dir, 'a');
    } else {
        const std::size_t t = vek::record_offset(std::uint16_t(d));
        const std::size_t body = t + offsetof(vek::dms_tdir_rec, header);
        if ((r = check_rechdr(dir, pg, t, vek::rt_user, 'b', vek::tdir_rec_length, 'c'))) return r;
        if (pg[body] != 0) {
            VEK_NOTE(dir, 'd');
            pg[body] = 0;
        }
        if (pg[body + 1] != 1) {
            VEK_NOTE(dir, 'e');
            pg[body + 1] = 1;
        }
        const std::size_t mf = t + offsetof(vek::dms_tdir_rec, metaflg);
        const std::size_t mt = t + offsetof(vek::dms_tdir_rec, metatok);
        const std::uint16_t metaflg = vek::load_u16(pg, mf);
        if (glob.req_flag & rf_meta_required) {
            if (metaflg != 1) {
                VEK_NOTE(dir, 'f');
                vek::store_u16(pg, mf, 1);
            }
        } else if (metaflg > 1) {
            VEK_NOTE(dir, 'g');
            vek::store_u16(pg, mf, 0);
            vek::store_u32(pg, mt, vek::no_meta_index);
        }
        const std::size_t rid = t + offsetof(vek::dms_tdir_rec, recid);
        if (vek::load_u32(pg, rid) != vek::tdesc_rid0) {
            VEK_NOTE(dir, 'h');
            vek::store_u32(pg, rid, vek::tdesc_rid0);
        }
        for (std::size_t i = 1; i < 16; ++i) {
            if (vek::load_u32(pg, rid + 4 * i) != vek::absent_table_rid) {
                VEK_NOTE(dir, 'i');
                vek::store_u32(pg, rid + 4 * i, vek::absent_table_rid);
            }
        }
        if (acct) {
            fs.set_tot(fs.tot() - 78);
            fs.set_blk(d - 1);
        }
    }

    // Table description, or a pointer to it.
    first_fault desc(msg::tdesc);
    const std::uint16_t e3 = vek::slot_entry(pg, 3);
    if (vek::slot_has_record(e3)) {
        const std::int32_t o = std::int16_t(e3);
        if (o > std::int32_t(vek::tdesc_max_offset) || o < low) {
            VEK_NOTE(desc, 'a');
        } else {
            const std::size_t t = vek::record_offset(std::uint16_t(o));
            const std::uint8_t type = pg[t + off::rec_type];
            const std::uint16_t len = vek::load_u16(pg, t + off::rec_length);
            if (type & vek::rt_control) {
                VEK_NOTE(desc, 'f');
            } else if (type & vek::rt_pointer) {
                if (len != vek::pointer_rec_length) {
                    VEK_NOTE(desc, 'd');
                } else {
                    const std::uint32_t target = vek::load_u32(pg, t + off::rec_body);
                    glob.tdesc_page = vek::rid_page(target);
                    glob.tdesc_slot_i = std::uint8_t(vek::rid_slot(target));
                    if (glob.tdesc_page > glob.last_p) {
                        VEK_NOTE(desc, 'e');
                    } else if (acct) {
                        fs.set_tot(fs.tot() - 10);
                        fs.below(o);
                    }
                }
            } else if (type == vek::rt_user && acct) {
                // The record and its slot entry must fit in what is left.
                if (len + 2 > fs.tot()) {
                    VEK_NOTE(desc, 'b');
                } else {
                    fs.set_tot(fs.tot() - (len + 2));
                    fs.below(o);
                    const std::size_t body = t + offsetof(vek::dms_tdesc_rec, header);
                    if (pg[body] != 0) {
                        VEK_NOTE(desc, 'c');
                        pg[body] = 0;
                    }
                }
            }
        }
    }

    const bool dir_ctl = dfh.noted() || dir.noted();
    const bool needs_repair = dir_position || desc.noted();
    if (needs_repair && (glob.p_status & ps_listed)) {
        if (dir_position) vek::set_slot_entry(pg, 2, vek::slot_discarded);
        if (desc.noted()) vek::set_slot_entry(pg, 3, vek::slot_discarded);
    }
    if (needs_repair) return r_needs_repair;
    if (fs_fault) return r_fscr_fault;
    if (dir_ctl) return r_ctl_corrected;
    return 0;
}

}  // namespace vekscan
