// SPDX-License-Identifier: Apache-2.0
// The page loop on worker threads. The workers read the chunks of a batch
// by position, each into a buffer of its own, and probe every page: the
// page's own checks run in probe mode (ps_probe), which stops at the first
// thing they would report, correct, repair, write or change in the run's
// state. The program's thread then goes through the batch chunk by chunk as
// the one-thread loop does. A chunk whose pages the probes all found clean,
// with no deferred page waiting before it, is counted: that is all the
// one-thread loop does with it. Every other chunk (one with a page that is
// not clean, one the workers could not read whole, the chunk after a
// deferred page) is read and validated exactly as the one-thread loop reads
// and validates it, so that its reports, corrections, repairs, writes and a
// failing read come where and as they come on one thread. Reading ahead
// changes no file.
#include <mutex>
#include <vector>

#include "vekpool.hpp"
#include "vekscan.hpp"

namespace vekscan {

namespace {

// One chunk buffer for each thread that probes at once.
class probe_buffers {
public:
    probe_buffers() = default;
    probe_buffers(const probe_buffers&) = delete;
    probe_buffers& operator=(const probe_buffers&) = delete;
    ~probe_buffers() {
        for (std::uint8_t* b : all_) vek::vek_free_buf(b);
    }

    bool allocate(unsigned n) {
        all_.reserve(n);
        for (unsigned i = 0; i < n; ++i) {
            std::uint8_t* b = nullptr;
            if (vek::vek_alloc_buf(chunk_bytes, &b)) return false;
            all_.push_back(b);
        }
        free_ = all_;
        return true;
    }
    // A free buffer: there is one for each thread of the pool.
    std::uint8_t* take() {
        std::lock_guard<std::mutex> lock(m_);
        std::uint8_t* b = free_.back();
        free_.pop_back();
        return b;
    }
    void give(std::uint8_t* b) {
        std::lock_guard<std::mutex> lock(m_);
        free_.push_back(b);
    }

private:
    std::mutex m_;
    std::vector<std::uint8_t*> all_, free_;
};

// The workers' verdicts on the chunks of a batch: true when the chunk was
// read whole and every page of it passed its probe.
class batch_verdicts {
public:
    explicit batch_verdicts(probe_buffers& buffers) : buffers_(buffers) {}

    // Reads chunk `c` of the file (`pages` pages) by position and probes its
    // pages, for item `i` of the batch: a worker's part.
    void probe_chunk(std::size_t i, std::uint64_t c, std::uint32_t pages) {
        std::uint8_t* buf = buffers_.take();
        const std::size_t len = std::size_t(pages) * vek::page_size;
        std::size_t got = 0;
        const std::uint64_t first = c * chunk_pages;
        bool clean = vek::vek_read_at(glob.fh_dat, vek::page_offset(first), buf, len, &got) == 0 && got == len;
        for (std::uint32_t p = 0; clean && p < pages; ++p)
            clean = page_passes(page_span(buf + std::size_t(p) * vek::page_size), std::uint32_t(first + p));
        clean_[i] = clean;
        buffers_.give(buf);
    }
    bool clean(std::size_t i) const { return clean_[i]; }

private:
    probe_buffers& buffers_;
    bool clean_[max_batch_chunks] = {};
};

}  // namespace

std::uint64_t batch_size(std::uint64_t k) {
    std::uint64_t n = first_batch_chunks;
    for (; k > 0 && n < max_batch_chunks; --k) n *= 2;
    return n < max_batch_chunks ? n : max_batch_chunks;
}

bool scan_in_batches(unsigned threads, std::uint64_t chunks, std::uint32_t last_chunk_pages, std::int16_t& status) {
    probe_buffers buffers;
    if (!buffers.allocate(threads)) return false;
    batch_verdicts verdicts(buffers);
    vek::check_pool pool(threads);
    const auto pages_of = [&](std::uint64_t c) { return c + 1 == chunks ? last_chunk_pages : chunk_pages; };

    status = 0;
    int which = 1;
    std::int16_t r = 0;
    std::uint64_t first = 0;
    for (std::uint64_t k = 0; first < chunks && r >= 0; first += batch_size(k++)) {
        const std::size_t n = std::size_t(chunks - first < batch_size(k) ? chunks - first : batch_size(k));
        pool.run(n, [&](std::size_t i) { verdicts.probe_chunk(i, first + i, pages_of(first + i)); });
        for (std::size_t i = 0; i < n && r >= 0; ++i) {
            const std::uint32_t pages = pages_of(first + i);
            // The chunk buffers alternate as in the one-thread loop, so that
            // a chunk read never overwrites the deferred page before it.
            which ^= 1;
            if (verdicts.clean(i) && !(glob.b_status & bs_deferred)) {
                // What the one-thread loop does with pages without a fault: count them.
                glob.pnum += pages;
                continue;
            }
            if ((status = read_chunk(glob.buf[which], pages))) return true;
            r = validate_chunk(glob.buf[which], pages);
        }
    }
    return true;
}

}  // namespace vekscan
