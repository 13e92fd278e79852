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
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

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

// One column of a loaded table description, as the record dump walks it:
// worked out once for the description rather than once a row.
struct column_plan {
    vek::column_layout col;  // how the decoder places its value
    std::string heading;     // its `column_heading`
    column_shown shown = column_shown::fixed;
    bool absent_null = false;  // a row that stops before the column prints it as NULL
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

    // Dump text not yet written to the dump file.
    std::string out;

    // Table directory and the loaded table description.
    std::array<std::uint8_t, vek::tdir_rec_length - sizeof(vek::dms_rechdr)> dirbuf{};  // the directory's body
    std::uint16_t tdir = 1;  // 1 = the directory is usable
    vek::page descrec;       // the page a description lookup reads
    std::uint16_t tdesc = 0; // 1 = `columns` holds the description of dtoken
    std::uint16_t dtoken = 0;
    std::vector<column_plan> columns;
};

// Ends the run from anywhere below `vekdump_run` with `status`; the message
// (if any) has already been written to standard error.
struct dump_stop {
    std::int16_t status;
};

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
// Every line of the dump goes through these. The text is gathered in
// `dump_state::out` and written (and flushed) after the banner and after each
// page, so that a run that dies leaves every finished page on disk; a write
// that falls short ends the run with status 1.
void flush_out(dump_state& st);
inline constexpr std::size_t out_block = 1 << 20;  // bytes gathered before they are written
// Inline: a dump is millions of short pieces, and a call for each costs more
// than the copy.
inline void putout(dump_state& st, std::string_view text) {
    st.out.append(text);
    if (st.out.size() >= out_block) flush_out(st);
}
void put_u(dump_state& st, std::uint64_t v);                 // %u, %lu
void put_i(dump_state& st, std::int64_t v);                  // %d, %ld
void put_z(dump_state& st, std::uint64_t v, int digits);     // %N.Nu: at least `digits` digits
void put_right(dump_state& st, std::string_view s, std::size_t width);  // %Ns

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

// --- dumprec.cpp ---------------------------------------------------------------
void dumprec(dump_state& st);
// The columns of a table description body (the record without its header).
std::vector<column_plan> plan_columns(vek::cbytes body);

}  // namespace vekdump
