// SPDX-License-Identifier: Apache-2.0
// How a fuzz input becomes the files and the command line of one program
// run. Shared by the fuzz targets and by the test that replays the seed
// corpora and the saved findings through the real programs, so that both
// read an input the same way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vekfuzz {

struct input_file {
    std::string name;            // file name inside the run's directory
    const std::uint8_t* data;    // its bytes, a part of the input
    std::size_t size;
};

struct run_plan {
    std::vector<input_file> files;
    std::vector<std::string> args;  // the command line after the program name
};

inline std::uint32_t le32(const std::uint8_t* data, std::size_t n, std::size_t off) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i)
        if (off + i < n) v |= std::uint32_t(data[off + i]) << (8 * i);
    return v;
}

// vekscan over one data file. Byte 0: bits 0-3 the request flags, bit 4 a
// single page (/P with the page in byte 1), bit 5 the database signature
// taken from page 0's header (else 0), bit 6 a damaged-page list left by an
// earlier run: the 512 bytes after byte 1 (fewer when the input is shorter).
// The rest is the data file.
inline bool plan_vekscan(const std::uint8_t* data, std::size_t size, const std::string& dir, run_plan& p) {
    if (size < 2) return false;
    const std::uint8_t how = data[0], page = data[1];
    data += 2;
    size -= 2;
    p.files.clear();
    if (how & 0x40) {
        const std::size_t dep_len = std::min<std::size_t>(512, size);
        p.files.push_back({"SQL00001.DEP", data, dep_len});
        data += dep_len;
        size -= dep_len;
    }
    p.files.push_back({"SQL00001.DAT", data, size});
    const std::uint32_t sig = (how & 0x20) ? le32(data, size, 24) : 0;
    p.args = {dir + "/SQL00001.DAT", dir + "/report.txt", std::to_string(sig), std::to_string(how & 0x0F)};
    if (how & 0x10) p.args.push_back("/P:" + std::to_string(page));
    return true;
}

// vektblverify over one data file. Byte 0, bit 0: the database signature
// from page 0's header (else 0); the rest is the data file.
inline bool plan_vektblverify(const std::uint8_t* data, std::size_t size, const std::string& dir, run_plan& p) {
    if (size < 1) return false;
    const std::uint8_t how = data[0];
    data += 1;
    size -= 1;
    p.files = {{"SQL00001.DAT", data, size}};
    const std::uint32_t sig = (how & 0x01) ? le32(data, size, 24) : 0;
    p.args = {"ORDERS", dir + "/SQL00001.DAT", dir + "/report.txt", std::to_string(sig)};
    return true;
}

// vekidxverify over one index file: the whole input.
inline bool plan_vekidxverify(const std::uint8_t* data, std::size_t size, const std::string& dir, run_plan& p) {
    p.files = {{"SQL00001.INX", data, size}};
    p.args = {dir + "/SQL00001.INX", dir + "/report.txt"};
    return true;
}

// vekdump over one data file (the whole input) in all pages mode.
inline bool plan_vekdump(const std::uint8_t* data, std::size_t size, const std::string& dir, run_plan& p) {
    p.files = {{"SQL00001.DAT", data, size}};
    p.args = {dir + "/SQL00001.DAT", dir + "/dump.txt", "-a"};
    return true;
}

// vekrebuild over a data file, its damaged-page list and its index file.
// Byte 0 chooses the run (bit 0 opt_flag 1, bit 1 no unique index, bit 2
// the key columns of the vertical layout, bit 3 no index file, bit 4 no
// damaged-page list); then the 512 bytes of the list, a 32-bit length n,
// n bytes of data file, and the rest as the index file. A short input
// gives short files.
inline bool plan_vekrebuild(const std::uint8_t* data, std::size_t size, const std::string& dir, run_plan& p) {
    if (size < 1) return false;
    const std::uint8_t how = data[0];
    std::size_t at = 1;
    p.files.clear();
    const std::size_t dep_len = std::min<std::size_t>(512, size - at);
    if (!(how & 0x10)) p.files.push_back({"SQL00001.DEP", data + at, dep_len});
    at += dep_len;
    std::size_t dat_len = le32(data, size, at);
    at = std::min(size, at + 4);
    dat_len = std::min(dat_len, size - at);
    p.files.push_back({"SQL00001.DAT", data + at, dat_len});
    at += dat_len;
    if (!(how & 0x08)) p.files.push_back({"SQL00001.INX", data + at, size - at});
    const char* keys = (how & 0x04) ? "+ORDER_ID+CUSTOMER-PRICE+SHIP_TIME+UPDATED+KANA_NAME"
                                    : "+ORDER_ID+PART_CODE-ORDER_DATE+QTY";
    p.args = {dir + "/SQL00001.DAT", (how & 0x02) ? "0" : "1", keys, dir + "/report.txt", (how & 0x01) ? "1" : "0"};
    return true;
}

// The recovery procedure on one table: vekscan, then vekrebuild on what it
// left (its damaged-page list included), then vektblverify on the result.
// Byte 0: the request flags of the scan (bits 0-3); a 32-bit length n; n
// bytes of data file; the rest is the index file. The plans of the three
// runs share the files.
inline bool plan_recovery(const std::uint8_t* data, std::size_t size, const std::string& dir,
                          std::vector<run_plan>& runs) {
    if (size < 1) return false;
    const std::uint8_t how = data[0];
    std::size_t at = 1;
    std::size_t dat_len = le32(data, size, at);
    at = std::min(size, at + 4);
    dat_len = std::min(dat_len, size - at);
    const std::string dat = dir + "/SQL00001.DAT";
    runs.assign(3, {});
    runs[0].files = {{"SQL00001.DAT", data + at, dat_len}, {"SQL00001.INX", data + at + dat_len, size - at - dat_len}};
    runs[0].args = {dat, dir + "/scan.txt", "0", std::to_string(how & 0x0F)};
    runs[1].args = {dat, "1", "+ORDER_ID+PART_CODE-ORDER_DATE+QTY", dir + "/rebuild.txt", "0"};
    runs[2].args = {"ORDERS", dat, dir + "/verify.txt", "0"};
    return true;
}

}  // namespace vekfuzz
