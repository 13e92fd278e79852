// SPDX-License-Identifier: Apache-2.0
// vekdump: a readable, formatted dump of a table data file.
//
// The run's whole state lives in one plain record, `dump_state`, created fresh
// by every call of `vekdump_run`. The modules:
//   dumpargs  the command line, and the files it names that are refused
//   dumpdat   program run, output, page walk, table directory and description
//             lookup, control record / directory / description printers
//   dumprec   the slot walk and the record dump of every column type
#pragma once

#include <array>
#include <cassert>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dumpdtoa.hpp"
#include "format/formats.hpp"
#include "format/rowdecode.hpp"
#include "vekrros2.hpp"

// Runs the dumper; returns its 16-bit exit status (0, 1 or 2).
std::int16_t vekdump_run(int argc, char** argv);

namespace vekdump {

// What the record dump prints of a column present in a row.
enum class column_shown : std::uint8_t {
    fixed,           // its value, or NULL
    variable,        // its actual length, then its data, NULL or the fault of its place
    stepped_over,    // nothing: long fields and graphic strings
    unsupported,     // nothing: a type the dump does not know takes no bytes
    invalid_length,  // the fault of a described length that cannot hold the value; the row ends
};

// A text kept with `block` bytes after it, so that it may be copied a whole
// block at a time.
struct padded_text {
    static constexpr std::size_t block = 16;
    std::string bytes;  // the text, then `block` NUL bytes
    std::size_t size = 0;

    padded_text() = default;
    explicit padded_text(std::string_view s) : bytes(s), size(s.size()) { bytes.append(block, '\0'); }
    std::string_view view() const { return {bytes.data(), size}; }
};

// One column of a loaded table description, as the record dump walks it:
// worked out once for the description rather than once a row.
struct column_plan {
    vek::column_layout col;  // how the decoder places its value
    padded_text heading;     // its `column_heading`
    column_shown shown = column_shown::fixed;
    bool absent_null = false;  // a row that stops before the column prints it as NULL
};

// Bytes of dump text gathered before they are written.
inline constexpr std::size_t out_block = 1 << 20;

// Dump text not yet written: a buffer that keeps `margin` bytes of room
// past the point where it is written out, so that the pieces of a line are
// copied, and numbers formatted in place, without moving it.
class dump_text {
public:
    static constexpr std::size_t margin = 64 * 1024;

    // Room for `capacity` bytes; the buffer is not cleared, so that only the
    // part a run writes is ever touched.
    explicit dump_text(std::size_t capacity = out_block + margin)
        : buf_(new char[capacity]), cap_(capacity) {}

    const char* data() const { return buf_.get(); }
    std::size_t size() const { return len_; }
    bool empty() const { return len_ == 0; }
    void clear() { len_ = 0; }
    // Drops the text past its first `n` bytes.
    void cut(std::size_t n) { len_ = n; }

    // The place of the next `n` bytes, made room for.
    char* room(std::size_t n) {
        if (n > cap_ - len_) grow(n);
        return buf_.get() + len_;
    }
    // The text now ends at `end`, written after `room`.
    void set_end(const char* end) { len_ = std::size_t(end - buf_.get()); }
    void append(std::string_view s) {
        std::memcpy(room(s.size()), s.data(), s.size());
        len_ += s.size();
    }

private:
    void grow(std::size_t n);

    std::unique_ptr<char[]> buf_;
    std::size_t len_ = 0, cap_ = 0;
};

struct dump_state {
    // Command line.
    std::string datpath;   // data file name as given (opened under it)
    std::string dmppath;   // dump file name as opened
    std::string datfile;   // upper-cased data file name, for the banner
    std::string dmpfile;   // upper-cased dump file name
    std::uint8_t pageopt = 1;  // 1 = page range mode, 0 = all pages mode
    std::uint32_t startpage = 0;
    std::uint32_t finishpage = 0;

