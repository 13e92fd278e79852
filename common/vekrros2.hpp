// SPDX-License-Identifier: Apache-2.0
// File and buffer services: the only code of the suite that talks to the
// operating system's file services.
//
// Every routine returns a signed 16-bit status: 0 on success, 1 for a short
// read, -1 for a short write (a full disk), and 0xB000 + (errno AND 0x0FFF)
// when the system call failed. Output arguments are left unchanged on failure.
// The routines print nothing, retry nothing and keep no state.
//
// Tests replace the system calls underneath through `set_os_services`, to make
// a read fail, a write fall short on a full disk or a flush fail.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace vek {

using vek_fh = int;  // a file handle

// Open flags: the action when the file exists or not.
inline constexpr std::uint16_t of_open_existing = 0x0001;  // open it; fail when missing
inline constexpr std::uint16_t of_create_new = 0x0010;     // create it; fail when present

// Open mode bits.
inline constexpr std::uint16_t om_write_only = 0x0001;
inline constexpr std::uint16_t om_read_write = 0x0002;
inline constexpr std::uint16_t om_deny_all = 0x0010;    // exclusive: approximated by an advisory lock
inline constexpr std::uint16_t om_deny_none = 0x0040;
inline constexpr std::uint16_t om_no_inherit = 0x0080;
inline constexpr std::uint16_t om_fail_errors = 0x2000;  // media errors come back as statuses (always so here)
inline constexpr std::uint16_t om_write_through = 0x4000;

// The modes the suite uses.
inline constexpr std::uint16_t om_data_file = 0x60C2;  // read/write, deny none, write-through
inline constexpr std::uint16_t om_dep_file = 0x6092;   // read/write, exclusive, write-through

// Write option bit: flush the file to disk after a complete write.
inline constexpr std::uint16_t wo_flush = 0x0001;

inline constexpr std::int16_t vek_ok = 0;
inline constexpr std::int16_t vek_short_read = 1;
inline constexpr std::int16_t vek_short_write = -1;

// Folds a system error number into the status range.
constexpr std::int16_t vek_fold_errno(int e) { return std::int16_t(0xB000 | (e & 0x0FFF)); }

// A write that the system refused for lack of space counts as a short write.
inline bool vek_errno_is_full(int e) { return e == ENOSPC || e == EDQUOT; }

// A buffer of `size` bytes; one of 4096 bytes or more starts on a page boundary.
std::int16_t vek_alloc_buf(std::uint16_t size, std::uint8_t** ptr);
std::int16_t vek_free_buf(std::uint8_t* ptr);
std::int16_t vek_bufreset(vek_fh fh);
std::int16_t vek_calc_filesize(vek_fh fh, std::uint64_t* length);
std::int16_t vek_chg_rw_ptr(vek_fh fh, std::int64_t distance, std::uint64_t* new_ptr);
std::int16_t vek_close_file(vek_fh fh);
std::int16_t vek_newsize(vek_fh fh, std::uint64_t length);
// Opens a storage file. Only a regular file is opened: a directory, FIFO,
// device or socket gives the folded `vek_not_regular_errno`. The open itself
// never waits (a FIFO is opened non-blocking, then refused).
std::int16_t vek_open_file(const char* filename, vek_fh* fh, std::uint16_t openflag, std::uint16_t openmode);
std::int16_t vek_read_file(vek_fh fh, void* buffer, std::uint16_t length, std::uint16_t* b_read);
// Reads up to `length` bytes at `offset` without using or moving the file
// position, so that several threads may read one file at once: 0 read
// whole, 1 when the file ended first (`*b_read` says how much came), or the
// folded error.
std::int16_t vek_read_at(vek_fh fh, std::uint64_t offset, void* buffer, std::size_t length, std::size_t* b_read);
std::int16_t vek_rename(const char* old_name, const char* new_name);
std::int16_t vek_write_file(vek_fh fh, const void* buffer, std::uint16_t length, std::uint16_t option,
                            std::uint16_t* b_write);

// Creates `filename`, which must not exist, holding exactly the `length`
// bytes of `data`, flushed to disk, and leaves it open for reading and
// writing, held exclusively (`openmode` adds write-through and no-inherit).
// The name never refers to a shorter file: the bytes are written under a
// temporary name in the same directory, which is then linked to `filename`;
// a run stopped at any point leaves either no file or the whole one, and the
// next call takes over a temporary file it left. Statuses as `vek_write_file`
// (-1 when the disk is full), or the folded error (EEXIST when it exists,
// EBUSY while another process is creating it).
// Takes the run's advisory exclusive lock on an open file without waiting
// (the lock the damaged-page list's exclusive mode uses): 0, or the folded
// EBUSY when another run holds it. It is released when the file is closed.
std::int16_t vek_lock_file(vek_fh fh);

