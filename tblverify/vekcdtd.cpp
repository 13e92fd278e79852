// SPDX-License-Identifier: Apache-2.0
// Loading the table directory record (page 0, slot 2) and the table
// description it names, through any pointer records, before the page walk.
#include <set>

#include "vekchdx.hpp"
#include "vekchmsg.hpp"
#include "vektblverify.hpp"

namespace vektbl {

using namespace vek;

namespace {

// Both records are placed against the usable area of a sound page.
constexpr std::uint32_t area = psize;  // 4020

// Reads page `datpage` for the loaders; false after a read failure, which
// is reported and ends the run before the walk.
bool read_page_by_number(std::uint8_t* buf) {
    g.vektblverify_rc = vekchdx_read_pg(g.dat, buf, g.datpage, rt_table_page, g.nextline);
    if (g.vektblverify_rc != -2) return true;
    g.pagecnt = 0;
    ++g.errorpage;
    vekchd_putout(g.nextline);
    g.vektblverify_rc = -12;
    return false;
}

void fault(const char* m) {
    line_page(m);
    report();
}

// Pages in the data file, the bound of a pointer chain.
std::uint64_t file_pages() {
    const off_t here = ftello(g.dat);
    std::uint64_t pages = 0;
    if (fseeko(g.dat, 0, SEEK_END) == 0) {
        const off_t end = ftello(g.dat);
        if (end > 0) pages = (std::uint64_t(end) + page_size - 1) / page_size;
    }
    fseeko(g.dat, here < 0 ? 0 : here, SEEK_SET);
    return pages;
}

}  // namespace

void vekcdtdr() {
    g.datpage = 0;
    g.dumpsrc = g.page.data();
    if (!read_page_by_number(g.page.data())) return;
    const cbytes pg = g.page.bytes;
    if (load_u16(pg, 0) != page_begoff) return fault(msg::bad_begoff);
    const dms_pagehdr h = data_page_header(pg);
    const std::uint16_t off = slot_entry(pg, 2);
    if (off == slot_free) return fault(msg::tdir_missing);
    if (off <= h.free_blk_ptr) return fault(msg::tdir_free_blk);
    if (std::int16_t(off) > std::int32_t(area) || std::int16_t(off) <= 0) return fault(msg::tdir_offset);
    if (std::uint32_t(off) + sizeof(dms_rechdr) > area) return fault(msg::tdir_exceeds);
    const auto rh = load<dms_rechdr>(pg, record_offset(off));
    if (rh.rec_length > area || rh.rec_length != tdir_rec_length) return fault(msg::tdir_length);
    if (std::uint32_t(off) + rh.rec_length > area) return fault(msg::tdir_exceeds);
    std::memcpy(g.dirbuf.data(), pg.data() + record_offset(off) + sizeof(dms_rechdr), g.dirbuf.size());
}

void vekcdtds() {
    g.dumpsrc = g.descrec.data();
    const cbytes pg = g.descrec.bytes;
    std::uint32_t rid = load_u32(g.dirbuf.data() + tdir_body::recid + 4 * std::size_t(g.dtoken));
    g.datpage = rid_page(rid);
    const std::uint64_t max_steps = file_pages();
    std::set<std::uint32_t> visited{rid};
    std::uint16_t off = 0;
    for (std::uint64_t steps = 0;; ++steps) {
        if (!read_page_by_number(g.descrec.data())) return;
        if (load_u16(pg, 0) != page_begoff) return fault(msg::bad_begoff);
        const dms_pagehdr h = data_page_header(pg);
        off = slot_entry(pg, rid_slot(rid));  // the slot is not compared with the slot count
        if (off == slot_free) return fault(msg::tdesc_missing);
        if (off <= h.free_blk_ptr) return fault(msg::tdesc_free_blk);
        if (std::int16_t(off) > std::int32_t(area) || std::int16_t(off) <= 0) return fault(msg::tdesc_offset);
        if (std::uint32_t(off) + 8 > area) return fault(msg::tdesc_exceeds);
        if (pg[record_offset(off)] != rt_pointer) break;
        // A pointer record: follow it, but never round a loop nor further
        // than the file has pages. The fault names the page of the pointer.
        rid = load_u32(pg.data() + record_offset(off) + sizeof(dms_rechdr));
        if (!visited.insert(rid).second) return fault(msg::tdesc_circular);
        if (steps + 1 > max_steps) return fault(msg::tdesc_too_long);
        g.datpage = rid_page(rid);
    }
    const auto rh = load<dms_rechdr>(pg, record_offset(off));
    const std::uint32_t numcols = pg[record_offset(off) + sizeof(dms_rechdr) + tdesc_body::numcols];
    if (rh.rec_length > area || rh.rec_length != tdesc_rec_length(numcols)) return fault(msg::tdesc_length);
    if (std::uint32_t(off) + rh.rec_length > area) return fault(msg::tdesc_exceeds);
    std::memmove(g.descrec.data(), pg.data() + record_offset(off) + sizeof(dms_rechdr),
                 rh.rec_length - sizeof(dms_rechdr));
    for (std::uint32_t i = 0; i < numcols; ++i) {
        g.columns.push_back(load<col_desc>(g.descrec.bytes, tdesc_column_offset(i)));
        g.plan.push_back(plan_column(g.columns.back()));
    }
    g.quick = plan_quick(g.plan);
    g.descread = 1;
}

}  // namespace vektbl
