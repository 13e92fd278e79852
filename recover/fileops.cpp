// SPDX-License-Identifier: Apache-2.0
#include "fileops.hpp"

#include <cerrno>
#include <cstring>

#include "outfile.hpp"
#include "tablefiles.hpp"

namespace vekrecover {

using namespace vek;

namespace {

// Opens, writes, copies, resizes, renames, removes and locks files through the vek calls, turning
// a failure into false and a message that names the file. The low twelve bits of a return code are
// read as an errno value, apart from the short write. New contents are built under a temporary
// name and then renamed over the target, so the target's name never shows a half-written file. A
// block_writer is used in the order open, write, finish, and finish is where flush errors come
// out.
std::string status_text(std::int16_t rc) {
    return rc == vek_short_write ? "the disk is full" : std::strerror(rc & 0x0FFF);
}

void sync_dir_of(const std::string& path) { vek_sync_dir(dir_name(path).c_str()); }

}  // namespace

block_writer::~block_writer() {
    // Closes a writer that was given up before finish; nothing is flushed or reported here.
    if (fh_ >= 0) vek_close_file(fh_);
}

bool block_writer::open(const std::string& path, std::string& error) {
    path_ = path;
    if (const std::int16_t rc = vek_open_file(path.c_str(), &fh_, of_open_existing, om_read_write)) {
        fh_ = -1;
        error = "cannot open " + path + ": " + status_text(rc);
        return false;
    }
    return true;
}

// Blocks may be written in any order, as each call seeks to n * block_size first. The length is
// passed as 16 bits, so bytes must stay below 65536.
bool block_writer::write(std::uint64_t n, const std::vector<std::uint8_t>& bytes, std::string& error) {
    std::int16_t rc = vek_chg_rw_ptr(fh_, std::int64_t(n * block_size), nullptr);
    std::uint16_t wrote = 0;
    if (rc == 0) rc = vek_write_file(fh_, bytes.data(), std::uint16_t(bytes.size()), 0, &wrote);
    if (rc != 0) error = "cannot write block " + std::to_string(n) + " of " + path_ + ": " + status_text(rc);
    return rc == 0;
}

bool block_writer::finish(std::string& error) {
    std::int16_t rc = vek_bufreset(fh_);
    // The file is closed even when the flush failed, and the first of the two errors is the one
    // reported.
    if (const std::int16_t c = vek_close_file(fh_); rc == 0) rc = c;
    // Tells the destructor that there is nothing left to close.
    fh_ = -1;
    if (rc != 0) error = "cannot flush " + path_ + ": " + status_text(rc);
    return rc == 0;
}

bool set_size(const std::string& path, std::uint64_t size, std::string& error) {
    vek_fh fh = -1;
    std::int16_t rc = vek_open_file(path.c_str(), &fh, of_open_existing, om_read_write);
    if (rc == 0) {
        rc = vek_newsize(fh, size);
        if (rc == 0) rc = vek_bufreset(fh);
        vek_close_file(fh);
    }
    if (rc != 0) error = "cannot make " + path + " " + std::to_string(size) + " bytes long: " + status_text(rc);
    return rc == 0;
}

bool place_copy(const std::string& from, const std::string& to, std::string& error) {
    std::string temp;
    if (!take_temp_name(to, temp, error)) return false;
    bool shared = false;
    if (const std::int16_t rc = vek_copy_file(from.c_str(), temp.c_str(), &shared)) {
        error = "cannot copy " + from + " to " + temp + ": " + status_text(rc);
        return false;
    }
    return rename_file(temp, to, error);
}

bool place_bytes(const std::vector<std::uint8_t>& bytes, const std::string& to, std::string& error) {
    std::string temp;
    if (!take_temp_name(to, temp, error)) return false;
    vek_fh fh = -1;
    std::int16_t rc = vek_open_file(temp.c_str(), &fh, of_create_new, om_read_write);
    for (std::size_t at = 0; rc == 0 && at < bytes.size();) {
        // Keeps each write within the 16-bit length: 100000 bytes go out as 61440 and then 38560.
        const auto n = std::uint16_t(std::min<std::size_t>(bytes.size() - at, 61440));
        std::uint16_t wrote = 0;
        rc = vek_write_file(fh, bytes.data() + at, n, 0, &wrote);
        at += n;
    }
    if (fh >= 0) {
        // The contents are flushed before the rename, so that the final name does not reach the
        // disk ahead of them.
        if (rc == 0) rc = vek_bufreset(fh);
        vek_close_file(fh);
    }
    if (rc != 0) {
        // The unfinished file is removed; the target has not been touched at this point.
        os().unlink(temp.c_str());
        error = "cannot write " + temp + ": " + status_text(rc);
        return false;
    }
    return rename_file(temp, to, error);
}

bool rename_file(const std::string& from, const std::string& to, std::string& error) {
    if (const std::int16_t rc = vek_rename(from.c_str(), to.c_str())) {
        error = "cannot rename " + from + " to " + to + ": " + status_text(rc);
        return false;
    }
    // The new name is an entry in the directory, which needs its own sync to last through a crash.
    sync_dir_of(to);
    return true;
}

bool remove_file(const std::string& path, std::string& error) {
    // A file that is already gone counts as removed, so the call can be repeated.
    if (os().unlink(path.c_str()) != 0 && errno != ENOENT) {
        error = "cannot remove " + path + ": " + std::strerror(errno);
        return false;
    }
    sync_dir_of(path);
    return true;
}

table_lock::~table_lock() {
    if (fh_ >= 0) vek_close_file(fh_);
}

// The handle stays open in the object after success, so the object must live as long as the lock
// is needed. On failure it is set back to -1 and the destructor does nothing.
bool table_lock::take(const std::string& datfile, std::string& error) {
    if (const std::int16_t rc = vek_open_file(datfile.c_str(), &fh_, of_open_existing, om_deny_none)) {
        fh_ = -1;
        error = "cannot open " + datfile + ": " + status_text(rc);
        return false;
    }
    if (const std::int16_t rc = vek_lock_file(fh_)) {
        vek_close_file(fh_);
        fh_ = -1;
        // A busy lock gets its own message because waiting can cure it, unlike the other errors.
        error = (rc & 0x0FFF) == EBUSY ? "another run holds " + datfile + ": try again when it has ended"
                                        : "cannot lock " + datfile + ": " + status_text(rc);
        return false;
    }
    return true;
}

}  // namespace vekrecover
