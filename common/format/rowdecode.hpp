// SPDX-License-Identifier: Apache-2.0
// Decoding a table data record column by column against its table
// description: for each column its place in the fixed area, its null
// indicator, the bytes of its value (and of its variable data or long field
// descriptor) and the verdict of its value rule, every one of them read
// within the record's bounds. The decoder reports facts and judges none:
// the verifier reports a column missing where the dump prints it as NULL.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "format/bytes.hpp"
#include "format/control.hpp"
#include "format/datapage.hpp"
#include "format/row.hpp"

namespace vek {

// What decoding needs of one column of a table description, worked out once
// for the description rather than once a row.
struct column_layout {
    col_desc desc{};                     // as the description holds it
    std::uint16_t described_offset = 0;  // the entry's `offset`; places follow from the columns before
    bool known = false;      // a type the rules know; a column of another type takes no bytes
    bool nullable = false;   // a null indicator byte follows the value
    value_kind kind = value_kind::none;
    std::uint32_t value_len = 0;  // bytes of the value in the fixed area: `fixed_value_size` as stored
                                  // (a negative length as the unsigned 16 bits it is stored as); for
                                  // variable data and long fields the 4 bytes of their place
    std::uint32_t limit = 0;      // variable data: the most bytes it may hold (the length, unsigned)
};

inline column_layout layout_of(const col_desc& c, std::uint16_t described_offset = 0) {
    column_layout l;
    l.desc = c;
    l.described_offset = described_offset;
    l.known = is_known_type(c.type);
    if (!l.known) return l;
    l.nullable = c.nullable == col_nullable;
    l.kind = value_kind_of(c.type);
    l.value_len = std::uint16_t(fixed_value_size(c));
    l.limit = std::uint16_t(c.length.clen());
    return l;
}

// The columns of a table description body (the record without its header):
// as many of its `numcols` entries as lie inside `body`.
inline std::vector<column_layout> description_columns(cbytes body) {
    std::vector<column_layout> out;
    if (body.size() <= tdesc_body::numcols) return out;
    const std::size_t numcols = body[tdesc_body::numcols];
    for (std::size_t i = 0; i < numcols && fits(tdesc_column_offset(i), sizeof(dms_tdesc_col), body.size()); ++i) {
        const auto e = load<dms_tdesc_col>(body, tdesc_column_offset(i));
        out.push_back(layout_of(e.descr, e.offset));
    }
    return out;
}

// What the body header of a record says.
struct row_facts {
    bool header_in_record = false;  // the record holds the body's type, token and fixed area length
    std::uint8_t type = 0;          // the body type (`body_data_record` for a row)
    std::uint8_t ttoken = 0;        // the table token
    std::uint16_t fixlen = 0;       // the length of the fixed area
    bool fixed_in_record = false;   // the fixed area ends inside the record
    std::uint32_t room = 0;         // bytes from the fixed area start to the record's end
};

// Where a column lies in the row.
enum class column_place : std::uint8_t {
    present,     // its value starts and ends inside the fixed area
    absent,      // the fixed area ends where the column would start: the row stops before it
    encroached,  // it would start past the fixed area's end (the null indicator before it lay there)
    overruns,    // its value runs past the fixed area's end; so do all the columns after it, and
                 // every column of a row whose fixed area is not inside its record
};

// The facts of one column of a row.
struct column_facts {
    column_place place = column_place::absent;
    std::uint32_t at = 0;  // where the column starts, from the fixed area start
    cbytes value;          // the bytes of a present value, in the fixed area

    // The null indicator of a present nullable column: the byte after the
    // value, read where it lies, even at the fixed area's end or past the
    // record (0 past the bytes the decoder was given).
    std::uint8_t indicator = 0;
    bool indicator_in_record = false;
    null_state null = null_state::not_null;  // not_null for a column without an indicator

    // Variable data and long field descriptors: the place the value's 4
    // bytes give, from the fixed area start, and the bytes there when they
    // lie inside the record.
    std::uint16_t data_offset = 0, data_length = 0;
    bool data_in_record = false;
    cbytes data;

