// SPDX-License-Identifier: Apache-2.0
// The page walk. With one thread each page is read, dumped and written in
// turn. With more, the pages are formatted ahead, a batch at a time, by the
// workers, each on its own copy of the state in probe mode: it reads its
// pages with positional reads and runs the dump's own page printer on them,
// and a page whose dump would do more than print its text (look up a
// description, end the walk, grow past its share of memory) is left undone.
// One thread then walks the batch in page order exactly as the one-thread
// walk does, while the workers format the next batch: a page formatted
// under the state the walk has at that page is written as it was formatted,
// in the one write the one-thread walk makes of it; every other page is
// read and dumped there by the one-thread code. The bytes, the writes and
// their order, and the point at which a failure ends the run are those of
// one thread.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <memory>
#include <utility>

#include "vekdump.hpp"
#include "vekpool.hpp"

namespace vekdump {

using namespace vek;

namespace {

constexpr std::size_t piece_pages = ahead_piece_pages;
constexpr std::size_t batch_pages = ahead_batch_pages;
constexpr std::size_t batch_pieces = batch_pages / piece_pages;
static_assert(batch_pages % piece_pages == 0);

// What a page's dump depends on besides its own bytes: the table directory
// and the description loaded, as they were when a batch was begun.
struct desc_snapshot {
    std::uint64_t serial = 0;   // tells one snapshot from the next
    std::uint64_t lookups = 0;  // the walk's description lookups when it was taken
    std::uint16_t tdir = 0, dtoken = 0, tdesc = 0;
    std::vector<std::uint8_t> descbody;
    std::vector<column_plan> columns;
};

// True when a page dumps under the walk's state `st` as under `s`.
bool same_desc(const dump_state& st, const desc_snapshot& s) {
    if (st.lookups == s.lookups) return true;  // nothing was looked up since
    return st.tdir == s.tdir && st.dtoken == s.dtoken && st.tdesc == s.tdesc &&
           (st.tdesc != 1 || st.descbody == s.descbody);
}

struct aligned_free {
    void operator()(std::uint8_t* p) const { std::free(p); }
};

// Pages [first, first + count) formatted by one worker: page i's text is
// [at[i], at[i + 1]) of its state's text when done[i].
struct piece {
    std::unique_ptr<dump_state> ws = std::make_unique<dump_state>();
    std::uint64_t loaded = 0;  // the serial of the snapshot copied into `ws`
    std::uint64_t first = 0;
    std::size_t count = 0;
    std::array<std::size_t, piece_pages + 1> at{};
    std::array<bool, piece_pages> done{};

    piece() { begin_probe(*ws); }

    // The text of page `n` when it was formatted, else nullptr.
    const dump_text* page_text(std::uint64_t n, std::size_t& from, std::size_t& len) const {
        if (n < first || n - first >= count || !done[n - first]) return nullptr;
        from = at[n - first];
        len = at[n - first + 1] - from;
        return &ws->out;
    }
};

struct batch {
    std::uint64_t first = 0, count = 0;  // pages [first, first + count)
    std::shared_ptr<const desc_snapshot> snap;
    std::unique_ptr<std::uint8_t, aligned_free> pages{
        static_cast<std::uint8_t*>(std::aligned_alloc(page_size, batch_pages * page_size))};
    std::array<piece, batch_pieces> pieces;

