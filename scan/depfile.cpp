// SPDX-License-Identifier: Apache-2.0
// The damaged-page list beside the data file: 512 bytes, a count and up to
// 61 page numbers. It is created or loaded on the first page that needs
// repair, and rewritten whole (and flushed) after every addition, so that it
// always names every page the run has changed.
#include <cerrno>
#include <cstring>

#include "vekguard.hpp"
#include "vekscan.hpp"

namespace vekscan {

namespace {

constexpr std::uint16_t dep_bytes = sizeof(glob.depbuf);  // 512
constexpr std::uint32_t dep_max_pages = 61;
static_assert(dep_bytes == 512);

constexpr std::int16_t held_elsewhere = vek::vek_fold_errno(EBUSY);

// A system error on the list file: counted, and reported unless the disk is full.
std::int16_t dep_system_error(checked_page& page, std::int16_t st) {
    glob.e_status |= es_dep_unusable;
    if (st == held_elsewhere) say("the damaged-page list " + vek::in_use_text(glob.dep_name));
    if (disk_full(st))
        glob.e_status |= es_disk_full;
    else
        vek_error(page, msg::os2_error, st);
    return -1;
}

std::int16_t dep_mismatch(checked_page& page) {
    glob.e_status |= es_dep_unusable;
    std::int16_t r = vek_error(page, msg::dep_mismatch, 0);
    return r ? r : -2;
}

constexpr std::int16_t no_such_file = vek::vek_fold_errno(ENOENT);

// Opens and loads an existing list. When there is none, the list starts empty
// and the file is created, whole, by the first write (`write_dep`), so that a
// run stopped at any moment never leaves a list shorter than 512 bytes.
std::int16_t open_dep(checked_page& page) {
    std::memset(glob.depbuf, 0, sizeof glob.depbuf);
    vek::vek_fh fh = -1;
    std::int16_t st = vek::vek_open_file(glob.dep_name.c_str(), &fh, vek::of_open_existing, vek::om_dep_file);
    if (st == no_such_file) {
        glob.dep_new = true;
        return 0;
    }
    if (st) {
        say_if_not_regular(glob.dep_name, st);
        return dep_system_error(page, st);
    }
    glob.fh_dep = fh;
    glob.f_status |= fs_dep_open;  // closed at clean-up whatever happens next

    std::uint64_t size = 0;
    if ((st = vek::vek_calc_filesize(fh, &size))) return dep_system_error(page, st);
    if (size != dep_bytes) return dep_mismatch(page);

    std::uint64_t pos = 0;
    std::uint16_t got = 0;
    if ((st = vek::vek_chg_rw_ptr(fh, 0, &pos))) return dep_system_error(page, st);
    if ((st = vek::vek_read_file(fh, glob.depbuf, dep_bytes, &got))) return dep_system_error(page, st);
    glob.f_status |= fs_dep_loaded;
    if (glob.depbuf[0] > dep_max_pages) return dep_mismatch(page);
    return 0;
}

}  // namespace

// Writes the whole list: into the file, or as a new file holding it.
std::int16_t write_dep() {
    std::int16_t st;
    if (glob.dep_new) {
        vek::vek_fh fh = -1;
        st = vek::vek_create_whole(glob.dep_name.c_str(), &fh, vek::om_dep_file, glob.depbuf, dep_bytes);
        if (st == 0) {
            glob.dep_new = false;
            glob.fh_dep = fh;
            glob.f_status |= fs_dep_open;
        }
        return st;
    }
    std::uint64_t pos = 0;
    std::uint16_t written = 0;
    st = vek::vek_chg_rw_ptr(glob.fh_dep, 0, &pos);
    if (st == 0) st = vek::vek_write_file(glob.fh_dep, glob.depbuf, dep_bytes, vek::wo_flush, &written);
    return st;
}

std::int16_t add_dep(checked_page& page) {
    if (page.status & ps_listed) return 0;
    if (!(glob.f_status & fs_dep_open) && !glob.dep_new) {
        if (std::int16_t r = open_dep(page)) return r;
    }

    std::uint32_t& n = glob.depbuf[0];
    if (glob.f_status & fs_dep_loaded) {
        for (std::uint32_t i = 1; i <= n; ++i) {
            if (glob.depbuf[i] == page.pnum) {
                page.status |= ps_listed;
                return 0;
            }
        }
    }
    if (n >= dep_max_pages) {
        glob.e_status |= es_dep_full;
        vek_error(page, msg::dep_full, 0);
        return -3;
    }

    n += 1;
    glob.depbuf[n] = page.pnum;
    if (std::int16_t st = write_dep()) return dep_system_error(page, st);
    page.status |= ps_listed;
    return 0;
}

}  // namespace vekscan
