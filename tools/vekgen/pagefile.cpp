// SPDX-License-Identifier: Apache-2.0
#include "pagefile.hpp"

#include <cerrno>
#include <algorithm>
#include <cstring>

#include "vekrros2.hpp"

namespace vekgen {

// Gathers pages with consecutive numbers and writes them in one call, and gives pages their header
// and tail. Reading, sizing and cutting first write out the gathered pages, so they see the file
// as the caller left it. A file must be created or opened before use and closed at the end,
// because the destructor releases the handle without writing the gathered pages. Sealing is for a
// freshly built page, resealing for one whose bytes were changed afterwards.
page_file::~page_file() {
    if (open_) vek::vek_close_file(fh_);
}

// Turns a service status into a message and returns st_io, so callers can return its result
// directly. For statuses other than the two short transfers, the low 12 bits are taken as the
// errno value.
std::int16_t page_file::fail(const char* what, std::int16_t status, std::string& err) const {
    err = std::string(what) + " " + path_ + ": ";
    if (status == vek::vek_short_write)
        err += "disk full";
    else if (status == vek::vek_short_read)
        err += "file ends early";
    else
        err += std::strerror(status & 0x0FFF);
    return st_io;
}

std::int16_t page_file::create(const std::string& path, bool force, std::string& err) {
    path_ = path;
    const std::uint16_t mode = vek::om_read_write | vek::om_deny_none | vek::om_no_inherit;
    std::int16_t rc = vek::vek_open_file(path.c_str(), &fh_, vek::of_create_new, mode);
    // An existing file shows up as a failed exclusive creation, so there is no gap between a test
    // and the creation. Only with force is it then opened and cut to length 0.
    if (rc == vek::vek_fold_errno(EEXIST)) {
        if (!force) {
            err = path + " exists (use -f to overwrite it)";
            return st_exists;
        }
        rc = vek::vek_open_file(path.c_str(), &fh_, vek::of_open_existing, mode);
        if (rc == 0) {
            // Set before the file is emptied, so that the destructor closes the handle if that
            // step fails.
            open_ = true;
            rc = vek::vek_newsize(fh_, 0);
            if (rc != 0) return fail("cannot empty", rc, err);
        }
    }
    if (rc != 0) return fail("cannot create", rc, err);
    open_ = true;
    return st_ok;
}

std::int16_t page_file::open(const std::string& path, std::string& err) {
    path_ = path;
    const std::uint16_t mode = vek::om_read_write | vek::om_deny_none | vek::om_no_inherit;
    std::int16_t rc = vek::vek_open_file(path.c_str(), &fh_, vek::of_open_existing, mode);
    if (rc != 0) return fail("cannot open", rc, err);
    open_ = true;
    return st_ok;
}

std::int16_t page_file::flush(std::string& err) {
    if (batch_count_ == 0) return st_ok;
    const std::size_t count = batch_count_;
    // Reset before the write, so a batch that failed is not written again by a later flush or
    // close.
    batch_count_ = 0;
    std::uint64_t pos = 0;
    std::int16_t rc = vek::vek_chg_rw_ptr(fh_, std::int64_t(vek::page_offset(batch_first_)), &pos);
    if (rc != 0) return fail("cannot position in", rc, err);
    std::uint16_t done = 0;
    // The byte count is 16 bits wide, which is what limits batch_pages.
    rc = vek::vek_write_file(fh_, batch_.data(), std::uint16_t(count * vek::page_size), 0, &done);
    if (rc != 0) return fail("cannot write", rc, err);
    return st_ok;
}

std::int16_t page_file::write_page(std::uint64_t n, const vek::page& pg, std::string& err) {
    // A full batch or a gap in the numbers ends the batch. Pages 0 to 14 are gathered and page 15
    // writes them out; page 3 after page 7 does the same and starts a new batch at 3.
    if (batch_count_ == batch_pages || (batch_count_ && n != batch_first_ + batch_count_))
        if (auto rc = flush(err)) return rc;
    if (batch_count_ == 0) {
        batch_.resize(batch_pages * vek::page_size);
        batch_first_ = n;
    }
    std::copy(pg.bytes.begin(), pg.bytes.end(), batch_.begin() + std::ptrdiff_t(batch_count_ * vek::page_size));
    ++batch_count_;
    return st_ok;
}

std::int16_t page_file::read_page(std::uint64_t n, vek::page& pg, std::string& err) {
    if (auto rc = flush(err)) return rc;
    std::uint64_t pos = 0;
    std::int16_t rc = vek::vek_chg_rw_ptr(fh_, std::int64_t(vek::page_offset(n)), &pos);
    if (rc != 0) return fail("cannot position in", rc, err);
    std::uint16_t got = 0;
    rc = vek::vek_read_file(fh_, pg.data(), vek::page_size, &got);
    if (rc != 0) return fail("cannot read", rc, err);
    return st_ok;
}

std::int16_t page_file::size(std::uint64_t& len, std::string& err) {
    if (auto rc = flush(err)) return rc;
    std::int16_t rc = vek::vek_calc_filesize(fh_, &len);
    return rc != 0 ? fail("cannot size", rc, err) : st_ok;
}

std::int16_t page_file::truncate(std::uint64_t len, std::string& err) {
    if (auto rc = flush(err)) return rc;
    std::int16_t rc = vek::vek_newsize(fh_, len);
    return rc != 0 ? fail("cannot cut", rc, err) : st_ok;
}

std::int16_t page_file::close(std::string& err) {
    if (!open_) return st_ok;
    std::int16_t rc = flush(err);
    // Cleared before the handle is closed, so the destructor cannot close it twice; the handle is
    // released even when the last flush failed.
    open_ = false;
    if (rc != 0) {
        vek::vek_close_file(fh_);
        return rc;
    }
    rc = vek::vek_close_file(fh_);
    return rc != 0 ? fail("cannot close", rc, err) : st_ok;
}

vek::lsn_id page_lsn(std::uint64_t seed, std::uint8_t filetype, std::uint64_t n) {
    vek::lsn_id l{};
    // The remainder is at most 0x7FFE, so the word lies between 1 and 0x7FFF. Seed 1 with file
    // type 2 gives 1 + 9 = 10.
    const std::uint16_t w0 = std::uint16_t(0x0001 + (seed * 7 + filetype) % 0x7FFF);
    const std::uint32_t p2 = std::uint32_t(0x00010000u + n * 11 + (seed & 0xFF));
    vek::store_u16(l.lsn, w0);
    vek::store_u32(l.lsn + 2, p2);
    return l;
}

void seal_page(vek::page& pg, std::uint64_t n, std::uint8_t filetype, const options& o) {
    vek::bps_header h{};
    h.begoff = vek::page_begoff;
    h.datlen = vek::page_datlen;
    h.revnum = vek::revnum_standard;
    h.pagelsn = page_lsn(o.seed, filetype, n);
    h.pagenumber = std::uint32_t(n);
    h.filetoken = o.token;
    h.filetype = filetype;
    h.flag = o.sign ? vek::pf_signature : 0;
    h.signature = o.sign ? o.signature : 0;
    // The header must be in place before the tail is made, since the tail depends on the page's
    // bytes.
    pg.set_header(h);
    const bool checksum = o.tail == tail_form::checksum || (o.tail == tail_form::mixed && n % 2 == 1);
    if (checksum)
        vek::set_checksum_tail(pg.bytes);
    else
        vek::set_lsn_tail(pg.bytes);
}

// The present tail decides the form, so it must still be intact when this is called. In the other
// form the number is copied from the header, which lets the tail follow a changed header.
void reseal_tail(vek::page& pg) {
    if (vek::tail_is_checksum(pg.bytes))
        vek::set_checksum_tail(pg.bytes);
    else
        vek::store(std::span(pg.bytes), vek::tail_offset, pg.header().pagelsn);
}

}  // namespace vekgen
