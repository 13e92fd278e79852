// SPDX-License-Identifier: Apache-2.0
#include "indexentries.hpp"

#include <algorithm>

#include "format/datapage.hpp"
#include "pagereader.hpp"

namespace vekrecover {

using namespace vek;

namespace {

// Puts the page above the slot, so that comparing two places orders them by page and then slot; a
// raw record identifier has the slot in its top byte and would order by slot first. Record
// identifier 0x03000005 (page 5, slot 3) becomes 0x503, and `rid_of` turns it back.
constexpr std::uint32_t place_of(std::uint32_t rid) { return rid_page(rid) << 8 | rid_slot(rid); }

}  // namespace

void index_entries::add(std::uint32_t rid, std::string_view key) {
    // The offset is taken before the append, while the buffer's size is still where this key will
    // begin. An offset stays good when the buffer grows and moves, which a pointer would not.
    entries_.push_back({place_of(rid), std::uint32_t(keys_.size()), std::uint16_t(key.size())});
    keys_.append(key);
}

void index_entries::finish() {
    // Stable, so entries that name the same place stay in the order they were added and `find`
    // gives the first of them.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const entry& a, const entry& b) { return a.place < b.place; });
}

void index_entries::clear() {
    entries_.clear();
    keys_.clear();
    leaves = entries = bad_records = 0;
}

// A binary search, so it holds only after `finish`. The pointer leads into the entry vector: a
// later `add`, `finish` or `clear` makes it stale.
const index_entries::entry* index_entries::find(std::uint32_t rid) const {
    const std::uint32_t p = place_of(rid);
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), p,
                                     [](const entry& e, std::uint32_t v) { return e.place < v; });
    return it != entries_.end() && it->place == p ? &*it : nullptr;
}

std::span<const index_entries::entry> index_entries::on_page(std::uint32_t page) const {
    // The slot is the low byte, so page 5 covers places 0x500 to 0x5FF. `hi` is itself a possible
    // place, hence the upper bound below.
    const std::uint32_t lo = page << 8, hi = lo | 0xFF;
    const auto first = std::lower_bound(entries_.begin(), entries_.end(), lo,
                                        [](const entry& e, std::uint32_t v) { return e.place < v; });
    const auto last = std::upper_bound(first, entries_.end(), hi,
                                       [](std::uint32_t v, const entry& e) { return v < e.place; });
    return std::span<const entry>(entries_).subspan(std::size_t(first - entries_.begin()), std::size_t(last - first));
}

std::uint64_t index_pages(const std::string& inxfile) {
    page_reader r;
    std::string why;
    return r.open(inxfile, why) ? r.whole_pages() : 0;
}

