#include "scan/fixture.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "support/e2e.hpp"

namespace scanfix {

void set_u8(vek::page& pg, std::size_t off, std::uint8_t v) { pg.bytes.at(off) = v; }
void set_u16(vek::page& pg, std::size_t off, std::uint16_t v) { vek::store_u16(std::span(pg.bytes), off, v); }
void set_u32(vek::page& pg, std::size_t off, std::uint32_t v) { vek::store_u32(std::span(pg.bytes), off, v); }
std::uint16_t get_u16(const vek::page& pg, std::size_t off) { return vek::load_u16(std::span(pg.bytes), off); }
std::uint32_t get_u32(const vek::page& pg, std::size_t off) { return vek::load_u32(std::span(pg.bytes), off); }
std::uint16_t slot(const vek::page& pg, std::uint32_t s) { return get_u16(pg, o_slots + 2 * s); }
void set_slot(vek::page& pg, std::uint32_t s, std::uint16_t v) { set_u16(pg, o_slots + 2 * s, v); }

void set_lsn(vek::page& pg, const vek::lsn_id& lsn, bool with_tail) {
    std::memcpy(pg.data() + o_pagelsn, lsn.lsn, 6);
    if (with_tail) std::memcpy(pg.data() + 4090, lsn.lsn, 6);
}

namespace {

void put_record(vek::page& pg, std::uint16_t at, std::uint8_t type, std::uint16_t len) {
    set_u8(pg, rec_at(at), type);
    set_u16(pg, rec_at(at) + 2, len);
    for (std::uint16_t i = 4; i < len; ++i) set_u8(pg, rec_at(at) + i, std::uint8_t('A' + (at + i) % 26));
}

}  // namespace

vek::page clean_page(std::uint32_t n, std::uint32_t page_count, std::uint16_t token) {
    vek::page pg;
    set_u16(pg, o_begoff, 50);
    set_u16(pg, o_datlen, 4040);
    set_u16(pg, o_revnum, 0x0100);
    set_u32(pg, o_pagenumber, n);
    set_u16(pg, o_filetoken, token);
    set_lsn(pg, vek::lsn_id{{0x11, 0x22, std::uint8_t(n), std::uint8_t(n >> 8), 0x05, 0x00}});

    if (n == 0) {
        set_u16(pg, o_slot_count, 4);
        set_slot(pg, 0, 3988);
        set_slot(pg, 1, 2984);
        set_slot(pg, 2, 2908);
        set_slot(pg, 3, p0_tdesc_offset);
        // Data file header control record.
        set_u8(pg, rec_at(3988), 1);
        set_u16(pg, rec_at(3988) + 2, 32);
        set_u32(pg, rec_at(3988) + 4, page_count);
        // Free space control record.
        set_u8(pg, rec_at(2984), 1);
        set_u16(pg, rec_at(2984) + 2, 1004);
        for (int i = 0; i < 500; ++i) set_u16(pg, rec_at(2984) + 4 + 2 * i, i == 0 ? 2868 : 3894);
        // Table directory: one table, no meta index, its description in slot 3.
        const std::size_t d = rec_at(2908);
        set_u8(pg, d, 0);
        set_u16(pg, d + 2, 76);
        set_u8(pg, d + 5, 1);
        set_u16(pg, d + 6, 0);
        set_u32(pg, d + 8, 0xFF);
        set_u32(pg, d + 12, 0x03000000);
        for (int i = 1; i < 16; ++i) set_u32(pg, d + 12 + 4 * i, 0xFF);
        // Table description with three columns.
        const std::size_t t = rec_at(p0_tdesc_offset);
        set_u8(pg, t, 0);
        set_u16(pg, t + 2, p0_tdesc_length);
        set_u8(pg, t + 6, 3);
        for (int c = 0; c < 3; ++c) {
            set_u16(pg, t + 8 + 8 * c, 0x1F4);  // type code
            set_u16(pg, t + 10 + 8 * c, 4);     // length
            set_u16(pg, t + 14 + 8 * c, std::uint16_t(4 * c));
        }
        set_u16(pg, o_tot_free_sp, 2868);
        set_u16(pg, o_free_blk_ptr, p0_tdesc_offset - 1);
        set_u16(pg, o_max_rec_sz, 2860);
        return pg;
    }

    const bool has_fscr = n % 500 == 0;
    std::uint16_t top = has_fscr ? 3016 : 4020;
    int s = 0;
    if (has_fscr) {
        set_slot(pg, 0, 3016);
        set_u8(pg, rec_at(3016), 1);
        set_u16(pg, rec_at(3016) + 2, 1004);
        for (int i = 0; i < 500; ++i) set_u16(pg, rec_at(3016) + 4 + 2 * i, 3000);
        s = 1;
    }
    for (int r = 0; r < records_per_page; ++r, ++s) {
        top = std::uint16_t(top - record_length);
        put_record(pg, top, 0, record_length);
        set_slot(pg, s, top);
    }
    if (n == 1) {
        // A pointer record: the row moved to page 2 (or the last page), slot 0.
        top = std::uint16_t(top - 8);
        put_record(pg, top, 2, 8);
        set_u32(pg, rec_at(top) + 4, vek::make_rid(std::min<std::uint32_t>(2, page_count - 1), 0));
        set_slot(pg, s++, top);
    }
    set_u16(pg, o_slot_count, std::uint16_t(s));
    set_u16(pg, o_tot_free_sp, std::uint16_t(top - 2 * s));
    set_u16(pg, o_free_blk_ptr, std::uint16_t(top - 1));
    set_u16(pg, o_max_rec_sz, std::uint16_t(top - 2 * s - 6));
    return pg;
}

datafile clean_file(std::uint32_t n, std::uint16_t token) {
    datafile f;
    for (std::uint32_t i = 0; i < n; ++i) f.pages.push_back(clean_page(i, n, token));
    return f;
}

void datafile::save(const std::string& path) const {
    std::vector<std::uint8_t> all;
    for (const auto& pg : pages) all.insert(all.end(), pg.bytes.begin(), pg.bytes.end());
    vektest::write_bytes(path, all);
}

std::string title(const std::string& datfile) {
    // "%30s" of "Data File =": 19 spaces of padding.
    return "\n\n\n\n" + std::string(19, ' ') + "Data File = " + datfile + "\n";
}

std::string dump_line(const std::uint8_t* pg, int boff, int doff) {
    static const char digits[] = "0123456789ABCDEF";
    auto hex3 = [](int v) {
        std::string s;
        for (int shift = 8; shift >= 0; shift -= 4) s += digits[(v >> shift) & 0xF];
        return s;
    };
    const int end = std::min(boff + 16, doff < 0 ? 50 : 4096);
    std::string left = "  " + hex3(boff) + (doff < 0 ? std::string("       *") : "  " + hex3(doff) + "  *");
    std::string right;
    for (int i = boff; i < end; i += 2) {
        for (int b : {pg[i], pg[i + 1]}) {
            left += digits[b >> 4];
            left += digits[b & 0xF];
        }
        left += ' ';
    }
    left.back() = '*';
    for (int i = boff; i < end; ++i) right += std::isalnum(pg[i]) && pg[i] < 0x80 ? char(pg[i]) : '.';
    right += '*';
    left.resize(55, ' ');
    right.resize(18, ' ');
    return "\n" + left + "  *" + right;
}

std::string page_dump(std::uint32_t pnum, const std::uint8_t* pg) {
    std::string s = "\n\n\nError in page " + std::to_string(pnum) + ": \n";
    for (int b = 0; b < 50; b += 16) s += dump_line(pg, b, -1);
    for (int b = 50; b <= 4096; b += 16) s += dump_line(pg, b, b - 50);
    return s + "\n";
}

std::vector<std::uint32_t> dep_values(const std::string& path) {
    auto bytes = vektest::read_bytes(path);
    std::vector<std::uint32_t> v;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) v.push_back(vek::load_u32(bytes.data() + i));
    return v;
}

std::vector<std::uint8_t> dep_image(const std::vector<std::uint32_t>& pages) {
    std::vector<std::uint8_t> img(512, 0);
    vek::store_u32(img.data(), std::uint32_t(pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i) vek::store_u32(img.data() + 4 + 4 * i, pages[i]);
    return img;
}

}  // namespace scanfix
