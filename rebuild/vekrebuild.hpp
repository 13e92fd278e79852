// SPDX-License-Identifier: Apache-2.0
// vekrebuild: the table reconstructor.
//
// It reads the data file, the damaged-page list and the index file that
// vekscan left, rewrites every damaged page so that its lost rows become free
// slots, removes pointer records whose overflow record is lost, reports the
// index key of every lost row and renames an index that no longer matches its
// table. The whole run's state lives in one `reb_state` record.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "format/formats.hpp"
#include "vekrros2.hpp"

// One call is one run, from a fresh state: the program's whole behaviour.
std::int16_t vekrebuild_run(int argc, char** argv);

namespace reb {

inline constexpr int max_cols = 16;
inline constexpr std::size_t datfile_max = 79;   // characters of the data file name and of the derived names
inline constexpr std::size_t colnames_max = 319;
inline constexpr std::size_t rptfile_max = 288;
inline constexpr std::uint32_t dep_slots = 127;
inline constexpr std::uint32_t dep_whole_table = 60;  // more damaged pages than this: the table is lost
inline constexpr std::uint32_t dep_most_pages = 61;   // the most a list vekscan writes can name
inline constexpr std::size_t dep_file_bytes = 512;    // the exact size of a list vekscan writes
inline constexpr std::uint16_t iid_max = 65535;
inline constexpr std::uint16_t opt_max = 1;           // bit 0 is the only option
inline constexpr std::uint16_t slot_loop_limit = 255;
inline constexpr std::uint32_t tdesc_rid = vek::tdesc_rid0;  // page 0, slot 3

// A key column name from the command line.
struct col_lst {
    std::int16_t length = 0;
    char* name = nullptr;  // NUL-terminated heap copy, or null
};

// The damaged-page table: the list file's page numbers and, for each listed
// page, the slot count found on it. `first` answers "is this page listed, and
// where is its first entry" without scanning the list.
struct depary {
    std::uint32_t pagecount = 0;
    std::int32_t Error_Page[dep_slots]{};
    std::uint16_t slot_count[dep_slots]{};
    std::unordered_map<std::uint32_t, std::uint32_t> first;

    std::uint32_t listed() const { return pagecount < dep_slots ? pagecount : dep_slots; }
    void index_pages();  // fills `first` from the listed entries
};

// Rows lost on damaged pages, in page then slot order.
struct unrecover_list {
    std::vector<std::uint32_t> rid;
    std::unordered_set<std::uint32_t> set;
    // Free slots of damaged pages. A row there is gone as well: a rebuild
    // that stopped after rewriting the page has freed its lost slots, and a
    // second run must still see those rows, and the pointer records that
    // lead to them, as lost. Kept apart from the list: no slot of it is
    // freed again, and it makes no row lost that the index does not name.
    std::unordered_set<std::uint32_t> freed;
    bool empty() const { return rid.empty(); }
};

// Pointer records whose overflow record lay (and after filtering: is lost)
// on a damaged page, in page then slot order.
struct unmatch_node {
    std::uint32_t unm_rid;
    std::uint32_t over_rid;
};
struct unmatch_list {
    std::vector<unmatch_node> nodes;
    std::unordered_set<std::uint32_t> set;  // the `unm_rid` of every node
    bool empty() const { return nodes.empty(); }
};

// A file opened through the file services.
struct reb_file {
    vek::vek_fh fh = -1;
    bool open = false;
};

struct reb_state {
    std::string datfile, depfile, idxfile, badidx, colnames, rptfile;
    std::uint16_t iid = 0;
    std::uint16_t opt_flag = 0;
    col_lst cols[max_cols];
    depary dep;
    unrecover_list unrecover;
    unmatch_list unmatch;
    // The pages read one at a time, each on a page boundary.
    alignas(vek::page_size) vek::page page;
    alignas(vek::page_size) vek::page tmppage;

    std::FILE* report = nullptr;
    reb_file table, index, depf;
    bool index_opened = false;  // the index was opened (so it is a regular file): the one that may be renamed
    std::uint64_t idx_pages = 0;  // whole pages of the index file: the bound of a leaf chain

    std::int16_t rcode = 0;
    std::uint64_t tot_length = 0;
    std::uint32_t tot_page = 0;
    std::int32_t rootpg = 0;
    std::uint32_t metatok = 0;
    bool metatok_known = false;
    std::uint16_t lost_row_flag = 0;
};

// --- page access through the file services ---------------------------------

// Reads page `pg` whole, by its position: 0, or a non-zero status (a short
// read included).
std::int16_t read_page(vek::vek_fh fh, std::uint64_t pg, vek::page& buf);
// Writes page `pg` whole: 0, -1 when the disk is full, or another status.
std::int16_t write_page(vek::vek_fh fh, std::uint64_t pg, const vek::page& buf);

// Pages on page boundaries, from the file services' allocator: none when
// the memory is not there (a run reader then reads every page alone).
class page_block {
public:
    explicit page_block(std::size_t pages);
    ~page_block();
    page_block(const page_block&) = delete;
    page_block& operator=(const page_block&) = delete;

    std::size_t size() const { return count_; }
    vek::page& operator[](std::size_t i) { return pages_[i]; }
    // The storage of the pages, for a read of several of them at once.
    void* storage() { return storage_; }

private:
    void* storage_ = nullptr;
    vek::page* pages_ = nullptr;
    std::size_t count_ = 0;
};

// The most pages one read brings in: 128 KiB, which stay in the cache while
// they are checked.
inline constexpr std::size_t run_pages = 32;

// Reads pages of a file that the run takes in order, several in one read
// where the caller says that the following pages come next.
//
// A page comes out of a run once, and only as the page after the one the
// run gave last: asked for again, or out of turn, it is read again. A read
// of several pages that does not come back whole is never used; its pages
// are then read one at a time, each with a read of its own, so that a page
// that cannot be read fails at that page, after the pages before it, as it
// would if every page were read alone.
class run_reader {
public:
    // Runs never reach past page `end` (the pages the file held when it
    // was measured); pages from `end` on are read alone.
    run_reader(vek::vek_fh fh, std::uint64_t end);

