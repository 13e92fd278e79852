// SPDX-License-Identifier: Apache-2.0
// A misplaced page is checked after the page that follows it: each of the
// two keeps its own number, dump and conditions, in the report, the
// damaged-page list and the data file.
#include "scan/scan_test_util.hpp"

using namespace scanfix;

namespace {

const std::string token_msg = "\nBPS Header File Token incorrect";
const std::string pagenum_msg = "\nBPS Header Page Number incorrect";
const std::string lsn_msg = "\nBPS LSN Mismatch";

using DeferredPage = ScanTest;

TEST_F(DeferredPage, DamagedMisplacedPageAndDamagedNextPageAreEachRepairedInTheirOwnPlace) {
    datafile f = clean_file(6);
    set_u32(f[2], o_pagenumber, 102);
    set_u8(f[2], 4094, 0xEE);  // the tail's copy of the log sequence number
    set_u16(f[3], o_filetoken, 77);
    set_u8(f[3], 4094, 0xEE);
    f.save(dat);

    EXPECT_EQ(scan().status, 4);
    // Page 3's header is checked first; then page 2 in full, under its own
    // heading; then the rest of page 3, whose dump is already in the report.
    EXPECT_SAME_TEXT(report(),
                     expected_report(dat, {{3, f[3], {token_msg}}, {2, f[2], {pagenum_msg, lsn_msg}}}) + lsn_msg);
    const auto listed = dep_values(dep);
    ASSERT_GE(listed.size(), 3u);
    EXPECT_EQ(listed[0], 2u);
    EXPECT_EQ(listed[1], 2u);
    EXPECT_EQ(listed[2], 3u);

    vek::page page2 = f[2];
    set_u32(page2, o_pagenumber, 2);
    vek::page page3 = f[3];
    set_u16(page3, o_filetoken, 1);
    EXPECT_EQ(bytes_of(page(2)), bytes_of(emptied(page2)));
    EXPECT_EQ(bytes_of(page(3)), bytes_of(emptied(page3)));
    for (std::uint32_t n : {0u, 1u, 4u, 5u}) EXPECT_EQ(bytes_of(page(n)), bytes_of(f[n])) << n;
}

}  // namespace
