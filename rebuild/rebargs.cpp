// SPDX-License-Identifier: Apache-2.0
// Command line, status lines, closing, and the driver of one run.
#include <cstring>

#include "rebmsg.hpp"
#include "vekguard.hpp"
#include "vekrebuild.hpp"

namespace reb {

using namespace vek;

namespace {

// A number of the command line: decimal digits in [0, max]. False, with
// the reason and the usage line on standard error, for anything else.
bool take_number(const char* text, const char* what, std::uint16_t max, std::uint16_t& out) {
    std::int64_t v = 0;
    if (!decimal_argument(program_name, what, text, 0, max, v)) {
        std::fputs(usage, stderr);
        return false;
    }
    out = std::uint16_t(v);
    return true;
}

// The name of the list, index or renamed index: the data file name with what
// follows the first period of its base name replaced by `ext`.
bool derive_name(const std::string& datfile, const char* ext, std::string& out) {
    const std::size_t base = datfile.find_last_of('/');
    const std::size_t dot = datfile.find('.', base == std::string::npos ? 0 : base + 1);
    if (dot == std::string::npos) return false;
    out = datfile.substr(0, dot + 1) + ext;
    return out.size() <= datfile_max;
}

const char* status_text(std::int16_t code) {
    for (const auto& l : status_lines)
        if (l.code == code) return l.text;
    return nullptr;
}

void free_names(reb_state& st) {
    for (auto& c : st.cols) {
        if (c.name) vek_free_buf(reinterpret_cast<std::uint8_t*>(c.name));
        c = {};
    }
}

}  // namespace

std::int16_t getargs(reb_state& st, int argcount, char** argvalue) {
    if (argcount != 6) {
        std::fputs(usage, stderr);
        return st_report_io;
    }
    const std::string dat = argvalue[1], cols = argvalue[3], rpt = argvalue[4];
    // Arguments that do not fit their fields are refused like a wrong count.
    std::string dep, inx, eix;
    if (dat.size() > datfile_max || cols.size() > colnames_max || rpt.size() > rptfile_max ||
        !derive_name(dat, ext_dep, dep) || !derive_name(dat, ext_inx, inx) || !derive_name(dat, ext_eix, eix))
        return st_report_io;
    // The numbers are whole decimal numbers in range: arguments in the wrong
    // order (the key columns where the index identifier belongs) are refused.
    if (!take_number(argvalue[2], "INDEX_ID", iid_max, st.iid) ||
        !take_number(argvalue[5], "OPTIONS", opt_max, st.opt_flag))
        return st_report_io;
    st.datfile = dat;
    st.colnames = cols;
    st.rptfile = rpt;
    st.depfile = dep;
    st.idxfile = inx;
    st.badidx = eix;

    for (auto& c : st.cols) c = {};
    // The first character is a sign; each further "+" or "-" ends a name.
    std::size_t pos = 1;
    for (auto& c : st.cols) {
        if (pos >= st.colnames.size() || st.iid == 0) break;
        std::size_t end = st.colnames.find_first_of("+-", pos);
        if (end == std::string::npos) end = st.colnames.size();
        const std::size_t len = end - pos;
        std::uint8_t* p = nullptr;
        if (vek_alloc_buf(std::uint16_t(len + 1), &p) != 0) return st_memory;
        std::memcpy(p, st.colnames.data() + pos, len);
        p[len] = 0;
        c.name = reinterpret_cast<char*>(p);
        c.length = std::int16_t(len);
        pos = end + 1;
    }
    return 0;
}

std::int16_t dump_msg(std::int16_t errrc, std::FILE* report) {
    const char* text = status_text(errrc);
    if (!text) return 0;
    const std::string line = std::string("\n") + text + "\n";
    if (std::int16_t rc = vek_stream_write(report, line.data(), line.size())) return report_write_status(rc);
    return 0;
}

std::int16_t close_all(reb_state& st, std::int16_t errrc, bool with_line) {
    std::int16_t status = errrc;
    auto close = [](reb_file& f) -> std::int16_t {
        if (!f.open) return 0;
        f.open = false;
        return vek_close_file(f.fh);
    };
    auto report_failure = [&](std::int16_t code) {
        status = code;
        if (st.report)
            if (std::int16_t rc = dump_msg(code, st.report)) status = rc;
    };
    auto report_ok = [&] { return status != st_report_io && status != st_disk_full; };

    close(st.index);
    const bool list_failed = close(st.depf) != 0;
    // The rename comes before the status line, so that a rename that fails
    // is said before it and the status line stays the report's last line.
    // Only an index that was opened is renamed: a missing one has nothing
    // to rename, and a name that is no regular file is left alone.
    if (!list_failed && (status == st_lost_rows || status == st_table_lost) && st.index_opened)
        if (std::int16_t rc = vek_rename(st.idxfile.c_str(), st.badidx.c_str())) {
            const int err = rc & 0x0FFF;
            say(program_name, why::not_renamed(st.idxfile, st.badidx, err));
            const std::string line = msg_not_renamed(st.badidx, err);
            if (std::int16_t w = vek_stream_write(st.report, line.data(), line.size()))
                status = report_write_status(w);
        }
    if (with_line && report_ok())
        if (std::int16_t w = dump_msg(status, st.report)) status = w;
    if (list_failed && report_ok() && status != st_table_io && status != st_memory) report_failure(st_dep_io);
    // The data file is cut through the handle that has held it since the
    // start, after the status line: a failed cut leaves the line and 243.
    if (status == st_table_lost && st.table.open && vek_newsize(st.table.fh, page_size) != 0) status = st_table_io;
    if (close(st.table) != 0 && report_ok() && status != st_memory) report_failure(st_table_io);
    if (st.report) {
        if (std::fclose(st.report) != 0) status = st_report_io;
        st.report = nullptr;
    }
    return status;
}

namespace {

// Takes `metatok` from page 0: the table directory lies at the offset that
// slot 2 gives; an offset that does not lie within the data area gives none.
void take_metatok(reb_state& st, const page& page0) {
    const cbytes pg(page0.bytes);
    const std::size_t begoff = page_header(pg).begoff;
    const std::size_t area = begoff + sizeof(dms_pagehdr);
    if (!fits(area, psize, page_size)) return;
    const std::uint16_t entry = load_u16(pg, area + 2 * 2);
    const std::size_t field = offsetof(dms_tdir_rec, metatok);
    if (!fits(std::size_t(entry) + field, 4, psize)) return;
    st.metatok = load_u32(pg, area + entry + field);
    st.metatok_known = true;
}

// The page loop: reads every page, checks the page sequence and sorts the
// pages into damaged and good. 0 or the failing status. The pages come in
// runs; a page that cannot be read ends the loop at that page.
std::int16_t page_loop(reb_state& st) {
    if (vek_calc_filesize(st.table.fh, &st.tot_length) != 0) return st_table_io;
    if (st.tot_length % page_size != 0) return st_cluster;
    st.tot_page = std::uint32_t(st.tot_length / page_size);
    run_reader pages(st.table.fh, st.tot_page);
    for (std::uint32_t pg = 0; pg < st.tot_page; ++pg) {
        const page* p = pages.take(pg, st.tot_page - pg, st.page);
        if (!p) return st_table_io;
        if (p->header().pagenumber != pg && pg != st.tot_page - 1 && !(st.opt_flag & 1)) {
            // The page after a misplaced one, from the run when it holds it.
            const page* after = pages.held(std::uint64_t(pg) + 1);
            if (!after) {
                if (read_page(st.table.fh, std::uint64_t(pg) + 1, st.tmppage) != 0) return st_table_io;
                after = &st.tmppage;
            }
            if (after->header().pagenumber != pg + 1) return st_cluster;
        }
        if (pg == 0) take_metatok(st, *p);
        const std::int16_t rc = ver_page(st.dep, pg) ? handle_bad(pg, *p, st.dep, st.unrecover, st.unmatch)
                                                     : handle_good(pg, *p, st.dep, st.unmatch);
        if (rc == st_memory) return st_memory;
    }
    return 0;
}

// Opens the files and builds the lists. 0, or the status of a failure that
// ends the run after its status line.
std::int16_t open_and_read(reb_state& st) {
    if (std::int16_t rc = open_files(st)) return rc;

    if (st.dep.pagecount > dep_whole_table) {
        // No page is used, but page 0 still names the meta index.
        st.rcode = st_table_lost;
        if (read_page(st.table.fh, 0, st.page) == 0) take_metatok(st, st.page);
        return 0;
    }
    if (std::int16_t rc = page_loop(st)) return rc;
    filter_UnMatch(st.unrecover, st.unmatch, st.dep);
    if (!st.unrecover.empty() || !st.unmatch.empty()) st.rcode = st_lost_rows;
    if (desc_lost(st.dep, st.unrecover, st.unmatch)) st.rcode = st_table_lost;
    return 0;
}

// The run after the report has been opened. Returns the final status; on the
// way out the streams are closed, the index renamed and the table cut as the
// status asks.
std::int16_t drive(reb_state& st) {
    // A failure with a status line of its own, then the closing step.
    auto fail_with_line = [&](std::int16_t code) { return close_all(st, code, true); };

    if (st.rcode == st_memory) return fail_with_line(st_memory);
    if (std::int16_t rc = open_and_read(st)) return fail_with_line(rc);

    // A missing index keeps its -7; a page 0 that names no meta index gives
    // no index to walk.
    if (st.iid == 0)
        st.rootpg = 0;
    else if (st.rootpg == 0)
        st.rootpg = st.metatok_known ? locate_iid(st, st.iid, st.metatok) : 0;

    if (st.rootpg > 0) {
        const std::int16_t rc =
            st.rcode == st_table_lost ? log_ind_all(st, st.rootpg) : log_ind(st, st.rootpg, &st.lost_row_flag);
        if (rc == st_memory) return fail_with_line(st_memory);
        if (rc == st_disk_full || rc == st_report_io) return close_all(st, rc, false);
        if (rc == st_index_fault || rc == st_index_io)
            if (std::int16_t w = dump_msg(rc, st.report)) return close_all(st, w, false);
    } else {
        if (std::int16_t w = dump_msg(st.rootpg == 0 ? st_no_unique : st_index_io, st.report))
            return close_all(st, w, false);
    }
    if (st.rcode != st_table_lost) {
        if (st.lost_row_flag) st.rcode = st_lost_rows;
        if (std::int16_t rc = recon_tbl(st.table.fh, st.dep, st.unmatch, st.tot_page)) return close_all(st, rc, false);
    }

    return close_all(st, st.rcode, true);
}

}  // namespace

void depary::index_pages() {
    first.clear();
    for (std::uint32_t i = 0; i < listed(); ++i) first.emplace(std::uint32_t(Error_Page[i]), i);
}

}  // namespace reb

std::int16_t vekrebuild_run(int argc, char** argv) {
    using namespace reb;
    if (vek::answer_help_or_version(argc, argv, {program_name, usage, description})) return st_ok;
    reb_state st;
    st.rcode = getargs(st, argc, argv);
    std::int16_t status = st_report_io;
    // The report is checked before any file is opened: a report that is one
    // of the run's files, or any storage file, would be appended to.
    if (st.rcode != st_report_io && report_allowed(st) &&
        (st.report = vek::vek_stream_open(st.rptfile.c_str(), "a")))
        status = drive(st);
    free_names(st);
    return status;
}