bool walk_index_entries(const std::string& inxfile, std::uint32_t root, std::span<const SQLI_KEYPART> parts,
                        const std::function<void(std::uint32_t, cbytes)>& each, index_walk& out, std::string& error,
                        std::uint64_t first_page, std::uint64_t end_page) {
    page_reader inx;
    if (!inx.open(inxfile, error)) return false;
    const std::uint64_t pages = std::min(inx.whole_pages(), end_page);
    constexpr std::uint32_t run = 64;  // pages one read brings in
    std::vector<std::uint8_t> buf;
    std::uint64_t buf_first = 0;
    page map;
    // No page has this number, so the first page looked at always brings in its map.
    std::uint64_t map_at = UINT64_MAX;
    bool map_read = false;
    for (std::uint64_t n = std::max<std::uint64_t>(first_page, 1); n < pages; ++n) {
        if (is_fpm_page(n)) continue;
        // Whether the page is in use, by its group's free page map.
        if (fpm_page_of(n) != map_at) {
            // Set before the read, so a map that cannot be read is tried once and not again for
            // each page it covers. Those pages are then examined as if in use.
            map_at = fpm_page_of(n);
            std::string why;
            map_read = inx.read(map_at, map, why);
        }
        if (map_read) {
            const cbytes m(map.bytes);
            const auto hdr = load<SQLI_FRPGMAP_HDR>(m, idx_struct_offset);
            const cbytes bits = m.subspan(idx_struct_offset + sizeof(SQLI_FRPGMAP_HDR), 4000);
            if (!fpm_in_use(bits.data(), hdr.pagecnt, fpm_position(n))) continue;
        }
        // The run starts at the page needed, so skipped pages before it are not read. With pages 1
        // to 64 in the buffer, page 65 brings in the next run; a shorter run is used up sooner.
        if (buf.empty() || n >= buf_first + buf.size() / page_size) {
            std::string why;
            buf_first = n;
            if (!inx.read_run(n, run, buf, why) || buf.size() < page_size) break;
        }
        const cbytes b = cbytes(buf).subspan(std::size_t(n - buf_first) * page_size, page_size);
        const auto node = load<SQLI_NODEHDR>(b, idx_struct_offset);
        if (!valid_node_type(node.node_type) || !(node.node_type & nt_leaf_bit) || node.index_token() != root) continue;
        std::size_t dir = rootvctr_offset;
        // An index whose root is also a leaf has its root vector ahead of the key directory; other
        // leaves have the directory at that offset.
        if (node.node_type & nt_root_bit) dir += load<SQLI_VHDR>(b, rootvctr_offset).length;
        if (!fits(dir, sizeof(SQLI_CKDIR), key_rec_end_limit)) continue;
        ++out.leaves;
        const auto ck = load<SQLI_CKDIR>(b, dir);
        const cbytes area = b.first(key_rec_end_limit);
        for (std::uint32_t i = 0; i < ck.entries; ++i) {
            const std::size_t ptr_at = dir + sizeof(SQLI_CKDIR) + 2 * std::size_t(i);
            // The entry count comes from the page and may be too large, so the loop ends where the
            // offsets would run past the key area.
            if (!fits(ptr_at, 2, key_rec_end_limit)) break;
            const std::size_t rec = load_u16(b, ptr_at);
            if (!fits(rec, sizeof(SQLI_RECHDR), area.size())) {
                ++out.bad_records;
                continue;
            }
            const std::uint16_t len = load_u16(b, rec);
            // The dummy high key names no row. It is passed over before the length check, which
            // might otherwise count it as a bad record.
            if (len == dummy_hi_key_length && ck.dummy_hi_key == 1 && i + 1 == ck.entries) continue;
            if (!fits(rec, len, area.size())) {
                ++out.bad_records;
                continue;
            }
            // Begins at the page's start, so offsets in it remain page offsets, but ends with this
            // record, so the cursor cannot run on into the next.
            const cbytes record = area.first(rec + len);
            key_cursor cur(record, std::uint32_t(rec + sizeof(SQLI_RECHDR)));
            if (!cur.skip(parts) || !fits(cur.pos(), sizeof(SQLI_LKDT), record.size())) {
                ++out.bad_records;
                continue;
            }
            ++out.entries;
            const std::size_t from = rec + sizeof(SQLI_RECHDR);
            // The key values are a view into the read buffer, which the next run overwrites:
            // `each` must copy what it keeps.
            each(load_u32(record, cur.pos()), record.subspan(from, cur.pos() - from));
        }
    }
    return true;
}

bool read_index_entries(const std::string& inxfile, std::uint32_t root, std::span<const SQLI_KEYPART> parts,
                        const std::function<bool(std::uint32_t)>& keep, index_entries& out, std::string& error) {
    // The counts take in entries that `keep` turns down, so `out.entries` can exceed `out.size()`.
    // They replace those in `out`, while kept entries are added to what it already holds.
    index_walk counts;
    const bool ok = walk_index_entries(
        inxfile, root, parts,
        [&](std::uint32_t rid, cbytes key) {
            if (keep(rid)) out.add(rid, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
        },
        counts, error);
    out.leaves = counts.leaves;
    out.entries = counts.entries;
    out.bad_records = counts.bad_records;
    out.finish();
    return ok;
}

}  // namespace vekrecover
