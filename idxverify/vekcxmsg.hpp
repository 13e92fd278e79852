// SPDX-License-Identifier: Apache-2.0
// Every text the index verifier writes, as the system writes it.
#pragma once

#include "vekchdx.hpp"

namespace vekcx::msg {

// The command line: the usage line and what --help adds to it.
inline constexpr const char* program = "vekidxverify";
inline constexpr const char* usage = "usage: vekidxverify indexfile reportfile\n";
inline constexpr const char* description =
    "Verifies the index file indexfile page by page and appends a report of the first fault\n"
    "to reportfile. A faulty index file is renamed to its EIX name (the last three characters\n"
    "of its name replaced by EIX).\n"
    "Exit status: 0 sound, 4 a fault or an unreadable index, 254 report device full, 250\n"
    "command line or report file.\n";

// Report framing.
inline constexpr const char* separator =
    "\n--------------------------------------------------------------------------------\n\n";
inline constexpr const char* filename_label = "Index Filename:";
inline constexpr const char* open_error = "Index Inspection: Error Opening Index File";
inline constexpr const char* close_error = "Index Inspection: Error Closing Index File";
inline constexpr const char* summary = "=== USABLE DATABASE INDEX INSPECTION SUMMARY:  ===";
inline constexpr const char* pages_inspected = "Pages inspected:";
// Opens the line of a fault entry: report_fault puts the page number, a colon and two spaces after
// it, as in "Page 12:  Bad Index Token (40)".
inline constexpr const char* page_word = "Page";

// Page header: the texts both verifiers share.
using namespace vek::verifier_text;

// Free page map.
inline constexpr const char* fm_length = "Incorrect Free Map Vector Length";
inline constexpr const char* fm_pagecnt = "Invalid Allocated Page Count in Free Page Map";
inline constexpr const char* fm_usedcnt = "Invalid Used Page Count in Free Page Map";
inline constexpr const char* fm_pendcnt = "Invalid Pending Deletion Page Count in Free Page Map";
inline constexpr const char* fm_used_calc = "Used Page Count Not the Same as Calculated";
inline constexpr const char* fm_pend_calc = "Pending Deletion Page Count Not the same as Calculated";

// Node header.
inline constexpr const char* bad_itoken = "Bad Index Token";
inline constexpr const char* bad_node_type = "Invalid Node Type";
inline constexpr const char* bad_tree_lvl = "Tree Level Exceeds Maximum Limit";
// Given when a leaf's next leaf page is not in use; a next leaf of 0 is not looked up.
inline constexpr const char* bad_nxt_leaf = "Bad Next Leaf Page Number";

// Root vector and index definition.
inline constexpr const char* rv_length = "Root Vector Length is Out of Allowable Range";
inline constexpr const char* rv_key_len = "Key Length Exceeds Maximum Limit";
// With a key length of 20 a minimum key size up to 26 passes and 27 is reported; with a key length
// of 0 anything below 7 is.
inline constexpr const char* rv_minkey = "Minimum Key Size Exceeds Calculated Maximum Size";
inline constexpr const char* rv_first_leaf = "Bad First Leaf Page Number";
// The value after it is decimal: 0, 1 and 0x81 pass, and 0x82 is shown as (130).
inline constexpr const char* rv_unique = "Invalid Index Type";
inline constexpr const char* rv_numkeys = "Number of Keys Exceeds Maximum Limit";
inline constexpr const char* kp_order = "Invalid Index Order";
// Joined with the part's number, counted from 1: "Key Part 2, Char Column, Bad Length (300)" for
// the index definition, "Key 5, Key Part 2 ..." for a key record.
inline constexpr const char* key_part = "Key Part";
inline constexpr const char* column = "Column";
inline constexpr const char* bad_length = "Bad Length";
inline constexpr const char* bad_data_type = "Bad Data Type";
inline constexpr const char* bad_null_ind = "Bad Null Indicator";

// Key directory.
inline constexpr const char* dir_length = "Bad Collated Key Directory Length";
// Also given when the directory ends exactly at the page's end, since the test is >=.
inline constexpr const char* dir_boundary = "Collated Key Directory Exceeds Page Boundary";
// With a minkey of 10 the divisor is 12 and 3997 / 12 gives 333, so 334 entries pass and 335 are
// reported.
inline constexpr const char* dir_entries = "Number of Key Entries Exceeds Calculated Maximum Directory Entries";

// Key records.
inline constexpr const char* key = "Key";
// Covers two cases: the directory entry itself lies past the page, or the offset it holds is above
// key_rec_max_length.
inline constexpr const char* kr_offset = "Offset Exceeds Page Boundary";
inline constexpr const char* kr_free_block = "Overlaps with Free Block";
inline constexpr const char* kr_page_boundary = "Exceeds Page Boundary";
// The dummy high key must have exactly dummy_hi_key_length; other records may range from minkey to
// key_rec_max_length.
inline constexpr const char* kr_length = "Length Is Invalid";
inline constexpr const char* kr_overlap = "Overlaps with Other Key Records";
// What key_part_fault reports when no other fault of the part applies: the value does not end
// before the record's last byte.
inline constexpr const char* kr_record_boundary = "Exceeds Key Record Boundary";
inline constexpr const char* kr_var_length = "Variable Data Length Exceeds Maximum Defined Limit";
// Tested after all records, so it names no key. Starting from 4000, a directory of 20 and two
// records of 30 must leave a tot_free_sp of 3920.
inline constexpr const char* kr_free_space = "Incorrect Total Free Space";

}  // namespace vekcx::msg
