// SPDX-License-Identifier: Apache-2.0
#include "relfiles.hpp"

#include <algorithm>

#include "format/formats.hpp"

namespace relfix {

// Prepares table files for the reliability tests and judges what a run left in them. make_table
// has vekgen build a table and, if that succeeds, damages the chosen pages through break_tail.
// pages_of splits a file into pages, and pages_whole compares such snapshots from before and after
// a repair with the file as it is now. The checks return an AssertionResult that describes the
// first mismatch.
void make_table(const std::string& dir, int rows, const std::vector<std::uint32_t>& damaged) {
    auto r = vektest::run(vektest::program("vekgen"),
                          {"-f", "-n", std::to_string(rows), "-m", "30", "-d", "5", "-s", "7", dir});
    ASSERT_EQ(r.status, 0) << r.err;
    for (std::uint32_t p : damaged) break_tail(dir + "/SQL00001.DAT", p);
}

void break_tail(const std::string& dat, std::uint32_t n) {
    vek::page pg = vektest::read_page(dat, n);
    // The tail lies at begoff + datlen: flip its bytes so it no longer
    // matches the header's log sequence number.
    const std::size_t tail = vek::page_size - 6;
    // XOR with a nonzero value changes each byte whatever it held, and a second call on the same
    // page would restore it: 00 becomes 5A, then 00 again.
    for (std::size_t i = 0; i < 6; ++i) pg.bytes[tail + i] = std::uint8_t(pg.bytes[tail + i] ^ 0x5A);
    vektest::write_page(dat, n, pg);
}

std::vector<vek::page> pages_of(const std::string& path) {
    const auto bytes = vektest::read_bytes(path);
    // The division drops a partial last page, which is why pages_whole tests the file size by
    // itself.
    std::vector<vek::page> out(bytes.size() / vek::page_size);
    for (std::size_t i = 0; i < out.size(); ++i)
        std::copy_n(bytes.begin() + std::ptrdiff_t(i * vek::page_size), vek::page_size, out[i].bytes.begin());
    return out;
}

testing::AssertionResult pages_whole(const std::string& path, const std::vector<vek::page>& before,
                                     const std::vector<vek::page>& after) {
    const auto now = pages_of(path);
    if (vektest::file_size(path) % vek::page_size)
        return testing::AssertionFailure() << path << " ends inside a page";
    if (now.size() != before.size() && now.size() != after.size())
        return testing::AssertionFailure() << path << " has " << now.size() << " pages, not " << before.size()
                                           << " or " << after.size();
    for (std::size_t i = 0; i < now.size(); ++i) {
        // Each page is judged alone, so a mix of old and new pages passes. The index tests cover
        // files whose page counts differ.
        const bool old_page = i < before.size() && now[i].bytes == before[i].bytes;
        const bool new_page = i < after.size() && now[i].bytes == after[i].bytes;
        if (!old_page && !new_page)
            return testing::AssertionFailure() << "page " << i << " is neither its old nor its new content";
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult same_pages(const std::string& path, const std::string& expected) {
    const auto a = vektest::read_bytes(path), b = vektest::read_bytes(expected);
    if (a == b) return testing::AssertionSuccess();
    // If one file is a prefix of the other, i stops at the shorter length, the first missing byte.
    std::size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
    return testing::AssertionFailure() << path << " (" << a.size() << " bytes) differs from " << expected << " ("
                                       << b.size() << " bytes) first in page " << i / vek::page_size
                                       << " at byte " << i % vek::page_size;
}

testing::AssertionResult read_dep(const std::string& path, std::vector<std::uint32_t>& pages) {
    pages.clear();
    const auto b = vektest::read_bytes(path);
    if (b.size() != 512) return testing::AssertionFailure() << path << " holds " << b.size() << " bytes, not 512";
    const std::uint32_t n = vek::load_u32(b.data());
    // Checked before the loop so that it stays inside the buffer: 61 entries end at byte 248 of
    // 512.
    if (n > 61) return testing::AssertionFailure() << path << " counts " << n << " pages";
    for (std::uint32_t i = 1; i <= n; ++i) pages.push_back(vek::load_u32(b.data() + 4 * i));
    return testing::AssertionSuccess();
}

void copy_file(const std::string& from, const std::string& to) { vektest::write_bytes(to, vektest::read_bytes(from)); }

std::string scan_title(const std::string& dat) {
    char buf[512];
    // Pads the label with 19 spaces to 30 columns; a longer title is cut at 511 characters.
    std::snprintf(buf, sizeof buf, "\n\n\n\n%30s %s\n", "Data File =", dat.c_str());
    return buf;
}

}  // namespace relfix
