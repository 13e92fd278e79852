// The inspector's command line, its derived names, the chunked page loop with
// the look-ahead that tells a misplaced page from a lost cluster, the partial
// last page, the clean-up and the exit status.
#include "vekscan.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vekscan {

vek_glob glob;
vek_glob* gptr = &glob;

namespace {

constexpr std::size_t ext_len = 3;  // the data file name ends in ".XXX"

// A decimal number as the C library's atol reads it, kept to 32 bits.
std::uint32_t decimal(const char* s) {
    while (*s == ' ' || *s == '\t') ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    std::uint32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) v = v * 10 + std::uint32_t(*s - '0');
    return neg ? 0u - v : v;
}

}  // namespace

bool valid_data_file_name(const std::string& datfile) {
    const std::size_t n = datfile.size();
    if (n < ext_len + 1 || datfile[n - ext_len - 1] != '.') return false;
    for (std::size_t i = n - ext_len; i < n; ++i)
        if (datfile[i] == '/' || datfile[i] == '.') return false;
    return true;
}

std::string dep_file_name(const std::string& datfile) {
    return datfile.substr(0, datfile.size() - ext_len) + "DEP";
}

std::uint16_t file_token(const std::string& datfile) {
    // The (up to) eight characters of the base name before the extension's dot.
    const std::size_t dot = datfile.size() - ext_len - 1;
    const std::size_t slash = datfile.rfind('/', dot);
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    std::size_t i = dot >= base + 8 ? dot - 8 : base;
    while (i < dot && std::strchr("SQL.", datfile[i]) && datfile[i] != '\0') ++i;
    std::uint32_t v = 0;
    for (; i < dot && datfile[i] >= '0' && datfile[i] <= '9'; ++i) v = (v * 10 + std::uint32_t(datfile[i] - '0')) & 0xFFFF;
    return std::uint16_t(v);
}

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

// Parses the command line into glob; false when it is not usable.
bool parse_command_line(int argc, char** argv) {
    if (argc < 5 || !argv[1] || !valid_data_file_name(argv[1])) return false;
    glob.datfile = argv[1];
    glob.rpt_name = argv[2];
    glob.db_sign = decimal(argv[3]);
    glob.req_flag = std::uint16_t(decimal(argv[4]));
    for (int i = 5; i < argc; ++i) {
        const char* a = argv[i];
        if (a[0] == '/' && a[1] == 'P') {
            glob.opt_flag |= of_single_page;
            glob.req_page = a[2] ? decimal(a + 3) : 0;
        }
    }
    glob.dep_name = dep_file_name(glob.datfile);
    glob.ftoken = file_token(glob.datfile);
    glob.tdesc_page = 0;
    glob.tdesc_slot_i = 3;
    return true;
}

std::int16_t run(int argc, char** argv) {
    if (!parse_command_line(argc, argv)) {
        std::fputs(msg::usage, stderr);
        return st_report;
    }

    std::int16_t st;
    if ((st = vek::vek_alloc_buf(chunk_bytes, &glob.buf[0]))) return system_error(st);
    glob.cleanup |= cu_buf1;
    if ((st = vek::vek_alloc_buf(chunk_bytes, &glob.buf[1]))) return system_error(st);
    glob.cleanup |= cu_buf2;
    if ((st = vek::vek_open_file(glob.datfile.c_str(), &glob.fh_dat, vek::of_open_existing, vek::om_data_file)))
        return system_error(st);
    glob.cleanup |= cu_dat_open;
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
