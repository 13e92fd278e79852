// SPDX-License-Identifier: Apache-2.0
// The checks of one table data record against the loaded table description:
// its token, its fixed area, every column in order (place, null indicator,
// variable data, stored value) and the use of the fixed and variable areas.
// The row decoder (format/rowdecode.hpp) gives the facts of each column and
// the verdicts of the value rules; this walk reports the first fault.
#include "format/rowdecode.hpp"
#include "vekchmsg.hpp"
#include "vektblverify.hpp"

namespace vektbl {

using namespace vek;

namespace {

bool fault_row(const char* m) {
    line_rec_c(m);
    report();
    return true;
}

bool fault_col(const char* m) {
    line_col(m);
    report();
    return true;
}

bool fault_col_c(const char* m) {
    line_col_c(m);
    report();
    return true;
}

bool fault_col_c_val(const char* m, unsigned v) {
    line_col_c_uval(m, v);
    report();
    return true;
}

// The date, time and timestamp faults have a line of their own.
bool fault_dt(const char* m) {
    const run_state& s = st();
    line_dt(m, s.slot, std::uint16_t(s.cnt + 1));
    report();
    return true;
}

const char* null_message(std::uint16_t type) {
    switch (type) {
        case ct_smallint: return msg::null_smallint;
        case ct_integer: return msg::null_integer;
        case ct_float: return msg::null_float;
        case ct_time: return msg::null_time;
        case ct_decimal: return msg::null_decimal;
        case ct_varchar: case ct_vargraphic: return msg::null_variable;
        case ct_longvarchar: case ct_longvargraphic: return msg::null_long;
        case ct_date: return msg::null_date;
        case ct_timestamp: return msg::null_stmp;
        default: return msg::null_char;  // fixed character and graphic strings
    }
}

// Reports the value fault of column `c`, whose facts are `v`.
bool fault_value(const column_layout& c, const column_facts& v) {
    switch (c.kind) {
        case value_kind::decimal: return fault_col_c(msg::bad_decimal);
        case value_kind::date: return fault_dt(msg::bad_date);
        case value_kind::time: return fault_dt(msg::bad_time);
        case value_kind::timestamp: return fault_dt(msg::bad_stmp);
        case value_kind::variable: case value_kind::long_field:
            switch (v.fault) {
                case value_fault::offset: return fault_col_c(msg::var_offset);
                case value_fault::length:
                    return fault_col_c_val(c.kind == value_kind::variable ? msg::var_limit : msg::long_length,
                                           v.data_length);
                default: return fault_col_c(msg::var_record);
            }
        case value_kind::none: break;
    }
    return false;
}

// One column with facts `v`; true when a fault was reported.
bool check_column(const column_plan& p, const column_facts& v) {
    const column_layout& c = p.col;
    switch (v.place) {
        case column_place::encroached: return fault_row(msg::encroached);
        case column_place::absent: return !c.nullable && fault_col(msg::not_nullable);
        case column_place::overruns: return fault_col(msg::fixed_boundary);
        case column_place::present: break;
    }
    if (!c.known) return false;  // unknown type: stepped over, reported with the description
    if (p.bad_length) {
        const bool is_float = c.desc.type == ct_float;
        line_lbl_col_c_sval(is_float ? msg::lbl_float_len : msg::lbl_stmp_len,
                            is_float ? msg::float_length : msg::stmp_length, c.desc.length.clen());
        report();
        return true;
    }
    if (v.null == null_state::bad) return fault_col_c_val(null_message(c.desc.type), v.indicator);
    return v.fault != value_fault::none && fault_value(c, v);
}

}  // namespace

bool vekchd_row(const std::uint8_t* pg, std::size_t rec, std::uint16_t reclen) {
    row_decoder d(cbytes(pg, page_size), rec, rec + reclen);
    const row_facts& row = d.row();
    run_state& s = st();
    if (std::int32_t(row.ttoken) != s.dtoken) {
        line_rec_c_val(msg::bad_ttoken, row.ttoken);
        report();
        return true;
    }
    if (!row.fixed_in_record) return fault_row(msg::fixed_length);

    const unsigned numcols = unsigned(s.plan.size());
    const column_plan* plan = s.plan.data();
    // The column number lives in the run state for the report lines; the
    // loop counts in a local and only stores it there.
    for (unsigned cnt = 0; cnt < numcols; ++cnt) {
        s.cnt = std::uint16_t(cnt);
        if (check_column(plan[cnt], d.next(plan[cnt].col))) return true;
    }
    s.cnt = std::uint16_t(numcols);
    if (d.position() < row.fixlen) return fault_row(msg::fixed_too_large);
    if (row.room < std::uint32_t(row.fixlen) + d.variable_bytes()) return fault_row(msg::var_too_large);
    return false;
}

}  // namespace vektbl
