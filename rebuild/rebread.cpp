// SPDX-License-Identifier: Apache-2.0
// Page access: every page is read by its position in one call, and pages the
// run takes in order come several to a read. Writes keep their own
// positioning, one page at a time, in the order the run makes them.
#include <algorithm>
#include <memory>

#include "vekrebuild.hpp"

namespace reb {

using namespace vek;

// An array of pages in page-aligned storage leaves every page on a boundary.
static_assert(sizeof(page) == page_size && alignof(page) == 1);

std::int16_t read_page(vek_fh fh, std::uint64_t pg, page& buf) {
    std::size_t got = 0;
    return vek_read_at(fh, page_offset(pg), buf.data(), page_size, &got);
}

std::int16_t write_page(vek_fh fh, std::uint64_t pg, const page& buf) {
    std::uint64_t pos = 0;
    if (std::int16_t rc = vek_chg_rw_ptr(fh, std::int64_t(page_offset(pg)), &pos)) return rc;
    std::uint16_t done = 0;
    return vek_write_file(fh, buf.data(), std::uint16_t(page_size), 0, &done);
}

// The services' allocator places a block of a page or more on a page
// boundary (vek_alloc_buf does the same, for blocks of less than 64 KiB).
page_block::page_block(std::size_t pages) {
    if (pages == 0) return;
    storage_ = os().alloc(pages * sizeof(page));
    if (!storage_) return;
    pages_ = static_cast<page*>(storage_);
    std::uninitialized_value_construct_n(pages_, pages);
    count_ = pages;
}

page_block::~page_block() {
    if (storage_) os().release(storage_);
}

run_reader::run_reader(vek_fh fh, std::uint64_t end) : fh_(fh), end_(end), block_(run_pages) {}

page* run_reader::take(std::uint64_t pg, std::uint64_t span, page& alone) {
    if (count_ != 0 && pg == next_ && pg - first_ < count_) {
        ++next_;
        return &block_[pg - first_];
    }
    count_ = 0;
    std::uint64_t n = pg < end_ ? std::min<std::uint64_t>({span, block_.size(), end_ - pg}) : 0;
    if (pg >= alone_from_ && pg < alone_until_) n = 0;
    if (n > 1) {
        std::size_t got = 0;
        if (vek_read_at(fh_, page_offset(pg), block_.storage(), n * page_size, &got) == 0) {
            first_ = pg;
            count_ = n;
            next_ = pg + 1;
            return &block_[0];
        }
        alone_from_ = pg;
        alone_until_ = pg + n;
    }
    return read_page(fh_, pg, alone) == 0 ? &alone : nullptr;
}

const page* run_reader::held(std::uint64_t pg) {
    if (count_ != 0 && pg >= next_ && pg - first_ < count_) return &block_[pg - first_];
    return nullptr;
}

}  // namespace reb
