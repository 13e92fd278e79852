// SPDX-License-Identifier: Apache-2.0
// The texts of the table verifier's report, spelled as the system writes them.
#pragma once

#include "vekchdx.hpp"

namespace vektbl::msg {

// The command line: the usage line and what --help adds to it.
inline constexpr const char* program = "vektblverify";
// The program name is spelled out here and not taken from `program`, so a change of name has to be
// made in both.
inline constexpr const char* usage = "usage: vektblverify TABLENAME DATAFILE REPORT SIGNATURE\n";
// Status 4 is the value vekchd_error puts in `vektblverify_rc`; a notice leaves the code as it
// was.
inline constexpr const char* description =
    "Verifies the table data file DATAFILE page by page and appends a report of its faults\n"
    "to REPORT. SIGNATURE is the database signature in decimal, compared with every page\n"
    "whose header is flagged to carry one. The data file is only read.\n"
    "Exit status: 0 sound, 4 faults reported, 254 report device full, 250 command line or\n"
    "report file, 244 data file unreadable.\n";

// Words in front of every message line.
inline constexpr const char* page = "Page";
// The number printed after this word is the slot number.
inline constexpr const char* record = "Record";
inline constexpr const char* column = "Column";

// Program-level lines.
inline constexpr const char* open_table = "Table Inspection: Error Opening Table File";
inline constexpr const char* close_table = "Table Inspection: Error Closing Table File";
inline constexpr const char* summary = "=== USABLE DATABASE TABLE INSPECTION SUMMARY:  ===";
inline constexpr const char* pages_inspected = "Pages inspected:";
inline constexpr const char* pages_with_errors = "Pages found with errors:";

// Report heading.
inline constexpr const char* table_name = "    Table Name:";
// Fifteen characters long, as is `table_name` with its four leading spaces, so that the two values
// of the heading start in the same column.
inline constexpr const char* table_filename = "Table Filename:";

// Page header (the texts both verifiers share) and data page header.
using namespace vek::verifier_text;
// The fault texts hold no page number, newline or value: the line_ functions of vekchd.cpp put
// those around them.
inline constexpr const char* bad_signature = "Incorrect Database Signature in BPS Header";
inline constexpr const char* uninitialized = "Potential Uninitialized Page";
inline constexpr const char* slot_count = "Slot Count Exceeds Maximum Limit";
inline constexpr const char* tot_free_sp = "Total Free Space Exceeds User Data Area Boundary";
inline constexpr const char* free_blk_ptr = "Free Space Offset Exceeds User Data Area Boundary";
inline constexpr const char* max_rec_sz = "Maximum Record Size Exceeds User Data Area Boundary";

// Table directory and table description, before the walk.
inline constexpr const char* tdir_missing = "Table Directory Record is Missing";
// The directory and descriptor texts name their record themselves, so they make sense after a page
// number alone.
inline constexpr const char* tdir_free_blk = "Table Directory Record Overlaps with Free Block";
inline constexpr const char* tdir_offset = "Table Directory Record Offset Exceeds Page Boundary";
inline constexpr const char* tdir_exceeds = "Table Directory Record Rxceeds Page Boundary";
inline constexpr const char* tdir_length = "Invalid Table Directory Record Length";
inline constexpr const char* tdesc_missing = "Table Descriptor Record is Missing";
inline constexpr const char* tdesc_free_blk = "Table Descriptor Record Overlaps with Free Block";
inline constexpr const char* tdesc_offset = "Table Descriptor Record Offset Exceeds Page Boundary";
inline constexpr const char* tdesc_exceeds = "Table Descriptor Record Exceeds Page Boundary";
inline constexpr const char* tdesc_length = "Invalid Table Descriptor Record Length";
inline constexpr const char* tdesc_circular = "Table Descriptor Record Pointer Chain is Circular";
// Kept apart from the circular case, since a chain can be too long without coming back to a record
// it has passed.
inline constexpr const char* tdesc_too_long = "Table Descriptor Record Pointer Chain is Too Long";

// Slots and records.
inline constexpr const char* rec_free_blk = "Overlaps with Free Block";
// These texts have no subject of their own and need a record number in front, as line_rec gives
// them.
inline constexpr const char* rec_offset = "Offset Exceeds Page Boundary";
inline constexpr const char* rec_exceeds = "Exceeds Page Boundary";
inline constexpr const char* rec_length = "Length Is Invalid";
inline constexpr const char* rec_overlap = "Overlaps with Other Records";
inline constexpr const char* rec_control = "Incorrect Data File Control Record";
inline constexpr const char* bad_data_type = "Bad Data Type";
inline constexpr const char* tdir_count = "Table Directory Record, Bad Table Count";
inline constexpr const char* tdir_meta = "Incorrect Metaflag or Metatok in Table Directory Record";
inline constexpr const char* free_space = "Incorrect Total Free Space";
// The letters (a) to (m) each occur once in this header and tell apart texts that are otherwise
// worded alike. A new text of this kind needs a letter not yet taken.
inline constexpr const char* desc_null = "Bad Null Indicator (a)";

// Rows.
inline constexpr const char* bad_ttoken = "Bad table token";
inline constexpr const char* fixed_length = "Bad Fixed Area Length";
inline constexpr const char* encroached = "Fixed Area Encroached on Variable Area";
// A fixed area may end early if the columns left out are nullable. With a 4-byte column that is
// not nullable and then a nullable one of 2 bytes and its indicator, plan_quick accepts the
// lengths 7 and 4, and stops there because the first column may not be missing.
inline constexpr const char* not_nullable = "Missing, Not Nullable";
inline constexpr const char* fixed_too_large = "Fixed Area too Large";
inline constexpr const char* var_too_large = "Variable Area too Large";
inline constexpr const char* fixed_boundary = "Exceeds Fixed Area Boundary";
// A decimal has a digit in every half byte except the last, which is a sign; the quick plan takes
// such values up to 16 bytes.
inline constexpr const char* bad_decimal = "Bad Decimal Data";
inline constexpr const char* var_offset = "Bad offset to Variable Area";
inline constexpr const char* var_limit = "Variable Data Length Exceeds Maximum Defined Limit";
// Apart from `var_limit`: a length within the column's limit can still run past the end of the
// record.
inline constexpr const char* var_record = "Variable Area Exceeds Record Boundary";
// In the quick plan a long column is tested against the one `long_descriptor_length`, where a
// variable column carries a limit of its own.
inline constexpr const char* long_length = "Bad Long Descriptor Length";
inline constexpr const char* bad_date = "Bad Date Data";
// Three bytes of decimal digits, at most 24, 59 and 59. For the first byte the quick plan adds
// 0x7F - 0x24 = 0x5B: 0x24 becomes 0x7F and passes, while 0x25 becomes 0x80, whose top bit marks
// the fault.
inline constexpr const char* bad_time = "Bad Time Data";
// Ten bytes of digits: the quick plan tests the date at the start and holds bytes 4 to 6 to 24, 59
// and 59.
inline constexpr const char* bad_stmp = "Bad Timestamp Data";
// A float or timestamp column whose described length is not its type's.
inline constexpr const char* lbl_float_len = "Float";
// The described length of a float column has to be 8. Any other sets `bad_length` in plan_column,
// and plan_quick then returns an empty plan for the whole table.
inline constexpr const char* float_length = "Bad Length (l)";
inline constexpr const char* lbl_stmp_len = "Time";
// The same rule for a timestamp column, whose described length has to be 10.
inline constexpr const char* stmp_length = "Bad Length (m)";
// A null indicator that is neither 0 nor 1, by the column's type.
inline constexpr const char* null_smallint = "Bad Null Indicator (b)";
// The message line gives a column's number but not its type, so the letter is what shows the type
// in the report.
inline constexpr const char* null_float = "Bad Null Indicator (c)";
inline constexpr const char* null_integer = "Bad Null Indicator (d)";
inline constexpr const char* null_time = "Bad Null Indicator (e)";
inline constexpr const char* null_decimal = "Bad Null Indicator (f)";
inline constexpr const char* null_char = "Bad Null Indicator (g)";      // and graphic
inline constexpr const char* null_variable = "Bad Null Indicator (h)";  // variable character and graphic
inline constexpr const char* null_long = "Bad Null Indicator (i)";      // long character and graphic
inline constexpr const char* null_date = "Bad Null Indicator (j)";
inline constexpr const char* null_stmp = "Bad Null Indicator (k)";

// Table description dump.
inline constexpr const char* desc_title = "Table Description:";
inline constexpr const char* desc_numcols = "Number of Columns:";
// Printed when type_text knows no name, with the type's number after it in parentheses.
inline constexpr const char* unsupported = "Unsupported Data Type";
// The labels from here to `length` have no colon; description_dump adds it.
inline constexpr const char* precision = "Precision";
inline constexpr const char* scale = "Scale";
inline constexpr const char* max_length = "Maximum Length";
inline constexpr const char* length = "Length";
inline constexpr const char* nullable = "Nullable";
// Has its suffix because `not_nullable` is already the text for a missing column of a row.
inline constexpr const char* not_nullable_desc = "Not Nullable";
inline constexpr const char* unknown_null = "Unknown Null Indicator";

}  // namespace vektbl::msg
