// SPDX-License-Identifier: Apache-2.0
// The salvage decoder of vekrecover (recover/salvagepage.cpp) over fuzzed
// table descriptions and pages, in process, with checks of what must hold
// whatever the bytes; a check that fails traps, so the input is kept.
//
// The input:
//   byte 0   bits 0-4: the number of columns (taken modulo 25); bits 5-7:
//            the page number (1, 0, 500, 2, 7, 1000, 0xFFFFFF, 3: pages 0 and
//            500 keep their control slots out of the rows)
//   byte 1   the table token
//   then one byte a column: bit 7 nullable; bits 0-6 a descriptor of the
//            table below (valid ones first, then invalid ones); a number past
//            the table takes the descriptor's type and length raw from the
//            next 4 bytes (little-endian, as the description holds them)
//   the rest the page: padded with zeros or cut to 4096 bytes, and, when
//            shorter, also as it is (the partial last page of a file).
//
// Checked, for each page buffer: every row's record lies in the block
// [70, min(size, 4090)); every value's bytes lie inside its record (so inside
// the buffer); rows found by scanning overlap neither each other nor the
// slot directory nor a record a slot reaches (by find_rows' rule: an entry up
// to 4012 whose record header and length lie in the block), and have no
// faulty value nor a shape fault; a second call gives the same rows. Then
// decode_row, strict and not, at the offsets of the rows found and at a few
// offsets of the input: a row it accepts lies in the block, has a value per
// column inside its record, a strict one has no fault and the same values as
// the lenient decoding, and a row found through its slot decodes the same
// again.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "format/bytes.hpp"
#include "format/datapage.hpp"
#include "format/row.hpp"
#include "format/rowdecode.hpp"
#include "salvagepage.hpp"

namespace {

using namespace vek;
using vekrecover::found_by;
using vekrecover::salvage_table;
using vekrecover::salvaged_row;
using vekrecover::salvaged_value;

constexpr void check(bool ok) {
    if (!ok) __builtin_trap();
}

struct descriptor {
    std::uint16_t type;
    std::uint8_t len0, len1;  // the length as stored: clen little-endian, or precision and scale
};

constexpr std::uint8_t lo(int v) { return std::uint8_t(v & 0xFF); }
constexpr std::uint8_t hi(int v) { return std::uint8_t((v >> 8) & 0xFF); }

// Valid descriptors, then descriptors no sound description holds.
constexpr descriptor descriptors[] = {
    {ct_smallint, 2, 0}, {ct_integer, 4, 0}, {ct_decimal, 9, 2}, {ct_decimal, 10, 3}, {ct_decimal, 1, 0},
    {ct_decimal, 31, 31}, {ct_decimal, 8, 8}, {ct_float, 8, 0}, {ct_char, 1, 0}, {ct_char, 8, 0},
    {ct_char, 254, 0}, {ct_varchar, 1, 0}, {ct_varchar, 40, 0}, {ct_varchar, lo(4000), hi(4000)},
    {ct_longvarchar, lo(32700), hi(32700)}, {ct_date, 4, 0}, {ct_time, 3, 0}, {ct_timestamp, 10, 0},
    {ct_graphic, 6, 0}, {ct_vargraphic, 20, 0}, {ct_longvargraphic, lo(32700), hi(32700)},
    // invalid
    {0x0999, 4, 0}, {0x0103, 2, 0}, {ct_smallint, 3, 0}, {ct_integer, 0, 0}, {ct_decimal, 0, 0},
    {ct_decimal, 40, 2}, {ct_decimal, 5, 9}, {ct_decimal, 255, 255}, {ct_float, 4, 0}, {ct_char, 0, 0},
    {ct_char, 0xFF, 0xFF}, {ct_char, 255, 0}, {ct_varchar, 0, 0}, {ct_varchar, lo(4001), hi(4001)},
    {ct_varchar, 0xFB, 0xFF}, {ct_longvarchar, 19, 0}, {ct_date, 2, 0}, {ct_date, 0, 0}, {ct_time, 1, 0},
    {ct_timestamp, 4, 0}, {ct_timestamp, 12, 0}, {ct_graphic, 0, 0}, {ct_vargraphic, 0xFF, 0x7F},
    {ct_longvargraphic, 0, 0x80},
};
constexpr std::size_t descriptor_count = sizeof descriptors / sizeof descriptors[0];

constexpr std::uint32_t page_numbers[8] = {1, 0, 500, 2, 7, 1000, 0x00FFFFFF, 3};

constexpr std::size_t block_end(std::size_t size) { return std::min<std::size_t>(size, blk_offset + psize); }

bool inside(cbytes part, const std::uint8_t* from, const std::uint8_t* to) {
    return part.empty() || (part.data() >= from && part.data() + part.size() <= to);
}

// The record of `r` lies in the block, and every value's bytes inside it.
void check_row(cbytes pg, const salvage_table& t, const salvaged_row& r) {
    check(r.offset >= blk_offset && fits(r.offset, r.rec_length, block_end(pg.size())));
    check(r.rec_length >= sizeof(dms_rechdr) + row_layout::fixed);
    check(r.values.size() == t.columns.size());
    const std::uint8_t* rec = pg.data() + r.offset;
    unsigned faulty = 0;
    for (const salvaged_value& v : r.values) {
        check(inside(v.bytes, rec, rec + r.rec_length));
        if (v.kind == salvaged_value::faulty) ++faulty;
        else check(v.fault == value_fault::none && v.shape == salvaged_value::shape_ok);
    }
    check(faulty == r.faults);
}

bool same_row(const salvaged_row& a, const salvaged_row& b) {
    if (a.offset != b.offset || a.slot != b.slot || a.how != b.how || a.rec_type != b.rec_type ||
        a.rec_length != b.rec_length || a.faults != b.faults || a.shape_fault != b.shape_fault ||
        a.values.size() != b.values.size())
        return false;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        const salvaged_value &x = a.values[i], &y = b.values[i];
        if (x.kind != y.kind || x.fault != y.fault || x.shape != y.shape || x.bytes.data() != y.bytes.data() ||
            x.bytes.size() != y.bytes.size())
            return false;
    }
    return true;
}

