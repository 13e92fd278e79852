// SPDX-License-Identifier: Apache-2.0
// Index file pages: free page maps, node headers, root vectors with the index
// definition, the collated key directory and key records. The key parts and
// the key values of key records are in format/keys.hpp.
#pragma once

#include <cstdint>

#include "format/keys.hpp"
#include "format/page.hpp"
#include "format/row.hpp"

namespace vek {

#pragma pack(push, 1)

struct SQLI_VHDR {
    std::uint16_t length;
    std::uint8_t id[4];
};
static_assert(sizeof(SQLI_VHDR) == 6);

struct SQLI_FRPGMAP_HDR {
    SQLI_VHDR hdr;
    std::uint16_t pagecnt;
    std::uint16_t usedcnt;
    std::uint16_t pendcnt;
    tid_id youngest_tid;
};
static_assert(sizeof(SQLI_FRPGMAP_HDR) == 18);

struct SQLI_FRPGMAP {
    SQLI_FRPGMAP_HDR hdr;
    std::uint8_t bit_map[4000];
    lsn_id file_lsn;
    std::uint8_t reserved[8];
};
static_assert(sizeof(SQLI_FRPGMAP) == 4032);

struct SQLI_NODEHDR {
    std::uint16_t slot_count;
    std::uint16_t tot_free_sp;
    std::uint16_t pad1;
    std::uint16_t pad2;
    std::uint8_t pad3[6];
    std::uint16_t free_sp_ptr;
    std::uint8_t itoken[3];  // 24-bit root page number, least significant byte first
    std::uint8_t node_type;
    std::uint16_t tree_lvl;
    std::uint32_t nxt_leaf;
    std::uint8_t resv[5];

    std::uint32_t index_token() const { return itoken[0] | itoken[1] << 8 | std::uint32_t(itoken[2]) << 16; }
    void set_index_token(std::uint32_t t) {
        itoken[0] = std::uint8_t(t), itoken[1] = std::uint8_t(t >> 8), itoken[2] = std::uint8_t(t >> 16);
    }
};
static_assert(sizeof(SQLI_NODEHDR) == 31);

struct SQLI_INDEXDEF {
    std::uint8_t unique;
    std::uint8_t numkeys;
    SQLI_KEYPART keyparts[16];
};
static_assert(sizeof(SQLI_INDEXDEF) == 130);

// The root vector; its `hdr.length` covers the fixed part and the part of
// `index_def` in use (2 + 8 x numkeys bytes).
struct SQLI_ROOTVCTR {
    SQLI_VHDR hdr;
    std::uint16_t minkey;
    std::uint16_t key_len;
    std::uint32_t first_leaf;
    std::uint8_t resv[8];
    SQLI_INDEXDEF index_def;
};
static_assert(sizeof(SQLI_ROOTVCTR) == 152);

// The fixed part of the collated key directory; `entries` 16-bit key record
// offsets (`key_rec_ptr`) follow.
struct SQLI_CKDIR {
    SQLI_VHDR hdr;
    std::uint16_t entries;
    std::uint8_t dummy_hi_key;
    std::uint8_t resv[3];
};
static_assert(sizeof(SQLI_CKDIR) == 12);

struct SQLI_RECHDR {
    std::uint16_t rec_length;
};
static_assert(sizeof(SQLI_RECHDR) == 2);

// Leaf record data: the row's record identifier.
struct SQLI_LKDT {
    std::uint32_t tbl_rid;
};
static_assert(sizeof(SQLI_LKDT) == 4);

#pragma pack(pop)

// Places in an index page.
inline constexpr std::size_t idx_struct_offset = page_begoff;                              // 50
inline constexpr std::size_t rootvctr_offset = idx_struct_offset + sizeof(SQLI_NODEHDR);  // 81
inline constexpr std::size_t rootvctr_fixed_size = 22;  // SQLI_ROOTVCTR before `index_def`
inline constexpr std::uint16_t rootvctr_min_length = 32, rootvctr_max_length = 152;
inline constexpr std::uint16_t ckdir_max_length = 4089;
inline constexpr std::uint16_t key_rec_max_length = 4089;
inline constexpr std::size_t key_rec_end_limit = 4090;  // key records end at or before this byte
inline constexpr std::uint16_t dummy_hi_key_length = 6;
inline constexpr std::uint16_t max_tree_lvl = 8;
inline constexpr std::uint16_t max_key_len = 255;
inline constexpr int max_numkeys = 16;

// Node types.
inline constexpr std::uint8_t nt_root_bit = 0x01, nt_leaf_bit = 0x04;
inline constexpr std::uint8_t nt_root_leaf = 13;
constexpr bool valid_node_type(std::uint8_t t) {
    return t == 1 || t == 2 || t == 4 || t == 8 || t == 12 || t == 13;
}

// Bytes of a root vector with `numkeys` key parts.
constexpr std::uint16_t rootvctr_length(int numkeys) { return std::uint16_t(rootvctr_fixed_size + 2 + 8 * numkeys); }

// --- free page maps --------------------------------------------------------

inline constexpr std::uint32_t fpm_group = 16001;  // a map page and the 16000 pages it covers
inline constexpr std::uint16_t fpm_max_pagecnt = 16000;
inline constexpr std::uint16_t fpm_min_length = 4000, fpm_max_length = 4040;

constexpr bool is_fpm_page(std::uint64_t n) { return n % fpm_group == 0; }
constexpr std::uint64_t fpm_page_of(std::uint64_t n) { return n - n % fpm_group; }
// Position j (0 for the map page, 1..16000 for the covered pages) in the group.
constexpr std::uint32_t fpm_position(std::uint64_t n) { return std::uint32_t(n % fpm_group); }

// Where the two bits of covered page j (1..16000) lie in `bit_map`.
struct fpm_bits {
    std::uint32_t byte;
    std::uint8_t used_mask;
    std::uint8_t pend_mask;
};
constexpr fpm_bits fpm_bits_of(std::uint32_t j) {
    const unsigned s = 2 * ((j - 1) % 4);
    return {(j - 1) / 4, std::uint8_t(0x80u >> s), std::uint8_t(0x40u >> s)};
}

// True when covered page j is in use under a map with `pagecnt` pages.
inline bool fpm_in_use(const std::uint8_t* bit_map, std::uint16_t pagecnt, std::uint32_t j) {
    if (j == 0) return true;
    if (j > pagecnt || j > fpm_max_pagecnt) return false;
    auto b = fpm_bits_of(j);
    return (bit_map[b.byte] & b.used_mask) != 0;
}

}  // namespace vek
