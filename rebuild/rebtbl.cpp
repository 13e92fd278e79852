// SPDX-License-Identifier: Apache-2.0
// The table rebuild: every damaged page is rewritten with its lost rows as
// free slots, then every pointer record to a lost row is removed.
#include "rebmsg.hpp"
#include "vekrebuild.hpp"

namespace reb {

using namespace vek;

namespace {

constexpr std::uint16_t min_charge = 14;               // bytes charged for any record
constexpr std::uint16_t max_rec_entry = psize - 4;     // room for the record header

// The free space figure, kept within 0 .. psize.
std::uint16_t less_space(std::uint16_t free, std::uint32_t charge) {
    return charge >= free ? 0 : std::uint16_t(free - charge);
}

// Rewrites the damaged page held in `buf` (page `cur_pg`).
void rebuild_page(page& buf, std::uint32_t cur_pg, std::uint32_t tot_page) {
    const bytes b(buf.bytes);
    auto h = buf.header();
    h.pagelsn = lsn_emptied;
    buf.set_header(h);
    store(b, tail_offset, lsn_emptied);

    auto dh = data_page_header(b);
    std::uint16_t free = less_space(psize, 2u * dh.slot_count);
    for (std::uint32_t s = 0; s < dh.slot_count && s < slot_loop_limit; ++s) {
        const std::uint16_t entry = slot_entry(b, s);
        if (entry == slot_discarded) {
            set_slot_entry(b, s, slot_free);
        } else if (entry != slot_free && std::int16_t(entry) > 0 && entry <= max_rec_entry && free != 0) {
            const std::uint16_t len = load_u16(b, record_offset(entry) + offsetof(dms_rechdr, rec_length));
            free = less_space(free, len < min_charge ? min_charge : len);
        }
    }
    dh.tot_free_sp = free;
    dh.free_blk_ptr = dh.slot_count == 0 ? std::uint16_t(psize - 1) : std::uint16_t(2 * dh.slot_count - 1);
    set_data_page_header(b, dh);

    if (cur_pg == 0) {
        const std::uint16_t entry = slot_entry(b, 0);
        if (std::int16_t(entry) > 0 && entry <= max_rec_entry)
            store_u32(b, record_offset(entry) + offsetof(dms_dfh_rec, page_count), tot_page);
    }
}

// Frees the slot of a pointer record whose row is lost.
void free_pointer(page& buf, std::uint32_t slot) {
    const bytes b(buf.bytes);
    set_slot_entry(b, slot, slot_free);
    auto dh = data_page_header(b);
    const std::uint32_t grown = std::uint32_t(dh.tot_free_sp) + min_charge;
    dh.tot_free_sp = grown > psize ? 0 : std::uint16_t(grown);
    const std::uint16_t low = std::uint16_t(2 * dh.slot_count - 1);
    if (dh.free_blk_ptr < low || dh.free_blk_ptr > max_free_blk_ptr) dh.free_blk_ptr = low;
    set_data_page_header(b, dh);
    // A page that keeps its checksum-form tail must keep a checksum that
    // matches, or every reader would take the changed page for a torn one.
    if (tail_is_checksum(b)) set_checksum_tail(b);
}

std::int16_t put(vek_fh table, std::uint32_t pg, const page& buf) {
    const std::int16_t rc = write_page(table, pg, buf);
    if (rc == 0) return 0;
    return rc == vek_short_write ? st_disk_full : st_table_io;
}

}  // namespace

std::int16_t recon_tbl(vek_fh table, const depary& errpg, const unmatch_list& unm, std::uint32_t tot_page) {
    // Pages that follow one another in the order they are rewritten come in
    // one read: each of them is read before the one before it is written,
    // which does not change it, and every other page is written before it
    // is read, as when each page is read at its turn.
    run_reader pages(table, tot_page);
    alignas(page_size) page alone;
    page* buf = nullptr;  // the page held
    std::uint32_t cur_pg = 0;

    const std::uint32_t listed = errpg.listed();
    for (std::uint32_t i = 0; i < listed; ++i) {
        cur_pg = std::uint32_t(errpg.Error_Page[i]);
        // The listed pages from this one on that follow it page after page.
        std::uint32_t span = 1;
        while (i + span < listed && span < run_pages &&
               std::uint32_t(errpg.Error_Page[i + span]) == cur_pg + span && cur_pg + span != 0)
            ++span;
        buf = pages.take(cur_pg, span, alone);
        if (!buf) return st_table_io;
        rebuild_page(*buf, cur_pg, tot_page);
        if (std::int16_t rc = put(table, cur_pg, *buf)) return rc;
    }
    pages.drop();

    // The pointer records come in page then slot order; the pages that hold
    // them come once each.
    const auto& nodes = unm.nodes;
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        const std::uint32_t pg = rid_page(nodes[k].unm_rid);
        if (!buf || pg != cur_pg) {
            if (buf)
                if (std::int16_t rc = put(table, cur_pg, *buf)) return rc;
            buf = nullptr;
            // The pages of the records from here on that follow this one page after page.
            std::uint32_t span = 1;
            for (std::size_t j = k + 1; j < nodes.size() && span < run_pages; ++j) {
                const std::uint32_t q = rid_page(nodes[j].unm_rid);
                if (q == pg + span - 1) continue;
                if (q != pg + span || q == 0) break;
                ++span;
            }
            buf = pages.take(pg, span, alone);
            if (!buf) return st_table_io;
            cur_pg = pg;
        }
        free_pointer(*buf, rid_slot(nodes[k].unm_rid));
    }

    if (buf) return put(table, cur_pg, *buf);
    return 0;
}

}  // namespace reb
