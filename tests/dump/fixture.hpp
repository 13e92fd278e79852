// Builds small data files page by page for the dump tests: page 0 with its
// control records, table directory and description, and data pages whose
// records are placed slot by slot.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "support/e2e.hpp"

namespace dumptest {

using bytes_t = std::vector<std::uint8_t>;

inline void put16(bytes_t& b, std::uint16_t v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
}
inline void put32(bytes_t& b, std::uint32_t v) {
    put16(b, std::uint16_t(v));
    put16(b, std::uint16_t(v >> 16));
}

// A record: header (type, reserved, length) and body.
inline bytes_t record(std::uint8_t type, const bytes_t& body) {
    bytes_t r{type, 0};
    put16(r, std::uint16_t(body.size() + 4));
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

inline bytes_t dfh_record(std::uint32_t page_count) {
    bytes_t body;
    put32(body, page_count);
    body.resize(28, 0);
    return record(vek::rt_control, body);
}

inline bytes_t fscr_record() { return record(vek::rt_control, bytes_t(1000, 0)); }

inline bytes_t tdir_record(std::uint8_t count, std::uint16_t metaflg, std::uint32_t metatok,
                           const std::vector<std::uint32_t>& recids) {
    bytes_t body{0, count};
    put16(body, metaflg);
    put32(body, metatok);
    for (int t = 0; t < 16; ++t) put32(body, t < int(recids.size()) ? recids[t] : vek::absent_table_rid);
    return record(vek::rt_user, body);
}

struct col {
    std::uint16_t type;
    std::uint16_t length;  // clen, or m | n << 8 for a decimal
    std::uint16_t nullable;
};

inline bytes_t tdesc_record(std::uint8_t ttoken, const std::vector<col>& cols) {
    bytes_t body{0, ttoken, std::uint8_t(cols.size()), 0};
    for (const auto& c : cols) {
        put16(body, c.type);
        put16(body, c.length);
        put16(body, c.nullable);
        put16(body, 0);
    }
    return record(vek::rt_user, body);
}

inline bytes_t pointer_record(std::uint32_t page, std::uint32_t slot) {
    bytes_t body;
    put32(body, vek::make_rid(page, slot));
    return record(vek::rt_pointer, body);
}

// A table data record: body type 1, token, fixed area length, fixed area,
// variable area.
inline bytes_t data_record(std::uint8_t ttoken, const bytes_t& fixed, const bytes_t& var = {},
                           std::uint8_t rec_type = vek::rt_user) {
    bytes_t body{1, ttoken};
    put16(body, std::uint16_t(fixed.size()));
    body.insert(body.end(), fixed.begin(), fixed.end());
    body.insert(body.end(), var.begin(), var.end());
    return record(rec_type, body);
}

// One data page; records are packed downwards from the end of the block.
struct page_builder {
    vek::page pg;
    std::uint32_t low = vek::psize;  // lowest block offset in use

    explicit page_builder(std::uint32_t number, std::uint8_t filetype = vek::ft_data) {
        vek::bps_header h{};
        h.begoff = vek::page_begoff;
        h.datlen = vek::page_datlen;
        h.revnum = vek::revnum_standard;
        h.pagelsn = {{1, 0, 2, 0, 3, 0}};
        h.pagenumber = number;
        h.filetoken = 1;
        h.filetype = filetype;
        pg.set_header(h);
        vek::set_lsn_tail(pg.bytes);
    }
    std::uint16_t slot_count() const { return vek::load_u16(pg.bytes, vek::pagehdr_offset); }
    void set_slot(std::uint32_t s, std::uint16_t entry) {
        if (s + 1 > slot_count()) vek::store_u16(pg.bytes, vek::pagehdr_offset, std::uint16_t(s + 1));
        vek::set_slot_entry(pg.bytes, s, entry);
    }
    // Places `rec` below the records already placed and points slot `s` at it.
    std::uint16_t add(std::uint32_t s, const bytes_t& rec) {
        low -= std::uint32_t(rec.size());
        std::copy(rec.begin(), rec.end(), pg.bytes.begin() + vek::record_offset(std::uint16_t(low)));
        set_slot(s, std::uint16_t(low));
        return std::uint16_t(low);
    }
};

// The standard table used by most tests: a small integer and a nullable
// integer.
inline std::vector<col> two_ints() {
    return {{vek::ct_smallint, 2, vek::col_not_nullable}, {vek::ct_integer, 4, vek::col_nullable}};
}

// Page 0 of a data file: the header control record, free space control
// record, directory with `count` tables, and in slot 3 the description of
// table 0 (or whatever `slot3` holds when given).
inline page_builder page0(std::uint32_t page_count, const std::vector<col>& cols, std::uint8_t count = 1,
                          const std::vector<std::uint32_t>& recids = {vek::tdesc_rid0}) {
    page_builder p(0);
    p.add(0, dfh_record(page_count));
    p.add(1, fscr_record());
    p.add(2, tdir_record(count, 0, vek::no_meta_index, recids));
    p.add(3, tdesc_record(0, cols));
    return p;
}

inline void write_file(const std::string& path, const std::vector<page_builder>& pages) {
    bytes_t all;
    for (const auto& p : pages) all.insert(all.end(), p.pg.bytes.begin(), p.pg.bytes.end());
    vektest::write_bytes(path, all);
}

// The banner of a dump of `name` (upper-cased as the dump shows it).
inline std::string banner(const std::string& name, long first, long last) {
    std::string up = name;
    for (char& c : up)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    char line[600];
    std::string s = std::string(81, '=') + "\n";
    s += "\t\t  Tessarobase Data File Formatted Dump\n";
    s += "\t\t                 Version 1.10           \n";
    std::snprintf(line, sizeof line, "\n\t%30s %s\n", "Data File =", up.c_str());
    s += line;
    if (first < 0) {
        s += "\t\t               All Pages Dumped         \n";
    } else {
        std::snprintf(line, sizeof line, "\t%30s %ld\n\t%30s %ld\n", "First page # dumped =", first,
                      "Last page # dumped =", last);
        s += line;
    }
    s += "\n" + std::string(80, '-') + "\n";
    return s;
}

// The title of a dumped page, up to and including the slot walk's title.
inline std::string page_title(long n, unsigned slot_count) {
    return "\n" + std::string(80, '-') + "\n\n    Data File Page " + std::to_string(n) +
           "\n\n\n\tSlot Count = " + std::to_string(slot_count) + "\n\n        Data Records:\n";
}

struct dump_result {
    int status;
    std::string text;  // the dump file
    std::string err;
};

// Runs vekdump on `dat` into a fresh dump file in the same directory.
inline dump_result dump(const vektest::scratch_dir& dir, const std::string& dat,
                        const std::vector<std::string>& opts = {}) {
    const std::string out = dir.file("out.dmp");
    std::remove(out.c_str());
    std::vector<std::string> args{dat, out};
    args.insert(args.end(), opts.begin(), opts.end());
    auto r = vektest::run(vektest::program("vekdump"), args);
    return {r.status, vektest::read_text(out), r.err};
}

}  // namespace dumptest
