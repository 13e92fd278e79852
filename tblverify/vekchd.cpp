// SPDX-License-Identifier: Apache-2.0
// The verifier's report: the heading before the first text of a run, the
// table description written once, the message line layouts, and the fault
// text with its page dump.
#include <cstring>
#include <string>

#include "vekchdx.hpp"
#include "vekchmsg.hpp"
#include "vektblverify.hpp"

namespace vektbl {

using namespace vek;

// In probe mode the throw comes before `g` is read or written, since a worker may be the caller.
// page_found_clean catches it and answers false, and the walk checks the page again on `g`, where
// the text is written. The heading goes out ahead of the first text: `rpthead` turns from 'E' to
// 'D' once it is written, so later calls skip it.
void vekchd_putout(const char* rpt_msg) {
    if (st().probe) throw would_report{};
    // Only the program's own thread gets here: its state is `g`.
    if (g.rpthead == 'E') {
        // A run that reports nothing writes no heading.
        std::string head = "\n" + std::string(80, '-') + "\n\n";
        head += msg::table_name;
        head += ' ';
        head += g.tblname;
        head += '\n';
        head += msg::table_filename;
        head += ' ';
        head += g.datfile;
        head += '\n';
        vekchdx_putout(g.dat, g.msg, g.datfile.c_str(), rt_table_walk, head.c_str(), head.size());
        g.rpthead = 'D';
    }
    vekchdx_putout(g.dat, g.msg, g.datfile.c_str(), rt_table_walk, rpt_msg);
}

namespace {

// Formats one piece of at most 159 characters. snprintf returns the length the whole text would
// have, so for a piece of 200 characters `n` is 200 and the 159 in the buffer are appended; a
// negative `n` appends nothing. The arguments go through C varargs, so their types must match the
// format exactly.
void appendf(std::string& out, const char* fmt, auto... args) {
    char buf[160];
    int n = std::snprintf(buf, sizeof buf, fmt, args...);
    if (n > 0) out.append(buf, std::size_t(n) < sizeof buf ? std::size_t(n) : sizeof buf - 1);
}

// A null result is the caller's sign to print the type's number instead, so a new type needs a
// case here to show by name.
const char* type_text(std::uint16_t type) {
    switch (type) {
        case ct_smallint: return "Smallint";
        case ct_integer: return "Integer";
        case ct_decimal: return "Decimal";
        case ct_float: return "Float";
        case ct_char: return "Fixed Length Character String";
        case ct_varchar: return "Variable Length Character String";
        case ct_longvarchar: return "Long Variable Length Character String";
        case ct_date: return "Date";
        case ct_time: return "Time";
        case ct_timestamp: return "Timestamp";
        case ct_graphic: return "Fixed Length Graphic String";
        case ct_vargraphic: return "Variable Length Graphic String";
        case ct_longvargraphic: return "Long Variable Length Graphic String";
        default: return nullptr;
    }
}

// The loaded table description, as one text.
std::string description_dump() {
    std::string out;
    const unsigned numcols = unsigned(g.columns.size());
    appendf(out, "\n  %s", msg::desc_title);
    appendf(out, "\n    %s  %u\n", msg::desc_numcols, numcols);
    for (unsigned i = 0; i < numcols; ++i) {
        const col_desc& c = g.columns[i];
        // Columns are numbered from 1 in the report and from 0 in `g.columns`.
        appendf(out, "\n\n    %s %u%c", msg::column, i + 1, ':');
        if (const char* t = type_text(c.type))
            appendf(out, "\n            %s", t);
        else
            appendf(out, "\n            %s %c%u%c", msg::unsupported, '(', unsigned(c.type), ')');
        // Lengths print as the 16-bit unsigned values they are stored as.
        const unsigned clen = std::uint16_t(c.length.clen());
        // A decimal shows precision and scale, the two halves of its length field. Types without a
        // case of their own, unsupported ones included, fall to the default and show the plain
        // length.
        switch (c.type) {
            case ct_decimal:
                appendf(out, "\n            %s%c %u", msg::precision, ':', unsigned(c.length.dlen().m));
                appendf(out, "\n            %s%c %u", msg::scale, ':', unsigned(c.length.dlen().n));
                break;
            case ct_varchar: case ct_vargraphic:
                appendf(out, "\n            %s%c %u", msg::max_length, ':', clen);
                break;
            case ct_graphic: case ct_longvargraphic:
                break;
            default:
                appendf(out, "\n            %s%c %u", msg::length, ':', clen);
        }
        // Any value other than the two known indicators prints as unknown, so a damaged
        // description can still be dumped.
        appendf(out, "\n            %s",
                c.nullable == col_nullable       ? msg::nullable
                : c.nullable == col_not_nullable ? msg::not_nullable_desc
                                                 : msg::unknown_null);
    }
    out += "\n";
    return out;
}

}  // namespace

// Reports the fault in `emsg`, or a notice when `uninitial` is set: a notice gets its text written
// but leaves the return code, `errorfound` and `errorpage` alone and has no page dump. The probe
// test must stay first, because everything after it changes `g`.
void vekchd_error(const char* emsg) {
    if (st().probe) throw would_report{};
    if (!g.uninitial) {
        g.vektblverify_rc = 4;
        g.errorfound = 1;
    }
    // The description precedes the first fault or notice and is written once; nothing is dumped if
    // it was not read.
    if (g.descdumped == 0 && g.descread == 1) {
        g.descdumped = 1;
        vekchd_putout(description_dump().c_str());
    }
    std::string dumppage;
    dumppage.reserve(20480);
    dumppage += emsg;
    dumppage += "\n";
    if (!g.uninitial) {
        ++g.errorpage;
        // `dumpsrc` names the bytes to dump when they are not those in `g.page`.
        const std::uint8_t* pg = g.dumpsrc ? g.dumpsrc : g.page.data();
        vekchdx_putdump(pg, dumppage);
        dumppage += "\n";
    }
    vekchd_putout(dumppage.c_str());
    // Cleared last, because both tests above depend on it; left set, it would turn the next fault
    // into a notice.
    g.uninitial = 0;
}

// --- message lines ------------------------------------------------------------

namespace {

// Fills `nextline` of the current state, so a worker's check writes into its own copy. A line too
// long for the array is cut and still ends in a null. Nothing is printed here, and the next call
// overwrites the line.
template <class... A>
void put_line(const char* fmt, A... args) {
    run_state& s = st();
    std::snprintf(s.nextline, sizeof s.nextline, fmt, args...);
}

unsigned long page_no() { return st().datpage; }
unsigned slot_no() { return st().slot; }
// `cnt` counts from 0: a `cnt` of 0 prints as column 1.
unsigned col_no() { return unsigned(st().cnt) + 1; }

}  // namespace

void line_page(const char* m) { put_line("\n  %s %lu%c  %s", msg::page, page_no(), ':', m); }

void line_page_val(const char* m, unsigned v) {
    put_line("\n  %s %lu%c  %s %c%u%c", msg::page, page_no(), ':', m, '(', v, ')');
}

// No comma follows the record number, so `m` reads on from it: page 3, slot 5 and "Exceeds Page
// Boundary" give "Page 3:  Record 5 Exceeds Page Boundary".
void line_rec(const char* m) { put_line("\n  %s %lu%c  %s %u %s", msg::page, page_no(), ':', msg::record, slot_no(), m); }

void line_rec_c(const char* m) {
    put_line("\n  %s %lu%c  %s %u%c %s", msg::page, page_no(), ':', msg::record, slot_no(), ',', m);
}

void line_rec_c_val(const char* m, unsigned v) {
    put_line("\n  %s %lu%c  %s %u%c %s %c%u%c", msg::page, page_no(), ':', msg::record, slot_no(), ',', m, '(', v,
             ')');
}

void line_col(const char* m) {
    put_line("\n  %s %lu%c  %s %u%c %s %u %s", msg::page, page_no(), ':', msg::record, slot_no(), ',', msg::column,
             col_no(), m);
}

void line_col_c(const char* m) {
    put_line("\n  %s %lu%c  %s %u%c %s %u%c %s", msg::page, page_no(), ':', msg::record, slot_no(), ',',
             msg::column, col_no(), ',', m);
}

// For values without a sign; line_col_c_sval prints the same layout with %d, so that -1 shows as
// -1 and not as 4294967295.
void line_col_c_uval(const char* m, unsigned v) {
    put_line("\n  %s %lu%c  %s %u%c %s %u%c %s %c%u%c", msg::page, page_no(), ':', msg::record, slot_no(), ',',
             msg::column, col_no(), ',', m, '(', v, ')');
}

void line_col_c_sval(const char* m, int v) {
    put_line("\n  %s %lu%c  %s %u%c %s %u%c %s %c%d%c", msg::page, page_no(), ':', msg::record, slot_no(), ',',
             msg::column, col_no(), ',', m, '(', v, ')');
}

// The label stands before the column word: "Record 5, Float Column 2, Bad Length (l) (4)" for a
// `v` of 4.
void line_lbl_col_c_sval(const char* label, const char* m, int v) {
    put_line("\n  %s %lu%c  %s %u%c %s %s %u%c %s %c%d%c", msg::page, page_no(), ':', msg::record, slot_no(), ',',
             label, msg::column, col_no(), ',', m, '(', v, ')');
}

// Record and column come from the caller, not from the state, and `colno` prints as given, so it
// must already count from 1.
void line_dt(const char* m, std::uint16_t recno, std::uint16_t colno) {
    put_line("\n %s %lu%c  %s %u%c %s %u%c %s", msg::page, page_no(), ':', msg::record, unsigned(recno), ',',
             msg::column, unsigned(colno), ',', m);
}

}  // namespace vektbl
