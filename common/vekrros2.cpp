// SPDX-License-Identifier: Apache-2.0
#include "vekrros2.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

namespace vek {

namespace {

// The wrappers give each system call the exact signature its `os_services` slot needs; `::open`,
// for one, is variadic and could not be stored there directly.
int posix_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int posix_close(int fd) { return ::close(fd); }
ssize_t posix_read(int fd, void* buf, std::size_t n) { return ::read(fd, buf, n); }
ssize_t posix_write(int fd, const void* buf, std::size_t n) { return ::write(fd, buf, n); }
off_t posix_lseek(int fd, off_t off, int whence) { return ::lseek(fd, off, whence); }
int posix_ftruncate(int fd, off_t len) { return ::ftruncate(fd, len); }
int posix_fsync(int fd) { return ::fsync(fd); }
// `LOCK_NB` makes a held lock fail at once with `EWOULDBLOCK`, which the callers turn into
// `EBUSY`.
int posix_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB); }
int posix_link(const char* from, const char* to) { return ::link(from, to); }
int posix_unlink(const char* path) { return ::unlink(path); }
ssize_t posix_pread(int fd, void* buf, std::size_t n, off_t off) { return ::pread(fd, buf, n, off); }
// Buffers of a page or more start on a page boundary: the kernel copies a
// read into a page-aligned buffer several times faster than into one a few
// bytes past a boundary, and where malloc places a buffer depends on what
// was allocated before it (the length of a file's name, say).
void* posix_alloc(std::size_t n) {
    constexpr std::size_t align = 4096;
    // `aligned_alloc` wants a size that is a multiple of the alignment, so larger requests are
    // rounded up: 5000 bytes becomes (5000 + 4095) / 4096 = 2 pages, 8192 bytes. Both branches
    // return memory that `std::free` accepts, so one release function serves them.
    if (n < align) return std::malloc(n);
    return std::aligned_alloc(align, (n + align - 1) / align * align);
}
void posix_release(void* p) { std::free(p); }
std::FILE* posix_fopen(const char* path, const char* mode) { return std::fopen(path, mode); }
[[noreturn]] void posix_exit(int status) { std::exit(status); }

// A rename that never replaces an existing file: a second rename onto an
// earlier run's EIX file fails instead of destroying it.
int posix_rename(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    // `EINVAL` (the file system does not know the flag) and `ENOSYS` (the kernel lacks the call)
    // lead to the fallback. Other errors, `EEXIST` among them, are the real answer and go back to
    // the caller.
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // The file system cannot refuse to replace: link then unlink does.
    if (::link(from, to) != 0) return -1;
    // If the old name cannot be removed, the new one is taken away again so that the file does not
    // stay under two names. `errno` is saved first because that second `unlink` may overwrite it.
    if (::unlink(from) != 0) {
        int e = errno;
        ::unlink(to);
        errno = e;
        return -1;
    }
    return 0;
}

// The entries are matched by position, so their order must follow the declaration in
// `os_services`. Swapping two of the same type, such as `rename` and `link`, would still compile.
constexpr os_services posix_services{posix_open,   posix_close, posix_read,    posix_write, posix_lseek,
                                     posix_ftruncate, posix_fsync, posix_rename, posix_lock, posix_alloc,
                                     posix_release, posix_fopen, posix_exit,    posix_link,  posix_unlink,
                                     posix_pread};

// A plain pointer without synchronisation: change it only while no other thread is using a
// service. The set it points to is not copied and must outlive its use.
const os_services* current = &posix_services;

// Reads `errno` at the moment of the call, so it has to run before any other call that could
// change it, a cleanup `close` for instance. `ENOENT` (2) gives 0xB002, which is -20478 as a
// signed status.
std::int16_t fail() { return vek_fold_errno(errno); }

}  // namespace

const os_services& posix_os_services() { return posix_services; }

// The returned pointer can be passed back later to restore the previous set, so replacements can
// be nested.
const os_services* set_os_services(const os_services* s) {
    const os_services* old = current;
    current = s ? s : &posix_services;
    return old;
}

