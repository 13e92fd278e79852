// SPDX-License-Identifier: Apache-2.0
// Every text that vekrebuild writes to its report.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace reb {

// Statuses of a run (16-bit; the exit status is the final one).
inline constexpr std::int16_t st_ok = 0;
inline constexpr std::int16_t st_lost_rows = 2;
inline constexpr std::int16_t st_table_lost = 10;
inline constexpr std::int16_t st_index_io = -7;      // report line only
inline constexpr std::int16_t st_no_unique = -9;     // report line only
inline constexpr std::int16_t st_index_fault = -11;  // report line only
inline constexpr std::int16_t st_memory = 237;
inline constexpr std::int16_t st_table_io = 243;
inline constexpr std::int16_t st_cluster = 245;
inline constexpr std::int16_t st_dep_io = 247;
inline constexpr std::int16_t st_report_io = 249;
inline constexpr std::int16_t st_disk_full = 253;

// The status lines, each 53 characters wide.
struct status_line {
    std::int16_t code;
    const char* text;
};
inline constexpr status_line status_lines[] = {
    {st_ok, "ReConstruct Successful - No UnRecovered Records      "},
    {st_lost_rows, "ReConstruct Successful - UnRecovered Records Exist   "},
    {st_table_lost, "ReConstruct Successful - Entire Table Lost           "},
    {st_index_io, "ReConstruct Failure - Index I/O Error                "},
    {st_no_unique, "ReConstruct Failure - Lack of Unique Index           "},
    {st_index_fault, "Architectural Error found in the Index.              "},
    {st_memory, "ReConstruct Failure - Memory Allocation Error        "},
    {st_table_io, "ReConstruct Failure - Table I/O Error                "},
    {st_cluster, "ReConstruct Failure - File Cluster Allocation Problem"},
    {st_dep_io, "ReConstruct Failure - DEP I/O error                  "},
};

// The lost row report.
inline constexpr const char* msg_lost_row_report = "Lost Row Report                                      ";
inline constexpr const char* msg_key_value = "Index Key Value of Lost Data Row";
inline constexpr const char* msg_null = "NULL";
inline constexpr const char* msg_graphic = "GRAPHIC Data !!!";
inline constexpr const char* msg_vargraphic = "VARGRAPHIC Data !!!";
inline constexpr const char* msg_unexpected_type = "Unexpected Data Type!!!";

// A data file that is an index by its structure.
inline constexpr const char* msg_index_as_data = "\nThe Data File is an Index File - nothing was changed\n";

// An index that rows no longer match and that keeps its name.
inline std::string msg_not_renamed(const std::string& eix, int err) {
    return "\nIndex File could not be renamed to " + eix + ": " + std::strerror(err) + "\n";
}

// The command line.
inline constexpr const char* program_name = "vekrebuild";
inline constexpr const char* usage = "usage: vekrebuild DATAFILE INDEX_ID KEY_COLUMNS REPORT OPTIONS\n";
inline constexpr const char* description =
    "Rebuilds a table after vekscan has repaired its data file DATAFILE: frees the\n"
    "lost rows of the pages its damaged-page list (SQLnnnnn.DEP) names, removes the\n"
    "pointer records that lead to them, appends the key of every lost row (index\n"
    "INDEX_ID, columns KEY_COLUMNS such as +ID-NAME) to REPORT, and renames the index\n"
    "SQLnnnnn.INX to SQLnnnnn.EIX when rows were lost. OPTIONS is 0, or 1 to accept\n"
    "pages whose stored page number is out of sequence.\n";

// The lines on standard error that say why a run was refused or what it
// could not do (each follows "vekrebuild: ").
namespace why {
inline std::string list_is_data_file(const std::string& dep, const std::string& dat) {
    return "the damaged-page list " + dep + " is the data file " + dat + ": nothing was changed";
}
inline std::string list_size(const std::string& dep, unsigned long long size) {
    return "the damaged-page list " + dep + " is " + std::to_string(size) +
           " bytes, not 512: it is no damaged-page list; nothing was changed";
}
inline std::string list_count(const std::string& dep, unsigned long count) {
    return "the damaged-page list " + dep + " names " + std::to_string(count) +
           " pages, more than 61: it is no damaged-page list; nothing was changed";
}
inline std::string not_renamed(const std::string& inx, const std::string& eix, int err) {
    return inx + " could not be renamed to " + eix + ": " + std::strerror(err);
}
}  // namespace why

// Extensions of the names derived from the data file name.
inline constexpr const char* ext_dep = "DEP";
inline constexpr const char* ext_inx = "INX";
inline constexpr const char* ext_eix = "EIX";

}  // namespace reb
