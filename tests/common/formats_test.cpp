// SPDX-License-Identifier: Apache-2.0
#include <gtest/gtest.h>

#include <cstddef>
#include <random>

#include "format/formats.hpp"

using namespace vek;

// The named fields lie where the files put them.
TEST(Formats, FieldsLieAtTheirFileOffsets) {
    EXPECT_EQ(offsetof(bps_header, revnum), 8u);
    EXPECT_EQ(offsetof(bps_header, pagelsn), 10u);
    EXPECT_EQ(offsetof(bps_header, pagenumber), 16u);
    EXPECT_EQ(offsetof(bps_header, filetoken), 20u);
    EXPECT_EQ(offsetof(bps_header, filetype), 22u);
    EXPECT_EQ(offsetof(bps_header, flag), 23u);
    EXPECT_EQ(offsetof(bps_header, signature), 24u);
    EXPECT_EQ(offsetof(dms_pagehdr, free_blk_ptr), 10u);
    EXPECT_EQ(offsetof(dms_pagehdr, youngest_tid), 12u);
    EXPECT_EQ(offsetof(dms_dfh_rec, page_count), 4u);
    EXPECT_EQ(offsetof(dms_tdir_rec, metaflg), 6u);
    EXPECT_EQ(offsetof(dms_tdir_rec, metatok), 8u);
    EXPECT_EQ(offsetof(dms_tdir_rec, recid), 12u);
    // From 18 up to file_lsn at 4018 there are 4000 bytes: two bits for each of the 16000 pages a
    // map page covers.
    EXPECT_EQ(offsetof(SQLI_FRPGMAP, bit_map), 18u);
    EXPECT_EQ(offsetof(SQLI_FRPGMAP, file_lsn), 4018u);
    EXPECT_EQ(offsetof(SQLI_NODEHDR, free_sp_ptr), 14u);
    EXPECT_EQ(offsetof(SQLI_NODEHDR, node_type), 19u);
    EXPECT_EQ(offsetof(SQLI_NODEHDR, nxt_leaf), 22u);
    EXPECT_EQ(offsetof(SQLI_ROOTVCTR, first_leaf), 10u);
    EXPECT_EQ(offsetof(SQLI_ROOTVCTR, index_def), 22u);
    EXPECT_EQ(offsetof(SQLI_KEYPART, order), 7u);
    // The offset is odd, so the root vector's wider fields lie unaligned in the page and cannot be
    // read through a plain pointer cast.
    EXPECT_EQ(rootvctr_offset, 81u);
    EXPECT_EQ(blk_offset, 70u);
    // Counted from blk_offset this ends where the tail begins: 70 + 4020 = 4090.
    EXPECT_EQ(psize, 4020);
}

TEST(Formats, HeaderDecodesLittleEndian) {
    page pg;
    // Neighbouring bytes differ within the wider fields, so a swapped order shows: C8 0F must read
    // as 0x0FC8, which is 4040, and the LSN bytes 1 to 6 split into a 16-bit p1 and a 32-bit p2.
    const std::uint8_t head[28] = {0x32, 0, 0xC8, 0x0F, 0, 0, 0, 0, 0x00, 0x01, 1, 2, 3, 4, 5, 6,
                                   0x45, 0x23, 0x01, 0, 7, 0, 1, 0x02, 0x78, 0x56, 0x34, 0x12};
    std::memcpy(pg.data(), head, sizeof head);
    auto h = pg.header();
    EXPECT_EQ(h.begoff, 50);
    EXPECT_EQ(h.datlen, 4040);
    EXPECT_EQ(h.revnum, revnum_standard);
    EXPECT_EQ(h.pagelsn.lsnword(0), 0x0201);
    EXPECT_EQ(h.pagelsn.p1(), 0x0201);
    EXPECT_EQ(h.pagelsn.p2(), 0x06050403u);
    EXPECT_EQ(h.pagenumber, 0x12345u);
    EXPECT_EQ(h.filetoken, 7);
    EXPECT_EQ(h.filetype, ft_index);
    EXPECT_EQ(h.flag, pf_signature);
    EXPECT_EQ(h.signature, 0x12345678u);
}