    // The value rule's verdict on a present value that is not null. A
    // column described shorter than the bytes its rule reads (a date of 2
    // bytes) is judged on the bytes that follow it, as they lie (0 past the
    // bytes the decoder was given).
    value_fault fault = value_fault::none;
};

// The decoder of one record: `next` gives the facts of each column in turn,
// in the order of the description.
class row_decoder {
public:
    // The record, its header included, is [rec, rec_end) of `area` (a page):
    // the decoder reads past it only for the null indicator and the rule
    // bytes described above, and never outside `area`.
    row_decoder(cbytes area, std::size_t rec, std::size_t rec_end) : area_(area), end_(rec_end) {
        if (rec > rec_end || rec_end > area.size()) std::abort();
        const std::size_t body = rec + sizeof(dms_rechdr);
        fix_ = body + row_layout::fixed;
        if (fix_ > rec_end) return;
        row_.header_in_record = true;
        row_.type = area[body + row_layout::type];
        row_.ttoken = area[body + row_layout::ttoken];
        row_.fixlen = load_u16(area, body + row_layout::fixlen);
        row_.room = std::uint32_t(rec_end - fix_);
        row_.fixed_in_record = row_.fixlen <= row_.room;
        lost_ = !row_.fixed_in_record;
    }

    const row_facts& row() const { return row_; }

    // The facts of the next column, described by `c`; steps past it.
    column_facts next(const column_layout& c) {
        column_facts v;
        v.at = pos_;
        if (lost_) {
            v.place = column_place::overruns;
            return v;
        }
        if (pos_ >= row_.fixlen) {
            v.place = pos_ > row_.fixlen ? column_place::encroached : column_place::absent;
            return v;
        }
        v.place = column_place::present;
        if (!c.known) return v;
        if (c.value_len > row_.fixlen - pos_) {
            v.place = column_place::overruns;
            lost_ = true;
            return v;
        }
        const std::size_t start = fix_ + pos_;
        v.value = area_.subspan(start, c.value_len);
        if (c.nullable) {
            const std::size_t ind = start + c.value_len;
            v.indicator_in_record = ind < end_;
            v.indicator = ind < area_.size() ? area_[ind] : 0;
            v.null = null_state_of(v.indicator);
        }
        pos_ += c.value_len + (c.nullable ? 1 : 0);
        switch (c.kind) {
            case value_kind::none: break;
            case value_kind::variable: case value_kind::long_field: {
                v.data_offset = load_u16(v.value, 0);
                v.data_length = load_u16(v.value, 2);
                v.data_in_record = std::uint32_t(v.data_offset) + v.data_length <= row_.room;
                if (v.data_in_record) v.data = area_.subspan(fix_ + v.data_offset, v.data_length);
                if (v.null == null_state::null) break;
                v.fault = c.kind == value_kind::variable
                              ? variable_fault(v.data_offset, v.data_length, row_.fixlen, row_.room, c.limit)
                              : long_field_fault(v.data_offset, v.data_length, row_.fixlen, row_.room);
                varbytes_ += v.data_length;
                break;
            }
            default:
                if (v.null != null_state::null) v.fault = fixed_value_fault(c.kind, rule_input(start, c.kind, v.value));
                break;
        }
        return v;
    }

    // Where the next column would start, from the fixed area start.
    std::uint32_t position() const { return pos_; }
    // The bytes of the variable data and long field descriptors of the
    // columns so far whose values are not null.
    std::uint32_t variable_bytes() const { return varbytes_; }

private:
    // The bytes a date, time or timestamp rule reads from `start`.
    cbytes rule_input(std::size_t start, value_kind k, cbytes value) {
        const std::size_t n = std::min(rule_bytes(k), sizeof copy_);  // a timestamp's 10 at most
        if (value.size() >= n) return value;
        if (fits(start, n, area_.size())) return area_.subspan(start, n);
        // The bytes the area still holds, then zeros.
        std::fill(std::begin(copy_), std::end(copy_), std::uint8_t(0));
        if (start < area_.size()) {
            const cbytes rest = area_.subspan(start, std::min(n, area_.size() - start));
            std::copy(rest.begin(), rest.end(), std::begin(copy_));
        }
        return cbytes(copy_, n);
    }

    cbytes area_;
    std::size_t fix_ = 0;  // fixed area start, in `area_`
    std::size_t end_;      // record end, in `area_`
    row_facts row_;
    std::uint32_t pos_ = 0, varbytes_ = 0;
    bool lost_ = true;     // the places of the columns left cannot be told
    std::uint8_t copy_[10] = {};
};

}  // namespace vek