const os_services& os() { return *current; }

// Compares addresses, not contents: a copy of the real table with nothing changed still counts as
// replaced.
bool os_services_replaced() { return current != &posix_services; }

std::int16_t vek_alloc_buf(std::uint16_t size, std::uint8_t** ptr) {
    // A size of 0 asks for one byte, since `malloc(0)` may return null and would then be mistaken
    // for a lack of memory.
    void* p = os().alloc(size ? size : 1);
    if (!p) return vek_fold_errno(ENOMEM);
    *ptr = static_cast<std::uint8_t*>(p);
    return vek_ok;
}

std::int16_t vek_free_buf(std::uint8_t* ptr) {
    os().release(ptr);
    return vek_ok;
}

std::int16_t vek_bufreset(vek_fh fh) { return os().fsync(fh) == 0 ? vek_ok : fail(); }

std::int16_t vek_calc_filesize(vek_fh fh, std::uint64_t* length) {
    // This leaves the file position at the end. A caller that goes on with `vek_read_file` must
    // move it back with `vek_chg_rw_ptr`; `vek_read_at` is not affected.
    off_t end = os().lseek(fh, 0, SEEK_END);
    if (end < 0) return fail();
    *length = std::uint64_t(end);
    return vek_ok;
}

std::int16_t vek_chg_rw_ptr(vek_fh fh, std::int64_t distance, std::uint64_t* new_ptr) {
    // The distance counts from the start of the file, not from the current position.
    off_t pos = os().lseek(fh, off_t(distance), SEEK_SET);
    if (pos < 0) return fail();
    if (new_ptr) *new_ptr = std::uint64_t(pos);
    return vek_ok;
}

std::int16_t vek_close_file(vek_fh fh) { return os().close(fh) == 0 ? vek_ok : fail(); }

std::int16_t vek_newsize(vek_fh fh, std::uint64_t length) {
    return os().ftruncate(fh, off_t(length)) == 0 ? vek_ok : fail();
}

std::int16_t vek_open_file(const char* filename, vek_fh* fh, std::uint16_t openflag, std::uint16_t openmode) {
    int flags = 0;
    // The low two bits choose the access: 0 reads, 1 writes, 2 and 3 do both. `om_data_file`
    // (0x60C2) and `om_dep_file` (0x6092) both end in 2, so they open read/write.
    switch (openmode & 0x0003) {
        case 0: flags = O_RDONLY; break;
        case om_write_only: flags = O_WRONLY; break;
        default: flags = O_RDWR; break;
    }
    const bool create = openflag & of_create_new;
    const bool open_existing = openflag & of_open_existing;
    if (create) flags |= O_CREAT;
    // With both action flags set (0x0011) `O_EXCL` is left out, so the file is opened if present
    // and created if missing. With neither set there is no action to take, and the call is refused
    // before anything is opened.
    if (create && !open_existing) flags |= O_EXCL;
    if (!create && !open_existing) return vek_fold_errno(EINVAL);
    if (openmode & om_no_inherit) flags |= O_CLOEXEC;
    if (openmode & om_write_through) flags |= O_DSYNC;

    // Non-blocking, so that a FIFO cannot hold the open; anything but a
    // regular file is refused before it is used.
    int fd = os().open(filename, flags | O_NONBLOCK, 0666);
    if (fd < 0) return fail();
    struct stat sb;
    if (::fstat(fd, &sb) == 0 && !S_ISREG(sb.st_mode)) {
        os().close(fd);
        file_probe p;
        p.exists = true;
        p.kind = S_ISDIR(sb.st_mode) ? "a directory" : "";
        return vek_fold_errno(vek_not_regular_errno(p));
    }
    // Non-blocking mode was wanted only for the open itself, so it is cleared before the handle is
    // passed on.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // The mask isolates the sharing field: 0x6092 gives 0x10, deny all, and takes the lock, while
    // 0x60C2 gives 0x40 and skips it.
    if ((openmode & 0x0070) == om_deny_all && os().lock(fd) != 0) {
        // Another process holds the file exclusively.
        int e = (errno == EWOULDBLOCK) ? EBUSY : errno;
        os().close(fd);
        return vek_fold_errno(e);
    }
    *fh = fd;
    return vek_ok;
}