// What the slots of the page reach, by find_rows' rule: the directory (when
// its count is sound) and the record of every entry up to the highest record
// offset whose header and length lie in the block.
std::vector<std::pair<std::size_t, std::size_t>> reached(cbytes pg) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    const std::size_t end = block_end(pg.size());
    if (pg.size() < blk_offset) return out;
    const std::uint16_t count = load_u16(pg, pagehdr_offset);
    std::size_t slots = 0;
    if (count <= max_slot_count && fits(blk_offset, 2 * std::size_t(count), end)) {
        slots = count;
        out.emplace_back(blk_offset, blk_offset + 2 * std::size_t(count));
    } else {
        slots = std::min<std::size_t>(max_slot_count, (end - blk_offset) / 2);
    }
    for (std::size_t s = 0; s < slots; ++s) {
        const std::uint16_t e = load_u16(pg, blk_offset + 2 * s);
        if (e == slot_free || e == slot_discarded || e > highest_rec_offset()) continue;
        const std::size_t rec = blk_offset + e;
        if (!fits(rec, sizeof(dms_rechdr), end)) continue;
        const std::uint16_t len = load_u16(pg, rec + 2);
        if (len < sizeof(dms_rechdr) || !fits(rec, len, end)) continue;
        out.emplace_back(rec, rec + len);
    }
    return out;
}

bool overlap(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1) { return a0 < b1 && b0 < a1; }

void check_decode(cbytes pg, const salvage_table& t, std::size_t at, const salvaged_row* found) {
    salvaged_row lenient, strict;
    const bool l = vekrecover::decode_row(pg, at, t, false, lenient);
    const bool s = vekrecover::decode_row(pg, at, t, true, strict);
    if (l) {
        check(lenient.offset == at);
        check_row(pg, t, lenient);
    }
    if (s) {
        check(l);  // the scan's proof asks more than the lenient decoding
        check_row(pg, t, strict);
        check(!strict.faulty());
        check(strict.offset == lenient.offset && strict.rec_length == lenient.rec_length &&
              strict.values.size() == lenient.values.size());
        for (std::size_t i = 0; i < strict.values.size(); ++i) {
            check(strict.values[i].kind == lenient.values[i].kind);
            check(strict.values[i].bytes.data() == lenient.values[i].bytes.data() &&
                  strict.values[i].bytes.size() == lenient.values[i].bytes.size());
        }
    }
    if (found && found->how == found_by::slot) {
        check(l);
        lenient.page = found->page;
        lenient.slot = found->slot;
        lenient.how = found->how;
        check(same_row(lenient, *found));
    }
    if (found && found->how == found_by::scan) check(s);
}

