// SPDX-License-Identifier: Apache-2.0
// Data pages: the data page header, the slot directory, the record header,
// the record types and the record identifier.
#pragma once

#include <cstdint>

#include "format/page.hpp"

namespace vek {

#pragma pack(push, 1)

// The fixed 20 bytes of the data page header, at `begoff`; the block follows.
struct dms_pagehdr {
    std::uint16_t slot_count;
    std::uint16_t tot_free_sp;
    std::uint16_t tot_resv_sp;
    std::uint16_t tot_resv_young;
    std::uint16_t max_rec_sz;
    std::uint16_t free_blk_ptr;
    tid_id youngest_tid;
    std::uint8_t rsvd[2];
};
static_assert(sizeof(dms_pagehdr) == 20);

// The 4 bytes that open every record.
struct dms_rechdr {
    std::uint8_t rec_type;
    std::uint8_t resv;
    std::uint16_t rec_length;
};
static_assert(sizeof(dms_rechdr) == 4);

#pragma pack(pop)

inline constexpr std::size_t pagehdr_offset = page_begoff;                       // 50
inline constexpr std::size_t blk_offset = pagehdr_offset + sizeof(dms_pagehdr);  // 70
inline constexpr std::uint16_t psize = page_datlen - sizeof(dms_pagehdr);        // 4020
inline constexpr std::uint16_t max_slot_count = 255;
inline constexpr std::uint16_t max_rec_sz_limit = 4018;
inline constexpr std::uint16_t max_free_blk_ptr = 4019;

// Slot directory markers.
inline constexpr std::uint16_t slot_free = 0xFFFF;       // the row was deleted
inline constexpr std::uint16_t slot_discarded = 0xFEFE;  // discarded by a repair: a lost row

// Record types.
inline constexpr std::uint8_t rt_user = 0, rt_control = 1, rt_pointer = 2, rt_overflow = 4;
inline constexpr std::uint16_t pointer_rec_length = 8;

// Record identifier: page number in the low 24 bits, slot in the high 8.
constexpr std::uint32_t rid_page(std::uint32_t rid) { return rid & 0x00FFFFFF; }
constexpr std::uint32_t rid_slot(std::uint32_t rid) { return rid >> 24; }
constexpr std::uint32_t make_rid(std::uint32_t page, std::uint32_t slot) {
    return (page & 0x00FFFFFF) | (slot & 0xFF) << 24;
}

// Lowest and highest record offsets (block offsets) for a slot count.
constexpr std::uint32_t lowest_rec_offset(std::uint32_t slot_count) { return 2 * slot_count; }
constexpr std::uint32_t highest_rec_offset(std::uint32_t block_size = psize) { return block_size - 8; }

inline dms_pagehdr data_page_header(cbytes pg) { return load<dms_pagehdr>(pg, pagehdr_offset); }
inline void set_data_page_header(bytes pg, const dms_pagehdr& h) { store(pg, pagehdr_offset, h); }

// Page byte offset of slot entry `s` of the directory.
constexpr std::size_t slot_entry_offset(std::uint32_t s) { return blk_offset + 2 * std::size_t(s); }

// Slot entry `s`; the caller checks that the entry lies in the page.
inline std::uint16_t slot_entry(cbytes pg, std::uint32_t s) { return load_u16(pg, slot_entry_offset(s)); }
inline void set_slot_entry(bytes pg, std::uint32_t s, std::uint16_t v) { store_u16(pg, slot_entry_offset(s), v); }

// True when a slot entry holds a record offset (neither free nor discarded).
constexpr bool slot_has_record(std::uint16_t e) { return e != slot_free && e != slot_discarded; }

// Page byte offset of a record at block offset `e`.
constexpr std::size_t record_offset(std::uint16_t e) { return blk_offset + e; }

}  // namespace vek
