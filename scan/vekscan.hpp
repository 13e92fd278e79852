// SPDX-License-Identifier: Apache-2.0
// vekscan: inspects a table data file page by page, reports every fault in a
// report file, corrects page header and control record fields in place,
// repairs damaged pages and records them in the damaged-page list.
//
// The run's state lives in one plain record, `vek_glob`; the page being
// checked goes from routine to routine as a `checked_page`. Every routine
// returns a signed 16-bit status, 0 for success.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "format/formats.hpp"
#include "vekrros2.hpp"

namespace vekscan {

// Chunk geometry: two buffers of 15 pages used alternately.
inline constexpr std::uint16_t chunk_pages = 15;
inline constexpr std::uint16_t chunk_bytes = chunk_pages * vek::page_size;  // 61440

// Batch geometry of the page loop on worker threads: the workers read and
// probe the chunks of a batch, one chunk at a time, before the program's
// thread goes through it. The first batch has 8 chunks, each next one twice
// as many as the one before, up to 1024 chunks (60 MiB of the file), so that
// a run that stops early has read little ahead and a long one waits for its
// workers seldom.
inline constexpr std::uint32_t first_batch_chunks = 8;
inline constexpr std::uint32_t max_batch_chunks = 1024;
// The chunks of batch `k` (from 0), the file permitting.
std::uint64_t batch_size(std::uint64_t k);

// e_status: fatal conditions, in the order that selects the exit status.
inline constexpr std::uint16_t es_disk_full = 0x01;     // 253
inline constexpr std::uint16_t es_report_write = 0x02;  // 249
inline constexpr std::uint16_t es_dep_unusable = 0x04;  // 247
inline constexpr std::uint16_t es_page_write = 0x08;    // 243
inline constexpr std::uint16_t es_lost_cluster = 0x10;  // 245
inline constexpr std::uint16_t es_dep_full = 0x20;      // 241

// f_status: file-wide conditions.
inline constexpr std::uint16_t fs_report_open = 0x01;
inline constexpr std::uint16_t fs_dep_open = 0x02;
inline constexpr std::uint16_t fs_dep_loaded = 0x10;
inline constexpr std::uint16_t fs_fault = 0x40;   // exit status 2
inline constexpr std::uint16_t fs_listed = 0x80;  // exit status 4

// b_status: look-ahead state.
inline constexpr std::uint16_t bs_deferred = 0x01;

// checked_page::status: conditions of the page being validated.
inline constexpr std::uint16_t ps_damaged = 0x01;
inline constexpr std::uint16_t ps_want_dump = 0x04;
inline constexpr std::uint16_t ps_dumped = 0x08;
inline constexpr std::uint16_t ps_corrected = 0x10;
inline constexpr std::uint16_t ps_uninit = 0x20;
inline constexpr std::uint16_t ps_reported = 0x40;
inline constexpr std::uint16_t ps_listed = 0x80;
// A probe: the page's checks run on a worker to learn whether they would
// act; the first report, correction, repair, write or change of the run's
// state marks the page ps_would_act and stops its checks.
inline constexpr std::uint16_t ps_probe = 0x100;
inline constexpr std::uint16_t ps_would_act = 0x200;

// req_flag: request flags from the command line.
inline constexpr std::uint16_t rf_meta_required = 0x01;
inline constexpr std::uint16_t rf_keep_records = 0x02;
inline constexpr std::uint16_t rf_pagenum_now = 0x04;
inline constexpr std::uint16_t rf_alt_revision = 0x08;

// opt_flag
inline constexpr std::uint16_t of_single_page = 0x01;

// cleanup: resources to release.
inline constexpr std::uint16_t cu_dat_open = 0x01;
inline constexpr std::uint16_t cu_buf1 = 0x04;
inline constexpr std::uint16_t cu_buf2 = 0x08;

// Exit statuses.
inline constexpr std::int16_t st_clean = 0;
inline constexpr std::int16_t st_faults = 2;
inline constexpr std::int16_t st_listed = 4;
inline constexpr std::int16_t st_dep_full = 241;
inline constexpr std::int16_t st_dat_io = 243;
inline constexpr std::int16_t st_lost_cluster = 245;
inline constexpr std::int16_t st_dep_unusable = 247;
inline constexpr std::int16_t st_report = 249;
inline constexpr std::int16_t st_disk_full = 253;

// val_bps modes.
inline constexpr int mode_lookahead = 1;
inline constexpr int mode_full = 2;

// Results of the checks that are not failures.
inline constexpr std::int16_t r_pagenum_wrong = 1;  // val_bps, look-ahead mode
inline constexpr std::int16_t r_ctl_corrected = 2;  // page_0
inline constexpr std::int16_t r_needs_repair = 3;   // page_0
inline constexpr std::int16_t r_fscr_fault = 4;     // page_0, fscr
inline constexpr std::int16_t r_bad_record = 5;     // val_rec
inline constexpr std::int16_t r_overlap = 6;        // chk_overlap

// The system's messages, byte for byte.
namespace msg {
inline constexpr const char* title_label = "Data File =";
inline constexpr const char* os2_error = "\nAn Unexpected OS2 Error has occurred ";
inline constexpr const char* partial_page =
    "\nThe Data File does not end on a page boundary.\n\nThe last page contains %d bytes of data.";
inline constexpr const char* lost_cluster = "\nPotential Lost Cluster";
inline constexpr const char* disk_full = "\nDisk Full condition has been met";

inline constexpr const char* bps_pagenum = "\nBPS Header Page Number incorrect";
inline constexpr const char* bps_begoff = "\nBPS Header BEGOFF incorrect";
inline constexpr const char* bps_pagelen = "\nBPS Header PAGELEN incorrect";
inline constexpr const char* bps_revision = "\nBPS Header Revision Number incorrect";
inline constexpr const char* bps_token = "\nBPS Header File Token incorrect";
inline constexpr const char* bps_filetype = "\nBPS Header File Type incorrect";
inline constexpr const char* bps_signature = "\nBPS Header File Database Signature incorrect";
inline constexpr const char* bps_ckflag = "\nBPS Header Invalid Checksum Flag incorrect";
inline constexpr const char* lsn_mismatch = "\nBPS LSN Mismatch";
inline constexpr const char* uninit = "\nPotential Uninitialized Page";
inline constexpr const char* bad_checksum = "\nBPS Tail incorrect Checksum value";

inline constexpr const char* dms_maxrec = "\nDMS Header max record size too high";
inline constexpr const char* dms_slotcount = "\nDMS Header slot count too high ";
inline constexpr const char* dms_freesp = "\nDMS Header free space too high ";
inline constexpr const char* dms_freeptr = "\nDMS Header free space offset too high ";
inline constexpr const char* rec_offset = "\nRecord Offset out of Range";
inline constexpr const char* rec_type_a = "\nRecord Type is invalid -- (a)";
inline constexpr const char* rec_type_b = "\nRecord Type is invalid -- (b)";
inline constexpr const char* rec_length = "\nRecord Length is invalid";
inline constexpr const char* overlap = "\nRecords are overlapping one another ";

// Lettered messages: the letter is filled in by the caller.
inline constexpr const char* dfh = "\nDMS Data File Header Control Record incorrect -- (%c)";
inline constexpr const char* tdir = "\nDMS Table Directory Record incorrect -- (%c) ";
inline constexpr const char* tdesc = "\nDMS Table Description Record incorrect -- (%c)";
inline constexpr const char* fscr = "\nDMS Free Space Control Record incorrect -- (%c)";

inline constexpr const char* dep_mismatch = "\nDEP file architecture does not match up ";
inline constexpr const char* dep_full = "\nMax number of error pages reached";
inline constexpr const char* index_file = "\nThe file is an Index File, not a Data File; nothing was changed";

inline constexpr const char* usage =
    "usage: vekscan DATAFILE.EXT REPORT SIGNATURE REQUEST_FLAGS [/P:PAGE]\n";
// What --help prints after the usage line.
inline constexpr const char* description =
    "Inspects a table data file page by page: every fault goes to REPORT (appended,\n"
    "opened at the first fault), wrong header and control record fields are corrected\n"
    "in place, damaged pages are repaired and listed in the damaged-page list beside\n"
    "the data file (extension DEP) for vekrebuild.\n"
    "Statuses: 0 no fault, 2 faults corrected, 4 pages repaired, 241 list full,\n"
    "243 data file unusable, 245 potential lost cluster, 247 list unusable,\n"
    "249 report or command line unusable, 253 disk full.\n";
}  // namespace msg

inline constexpr const char* program_name = "vekscan";

// The run's state.
struct vek_glob {
    std::uint32_t db_sign = 0;
    std::uint16_t ftoken = 0;
    std::uint32_t pnum = 0;  // the page the page loop is at
    std::uint32_t last_p = 0;
    std::uint32_t tdesc_page = 0;
    std::uint8_t tdesc_slot_i = 3;
    std::uint8_t* ppage_ptr = nullptr;  // the deferred page (bs_deferred), number pnum - 1
    std::uint16_t e_status = 0;
    std::uint16_t f_status = 0;
    std::uint16_t b_status = 0;
    std::uint16_t req_flag = 0;
    std::uint16_t opt_flag = 0;
    std::uint16_t cleanup = 0;
    std::FILE* msg = nullptr;
    std::int16_t msg_error = 0;  // status of the report write that failed
    std::string rpt_name;
    std::string datfile;
    std::string dep_name;
    std::uint32_t depbuf[128] = {};
    vek::vek_fh fh_dep = -1;
    bool dep_new = false;  // no list file yet: the first write creates it whole
    vek::vek_fh fh_dat = -1;