// The form of the tail is told by its first word. Zero there is not the 0xFFFF marker, so the six
// tail bytes are an LSN, which must equal the one in the header.
TEST(PageTail, ZeroPageIsLsnFormAndMatches) {
    page pg;
    EXPECT_FALSE(tail_is_checksum(pg.bytes));
    auto h = pg.header();
    EXPECT_TRUE(h.pagelsn.is_zero());
    EXPECT_EQ(load<lsn_id>(pg.bytes, tail_offset), h.pagelsn);
}

TEST(PageTail, ChecksumCases) {
    page pg;
    // Words XOR to 0x1234 once the 0xFFFF marker is counted: put 0x1234 ^ 0xFFFF somewhere.
    store_u16(pg.bytes, tail_offset, 0xFFFF);
    // The value stored is 0xEDCB; with the rest of the page zero, 0xFFFF ^ 0xEDCB leaves 0x1234.
    store_u16(pg.bytes, 100, 0x1234 ^ 0xFFFF);
    EXPECT_TRUE(tail_is_checksum(pg.bytes));
    EXPECT_EQ(page_checksum(pg.bytes), 0x1234);
    std::memcpy(pg.data() + checksum_offset, "\x34\x12\x00\x00", 4);
    EXPECT_TRUE(checksum_ok(pg.bytes));
    // High 16 bits not zero never match.
    std::memcpy(pg.data() + checksum_offset, "\x34\x12\x01\x00", 4);
    EXPECT_FALSE(checksum_ok(pg.bytes));
    // The checksum field itself is not part of the sum.
    set_checksum_tail(pg.bytes);
    EXPECT_TRUE(checksum_ok(pg.bytes));
    // One flipped bit flips the same bit of the sum, so the stored value no longer agrees.
    pg.bytes[200] ^= 0x01;
    EXPECT_FALSE(checksum_ok(pg.bytes));
}

TEST(PageTail, ChecksumIsTheXorOfEveryWordUpToTheTail) {
    // Each byte from 0 to 4091 counts, in its place in its word; 4092 on does not.
    std::mt19937 rng(3);
    // The fixed seed gives the same page on each run, so a failure can be repeated.
    page pg;
    for (auto& b : pg.bytes) b = std::uint8_t(rng());
    // 4092 is not a multiple of eight, so a sum taken eight bytes at a time would have 4088 to
    // 4091 left over; the positions crowd around that end.
    for (std::size_t at : {std::size_t(0), std::size_t(1), std::size_t(2047), std::size_t(4087), std::size_t(4088),
                           std::size_t(4089), std::size_t(4090), std::size_t(4091), std::size_t(4092), std::size_t(4095)}) {
        // The changes add up from one position to the next, so the expected sum is worked out
        // afresh each time.
        pg.bytes[at] ^= 0x5A;
        std::uint16_t want = 0;
        for (std::size_t off = 0; off <= tail_offset; off += 2) want ^= std::uint16_t(pg.bytes[off] | pg.bytes[off + 1] << 8);
        EXPECT_EQ(page_checksum(pg.bytes), want) << "byte " << at;
    }
}

TEST(PageTail, AllOnesLsnReadsAsChecksumFormAndNeverMatches) {
    page pg;
    auto h = pg.header();
    h.begoff = page_begoff;
    h.datlen = page_datlen;
    h.pagelsn = lsn_salvaged;
    pg.set_header(h);
    // The tail is filled from the LSN in the page's header, so set_header has to come first: h is
    // only a copy. The six 0xFF bytes then read as the marker followed by a 32-bit checksum of all
    // ones, which a 16-bit sum cannot equal.
    set_lsn_tail(pg.bytes);
    EXPECT_TRUE(tail_is_checksum(pg.bytes));
    EXPECT_EQ(stored_checksum(pg.bytes), 0xFFFFFFFFu);
    EXPECT_FALSE(checksum_ok(pg.bytes));
}

