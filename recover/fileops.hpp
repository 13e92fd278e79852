// SPDX-License-Identifier: Apache-2.0
// The writes apply and undo make to a table's files, each flushed to disk
// before it returns, and the table's write lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vekrros2.hpp"

namespace vekrecover {

// Writes blocks of one existing file through one handle, and flushes them
// to disk once, at `finish`: a run that stops before it is run again (the
// journal says so), so its writes need not each reach the disk in turn.
class block_writer {
public:
    block_writer() = default;
    ~block_writer();
    block_writer(const block_writer&) = delete;
    block_writer& operator=(const block_writer&) = delete;
    bool open(const std::string& path, std::string& error);
    bool write(std::uint64_t n, const std::vector<std::uint8_t>& bytes, std::string& error);
    bool finish(std::string& error);  // flushed to disk and closed

private:
    std::string path_;
    vek::vek_fh fh_ = -1;
};

// Makes the existing file `path` exactly `size` bytes long, flushed.
bool set_size(const std::string& path, std::uint64_t size, std::string& error);

// Puts a copy of `from` under the name `to` (which must not exist) whole or
// not at all: written under a temporary name, flushed, then renamed.
bool place_copy(const std::string& from, const std::string& to, std::string& error);

// The same with `bytes` as its contents.
bool place_bytes(const std::vector<std::uint8_t>& bytes, const std::string& to, std::string& error);

// Renames, never replacing a file; the directory flushed.
bool rename_file(const std::string& from, const std::string& to, std::string& error);

// Removes a file; the directory flushed.
bool remove_file(const std::string& path, std::string& error);

// The table's write lock: the advisory lock vekscan and vekrebuild take on
// the data file, held while the object lives.
class table_lock {
public:
    table_lock() = default;
    ~table_lock();
    table_lock(const table_lock&) = delete;
    table_lock& operator=(const table_lock&) = delete;
    // False with the reason ("another run holds SQL00012.DAT").
    bool take(const std::string& datfile, std::string& error);

private:
    vek::vek_fh fh_ = -1;
};

}  // namespace vekrecover
