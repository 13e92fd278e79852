// SPDX-License-Identifier: Apache-2.0
// Damaged-page triage: which rows are lost, and which pointer records lead to
// lost rows. The lists keep their order (the rebuild and the report follow
// it); the membership questions are answered by hashed sets.
#include <new>

#include "rebmsg.hpp"
#include "vekrebuild.hpp"

namespace reb {

using namespace vek;

namespace {

// A slot entry names a record with a record identifier in it only when it
// leaves room for the record header and the identifier.
constexpr std::int16_t max_ptr_entry = std::int16_t(highest_rec_offset());

std::uint16_t page_slot_count(const page& pg) { return load_u16(cbytes(pg.bytes), pagehdr_offset); }

std::int16_t append_unmatch(unmatch_list& unm, std::uint32_t unm_rid, std::uint32_t over_rid) {
    try {
        unm.nodes.push_back({unm_rid, over_rid});
        unm.set.insert(unm_rid);
    } catch (const std::bad_alloc&) {
        return st_memory;
    }
    return 0;
}

std::int16_t append_unrecover(unrecover_list& unr, std::uint32_t rid) {
    try {
        unr.rid.push_back(rid);
        unr.set.insert(rid);
    } catch (const std::bad_alloc&) {
        return st_memory;
    }
    return 0;
}

// A pointer record in slot `s` whose overflow record lies on a damaged page
// joins the pointer list.
std::int16_t check_pointer(std::uint32_t pg, std::uint32_t s, const page& page, const depary& errpg,
                           unmatch_list& unm) {
    const cbytes b(page.bytes);
    const std::int16_t entry = std::int16_t(slot_entry(b, s));
    if (entry <= 0 || entry > max_ptr_entry) return 0;
    const std::size_t rec = record_offset(std::uint16_t(entry));
    if (b[rec] != rt_pointer) return 0;
    const std::uint32_t over_rid = load_u32(b, rec + sizeof(dms_rechdr));
    if (!ver_page(errpg, rid_page(over_rid))) return 0;
    return append_unmatch(unm, make_rid(pg, s), over_rid);
}

}  // namespace

bool ver_page(const depary& errpg, std::uint32_t pageno) { return errpg.first.count(pageno) != 0; }

std::int16_t handle_good(std::uint32_t pg, const page& page, const depary& errpg, unmatch_list& unm) {
    const std::uint16_t count = page_slot_count(page);
    for (std::uint32_t s = 0; s < count && s < slot_loop_limit; ++s)
        if (std::int16_t rc = check_pointer(pg, s, page, errpg, unm)) return rc;
    return 0;
}

std::int16_t handle_bad(std::uint32_t pg, const page& page, depary& errpg, unrecover_list& unr,
                        unmatch_list& unm) {
    const std::uint16_t count = page_slot_count(page);
    if (auto it = errpg.first.find(pg); it != errpg.first.end()) errpg.slot_count[it->second] = count;
    for (std::uint32_t s = 0; s < count && s < slot_loop_limit; ++s) {
        const std::uint16_t entry = slot_entry(cbytes(page.bytes), s);
        if (entry == slot_discarded) {
            if (std::int16_t rc = append_unrecover(unr, make_rid(pg, s))) return rc;
        } else if (entry == slot_free) {
            try {
                unr.freed.insert(make_rid(pg, s));
            } catch (const std::bad_alloc&) {
                return st_memory;
            }
        } else if (std::int16_t rc = check_pointer(pg, s, page, errpg, unm)) {
            return rc;
        }
    }
    return 0;
}

void filter_UnMatch(const unrecover_list& unr, unmatch_list& unm, const depary& errpg) {
    std::size_t kept = 0;
    for (const auto& n : unm.nodes) {
        if (out_page(errpg, n.over_rid) || unr.set.count(n.over_rid) || unr.freed.count(n.over_rid))
            unm.nodes[kept++] = n;
        else
            unm.set.erase(n.unm_rid);  // each pointer record's identifier is listed once
    }
    unm.nodes.resize(kept);
}

bool out_page(const depary& errpg, std::uint32_t temp_rid) {
    auto it = errpg.first.find(rid_page(temp_rid));
    if (it == errpg.first.end()) return false;
    return errpg.slot_count[it->second] <= rid_slot(temp_rid);
}

bool ver_rec(std::uint32_t rid, const unrecover_list& unr, const unmatch_list& unm) {
    return unr.set.count(rid) != 0 || unr.freed.count(rid) != 0 || unm.set.count(rid) != 0;
}

bool desc_lost(const depary& errpg, const unrecover_list& unr, const unmatch_list& unm) {
    // Free slots count for nothing here: slot 3 of page 0 may be free (the
    // table has no description on page 0), and a free slot a pointer record
    // names was free before any rebuild, since a table whose description is
    // lost is never rebuilt.
    auto lost = [&](std::uint32_t rid) { return out_page(errpg, rid) || unr.set.count(rid) != 0; };
    if (lost(tdesc_rid)) return true;
    for (const auto& n : unm.nodes)
        if (n.unm_rid == tdesc_rid && lost(n.over_rid)) return true;
    return false;
}

}  // namespace reb
