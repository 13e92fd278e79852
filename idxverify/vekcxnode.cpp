// SPDX-License-Identifier: Apache-2.0
// Node checks: the node header, the root vector with its index definition,
// the collated key directory, and the key records with their key values and
// the node's free space. Pages a node refers to must be in use.
#include <algorithm>
#include <array>

#include "format/bytemap.hpp"
#include "vekcxmsg.hpp"
#include "vekidxverify.hpp"

namespace vekcx {

using namespace vek;

namespace {

constexpr std::size_t ckdir_ptr_offset = sizeof(SQLI_CKDIR);  // first key record offset in the directory
constexpr std::uint16_t max_dir_span = 3997;                   // bytes the directory's entries may cover
constexpr std::uint8_t unique_values[] = {0, 1, 0x81};

// The word that names a key part type in a "Bad Length" line; null for a
// type that cannot be a key part.
const char* key_type_word(std::uint16_t type) {
    switch (type) {
        case ct_decimal: return "Decimal";
        case ct_char: return "Char";
        case ct_graphic: return "Graphic";
        case ct_smallint: return "Smallint";
        case ct_integer: return "Integer";
        case ct_float: return "Float";
        case ct_varchar: case ct_vargraphic: return "Var";
        case ct_date: return "Date";
        case ct_time: return "Time";
        case ct_timestamp: return "Timestamp";
        default: return nullptr;
    }
}

// Key part types with a `length` valid for them.
bool key_length_ok(const col_desc& c) { return is_key_type(c.type) && valid_length(c); }

// The key records of directory entries 1 to `k` - 1, taken again in `map`:
// a node's checks end at its first fault, so every record before was taken
// (each place is still bounded before it is read).
auto earlier_records(const std::uint8_t* b, std::size_t dir_off, unsigned k) {
    return [b, dir_off, k](byte_map& map) {
        for (unsigned e = 1; e < k; ++e) {
            const std::size_t ptr_off = dir_off + ckdir_ptr_offset + 2 * std::size_t(e - 1);
            if (!fits(ptr_off, 2, page_size)) break;
            const std::uint32_t o = load_u16(b + ptr_off);
            if (!fits(o, 2, page_size)) continue;
            map.take(o, std::min<std::uint32_t>(o + load_u16(b + o), page_size));
        }
    };
}

// The key records of fixed-size parts that pass every check, taken from the
// first on in a tight loop: their lengths are taken from `free_sp`, and
// `marked` (which holds nothing yet) is given the span they cover. Stops at
// the first record that fails any check, before anything of it is taken,
// and gives its number (or entries + 1 when all passed); the full checks
// take over from there and report its fault. A record that lies neither
// wholly above nor wholly below those taken before stops the loop too: the
// full checks test it in a byte map.
unsigned pass_clean_fixed_records(const std::uint8_t* b, const SQLI_CKDIR& dir, std::size_t dir_off,
                                  std::uint16_t free_sp_ptr, std::uint16_t minkey, std::uint32_t fixed_total,
                                  const std::uint16_t* ind_offs, int nind, range_set& marked, std::int32_t& free_sp) {
    const unsigned entries = dir.entries;
    // The last entry is the dummy high key when the directory says so; it
    // goes through the full checks.
    unsigned last = dir.dummy_hi_key == 1 && entries > 0 ? entries - 1 : entries;
    // Entries whose offset lies past the page stop the loop as their test would.
    const std::size_t ptrs = dir_off + ckdir_ptr_offset;
    last = std::min<std::size_t>(last, ptrs + 2 <= page_size ? (page_size - ptrs) / 2 : 0);
    if (last == 0) return 1;
    // The tests of one record, each folded into one comparison: its offset
    // below the free block and with room for its length; its length at
    // least minkey and more than the parts and indicators take, at most the
    // longest record, and the record ending by the end limit.
    const std::uint32_t free_limit = free_sp_ptr != 0 ? free_sp_ptr : 0x10000;
    const std::uint32_t offset_end = std::min<std::uint32_t>(key_rec_max_length - 1, free_limit);
    const std::uint32_t shortest = std::max<std::uint32_t>(minkey, fixed_total + 3);
    if (shortest > key_rec_max_length) return 1;
    const std::uint32_t length_span = key_rec_max_length - shortest;
    // The span [lo, hi) of the records taken: a record starting at hi or
    // above, or ending at lo or below, shares no byte with any of them (the
    // test of range_set, kept here in registers). It starts empty at the
    // first record's offset.
    std::uint32_t lo = load_u16(b + ptrs), hi = lo;
    std::int32_t lengths = 0;
    // Each indicator is 0 or 1 exactly when none of them has a bit above
    // the lowest set; up to four are read at once.
    const auto run = [&]<bool four>() {
        const std::size_t i0 = four ? ind_offs[0] : 0, i1 = four ? ind_offs[1] : 0, i2 = four ? ind_offs[2] : 0,
                          i3 = four ? ind_offs[3] : 0;
        unsigned k = 1;
        for (; k <= last; ++k) {
            const std::uint32_t o = load_u16(b + ptrs + 2 * std::size_t(k - 1));
            if (o >= offset_end) break;
            const std::uint32_t rec_length = load_u16(b + o);
            const std::uint32_t end = o + rec_length;
            if ((rec_length - shortest > length_span) | (end > key_rec_end_limit)) break;
            const std::uint8_t* key = b + o + 2;
            unsigned inds = 0;
            if constexpr (four) {
                inds = key[i0] | key[i1] | key[i2] | key[i3];
            } else {
                for (int j = 0; j < nind; ++j) inds |= key[ind_offs[j]];
            }
            if (inds > 1) break;
            if (o >= hi)
                hi = end;
            else if (end <= lo)
                lo = o;
            else
                break;
            lengths += std::int32_t(rec_length);
        }
        return k;
    };
    const unsigned k = nind >= 1 && nind <= 4 ? run.operator()<true>() : run.operator()<false>();
    if (k > 1) {
        free_sp -= lengths;
        // One range for them all leaves `marked` as taking each would: its
        // span, and no byte map (a later record that needs one has these
        // records taken again, one by one, from the page).
        marked.take(lo, hi, earlier_records(b, dir_off, k));
    }
    return k;
}

// Reports the fault of key part `p` of key `k`, whose value at `at` of the
// key record `rec` did not pass: its pieces are read in the order they lie
// and the first that is wrong is reported. The value must end before the
// record's last byte, the record's data.
std::int16_t key_part_fault(cx_files& f, const page& pg, std::uint32_t idxpage, unsigned k, unsigned p,
                            const key_part_shape& kp, std::uint16_t type, cbytes rec, std::uint32_t at) {
    key_value kv;
    const key_stop stop = decode_key_part(kp, rec, at, kv);
    if (stop == key_stop::not_key_type)
        return report_fault(f, pg, idxpage, "%s %u%c %s %u %s %c%u%c", msg::key, k, ',', msg::key_part, p,
                            msg::bad_data_type, '(', unsigned(type), ')');
    if (kp.kind == key_part_shape::variable && stop != key_stop::length_byte && int(kv.data_len) > kp.length)
        return report_fault(f, pg, idxpage, "%s %u%c %s %u %s %c%u%c", msg::key, k, ',', msg::key_part, p,
                            msg::kr_var_length, '(', unsigned(kv.data_len), ')');
    if (kp.nullable && stop != key_stop::length_byte && stop != key_stop::null_indicator && kv.null_ind > 1)
        return report_fault(f, pg, idxpage, "%s %u%c %s %u%c %s %c%u%c", msg::key, k, ',', msg::key_part, p, ',',
                            msg::bad_null_ind, '(', unsigned(kv.null_ind), ')');
    return report_fault(f, pg, idxpage, "%s %u%c %s %u %s", msg::key, k, ',', msg::key_part, p,
                        msg::kr_record_boundary);
}

}  // namespace

SQLI_ROOTVCTR root_vector_ref::fixed() const { return load<SQLI_ROOTVCTR>(cbytes(pg->bytes), off); }

SQLI_KEYPART root_vector_ref::keypart(int i) const {
    // At most 255 key parts from byte 81: always inside the page.
    return load<SQLI_KEYPART>(cbytes(pg->bytes), off + rootvctr_fixed_size + 2 + 8 * std::size_t(i));
}

std::int16_t vekchx_chk_leaf_pgn(cx_files& f, const page& pg, ref_maps& maps, std::uint32_t idxpage,
                                 std::uint32_t refpage, const char* text) {
    const std::uint32_t want = std::uint32_t(fpm_page_of(refpage));
    int s = maps.mapn[0] == want ? 0 : maps.mapn[1] == want ? 1 : -1;
    if (s < 0) {
        s = 1 - maps.last;
        if (std::int16_t rc = vekcxfpg(f, maps.map[s], refpage, maps.mapn[s])) return rc;
    }
    maps.last = s;
    if (!vekchx_chk_used_pg(maps.map[s], refpage))
        return report_fault(f, pg, idxpage, "%s %c%lu%c", text, '(', static_cast<unsigned long>(refpage), ')');
    return rc_ok;
}

std::int16_t vekcxcnh(cx_files& f, const page& pg, ref_maps& maps, const SQLI_NODEHDR& node,
                      std::uint32_t idxpage) {
    const std::uint32_t itoken = node.index_token();
    if (itoken != idxpage) {
        if (std::int16_t rc = vekchx_chk_leaf_pgn(f, pg, maps, idxpage, itoken, msg::bad_itoken)) return rc;
    }
    if (!valid_node_type(node.node_type))
        return report_fault(f, pg, idxpage, "%s %c%u%c", msg::bad_node_type, '(', unsigned(node.node_type), ')');
    if (node.tree_lvl > max_tree_lvl)
        return report_fault(f, pg, idxpage, "%s %c%u%c", msg::bad_tree_lvl, '(', unsigned(node.tree_lvl), ')');
    if ((node.node_type & nt_leaf_bit) && node.nxt_leaf != 0)
        return vekchx_chk_leaf_pgn(f, pg, maps, idxpage, node.nxt_leaf, msg::bad_nxt_leaf);
    return rc_ok;
}

std::int16_t vekcxcrt(cx_files& f, const page& pg, ref_maps& maps, std::size_t rv_off,
                      const SQLI_NODEHDR& node, std::uint32_t idxpage) {
    const root_vector_ref ref{&pg, rv_off};
    const SQLI_ROOTVCTR rv = ref.fixed();
    auto value_fault = [&](const char* text, unsigned v) {
        return report_fault(f, pg, idxpage, "%s %c%u%c", text, '(', v, ')');
    };

    if (rv.hdr.length < rootvctr_min_length || rv.hdr.length > rootvctr_max_length)
        return value_fault(msg::rv_length, rv.hdr.length);
    if (rv.key_len > max_key_len) return value_fault(msg::rv_key_len, rv.key_len);
    const bool minkey_ok = rv.key_len != 0 ? rv.minkey <= rv.key_len + 6 : rv.minkey >= 7;
    if (!minkey_ok) return value_fault(msg::rv_minkey, rv.minkey);
    if (node.node_type != nt_root_leaf) {
        if (std::int16_t rc = vekchx_chk_leaf_pgn(f, pg, maps, idxpage, rv.first_leaf, msg::rv_first_leaf))
            return rc;
    }
    const std::uint8_t unique = rv.index_def.unique;
    bool unique_ok = false;
    for (std::uint8_t u : unique_values) unique_ok = unique_ok || unique == u;
    if (!unique_ok) return value_fault(msg::rv_unique, unique);
    if (rv.index_def.numkeys > max_numkeys) return value_fault(msg::rv_numkeys, rv.index_def.numkeys);

    for (int i = 0; i < rv.index_def.numkeys; ++i) {
        const SQLI_KEYPART kp = ref.keypart(i);
        const int p = i + 1;
        if (kp.order != 0 && kp.order != 1) return value_fault(msg::kp_order, kp.order);
        const char* word = key_type_word(kp.keyp.type);
        if (!word)
            return report_fault(f, pg, idxpage, "%s %d%c %s %c%u%c", msg::key_part, p, ',', msg::bad_data_type, '(',
                                unsigned(kp.keyp.type), ')');
        if (!key_length_ok(kp.keyp))
            return report_fault(f, pg, idxpage, "%s %d%c %s %s%c %s %c%d%c", msg::key_part, p, ',', word,
                                msg::column, ',', msg::bad_length, '(', int(kp.keyp.length.clen()), ')');
        if (kp.keyp.nullable != col_nullable && kp.keyp.nullable != col_not_nullable)
            return report_fault(f, pg, idxpage, "%s %d%c %s %c%u%c", msg::key_part, p, ',', msg::bad_null_ind, '(',
                                unsigned(kp.keyp.nullable), ')');
    }
    return rc_ok;
}

std::int16_t vekcxcdr(cx_files& f, const page& pg, std::size_t dir_off, std::uint32_t idxpage,
                      std::uint16_t minkey) {
    const auto dir = load<SQLI_CKDIR>(cbytes(pg.bytes), dir_off);
    if (dir.hdr.length > ckdir_max_length)
        return report_fault(f, pg, idxpage, "%s %c%u%c", msg::dir_length, '(', unsigned(dir.hdr.length), ')');
    if (dir_off + dir.hdr.length >= page_size) return report_fault(f, pg, idxpage, "%s", msg::dir_boundary);
    if (dir.entries == 0) return rc_ok;
    // The bound divides by minkey + 2 taken in 16 bits; where that is 0 no
    // directory of more than one entry can be right.
    const std::uint16_t divisor = std::uint16_t(minkey + 2);
    const bool too_many = divisor == 0 ? dir.entries > 1 : unsigned(dir.entries - 1) > unsigned(max_dir_span / divisor);
    if (too_many)
        return report_fault(f, pg, idxpage, "%s %c%u%c", msg::dir_entries, '(', unsigned(dir.entries), ')');
    return rc_ok;
}

std::int16_t vekcxcrc(cx_files& f, const page& pg, const SQLI_NODEHDR& node, const root_vector_ref& rv,
                      std::size_t dir_off, std::uint32_t idxpage, std::int32_t free_sp) {
    const cbytes b(pg.bytes);
    const auto dir = load<SQLI_CKDIR>(b, dir_off);
    const SQLI_ROOTVCTR def = rv.fixed();
    free_sp -= dir.hdr.length;
    range_set marked;
    // How the key parts' values lie in a record, read from the root vector
    // once for the node instead of once a record.
    const int nparts = def.index_def.numkeys;
    std::array<key_part_shape, 256> parts;
    for (int i = 0; i < nparts; ++i) parts[std::size_t(i)] = key_part_shape_of(rv.keypart(i).keyp);
    // When every part has a fixed size, the key values lie at the same
    // offsets in every record: a record passes the part checks exactly when
    // the bytes of all parts and indicators are followed by one more byte of
    // the record (each bound tested below is at most that sum) and each null
    // indicator is 0 or 1. Such records are taken by a tight loop first; the
    // full checks below start at the first record it did not take, which
    // they report (or, for the dummy high key, check as always).
    bool all_fixed = true;
    std::uint32_t fixed_total = 0;
    std::array<std::uint16_t, 256> ind_offs;  // null indicators, from the record's first key byte
    int nind = 0;
    for (int i = 0; i < nparts && all_fixed; ++i) {
        const key_part_shape& kp = parts[std::size_t(i)];
        if (kp.kind != key_part_shape::fixed) {
            all_fixed = false;
            break;
        }
        if (kp.nullable) {
            if (fixed_total > 0xFFFF) {
                all_fixed = false;
                break;
            }
            ind_offs[std::size_t(nind++)] = std::uint16_t(fixed_total + kp.null_indicator_at());
        }
        fixed_total += kp.head() + std::uint32_t(kp.length);  // at most 255 parts of 65,536 bytes: no overflow
    }
    // Up to four indicators are read at once: the unused places repeat the first.
    for (int j = nind; j >= 1 && j < 4; ++j) ind_offs[std::size_t(j)] = ind_offs[0];

    const key_part_shape* const parts_end = parts.data() + nparts;
    const unsigned first = all_fixed ? pass_clean_fixed_records(b.data(), dir, dir_off, node.free_sp_ptr, def.minkey,
                                                                fixed_total, ind_offs.data(), nind, marked, free_sp)
                                     : 1;
    for (unsigned k = first; k <= dir.entries; ++k) {
        auto key_fault = [&](const char* text) { return report_fault(f, pg, idxpage, "%s %u %s", msg::key, k, text); };
        const std::size_t ptr_off = dir_off + ckdir_ptr_offset + 2 * std::size_t(k - 1);
        // An entry whose offset would lie past the page is never read.
        if (!fits(ptr_off, 2, page_size)) return key_fault(msg::kr_offset);
        const std::uint32_t o = load_u16(b, ptr_off);
        if (o > key_rec_max_length) return key_fault(msg::kr_offset);
        if (node.free_sp_ptr != 0 && o >= node.free_sp_ptr) return key_fault(msg::kr_free_block);
        if (o + 2 > key_rec_max_length) return key_fault(msg::kr_page_boundary);
        const std::uint32_t rec_length = load_u16(b, o);
        const bool dummy = dir.dummy_hi_key == 1 && k == dir.entries;
        const bool length_ok = dummy ? rec_length == dummy_hi_key_length
                                     : rec_length >= def.minkey && rec_length <= key_rec_max_length;
        if (!length_ok) return key_fault(msg::kr_length);
        if (o + rec_length > key_rec_end_limit) return key_fault(msg::kr_page_boundary);
        free_sp -= std::int32_t(rec_length);
        if (marked.take(o, o + rec_length, earlier_records(b.data(), dir_off, k))) return key_fault(msg::kr_overlap);
        if (dummy) continue;

        // The key values, one per key part, from the first byte after the
        // length. At least one byte of the record (its data) follows them:
        // they are read without the record's last byte, and a value that
        // does not fit so or fails a check is read again to tell its fault.
        const std::uint32_t end = o + rec_length;
        const cbytes values = b.first(std::max<std::uint32_t>(end, 1) - 1);
        std::uint32_t at = o + 2;
        for (const key_part_shape* kp = parts.data(); kp != parts_end; ++kp) {
            // It passes lying whole before the record's last byte with an
            // indicator of 0 or 1 and a length up to its part's.
            if (const std::uint32_t next = sound_key_value_end(*kp, values, at)) {
                at = next;
                continue;
            }
            const int i = int(kp - parts.data());
            return key_part_fault(f, pg, idxpage, k, unsigned(i + 1), *kp, rv.keypart(i).keyp.type, b.first(end), at);
        }
    }
    if (free_sp != std::int32_t(node.tot_free_sp)) return report_fault(f, pg, idxpage, "%s", msg::kr_free_space);
    return rc_ok;
}

}  // namespace vekcx
