// SPDX-License-Identifier: Apache-2.0
// The 4096-byte page shared by every storage file: the page header
// `bps_header`, the log sequence number, and the two forms of the page tail.
#pragma once

#include <array>
#include <cstdint>

#include "format/bytes.hpp"

namespace vek {

inline constexpr std::size_t page_size = 4096;
inline constexpr std::uint16_t page_begoff = 50;     // required `begoff`
inline constexpr std::uint16_t page_datlen = 4040;   // required `datlen`
inline constexpr std::size_t tail_offset = 4090;     // fixed place of the tail word
inline constexpr std::uint16_t tail_checksum_marker = 0xFFFF;
inline constexpr std::size_t checksum_offset = 4092;

inline constexpr std::uint16_t revnum_standard = 0x0100;
inline constexpr std::uint16_t revnum_alternative = 0xD100;

// `filetype` codes.
inline constexpr std::uint8_t ft_data = 0x00, ft_index = 0x01, ft_long = 0x02, ft_temp_data = 0x80,
                              ft_temp_index = 0x81, ft_temp_long = 0x82;
// `flag` bits.
inline constexpr std::uint8_t pf_signature = 0x02, pf_checksum_invalid = 0x04;

// Byte offset of page `n` in its file, in 64 bits.
constexpr std::uint64_t page_offset(std::uint64_t n) { return n * page_size; }

#pragma pack(push, 1)

// Log sequence number: six bytes, also seen as three 16-bit words (`lsnword`)
// or as `p1` (16 bits) followed by `p2` (32 bits).
struct lsn_id {
    std::uint8_t lsn[6];

    std::uint16_t lsnword(int i) const { return load_u16(lsn + 2 * i); }
    std::uint16_t p1() const { return load_u16(lsn); }
    std::uint32_t p2() const { return load_u32(lsn + 2); }
    bool is_zero() const {
        for (auto b : lsn)
            if (b) return false;
        return true;
    }
    friend bool operator==(const lsn_id& a, const lsn_id& b) {
        for (int i = 0; i < 6; ++i)
            if (a.lsn[i] != b.lsn[i]) return false;
        return true;
    }
};
static_assert(sizeof(lsn_id) == 6);

// Transaction identifier: the same shape as `lsn_id`.
struct tid_id {
    std::uint8_t tid[6];

    std::uint16_t tidword(int i) const { return load_u16(tid + 2 * i); }
    std::uint16_t p1() const { return load_u16(tid); }
    std::uint32_t p2() const { return load_u32(tid + 2); }
};
static_assert(sizeof(tid_id) == 6);

// The 28 bytes that open every page.
struct bps_header {
    std::uint16_t begoff;
    std::uint16_t datlen;
    std::uint16_t pagebinx;
    std::uint16_t pagersvd;
    std::uint16_t revnum;
    lsn_id pagelsn;
    std::uint32_t pagenumber;
    std::uint16_t filetoken;
    std::uint8_t filetype;
    std::uint8_t flag;
    std::uint32_t signature;
};
static_assert(sizeof(bps_header) == 28);

#pragma pack(pop)

// The fixed log sequence numbers.
inline constexpr lsn_id lsn_zero{{0, 0, 0, 0, 0, 0}};
inline constexpr lsn_id lsn_emptied{{0, 0, 0, 0, 1, 0}};     // stamped on a page emptied by repair
inline constexpr lsn_id lsn_salvaged{{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};  // repaired keeping records

// A page image, viewed as raw bytes or through its header.
struct page {
    std::array<std::uint8_t, page_size> bytes{};

    std::uint8_t* data() { return bytes.data(); }
    const std::uint8_t* data() const { return bytes.data(); }
    bps_header header() const { return load<bps_header>(bytes, 0); }
    void set_header(const bps_header& h) { store(std::span(bytes), 0, h); }
};

inline bps_header page_header(cbytes pg) { return load<bps_header>(pg, 0); }
inline void set_page_header(bytes pg, const bps_header& h) { store(pg, 0, h); }

// The tail is in checksum form when the word at byte 4090 is 0xFFFF.
inline bool tail_is_checksum(cbytes pg) { return load_u16(pg, tail_offset) == tail_checksum_marker; }

// XOR of the 2046 little-endian words at offsets 0 .. 4090.
inline std::uint16_t page_checksum(cbytes pg) {
    if (pg.size() < page_size) std::abort();
    // Taken eight bytes at a time, four such at once, and folded: the XOR of
    // the four words of a 64-bit word is the XOR of those words. The first
    // 4088 bytes are 127 times 32 and 24; the last two words come alone.
    std::uint64_t w[4] = {};
    std::size_t off = 0;
    for (; off + 32 <= tail_offset - 2; off += 32)
        for (int i = 0; i < 4; ++i) w[i] ^= load_u64(pg.data() + off + 8 * std::size_t(i));
    for (; off < tail_offset - 2; off += 8) w[0] ^= load_u64(pg.data() + off);
    const std::uint64_t all = w[0] ^ w[1] ^ w[2] ^ w[3];
    std::uint16_t x = std::uint16_t(all ^ all >> 16 ^ all >> 32 ^ all >> 48);
    x ^= load_u16(pg.data() + tail_offset - 2);
    x ^= load_u16(pg.data() + tail_offset);
    return x;
}

// Stored checksum value (32 bits at byte 4092).
inline std::uint32_t stored_checksum(cbytes pg) { return load_u32(pg, checksum_offset); }

// True when the checksum-form tail matches the page.
inline bool checksum_ok(cbytes pg) { return stored_checksum(pg) == std::uint32_t(page_checksum(pg)); }

// Writes the checksum form of the tail: the marker and the checksum.
inline void set_checksum_tail(bytes pg) {
    store_u16(pg, tail_offset, tail_checksum_marker);
    store_u32(pg, checksum_offset, page_checksum(pg));
}

// Writes the log sequence number form of the tail: a copy of `pagelsn` at
// `begoff` + `datlen` (which must lie within the page).
inline void set_lsn_tail(bytes pg) {
    auto h = page_header(pg);
    store(pg, std::size_t(h.begoff) + h.datlen, h.pagelsn);
}

}  // namespace vek
