// SPDX-License-Identifier: Apache-2.0
// The row decoder on hand-made records: the facts it gives of each column
// (place, null indicator, value bytes, variable data, the value rule's
// verdict) and that it reads nothing outside the bytes it is given.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "format/formats.hpp"
#include "format/rowdecode.hpp"

namespace {

using namespace vek;

column_layout col(std::uint16_t type, std::int16_t clen, std::uint16_t nullable = col_nullable) {
    col_desc d{type, {}, nullable};
    d.length.set_clen(clen);
    return layout_of(d);
}

// A record (header included) whose body has fixed area `fixed` and then
// `variable`, its fixed area length `fixlen` (the fixed area's size unless given).
std::vector<std::uint8_t> record(const std::vector<std::uint8_t>& fixed, const std::vector<std::uint8_t>& variable = {},
                                 int fixlen = -1) {
    std::vector<std::uint8_t> r = {rt_user, 0, 0, 0, body_data_record, 7, 0, 0};
    store_u16(r.data() + 6, std::uint16_t(fixlen < 0 ? fixed.size() : std::size_t(fixlen)));
    r.insert(r.end(), fixed.begin(), fixed.end());
    r.insert(r.end(), variable.begin(), variable.end());
    store_u16(r.data() + 2, std::uint16_t(r.size()));
    return r;
}

std::vector<std::uint8_t> bytes_of(cbytes b) { return {b.begin(), b.end()}; }

TEST(RowDecoder, ColumnsOfEveryKindGiveTheirFacts) {
    const std::vector<column_layout> cols = {
        col(ct_smallint, 2),           col(ct_integer, 4, col_not_nullable), col(ct_date, 4),
        col(ct_varchar, 10),           col(ct_longvarchar, long_clen),       col(ct_time, 3, col_not_nullable),
    };
    std::vector<std::uint8_t> fixed = {
        0x34, 0x12, 0x00,                    // smallint, not null
        1, 2, 3, 4,                          // integer
        0x19, 0x97, 0x02, 0x29, 0x00,        // date, not null: no 29th of February in 1997
        0, 0, 3, 0, 0x01,                    // varchar, null: its place still read
        0, 0, 20, 0, 0x00,                   // long field descriptor
        0x24, 0x00, 0x00,                    // time
    };
    const std::size_t fixlen = fixed.size();
    store_u16(fixed.data() + 12, std::uint16_t(fixlen));       // varchar data at the fixed area's end
    store_u16(fixed.data() + 17, std::uint16_t(fixlen + 3));   // long descriptor after it
    std::vector<std::uint8_t> var = {'a', 'b', 'c'};
    var.resize(3 + 20, 0xEE);
    const auto rec = record(fixed, var);

    row_decoder d(rec, 0, rec.size());
    EXPECT_TRUE(d.row().header_in_record);
    EXPECT_TRUE(d.row().fixed_in_record);
    EXPECT_EQ(d.row().ttoken, 7);
    EXPECT_EQ(d.row().fixlen, fixlen);
    EXPECT_EQ(d.row().room, fixlen + 23);

    auto v = d.next(cols[0]);
    EXPECT_EQ(v.place, column_place::present);
    EXPECT_EQ(v.at, 0u);
    EXPECT_EQ(bytes_of(v.value), (std::vector<std::uint8_t>{0x34, 0x12}));
    EXPECT_EQ(v.null, null_state::not_null);
    EXPECT_TRUE(v.indicator_in_record);

    v = d.next(cols[1]);
    EXPECT_EQ(v.at, 3u);
    EXPECT_EQ(v.value.size(), 4u);

    v = d.next(cols[2]);
    EXPECT_EQ(v.at, 7u);
    EXPECT_EQ(v.fault, value_fault::day);

    v = d.next(cols[3]);
    EXPECT_EQ(v.null, null_state::null);
    EXPECT_EQ(v.data_offset, fixlen);
    EXPECT_EQ(v.data_length, 3);
    EXPECT_TRUE(v.data_in_record);
    EXPECT_EQ(bytes_of(v.data), (std::vector<std::uint8_t>{'a', 'b', 'c'}));
    EXPECT_EQ(v.fault, value_fault::none);  // a null value is not judged
    EXPECT_EQ(d.variable_bytes(), 0u);      // nor counted

    v = d.next(cols[4]);
    EXPECT_EQ(v.fault, value_fault::none);
    EXPECT_EQ(v.data.size(), 20u);
    EXPECT_EQ(d.variable_bytes(), 20u);

    v = d.next(cols[5]);
    EXPECT_EQ(v.fault, value_fault::none);
    EXPECT_EQ(d.position(), fixlen);
    // Past the last column the row has no more.
    EXPECT_EQ(d.next(cols[0]).place, column_place::absent);
}

TEST(RowDecoder, RowsStoppingShortAndFixedAreasOutOfPlace) {
    const column_layout si = col(ct_smallint, 2), unknown = col(0x0300, 4);
    struct place_case {
        const char* name;
        std::vector<std::uint8_t> rec;
        std::vector<column_layout> cols;
        std::vector<column_place> places;
    };
    const place_case cases[] = {
        {"stops after the first column", record({1, 2, 0}), {si, si}, {column_place::present, column_place::absent}},
        // The indicator of the first column lies at the fixed area's end.
        {"indicator past the fixed area", record({1, 2, 0}, {}, 2), {si, si},
         {column_place::present, column_place::encroached}},
        // An overrun leaves the places of the columns after it unknown.
        {"value past the fixed area", record({1, 2, 0, 4}), {si, col(ct_integer, 4), si},
         {column_place::present, column_place::overruns, column_place::overruns}},
        {"fixed area past the record", record({1, 2, 0}, {}, 4), {si, si},
         {column_place::overruns, column_place::overruns}},
        // A column of a type the rules do not know takes no bytes.
        {"unknown type", record({1, 2, 0}), {unknown, si, unknown},
         {column_place::present, column_place::present, column_place::absent}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        row_decoder d(c.rec, 0, c.rec.size());
        for (std::size_t i = 0; i < c.cols.size(); ++i) EXPECT_EQ(d.next(c.cols[i]).place, c.places[i]) << i;
    }
    // A record too short for its body header has no fixed area.
    const std::vector<std::uint8_t> tiny = {rt_user, 0, 6, 0, 1, 7};
    row_decoder d(tiny, 0, tiny.size());
    EXPECT_FALSE(d.row().header_in_record);
    EXPECT_FALSE(d.row().fixed_in_record);
    EXPECT_EQ(d.next(si).place, column_place::overruns);
}

TEST(RowDecoder, NullIndicatorsAreReadWhereTheyLie) {
    const column_layout si = col(ct_smallint, 2);
    // The value ends the record: its indicator is the byte after the record.
    auto rec = record({1, 2}, {}, 2);
    rec.push_back(7);  // a byte of the area past the record
    row_decoder d(cbytes(rec), 0, rec.size() - 1);
    auto v = d.next(si);
    EXPECT_FALSE(v.indicator_in_record);
    EXPECT_EQ(v.indicator, 7);
    EXPECT_EQ(v.null, null_state::bad);
    // Past the bytes given it reads as 0.
    rec.pop_back();
    row_decoder e(rec, 0, rec.size());
    v = e.next(si);
    EXPECT_FALSE(v.indicator_in_record);
    EXPECT_EQ(v.indicator, 0);
    EXPECT_EQ(v.null, null_state::not_null);
}

// The place of variable data and long field descriptors, with the first
// fault the rules find; `room` counts from the fixed area start.
TEST(RowDecoder, VariableDataAndLongFieldPlaces) {
    struct var_case {
        std::uint16_t type;
        std::uint16_t offset, length;
        value_fault fault;
        bool in_record;
    };
    // Fixed area 5 bytes (place and indicator), 12 bytes of variable data.
    const var_case cases[] = {
        {ct_varchar, 5, 6, value_fault::none, true},     {ct_varchar, 17, 0, value_fault::none, true},
        {ct_varchar, 4, 6, value_fault::offset, true},   {ct_varchar, 17, 1, value_fault::offset, false},
        {ct_varchar, 18, 0, value_fault::offset, false}, {ct_varchar, 5, 7, value_fault::length, true},
        {ct_varchar, 15, 7, value_fault::length, false}, {ct_varchar, 12, 6, value_fault::record, false},
        {ct_longvarchar, 5, 12, value_fault::length, true}, {ct_longvarchar, 17, 0, value_fault::offset, true},
        {ct_longvarchar, 5, 20, value_fault::record, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " offset " << c.offset << " length " << c.length);
        std::vector<std::uint8_t> fixed(5, 0);
        store_u16(fixed.data(), c.offset);
        store_u16(fixed.data() + 2, c.length);
        const auto rec = record(fixed, std::vector<std::uint8_t>(12, 'x'));
        row_decoder d(rec, 0, rec.size());
        const auto v = d.next(col(c.type, c.type == ct_varchar ? 6 : long_clen));
        EXPECT_EQ(v.data_offset, c.offset);
        EXPECT_EQ(v.data_length, c.length);
        EXPECT_EQ(v.fault, c.fault);
        EXPECT_EQ(v.data_in_record, c.in_record);
        EXPECT_EQ(v.data.size(), c.in_record ? c.length : 0u);
        EXPECT_EQ(d.variable_bytes(), c.length);
    }
}

TEST(RowDecoder, ValueRulesReadTheBytesTheyNeed) {
    // A date described as 2 bytes is judged on the 4 bytes from its start.
    auto rec = record({0x19, 0x97, 0x02, 0x29}, {}, 2);
    const column_layout short_date = col(ct_date, 2, col_not_nullable);
    row_decoder d(rec, 0, rec.size());
    auto v = d.next(short_date);
    EXPECT_EQ(v.value.size(), 2u);
    EXPECT_EQ(v.fault, value_fault::day);
    // At the end of the bytes given, the missing bytes read as 0: 1997-00-...
    rec.resize(rec.size() - 2);
    store_u16(rec.data() + 2, std::uint16_t(rec.size()));
    row_decoder e(rec, 0, rec.size());
    EXPECT_EQ(e.next(short_date).fault, value_fault::month);

    // Decimals of every size take their precision's bytes.
    for (int m = 1; m <= 31; ++m) {
        col_desc dd{ct_decimal, {}, col_not_nullable};
        dd.length.set_dlen(std::uint8_t(m), 0);
        std::vector<std::uint8_t> fixed(std::size_t(decimal_bytes(m)), 0x99);
        fixed.back() = 0x9A;
        const auto r = record(fixed);
        row_decoder dec(r, 0, r.size());
        const auto dv = dec.next(layout_of(dd));
        EXPECT_EQ(dv.value.size(), fixed.size()) << m;
        EXPECT_EQ(dv.fault, value_fault::none) << m;
    }
}

// The first fault each rule finds, in its order.
TEST(ValueRules, FirstFaultFound) {
    struct rule_case {
        std::uint16_t type;
        std::vector<std::uint8_t> v;
        value_fault fault;
    };
    const rule_case cases[] = {
        {ct_date, {0x20, 0x00, 0x02, 0x29}, value_fault::none},
        {ct_date, {0x21, 0x00, 0x02, 0x29}, value_fault::day},
        {ct_date, {0x00, 0x00, 0x13, 0x32}, value_fault::month},
        {ct_date, {0x00, 0x0A, 0x13, 0x32}, value_fault::digit},
        {ct_date, {0x19, 0x99, 0x04, 0x00}, value_fault::none},
        {ct_time, {0x24, 0x00, 0x00}, value_fault::none},
        {ct_time, {0x25, 0x60, 0x60}, value_fault::hour},
        {ct_time, {0x23, 0x60, 0x60}, value_fault::minute},
        {ct_time, {0x23, 0x59, 0x60}, value_fault::second},
        {ct_time, {0x24, 0x00, 0x01}, value_fault::midnight},
        {ct_time, {0x24, 0x00, 0xF0}, value_fault::digit},
        {ct_timestamp, {0x19, 0x92, 0x07, 0x04, 0x24, 0x59, 0x59, 0, 0, 0}, value_fault::none},
        {ct_timestamp, {0x19, 0x92, 0x00, 0x04, 0x25, 0, 0, 0, 0, 0}, value_fault::month},
        {ct_timestamp, {0x19, 0x92, 0x07, 0x04, 0x25, 0, 0, 0, 0, 0}, value_fault::hour},
        {ct_timestamp, {0x19, 0x92, 0x07, 0x04, 0x00, 0, 0, 0, 0, 0x0A}, value_fault::digit},
        {ct_decimal, {0x12, 0x3C}, value_fault::none},
        {ct_decimal, {0x12, 0x39}, value_fault::sign},
        {ct_decimal, {0x1A, 0x39}, value_fault::digit},
        {ct_decimal, {0x12, 0xAC}, value_fault::digit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " first byte " << int(c.v[0]));
        EXPECT_EQ(fixed_value_fault(value_kind_of(c.type), c.v), c.fault);
    }
    EXPECT_EQ(fixed_value_fault(value_kind_of(ct_char), std::vector<std::uint8_t>{0xFF}), value_fault::none);
}

TEST(RowDecoder, DescriptionColumnsAreReadWithinTheBody) {
    std::vector<std::uint8_t> body(tdesc_column_offset(3), 0);
    body[tdesc_body::numcols] = 3;
    const dms_tdesc_col a{{ct_integer, {}, col_not_nullable}, 0}, b{{ct_varchar, {}, col_nullable}, 4};
    store(bytes(body), tdesc_column_offset(0), a);
    store(bytes(body), tdesc_column_offset(1), b);
    store(bytes(body), tdesc_column_offset(2), b);
    body.resize(body.size() - 1);  // the third entry is cut short
    const auto cols = description_columns(body);
    ASSERT_EQ(cols.size(), 2u);
    EXPECT_EQ(cols[0].desc.type, ct_integer);
    EXPECT_FALSE(cols[0].nullable);
    EXPECT_EQ(cols[1].described_offset, 4);
    EXPECT_TRUE(cols[1].nullable);
    EXPECT_EQ(cols[1].value_len, 4u);
    EXPECT_TRUE(description_columns({}).empty());
}

}  // namespace
