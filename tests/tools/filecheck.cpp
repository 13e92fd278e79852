// SPDX-License-Identifier: Apache-2.0
#include "filecheck.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "support/e2e.hpp"
#include "format/formats.hpp"

namespace vekgen_test {
namespace {

// Reads a whole data or index file into memory, recomputes what its pages should say about
// themselves, and returns the differences as lines of text; an empty list means that none was
// found. The data check takes the column descriptions from page 0 first, walks the pages and their
// records with them, and then compares the free space records and the pointers with what the walk
// collected. The index check needs the metatok found in the data file: it goes through headers,
// maps and nodes, then follows the tree from the root and the chain of leaves. Both fill an info
// structure on the way, which stays partly filled when a check returns early.
struct faults {
    std::vector<std::string> v;
    template <class... A>
    void add(const char* fmt, A... a) {
        // snprintf cuts a longer message to 255 characters and the closing null, so the buffer
        // cannot overflow.
        char buf[256];
        std::snprintf(buf, sizeof buf, fmt, a...);
        // Faults after the fiftieth are dropped, so a list of 50 means fifty or more.
        if (v.size() < 50) v.emplace_back(buf);
    }
};

// The high half of a byte comes first, so 0x3A gives "3A". As the digits sort before the letters
// in ASCII, strings made here compare in the same order as the bytes.
std::string hex(const std::uint8_t* p, std::size_t n) {
    static const char h[] = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += h[p[i] >> 4], s += h[p[i] & 15];
    return s;
}

// With "mixed" the odd pages carry a checksum: page 3 does, page 4 does not. Any tail setting
// other than these two expects the log sequence number copy on all pages.
bool tail_expected_checksum(const expect& e, std::uint32_t n) {
    return e.tail == "checksum" || (e.tail == "mixed" && n % 2 == 1);
}

// Page n must lie wholly inside the file, since the view is built without a check here; the
// callers make sure of it by the size test and the page count.
void check_header(faults& f, const std::vector<std::uint8_t>& file, std::uint32_t n, std::uint8_t filetype,
                  const expect& e) {
    vek::cbytes pg(file.data() + vek::page_offset(n), vek::page_size);
    auto h = vek::page_header(pg);
    if (h.begoff != 50 || h.datlen != 4040) f.add("page %u: begoff/datlen", n);
    if (h.revnum != vek::revnum_standard) f.add("page %u: revnum", n);
    if (h.pagenumber != n) f.add("page %u: pagenumber %u", n, h.pagenumber);
    if (h.filetoken != e.token) f.add("page %u: filetoken", n);
    if (h.filetype != filetype) f.add("page %u: filetype", n);
    // The flag is compared as a whole, so a stray extra bit is a fault as well as a missing
    // signature bit.
    if (h.flag != (e.sign ? vek::pf_signature : 0)) f.add("page %u: flag %u", n, h.flag);
    if (e.sign && h.signature != e.signature) f.add("page %u: signature", n);
    if (h.pagelsn.is_zero()) f.add("page %u: zero log sequence number", n);
    // The tail holds either a checksum or a copy of the page's log sequence number. The form is
    // compared with the expected one, but the contents are judged by the form found, so a page of
    // the wrong form gives no second, misleading fault.
    const bool ck = vek::tail_is_checksum(pg);
    if (ck != tail_expected_checksum(e, n)) f.add("page %u: tail form", n);
    if (ck && !vek::checksum_ok(pg)) f.add("page %u: checksum", n);
    if (!ck && vek::load<vek::lsn_id>(pg, vek::tail_offset) != h.pagelsn) f.add("page %u: tail lsn copy", n);
}

// Checks one row record against the description; returns false on a fault.
bool check_row(faults& f, const std::uint8_t* rec, std::uint16_t len, const std::vector<vek::col_desc>& cols,
               std::uint32_t n, std::uint32_t s) {
    // False comes back only where the record cannot be walked any further; bad column values are
    // added to the faults while the walk goes on. The 9 bytes are the 8 of the headers and at
    // least one of the fixed area.
    if (len < 9 || rec[4] != 1 || rec[5] != 0) {
        f.add("page %u slot %u: row body header", n, s);
        return false;
    }
    // The fixed area starts at byte 8 and its length stands at byte 6: a stored length of 30 makes
    // it end at 38, where the variable area may begin.
    const std::size_t fx = 8, fend = fx + vek::load_u16(rec + 6);
    if (fend > len) {
        f.add("page %u slot %u: fixed area past the record", n, s);
        return false;
    }
    std::size_t p = fx, varsum = 0;
    for (std::size_t c = 0; c < cols.size(); ++c) {
        const auto& d = cols[c];
        // A record may hold fewer columns than the description. The columns left over when the
        // fixed area is used up must be nullable, because they have no value.
        if (p >= fend) {
            if (d.nullable != vek::col_nullable) f.add("page %u slot %u: absent not-nullable column %zu", n, s, c + 1);
            continue;
        }
        const int size = vek::fixed_value_size(d);
        const bool nullable = d.nullable == vek::col_nullable;
        if (p + std::size_t(size) + (nullable ? 1 : 0) > fend) {
            f.add("page %u slot %u: column %zu past the fixed area", n, s, c + 1);
            return false;
        }
        const std::uint8_t* v = rec + p;
        bool null = false;
        if (nullable) {
            // The indicator is one byte right behind the value: 0 for a value, 1 for null.
            std::uint8_t ind = rec[p + std::size_t(size)];
            if (ind > 1) f.add("page %u slot %u: null indicator %u", n, s, ind);
            null = ind == 1;
        }
        // The position moves on before the null test, because a null column still takes its full
        // width in the fixed area.
        p += std::size_t(size) + (nullable ? 1 : 0);
        if (null) continue;
        bool ok = true;
        switch (d.type) {
            case vek::ct_decimal: {
                ok = vek::valid_decimal(v, d.length.dlen().m);
                // An even precision keeps its spare nibble (0) before the sign.
                if (d.length.dlen().m % 2 == 0 && (v[vek::decimal_bytes(d.length.dlen().m) - 1] >> 4) != 0)
                    f.add("page %u slot %u: spare nibble of column %zu not 0", n, s, c + 1);
                break;
            }
            case vek::ct_date: ok = vek::valid_date(v); break;
            case vek::ct_time: ok = vek::valid_time(v); break;
            case vek::ct_timestamp: ok = vek::valid_timestamp(v); break;
            case vek::ct_varchar: case vek::ct_vargraphic: case vek::ct_longvarchar: case vek::ct_longvargraphic: {
                // The fixed area holds two 16-bit numbers for such a column: an offset counted
                // from byte 8, and a length. With a fixed area of 30 bytes, offset 30 is byte 38
                // of the record, the first one allowed. An empty value may point exactly at the
                // record end, where no byte is left to read.
                const std::size_t off = fx + vek::load_u16(v), l = vek::load_u16(v + 2);
                ok = off >= fend && off + l <= len && (off < len || l == 0);
                // A long column has a descriptor of exactly 20 bytes in the row; its length is not
                // held against the declared column length.
                if (vek::is_long_type(d.type)) ok = ok && l == 20 && off < len;
                else ok = ok && l <= std::size_t(d.length.clen());
                varsum += l;
                break;
            }
            default: break;
        }
        if (!ok) f.add("page %u slot %u: bad value in column %zu", n, s, c + 1);
    }
    // A position short of the end means bytes in the fixed area that belong to no column.
    if (p != fend) f.add("page %u slot %u: fixed area length", n, s);
    // Two values can each lie inside the record and still share bytes. The sum shows it when they
    // need more than there is: two values of 6 bytes in an area of 10 make 12. The subtraction
    // cannot wrap, as fend was held to len above.
    if (varsum > len - fend) f.add("page %u slot %u: variable area too small", n, s);
    return true;
}

}  // namespace

// Every line ends in a newline, and an empty list gives an empty string.
std::string join(const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += x + "\n";
    return s;
}

// The counters and lists in out are added to, never reset, so the caller has to pass a fresh one.
std::vector<std::string> check_data_file(const std::string& path, const expect& e, data_info& out) {
    faults f;
    auto file = vektest::read_bytes(path);
    // Page views are made straight from the buffer below, so an empty file or a partial page has
    // to end the check here.
    if (file.empty() || file.size() % vek::page_size) {
        f.add("size %zu is not a whole number of pages", file.size());
        return f.v;
    }
    const auto pages = std::uint32_t(file.size() / vek::page_size);
    out.pages = pages;
    // Collects the free space each page states, for comparison with the control records once all
    // pages are read. A page skipped for its slot count keeps 0.
    std::vector<std::uint16_t> free_of(pages);
    std::vector<vek::col_desc> cols;
    std::set<std::uint32_t> overflow_rids;

    // Page 0 first: the description governs the rows.
    {
        vek::cbytes pg(file.data(), vek::page_size);
        auto slot = [&](std::uint32_t s) { return vek::slot_entry(pg, s); };
        auto h = vek::data_page_header(pg);
        // The four slots of page 0 are, in order, the header control record, the first free space
        // control record, the table directory and the table description.
        if (h.slot_count != 4) f.add("page 0: slot_count %u", h.slot_count);
        if (slot(0) != vek::dfh_block_offset || slot(1) != vek::fscr0_block_offset) f.add("page 0: control slots");
        auto dfh = vek::load<vek::dms_dfh_rec>(pg, vek::record_offset(vek::dfh_block_offset));
        if (dfh.rec_hdr.rec_type != 1 || dfh.rec_hdr.rec_length != 32 || dfh.page_count != pages)
            f.add("page 0: header control record (page_count %u, pages %u)", dfh.page_count, pages);
        const std::uint16_t dir_off = slot(2);
        // Offsets count from the start of the slot entries, so the four entries of two bytes fill
        // 0 to 7 and no record can start below 8.
        if (dir_off > vek::tdir_max_offset || dir_off < 8) f.add("page 0: directory offset %u", dir_off);
        auto dir = vek::load<vek::dms_tdir_rec>(pg, vek::record_offset(dir_off));
        if (dir.rec_hdr.rec_type != 0 || dir.rec_hdr.rec_length != 76 || dir.header.rectype != 0 ||
            dir.header.hdr2 != 1 || dir.metaflg != 1 || dir.recid[0] != vek::tdesc_rid0)
            f.add("page 0: table directory");
        // The file holds a single table: entry 0 of the directory leads to its description, and
        // the other 15 must be marked absent.
        for (int t = 1; t < 16; ++t)
            if (dir.recid[t] != vek::absent_table_rid) f.add("page 0: recid[%d]", t);
        out.metatok = dir.metatok;
        // The description, through a pointer record when there is one.
        std::uint32_t dp = 0, ds = 3;
        std::uint16_t doff = slot(3);
        if (doff > vek::tdesc_max_offset || doff < 8) f.add("page 0: description slot %u", doff);
        // A description that has moved leaves an 8-byte pointer record in slot 3, whose record
        // identifier at byte 4 splits into page and slot.
        if (pg[vek::record_offset(doff)] == vek::rt_pointer) {
            if (vek::load_u16(pg, vek::record_offset(doff) + 2) != 8) f.add("page 0: description pointer length");
            std::uint32_t rid = vek::load_u32(pg, vek::record_offset(doff) + 4);
            dp = vek::rid_page(rid), ds = vek::rid_slot(rid);
            // A page beyond the file would be read past the buffer, and page 0 would mean a
            // pointer back into its own page. The rows cannot be checked without the description,
            // so the check ends here.
            if (dp == 0 || dp >= pages) {
                f.add("page 0: description pointer to page %u", dp);
                return f.v;
            }
        }
        vek::cbytes dpg(file.data() + vek::page_offset(dp), vek::page_size);
        const std::size_t dr = vek::record_offset(vek::slot_entry(dpg, ds));
        auto d = vek::load<vek::dms_tdesc_rec>(dpg, dr);
        if (d.rec_hdr.rec_type != 0 || d.header.rectype != 0 || d.header.hdr2 != 0 ||
            d.rec_hdr.rec_length != vek::tdesc_rec_length(d.numcols))
            f.add("description record header");
        // The column entries follow the 8 header bytes at 8 bytes each, so the third one stands at
        // byte 24. A faulty column is still added, which keeps the list in step with the column
        // numbers.
        for (std::uint32_t c = 0; c < d.numcols; ++c) {
            auto col = vek::load<vek::dms_tdesc_col>(dpg, dr + 8 + 8 * c);
            if (!vek::valid_length(col.descr) || (col.descr.nullable != 1 && col.descr.nullable != 2))
                f.add("description column %u", c + 1);
            cols.push_back(col.descr);
            out.coltypes.push_back(col.descr.type);
        }
    }

    for (std::uint32_t n = 0; n < pages; ++n) {
        check_header(f, file, n, vek::ft_data, e);
        vek::cbytes pg(file.data() + vek::page_offset(n), vek::page_size);
        auto h = vek::data_page_header(pg);
        if (h.slot_count > 255) {
            f.add("page %u: slot_count %u", n, h.slot_count);
            continue;
        }
        // One mark per byte that can hold slot entries or records; two records claiming the same
        // byte overlap.
        std::vector<bool> used(vek::psize);
        // On a page without records lowest stays at psize, and the free block pointer is then
        // expected at psize - 1.
        std::uint32_t counted = 0, lowest = vek::psize;
        for (std::uint32_t s = 0; s < h.slot_count; ++s) {
            const std::uint16_t off = vek::slot_entry(pg, s);
            // A free slot has no record, but its two bytes still count as used in the free space
            // sum below.
            if (off == vek::slot_free) {
                ++out.free_slots;
                continue;
            }
            // An offset below twice the slot count falls among the slot entries; with 10 slots the
            // first possible one is 20. The upper bound leaves the 8 bytes that the header and
            // pointer reads below need.
            if (off < 2 * h.slot_count || off > vek::psize - 8) {
                f.add("page %u slot %u: offset %u out of range", n, s, off);
                continue;
            }
            const std::uint8_t* rec = pg.data() + vek::record_offset(off);
            const std::uint16_t len = vek::load_u16(rec + 2);
            if (len == 0 || off + len > vek::psize) {
                f.add("page %u slot %u: length %u", n, s, len);
                continue;
            }
            for (std::uint32_t b = off; b < off + len; ++b) {
                if (used[b]) {
                    f.add("page %u slot %u: overlaps another record", n, s);
                    break;
                }
                used[b] = true;
            }
            // A record counts as at least 14 bytes against the free space, however short it is: an
            // 8-byte pointer record uses up 14.
            counted += std::max<std::uint32_t>(len, 14);
            lowest = std::min<std::uint32_t>(lowest, off);
            const bool ctl_place = (n == 0 && s < 2) || (vek::is_fscr_page(n) && s == 0);
            switch (rec[0]) {
                case vek::rt_control:
                    if (!ctl_place) f.add("page %u slot %u: control record out of place", n, s);
                    break;
                case vek::rt_pointer: {
                    if (len != 8) f.add("page %u slot %u: pointer length", n, s);
                    // This pointer belongs to the description and leads to no overflow record, so
                    // counting it would upset the pairing at the end.
                    if (n == 0 && s == 3) break;  // the way to the table description
                    ++out.pointers;
                    std::uint32_t to = vek::load_u32(rec + 4);
                    out.pointer_to[vek::make_rid(n, s)] = to;
                    // A pointer exists because its row lies on another page, so a target on its
                    // own page is a fault.
                    if (vek::rid_page(to) >= pages || vek::rid_page(to) == n) f.add("page %u slot %u: pointer target", n, s);
                    break;
                }
                case vek::rt_user: case vek::rt_overflow:
                    if (ctl_place) f.add("page %u slot %u: user record in a control slot", n, s);
                    // Rows in overflow records are counted apart from rows in place, and their
                    // identifiers are kept for matching with the pointers.
                    if (rec[4] == 1) {
                        check_row(f, rec, len, cols, n, s);
                        if (rec[0] == vek::rt_overflow) {
                            ++out.overflow;
                            overflow_rids.insert(vek::make_rid(n, s));
                        } else {
                            ++out.rows;
                        }
                    } else if (!(n == 0 && s >= 2) && rec[4] != 0) {
                        // Body type 0 passes on other pages too, because the description may lie
                        // there, behind its pointer.
                        f.add("page %u slot %u: body type %u", n, s, rec[4]);
                    }
                    break;
                default: f.add("page %u slot %u: record type %u", n, s, rec[0]);
            }
        }
        // With 10 slots, nine rows of 100 bytes and one pointer, 20 + 900 + 14 = 934 bytes are
        // gone from psize.
        const std::uint32_t expect_free = vek::psize - 2 * h.slot_count - counted;
        if (h.tot_free_sp != expect_free) f.add("page %u: tot_free_sp %u, records leave %u", n, h.tot_free_sp, expect_free);
        // Free space lies between the slot entries and the lowest record, and the pointer names
        // its last byte.
        if (h.free_blk_ptr != lowest - 1) f.add("page %u: free_blk_ptr %u, lowest record %u", n, h.free_blk_ptr, lowest);
        // A new record needs a slot entry besides its own bytes. With 10 slots and the lowest
        // record at 1000, 22 bytes go to entries and the size may be at most 978; 0 is accepted on
        // any page.
        if (h.max_rec_sz > vek::max_rec_sz_limit || (h.max_rec_sz && h.max_rec_sz + 2u * (h.slot_count + 1u) > lowest))
            f.add("page %u: max_rec_sz %u", n, h.max_rec_sz);
        free_of[n] = h.tot_free_sp;
        if (vek::is_fscr_page(n) && vek::slot_entry(pg, 0) != vek::fscr_block_offset)
            f.add("page %u: free space control record missing", n);
    }
    // Free space control records: one entry per governed page.
    for (std::uint32_t g = 0; g < pages; g += vek::fscr_interval) {
        vek::cbytes pg(file.data() + vek::page_offset(g), vek::page_size);
        const std::size_t at = vek::record_offset(g == 0 ? vek::fscr0_block_offset : vek::fscr_block_offset);
        auto fs = vek::load<vek::dms_fscr>(pg, at);
        if (fs.rec_hdr.rec_type != 1 || fs.rec_hdr.rec_length != 1004) f.add("page %u: fscr header", g);
        for (std::uint32_t i = 0; i < 500; ++i) {
            // Entries for pages beyond the end of the file must hold psize. In a file of 120
            // pages, entries 0 to 119 repeat the pages' own numbers and 120 to 499 hold psize.
            const std::uint16_t want = g + i < pages ? free_of[g + i] : vek::psize;
            if (fs.free_sp_ent[i] != want) {
                f.add("page %u: free space entry %u is %u, page has %u", g, i, fs.free_sp_ent[i], want);
                break;
            }
        }
    }
    // The loop goes from pointers to overflow records; the size comparison after it looks the
    // other way. With three sound pointers and four overflow records the loop finds nothing, but
    // the sizes differ.
    for (auto& [home, to] : out.pointer_to)
        if (!overflow_rids.count(to)) f.add("pointer %08X leads to no overflow record", home);
    if (overflow_rids.size() != out.pointer_to.size()) f.add("overflow records without a pointer");
    return f.v;
}

// The metatok comes from the table directory of the data file. The caller passes a fresh out with
// root 0, because a root still 0 after the meta index is read means that there is no unique index.
std::vector<std::string> check_index_file(const std::string& path, const expect& e, std::uint32_t metatok,
                                          index_info& out) {
    faults f;
    auto file = vektest::read_bytes(path);
    if (file.empty() || file.size() % vek::page_size) {
        f.add("index size %zu", file.size());
        return f.v;
    }
    const auto pages = std::uint32_t(file.size() / vek::page_size);
    out.pages = pages;
    if (pages % vek::fpm_group == 0) f.add("index file ends just before a map page");
    auto page = [&](std::uint32_t n) { return vek::cbytes(file.data() + vek::page_offset(n), vek::page_size); };
    for (std::uint32_t n = 0; n < pages; ++n) check_header(f, file, n, vek::ft_index, e);
    // Maps: every page but the maps is in use, and the counts agree.
    for (std::uint32_t m = 0; m < pages; m += vek::fpm_group) {
        auto map = vek::load<vek::SQLI_FRPGMAP>(page(m), vek::idx_struct_offset);
        // A map governs the pages behind it, 16000 at most: in a file of 120 pages the map on page
        // 0 must count 119.
        const std::uint32_t want = std::min<std::uint32_t>(16000, pages - 1 - m);
        std::uint32_t used = 0, pend = 0;
        // The page count comes from the file, so the second bound keeps the loop within the bits
        // of the map.
        for (std::uint32_t j = 1; j <= map.hdr.pagecnt && j <= 16000; ++j) {
            auto b = vek::fpm_bits_of(j);
            // A page with its pending bit set counts as pending, whatever its used bit says. As
            // the used pages alone must reach the full count below, a single pending page makes
            // the map fail.
            if (map.bit_map[b.byte] & b.pend_mask) ++pend;
            else if (map.bit_map[b.byte] & b.used_mask) ++used;
        }
        if (map.hdr.hdr.length < 4000 || map.hdr.hdr.length > 4040 || map.hdr.pagecnt != want ||
            map.hdr.usedcnt != used + pend || map.hdr.pendcnt != pend || used != want)
            f.add("map %u: length %u pagecnt %u usedcnt %u pendcnt %u (bits: %u used)", m, map.hdr.hdr.length,
                  map.hdr.pagecnt, map.hdr.usedcnt, map.hdr.pendcnt, used);
    }
    // Every node: directory, records, free space.
    struct nodeinfo {
        std::uint8_t type = 0;
        std::uint16_t level = 0;
        std::uint32_t token = 0, nxt = 0;
        std::vector<std::size_t> recs;
    };
    // Holds the nodes whose index root lies inside the file; map pages have no entry. The tree and
    // chain walks look a page up here before they follow it.
    std::map<std::uint32_t, nodeinfo> nodes;
    for (std::uint32_t n = 0; n < pages; ++n) {
        if (vek::is_fpm_page(n)) continue;
        auto pg = page(n);
        auto nh = vek::load<vek::SQLI_NODEHDR>(pg, vek::idx_struct_offset);
        nodeinfo ni{nh.node_type, nh.tree_lvl, nh.index_token(), nh.nxt_leaf, {}};
        if (!vek::valid_node_type(nh.node_type) || nh.tree_lvl > 8) f.add("node %u: type %u level %u", n, nh.node_type, nh.tree_lvl);
        std::size_t d = vek::rootvctr_offset;
        std::uint16_t rvlen = 0, minkey = 0;
        // Every node names the root page of its index. The root vector there gives the key parts
        // and the minimum record length, so the bound is tested before that page is read.
        const std::uint32_t root = ni.token;
        if (root >= pages) {
            f.add("node %u: token %u", n, root);
            continue;
        }
        auto rv = vek::load<vek::SQLI_ROOTVCTR>(page(root), vek::rootvctr_offset);
        minkey = rv.minkey;
        if (nh.node_type & vek::nt_root_bit) {
            if (root != n) f.add("root %u: token %u", n, root);
            rvlen = rv.hdr.length;
            // A key record has 2 length bytes before the key values and 4 bytes behind them, which
            // are the 6 here: with a key_len of 10, minkey may be at most 16.
            if (rvlen != vek::rootvctr_length(rv.index_def.numkeys) || rv.index_def.numkeys > 16 ||
                rv.key_len > 255 || (rv.key_len ? minkey > rv.key_len + 6 : minkey < 7) || rv.index_def.unique != 1)
                f.add("root %u: root vector", n);
            // The count comes from the file and is capped, so that the loop stays within the 16
            // key parts.
            for (int k = 0; k < std::min<int>(rv.index_def.numkeys, 16); ++k) {
                auto& kp = rv.index_def.keyparts[k];
                if (!vek::valid_length(kp.keyp) || vek::is_long_type(kp.keyp.type) || kp.order > 1 ||
                    (kp.keyp.nullable != 1 && kp.keyp.nullable != 2))
                    f.add("root %u: key part %d", n, k + 1);
            }
            // On a root the directory follows the root vector; on other nodes it stands where the
            // vector would be.
            d += rvlen;
        }
        auto dir = vek::load<vek::SQLI_CKDIR>(pg, d);
        // The directory has 12 bytes and 2 per entry, so 3 entries make 18. An entry takes at
        // least minkey + 2 bytes: with a minkey of 10, 3997 / 12 is 333, and one more than that,
        // 334, is the highest count accepted.
        if (dir.hdr.length != 12 + 2 * dir.entries || d + dir.hdr.length >= 4096 ||
            (dir.entries && dir.entries - 1u > 3997u / (minkey + 2u)))
            f.add("node %u: directory length %u entries %u", n, dir.hdr.length, dir.entries);
        std::vector<bool> used(4096);
        std::uint32_t sum = 0;
        for (std::uint32_t k = 0; k < dir.entries; ++k) {
            const std::size_t o = vek::load_u16(pg, d + 12 + 2 * k);
            const std::uint16_t len = o + 2 <= 4090 ? vek::load_u16(pg, o) : 0;
            // When the flag is set, the last entry has no key values: its 6 bytes are the length
            // and the 4 bytes at the end.
            const bool dummy = dir.dummy_hi_key == 1 && k + 1 == dir.entries;
            if (dummy) ++out.dummies;
            // A record must end before the tail at 4090, start behind the directory and start
            // below the free space pointer, unless that pointer is 0.
            if (o + len > 4090 || (dummy ? len != 6 : (len < minkey || len > 4089)) ||
                (nh.free_sp_ptr && o >= nh.free_sp_ptr) || o < d + dir.hdr.length) {
                f.add("node %u key %u: offset %zu length %u", n, k + 1, o, len);
                continue;
            }
            for (std::size_t b = o; b < o + len; ++b) {
                if (used[b]) f.add("node %u key %u: overlap", n, k + 1);
                used[b] = true;
            }
            sum += len;
            if (!dummy) {
                // The key values decode and leave the 4 bytes behind them.
                std::uint32_t p = 2;
                // The view covers this record alone, so positions count from its length field and
                // the first key value is at 2.
                vek::cbytes r(pg.data() + o, len);
                for (int kp = 0; kp < std::min<int>(rv.index_def.numkeys, 16); ++kp) {
                    vek::key_value kv;
                    if (!vek::decode_key_value(rv.index_def.keyparts[kp].keyp, r, p, kv) || kv.null_ind > 1) {
                        f.add("node %u key %u: key part %d", n, k + 1, kp + 1);
                        break;
                    }
                    p += kv.total;
                }
                // Key values of 8 bytes end at 10, and the record must then be 14 long.
                if (p + 4 != len) f.add("node %u key %u: %u bytes after the key values", n, k + 1, len - p);
            }
            // Only records that passed the bounds above are kept, so the walks below can read
            // their length and last 4 bytes without testing again.
            ni.recs.push_back(o);
        }
        // On a node without a root vector, 100 records of 20 bytes need a directory of 212 bytes,
        // which leaves 4009 - 212 - 2000 = 1797 free.
        const std::uint32_t want = 4040 - 31 - rvlen - dir.hdr.length - sum;
        if (nh.tot_free_sp != want) f.add("node %u: tot_free_sp %u, want %u", n, nh.tot_free_sp, want);
        nodes[n] = ni;
    }
    // The meta index maps identifier 1 to the table index root.
    if (!nodes.count(metatok) || nodes[metatok].type != vek::nt_root_leaf) {
        f.add("metatok %u is not a root leaf", metatok);
        return f.v;
    }
    for (auto o : nodes[metatok].recs) {
        auto pg = page(metatok);
        if (vek::load_u16(pg, o + 2) == 0 && vek::load_u16(pg, o + 4) == 1) out.root = vek::load_u32(pg, o + 6);
    }
    if (out.root == 0) return f.v;  // no unique index
    // The tree: levels from the root down, children one level below.
    auto& root = nodes[out.root];
    // Leaves are level 0, so a root at level 2 means three levels, and a root that is itself a
    // leaf means one.
    out.levels = root.level + 1u;
    auto rootpg = page(out.root);
    auto rv = vek::load<vek::SQLI_ROOTVCTR>(rootpg, vek::rootvctr_offset);
    std::uint32_t leftmost = out.root;
    // Goes down by the first record of each node to the leftmost leaf. Children are checked for
    // the nodes on this path, not for the other inner nodes.
    while (nodes[leftmost].level > 0) {
        auto& nd = nodes[leftmost];
        auto pg = page(leftmost);
        for (auto o : nd.recs) {
            const std::uint16_t len = vek::load_u16(pg, o);
            // The last 4 bytes of a record in an inner node are the child's page number: in a
            // 14-byte record they start at byte 10.
            const std::uint32_t child = vek::load_u32(pg, o + len - 4);
            if (!nodes.count(child) || nodes[child].level + 1 != nd.level || nodes[child].token != out.root)
                f.add("node %u: child %u", leftmost, child);
        }
        if (nd.recs.empty()) break;
        leftmost = vek::load_u32(pg, nd.recs[0] + vek::load_u16(pg, nd.recs[0]) - 4);
        if (!nodes.count(leftmost)) break;
    }
    // A root that is also the leaf starts the chain itself; otherwise the root vector names the
    // first leaf, which must be the one reached by going down.
    const std::uint32_t first = root.type == vek::nt_root_leaf ? out.root : rv.first_leaf;
    if (first != leftmost) f.add("first_leaf %u, leftmost leaf %u", first, leftmost);
    std::uint32_t steps = 0;
    // Page 0 is a map, so 0 can serve as the end of the chain. The step count stops a chain that
    // runs in a circle.
    for (std::uint32_t l = first; l && steps <= pages; l = nodes[l].nxt, ++steps) {
        if (!nodes.count(l) || nodes[l].level != 0 || !(nodes[l].type & vek::nt_leaf_bit)) {
            f.add("leaf chain reaches page %u", l);
            break;
        }
        ++out.leaves;
        auto pg = page(l);
        for (auto o : nodes[l].recs) {
            const std::uint16_t len = vek::load_u16(pg, o);
            // The key values are what is left without the 2 length bytes and the last 4: 14 bytes
            // give 8, or 16 hex digits. Entries are added in chain order, as a reader of the index
            // would meet them.
            out.leaf.emplace_back(hex(pg.data() + o + 2, len - 6u), vek::load_u32(pg, o + len - 4));
        }
    }
    std::uint32_t leaf_nodes = 0;
    // Counts the leaves by the root they name, without using the chain, so a leaf that the chain
    // passes by shows up as a difference.
    for (auto& [n, nd] : nodes)
        if (nd.token == out.root && nd.level == 0) ++leaf_nodes;
    if (leaf_nodes != out.leaves) f.add("the chain links %u of %u leaves", out.leaves, leaf_nodes);
    return f.v;
}

}  // namespace vekgen_test
