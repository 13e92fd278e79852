// The inspector's run: its guards in order, the chunked page loop with
// the look-ahead that tells a misplaced page from a lost cluster, the partial
// last page, the clean-up and the exit status.
#include "vekscan.hpp"

#include <cstdio>
#include <cstring>

namespace vekscan {

vek_glob glob;
vek_glob* gptr = &glob;

namespace {

// A failing system service: the message with its status, and the run ends.
std::int16_t system_error(std::int16_t st) {
    return vek_error(msg::os2_error, st) == 0 ? st_dat_io : st_report;
}

// Releases everything the run holds.
void release() {
    if (glob.cleanup & cu_dat_open) vek::vek_close_file(glob.fh_dat);
    if (glob.f_status & fs_dep_open) vek::vek_close_file(glob.fh_dep);
    if (glob.msg) std::fclose(glob.msg);
    glob.msg = nullptr;
    if (glob.cleanup & cu_buf1) vek::vek_free_buf(glob.buf[0]);
    if (glob.cleanup & cu_buf2) vek::vek_free_buf(glob.buf[1]);
    glob.cleanup = 0;
    glob.f_status &= std::uint16_t(~fs_dep_open);
}

std::int16_t exit_status() {
    struct bit_status {
        std::uint16_t bit;
        std::int16_t status;
    };
    static constexpr bit_status order[] = {{es_disk_full, st_disk_full},       {es_dep_full, st_dep_full},
                                           {es_report_write, st_report},       {es_dep_unusable, st_dep_unusable},
                                           {es_page_write, st_dat_io},         {es_lost_cluster, st_lost_cluster}};
    for (const auto& o : order)
        if (glob.e_status & o.bit) return o.status;
    if (glob.f_status & fs_listed) return st_listed;
    if (glob.f_status & fs_fault) return st_faults;
    return st_clean;
}

std::int16_t clean_up() {
    release();
    return exit_status();
}

// The full validation of the page at dpage_ptr: its header with the page
// number reported and corrected, its tail, its data page.
std::int16_t validate_in_full() {
    std::int16_t r = val_bps(glob.dpage_ptr, mode_full);
    if (r == 0) r = val_lsn(glob.dpage_ptr);
    if (r == 0) r = val_dms(glob.dpage_ptr);
    return r;
}

// Validates the deferred page (the one before the current page) in full.
std::int16_t validate_deferred() {
    glob.pnum -= 1;
    glob.spage_ptr = glob.dpage_ptr;
    glob.pp_status = glob.p_status;
    glob.p_status = ps_want_dump;
    glob.dpage_ptr = glob.ppage_ptr;
    const std::int16_t r = validate_in_full();
    glob.f_status |= glob.p_status & (ps_reported | ps_listed);
    glob.b_status &= std::uint16_t(~bs_deferred);
    glob.pnum += 1;
    glob.dpage_ptr = glob.spage_ptr;
    glob.p_status = glob.pp_status;
    glob.spage_ptr = nullptr;
    glob.ppage_ptr = nullptr;
    return r;
}

// One page at dpage_ptr, number pnum. A negative result ends the scan.
std::int16_t validate_page() {
    glob.p_status = ps_want_dump;
    std::int16_t r = val_bps(glob.dpage_ptr, mode_lookahead);
    if (r < 0) return r;
    if (r == r_pagenum_wrong) {
        if (glob.b_status & bs_deferred) {
            // Two pages in a row out of place: report the first and stop.
            glob.dpage_ptr = glob.ppage_ptr;
            glob.pnum -= 1;
            glob.p_status = ps_want_dump;
            if ((r = vek_error(msg::lost_cluster, 0)) == 0) glob.e_status |= es_lost_cluster;
            return -1;
        }
        if (glob.pnum == glob.last_p) return validate_in_full();
        glob.b_status |= bs_deferred;
        glob.ppage_ptr = glob.dpage_ptr;
        return 0;
    }
    if (glob.b_status & bs_deferred) {
        if ((r = validate_deferred()) < 0) return r;
    }
    if ((r = val_lsn(glob.dpage_ptr)) < 0) return r;
    return val_dms(glob.dpage_ptr);
}

// The data file given is an index file: said in the report, without a page
// dump, before anything is written.
std::int16_t refuse_index_file() {
    glob.p_status = 0;
    return vek_error(msg::index_file, 0) == 0 ? st_dat_io : st_report;
}

std::int16_t run(int argc, char** argv) {
    if (answer_help_or_version(argc, argv)) return st_clean;
    if (!parse_command_line(argc, argv)) return st_report;
    if (!report_allowed()) return st_report;

    std::int16_t st;
    if ((st = vek::vek_alloc_buf(chunk_bytes, &glob.buf[0]))) return system_error(st);
    glob.cleanup |= cu_buf1;
    if ((st = vek::vek_alloc_buf(chunk_bytes, &glob.buf[1]))) return system_error(st);
    glob.cleanup |= cu_buf2;
    if ((st = vek::vek_open_file(glob.datfile.c_str(), &glob.fh_dat, vek::of_open_existing, vek::om_data_file))) {
        say_if_not_regular(glob.datfile, st);
        return system_error(st);
    }
    glob.cleanup |= cu_dat_open;
    // One run at a time changes a data file: the lock is held until the close.
    if ((st = lock_data_file())) return system_error(st);
    // An index file is refused before the first write (the cut of a partial page).
    if (data_file_is_index()) return refuse_index_file();
    std::uint64_t size = 0;
    if ((st = vek::vek_calc_filesize(glob.fh_dat, &size))) return system_error(st);

    const std::uint64_t whole = size / vek::page_size;
    const std::uint16_t remainder = std::uint16_t(size % vek::page_size);
    glob.last_p = whole ? std::uint32_t(whole - 1) : 0;
    std::uint64_t pos = 0;
    std::uint16_t got = 0;

    if (remainder) {
        // The file ends inside a page: report that page, then cut it off.
        if ((st = vek::vek_chg_rw_ptr(glob.fh_dat, std::int64_t(whole * vek::page_size), &pos)))
            return system_error(st);
        glob.dpage_ptr = glob.buf[0];
        if ((st = vek::vek_read_file(glob.fh_dat, glob.dpage_ptr, remainder, &got))) return system_error(st);
        std::memset(glob.dpage_ptr + remainder, 0, vek::page_size - remainder);
        glob.p_status = ps_want_dump;
        glob.pnum = std::uint32_t(whole);
        char text[160];
        std::snprintf(text, sizeof text, msg::partial_page, int(remainder));
        if (vek_error(text, 0)) return clean_up();
        glob.pnum = 0;
        glob.f_status |= fs_fault;
        if ((st = vek::vek_chg_rw_ptr(glob.fh_dat, 0, &pos))) return system_error(st);
        if ((st = vek::vek_newsize(glob.fh_dat, whole * vek::page_size))) return system_error(st);
        if ((st = vek::vek_bufreset(glob.fh_dat))) return system_error(st);
        if (whole == 0) return clean_up();
    }

    // The chunk plan: a count of chunks and the pages of the last one.
    std::uint64_t chunks;
    std::uint32_t last_chunk_pages;
    if (glob.opt_flag & of_single_page) {
        glob.pnum = glob.req_page;
        chunks = 1;
        last_chunk_pages = glob.last_p > glob.req_page ? 2 : 1;
    } else {
        glob.pnum = 0;
        chunks = (whole + chunk_pages - 1) / chunk_pages;
        last_chunk_pages = std::uint32_t(whole % chunk_pages);
        if (last_chunk_pages == 0) last_chunk_pages = chunk_pages;
    }

    int which = 1;
    std::int16_t r = 0;
    for (std::uint64_t c = 0; c < chunks && r >= 0; ++c) {
        const std::uint32_t pages = c + 1 == chunks ? last_chunk_pages : chunk_pages;
        if ((st = vek::vek_chg_rw_ptr(glob.fh_dat, std::int64_t(vek::page_offset(glob.pnum)), &pos)))
            return system_error(st);
        which ^= 1;
        std::uint8_t* buffer = glob.buf[which];
        if ((st = vek::vek_read_file(glob.fh_dat, buffer, std::uint16_t(pages * vek::page_size), &got)))
            return system_error(st);
        glob.dpage_ptr = buffer;
        for (std::uint32_t p = 0; p < pages; ++p) {
            r = validate_page();
            glob.f_status |= glob.p_status & (ps_reported | ps_listed);
            if (r < 0) break;
            glob.dpage_ptr += vek::page_size;
            glob.pnum += 1;
            glob.p_status = 0;
        }
    }
    return clean_up();
}

}  // namespace

}  // namespace vekscan

std::int16_t vekscan_run(int argc, char** argv) {
    using namespace vekscan;
    glob = vek_glob{};
    gptr = &glob;
    std::int16_t status = run(argc, argv);
    release();
    return status;
}