void check_page(cbytes pg, std::uint32_t pageno, const salvage_table& t, const std::uint8_t* offs, std::size_t noffs) {
    const vekrecover::page_rows a = vekrecover::find_rows(pg, pageno, t);
    const vekrecover::page_rows b = vekrecover::find_rows(pg, pageno, t);

    // The same rows again.
    check(a.rows.size() == b.rows.size() && a.slot_faults == b.slot_faults && a.pointers.size() == b.pointers.size());
    for (std::size_t i = 0; i < a.rows.size(); ++i) check(same_row(a.rows[i], b.rows[i]));
    for (std::size_t i = 0; i < a.pointers.size(); ++i)
        check(a.pointers[i].slot == b.pointers[i].slot && a.pointers[i].rid == b.pointers[i].rid &&
              a.pointers[i].scanned == b.pointers[i].scanned);

    const auto held = reached(pg);
    std::size_t prev_end = 0, prev_offset = 0;
    bool first = true;
    for (const salvaged_row& r : a.rows) {
        check_row(pg, t, r);
        check(r.page == pageno);
        check(first || r.offset >= prev_offset);  // in the order of their offsets
        prev_offset = r.offset;
        first = false;
        if (r.how == found_by::slot) {
            check(r.slot >= 0 && std::size_t(r.slot) < max_slot_count);
            continue;
        }
        check(r.how == found_by::scan && r.slot == -1);
        check(!r.faulty());
        for (const salvaged_value& v : r.values) check(v.kind != salvaged_value::faulty);
        const std::size_t end = r.offset + r.rec_length;
        for (const auto& [h0, h1] : held) check(!overlap(r.offset, end, h0, h1));
        check(r.offset >= prev_end);  // in offset order, each scanned row starts past the one before
        prev_end = end;
    }
    // Two slots naming one record give one row.
    for (std::size_t i = 0; i + 1 < a.rows.size(); ++i) check(a.rows[i].offset != a.rows[i + 1].offset);

    for (const salvaged_row& r : a.rows) check_decode(pg, t, r.offset, &r);
    // A few offsets of the input's own, and the edges of the block and the buffer.
    const cbytes input(offs, noffs);
    for (std::size_t i = 0; i + 1 < noffs && i < 8; i += 2) check_decode(pg, t, load_u16(input, i) % 4200, nullptr);
    for (const std::size_t at : {std::size_t(0), std::size_t(69), blk_offset, std::size_t(4082), std::size_t(4089),
                                 pg.size() >= 8 ? pg.size() - 8 : 0, pg.size(), pg.size() + 1})
        check_decode(pg, t, at, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t ncols = (data[0] & 0x1F) % 25;
    const std::uint32_t pageno = page_numbers[data[0] >> 5];
    salvage_table t;
    t.ttoken = data[1];
    std::size_t at = 2;
    for (std::size_t i = 0; i < ncols && at < size; ++i) {
        const std::uint8_t c = data[at++];
        col_desc d{};
        const std::size_t k = c & 0x7F;
        if (k < descriptor_count) {
            d.type = descriptors[k].type;
            d.length.raw[0] = descriptors[k].len0;
            d.length.raw[1] = descriptors[k].len1;
        } else {
            std::uint8_t raw[4] = {};
            for (std::size_t j = 0; j < 4 && at < size; ++j) raw[j] = data[at++];
            d.type = load_u16(cbytes(raw), 0);
            d.length.raw[0] = raw[2];
            d.length.raw[1] = raw[3];
        }
        d.nullable = (c & 0x80) ? col_nullable : col_not_nullable;
        t.columns.push_back(layout_of(d, std::uint16_t(8 * i)));
    }
    const std::uint8_t* rest = data + at;
    const std::size_t n = size - at;

    // The whole page: the rest padded with zeros or cut.
    std::vector<std::uint8_t> whole(page_size, 0);
    std::memcpy(whole.data(), rest, std::min<std::size_t>(n, page_size));
    check_page(cbytes(whole), pageno, t, rest, n);
    // The partial last page: the rest as it is, in a buffer of its own size.
    if (n < page_size) {
        std::vector<std::uint8_t> part(rest, rest + n);
        check_page(cbytes(part), pageno, t, rest, n);
    }
    return 0;
}
