// SPDX-License-Identifier: Apache-2.0
// The key values of a key record checked piece by piece: a length byte or a
// null indicator may be the record's last byte and is still checked, while
// a value must end before it (the record's data follows).
#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "format/formats.hpp"
#include "support/e2e.hpp"

namespace {

// A table whose key parts are a not-nullable variable part (the sequence),
// a nullable variable part, a nullable decimal and a not-nullable char.
const char* schema_text =
    "column CODE varchar 12 notnull\n"
    "column NAME varchar 30\n"
    "column AMT decimal 8,2\n"
    "column TAG char 3 notnull\n"
    "key CODE NAME AMT TAG\n";

constexpr std::size_t root_page = 2;
constexpr std::size_t minkey_off = vek::rootvctr_offset + offsetof(vek::SQLI_ROOTVCTR, minkey);

// The first fault line of a report, without its "Page N:" lead.
std::string fault_line(const std::string& report) {
    std::smatch m;
    return std::regex_search(report, m, std::regex("\n  Page [0-9]+:  ([^\n]*)")) ? m[1].str() : "";
}

struct first_record {
    std::size_t at;    // page offset of the record
    std::size_t code;  // bytes of the first part's value
};

first_record first_record_of(const vek::page& pg) {
    const auto rv = vek::load<vek::SQLI_ROOTVCTR>(pg.bytes, vek::rootvctr_offset);
    const std::size_t dir = vek::rootvctr_offset + rv.hdr.length;
    const std::size_t at = vek::load_u16(pg.bytes, dir + sizeof(vek::SQLI_CKDIR));
    return {at, pg.bytes[at + 2]};
}

}  // namespace

TEST(KeyRecordParts, EachPieceIsCheckedWhereTheRecordEnds) {
    vektest::scratch_dir d;
    vektest::write_text(d.file("schema.txt"), schema_text);
    ASSERT_EQ(vektest::run(vektest::program("vekgen"), {"-n", "60", "-c", d.file("schema.txt"), d.path()}).status, 0);
    const std::string inx = d.file("SQL00001.INX");
    vek::page clean = vektest::read_page(inx, root_page);
    ASSERT_EQ(clean.bytes[vek::idx_struct_offset + offsetof(vek::SQLI_NODEHDR, node_type)], vek::nt_root_leaf);
    // Records of any length reach the key part checks.
    vek::store_u16(clean.bytes, minkey_off, 0);
    const first_record r = first_record_of(clean);
    const std::size_t name = r.at + 2 + 1 + r.code;  // the second part: length byte, null indicator, value

    struct key_case {
        const char* what;
        std::function<void(vek::page&)> patch;
        std::string line;
    };
    auto length = [&](vek::page& pg, std::size_t n) { vek::store_u16(pg.bytes, r.at, std::uint16_t(n)); };
    const std::vector<key_case> cases = {
        {"a record of no bytes", [&](vek::page& pg) { length(pg, 0); },
         "Key 1, Key Part 1 Exceeds Key Record Boundary"},
        {"a record of its length alone", [&](vek::page& pg) { length(pg, 2); },
         "Key 1, Key Part 1 Exceeds Key Record Boundary"},
        {"a length byte above the part's length as the last byte",
         [&](vek::page& pg) { length(pg, 3), pg.bytes[r.at + 2] = 13; },
         "Key 1, Key Part 1 Variable Data Length Exceeds Maximum Defined Limit (13)"},
        {"a sound length byte as the last byte", [&](vek::page& pg) { length(pg, 3); },
         "Key 1, Key Part 1 Exceeds Key Record Boundary"},
        {"a value ending at the record's end", [&](vek::page& pg) { length(pg, 3 + r.code); },
         "Key 1, Key Part 1 Exceeds Key Record Boundary"},
        {"a null indicator of 2 as the last byte",
         [&](vek::page& pg) { length(pg, name + 2 - r.at), pg.bytes[name + 1] = 2; },
         "Key 1, Key Part 2, Bad Null Indicator (2)"},
        {"the record ending before the null indicator", [&](vek::page& pg) { length(pg, name + 1 - r.at); },
         "Key 1, Key Part 2 Exceeds Key Record Boundary"},
        {"a too long length byte before a bad null indicator",
         [&](vek::page& pg) { pg.bytes[name] = 31, pg.bytes[name + 1] = 2; },
         "Key 1, Key Part 2 Variable Data Length Exceeds Maximum Defined Limit (31)"},
    };
    const auto file = vektest::read_bytes(inx);
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.what);
        vektest::scratch_dir run_dir;
        const std::string copy = run_dir.file("SQL00001.INX");
        vektest::write_bytes(copy, file);
        vek::page pg = clean;
        c.patch(pg);
        vektest::write_page(copy, root_page, pg);
        const auto run = vektest::run(vektest::program("vekidxverify"), {copy, run_dir.file("idx.rpt")});
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(fault_line(vektest::read_text(run_dir.file("idx.rpt"))), c.line);
    }
}

// A leaf is read by its root's vector even when the root comes later in the
// file and has not been checked: a variable part of negative length allows
// no length byte at all.
TEST(KeyRecordParts, AVariablePartOfNegativeLengthAllowsNoValue) {
    vektest::scratch_dir d;
    vektest::write_text(d.file("schema.txt"), schema_text);
    ASSERT_EQ(vektest::run(vektest::program("vekgen"), {"-n", "3000", "-c", d.file("schema.txt"), d.path()}).status, 0);
    const std::string inx = d.file("SQL00001.INX");
    const std::uint32_t last = std::uint32_t(vektest::file_size(inx) / vek::page_size - 1);
    // The last page becomes a copy of the root with the first part's length -1,
    // and the first leaf (page 3) names it as its root.
    vek::page root = vektest::read_page(inx, root_page);
    const std::size_t kp0 = vek::rootvctr_offset + offsetof(vek::SQLI_ROOTVCTR, index_def) +
                            offsetof(vek::SQLI_INDEXDEF, keyparts) + offsetof(vek::SQLI_KEYPART, keyp);
    vek::store_u16(root.bytes, kp0 + offsetof(vek::col_desc, length), 0xFFFF);
    vektest::write_page(inx, last, root);
    vek::page leaf = vektest::read_page(inx, 3);
    ASSERT_EQ(leaf.bytes[vek::idx_struct_offset + offsetof(vek::SQLI_NODEHDR, node_type)], vek::nt_leaf_bit);
    vek::SQLI_NODEHDR nh = vek::load<vek::SQLI_NODEHDR>(leaf.bytes, vek::idx_struct_offset);
    nh.set_index_token(last);
    vek::store(std::span(leaf.bytes), vek::idx_struct_offset, nh);
    vektest::write_page(inx, 3, leaf);

    const auto run = vektest::run(vektest::program("vekidxverify"), {inx, d.file("idx.rpt")});
    EXPECT_EQ(run.status, 4);
    const std::size_t code = leaf.bytes[vek::load_u16(leaf.bytes, vek::rootvctr_offset + sizeof(vek::SQLI_CKDIR)) + 2];
    EXPECT_EQ(fault_line(vektest::read_text(d.file("idx.rpt"))),
              "Key 1, Key Part 1 Variable Data Length Exceeds Maximum Defined Limit (" + std::to_string(code) + ")");
}
