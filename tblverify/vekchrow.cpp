// The checks of one table data record against the loaded table description:
// its token, its fixed area, every column in order (place, null indicator,
// variable data, stored value) and the use of the fixed and variable areas.
#include "vekchmsg.hpp"
#include "vektblverify.hpp"

namespace vektbl {

using namespace vek;

void vekchd_dterror(const char* type, std::uint16_t recno, std::uint16_t colno) {
    const std::string_view t = type;
    line_dt(t == msg::lbl_date ? msg::bad_date : t == msg::lbl_time ? msg::bad_time : msg::bad_stmp, recno, colno);
    report();
}

int vekchd_unpack(std::uint8_t pack_char, std::int16_t flg, const char* type, std::uint16_t recno,
                  std::uint16_t colno) {
    const int digit = flg == 1 ? pack_char >> 4 : pack_char & 0x0F;
    if (digit > 9) {
        vekchd_dterror(type, recno, colno);
        return -1;
    }
    return digit;
}

namespace {

// The places of one row, as page offsets.
struct row_view {
    const std::uint8_t* pg;
    std::size_t fixptr;   // fixed area start
    std::size_t fixend;   // fixed area end
    std::size_t recend;   // record end
    std::size_t varptr;   // end of the variable data counted so far
};

// Decodes `n` binary coded decimal bytes at `p` into `fields`, nibble by
// nibble; false after reporting a nibble that is not a digit. `widths`
// says how many bytes make each field.
bool unpack_fields(const std::uint8_t* p, const char* label, const int* widths, int nfields, std::uint32_t* fields) {
    const std::uint16_t colno = std::uint16_t(g.cnt + 1);
    for (int f = 0; f < nfields; ++f) {
        std::uint32_t v = 0;
        for (int b = 0; b < widths[f]; ++b, ++p) {
            const int hi = vekchd_unpack(*p, 1, label, g.slot, colno);
            if (hi < 0) return false;
            const int lo = vekchd_unpack(*p, 0, label, g.slot, colno);
            if (lo < 0) return false;
            v = v * 100 + std::uint32_t(hi * 10 + lo);
        }
        fields[f] = v;
    }
    return true;
}

bool dt_fault(const char* label) {
    vekchd_dterror(label, g.slot, std::uint16_t(g.cnt + 1));
    return true;
}

bool month_day_bad(std::uint32_t year, std::uint32_t month, std::uint32_t day) {
    return month == 0 || month > 12 || day > std::uint32_t(days_in_month(int(month), int(year)));
}

// Bytes whose two nibbles are decimal digits, looked up rather than computed.
struct digit_byte_table {
    bool ok[256] = {};
    constexpr digit_byte_table() {
        for (int b = 0; b < 256; ++b) ok[b] = bcd_byte_ok(std::uint8_t(b));
    }
};
constexpr digit_byte_table digit_bytes{};

// True when every nibble of the `n` bytes at `p` is a decimal digit. The
// value checks decode a field at once when this holds, and nibble by nibble,
// reporting the first bad one, when it does not.
bool all_digits(const std::uint8_t* p, int n) {
    std::uint32_t bad = 0;
    for (int i = 0; i < n; ++i) bad |= std::uint32_t(!digit_bytes.ok[p[i]]);
    return bad == 0;
}

bool check_date(const std::uint8_t* p) {
    static constexpr int widths[] = {2, 1, 1};
    std::uint32_t f[3];
    if (all_digits(p, 4)) {
        f[0] = std::uint32_t(bcd2(p[0]) * 100 + bcd2(p[1])), f[1] = std::uint32_t(bcd2(p[2])),
        f[2] = std::uint32_t(bcd2(p[3]));
    } else if (!unpack_fields(p, msg::lbl_date, widths, 3, f)) {
        return true;
    }
    if (f[1] == 0 || f[1] > 12) return dt_fault(msg::lbl_date);
    if (month_day_bad(f[0], f[1], f[2])) return dt_fault(msg::lbl_date);
    return false;
}

bool check_time(const std::uint8_t* p) {
    static constexpr int widths[] = {1, 1, 1};
    std::uint32_t f[3];
    if (all_digits(p, 3)) {
        f[0] = std::uint32_t(bcd2(p[0])), f[1] = std::uint32_t(bcd2(p[1])), f[2] = std::uint32_t(bcd2(p[2]));
    } else if (!unpack_fields(p, msg::lbl_time, widths, 3, f)) {
        return true;
    }
    const auto hour = f[0], min = f[1], sec = f[2];
    if (hour == 24 && (min != 0 || sec != 0)) return dt_fault(msg::lbl_time);
    if (hour > 24 || min > 59 || sec > 59) return dt_fault(msg::lbl_time);
    return false;
}

bool check_timestamp(const std::uint8_t* p) {
    static constexpr int widths[] = {2, 1, 1, 1, 1, 1, 3};
    std::uint32_t f[7];
    if (all_digits(p, 10)) {
        f[0] = std::uint32_t(bcd2(p[0]) * 100 + bcd2(p[1]));
        for (int i = 1; i <= 5; ++i) f[i] = std::uint32_t(bcd2(p[i + 1]));
        f[6] = std::uint32_t(bcd2(p[7]) * 10000 + bcd2(p[8]) * 100 + bcd2(p[9]));
    } else if (!unpack_fields(p, msg::lbl_stmp, widths, 7, f)) {
        return true;
    }
    if (f[3] > 24 || f[4] > 59 || f[5] > 59) return dt_fault(msg::lbl_stmp);
    if (month_day_bad(f[0], f[1], f[2])) return dt_fault(msg::lbl_stmp);
    return false;
}

bool fault_col_c(const char* m) {
    line_col_c(m);
    report();
    return true;
}

bool check_decimal(const std::uint8_t* p, std::uint32_t dlen) {
    std::uint32_t bad = 0;
    for (std::uint32_t i = 0; i + 1 < dlen; ++i) bad |= std::uint32_t(!digit_bytes.ok[p[i]]);
    if (bad) return fault_col_c(msg::bad_decimal);
    const std::uint8_t last = p[dlen - 1];
    if (hi_nibble(last) > 9 || lo_nibble(last) < 0xA) return fault_col_c(msg::bad_decimal);
    return false;
}

bool check_variable(row_view& r, std::size_t colptr, std::int16_t clen) {
    const std::size_t start = r.fixptr + load_u16(r.pg + colptr);
    const std::uint16_t len = load_u16(r.pg + colptr + 2);
    if (start < r.fixend || start > r.recend || (start == r.recend && len != 0)) return fault_col_c(msg::var_offset);
    if (len > std::uint16_t(clen)) {
        line_col_c_uval(msg::var_limit, len);
        report();
        return true;
    }
    if (start + len > r.recend) return fault_col_c(msg::var_record);
    r.varptr += len;
    return false;
}

bool check_long(row_view& r, std::size_t colptr) {
    const std::size_t start = r.fixptr + load_u16(r.pg + colptr);
    const std::uint16_t len = load_u16(r.pg + colptr + 2);
    if (start < r.fixend || start >= r.recend) return fault_col_c(msg::var_offset);
    if (len != long_descriptor_length) {
        line_col_c_uval(msg::long_length, len);
        report();
        return true;
    }
    if (start + len > r.recend) return fault_col_c(msg::var_record);
    r.varptr += len;
    return false;
}

// The null indicator message of each type, and the kind of value test.
struct column_rule {
    const char* null_message;
    value_test test;
};

bool column_rule_of(std::uint16_t type, column_rule& rule) {
    switch (type) {
        case ct_smallint: rule = {"Bad Null Indicator (b)", value_test::none}; return true;
        case ct_integer: rule = {"Bad Null Indicator (d)", value_test::none}; return true;
        case ct_float: rule = {"Bad Null Indicator (c)", value_test::none}; return true;
        case ct_time: rule = {"Bad Null Indicator (e)", value_test::time}; return true;
        case ct_decimal: rule = {"Bad Null Indicator (f)", value_test::decimal}; return true;
        case ct_char: case ct_graphic: rule = {"Bad Null Indicator (g)", value_test::none}; return true;
        case ct_varchar: case ct_vargraphic: rule = {"Bad Null Indicator (h)", value_test::variable}; return true;
        case ct_longvarchar: case ct_longvargraphic:
            rule = {"Bad Null Indicator (i)", value_test::long_field};
            return true;
        case ct_date: rule = {"Bad Null Indicator (j)", value_test::date}; return true;
        case ct_timestamp: rule = {"Bad Null Indicator (k)", value_test::timestamp}; return true;
        default: return false;
    }
}

// Up to 10 value bytes of a date or time column, copied so that a column
// described shorter than its value never reads past the page.
// Bytes inside the page are read where they lie.
struct value_bytes {
    std::uint8_t copy[10] = {};
    const std::uint8_t* b;
    value_bytes(const std::uint8_t* pg, std::size_t at) {
        if (at + sizeof copy <= page_size) {
            b = pg + at;
            return;
        }
        for (std::size_t i = 0; i < sizeof copy && at + i < page_size; ++i) copy[i] = pg[at + i];
        b = copy;
    }
};

}  // namespace

column_plan plan_column(const col_desc& c) {
    column_plan p;
    column_rule rule;
    p.known = column_rule_of(c.type, rule);
    if (!p.known) return p;
    p.null_message = rule.null_message;
    p.test = std::uint8_t(rule.test);
    p.clen = c.length.clen();
    p.value_len = c.type == ct_decimal ? std::uint32_t(decimal_bytes(c.length.dlen().m))
                  : (is_variable_type(c.type) || is_long_type(c.type)) ? 4u
                                                                       : std::uint16_t(p.clen);
    p.bad_float = c.type == ct_float && p.clen != 8;
    p.bad_stamp = c.type == ct_timestamp && p.clen != 10;
    p.nullable = c.nullable == col_nullable;
    return p;
}

namespace {

// One present column at `colptr`; advances `colptr` past it. True when a
// fault was reported.
bool check_column(row_view& r, std::size_t& colptr, const column_plan& c) {
    if (!c.known) return false;  // unknown type: stepped over, reported with the description
    const std::int16_t clen = c.clen;
    std::uint32_t bytelen = c.value_len;
    if (colptr + bytelen > r.fixend) {
        line_col(msg::fixed_boundary);
        report();
        return true;
    }
    if (c.bad_float) {
        line_lbl_col_c_sval("Float", "Bad Length (l)", clen);
        report();
        return true;
    }
    if (c.bad_stamp) {
        line_lbl_col_c_sval("Time", "Bad Length (m)", clen);
        report();
        return true;
    }
    bool isnull = false;
    if (c.nullable) {
        const std::uint8_t ind = r.pg[colptr + bytelen];  // at most byte 4090 of the page
        if (ind > 1) {
            line_col_c_uval(c.null_message, ind);
            report();
            return true;
        }
        isnull = ind == 1;
        bytelen += 1;
    }
    if (!isnull && value_test(c.test) != value_test::none) {
        bool bad = false;
        switch (value_test(c.test)) {
            case value_test::none: break;
            case value_test::decimal: bad = check_decimal(r.pg + colptr, c.value_len); break;
            case value_test::variable: bad = check_variable(r, colptr, clen); break;
            case value_test::long_field: bad = check_long(r, colptr); break;
            case value_test::date: bad = check_date(value_bytes(r.pg, colptr).b); break;
            case value_test::time: bad = check_time(value_bytes(r.pg, colptr).b); break;
            case value_test::timestamp: bad = check_timestamp(value_bytes(r.pg, colptr).b); break;
        }
        if (bad) return true;
    }
    colptr += bytelen;
    return false;
}

bool row_fault(const char* m) {
    line_rec_c(m);
    report();
    return true;
}

}  // namespace

bool vekchd_row(const std::uint8_t* pg, std::size_t rec, std::uint16_t reclen) {
    const std::size_t body = rec + sizeof(dms_rechdr);
    const unsigned ttoken = pg[body + 1];
    if (std::int32_t(ttoken) != g.dtoken) {
        line_rec_c_val(msg::bad_ttoken, ttoken);
        report();
        return true;
    }
    row_view r{pg, body + row_body_fixed_start, 0, rec + reclen, 0};
    r.fixend = r.fixptr + load_u16(pg + body + 2);
    if (r.fixend > r.recend) return row_fault(msg::fixed_length);
    r.varptr = r.fixend;

    const unsigned numcols = unsigned(g.plan.size());
    std::size_t colptr = r.fixptr;
    const column_plan* plan = g.plan.data();
    // The column number lives in the run state for the report lines; the
    // loop counts in a local and only stores it there.
    for (unsigned cnt = 0; cnt < numcols; ++cnt) {
        g.cnt = std::uint16_t(cnt);
        const column_plan& c = plan[cnt];
        if (colptr >= r.fixend) {
            if (colptr > r.fixend) return row_fault(msg::encroached);
            if (!c.nullable) {
                line_col(msg::not_nullable);
                report();
                return true;
            }
            continue;
        }
        if (check_column(r, colptr, c)) return true;
    }
    g.cnt = std::uint16_t(numcols);
    if (colptr < r.fixend) return row_fault(msg::fixed_too_large);
    if (r.recend < r.varptr) return row_fault(msg::var_too_large);
    return false;
}

}  // namespace vektbl
