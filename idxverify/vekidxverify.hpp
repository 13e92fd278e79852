// SPDX-License-Identifier: Apache-2.0
// The index file verifier: its run record and the routines of its page walk,
// checks and report.
//
// Every routine returns a signed 16-bit status: 0 go on, -1 end of the index
// file, 4 a fault was found (and reported) or a page could not be read, -6 the
// report file could not be opened or closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "format/formats.hpp"
#include "vekchdx.hpp"

namespace vekcx {

inline constexpr std::int16_t rc_ok = 0;
inline constexpr std::int16_t rc_end = -1;
inline constexpr std::int16_t rc_fault = 4;
inline constexpr std::int16_t rc_files = -6;

inline constexpr std::size_t idxfile_size = 80;
inline constexpr std::size_t msgfile_size = 100;

// No free page map page has this number (map pages are multiples of 16001),
// so a map cache holding it is empty.
inline constexpr std::uint32_t no_map_page = 999;
// No 24-bit index token has this value: the root page cache is empty.
inline constexpr std::uint32_t no_root_page = 0xFFFFFFFF;

// The three things every report line needs: the index stream, the report
// stream and the index file's name. The streams are closed (and set to null)
// by whoever ends the program.
//
// A probe (a page's check made on a worker thread ahead of the walk) has no
// streams: it reads the pages it needs by their place in the file open as
// `probe_fd`, and its report routines write nothing, end nothing and only
// set `reported`.
struct cx_files {
    std::FILE* index = nullptr;
    std::FILE* msg = nullptr;
    char idxfile[idxfile_size] = {};
    int probe_fd = -1;      // a probe's index file; -1 for the run itself
    bool reported = false;  // a probe's check would have reported
};

// The free page maps covering pages that nodes refer to. Two are kept, so
// that the map of a node's root (in an early group) and the map of its next
// leaf (in the node's own group) do not push each other out; the one used
// less recently gives way.
struct ref_maps {
    vek::page map[2];
    std::uint32_t mapn[2] = {no_map_page, no_map_page};
    int last = 0;  // the slot used last
};

// The state of one run. Its page caches (`freepg`, `leafmaps`, `rootpg`)
// are found by page number and emptied when their read fails: what they hold
// saves reads and never changes what the check of a page reports.
struct cx_run {
    cx_files f;
    char msgfile[msgfile_size] = {};
    std::uint16_t filetoken = 0;
    std::uint32_t idxpage = 0;
    vek::walk_pages walk;                    // the pages of the walk, read 16 at a time
    const vek::page* page = nullptr;         // the page being checked, in `walk`
    vek::page freepg;                        // free page map covering `idxpage`
    std::uint32_t freepgn = no_map_page;
    ref_maps leafmaps;                       // free page maps covering pages nodes refer to
    vek::page rootpg;                        // root page of the current node's index
    std::uint32_t itoken = no_root_page;
    std::uint32_t pagecnt = 0;
    char rename = 'E';
    std::int16_t status = rc_ok;
};

// --- command line --------------------------------------------------------
// Takes the two names and the file token; false (nothing taken) with other
// than two arguments or a name too long for its buffer.
bool vekcxarg(int argcount, char** argvalue, std::uint16_t& filetoken, char* idxfile, char* msgfile);

// --- the page walk ---------------------------------------------------------
// Takes page `r.idxpage` of the walk as one thread does: reads its free page
// map and the page, checks it and counts it; sets `r.status`.
void walk_page(cx_run& r);
// The whole walk, from page 0 while `r.status` is 0. With more than one
// thread (vek::check_threads) the pages are checked ahead by probes on
// worker threads, and the walk only counts the pages a probe found clean;
// every other page is taken by `walk_page`, so the report, the status and
// the reads that decide them are those of one thread.
void walk_index(cx_run& r);
// Whether the check of page `idxpage`, whose bytes are `pg`, reports
// nothing: the probe `p` (state of its own, files in probe mode) loads the
// page's free page map and checks the page as `walk_page` does. A probe's
// caches may hold what earlier pages left in them; they only save reads.
bool probe_page(cx_run& p, std::uint32_t idxpage, const vek::page& pg);

// --- page loaders ----------------------------------------------------------
std::int16_t vekcxfpg(cx_files& f, vek::page& map, std::uint32_t idxpage, std::uint32_t& mapn);
std::int16_t vekcxnpg(cx_files& f, vek::walk_pages& walk, const vek::page*& pg, std::uint32_t idxpage);
std::int16_t vekcxrpg(cx_files& f, const vek::SQLI_NODEHDR& node, vek::page& rootpg, std::uint32_t& itoken);

// --- checks ----------------------------------------------------------------
std::int16_t vekcxcpg(cx_run& r);
std::int16_t vekcxbps(cx_files& f, const vek::page& pg, const vek::bps_header& hdr, std::uint32_t idxpage,
                      std::uint16_t filetoken);
std::int16_t vekcxcfm(cx_files& f, const vek::page& pg, const vek::SQLI_FRPGMAP& map, std::uint32_t idxpage);
int vekchx_chk_used_pg(const vek::page& map, std::uint32_t pagenum);

std::int16_t vekchx_chk_leaf_pgn(cx_files& f, const vek::page& pg, ref_maps& maps, std::uint32_t idxpage,
                                 std::uint32_t refpage, const char* text);
std::int16_t vekcxcnh(cx_files& f, const vek::page& pg, ref_maps& maps, const vek::SQLI_NODEHDR& node,
                      std::uint32_t idxpage);
std::int16_t vekcxcrt(cx_files& f, const vek::page& pg, ref_maps& maps, std::size_t rv_off,
                      const vek::SQLI_NODEHDR& node, std::uint32_t idxpage);

// The root vector a node's key records are read by: the page holding it and
// its place there. Key parts are read from the page itself, so that a count
// of key parts beyond the structure's room is still read within the page.
struct root_vector_ref {
    const vek::page* pg;
    std::size_t off;
    vek::SQLI_ROOTVCTR fixed() const;                 // the fields before the key parts
    vek::SQLI_KEYPART keypart(int i) const;           // i from 0
};

std::int16_t vekcxcdr(cx_files& f, const vek::page& pg, std::size_t dir_off, std::uint32_t idxpage,
                      std::uint16_t minkey);
std::int16_t vekcxcrc(cx_files& f, const vek::page& pg, const vek::SQLI_NODEHDR& node, const root_vector_ref& rv,
                      std::size_t dir_off, std::uint32_t idxpage, std::int32_t free_sp);

// --- report ----------------------------------------------------------------
// `read_type` is the one the page services get: an index file read page
// after page (renamed when a write fails) unless said otherwise.
void vekchx_puttitle(cx_files& f, char read_type = vek::rt_index_walk);
void vekchx_putout(cx_files& f, const char* rpt_msg);
void vekchx_error(cx_files& f, const vek::page& pg, const char* emsg);
// Formats a fault line "\n  Page <idxpage>:  " followed by `fmt` and reports
// it with the dump of `pg`; always gives 4.
std::int16_t report_fault(cx_files& f, const vek::page& pg, std::uint32_t idxpage, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Writes a text without a title block; a failed write ends the program.
void put_text(cx_files& f, const char* text, char read_type = vek::rt_index_walk);

// --- the run ---------------------------------------------------------------
// One whole run from a fresh state; gives the 16-bit exit status.
std::int16_t run(int argc, char** argv);

}  // namespace vekcx

// The core's single entry.
std::int16_t vekidxverify_run(int argc, char** argv);
