// SPDX-License-Identifier: Apache-2.0
#include "rebfiles.hpp"

namespace rebtest {

using namespace vek;

namespace {

// The low byte of the page number goes into the log sequence number: page 2 gets 11 22 33 44 02
// 01, and page 256 would repeat page 0's.
data_page new_data_page(std::uint32_t n, std::uint16_t token) {
    return data_page({n, token, ft_data, lsn_id{{0x11, 0x22, 0x33, 0x44, std::uint8_t(n), 0x01}}}, free_space::gap);
}

}  // namespace

// Needs `n` of at least 1, since `at(0)` throws when there are no pages.
datafile::datafile(std::uint32_t n, std::uint32_t metatok, std::uint16_t token) {
    for (std::uint32_t i = 0; i < n; ++i) pages_.push_back(new_data_page(i, token));
    auto& p0 = pages_.at(0);
    // The header control record holds the page count and letters; the free
    // space control record and the description only letters.
    bytes_t dfh = filler_record(rt_control, dfh_rec_length);
    store_u32(std::span(dfh), offsetof(dms_dfh_rec, page_count), n);
    p0.add(dfh);
    p0.add(filler_record(rt_control, fscr_rec_length));
    p0.add(tdir_record(1, 1, metatok, {tdesc_rid0}));
    p0.add(filler_record(rt_user, 16));
}

std::uint32_t datafile::add_record(std::uint32_t pg, std::uint8_t rec_type, std::uint16_t len) {
    auto& p = pages_.at(pg);
    // Read before the add, because the new record takes the next slot: on a page with two slots it
    // gets slot 2.
    const std::uint16_t slot = p.slot_count();
    p.add(filler_record(rec_type, len));
    return make_rid(pg, slot);
}

std::uint32_t datafile::add_pointer(std::uint32_t pg, std::uint32_t target) {
    auto& p = pages_.at(pg);
    const std::uint16_t slot = p.slot_count();
    p.add(pointer_record(target));
    return make_rid(pg, slot);
}

// Changes only the slot entry, so the identifier can still be put in an index as a lost row's.
void datafile::discard(std::uint32_t rid) { set_slot(rid, slot_discarded); }

void datafile::set_slot(std::uint32_t rid, std::uint16_t entry) {
    set_slot_entry(pages_.at(rid_page(rid)).bytes, rid_slot(rid), entry);
}

}  // namespace rebtest
