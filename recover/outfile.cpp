// SPDX-License-Identifier: Apache-2.0
#include "outfile.hpp"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include "vekrros2.hpp"

namespace vekrecover {

using namespace vek;

// Chooses one of three ways to write, which the later calls tell apart by name_ and direct_: an
// empty name sets neither and uses stdout, an existing name that is not a regular file sets
// direct_, and anything else sets name_ and temp_. write() and commit() need an open() that
// returned true.
bool output_sink::open(const std::string& name, std::string& error) {
    if (name.empty()) {
        f_ = stdout;
        return true;
    }
    // A pipe, a terminal or /dev/null is written as it is; a regular
    // file is made whole under a temporary name first.
    if (const file_probe there = vek_probe(name.c_str()); there.exists && !there.regular) {
        f_ = vek_stream_open(name.c_str(), "w");
        if (!f_) {
            error = "cannot open " + name + ": " + std::strerror(errno);
            return false;
        }
        direct_ = true;
        return true;
    }
    name_ = name;
    if (!take_temp_name(name, temp_, error)) {
        name_.clear();
        return false;
    }
    // The "wx" mode asks for exclusive creation, so a file that appeared under temp_ after
    // take_temp_name() looked makes the open fail instead of being overwritten.
    f_ = vek_stream_open(temp_.c_str(), "wx");
    if (!f_) {
        error = "cannot create " + temp_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool output_sink::write(const std::string& text, std::string& error) {
    // Empty text succeeds without touching the stream. After a failure every later call returns
    // false at once and leaves `error` alone.
    if (text.empty() || failed_) return !failed_;
    if (const std::int16_t rc = vek_stream_write(f_, text.data(), text.size())) {
        failed_ = true;
        error = "cannot write " + (name_.empty() ? std::string("the standard output") : temp_) + ": " +
                (rc == vek_short_write ? std::string("the disk is full") : std::strerror(rc & 0x0FFF));
        return false;
    }
    return true;
}

bool output_sink::commit(std::string& error) {
    if (direct_) {
        // fclose stands first in the condition so that the stream is closed even after a failed
        // write. It also flushes, so a late write error shows up here.
        const bool ok = std::fclose(f_) == 0 && !failed_;
        f_ = nullptr;
        if (!ok) error = "cannot write the output";
        return ok;
    }
    // stdout is flushed but not closed: it belongs to the whole process.
    if (name_.empty()) return !failed_ && std::fflush(stdout) == 0;
    // This needs the descriptor, so it comes before fclose. A bad status is kept in `st` and the
    // stream is still closed before the error is reported.
    std::int16_t st = vek_bufreset(fileno(f_));
    const bool closed = std::fclose(f_) == 0;
    f_ = nullptr;
    if (st != 0 || !closed) {
        error = "cannot write " + temp_ + ": " + std::strerror(st ? st & 0x0FFF : errno);
        os().unlink(temp_.c_str());
        return false;
    }
    // The rename of the file services never replaces a file: an earlier
    // output under the name (a regular file, checked before) goes first.
    const file_probe there = vek_probe(name_.c_str());
    if (there.exists && there.regular) os().unlink(name_.c_str());
    if ((st = vek_rename(temp_.c_str(), name_.c_str())) != 0) {
        error = "cannot rename " + temp_ + " to " + name_ + ": " + std::strerror(st & 0x0FFF);
        os().unlink(temp_.c_str());
        return false;
    }
    // The new name is on the disk too.
    const std::size_t slash = name_.rfind('/');
    // The directory is what stands before the last slash: "out/a" gives "out" and "a" gives ".".
    // For "/a" one character is kept, giving "/" and not an empty name.
    vek_sync_dir(slash == std::string::npos ? "." : name_.substr(0, slash == 0 ? 1 : slash).c_str());
    name_.clear();
    return true;
}

// The destructor calls this too, so it must do nothing after a commit(): by then f_ is null, or it
// is stdout, which neither branch closes.
void output_sink::abandon() {
    if (direct_ && f_) std::fclose(f_);
    if (!direct_ && !name_.empty() && f_) {
        std::fclose(f_);
        os().unlink(temp_.c_str());
    }
    f_ = nullptr;
    name_.clear();
}

bool take_temp_name(const std::string& name, std::string& temp, std::string& error) {
    temp = vek_create_whole_temp_name(name);
    const file_probe old = vek_probe(temp.c_str());
    if (old.exists && !old.regular) {
        error = "cannot write " + name + ": " + temp + " is " + old.kind;
        return false;
    }
    if (old.exists) os().unlink(temp.c_str());  // left by a stopped run
    return true;
}

bool prepare_marked_dir(const std::string& dir, const char* marker, const std::string& what, const char* option,
                        std::string& error) {
    const file_probe p = vek_probe(dir.c_str());
    if (p.exists && p.kind != std::string("a directory")) {
        error = "the " + what + " " + dir + " is " + (p.regular ? std::string("a file") : p.kind);
        return false;
    }
    if (!p.exists && ::mkdir(dir.c_str(), 0777) != 0) {
        error = "cannot create the " + what + " " + dir + ": " + std::strerror(errno);
        return false;
    }
    // `p` was taken before mkdir, so a directory made just now is not asked for a marker; one that
    // was there already must have it.
    if (p.exists && !vek_probe((dir + "/" + marker).c_str()).exists) {
        error = "the " + what + " " + dir + " exists and was not made by vekrecover: give another with " + option;
        return false;
    }
    return write_whole_file(dir + "/" + marker, "made by vekrecover\n", error);
}

bool write_whole_file(const std::string& name, const std::string& text, std::string& error) {
    output_sink sink;
    if (!sink.open(name, error) || !sink.write(text, error) || !sink.commit(error)) {
        sink.abandon();
        return false;
    }
    return true;
}

}  // namespace vekrecover
