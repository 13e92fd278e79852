// SPDX-License-Identifier: Apache-2.0
#include "fault_seam.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>

#include "vekrros2.hpp"

namespace relfix {

namespace {

// Stands between the programs under test and the system calls so that chosen calls fail on cue. A
// fault_scope fills the global state and installs seam; from then on the f_ wrappers ask meets
// whether a planned fault applies, and either act out the failure or pass the call on to real().
// Descriptors carry no path, so f_open and f_fopen record one in names for later calls to match
// against. The scope's destructor uninstalls the seam, and call turns the exception from f_exit
// back into a status.
struct plan_state {
    std::vector<fault> plan;
    std::vector<int> seen;  // matching calls so far, per planned fault
    write_hook before_write;
    std::map<std::string, int> writes;  // per path
    std::map<int, std::string> names;   // open descriptors and their paths
    std::map<int, bool> at_end;         // a short read happened: the next read finds the end
    int fired = 0;
};

// Null outside a fault_scope; the wrappers use it unchecked, so they may run only while a scope is
// alive.
plan_state* state = nullptr;
vek::os_services seam;

// The size test keeps the subtraction from wrapping when the path is shorter than the suffix. For
// a 15-character path and ".DAT" the comparison starts at 11; an empty suffix matches any path.
bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string name_of(int fd) {
    auto it = state->names.find(fd);
    return it == state->names.end() ? std::string() : it->second;
}

// The planned fault that this call meets, or nullptr.
const fault* meets(op what, const std::string& path) {
    for (std::size_t i = 0; i < state->plan.size(); ++i) {
        const fault& f = state->plan[i];
        if (f.what != what || !ends_with(path, f.file)) continue;
        // A call counts only for the entries it reaches: once one fires, the later ones don't see
        // it. Two identical entries with nth 1 therefore fail calls 1 and 2, because the second
        // entry first counts at call 2.
        const int n = ++state->seen[i];
        if (f.nth == 0 || f.nth == n) {
            ++state->fired;
            return &f;
        }
    }
    return nullptr;
}

const vek::os_services& real() { return vek::posix_os_services(); }

int f_open(const char* path, int flags, mode_t mode) {
    if (const fault* f = meets(op::open, path)) {
        errno = f->err;
        return -1;
    }
    int fd = real().open(path, flags, mode);
    if (fd >= 0) state->names[fd] = path;
    return fd;
}

int f_close(int fd) {
    // The name is taken before the erase because the fault match needs it. Both entries go even if
    // the close is to fail, so a reused descriptor number inherits neither path nor pending end.
    const std::string name = name_of(fd);
    state->names.erase(fd);
    state->at_end.erase(fd);
    if (const fault* f = meets(op::close, name)) {
        real().close(fd);  // the descriptor is gone all the same
        errno = f->err;
        return -1;
    }
    return real().close(fd);
}

ssize_t f_read(int fd, void* buf, std::size_t n) {
    // A pending end is served before the fault match, so this read is not counted in seen. It is
    // cleared once served, and later reads go on normally.
    if (state->at_end[fd]) {
        state->at_end[fd] = false;
        return 0;
    }
    if (const fault* f = meets(op::read, name_of(fd))) {
        if (f->err == 0) {
            state->at_end[fd] = true;
            return real().read(fd, buf, n / 2);
        }
        errno = f->err;
        return -1;
    }
    return real().read(fd, buf, n);
}

ssize_t f_write(int fd, const void* buf, std::size_t n) {
    const std::string name = name_of(fd);
    // The hook runs ahead of the fault match, so a write that then fails is counted too.
    // Descriptors without a recorded path skip it.
    if (state->before_write && !name.empty()) state->before_write(name, ++state->writes[name]);
    if (const fault* f = meets(op::write, name)) {
        errno = f->err;
        return -1;
    }
    return real().write(fd, buf, n);
}

// A read by position meets the faults of a read.
ssize_t f_pread(int fd, void* buf, std::size_t n, off_t off) {
    if (state->at_end[fd]) {
        state->at_end[fd] = false;
        return 0;
    }
    if (const fault* f = meets(op::read, name_of(fd))) {
        if (f->err == 0) {
            state->at_end[fd] = true;
            return real().pread(fd, buf, n / 2, off);
        }
        errno = f->err;
        return -1;
    }
    return real().pread(fd, buf, n, off);
}

off_t f_lseek(int fd, off_t off, int whence) {
    // Seeking to the end is how a file's length is asked for, so it is matched as size and other
    // seeks as seek.
    if (const fault* f = meets(whence == SEEK_END ? op::size : op::seek, name_of(fd))) {
        errno = f->err;
        return -1;
    }
    return real().lseek(fd, off, whence);
}

int f_ftruncate(int fd, off_t len) {
    if (const fault* f = meets(op::truncate, name_of(fd))) {
        errno = f->err;
        return -1;
    }
    return real().ftruncate(fd, len);
}

int f_fsync(int fd) {
    if (const fault* f = meets(op::flush, name_of(fd))) {
        errno = f->err;
        return -1;
    }
    return real().fsync(fd);
}

int f_rename(const char* from, const char* to) {
    if (const fault* f = meets(op::rename, from)) {
        errno = f->err;
        return -1;
    }
    return real().rename(from, to);
}

int f_lock(int fd) {
    if (const fault* f = meets(op::lock, name_of(fd))) {
        errno = f->err;
        return -1;
    }
    return real().lock(fd);
}

int f_link(const char* from, const char* to) {
    if (const fault* f = meets(op::link, to)) {
        errno = f->err;
        return -1;
    }
    return real().link(from, to);
}

int f_unlink(const char* path) {
    if (const fault* f = meets(op::unlink, path)) {
        errno = f->err;
        return -1;
    }
    return real().unlink(path);
}

void* f_alloc(std::size_t n) {
    // There is no path here, so only faults with an empty file match.
    if (meets(op::alloc, "")) return nullptr;
    return real().alloc(n);
}

// A stream over a real one whose close fails (after closing the file).
ssize_t ck_read(void* c, char* buf, std::size_t n) {
    auto* f = static_cast<std::FILE*>(c);
    std::size_t got = std::fread(buf, 1, n, f);
    return got == 0 && std::ferror(f) ? -1 : ssize_t(got);
}
ssize_t ck_write(void* c, const char* buf, std::size_t n) {
    auto* f = static_cast<std::FILE*>(c);
    std::size_t done = std::fwrite(buf, 1, n, f);
    if (std::fflush(f) != 0 && done == n) return -1;
    return done == 0 && n ? -1 : ssize_t(done);
}
int ck_seek(void* c, off64_t* pos, int whence) {
    auto* f = static_cast<std::FILE*>(c);
    if (fseeko(f, off_t(*pos), whence) != 0) return -1;
    *pos = off64_t(ftello(f));
    return 0;
}
int ck_close(void* c) {
    std::fclose(static_cast<std::FILE*>(c));
    errno = EIO;
    return -1;
}

std::FILE* f_fopen(const char* path, const char* mode) {
    if (const fault* f = meets(op::fopen, path)) {
        if (f->err == 0) return real().fopen("/dev/full", "a");
        if (f->err == EISDIR) {
            // The directory holding the file: it opens, and every read fails.
            const std::string p(path);
            const std::size_t slash = p.rfind('/');
            return real().fopen(slash == std::string::npos ? "." : p.substr(0, slash).c_str(), "rb");
        }
        if (f->err == EPIPE) {
            std::FILE* inner = real().fopen(path, mode);
            if (!inner) return nullptr;
            return fopencookie(inner, mode, cookie_io_functions_t{ck_read, ck_write, ck_seek, ck_close});
        }
        if (f->err == EBADF) {
            // A stream open for reading only: every write fails (EBADF).
            std::FILE* s = real().fopen(path, "a");
            // Append mode creates a missing file without truncating an existing one, so the
            // read-only open has a file to find.
            if (s) std::fclose(s);
            return real().fopen(path, "r");
        }
        errno = f->err;
        return nullptr;
    }
    std::FILE* s = real().fopen(path, mode);
    if (s) state->names[fileno(s)] = path;
    return s;
}

[[noreturn]] void f_exit(int status) { throw exit_called{status}; }

}  // namespace

// state and seam are single globals, so scopes must not overlap. The initializer below is
// positional and must follow the field order of os_services.
fault_scope::fault_scope(std::vector<fault> plan, write_hook before_write) {
    state = new plan_state;
    state->plan = std::move(plan);
    state->seen.assign(state->plan.size(), 0);
    state->before_write = std::move(before_write);
    seam = vek::os_services{f_open,  f_close, f_read,  f_write, f_lseek,  f_ftruncate, f_fsync,
                            f_rename, f_lock, f_alloc, real().release, f_fopen, f_exit,
                            f_link, f_unlink, f_pread};
    vek::set_os_services(&seam);
}

fault_scope::~fault_scope() {
    // Uninstalled first, so that no call reaches a wrapper after state is gone.
    vek::set_os_services(nullptr);
    delete state;
    state = nullptr;
}

int fault_scope::fired() const { return state->fired; }

void PrintTo(const fault& f, std::ostream* os) {
    // Indexed by the value of op, so the names must keep the order of the enum.
    static const char* const names[] = {"open",     "close", "read", "write", "seek",  "size",
                                        "truncate", "flush", "rename", "lock", "alloc", "fopen", "link", "unlink"};
    *os << names[int(f.what)] << " #" << f.nth << " of *" << f.file << " errno " << f.err;
}

int call(std::int16_t (*core)(int, char**), const std::vector<std::string>& args) {
    // The core takes writable char pointers, so the arguments are copied. own must not grow once
    // argv points into it, as reallocation would leave the pointers dangling.
    std::vector<std::string> own{"prog"};
    own.insert(own.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : own) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
        return vek::shell_status(core(int(own.size()), argv.data()));
    } catch (const exit_called& e) {
        return e.status;
    }
}

}  // namespace relfix