std::int16_t vek_read_file(vek_fh fh, void* buffer, std::uint16_t length, std::uint16_t* b_read) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < length) {
        // A read may return fewer bytes than asked, so the loop continues behind what has arrived.
        // `length` is at most 65535, so the total fits `*b_read`.
        ssize_t n = os().read(fh, p + got, length - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        if (n == 0) break;  // end of file
        got += std::size_t(n);
    }
    *b_read = std::uint16_t(got);
    return got == length ? vek_ok : vek_short_read;
}

std::int16_t vek_read_at(vek_fh fh, std::uint64_t offset, void* buffer, std::size_t length, std::size_t* b_read) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < length) {
        // The offset advances with the count: if 60 of 100 bytes arrive, the next call asks for 40
        // at `offset + 60`.
        ssize_t n = os().pread(fh, p + got, length - got, off_t(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail();
        }
        if (n == 0) break;  // end of file
        got += std::size_t(n);
    }
    *b_read = got;
    return got == length ? vek_ok : vek_short_read;
}

std::int16_t vek_write_file(vek_fh fh, const void* buffer, std::uint16_t length, std::uint16_t option,
                            std::uint16_t* b_write) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = os().write(fh, p + done, length - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Leaving the loop rather than failing lets `*b_write` report how many bytes got out
            // before the disk filled up.
            if (vek_errno_is_full(errno)) break;  // refused for lack of space: a short write
            return fail();
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    *b_write = std::uint16_t(done);
    if (done != length) return vek_short_write;
    // Only a complete write is flushed, and a failed flush then becomes the status although
    // `*b_write` already holds the full count.
    if (option & wo_flush) return vek_bufreset(fh);
    return vek_ok;
}

// The prefix goes between directory and base name, so `a.dep` becomes `.new.a.dep`. Staying in the
// same directory matters because a hard link cannot cross file systems.
std::string vek_create_whole_temp_name(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    return name.substr(0, base) + ".new." + name.substr(base);
}

std::int16_t vek_create_whole(const char* filename, vek_fh* fh, std::uint16_t openmode, const void* data,
                              std::uint16_t length) {
    // The temporary name is hidden beside the file and keeps the file's own
    // name at its end: /dir/.new.SQL00001.DEP. It is always the same name, so
    // that a temporary file left by a stopped run is taken over and removed
    // by the next one instead of piling up.
    const std::string temp = vek_create_whole_temp_name(filename);
    // A link or anything but a regular file left under the temporary name is
    // never followed or emptied: the file it leads to may be the data file.
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK;
    if (openmode & om_no_inherit) flags |= O_CLOEXEC;
    if (openmode & om_write_through) flags |= O_DSYNC;
    int fd = os().open(temp.c_str(), flags, 0666);
    if (fd < 0) return fail();
    struct stat sb;
    if (::fstat(fd, &sb) == 0 && !S_ISREG(sb.st_mode)) {
        os().close(fd);
        return vek_fold_errno(S_ISDIR(sb.st_mode) ? EISDIR : EINVAL);
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl != -1) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    // The lock keeps a second creator off the temporary file (and, once the
    // file has its name, keeps the file exclusive).
    if (os().lock(fd) != 0) {
        const int e = (errno == EWOULDBLOCK) ? EBUSY : errno;
        os().close(fd);
        return vek_fold_errno(e);
    }
    std::int16_t st = os().ftruncate(fd, 0) == 0 ? vek_ok : fail();
    std::uint16_t done = 0;
    // The data is flushed before the link is made, so the final name does not appear ahead of its
    // contents.
    if (st == vek_ok) st = vek_write_file(fd, data, length, wo_flush, &done);
    // `link` fails with `EEXIST` when the name is taken, where a plain rename would replace the
    // file.
    if (st == vek_ok && os().link(temp.c_str(), filename) != 0) st = fail();
    // Runs on success and failure alike. After a successful link the file lives on under
    // `filename`, and `fd` still refers to it.
    os().unlink(temp.c_str());
    if (st != vek_ok) {
        os().close(fd);
        return st;
    }
    *fh = fd;
    return vek_ok;
}