    // Page `pg` read whole, or nullptr when it cannot be. `span` pages from
    // `pg` on (at least 1) are the ones the caller takes next, in order:
    // up to `run_pages` of them come in the same read. A page read alone
    // goes into `alone`.
    vek::page* take(std::uint64_t pg, std::uint64_t span, vek::page& alone);
    // Page `pg` when a run holds it and has not given it out yet, else
    // nullptr (it must then be read).
    const vek::page* held(std::uint64_t pg);
    // Forgets the pages held: the next page is read from the file.
    void drop() { count_ = 0; }

private:
    vek::vek_fh fh_;
    std::uint64_t end_;
    page_block block_;
    std::uint64_t first_ = 0, count_ = 0;  // the run held: pages [first_, first_ + count_)
    std::uint64_t next_ = 0;               // the page it gives out next
    std::uint64_t alone_from_ = 0, alone_until_ = 0;  // a run that failed: its pages are read alone
};

// --- command line and driver ---------------------------------------------

// 0; 237 when a name could not be copied (after the report is opened, its
// status line is written); 249 for a command line that is refused, with the
// reason on standard error: nothing is then opened.
std::int16_t getargs(reb_state& st, int argcount, char** argvalue);
std::int16_t dump_msg(std::int16_t errrc, std::FILE* report);
// Ends the run with status `errrc`: closes the index and the list, renames
// the index when rows were lost, writes the status line (when `with_line`),
// cuts a lost table to page 0, closes the data file and the report.
// Returns the final status.
std::int16_t close_all(reb_state& st, std::int16_t errrc, bool with_line);

// --- the run's files and the checks that they are the right ones -----------

// False, with the reason on standard error, when the report must not be
// written: it is one of the run's files, or a storage file.
bool report_allowed(const reb_state& st);
// Opens the list, the data file (held for the whole run) and the index, and
// reads the list. 0, or the failing status (243, 247, 237 or a report write
// status), the reason said on standard error where the file is the wrong one.
std::int16_t open_files(reb_state& st);

// --- triage -----------------------------------------------------------------

bool ver_page(const depary& errpg, std::uint32_t pageno);
std::int16_t handle_good(std::uint32_t pg, const vek::page& page, const depary& errpg, unmatch_list& unm);
std::int16_t handle_bad(std::uint32_t pg, const vek::page& page, depary& errpg, unrecover_list& unr,
                        unmatch_list& unm);
void filter_UnMatch(const unrecover_list& unr, unmatch_list& unm, const depary& errpg);
bool out_page(const depary& errpg, std::uint32_t temp_rid);
// Is row `rid` lost: discarded or free on a damaged page, or a pointer
// record to such a row.
bool ver_rec(std::uint32_t rid, const unrecover_list& unr, const unmatch_list& unm);
// Is the table description (page 0, slot 3) lost: beyond page 0's slots when
// page 0 is damaged, discarded, or a pointer record to a row that is beyond
// its damaged page's slots or discarded. The whole table is then lost.
bool desc_lost(const depary& errpg, const unrecover_list& unr, const unmatch_list& unm);

// --- rebuild ----------------------------------------------------------------

std::int16_t recon_tbl(vek::vek_fh table, const depary& errpg, const unmatch_list& unm, std::uint32_t tot_page);

// --- index walk -------------------------------------------------------------

inline constexpr std::size_t boundary = 4090;  // nothing of a directory or key record reaches past it
inline constexpr std::size_t out_buf_size = 0xF000;

std::int16_t chkdir(vek::page& pg, std::size_t dir_off);
std::uint32_t get_tblid(const vek::SQLI_ROOTVCTR& rv, int numkeys, const vek::page& pg, std::size_t lrec);
std::int32_t locate_iid(reb_state& st, std::uint16_t iid, std::uint32_t metatok);
std::int16_t log_ind_all(reb_state& st, std::int32_t rootpg);
std::int16_t log_ind(reb_state& st, std::int32_t rootpg, std::uint16_t* flag);

// --- lost row report --------------------------------------------------------

// The output buffer of one walk.
struct out_buffer {
    std::uint8_t* buf = nullptr;
    std::uint32_t fill_cnt = 0;
};

std::int16_t putout(std::string_view msg, std::FILE* report, out_buffer& out);
int dec_dump(const vek::SQLI_ROOTVCTR& rv, int numkeys, const col_lst* cols, std::string& buf1, std::string& buf2);
std::int16_t dump_head(std::FILE* report, out_buffer& out, const std::string& buf1, const std::string& buf2,
                       int vertical);
std::int16_t dumphor(std::FILE* report, out_buffer& out, const vek::page& pg, std::size_t lrec,
                     const vek::SQLI_ROOTVCTR& rv, int numkeys, const col_lst* cols);
std::int16_t dumpver(std::FILE* report, out_buffer& out, const vek::page& pg, std::size_t lrec,
                     const vek::SQLI_ROOTVCTR& rv, int numkeys, const col_lst* cols);

// Status of a report write that fell short: 253 on a full disk, else 249.
constexpr std::int16_t report_write_status(std::int16_t s) { return s == vek::vek_short_write ? 253 : 249; }

}  // namespace reb
