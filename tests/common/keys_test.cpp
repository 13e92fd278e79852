// SPDX-License-Identifier: Apache-2.0
// Key values of key records: what the encoder builds from a row's column
// values the decoder reads back, on every key part shape, and neither reads
// nor writes beyond the bytes it is given.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "format/formats.hpp"

using namespace vek;

namespace {

using bytes_t = std::vector<std::uint8_t>;

col_desc column(std::uint16_t type, int len, bool nullable, int scale = 0) {
    col_desc c{};
    c.type = type;
    if (type == ct_decimal)
        c.length.set_dlen(std::uint8_t(len), std::uint8_t(scale));
    else
        c.length.set_clen(std::int16_t(len));
    c.nullable = nullable ? col_nullable : col_not_nullable;
    return c;
}

SQLI_KEYPART keypart(const col_desc& c) { return {1, c, 0}; }

// A key part shape and a value the row could hold for it.
struct shape_case {
    const char* name;
    std::uint16_t type;
    int len, scale;
    bytes_t value;  // fixed: the fixed-area bytes; variable: the value bytes
};

const std::vector<shape_case>& shape_cases() {
    static const std::vector<shape_case> cases = {
        {"smallint", ct_smallint, 2, 0, {0xFE, 0xFF}},
        {"integer", ct_integer, 4, 0, {0xA2, 0x86, 0x01, 0x00}},
        {"decimal of odd precision", ct_decimal, 7, 2, {0x01, 0x23, 0x45, 0x6C}},
        {"decimal of even precision", ct_decimal, 8, 0, {0x01, 0x23, 0x45, 0x67, 0x8D}},
        {"float", ct_float, 8, 0, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
        {"char", ct_char, 5, 0, {'A', 'B', ' ', ' ', ' '}},
        {"varchar", ct_varchar, 20, 0, {'N', 'o', 'v', 'a', 'k'}},
        {"empty varchar", ct_varchar, 20, 0, {}},
        {"varchar of its full length", ct_varchar, 3, 0, {'x', 'y', 'z'}},
        {"date", ct_date, 4, 0, {0x20, 0x00, 0x02, 0x29}},
        {"time", ct_time, 3, 0, {0x23, 0x59, 0x07}},
        {"timestamp", ct_timestamp, 10, 0, {0x19, 0x99, 0x12, 0x31, 0x23, 0x59, 0x59, 0x12, 0x34, 0x56}},
        {"graphic", ct_graphic, 6, 0, {0x82, 0xA0, 0x82, 0xA1, 0x82, 0xA2}},
        {"vargraphic", ct_vargraphic, 12, 0, {0x82, 0xA0, 0x82, 0xA1}},
    };
    return cases;
}

// The key value the index stores, written out by its form.
bytes_t stored_form(const shape_case& c, bool nullable, bool null) {
    const bool variable = c.type == ct_varchar || c.type == ct_vargraphic;
    bytes_t out;
    if (variable) out.push_back(null ? 0 : std::uint8_t(c.value.size()));
    if (nullable) out.push_back(null ? 1 : 0);
    if (!null) out.insert(out.end(), c.value.begin(), c.value.end());
    else if (!variable) out.insert(out.end(), c.value.size(), 0);
    return out;
}

}  // namespace

TEST(KeyEncoding, EveryShapeBuildsItsStoredFormAndReadsBack) {
    for (const shape_case& c : shape_cases()) {
        for (bool nullable : {false, true}) {
            for (bool null : {false, true}) {
                if (null && !nullable) continue;
                SCOPED_TRACE(std::string(c.name) + (nullable ? ", nullable" : "") + (null ? ", null" : ""));
                const col_desc d = column(c.type, c.len, nullable, c.scale);
                // The key value lies after another one and before the record's data.
                bytes_t rec = {0x77, 0x77, 0x77};
                const key_encoding e = encode_key_value(d, {null, c.value}, rec);
                ASSERT_TRUE(e.ok);
                EXPECT_FALSE(e.prefix);
                EXPECT_EQ(e.held, null ? 0u : c.value.size());
                const bytes_t want = stored_form(c, nullable, null);
                EXPECT_EQ(bytes_t(rec.begin() + 3, rec.end()), want);
                rec.insert(rec.end(), {0x03, 0x00, 0x00, 0x01});

                key_value kv;
                ASSERT_EQ(decode_key_part(key_part_shape_of(d), rec, 3, kv), key_stop::none);
                EXPECT_EQ(kv.null, null);
                EXPECT_EQ(kv.null_ind, null ? 1 : 0);
                EXPECT_EQ(kv.total, want.size());
                const bytes_t data(rec.begin() + kv.data_off, rec.begin() + kv.data_off + kv.data_len);
                if (!null) {
                    EXPECT_EQ(data, c.value);
                }
                const key_part_shape s = key_part_shape_of(d);
                EXPECT_GE(kv.total, s.min_bytes());
                EXPECT_LE(kv.total, s.max_bytes());
                if (nullable) {
                    EXPECT_EQ(rec[3 + s.null_indicator_at()], null ? 1 : 0);
                }

                // Cut anywhere inside, the value is never read whole, and the
                // stop names the piece the first missing byte belongs to.
                const bool variable = s.kind == key_part_shape::variable;
                for (std::size_t cut = 0; cut < want.size(); ++cut) {
                    const cbytes part(rec.data(), 3 + cut);
                    const key_stop stop = decode_key_part(s, part, 3, kv);
                    const key_stop expected = variable && cut == 0                    ? key_stop::length_byte
                                              : nullable && cut == (variable ? 1 : 0) ? key_stop::null_indicator
                                                                                      : key_stop::value;
                    EXPECT_EQ(stop, expected) << "cut after " << cut;
                }
            }
        }
    }
}

// The leaf record of the generator's example row: ORDER_ID 100002, PART_CODE
// "BN-4606 ", ORDER_DATE and QTY null.
TEST(KeyEncoding, AKeyOfSeveralPartsIsTheirValuesInOrder) {
    const SQLI_KEYPART parts[] = {keypart(column(ct_integer, 4, false)), keypart(column(ct_char, 8, false)),
                                  keypart(column(ct_date, 4, true)), keypart(column(ct_smallint, 2, true))};
    const bytes_t id = {0xA2, 0x86, 0x01, 0x00}, code = {'B', 'N', '-', '4', '6', '0', '6', ' '};
    const column_value values[] = {{false, id}, {false, code}, {true, {}}, {true, {}}};
    bytes_t key;
    ASSERT_TRUE(encode_key(parts, values, key));
    const bytes_t want = {0xA2, 0x86, 0x01, 0x00, 0x42, 0x4E, 0x2D, 0x34, 0x36, 0x30,
                          0x36, 0x20, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(key, want);

    // Read back as a leaf record: length, key values, record identifier.
    bytes_t rec = {0, 0};
    rec.insert(rec.end(), key.begin(), key.end());
    rec.insert(rec.end(), {0x01, 0x00, 0x00, 0x00});
    key_cursor cur(rec, 2);
    ASSERT_TRUE(cur.skip(parts));
    EXPECT_EQ(cur.pos(), rec.size() - 4);
    // One byte short, the last part does not fit and the cursor stays before it.
    key_cursor cut(cbytes(rec.data(), 2 + key.size() - 1), 2);
    EXPECT_FALSE(cut.skip(parts));
    EXPECT_EQ(cut.pos(), 2 + key.size() - 3);

    // Counts that differ are refused.
    EXPECT_FALSE(encode_key(parts, std::span(values, 3), key));
}

TEST(KeyEncoding, AVariableValueLongerThanALengthByteKeepsItsFirst255Bytes) {
    bytes_t value(300);
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = std::uint8_t('a' + i % 26);
    for (bool nullable : {false, true}) {
        const col_desc d = column(ct_varchar, 400, nullable);
        bytes_t rec;
        const key_encoding e = encode_key_value(d, {false, value}, rec);
        ASSERT_TRUE(e.ok);
        EXPECT_TRUE(e.prefix);
        EXPECT_EQ(e.held, 255u);
        ASSERT_EQ(rec.size(), (nullable ? 2u : 1u) + 255u);
        EXPECT_EQ(rec[0], 255);
        key_value kv;
        ASSERT_TRUE(decode_key_value(d, rec, 0, kv));
        EXPECT_TRUE(std::equal(rec.begin() + kv.data_off, rec.end(), value.begin()));
        EXPECT_EQ(key_part_shape_of(d).max_bytes(), rec.size());
    }
    bytes_t rec;
    const bytes_t exact(255, 'q');
    EXPECT_FALSE(encode_key_value(column(ct_vargraphic, 400, false), {false, exact}, rec).prefix);
}

TEST(KeyEncoding, ValuesThatNoKeyCanHoldAreRefusedWithNothingWritten) {
    const bytes_t four = {1, 2, 3, 4};
    struct refusal {
        const char* name;
        col_desc d;
        column_value v;
    };
    const refusal cases[] = {
        {"long varchar", column(ct_longvarchar, long_clen, true), {false, four}},
        {"long vargraphic", column(ct_longvargraphic, long_clen, false), {false, four}},
        {"unknown type", column(0x0999, 4, false), {false, four}},
        {"null of a part that is not nullable", column(ct_integer, 4, false), {true, {}}},
        {"fixed bytes short of the size", column(ct_integer, 4, true), {false, cbytes(four).first(3)}},
        {"fixed bytes beyond the size", column(ct_smallint, 2, false), {false, four}},
    };
    for (const refusal& r : cases) {
        SCOPED_TRACE(r.name);
        bytes_t out = {9};
        EXPECT_FALSE(encode_key_value(r.d, r.v, out).ok);
        EXPECT_EQ(out, bytes_t{9});
    }
    key_value kv;
    EXPECT_EQ(decode_key_part(key_part_shape_of(column(ct_longvarchar, long_clen, true)), four, 0, kv),
              key_stop::not_key_type);
}

// A description no verifier has checked yet: a negative length of a fixed
// type reaches past any record, and the indicator before it is still read.
TEST(KeyDecoding, ANegativeFixedLengthReachesPastTheRecord) {
    const col_desc d = column(ct_char, -2, true);
    const key_part_shape s = key_part_shape_of(d);
    EXPECT_EQ(s.length, 65534);
    const bytes_t rec(4090, 0x02);
    key_value kv;
    EXPECT_EQ(decode_key_part(s, rec, 0, kv), key_stop::value);
    EXPECT_EQ(kv.null_ind, 2);
}

// The verifier's loop over every key record takes a value's end from
// `sound_key_value_end`: it must pass exactly the values the decoder reads
// whole with an indicator of 0 or 1 and a length within the part's, over
// every short record of telling bytes.
TEST(KeyDecoding, SoundValueEndAgreesWithTheDecoder) {
    std::vector<key_part_shape> shapes;
    for (bool nullable : {false, true}) {
        for (std::int32_t len : {0, 1, 2, 3}) shapes.push_back({key_part_shape::fixed, nullable, len});
        for (std::int32_t len : {-1, 0, 1, 2, 3}) shapes.push_back({key_part_shape::variable, nullable, len});
        shapes.push_back({key_part_shape::not_key, nullable, 2});
    }
    const std::uint8_t alphabet[] = {0, 1, 2, 3, 0xFF};
    int sound = 0, unsound = 0;
    for (const key_part_shape& s : shapes) {
        for (std::size_t size = 0; size <= 5; ++size) {
            std::size_t combos = 1;
            for (std::size_t i = 0; i < size; ++i) combos *= std::size(alphabet);
            for (std::size_t c = 0; c < combos; ++c) {
                bytes_t rec(size);
                for (std::size_t i = 0, v = c; i < size; ++i, v /= std::size(alphabet))
                    rec[i] = alphabet[v % std::size(alphabet)];
                for (std::uint32_t off = 0; off <= 2; ++off) {
                    key_value kv;
                    const bool whole = decode_key_part(s, rec, off, kv) == key_stop::none && kv.null_ind <= 1 &&
                                       std::int32_t(kv.data_len) <= s.length;
                    const std::uint32_t expect = whole ? off + kv.total : 0;
                    ASSERT_EQ(sound_key_value_end(s, rec, off), expect)
                        << "kind " << int(s.kind) << " nullable " << s.nullable << " length " << s.length << " size "
                        << size << " combination " << c << " offset " << off;
                    (whole ? sound : unsound) += 1;
                }
            }
        }
    }
    EXPECT_GT(sound, 1000);
    EXPECT_GT(unsound, 1000);
}