// What a name is, found without opening it (so without waiting on a FIFO).
struct file_probe {
    bool exists = false;       // the name reaches a file (symbolic links followed)
    bool regular = false;      // ... and it is a regular file
    const char* kind = "";     // what it is when not regular: "a directory", "a FIFO", ...
    std::uint64_t dev = 0, ino = 0;
};
file_probe vek_probe(const char* name);

// The errno that stands for a file that is not a regular one: EISDIR for a
// directory, EINVAL for anything else.
int vek_not_regular_errno(const file_probe& p);

// Reads up to `length` bytes from the start of `name` if it is a regular
// file, opening it without waiting; the count read, or -1.
long vek_read_head(const char* name, std::uint8_t* buffer, std::size_t length);

// The absolute name `name` reaches: the real path of an existing file; for
// a missing one the real path of its directory and its own name, after
// following a dangling symbolic link to the name it would create.
std::string vek_resolve_name(std::string name);


// The temporary name `vek_create_whole` writes a new file under first.
std::string vek_create_whole_temp_name(const std::string& name);

std::int16_t vek_create_whole(const char* filename, vek_fh* fh, std::uint16_t openmode, const void* data,
                              std::uint16_t length);

// Flushes a directory's entries to disk (the names a rename or a creation
// changed in it): 0 or the folded error.
std::int16_t vek_sync_dir(const char* dir);

// Makes `to`, which must not exist, a copy of the regular file `from`:
// sharing its blocks where the file system can (a reflink; `*shared` then
// true), else copied in large pieces; flushed to disk either way. A link or
// anything but a regular file under `to` is refused. Statuses as
// `vek_write_file` (-1 when the disk is full) or the folded error; a copy
// that fails is removed.
std::int16_t vek_copy_file(const char* from, const char* to, bool* shared);

// A 16-bit program status as the shell sees it: its low 8 bits
// (-1 -> 255, -2 -> 254, -6 -> 250, -12 -> 244).
constexpr int shell_status(std::int16_t s) { return s & 0xFF; }

// Ends the process with a 16-bit status, through the seam.
[[noreturn]] void vek_exit(std::int16_t status);

// --- report and page streams -----------------------------------------------
//
// The verifiers read their file through a buffered stream, and every program
// writes its report through one. Streams are opened through the same seam.

// Opens a stream (fopen modes); nullptr with errno set on failure.
std::FILE* vek_stream_open(const char* name, const char* mode);

// Opens a storage file's stream for reading: refused (nullptr, errno as
// `vek_not_regular_errno`) when the name is not a regular file, found before
// the open so that a FIFO never makes it wait.
std::FILE* vek_stream_open_storage(const char* name, const char* mode);

// Writes `len` bytes to a report stream and flushes them at once, so that the
// write that meets a full disk is the one that fails. Returns 0, -1 when the
// disk is full (ENOSPC) or nothing more could be written, or the folded errno.
std::int16_t vek_stream_write(std::FILE* f, const void* data, std::size_t len);

// --- the seam --------------------------------------------------------------

// The system calls beneath the routines above. Each behaves as its POSIX
// namesake (errno set on failure).
struct os_services {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, std::size_t n);
    ssize_t (*write)(int fd, const void* buf, std::size_t n);
    off_t (*lseek)(int fd, off_t off, int whence);
    int (*ftruncate)(int fd, off_t len);
    int (*fsync)(int fd);
    int (*rename)(const char* from, const char* to);  // never replaces an existing file
    int (*lock)(int fd);                              // exclusive, non-blocking
    void* (*alloc)(std::size_t n);
    void (*release)(void* p);
    std::FILE* (*fopen)(const char* path, const char* mode);
    void (*exit)(int status);  // ends the process (a test may throw instead)
    int (*link)(const char* from, const char* to);  // a second name; fails when it exists
    int (*unlink)(const char* path);
    ssize_t (*pread)(int fd, void* buf, std::size_t n, off_t off);
};

// The real services.
const os_services& posix_os_services();

// Replaces the services; nullptr restores the real ones. Returns the old set.
const os_services* set_os_services(const os_services* s);
const os_services& os();

// True while a test has replaced the services: the page checks then run on
// the program's own thread alone, so that the calls a test counts or fails
// come in the order of one thread.
bool os_services_replaced();

}  // namespace vek
