// The damaged-page list beside the data file: 512 bytes, a count and up to
// 61 page numbers. It is created or loaded on the first page that needs
// repair, and rewritten whole (and flushed) after every addition, so that it
// always names every page the run has changed.
#include <cstring>

#include "vekscan.hpp"

namespace vekscan {

namespace {

constexpr std::uint16_t dep_bytes = sizeof(glob.depbuf);  // 512
constexpr std::uint32_t dep_max_pages = 61;
static_assert(dep_bytes == 512);

// A system error on the list file: counted, and reported unless the disk is full.
std::int16_t dep_system_error(std::int16_t st) {
    glob.e_status |= es_dep_unusable;
    if (disk_full(st))
        glob.e_status |= es_disk_full;
    else
        vek_error(msg::os2_error, st);
    return -1;
}

std::int16_t dep_mismatch() {
    glob.e_status |= es_dep_unusable;
    std::int16_t r = vek_error(msg::dep_mismatch, 0);
    return r ? r : -2;
}

// Opens the list, creating it when there is none; loads an existing one.
std::int16_t open_dep() {
    std::memset(glob.depbuf, 0, sizeof glob.depbuf);
    vek::vek_fh fh = -1;
    if (vek::vek_open_file(glob.dep_name.c_str(), &fh, vek::of_create_new, vek::om_dep_file) == 0) {
        glob.fh_dep = fh;
        glob.f_status |= fs_dep_open;
        return 0;
    }
    std::int16_t st = vek::vek_open_file(glob.dep_name.c_str(), &fh, vek::of_open_existing, vek::om_dep_file);
    if (st) return dep_system_error(st);
    glob.fh_dep = fh;
    glob.f_status |= fs_dep_open;  // closed at clean-up whatever happens next

    std::uint64_t size = 0;
    if ((st = vek::vek_calc_filesize(fh, &size))) return dep_system_error(st);
    if (size != dep_bytes) return dep_mismatch();

    std::uint64_t pos = 0;
    std::uint16_t got = 0;
    if ((st = vek::vek_chg_rw_ptr(fh, 0, &pos))) return dep_system_error(st);
    if ((st = vek::vek_read_file(fh, glob.depbuf, dep_bytes, &got))) return dep_system_error(st);
    glob.f_status |= fs_dep_loaded;
    if (glob.depbuf[0] > dep_max_pages) return dep_mismatch();
    return 0;
}

}  // namespace

std::int16_t add_dep() {
    if (glob.p_status & ps_listed) return 0;
    if (!(glob.f_status & fs_dep_open)) {
        if (std::int16_t r = open_dep()) return r;
    }

    std::uint32_t& n = glob.depbuf[0];
    if (glob.f_status & fs_dep_loaded) {
        for (std::uint32_t i = 1; i <= n; ++i) {
            if (glob.depbuf[i] == glob.pnum) {
                glob.p_status |= ps_listed;
                return 0;
            }
        }
    }
    if (n >= dep_max_pages) {
        glob.e_status |= es_dep_full;
        vek_error(msg::dep_full, 0);
        return -3;
    }

    n += 1;
    glob.depbuf[n] = glob.pnum;
    std::uint64_t pos = 0;
    std::uint16_t written = 0;
    std::int16_t st = vek::vek_chg_rw_ptr(glob.fh_dep, 0, &pos);
    if (st == 0) st = vek::vek_write_file(glob.fh_dep, glob.depbuf, dep_bytes, vek::wo_flush, &written);
    if (st) return dep_system_error(st);
    glob.p_status |= ps_listed;
    return 0;
}

}  // namespace vekscan