    // Page walk.
    std::int16_t status = 0;  // -1 ends the page walk
    std::uint32_t datpage = 0;
    std::uint64_t fileoffset = 0;
    std::uint64_t datpages = 0;  // pages in the data file: the bound of a pointer chain
    std::uint32_t pagecnt = 0;
    vek::vek_fh dat = -1;
    bool dat_open = false;
    std::FILE* dump = nullptr;
    vek::page page;

    // Dump text not yet written to the dump file, written once it holds
    // `flush_at` bytes or more.
    dump_text out;
    std::size_t flush_at = out_block;
    // A page formatted ahead on a worker: nothing is written, and whatever
    // would change the run beyond the page's text (a description lookup, a
    // page that ends the walk, text past `flush_at`) stops the page.
    bool probe = false;

    // Table directory and the loaded table description.
    std::array<std::uint8_t, vek::tdir_rec_length - sizeof(vek::dms_rechdr)> dirbuf{};  // the directory's body
    std::uint16_t tdir = 1;  // 1 = the directory is usable
    vek::page descrec;       // the page a description lookup reads
    std::uint16_t tdesc = 0; // 1 = `columns` holds the description of dtoken
    std::uint16_t dtoken = 0;
    std::vector<column_plan> columns;
    std::vector<std::uint8_t> descbody;  // the description body `columns` is planned from
    std::uint64_t lookups = 0;           // description lookups so far
};

// Ends the run from anywhere below `vekdump_run` with `status`; the message
// (if any) has already been written to standard error.
struct dump_stop {
    std::int16_t status;
};

// Stops a page formatted ahead (`dump_state::probe`): the page is left to the
// program's own thread.
struct probe_stop {};

// --- the dump's texts --------------------------------------------------------
// The name every line on standard error begins with.
inline constexpr const char* program = "vekdump";

namespace msg {
inline constexpr std::string_view title = "\t\t  Tessarobase Data File Formatted Dump\n";
inline constexpr std::string_view vers = "\t\t                 Version 1.10           \n";
inline constexpr std::string_view allpg = "\t\t               All Pages Dumped         \n";
inline constexpr std::string_view data_file = "Data File =";
inline constexpr std::string_view first_page = "First page # dumped =";
inline constexpr std::string_view last_page = "Last page # dumped =";
inline constexpr std::string_view data_file_page = "Data File Page";
inline constexpr std::string_view slot_count = "Slot Count =";
inline constexpr std::string_view rectitl = "        Data Records:\n";
inline constexpr std::string_view slot = "Slot";
inline constexpr std::string_view deleted = "Deleted Record";
inline constexpr std::string_view invalid_slot = "\n\t\t\tInvalid Slot Entry";
inline constexpr std::string_view invalid_length = "\n\t\t\tInvalid Record Length";
inline constexpr std::string_view exceeds_page = "\n\t\t\tRecord Exceeds Page Boundary";
inline constexpr std::string_view overflow = "OverFlow Record";
inline constexpr std::string_view record_length = "Record Length";
inline constexpr std::string_view record_type = "Record Type =";
inline constexpr std::string_view pointer_rec = "Pointer Record (Tombstone)";
inline constexpr std::string_view overflow_loc = "Overflow Record Location:  Page";
inline constexpr std::string_view unknown_rec = "Unknown Data File Record";
inline constexpr std::string_view unknown_user = "Unknown User Record";
inline constexpr std::string_view dfh_rec = "Data File Header Control Record";
inline constexpr std::string_view page_count = "Page Count =";
inline constexpr std::string_view fscr_rec = "Free Space Control Record";
inline constexpr std::string_view unknown_ctl = "Unknown Data File Control Record";
inline constexpr std::string_view tdir_rec = "Table Directory Record";
inline constexpr std::string_view tables = "# of Tables =";
inline constexpr std::string_view meta_token = "MetaIndex Token =";
inline constexpr std::string_view meta_none = "MetaIndex Does Not Exist";
inline constexpr std::string_view desc_pointers = "Table Descriptor Pointers:";
inline constexpr std::string_view table_token = "Table Token";
inline constexpr std::string_view descriptor_page = "Descriptor  --  Page";
inline constexpr std::string_view tdesc_rec = "Table Description Record";
inline constexpr std::string_view table_token_eq = "Table Token =";
inline constexpr std::string_view num_columns = "Number of Columns =";
inline constexpr std::string_view column = "Column";
inline constexpr std::string_view precision = "Precision";
inline constexpr std::string_view scale = "Scale";
inline constexpr std::string_view max_length = "Maximum Length";
inline constexpr std::string_view length = "Length";
inline constexpr std::string_view allows_nulls = "\n\t\t\t\tAllows Nulls";
inline constexpr std::string_view prohibits_nulls = "\n\t\t\t\tProhibits Nulls";
inline constexpr std::string_view unsupported = "Unsupported Data Type";
inline constexpr std::string_view data_record = "Table Data Record";
inline constexpr std::string_view bad_directory = "\n\t\t\t    Damaged Record due to Bad Table Directory";
inline constexpr std::string_view bad_description = "\n\t\t\t    Damaged Record due to Bad Table Description";
inline constexpr std::string_view data_exceeds = "\n\t\t\t\t*** Data Exceeds Record Boundary ***";
inline constexpr std::string_view column_exceeds = "\n\t\t\t\t*** Column Exceeds Data Area Boundary ***";
inline constexpr std::string_view invalid_column_length = "\n\t\t\t\t*** Invalid column Length ***";
inline constexpr std::string_view invalid_var_offset = "\n\t\t\t\t*** Invalid offset to Variable Data ***";
inline constexpr std::string_view value = "Value";
inline constexpr std::string_view null = "NULL";
inline constexpr std::string_view value_first = "\n\t\t\t\tValue = ";
inline constexpr std::string_view value_more = "\n\t\t\t\t        ";
inline constexpr std::string_view actual_length = "Actual Length";
inline constexpr std::string_view am = "  A.M.";
inline constexpr std::string_view pm = "  P.M.";
// Pages whose own geometry would put the data page header or the slot
// directory past the end of the page.
inline constexpr std::string_view header_exceeds = "\n\t*** Data Page Header Exceeds Page Boundary ***\n\n";
inline constexpr std::string_view slots_exceed = "\n\t\t\t*** Slot Directory Exceeds Page Boundary ***";

// Standard error lines of the failures that end the run with status 1.
inline constexpr std::string_view err_prefix = "vekdump: ";
inline constexpr std::string_view err_open = "cannot open ";
inline constexpr std::string_view err_position = "cannot position in ";
inline constexpr std::string_view err_read = "cannot read ";
inline constexpr std::string_view err_write = "cannot write ";
inline constexpr std::string_view err_disk_full = "disk full";
inline constexpr std::string_view err_same_file = "the dump file would be the data file itself";

// The command line: the usage line and what --help adds to it.
inline constexpr const char* usage = "usage: vekdump DATAFILE DUMPFILE [-a] [-p FIRST [LAST]]\n";
inline constexpr const char* description =
    "Appends a readable dump of the table data file DATAFILE to DUMPFILE: page 0 alone,\n"
    "every page with -a, or the pages FIRST to LAST with -p. The data file is only read;\n"
    "a dump file that is a storage file is refused.\n"
    "Exit status: 0 dump written, 1 no data file name, a wrong command line or file, or a\n"
    "file that cannot be opened, read or written, 2 no dump file name.\n";
}  // namespace msg

// --- output (dumpdat.cpp) ------------------------------------------------------
// Every line of the dump goes through these, one piece at a time. The text
// is gathered in `dump_state::out` and written (and flushed) after the banner
// and after each page, so that a run that dies leaves every finished page on
// disk, and within a page at the first piece that brings it to `flush_at`
// bytes; a write that falls short ends the run with status 1.
void flush_out(dump_state& st);
// Writes `n` bytes of dump text as `flush_out` writes them.
void write_text(dump_state& st, const char* text, std::size_t n);

// Inline: a dump is millions of short pieces, and a call for each costs more
// than the copy.
inline void putout(dump_state& st, std::string_view text) {
    st.out.append(text);
    if (st.out.size() >= st.flush_at) flush_out(st);
}

// Pieces written in place: `put_room` gives the place of at most `n` bytes,
// `put_end` ends the piece at `end`.
inline char* put_room(dump_state& st, std::size_t n) { return st.out.room(n); }
inline void put_end(dump_state& st, const char* end) {
    st.out.set_end(end);
    if (st.out.size() >= st.flush_at) flush_out(st);
}

// True when `n` more bytes leave the text short of `flush_at`: then no piece
// of them would write it out, and they may be written as one piece.
inline bool room_before_flush(const dump_state& st, std::size_t n) { return st.out.size() + n < st.flush_at; }

// %u, %lu and %d, %ld: one piece each.
inline void put_u(dump_state& st, std::uint64_t v) {
    char* p = put_room(st, 20);
    put_end(st, std::to_chars(p, p + 20, v).ptr);
}
inline void put_i(dump_state& st, std::int64_t v) {
    char* p = put_room(st, 20);
    put_end(st, std::to_chars(p, p + 20, v).ptr);
}
void put_z(dump_state& st, std::uint64_t v, int digits);                // %N.Nu: at least `digits` digits
void put_right(dump_state& st, std::string_view s, std::size_t width);  // %Ns

// Two ways of writing the pieces of a line, for `put_line`: one piece at a
// time through `putout` and the `put_` routines, or all of them in place.
struct piecewise {
    dump_state& st;
    void put(std::string_view s) { putout(st, s); }
    void u(std::uint64_t v) { put_u(st, v); }
    void i(std::int64_t v) { put_i(st, v); }
    void z(std::uint64_t v, int digits) { put_z(st, v, digits); }
    void put(const padded_text& t) { putout(st, t.view()); }
    void real(double v) {
        char text[64];
        putout(st, std::string_view(text, vek::format_le(v, text, sizeof text)));
    }
    void decimal(const std::uint8_t* v, std::uint8_t prec, std::uint8_t scale) {
        char text[255 + 3];
        vek::dtoa(v, text, prec, scale);
        putout(st, std::string_view(text, std::size_t(prec) + 2));
    }
};
struct in_place {
    char* p;
    void put(std::string_view s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    }
    void u(std::uint64_t v) { p = std::to_chars(p, p + 20, v).ptr; }
    void i(std::int64_t v) { p = std::to_chars(p, p + 20, v).ptr; }
    void z(std::uint64_t v, int digits) {
        if (v < 100 && digits == 2) {
            p[0] = char('0' + v / 10);
            p[1] = char('0' + v % 10);
            p += 2;
            return;
        }
        char buf[24];
        const int n = int(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
        for (int k = n; k < digits; ++k) *p++ = '0';
        std::memcpy(p, buf, std::size_t(n));
        p += n;
    }
    // Copied a block at a time: up to `padded_text::block` - 1 bytes past
    // the text are written too, and must be room.
    void put(const padded_text& t) {
        for (std::size_t k = 0; k < t.size; k += padded_text::block)
            std::memcpy(p + k, t.bytes.data() + k, padded_text::block);
        p += t.size;
    }
    // A floating point value ("%le", three exponent digits): 64 bytes of room.
    void real(double v) { p += vek::format_le(v, p, 64); }
    // A packed decimal (`vek::dtoa`): the precision and 3 bytes of room.
    void decimal(const std::uint8_t* v, std::uint8_t prec, std::uint8_t scale) {
        vek::dtoa(v, p, prec, scale);
        p += std::size_t(prec) + 2;
    }
};

// Writes the pieces `f` gives to its writer, of `most` bytes at most: in
// place when they leave the text short of its flush point (so that no piece
// of them would have written it out), else one piece at a time.
template <class F>
inline void put_line(dump_state& st, std::size_t most, F&& f) {
    if (room_before_flush(st, most)) {
        char* const start = put_room(st, most);
        in_place w{start};
        f(w);
        assert(std::size_t(w.p - start) <= most);
        st.out.set_end(w.p);
    } else {
        piecewise w{st};
        f(w);
    }
}

// Writes one line to standard error: "vekdump: <what><name>: <reason>".
void report_failure(std::string_view what, const std::string& name, std::string_view reason);

// --- dumpargs.cpp --------------------------------------------------------------
// With --help or --version as the only argument, answers it on standard
// output and returns true: the run then ends with status 0.
bool answer_help_or_version(int argcount, char** argvalue);

// Reads the command line; returns 0, or the status that ends the run (1 for
// a page number that is not one or without a data file name, 2 without a
// dump file name), having said why on standard error.
std::int16_t dumpargs(dump_state& st, int argcount, char** argvalue);

// Refuses, before anything is opened, a dump file that is a storage file and
// a data file that exists but is not a regular file: returns 0, or 1 having
// said why on standard error.
std::int16_t refuse_wrong_files(const dump_state& st);

// --- dumpdat.cpp ---------------------------------------------------------------
void tbldir(dump_state& st);
void getdesc(dump_state& st);
// Reads page `st.datpage` into `st.page` (status -1 past the last page
// asked for or at the end of the file), and dumps the page read.
void nextpage(dump_state& st);
void dumppage(dump_state& st);
// The printers take a record of the page being dumped, header included, that
// lies inside the page.
void print_control(dump_state& st, vek::cbytes rec, std::uint32_t slot);
void print_directory(dump_state& st, vek::cbytes rec);
void print_description(dump_state& st, vek::cbytes rec);
// "Column n:" and the type line of column n, as a description and a row print them.
std::string column_heading(unsigned n, std::uint16_t type);
void record_length_line(dump_state& st, std::uint16_t len);  // "Record Length = n"
void record_type_line(dump_state& st, std::string_view kind);  // "Record Type = kind"
void put_location(dump_state& st, std::string_view label, std::uint32_t rid);  // "label P  Slot S"

// --- dumpwalk.cpp --------------------------------------------------------------
// The page walk from `st.startpage` until a page ends it: with one thread
// page by page; with more, the pages are formatted ahead on workers and
// written in order by one thread, every byte and every write as with one.
void walk_pages(dump_state& st);

// The pages formatted ahead at once, and those a worker reads and formats
// in one piece of them.
inline constexpr std::size_t ahead_batch_pages = 64;
inline constexpr std::size_t ahead_piece_pages = 4;
// The text a piece may hold: a page that would bring it past this is left
// to the walk. Two batches of pieces stay within a few MiB.
inline constexpr std::size_t ahead_piece_text = 192 * 1024;

// Makes `ws` a worker's copy of the state for formatting pages ahead; the
// description it dumps under is copied into it (tdir, dtoken, tdesc and
// columns).
void begin_probe(dump_state& ws);
// Formats page `n`, whose bytes are `pg`, on the worker's copy `ws`: true
// when its text, appended to `ws.out`, is what the walk on a state with the
// same description would write of it, and the walk would do nothing else
// for the page but write it; else false, with `ws.out` as it was.
bool probe_page(dump_state& ws, std::uint32_t n, vek::cbytes pg) noexcept;

// --- dumprec.cpp ---------------------------------------------------------------
void dumprec(dump_state& st);
// The columns of a table description body (the record without its header).
std::vector<column_plan> plan_columns(vek::cbytes body);

}  // namespace vekdump
