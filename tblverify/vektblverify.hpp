// SPDX-License-Identifier: Apache-2.0
// vektblverify: the table data file verifier. It reads a data file page by
// page, checks page headers, data page headers, slots, records and every
// column of every row, and appends a report of the faults to a report file.
// The data file is only read.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "format/formats.hpp"
#include "vekchdx.hpp"
#include "vekchquick.hpp"

// Runs the verifier on a command line (program name first); returns the
// 16-bit exit status. Every call starts from a fresh run state.
std::int16_t vektblverify_run(int argc, char** argv);

namespace vektbl {

// The whole state of one run.
struct run_state {
    std::int16_t vektblverify_rc = 0;  // exit status
    std::int16_t status = 0;           // walk status: -1 ends the page walk
    std::uint32_t datpage = 0;         // page being read or checked
    std::uint32_t pagecnt = 1;         // pages inspected
    std::uint32_t errorpage = 0;       // pages found with errors
    std::int16_t errorfound = 0;       // a fault of the current page was reported
    std::uint32_t uninitial = 0;       // the notice of a possibly uninitialised page is being written
    std::int16_t dtoken = 0;           // table token of the table verified
    std::int16_t descread = 0;         // the table description is loaded
    std::int16_t descdumped = 0;       // the table description was written to the report
    char rpthead = 'E';                // 'E' until the report heading is written, then 'D'
    std::uint16_t filetoken = 0;       // token from the data file name
    std::int32_t signature = 0;        // database signature from the command line
    std::string tblname, datfile, msgfile;
    std::FILE* dat = nullptr;  // data file
    std::FILE* msg = nullptr;  // report file
    vek::page page;            // page 0, read before the walk
    vek::walk_pages walk;      // the pages of the walk, read 16 at a time
    const std::uint8_t* pg = nullptr;  // bytes of the page being checked, in `walk`
    vek::page descrec;         // page of the table description, then its body
    std::array<std::uint8_t, 72> dirbuf{};  // body of the table directory record
    std::vector<vek::col_desc> columns;     // the loaded description's columns, decoded once
    std::vector<column_plan> plan;          // the row checks' view of `columns`
    quick_plan quick;                       // the quick check of rows of the usual shape
    const std::uint8_t* dumpsrc = nullptr;  // page dumped with a fault (page, or descrec before the walk)
    std::uint16_t slot = 0;  // slot being checked
    std::uint16_t cnt = 0;   // column being checked, from 0
    char nextline[289] = {};  // message line being built
    bool probe = false;       // a worker's copy (see `would_report`)
};

// The run state, in program-wide storage.
extern run_state g;

// The state the page checks of this thread work on: `g` on the program's
// own thread; on a worker thread, while it checks pages ahead of the walk,
// the worker's copy of `g` (made with `probe_copy`).
extern constinit thread_local run_state* cur;
inline run_state& st() { return *cur; }

// Thrown by the report routines on a worker's copy instead of writing: the
// page would be reported, and its check ends there. The checks hold no
// resource but their own locals across a report.
struct would_report {};

// A worker's copy of the run state `s` after the table description was
// loaded: what the page checks read (file token, signature, table token,
// the description, its columns and plans), no files, in probe mode.
run_state probe_copy(const run_state& s);

// Checks page `pagenum`, whose bytes are `pg`, on the worker's copy `copy`
// (made the thread's current state for the check): true when the check
// reported nothing, which is when the same check on the program's state
// would write nothing and change nothing but the scratch fields it sets
// before it reads them (`pg`, `dumpsrc`, `slot`, `cnt`, `nextline`).
bool page_found_clean(run_state& copy, std::uint32_t pagenum, const std::uint8_t* pg);

// The pages a worker reads and checks in one piece (as many as a read of
// the walk), and the pieces read ahead of the walk at most (2 MiB).
inline constexpr std::size_t ahead_piece_pages = vek::walk_pages::chunk_pages;
inline constexpr std::size_t ahead_window_pieces = 32;

// Command line: takes the four arguments into the run state; false, after
// saying why and the usage line on standard error, when they are wrong.
bool vekcdarg(int argc, char** argv);
// Page walk: every page in order, read (vekcdnpg) and checked (vekcdcpg),
// until the walk status is -1. With worker threads, the pages are also read
// and checked ahead, a piece at a time, on workers' copies of the state; a
// page found clean there is only counted, since its check here would report
// nothing and change nothing else.
void vekcdwalk();
void vekcdnpg();
void vekcdcpg();

// Table directory and description, loaded before the walk.
void vekcdtdr();
void vekcdtds();

// Page header and tail; the data page header, checked and handed on decoded.
void vekcdbps();
vek::dms_pagehdr vekcddfh();

// Slots and records of the page `node` that passed the header checks, whose
// data page header is `d`.
void vekcdrec(const std::uint8_t* node, const vek::dms_pagehdr& d);

// Row checks of the table data record of `slot` at page offset `rec` with
// length `reclen`, column by column; true when a fault was reported. The
// slot loop gives it only the rows the quick check did not pass.
bool vekchd_row(const std::uint8_t* pg, std::size_t rec, std::uint16_t reclen);

// Report.
void vekchd_putout(const char* rpt_msg);
void vekchd_error(const char* emsg);

// Message lines in `nextline`, one routine per layout; N is `datpage`.
void line_page(const char* m);                                    // "Page N:  m"
void line_page_val(const char* m, unsigned v);                    // "Page N:  m (v)"
void line_rec(const char* m);                                     // "Page N:  Record S m"
void line_rec_c(const char* m);                                   // "Page N:  Record S, m"
void line_rec_c_val(const char* m, unsigned v);                   // "Page N:  Record S, m (v)"
void line_col(const char* m);                                     // "... Record S, Column C m"
void line_col_c(const char* m);                                   // "... Record S, Column C, m"
void line_col_c_uval(const char* m, unsigned v);                  // "... Column C, m (v)"
void line_col_c_sval(const char* m, int v);                       // "... Column C, m (-v)"
void line_lbl_col_c_sval(const char* label, const char* m, int v);  // "... Record S, L Column C, m (v)"
void line_dt(const char* m, std::uint16_t recno, std::uint16_t colno);  // "\n Page N:  Record S, Column C, m"

// Reports a fault (or the notice) from a line built above.
inline void report() { vekchd_error(st().nextline); }

}  // namespace vektbl