std::int16_t vek_lock_file(vek_fh fh) {
    if (os().lock(fh) == 0) return vek_ok;
    return vek_fold_errno(errno == EWOULDBLOCK ? EBUSY : errno);
}

file_probe vek_probe(const char* name) {
    file_probe p;
    struct stat sb;
    // A null name or any failure of `stat` returns the default probe, so `exists == false` can
    // also mean that the path could not be searched.
    if (!name || ::stat(name, &sb) != 0) return p;
    p.exists = true;
    // Device and inode together identify a file, so two names with the same pair reach the same
    // one.
    p.dev = std::uint64_t(sb.st_dev);
    p.ino = std::uint64_t(sb.st_ino);
    p.regular = S_ISREG(sb.st_mode);
    if (S_ISDIR(sb.st_mode)) p.kind = "a directory";
    else if (S_ISFIFO(sb.st_mode)) p.kind = "a FIFO";
    else if (S_ISCHR(sb.st_mode)) p.kind = "a character device";
    else if (S_ISBLK(sb.st_mode)) p.kind = "a block device";
    else if (S_ISSOCK(sb.st_mode)) p.kind = "a socket";
    else if (!p.regular) p.kind = "not a regular file";
    return p;
}

int vek_not_regular_errno(const file_probe& p) {
    // The test is on the text of `kind`, so the literals set in `vek_probe` and `vek_open_file`
    // must stay exactly "a directory".
    return std::string_view(p.kind) == "a directory" ? EISDIR : EINVAL;
}

