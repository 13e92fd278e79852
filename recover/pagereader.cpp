// SPDX-License-Identifier: Apache-2.0
#include "pagereader.hpp"

#include <algorithm>
#include <cstring>

namespace vekrecover {

using namespace vek;

namespace {

// Opens a name read only; 0 or the folded status, after the probe that
// keeps a FIFO or a device from ever being opened.
std::int16_t open_read_only(const std::string& name, vek_fh& fh) {
    const file_probe p = vek_probe(name.c_str());
    if (p.exists && !p.regular) return vek_fold_errno(vek_not_regular_errno(p));
    return vek_open_file(name.c_str(), &fh, of_open_existing, om_deny_none);
}

}  // namespace

// Probes the name again instead of working the kind out of the status, so that a FIFO or a device
// is named in words. Otherwise the low twelve bits of the status go to strerror as an errno.
std::string cannot_open_text(const std::string& name, std::int16_t status) {
    const file_probe p = vek_probe(name.c_str());
    if (p.exists && !p.regular) return name + " is " + p.kind + ", not a regular file";
    return "cannot open " + name + ": " + std::strerror(status & 0x0FFF);
}

page_reader::~page_reader() {
    if (open_) vek_close_file(fh_);
}

bool page_reader::open(const std::string& name, std::string& error) {
    if (const std::int16_t rc = open_read_only(name, fh_)) {
        error = cannot_open_text(name, rc);
        return false;
    }
    // Set before the size is asked for, so that the destructor closes fh_ even when open() returns
    // false below.
    open_ = true;
    if (const std::int16_t rc = vek_calc_filesize(fh_, &size_)) {
        error = "cannot find the size of " + name + ": " + std::strerror(rc & 0x0FFF);
        return false;
    }
    return true;
}

bool page_reader::read(std::uint64_t n, page& pg, std::string& error) {
    // In a file of eight and a half pages whole_pages() is 8: pages 0 to 7 pass and the partial
    // page 8 is refused. Before any open() size_ is 0, so every page is refused before fh_ is
    // used.
    if (n >= whole_pages()) {
        error = "page " + std::to_string(n) + " lies beyond the file's " + std::to_string(whole_pages()) +
                " whole pages";
        return false;
    }
    std::uint16_t got = 0;
    std::int16_t rc = vek_chg_rw_ptr(fh_, std::int64_t(page_offset(n)), nullptr);
    if (rc == 0) rc = vek_read_file(fh_, pg.data(), std::uint16_t(page_size), &got);
    if (rc == 0) return true;
    error = "page " + std::to_string(n) + " cannot be read: " +
            (rc == vek_short_read ? std::string("the file ends inside it") : std::strerror(rc & 0x0FFF));
    return false;
}

bool page_reader::read_run(std::uint64_t first, std::uint32_t count, std::vector<std::uint8_t>& buf,
                           std::string& error) {
    const std::uint64_t from = page_offset(first);
    // The end is cut to the file's size: with ten and a half pages in the file, `first` 8 and
    // `count` 4 give two and a half pages. The caller learns this from buf.size().
    const std::uint64_t to = std::min<std::uint64_t>(size_, page_offset(first + count));
    // The comparison guards an unsigned subtraction that would wrap for a run starting past the
    // end. Such a run, like a count of 0, gives an empty buffer and true.
    buf.resize(from < to ? std::size_t(to - from) : 0);
    if (buf.empty()) return true;
    std::int16_t rc = vek_chg_rw_ptr(fh_, std::int64_t(from), nullptr);
    // In pieces a read takes: fifteen pages at most.
    for (std::size_t at = 0; rc == 0 && at < buf.size();) {
        // The minimum is taken before the narrowing: a remainder of 65,536 cast straight to 16
        // bits would become 0.
        const auto want = std::uint16_t(std::min<std::size_t>(buf.size() - at, 15 * page_size));
        std::uint16_t got = 0;
        rc = vek_read_file(fh_, buf.data() + at, want, &got);
        at += got;
    }
    if (rc == 0) return true;
    error = "pages " + std::to_string(first) + " to " + std::to_string(first + count - 1) + " cannot be read: " +
            (rc == vek_short_read ? std::string("the file ends inside them") : std::strerror(rc & 0x0FFF));
    return false;
}

// `size` is the full length even when `bytes` stops at `limit`, so a caller detects a cut text by
// comparing the two, as check_schema() does.
bool read_small_file(const std::string& name, std::size_t limit, std::vector<std::uint8_t>& bytes,
                     std::uint64_t& size, std::string& error) {
    vek_fh fh = -1;
    if (const std::int16_t rc = open_read_only(name, fh)) {
        error = cannot_open_text(name, rc);
        return false;
    }
    bool ok = vek_calc_filesize(fh, &size) == 0 && vek_chg_rw_ptr(fh, 0, nullptr) == 0;
    if (ok) {
        // In pieces a read takes (at most 65,535 bytes), up to `limit`.
        bytes.assign(std::size_t(std::min<std::uint64_t>(size, limit)), 0);
        for (std::size_t at = 0; ok && at < bytes.size();) {
            // A file of 100,000 bytes under a larger limit is read as three pieces of 32,768 and
            // one of 1,696.
            const auto want = std::uint16_t(std::min<std::size_t>(bytes.size() - at, 32768));
            std::uint16_t got = 0;
            ok = vek_read_file(fh, bytes.data() + at, want, &got) == 0;
            at += got;
        }
    }
    vek_close_file(fh);
    if (!ok) error = "cannot read " + name;
    return ok;
}

}  // namespace vekrecover
