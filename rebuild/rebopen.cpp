// SPDX-License-Identifier: Apache-2.0
// The run's files: the report it may write, and opening the damaged-page
// list, the data file and the index, each refused when it cannot be the file
// the run must work on. Every refusal comes before the first change.
#include <cerrno>
#include <new>

#include "rebmsg.hpp"
#include "vekguard.hpp"
#include "vekrebuild.hpp"

namespace reb {

using namespace vek;

namespace {

constexpr std::int16_t held_elsewhere = vek_fold_errno(EBUSY);

void tell(const std::string& text) { say(program_name, text); }

// Says what a name that could not be opened is when it is no regular file;
// false when it is missing or a regular file.
bool tell_if_not_regular(const std::string& name) { return say_if_not_regular(program_name, name); }

std::int16_t open_list(reb_state& st) {
    // A list that is the data file under a second name would have its first
    // bytes taken for page numbers to empty.
    if (same_file(st.depfile, st.datfile)) {
        tell(why::list_is_data_file(st.depfile, st.datfile));
        return st_dep_io;
    }
    // Read only, and exclusively: a list that vekscan still holds (and may
    // still extend) is refused like a missing one.
    const std::int16_t rc =
        vek_open_file(st.depfile.c_str(), &st.depf.fh, of_open_existing, om_deny_all | om_fail_errors);
    if (rc != 0) {
        if (!tell_if_not_regular(st.depfile) && rc == held_elsewhere) tell("the damaged-page list " + in_use_text(st.depfile));
        return st_dep_io;
    }
    st.depf.open = true;
    return 0;
}

std::int16_t open_table(reb_state& st) {
    if (vek_open_file(st.datfile.c_str(), &st.table.fh, of_open_existing, om_data_file) != 0) {
        tell_if_not_regular(st.datfile);
        return st_table_io;
    }
    st.table.open = true;
    // Held until the file is closed, after the cut of a lost table: a second
    // run on the same table would rebuild it again from the same list.
    if (const std::int16_t rc = vek_lock_file(st.table.fh)) {
        if (rc == held_elsewhere) tell(in_use_text(st.datfile));
        return st_table_io;
    }
    // An index file named as the data file: the rebuild would rewrite its
    // nodes as data pages. It is known by its structure, not by the file
    // type byte, so that a data file whose page 0 carries a wrong type byte
    // is still rebuilt.
    if (storage_kind_of(st.datfile) == storage_kind::index) {
        tell(index_as_data_text(st.datfile));
        const std::string_view line = msg_index_as_data;
        if (std::int16_t rc = vek_stream_write(st.report, line.data(), line.size())) return report_write_status(rc);
        return st_table_io;
    }
    return 0;
}

// A missing index, or a name that is no regular file, gives "Index I/O
// Error" and the run goes on; it is not renamed, since nothing was opened.
void open_index(reb_state& st) {
    if (vek_open_file(st.idxfile.c_str(), &st.index.fh, of_open_existing, om_deny_none | om_fail_errors) != 0) {
        tell_if_not_regular(st.idxfile);
        st.rootpg = st_index_io;
        return;
    }
    st.index.open = st.index_opened = true;
    std::uint64_t len = 0;
    if (vek_calc_filesize(st.index.fh, &len) == 0) st.idx_pages = len / page_size;
}

// The list as vekscan writes it: exactly 512 bytes, a count of 0 to 61 and
// the page numbers. Anything else is no list.
std::int16_t read_list(reb_state& st) {
    std::uint64_t size = 0;
    if (vek_calc_filesize(st.depf.fh, &size) != 0) return st_dep_io;
    if (size != dep_file_bytes) {
        tell(why::list_size(st.depfile, size));
        return st_dep_io;
    }
    std::uint8_t image[dep_file_bytes];
    std::uint16_t got = 0;
    if (vek_chg_rw_ptr(st.depf.fh, 0, nullptr) != 0 || vek_read_file(st.depf.fh, image, dep_file_bytes, &got) != 0)
        return st_dep_io;
    st.dep.pagecount = load_u32(image);
    if (st.dep.pagecount > dep_most_pages) {
        tell(why::list_count(st.depfile, st.dep.pagecount));
        return st_dep_io;
    }
    for (std::uint32_t i = 0; i < dep_slots; ++i) st.dep.Error_Page[i] = load_i32(image + 4 + 4 * i);
    try {
        st.dep.index_pages();
    } catch (const std::bad_alloc&) {
        return st_memory;
    }
    return 0;
}

}  // namespace

bool report_allowed(const reb_state& st) {
    const run_file files[] = {{st.datfile, "the data file"},
                              {st.depfile, "the damaged-page list"},
                              {st.idxfile, "the index file"},
                              {st.badidx, "the renamed index file"}};
    return !refuse_output(program_name, "report", st.rptfile, files);
}

std::int16_t open_files(reb_state& st) {
    if (std::int16_t rc = open_list(st)) return rc;
    if (std::int16_t rc = open_table(st)) return rc;
    open_index(st);
    return read_list(st);
}

}  // namespace reb