TEST(RecordIdentifier, PacksPageLowAndSlotHigh) {
    // The table description's record is slot 3 of page 0, that is 0x03000000.
    EXPECT_EQ(make_rid(0, 3), tdesc_rid0);
    EXPECT_EQ(make_rid(0x12345, 7), 0x07012345u);
    EXPECT_EQ(rid_page(0x07012345u), 0x12345u);
    EXPECT_EQ(rid_slot(0x07012345u), 7u);
    EXPECT_EQ(make_rid(0x1FFFFFF, 0x1FF), 0xFFFFFFFFu);  // fields are cut to 24 and 8 bits
}

TEST(DataPage, RecordOffsetBounds) {
    // Three slots at two bytes each take the first six bytes, so no record can start below 6.
    EXPECT_EQ(lowest_rec_offset(3), 6u);
    EXPECT_EQ(highest_rec_offset(), 4012u);
    EXPECT_FALSE(slot_has_record(slot_free));
    EXPECT_FALSE(slot_has_record(slot_discarded));
    EXPECT_TRUE(slot_has_record(6));
    EXPECT_TRUE(is_fscr_page(500));
    EXPECT_TRUE(is_fscr_page(1000));
    // Page 0 is a multiple of 500 too, but is excluded.
    EXPECT_FALSE(is_fscr_page(0));
    EXPECT_FALSE(is_fscr_page(501));
}

col_desc column(std::uint16_t type, std::int16_t clen, std::uint16_t nullable = col_not_nullable) {
    col_desc c{};
    c.type = type;
    c.length.set_clen(clen);
    c.nullable = nullable;
    return c;
}

// Precision and scale go into the length field in place of a character length. These columns are
// nullable, yet the sizes expected of them below do not count the null indicator.
col_desc decimal_column(std::uint8_t m, std::uint8_t n) {
    col_desc c{};
    c.type = ct_decimal;
    c.length.set_dlen(m, n);
    c.nullable = col_nullable;
    return c;
}

// A packed decimal takes precision / 2 + 1 bytes, so 5 digits need 3 and 31 need 16. Variable
// types have a fixed size of 4 whatever their length, since the row's fixed area holds only the
// value's offset and length.
TEST(ColumnTypes, LengthsAndFixedSizes) {
    struct Case {
        col_desc c;
        bool valid;
        int fixed;
    } cases[] = {
        {column(ct_smallint, 2), true, 2},      {column(ct_integer, 4), true, 4},
        {column(ct_integer, 5), false, 5},      {column(ct_float, 8), true, 8},
        {column(ct_char, 254), true, 254},      {column(ct_char, 0), false, 0},
        {column(ct_char, -3), false, -3},       {column(ct_varchar, 4000), true, 4},
        {column(ct_varchar, 4001), false, 4},   {column(ct_longvarchar, 32700), true, 4},
        {column(ct_longvargraphic, 100), false, 4}, {column(ct_date, 4), true, 4},
        {column(ct_time, 3), true, 3},          {column(ct_timestamp, 10), true, 10},
        {column(ct_graphic, 1), true, 1},       {decimal_column(5, 2), true, 3},
        {decimal_column(31, 0), true, 16},      {decimal_column(32, 0), false, 17},
        {decimal_column(5, 6), false, 3},       {decimal_column(0, 0), false, 1},
        {column(0x0300, 4), false, -1},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.c.type << " clen " << k.c.length.clen());
        EXPECT_EQ(valid_length(k.c), k.valid);
        // The size is computed even for a length that is not valid: a char of -3 gives -3 and an
        // unknown type -1. Either would become huge if cast to an unsigned size, so validity has
        // to be checked separately.
        EXPECT_EQ(fixed_value_size(k.c), k.fixed);
    }
}

