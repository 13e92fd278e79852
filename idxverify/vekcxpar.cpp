// SPDX-License-Identifier: Apache-2.0
// The page walk with its checks made ahead on worker threads.
//
// The walk goes through the index file in batches. For a batch, the workers
// (and the program's own thread) take its pieces of 16 pages, the runs the
// one-thread walk reads at a time: each reads its piece by position into a
// buffer of its own and checks every page it read whole with a probe, today's
// check on a state of its own whose report routines only note that they would
// report. A page is clean when its probe reported nothing. Then the program's
// thread walks the batch in page order: a clean page is only counted, as the
// one-thread walk does with a page that passes; any other page (a fault, a
// page not read whole, the end of the file) is taken by `walk_page`, which
// reads and checks it again on the run's own state and reports as one thread
// does.
//
// A probe's verdict depends on the bytes of the file alone: the caches a
// check keeps (the free page maps, the root page) are found by page number
// and emptied when their read fails, so what earlier pages left in them only
// saves reads.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "vekidxverify.hpp"
#include "vekpool.hpp"
#include "vekrros2.hpp"

namespace vekcx {

using namespace vek;

namespace {

// A piece is a run of pages the one-thread walk reads at once.
constexpr std::size_t piece_pages = walk_pages::chunk_pages;
// A batch doubles from the first size to the last, so that a fault early in
// the file is reported after little work ahead and the threads meet seldom.
constexpr std::size_t first_batch_pages = 256;
constexpr std::size_t last_batch_pages = 4096;
static_assert(first_batch_pages % piece_pages == 0 && last_batch_pages % piece_pages == 0);

// A worker's state: a run of its own with its files in probe mode, and the
// buffer its pieces are read into.
struct prober {
    cx_run r;
    std::vector<page> buf = std::vector<page>(piece_pages);
};

// The probers, one for each thread of the pool; a piece takes one that is
// free (there is one for every piece at work).
class prober_set {
public:
    prober_set(const cx_run& run, int fd, unsigned threads) {
        for (unsigned i = 0; i < threads; ++i) {
            auto p = std::make_unique<prober>();
            p->r.f.probe_fd = fd;
            p->r.filetoken = run.filetoken;
            free_.push_back(p.get());
            all_.push_back(std::move(p));
        }
    }
    prober& take() {
        std::lock_guard<std::mutex> lock(m_);
        prober* p = free_.back();
        free_.pop_back();
        return *p;
    }
    void give_back(prober& p) {
        std::lock_guard<std::mutex> lock(m_);
        free_.push_back(&p);
    }

private:
    std::mutex m_;
    std::vector<std::unique_ptr<prober>> all_;
    std::vector<prober*> free_;
};

// Reads the `n` pages from `first` and sets clean[k] for each page the probe
// found clean; a page not read whole is not.
void probe_piece(prober& p, std::uint64_t first, std::size_t n, std::uint8_t* clean) {
    std::size_t got = 0;
    const std::int16_t rc = vek_read_at(p.r.f.probe_fd, page_offset(first), p.buf.data(), n * page_size, &got);
    if (rc != vek_ok && rc != vek_short_read) got = 0;
    const std::size_t whole = std::min(got / page_size, n);
    for (std::size_t k = 0; k < n; ++k)
        clean[k] = k < whole && probe_page(p.r, std::uint32_t(first + k), p.buf[k]) ? 1 : 0;
}

}  // namespace

void walk_index(cx_run& r) {
    const unsigned threads = check_threads();
    const int fd = threads > 1 ? fileno(r.f.index) : -1;
    if (fd < 0) {
        while (r.status == rc_ok) walk_page(r);
        return;
    }

    check_pool pool(threads);
    prober_set probers(r, fd, threads);
    std::vector<std::uint8_t> clean(last_batch_pages);
    std::uint64_t first = 0;  // the batch: its first page and its size
    std::size_t size = 0, next = first_batch_pages;
    while (r.status == rc_ok) {
        if (r.idxpage >= first + size) {
            first += size;
            size = next;
            next = std::min(2 * next, last_batch_pages);
            pool.run(size / piece_pages, [&](std::size_t i) {
                prober& p = probers.take();
                probe_piece(p, first + i * piece_pages, piece_pages, clean.data() + i * piece_pages);
                probers.give_back(p);
            });
        }
        // Page numbers are 32 bits: past the last one the walk goes on with
        // one thread.
        if (r.idxpage >= first && clean[r.idxpage - first]) {
            ++r.pagecnt;
            ++r.idxpage;
        } else {
            walk_page(r);
        }
    }
}

}  // namespace vekcx