long vek_read_head(const char* name, std::uint8_t* buffer, std::size_t length) {
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    struct stat sb;
    long got = -1;
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) {
        // From here on the result is a count: an empty file gives 0, not -1, and a read error ends
        // the loop with the bytes received so far.
        got = 0;
        while (std::size_t(got) < length) {
            const ssize_t n = ::read(fd, buffer + got, length - std::size_t(got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += long(n);
        }
    }
    ::close(fd);
    return got;
}

namespace {

// `/a/b` gives `/a`, `/a` gives `/`, and a name without a slash gives `.`.
std::string directory_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

std::string base_of(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string real_path(const std::string& name, bool& ok) {
    // With a null buffer `realpath` allocates the result itself, so it is copied and then freed
    // here.
    char* real = ::realpath(name.c_str(), nullptr);
    ok = real != nullptr;
    if (!ok) return "";
    std::string r(real);
    std::free(real);
    return r;
}

}  // namespace

std::string vek_resolve_name(std::string name) {
    bool ok = false;
    // Each pass follows one dangling link; the limit ends a cycle of links. If `/tmp/a` points to
    // a missing `b`, the name becomes `/tmp/b`, the next `readlink` fails, and the result is the
    // real path of `/tmp` plus `/b`.
    for (int hops = 0; hops < 40; ++hops) {
        std::string r = real_path(name, ok);
        if (ok) return r;
        char target[PATH_MAX];
        // `readlink` does not terminate its result, so one byte is kept back for the zero.
        const ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        target[n] = '\0';
        name = target[0] == '/' ? std::string(target) : directory_of(name) + "/" + target;
    }
    const std::string dir = real_path(directory_of(name), ok);
    // The root is replaced by an empty string to avoid a double slash. If even the directory
    // cannot be resolved, the name is returned as it stands at that point.
    if (ok) return (dir == "/" ? "" : dir) + "/" + base_of(name);
    return name;
}

// Flushing a file does not necessarily flush the directory entry that names it, hence this
// separate step.
std::int16_t vek_sync_dir(const char* dir) {
    const int fd = os().open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return fail();
    const std::int16_t rc = os().fsync(fd) == 0 ? vek_ok : fail();
    os().close(fd);
    return rc;
}

std::int16_t vek_copy_file(const char* from, const char* to, bool* shared) {
    const file_probe src = vek_probe(from);
    if (src.exists && !src.regular) return vek_fold_errno(vek_not_regular_errno(src));
    const int in = os().open(from, O_RDONLY | O_CLOEXEC | O_NONBLOCK, 0);
    if (in < 0) return fail();
    // `O_EXCL` guarantees that past this point `to` was created by this call, so the cleanup at
    // the end cannot remove a file that was there before. A failure here leaves `to` untouched.
    const int out = os().open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        const std::int16_t rc = fail();
        os().close(in);
        return rc;
    }
    std::int16_t rc = vek_ok;
    *shared = ::ioctl(out, FICLONE, in) == 0;
    // Any refusal of the clone, such as two different file systems, falls back to copying.
    if (!*shared) {
        constexpr std::size_t piece = 1 << 20;
        auto* buf = static_cast<std::uint8_t*>(os().alloc(piece));
        if (!buf) rc = vek_fold_errno(ENOMEM);
        while (rc == vek_ok) {
            const ssize_t got = os().read(in, buf, piece);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                rc = fail();
                break;
            }
            if (got == 0) break;
            // Writes may be partial, so each piece is repeated from `done`. A write of 0 bytes
            // counts as short, which also keeps the loop from spinning.
            for (ssize_t done = 0; rc == vek_ok && done < got;) {
                const ssize_t n = os().write(out, buf + done, std::size_t(got - done));
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) rc = vek_errno_is_full(errno) ? vek_short_write : fail();
                else if (n == 0) rc = vek_short_write;
                else done += n;
            }
        }
        if (buf) os().release(buf);
    }
    if (rc == vek_ok && os().fsync(out) != 0) rc = fail();
    // `close` can report a late write error, so it counts, but only when no earlier error is
    // already held.
    if (os().close(out) != 0 && rc == vek_ok) rc = fail();
    os().close(in);
    if (rc != vek_ok) os().unlink(to);
    return rc;
}

std::int16_t vek_rename(const char* old_name, const char* new_name) {
    return os().rename(old_name, new_name) == 0 ? vek_ok : fail();
}

void vek_exit(std::int16_t status) {
    // The real service is `std::exit`, which flushes open C streams and destroys static objects
    // but not the locals of the calling functions.
    os().exit(shell_status(status));
    std::abort();  // a replacement that returns must not let the program go on
}

std::FILE* vek_stream_open(const char* name, const char* mode) { return os().fopen(name, mode); }

std::FILE* vek_stream_open_storage(const char* name, const char* mode) {
    const file_probe p = vek_probe(name);
    if (p.exists && !p.regular) {
        // Sets `errno` so that callers can treat the refusal like a failed `fopen`.
        errno = vek_not_regular_errno(p);
        return nullptr;
    }
    return os().fopen(name, mode);
}

std::int16_t vek_stream_write(std::FILE* f, const void* data, std::size_t len) {
    if (!f) return vek_fold_errno(EBADF);
    // Cleared so that a short `fwrite` that sets no error can be told from one that does; 0 is
    // then reported as a short write.
    errno = 0;
    std::size_t n = len ? std::fwrite(data, 1, len, f) : 0;
    int e = errno;
    // Even with `len` 0 the stream is flushed, so bytes buffered earlier can still make the call
    // fail.
    if (n == len && std::fflush(f) == 0) return vek_ok;
    // Everything was accepted, so the failure came from `fflush` and its `errno` is the one that
    // counts.
    if (n == len) e = errno;
    if (e == 0 || vek_errno_is_full(e)) return vek_short_write;
    return vek_fold_errno(e);
}

}  // namespace vek