TEST(ColumnValues, DateTimeTimestampValidity) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool valid;
    };
    // Each nibble is a decimal digit, two bytes of year, then month and day. The century rule
    // holds: 29 February passes in 2000 and fails in 1900. Day 00 is accepted, month 00 is not.
    const Case dates[] = {
        {{0x19, 0x92, 0x07, 0x04}, true},  {{0x20, 0x00, 0x02, 0x29}, true},
        {{0x19, 0x96, 0x02, 0x29}, true},  {{0x19, 0x00, 0x02, 0x29}, false},
        {{0x19, 0x99, 0x04, 0x31}, false}, {{0x19, 0x99, 0x04, 0x00}, true},
        {{0x00, 0x00, 0x01, 0x01}, true},  {{0x19, 0x9A, 0x01, 0x01}, false},
        {{0x19, 0x99, 0x13, 0x01}, false}, {{0x19, 0x99, 0x00, 0x01}, false},
    };
    for (const auto& c : dates) EXPECT_EQ(valid_date(c.bytes.data()), c.valid) << int(c.bytes[2]);
    // Hour 24 is accepted only as 24:00:00.
    const Case times[] = {
        {{0x24, 0x00, 0x00}, true},  {{0x24, 0x00, 0x01}, false}, {{0x23, 0x60, 0x00}, false},
        {{0x23, 0x59, 0x59}, true},  {{0x25, 0x00, 0x00}, false}, {{0x0A, 0x00, 0x00}, false},
    };
    for (const auto& c : times) EXPECT_EQ(valid_time(c.bytes.data()), c.valid);
    const std::uint8_t ts_ok[10] = {0x19, 0x92, 0x07, 0x04, 0x24, 0x30, 0x00, 0x99, 0x99, 0x99};
    EXPECT_TRUE(valid_timestamp(ts_ok));  // hour 24 with minute 30 passes
    const std::uint8_t ts_bad[10] = {0x19, 0x92, 0x02, 0x30, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_FALSE(valid_timestamp(ts_bad));
    // The date and time are good here; the F in the fraction alone makes it fail.
    const std::uint8_t ts_nibble[10] = {0x19, 0x92, 0x02, 0x01, 0x12, 0x00, 0x00, 0x00, 0x0F, 0x00};
    EXPECT_FALSE(valid_timestamp(ts_nibble));
}

TEST(ColumnValues, PackedDecimalValidity) {
    // Precision 5 fills five digit nibbles and the sign. Precision 4 takes the same three bytes,
    // with a spare zero nibble in front.
    const std::uint8_t pos[] = {0x12, 0x34, 0x5C}, neg[] = {0x12, 0x34, 0x5D}, nosign[] = {0x12, 0x34, 0x55},
                       baddigit[] = {0x1A, 0x34, 0x5C}, even_spare[] = {0x01, 0x23, 0x4C};
    EXPECT_TRUE(valid_decimal(pos, 5));
    EXPECT_TRUE(valid_decimal(neg, 5));
    EXPECT_FALSE(valid_decimal(nosign, 5));
    EXPECT_FALSE(valid_decimal(baddigit, 5));
    EXPECT_TRUE(valid_decimal(even_spare, 4));
    // The argument is the sign nibble alone, not the whole last byte.
    EXPECT_TRUE(decimal_negative(0xB));
    EXPECT_FALSE(decimal_negative(0xC));
}