    // Not on disk: the two chunk buffers and the page requested with /P.
    std::uint8_t* buf[2] = {nullptr, nullptr};
    std::uint32_t req_page = 0;
};

extern vek_glob glob;

// A page's bytes in a chunk buffer. The size is part of the type, so that
// the bound of every check over them is known when the code is compiled.
using page_bytes = std::span<std::uint8_t, vek::page_size>;

// The page being checked: its bytes, its number and its conditions (ps_*).
// The checks, the repair, the write-back, the damaged-page list and the
// report take it, so that the deferred page of the look-ahead is checked
// while the page after it waits.
struct checked_page {
    page_bytes pg;
    std::uint32_t pnum = 0;
    std::uint16_t status = 0;
};

// Page byte offsets of the fields the inspector reads and corrects.
namespace off {
inline constexpr std::size_t begoff = offsetof(vek::bps_header, begoff);
inline constexpr std::size_t datlen = offsetof(vek::bps_header, datlen);
inline constexpr std::size_t revnum = offsetof(vek::bps_header, revnum);
inline constexpr std::size_t pagelsn = offsetof(vek::bps_header, pagelsn);
inline constexpr std::size_t pagenumber = offsetof(vek::bps_header, pagenumber);
inline constexpr std::size_t filetoken = offsetof(vek::bps_header, filetoken);
inline constexpr std::size_t filetype = offsetof(vek::bps_header, filetype);
inline constexpr std::size_t flag = offsetof(vek::bps_header, flag);
inline constexpr std::size_t signature = offsetof(vek::bps_header, signature);

inline constexpr std::size_t dms = vek::pagehdr_offset;
inline constexpr std::size_t slot_count = dms + offsetof(vek::dms_pagehdr, slot_count);
inline constexpr std::size_t tot_free_sp = dms + offsetof(vek::dms_pagehdr, tot_free_sp);
inline constexpr std::size_t tot_resv_sp = dms + offsetof(vek::dms_pagehdr, tot_resv_sp);
inline constexpr std::size_t tot_resv_young = dms + offsetof(vek::dms_pagehdr, tot_resv_young);
inline constexpr std::size_t max_rec_sz = dms + offsetof(vek::dms_pagehdr, max_rec_sz);
inline constexpr std::size_t free_blk_ptr = dms + offsetof(vek::dms_pagehdr, free_blk_ptr);
inline constexpr std::size_t youngest_tid = dms + offsetof(vek::dms_pagehdr, youngest_tid);
inline constexpr std::size_t rsvd = dms + offsetof(vek::dms_pagehdr, rsvd);

// Within a record, from its start.
inline constexpr std::size_t rec_type = offsetof(vek::dms_rechdr, rec_type);
inline constexpr std::size_t rec_length = offsetof(vek::dms_rechdr, rec_length);
inline constexpr std::size_t rec_body = sizeof(vek::dms_rechdr);
}  // namespace off

// True when a write failed for lack of space: cut short, or refused by the
// flush that followed it.
inline bool disk_full(std::int16_t st) {
    return st == vek::vek_short_write || st == vek::vek_fold_errno(ENOSPC) || st == vek::vek_fold_errno(EDQUOT);
}

// The page at `p` in a chunk buffer, as a bounds-checked span.
inline page_bytes page_span(std::uint8_t* p) { return page_bytes(p, vek::page_size); }

// Where a check is about to act (report, correct, repair, write, or change
// the run's state): 0 to go on; in a probe, the page is marked ps_would_act
// and -1 stops its checks before anything is done.
inline std::int16_t probe_stop(checked_page& page) {
    if (!(page.status & ps_probe)) return 0;
    page.status |= ps_would_act;
    return -1;
}

// The threads of the page loop: vek::check_threads(), or this number when
// it is not 0 (an in-process test that has replaced the file services sets
// it to run the workers over its own services).
inline unsigned threads_override = 0;

// Command line and derived names.
std::uint16_t file_token(const std::string& datfile);
std::string dep_file_name(const std::string& datfile);
bool valid_data_file_name(const std::string& datfile);
// Answers --help and --version (true: the run ends with status 0).
bool answer_help_or_version(int argc, char** argv);
// Parses the command line into glob; false, with the reason and the usage
// line on standard error, when it is not usable.
bool parse_command_line(int argc, char** argv);

// Guards of the run's files, each saying on standard error why it stops.
// True when the report may be written: it is none of the run's files and no
// storage file.
bool report_allowed();
// Says why a file could not be opened when it is no regular file.
void say_if_not_regular(const std::string& name, std::int16_t st);
// Takes the run's lock on the data file; 0 or the failure status.
std::int16_t lock_data_file();
// True when the data file is an index file by its structure.
bool data_file_is_index();
// One line on standard error: "vekscan: <text>".
void say(const std::string& text);

// The page loop. A failing read of the data file is reported and ends the
// run: `read_chunk` then returns the run's status, else 0.
std::int16_t system_error(std::int16_t st);
// Reads the chunk of `pages` pages from glob.pnum on into `buffer`, as the
// one-thread loop does: the file position set, then one read.
std::int16_t read_chunk(std::uint8_t* buffer, std::uint32_t pages);
// Validates the `pages` pages of a chunk from glob.pnum on, advancing
// glob.pnum. The last result: negative ends the scan.
std::int16_t validate_chunk(std::uint8_t* buffer, std::uint32_t pages);
// One page of the loop, in its place glob.pnum (or as a probe, ps_probe).
std::int16_t validate_page(checked_page& page);
// True when validate_page, with no deferred page before this one, would
// report nothing, change nothing and leave the run's state alone: the
// page's own checks run as a probe on the page's bytes. Safe on several
// threads at once while the program's thread waits for them.
bool page_passes(page_bytes pg, std::uint32_t pnum);
// The page loop on `threads` threads over `chunks` chunks: the same
// reports, corrections, repairs and writes, in the same order, as the
// one-thread loop. False (and nothing done) when its buffers cannot be had;
// else `status` is 0 or the run's status after a failing read.
bool scan_in_batches(unsigned threads, std::uint64_t chunks, std::uint32_t last_chunk_pages, std::int16_t& status);

// Page header and tail.
std::int16_t val_bps(checked_page& page, int flag);
std::int16_t val_lsn(checked_page& page);

// Data page.
std::int16_t val_dms(checked_page& page);
std::int16_t val_rec(checked_page& page, std::uint32_t slot_index);
std::int16_t chk_overlap(checked_page& page);

// Control records.
std::int16_t page_0(checked_page& page);
std::int16_t fscr(checked_page& page);

// Repair and write-back.
std::int16_t repair(checked_page& page);
std::int16_t bias_new(checked_page& page);
std::int16_t bias_old(checked_page& page);
std::int16_t w_page(checked_page& page);

// Damaged-page list: records the page.
std::int16_t add_dep(checked_page& page);

// Report. A message about a page follows the page's heading and dump, once
// for each page that wants one (ps_want_dump); a message about the run or a
// file has none.
std::int16_t vek_error(checked_page& page, const char* emsg, std::int16_t reason);
std::int16_t vek_error(const char* emsg, std::int16_t reason);
// Reports a lettered message about the page.
std::int16_t vek_error_letter(checked_page& page, const char* fmt, char letter);
std::int16_t putout(const std::string& line);

}  // namespace vekscan

// Runs the inspector over its command line; the 16-bit exit status.
std::int16_t vekscan_run(int argc, char** argv);