    std::size_t piece_count() const { return std::size_t((count + piece_pages - 1) / piece_pages); }
};

// Formats piece `j` of `b` from the file `dat` (on a worker).
void format_piece(vek_fh dat, batch& b, std::size_t j) noexcept {
    piece& pc = b.pieces[j];
    dump_state& ws = *pc.ws;
    pc.first = b.first + j * piece_pages;
    pc.count = std::size_t(std::min<std::uint64_t>(piece_pages, b.first + b.count - pc.first));
    pc.done.fill(false);
    ws.out.clear();
    pc.at[0] = 0;
    const desc_snapshot& s = *b.snap;
    if (pc.loaded != s.serial) {
        ws.tdir = s.tdir;
        ws.dtoken = s.dtoken;
        ws.tdesc = s.tdesc;
        try {
            ws.columns = s.columns;
            pc.loaded = s.serial;
        } catch (...) {
            pc.loaded = 0;
            for (std::size_t i = 0; i < pc.count; ++i) pc.at[i + 1] = 0;
            return;
        }
    }
    // A page not read whole is left to the walk, which reads it again and
    // meets the end of the file or the failure itself.
    std::size_t whole = 0;
    std::uint8_t* const buf = b.pages ? b.pages.get() + j * piece_pages * page_size : nullptr;
    if (buf) {
        std::size_t got = 0;
        const std::int16_t r = vek_read_at(dat, page_offset(pc.first), buf, pc.count * page_size, &got);
        if (r == vek_ok || r == vek_short_read) whole = got / page_size;
    }
    for (std::size_t i = 0; i < pc.count; ++i) {
        if (i < whole) pc.done[i] = probe_page(ws, std::uint32_t(pc.first + i), cbytes(buf + i * page_size, page_size));
        pc.at[i + 1] = ws.out.size();
    }
}

// The walk of the one-thread run from page `st.datpage`, over the pages of
// `b` (and on to its end when `to_end`), taking the pages of `b` formatted
// under the state it has.
void write_pages(dump_state& st, const batch& b, bool to_end) {
    while (st.status != -1) {
        const std::uint64_t n = st.datpage;
        const bool in_batch = n >= b.first && n - b.first < b.count;
        if (!in_batch && !to_end) return;
        std::size_t from = 0, len = 0;
        const dump_text* text = nullptr;
        if (in_batch && same_desc(st, *b.snap))
            text = b.pieces[std::size_t((n - b.first) / piece_pages)].page_text(n, from, len);
        if (text) {
            // What the one-thread walk does for the page: its dump, in one write.
            st.status = 0;
            ++st.pagecnt;
            write_text(st, text->data() + from, len);
        } else {
            nextpage(st);
            if (st.status != -1) dumppage(st);
            // Each page's text is on disk before the next page is read.
            flush_out(st);
        }
        ++st.datpage;
    }
}

void walk_alone(dump_state& st) {
    while (st.status != -1) {
        nextpage(st);
        if (st.status != -1) dumppage(st);
        // Each page's text is on disk before the next page is read.
        flush_out(st);
        ++st.datpage;
    }
}

void walk_ahead(dump_state& st, check_pool& pool, std::uint64_t end) {
    auto a = std::make_unique<batch>(), b = std::make_unique<batch>();
    std::shared_ptr<const desc_snapshot> snap;
    std::uint64_t serial = 0;
    std::uint64_t next = st.startpage;
    // The next pages up to `end`, under the state the walk has now.
    const auto begin_batch = [&](batch& x) {
        x.first = next;
        x.count = next < end ? std::min<std::uint64_t>(batch_pages, end - next) : 0;
        next += x.count;
        if (!snap || snap->lookups != st.lookups) {
            auto s = std::make_shared<desc_snapshot>();
            s->serial = ++serial;
            s->lookups = st.lookups;
            s->tdir = st.tdir;
            s->dtoken = st.dtoken;
            s->tdesc = st.tdesc;
            s->descbody = st.descbody;
            s->columns = st.columns;
            snap = std::move(s);
        }
        x.snap = snap;
    };
    const vek_fh dat = st.dat;
    begin_batch(*a);
    pool.run(a->piece_count(), [&](std::size_t j) { format_piece(dat, *a, j); });
    while (st.status != -1) {
        begin_batch(*b);
        // With no page formatted ahead, the walk goes on alone to its end.
        const bool to_end = a->count == 0;
        std::exception_ptr failed;
        pool.run(1 + b->piece_count(), [&](std::size_t i) {
            if (i == 0) {
                try {
                    write_pages(st, *a, to_end);
                } catch (...) {
                    failed = std::current_exception();
                }
            } else {
                format_piece(dat, *b, i - 1);
            }
        });
        if (failed) std::rethrow_exception(failed);
        std::swap(a, b);
    }
}

}  // namespace

void begin_probe(dump_state& ws) {
    ws.out = dump_text(ahead_piece_text + dump_text::margin);
    ws.flush_at = ahead_piece_text;
    ws.probe = true;
}

bool probe_page(dump_state& ws, std::uint32_t n, cbytes pg) noexcept {
    const std::size_t start = ws.out.size();
    bool done = false;
    if (pg.size() == page_size) {
        std::copy(pg.begin(), pg.end(), ws.page.data());
        ws.datpage = n;
        ws.status = 0;
        try {
            dumppage(ws);
            done = ws.status != -1;
        } catch (...) {
        }
    }
    if (!done) ws.out.cut(start);
    return done;
}

void walk_pages(dump_state& st) {
    st.datpage = st.startpage;
    // The pages formatted ahead: those the walk may reach before the end of
    // the file as it was opened, and no further than the last page asked for.
    const std::uint64_t last = st.pageopt == 1 ? std::uint64_t(st.finishpage) + 1 : std::uint64_t(1) << 32;
    const std::uint64_t end = std::min(st.datpages, last);
    const unsigned threads = check_threads();
    if (threads <= 1 || end <= st.startpage || end - st.startpage < 2) {
        walk_alone(st);
        return;
    }
    check_pool pool(threads);
    walk_ahead(st, pool, end);
}

}  // namespace vekdump
