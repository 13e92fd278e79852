// SPDX-License-Identifier: Apache-2.0
// The inspector's run: its guards in order, the chunked page loop with
// the look-ahead that tells a misplaced page from a lost cluster, the partial
// last page, the clean-up and the exit status. On several threads the loop
// runs in batches (batch.cpp), over the same page step.
#include "vekscan.hpp"

#include <cstdio>
#include <cstring>

#include "vekpool.hpp"

namespace vekscan {

vek_glob glob;

// A failing system service: the message with its status, and the run ends.
std::int16_t system_error(std::int16_t st) {
    return vek_error(msg::os2_error, st) == 0 ? st_dat_io : st_report;
}

namespace {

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

// The full validation of a page: its header with the page number reported
// and corrected, its tail, its data page.
std::int16_t validate_in_full(checked_page& page) {
    std::int16_t r = val_bps(page, mode_full);
    if (r == 0) r = val_lsn(page);
    if (r == 0) r = val_dms(page);
    return r;
}

// The page before `current`, deferred by the look-ahead: the page as it
// was read, with conditions of its own.
checked_page deferred_page(const checked_page& current) {
    return checked_page{page_span(glob.ppage_ptr), current.pnum - 1, ps_want_dump};
}

// Validates the deferred page in full, now that the page after it is in its place.
std::int16_t validate_deferred(const checked_page& current) {
    checked_page deferred = deferred_page(current);
    const std::int16_t r = validate_in_full(deferred);
    glob.f_status |= deferred.status & (ps_reported | ps_listed);
    glob.b_status &= std::uint16_t(~bs_deferred);
    glob.ppage_ptr = nullptr;
    return r;
}

}  // namespace

// One page of the loop. A page whose number is wrong is deferred: checked
// once the next page shows whether it is misplaced alone (a page written in
// the wrong place) or with the next (a potential lost cluster, which ends the
// scan). A negative result ends the scan. A probe is only made of a page
// with no deferred page before it: the look-ahead is the run's own.
std::int16_t validate_page(checked_page& page) {
    page.status = ps_want_dump | (page.status & ps_probe);
    std::int16_t r = val_bps(page, mode_lookahead);
    if (r < 0) return r;
    if (r == r_pagenum_wrong) {
        if ((r = probe_stop(page))) return r;
        if (glob.b_status & bs_deferred) {
            // Two pages in a row out of place: report the first and stop.
            checked_page first = deferred_page(page);
            if ((r = vek_error(first, msg::lost_cluster, 0)) == 0) glob.e_status |= es_lost_cluster;
            return -1;
        }
        if (page.pnum == glob.last_p) return validate_in_full(page);
        glob.b_status |= bs_deferred;
        glob.ppage_ptr = page.pg.data();
        return 0;
    }
    if (!(page.status & ps_probe) && (glob.b_status & bs_deferred)) {
        if ((r = validate_deferred(page)) < 0) return r;
    }
    if ((r = val_lsn(page)) < 0) return r;
    return val_dms(page);
}

bool page_passes(page_bytes pg, std::uint32_t pnum) {
    checked_page probe{pg, pnum, ps_probe};
    const std::int16_t r = validate_page(probe);
    return r == 0 && (probe.status & std::uint16_t(~(ps_want_dump | ps_probe))) == 0;
}

std::int16_t read_chunk(std::uint8_t* buffer, std::uint32_t pages) {
    std::uint64_t pos = 0;
    std::uint16_t got = 0;
    std::int16_t st = vek::vek_chg_rw_ptr(glob.fh_dat, std::int64_t(vek::page_offset(glob.pnum)), &pos);
    if (st == 0) st = vek::vek_read_file(glob.fh_dat, buffer, std::uint16_t(pages * vek::page_size), &got);
    return st ? system_error(st) : 0;
}

std::int16_t validate_chunk(std::uint8_t* buffer, std::uint32_t pages) {
    std::int16_t r = 0;
    for (std::uint32_t p = 0; p < pages; ++p) {
        checked_page page{page_span(buffer + std::size_t(p) * vek::page_size), glob.pnum};
        r = validate_page(page);
        glob.f_status |= page.status & (ps_reported | ps_listed);
        if (r < 0) break;
        glob.pnum += 1;
    }
    return r;
}

namespace {

// The data file given is an index file: said in the report, without a page
// dump, before anything is written.
std::int16_t refuse_index_file() {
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
        checked_page partial{page_span(glob.buf[0]), std::uint32_t(whole), ps_want_dump};
        if ((st = vek::vek_read_file(glob.fh_dat, partial.pg.data(), remainder, &got))) return system_error(st);
        std::memset(partial.pg.data() + remainder, 0, vek::page_size - remainder);
        char text[160];
        std::snprintf(text, sizeof text, msg::partial_page, int(remainder));
        if (vek_error(partial, text, 0)) return clean_up();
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

    // The whole file on several threads, when it may and can; else (and
    // always for one page) the loop of one thread.
    const unsigned threads =
        (glob.opt_flag & of_single_page) ? 1 : threads_override ? threads_override : vek::check_threads();
    if (threads > 1 && scan_in_batches(threads, chunks, last_chunk_pages, st)) return st ? st : clean_up();

    int which = 1;
    std::int16_t r = 0;
    for (std::uint64_t c = 0; c < chunks && r >= 0; ++c) {
        const std::uint32_t pages = c + 1 == chunks ? last_chunk_pages : chunk_pages;
        which ^= 1;
        if ((st = read_chunk(glob.buf[which], pages))) return st;
        r = validate_chunk(glob.buf[which], pages);
    }
    return clean_up();
}

}  // namespace

}  // namespace vekscan

std::int16_t vekscan_run(int argc, char** argv) {
    using namespace vekscan;
    glob = vek_glob{};
    std::int16_t status = run(argc, argv);
    release();
    return status;
}
