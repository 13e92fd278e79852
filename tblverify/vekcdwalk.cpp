// SPDX-License-Identifier: Apache-2.0
// The page walk. On one thread every page is read and checked in order. With
// worker threads the pages are also read and checked ahead of the walk, a
// piece of 16 pages at a time, by positional reads on the data file's
// descriptor (which leave the stream where it stands), each page on a
// worker's copy of the run state in probe mode, where a report is not
// written but ends the page's check. The walk goes through the pages in
// order as on one thread, except that a page the workers found clean is only
// counted: its check here would report nothing and change nothing but the
// counters and the scratch fields every check sets before it reads them.
// Every other page (one a worker could not read whole, the end of the file,
// a page with a fault or a notice) is read and checked here again by the
// same code, on the program's state, with its reports.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "vekchdx.hpp"
#include "vekpool.hpp"
#include "vekrros2.hpp"
#include "vektblverify.hpp"

namespace vektbl {

using namespace vek;

run_state probe_copy(const run_state& s) {
    run_state c;
    c.filetoken = s.filetoken;
    c.signature = s.signature;
    c.dtoken = s.dtoken;
    c.descread = s.descread;
    c.descrec = s.descrec;
    c.columns = s.columns;
    c.plan = s.plan;
    c.quick = s.quick;
    c.probe = true;
    return c;
}

bool page_found_clean(run_state& copy, std::uint32_t pagenum, const std::uint8_t* pg) {
    copy.datpage = pagenum;
    copy.pg = pg;
    copy.dumpsrc = pg;
    copy.status = 0;
    run_state* const own = cur;
    cur = &copy;
    bool clean = true;
    try {
        vekcdcpg();
    } catch (...) {
        clean = false;  // would_report, or in doubt: the walk checks the page itself
    }
    cur = own;
    return clean && copy.status == 0 && copy.errorfound == 0 && copy.uninitial == 0;
}

namespace {

// One page of the walk, read and checked on the program's state.
void walk_page() {
    vekcdnpg();
    if (g.status != -1) {
        vekcdcpg();
        ++g.pagecnt;
    }
    ++g.datpage;
}

// The pages checked ahead of the walk. Pieces of the file are taken in
// order, each read into a slot of a ring of `window_pieces` and its pages
// checked on the taker's copy of the run state. The threads of a check pool,
// run from a thread of their own, take pieces while the window has room; the
// walk takes the verdicts of the piece of the page it is at, and when they
// are not there yet takes and checks a piece itself (or else waits for it).
// A piece is only taken once the walk is done with the piece a window back,
// whose slot it takes over: the reads run at most a window ahead of the
// walk, and no thread waits for another but for room or the piece it needs.
class checks_ahead {
public:
    static constexpr std::uint32_t piece_pages = ahead_piece_pages;
    static constexpr std::uint32_t window_pieces = ahead_window_pieces;
    // Pieces whose pages all have 32-bit numbers.
    static constexpr std::uint32_t max_pieces = std::uint32_t((std::uint64_t(UINT32_MAX) + 1) / piece_pages);

    // `threads` in all: the walk's own and those of the pool.
    checks_ahead(unsigned threads, int fd)
        : fd_(fd),
          copies_(threads, probe_copy(g)),
          pool_(threads - 1),
          feeder_([this] { pool_.run(copies_.size() - 1, [this](std::size_t t) { produce(copies_[t]); }); }) {}

    ~checks_ahead() { stop(); }

    // Ends the reads and checks ahead, once the threads are done with the
    // pieces they hold. The walk then gets no verdict but "not clean".
    void stop() {
        if (!feeder_.joinable()) return;
        stop_.store(true);
        walked_.store(UINT32_MAX);  // wakes the threads that wait for room
        walked_.notify_all();
        feeder_.join();
    }

    checks_ahead(const checks_ahead&) = delete;
    checks_ahead& operator=(const checks_ahead&) = delete;