TEST(FreePageMap, BitPositions) {
    // Map pages come every 16001 pages, each followed by the 16000 it describes.
    EXPECT_TRUE(is_fpm_page(0));
    EXPECT_TRUE(is_fpm_page(16001));
    EXPECT_TRUE(is_fpm_page(32002));
    EXPECT_FALSE(is_fpm_page(16000));
    // Four pages share a byte, highest bits first: page 16000 is in byte (16000 - 1) / 4 = 3999,
    // at remainder 3, hence the lowest two bits.
    auto last = fpm_bits_of(16000);
    EXPECT_EQ(last.byte, 3999u);
    EXPECT_EQ(last.used_mask | last.pend_mask, 0x03);
    auto first = fpm_bits_of(1);
    EXPECT_EQ(first.byte, 0u);
    EXPECT_EQ(first.used_mask, 0x80);
    EXPECT_EQ(first.pend_mask, 0x40);
    // Positions restart at each map page, which is itself position 0.
    EXPECT_EQ(fpm_position(16001 + 5), 5u);

    std::uint8_t map[4000] = {};
    map[2] = 0xFF;  // pages 9 to 12 used
    // The page count leaves out the map page, so with a count of 10, page 10 is still inside.
    EXPECT_TRUE(fpm_in_use(map, 10, 10));
    EXPECT_FALSE(fpm_in_use(map, 10, 11));  // beyond pagecnt, whatever its bits say
    EXPECT_TRUE(fpm_in_use(map, 10, 0));    // the map page itself
    map[0] = 0xC0;                          // page 1 pending deletion (and used)
    EXPECT_TRUE(fpm_in_use(map, 10, 1));
    EXPECT_FALSE(fpm_in_use(map, 10, 2));
}

TEST(KeyValues, DecodesTheFourForms) {
    // A nullable variable character key holding "AB": 02 00 41 42.
    const std::vector<std::uint8_t> rec = {0x02, 0x00, 0x41, 0x42, 0x09};
    key_value kv;
    ASSERT_TRUE(decode_key_value(column(ct_varchar, 10, col_nullable), rec, 0, kv));
    EXPECT_FALSE(kv.null);
    EXPECT_EQ(kv.data_off, 2u);
    EXPECT_EQ(kv.data_len, 2u);
    EXPECT_EQ(kv.total, 4u);
    // Not nullable: length byte then value.
    ASSERT_TRUE(decode_key_value(column(ct_varchar, 10), rec, 0, kv));
    // The same bytes now have a one-byte prefix: the length 2 takes in 00 41, and the value ends
    // one byte earlier.
    EXPECT_EQ(kv.data_off, 1u);
    EXPECT_EQ(kv.total, 3u);
    // A fixed nullable integer: indicator first.
    const std::vector<std::uint8_t> irec = {0x01, 1, 2, 3, 4};
    ASSERT_TRUE(decode_key_value(column(ct_integer, 4, col_nullable), irec, 0, kv));
    EXPECT_TRUE(kv.null);
    EXPECT_EQ(kv.null_ind, 1);
    // A null still takes its full width, one indicator and four bytes; a caller stepping to the
    // next key part relies on this total.
    EXPECT_EQ(kv.total, 5u);
    ASSERT_TRUE(decode_key_value(column(ct_integer, 4), irec, 1, kv));
    EXPECT_EQ(kv.total, 4u);
    // Values reaching past the record are refused; long types are not key types.
    EXPECT_FALSE(decode_key_value(column(ct_integer, 4), irec, 2, kv));
    const std::vector<std::uint8_t> longlen = {0x09, 0x00, 0x41};
    // The prefix claims nine bytes where one follows.
    EXPECT_FALSE(decode_key_value(column(ct_varchar, 10, col_nullable), longlen, 0, kv));
    EXPECT_FALSE(decode_key_value(column(ct_longvarchar, 32700), rec, 0, kv));
}

TEST(Bounds, FitsRejectsWraparound) {
    EXPECT_TRUE(fits(0, 4096, 4096));
    EXPECT_TRUE(fits(4096, 0, 4096));
    EXPECT_FALSE(fits(4095, 2, 4096));
    EXPECT_FALSE(fits(4097, 0, 4096));
    // A plain sum would wrap: 10 + (2^64 - 6) comes to 4, which looks to be inside 4096.
    EXPECT_FALSE(fits(10, ~std::uint64_t(0) - 5, 4096));
}
