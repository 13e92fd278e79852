#include "tblfile.hpp"

#include <stdexcept>

#include "support/e2e.hpp"

namespace tbltest {

using namespace vek;

namespace {

void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
    v.push_back(std::uint8_t(x));
    v.push_back(std::uint8_t(x >> 8));
}

std::uint8_t bcd(int v) { return std::uint8_t((v / 10) << 4 | (v % 10)); }

}  // namespace

std::vector<std::uint8_t> row_body(const std::vector<column>& cols, const std::vector<value>& vals,
                                   std::uint8_t ttoken) {
    std::vector<std::uint8_t> fixed, var;
    std::size_t fxlen = 0;
    for (std::size_t i = 0; i < vals.size(); ++i) {
        col_desc c{cols[i].type, {}, cols[i].nullable};
        c.length.set_clen(cols[i].clen);
        fxlen += std::size_t(fixed_value_size(c)) + (cols[i].nullable == col_nullable ? 1 : 0);
    }
    for (std::size_t i = 0; i < vals.size(); ++i) {
        const column& col = cols[i];
        const value& v = vals[i];
        if (is_variable_type(col.type) || is_long_type(col.type)) {
            const std::uint16_t off = v.null ? 0 : std::uint16_t(fxlen + var.size());
            put16(fixed, off);
            put16(fixed, v.null ? 0 : std::uint16_t(v.bytes.size()));
            if (!v.null) var.insert(var.end(), v.bytes.begin(), v.bytes.end());
        } else {
            fixed.insert(fixed.end(), v.bytes.begin(), v.bytes.end());
        }
        if (col.nullable == col_nullable) fixed.push_back(v.null ? 1 : 0);
    }
    if (fixed.size() != fxlen) throw std::logic_error("row_body: value sizes do not match the columns");
    std::vector<std::uint8_t> body{1, ttoken};
    put16(body, std::uint16_t(fxlen));
    body.insert(body.end(), fixed.begin(), fixed.end());
    body.insert(body.end(), var.begin(), var.end());
    return body;
}

std::vector<std::uint8_t> record(std::uint8_t rec_type, const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> r{rec_type, 0};
    put16(r, std::uint16_t(body.size() + 4));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

std::vector<std::uint8_t> description_body(const std::vector<column>& cols) {
    std::vector<std::uint8_t> b{0, 0, std::uint8_t(cols.size()), 0};
    for (const auto& c : cols) {
        put16(b, c.type);
        put16(b, std::uint16_t(c.clen));
        put16(b, c.nullable);
        put16(b, 0);
    }
    return b;
}

page& data_file::add_page() {
    page pg;
    bps_header h{};
    h.begoff = page_begoff;
    h.datlen = page_datlen;
    h.revnum = revnum_standard;
    const std::uint32_t n = std::uint32_t(pages.size());
    h.pagelsn = lsn_id{{0x11, 0x22, std::uint8_t(n), std::uint8_t(n >> 8), 0x01, 0x00}};
    h.pagenumber = n;
    h.filetoken = token;
    h.filetype = ft_data;
    h.flag = flag;
    h.signature = signature;
    pg.set_header(h);
    dms_pagehdr d{};
    d.tot_free_sp = psize;
    d.max_rec_sz = psize - 2;
    d.free_blk_ptr = psize - 1;
    set_data_page_header(pg.bytes, d);
    pages.push_back(pg);
    return pages.back();
}

std::uint16_t data_file::add_record(std::uint32_t pagenum, const std::vector<std::uint8_t>& rec) {
    page& pg = pages.at(pagenum);
    dms_pagehdr d = data_page_header(pg.bytes);
    const std::uint16_t off = std::uint16_t(d.free_blk_ptr + 1 - rec.size());
    std::copy(rec.begin(), rec.end(), pg.bytes.begin() + std::ptrdiff_t(record_offset(off)));
    set_slot_entry(pg.bytes, d.slot_count, off);
    ++d.slot_count;
    d.free_blk_ptr = std::uint16_t(off - 1);
    const std::uint16_t counted = rec.size() < 14 ? 14 : std::uint16_t(rec.size());
    d.tot_free_sp = std::uint16_t(d.tot_free_sp - 2 - counted);
    set_data_page_header(pg.bytes, d);
    return off;
}

void data_file::make_page0(const std::vector<column>& cols) {
    if (pages.empty()) add_page();
    std::vector<std::uint8_t> dfh(32, 0), fscr(1004, 0), tdir(76, 0);
    dfh[0] = rt_control;
    store_u16(dfh.data() + 2, 32);
    fscr[0] = rt_control;
    store_u16(fscr.data() + 2, 1004);
    tdir[0] = rt_user;
    store_u16(tdir.data() + 2, 76);
    tdir[5] = 1;  // one table
    store_u32(tdir.data() + 8, no_meta_index);
    store_u32(tdir.data() + 12, tdesc_rid0);
    for (int t = 1; t < 16; ++t) store_u32(tdir.data() + 12 + 4 * t, absent_table_rid);
    add_record(0, dfh);
    add_record(0, fscr);
    add_record(0, tdir);
    add_record(0, record(rt_user, description_body(cols)));
}

void data_file::finish() {
    for (auto& pg : pages) {
        store_u32(pg.bytes, 4092, 0);
        store_u16(pg.bytes, 4090, 0);
        if (tail == tail_form::checksum)
            set_checksum_tail(pg.bytes);
        else
            set_lsn_tail(pg.bytes);
    }
}

void data_file::write(const std::string& path) {
    std::vector<std::uint8_t> all;
    for (const auto& pg : pages) all.insert(all.end(), pg.bytes.begin(), pg.bytes.end());
    vektest::write_bytes(path, all);
}

value sample_value(const column& c, int seed) {
    const std::uint8_t s = std::uint8_t(seed);
    switch (c.type) {
        case ct_smallint: return {{std::uint8_t(0xFE - s), 0xFF}};
        case ct_integer: return {{s, 1, 2, 3}};
        case ct_decimal: {
            const int m = c.clen & 0xFF;
            std::vector<std::uint8_t> b(std::size_t(decimal_bytes(m)), 0x12);
            b.back() = 0x3C;
            return {b};
        }
        case ct_float: return {{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}};
        case ct_char: case ct_graphic: return {std::vector<std::uint8_t>(std::size_t(c.clen), 'a' + seed % 26)};
        case ct_varchar: case ct_vargraphic:
            return {std::vector<std::uint8_t>(std::size_t(3 + seed % 5), 'v')};
        case ct_longvarchar: case ct_longvargraphic: return {std::vector<std::uint8_t>(20, 0x4C)};
        case ct_date: return {{0x19, 0x92, 0x07, bcd(1 + seed % 28)}};
        case ct_time: return {{0x23, 0x59, bcd(seed % 60)}};
        case ct_timestamp: return {{0x20, 0x00, 0x02, 0x29, 0x24, 0x30, 0x00, 0x12, 0x34, 0x56}};
        default: return {};
    }
}

std::vector<column> every_type_columns() {
    return {
        {ct_smallint, 2, col_nullable},     {ct_integer, 4, col_not_nullable}, decimal(9, 2),
        {ct_float, 8},                      {ct_char, 5},                      {ct_varchar, 10},
        {ct_longvarchar, 32700},            {ct_date, 4},                      {ct_time, 3},
        {ct_timestamp, 10},                 {ct_graphic, 4},                   {ct_vargraphic, 12},
        {ct_longvargraphic, 32700, col_not_nullable},
    };
}

}  // namespace tbltest