    // Whether page `p` was found clean, the walk being done with every page
    // before it.
    bool clean(std::uint32_t p) {
        const std::uint32_t k = p / piece_pages;
        if (k < at_ || stop_.load(std::memory_order_relaxed)) return false;  // a page number that went round
        if (k != at_) {
            at_ = k;
            walked_.store(k, std::memory_order_release);
            walked_.notify_one();  // one slot more: room for one piece
        }
        piece_slot& s = slots_[k % window_pieces];
        for (std::uint32_t r = s.ready.load(std::memory_order_acquire); r != k;
             r = s.ready.load(std::memory_order_acquire)) {
            std::uint32_t seen = 0;
            const std::uint32_t taken = take(seen);
            if (taken < max_pieces)
                check_piece(taken, copies_.back());
            else
                s.ready.wait(r, std::memory_order_acquire);
        }
        return s.clean[p % piece_pages] != 0;
    }

private:
    struct piece_slot {
        std::atomic<std::uint32_t> ready{UINT32_MAX};  // the piece whose verdicts `clean` holds
        std::array<std::uint8_t, piece_pages> clean{};  // by page: 1 found clean
    };

    static constexpr std::uint32_t no_room = UINT32_MAX - 1, none_left = UINT32_MAX;

    // Takes the next piece: its number; else no_room, the walk being at
    // `seen`, or none_left.
    std::uint32_t take(std::uint32_t& seen) {
        std::uint32_t k = next_.load(std::memory_order_relaxed);
        for (;;) {
            if (k >= max_pieces) return none_left;
            seen = walked_.load(std::memory_order_acquire);
            if (std::uint64_t(k) >= std::uint64_t(seen) + window_pieces) return no_room;
            if (next_.compare_exchange_weak(k, k + 1, std::memory_order_relaxed)) return k;
        }
    }

    // Reads piece `k` into its slot and checks its pages on the copy `s`.
    void check_piece(std::uint32_t k, run_state& s) {
        piece_slot& slot = slots_[k % window_pieces];
        page* pages = &buf_[std::size_t(k % window_pieces) * piece_pages];
        const std::uint32_t first = k * piece_pages;
        std::size_t got = 0;
        const std::int16_t rc = vek_read_at(fd_, page_offset(first), pages->data(), piece_pages * page_size, &got);
        // Only whole pages are checked; a failed read leaves every page to the walk.
        const std::size_t whole = rc == vek_ok || rc == vek_short_read ? got / page_size : 0;
        for (std::uint32_t j = 0; j < piece_pages; ++j)
            slot.clean[j] = j < whole && page_found_clean(s, first + j, pages[j].data());
        slot.ready.store(k, std::memory_order_release);
        slot.ready.notify_one();  // the walk, the one thread that waits for a piece
    }

    // A thread of the pool: pieces, taken in order until the walk ends.
    void produce(run_state& s) {
        while (!stop_.load()) {
            std::uint32_t seen = 0;
            const std::uint32_t k = take(seen);
            if (k == none_left) return;
            if (k == no_room)
                walked_.wait(seen, std::memory_order_acquire);
            else
                check_piece(k, s);
        }
    }

    int fd_;
    std::vector<run_state> copies_;  // one a thread; the last the walk's
    page_buffer buf_{std::size_t(window_pieces) * piece_pages};
    std::array<piece_slot, window_pieces> slots_{};
    std::atomic<std::uint32_t> next_{0};    // the next piece to take
    std::atomic<std::uint32_t> walked_{0};  // the piece the walk is at: it is done with those before
    std::atomic<bool> stop_{false};
    std::uint32_t at_ = 0;  // the walk's piece, as the walk knows it
    check_pool pool_;
    std::thread feeder_;  // runs the pool's job, so that the walk goes on beside it
};

// The reads ahead of this run's walk, stopped before a failed report write
// closes the data file and ends the program.
checks_ahead* running = nullptr;
void stop_running() {
    if (running) running->stop();
}

}  // namespace

void vekcdwalk() {
    g.pagecnt = 0;
    g.datpage = 0;
    const unsigned threads = check_threads();
    const int fd = g.dat ? fileno(g.dat) : -1;
    if (threads <= 1 || fd < 0) {
        while (g.status != -1) walk_page();
        return;
    }
    // Without the threads (the system refused them), the walk alone.
    std::optional<checks_ahead> ahead;
    try {
        ahead.emplace(threads, fd);
    } catch (const std::system_error&) {
    }
    running = ahead ? &*ahead : nullptr;
    vekchdx_before_cleanup(stop_running);
    while (g.status != -1) {
        if (ahead && ahead->clean(g.datpage)) {
            // What the check of a page leaves when it reports nothing.
            g.errorfound = 0;
            g.uninitial = 0;
            ++g.pagecnt;
            ++g.datpage;
        } else {
            walk_page();
        }
    }
    vekchdx_before_cleanup(nullptr);
    running = nullptr;
}

}  // namespace vektbl
