// SPDX-License-Identifier: Apache-2.0
// The page survey: the data file is read once, in runs of pages, and each
// page is judged by the tests of common/format/pagestate.hpp; the survey
// keeps the facts and one state byte a page, never the pages themselves.
#include "survey.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "format/pagestate.hpp"
#include "vekrros2.hpp"

namespace vekrecover {

namespace {

// The entries stand in the order of the enum's values, because legend_of indexes the table by the
// state itself. A state moved or added in the enum needs the same change here.
constexpr state_legend legend_table[] = {
    {page_state::listed, 'L', "listed in the damaged-page list"},
    {page_state::partial, 'P', "partial last page (the file ends inside it)"},
    {page_state::header_wrong, 'H', "page header wrong"},
    {page_state::tail_torn, 'T', "tail torn or checksum wrong"},
    {page_state::layout_bad, 'D', "data page header or slot directory out of bounds"},
    {page_state::control, 'c', "control page (page 0 and every 500th page)"},
    {page_state::empty, '-', "empty: no record"},
    {page_state::sound, '.', "sound"},
};
// This checks only the number of entries, not their order, so two swapped rows would still build.
static_assert(std::size(legend_table) == state_count);

// The largest read vek_read_file takes is 65,535 bytes: a run is read in
// pieces of 15 pages.
constexpr std::uint32_t piece_pages = 65535 / vek::page_size;

constexpr std::uint64_t progress_pages = 16384;

// The short read is tested on the whole status first, since it has no system error behind it.
// Otherwise the low 12 bits go to strerror as the error number: a status of 0x1002 would give the
// words for error 2.
std::string system_words(std::int16_t status) {
    if (status == vek::vek_short_read) return "the file ended early";
    return std::strerror(status & 0x0FFF);
}

// The read buffer, aligned on a page.
struct aligned_buffer {
    static constexpr std::align_val_t align{vek::page_size};
    std::uint8_t* p;
    explicit aligned_buffer(std::size_t n) : p(static_cast<std::uint8_t*>(::operator new(n, align))) {}
    // Memory from the aligned operator new must go back through the delete that takes the same
    // alignment. Copying is deleted because two owners would free p twice.
    ~aligned_buffer() { ::operator delete(p, align); }
    aligned_buffer(const aligned_buffer&) = delete;
    aligned_buffer& operator=(const aligned_buffer&) = delete;
};

// The fault counts of the pass, by test and fault.
struct fault_counts {
    // Indexed by the fault enums' values, so each of these must stay below 8. Index 0, the value
    // for no fault, is never counted.
    std::array<std::uint64_t, 8> header{}, tail{}, layout{};
};

// The state of a whole page, and what it adds to the facts.
page_state judge(vek::cbytes pg, const vek::header_expect& want, fault_counts* faults, survey* facts) {
    if (const auto f = vek::data_header_fault(pg, want); f != vek::header_fault::none) {
        if (faults) ++faults->header[std::size_t(f)];
        return page_state::header_wrong;
    }
    if (const auto f = vek::page_tail_fault(pg); f != vek::tail_fault::none) {
        if (faults) ++faults->tail[std::size_t(f)];
        return page_state::tail_torn;
    }
    if (const auto f = vek::data_layout_fault(pg); f != vek::layout_fault::none) {
        if (faults) ++faults->layout[std::size_t(f)];
        return page_state::layout_bad;
    }
    // Rows and free space are added only once all three tests pass, so a wrong page adds nothing
    // to the totals. Control pages add theirs too, as this comes before their return.
    if (facts) {
        facts->rows += vek::rows_at_home(pg, want.number);
        facts->free_space += vek::data_page_header(pg).tot_free_sp;
    }
    // Tested before emptiness, so a control page without records still shows as control.
    if (vek::is_control_page(want.number)) return page_state::control;
    if (vek::holds_no_record(pg)) return page_state::empty;
    return page_state::sound;
}

// Runs before the page is judged, so pages that fail a test are counted too, and a stray file
// token or revision shows up in the maps.
void note_header_facts(vek::cbytes pg, survey& s) {
    const vek::bps_header h = vek::page_header(pg);
    ++s.tokens[h.filetoken];
    ++s.revisions[h.revnum];
    if (vek::tail_is_checksum(pg))
        ++s.checksum_tails;
    else
        ++s.lsn_tails;
    if (h.flag & vek::pf_signature) ++s.signatures[h.signature];
}

// Starts at 1 to pass over the value for no fault. A fault that never occurred gets no entry in
// the map.
void name_faults(const fault_counts& c, survey& s) {
    for (std::size_t i = 1; i < c.header.size(); ++i)
        if (c.header[i]) s.faults[std::string("header: ") + vek::fault_words(vek::header_fault(i))] = c.header[i];
    for (std::size_t i = 1; i < c.tail.size(); ++i)
        if (c.tail[i]) s.faults[std::string("tail: ") + vek::fault_words(vek::tail_fault(i))] = c.tail[i];
    for (std::size_t i = 1; i < c.layout.size(); ++i)
        if (c.layout[i]) s.faults[std::string("layout: ") + vek::fault_words(vek::layout_fault(i))] = c.layout[i];
}

// Reads `len` bytes at the file's position into `buf`, in pieces
// vek_read_file takes; the status of the first piece that failed or fell
// short, with `got` the bytes read.
std::int16_t read_run(vek::vek_fh fh, std::uint8_t* buf, std::size_t len, std::size_t& got) {
    got = 0;
    while (got < len) {
        // With the default run of 64 pages this makes four pieces of 15 pages and one of 4.
        const std::size_t piece = std::min<std::size_t>(len - got, std::size_t(piece_pages) * vek::page_size);
        std::uint16_t n = 0;
        const std::int16_t st = vek::vek_read_file(fh, buf + got, std::uint16_t(piece), &n);
        // Added before the status is looked at, so that the bytes of a piece that fell short still
        // count in got.
        got += n;
        if (st != vek::vek_ok) return st;
    }
    return vek::vek_ok;
}

}  // namespace

std::span<const state_legend> legend() { return legend_table; }

// A value outside the enum falls back to the first entry, listed, instead of reading past the
// table.
const state_legend& legend_of(page_state s) { return legend_table[std::size_t(s) < state_count ? std::size_t(s) : 0]; }

std::optional<std::uint16_t> token_of_name(const std::string& datfile) {
    const std::size_t slash = datfile.rfind('/');
    const std::string base = slash == std::string::npos ? datfile : datfile.substr(slash + 1);
    if (base.size() != 12) return std::nullopt;
    // The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
    auto upper = [&](std::size_t i) { return char(std::toupper(static_cast<unsigned char>(base[i]))); };
    if (upper(0) != 'S' || upper(1) != 'Q' || upper(2) != 'L' || base[8] != '.' || upper(9) != 'D' ||
        upper(10) != 'A' || upper(11) != 'T')
        return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 3; i < 8; ++i) {
        if (base[i] < '0' || base[i] > '9') return std::nullopt;
        v = v * 10 + std::uint32_t(base[i] - '0');
    }
    // Five digits reach 99999, more than a token holds: sql00042.dat gives 42, SQL70000.DAT gives
    // nothing.
    if (v > 0xFFFF) return std::nullopt;
    return std::uint16_t(v);
}

page_state page_state_of(vek::cbytes pg, std::uint64_t number, std::optional<std::uint16_t> token,
                         std::optional<std::uint32_t> signature) {
    if (pg.size() < vek::page_size) return page_state::partial;
    return judge(pg, vek::header_expect{number, token, signature}, nullptr, nullptr);
}

// Leaves the signature unset, so this form does not check it.
survey survey_data_file(const std::string& datfile, std::uint16_t token, std::span<const std::uint32_t> listed) {
    survey_request r;
    r.token = token;
    r.listed = listed;
    return survey_data_file(datfile, r);
}

survey survey_data_file(const std::string& datfile, const survey_request& request) {
    survey s;
    const vek::file_probe probe = vek::vek_probe(datfile.c_str());
    // A missing file is let through, so that the failed open below supplies the system's words for
    // it.
    if (probe.exists && !probe.regular) {
        s.error = datfile + " is " + probe.kind + ", not a regular file";
        return s;
    }
    vek::vek_fh fh = -1;
    std::int16_t st = vek::vek_open_file(datfile.c_str(), &fh, vek::of_open_existing,
                                         vek::om_deny_none | vek::om_no_inherit);  // read only
    if (st != vek::vek_ok) {
        s.error = "cannot open " + datfile + ": " + system_words(st);
        return s;
    }
    // Closes the file on every return from here on, the early ones included.
    struct closer {
        vek::vek_fh fh;
        ~closer() { vek::vek_close_file(fh); }
    } close_at_end{fh};

    std::uint64_t size = 0;
    // The loop below never seeks and relies on its reads following one another from byte 0.
    if ((st = vek::vek_calc_filesize(fh, &size)) != vek::vek_ok || (st = vek::vek_chg_rw_ptr(fh, 0, nullptr))) {
        s.error = "cannot read " + datfile + ": " + system_words(st);
        return s;
    }
    // Set once the size is known and the pointer placed. A read that fails later leaves it true
    // and fills error, so a caller has to look at both.
    s.opened = true;
    s.file_size = size;
    // With pages of 4096 bytes, a file of 10000 bytes has 2 whole pages, 1808 partial bytes and a
    // total of 3 states.
    s.whole_pages = size / vek::page_size;
    s.partial_bytes = std::uint32_t(size % vek::page_size);
    const std::uint64_t total = s.whole_pages + (s.partial_bytes ? 1 : 0);

    // Listed pages are marked first; the pass judges them for the facts but
    // leaves their state.
    s.states.assign(total, page_state::sound);
    // A page listed twice is marked once, but a number past the end adds to listed_outside each
    // time it appears.
    for (const std::uint32_t p : request.listed) {
        if (p < total)
            s.states[p] = page_state::listed;
        else
            ++s.listed_outside;
    }

    // A request of 0 becomes 1, without which the loop would read nothing and never advance.
    const std::uint32_t run_pages = std::clamp<std::uint32_t>(request.run_pages, 1, 1024);
    const aligned_buffer buf(std::size_t(run_pages) * vek::page_size);
    fault_counts faults;
    vek::header_expect want{0, request.token, request.signature};
    std::uint64_t offset = 0, next_progress = progress_pages;
    while (offset < size) {
        const std::size_t len = std::size_t(std::min<std::uint64_t>(size - offset, std::uint64_t(run_pages) * vek::page_size));
        std::size_t got = 0;
        st = read_run(fh, buf.p, len, got);
        const std::uint64_t first = offset / vek::page_size;
        const std::size_t whole = got / vek::page_size;
        for (std::size_t i = 0; i < whole; ++i) {
            const vek::cbytes pg(buf.p + i * vek::page_size, vek::page_size);
            note_header_facts(pg, s);
            // The header test compares against the page's place in the file, so the number must be
            // set before judge is called.
            want.number = first + i;
            const page_state state = judge(pg, want, &faults, &s);
            if (s.states[want.number] != page_state::listed) s.states[want.number] = state;
        }
        if (st != vek::vek_ok) {
            // The file shrank or could not be read: the map ends with the
            // last whole page read.
            const std::uint64_t at = offset + got;
            s.error = "cannot read " + datfile + " at byte " + std::to_string(at) + ": " + system_words(st);
            // If the run starting at page 64 stops after 10000 bytes, two of its pages are whole
            // and 66 states remain. The size and page counts set earlier keep their values.
            s.states.resize(first + whole);
            break;
        }
        offset += got;
        // Only the file's last run can end inside a page, since every other run is a whole number
        // of pages.
        if (whole * vek::page_size < got) {
            const std::uint64_t last = first + whole;  // the partial last page
            if (s.states[last] != page_state::listed) s.states[last] = page_state::partial;
        }
        // Progress every 16,384 pages (64 MiB) and at the end.
        const std::uint64_t done = (offset + vek::page_size - 1) / vek::page_size;
        if (request.progress && (done >= next_progress || offset == size)) {
            request.progress(done, total);
            // Counted from the pages done, not from fixed multiples: with runs of 1000 pages the
            // calls come at 17000 and then 34000.
            next_progress = done + progress_pages;
        }
    }
    // Also reached after a failed read, so the faults found up to then are still reported.
    name_faults(faults, s);
    return s;
}

// A value outside the enum is skipped, so the counts can add up to less than the number of pages.
std::array<std::uint64_t, state_count> count_states(const std::vector<page_state>& states) {
    std::array<std::uint64_t, state_count> n{};
    for (const page_state p : states)
        if (std::size_t(p) < state_count) ++n[std::size_t(p)];
    return n;
}

std::string text_map(const std::vector<page_state>& states) {
    constexpr std::size_t per_line = map_layout::per_line, group = map_layout::group;
    // One entry for each value a state byte can have, so any byte is a valid index and an unknown
    // one prints as a question mark.
    char symbol[256];
    std::memset(symbol, '?', sizeof symbol);
    for (const auto& l : legend_table) symbol[std::size_t(l.state)] = l.symbol;

    // The widest page number is the one that starts the last line: 120 pages give 100, so the
    // numbers are padded to 3 characters.
    const std::uint64_t last_first = states.empty() ? 0 : (states.size() - 1) / per_line * per_line;
    const int width = int(std::to_string(last_first).size());
    std::string out;
    // A full line takes the number, a space, 50 symbols, 4 gaps and the newline. The extra 1024 is
    // room for a short last line and the legend; it is only a reservation, and the string may grow
    // past it.
    out.reserve(states.size() / per_line * (std::size_t(width) + per_line + per_line / group + 1) + 1024);
    char head[32];
    for (std::size_t first = 0; first < states.size(); first += per_line) {
        std::snprintf(head, sizeof head, "%*llu ", width, static_cast<unsigned long long>(first));
        out += head;
        const std::size_t end = std::min(states.size(), first + per_line);
        for (std::size_t n = first; n < end; ++n) {
            if (n > first && (n - first) % group == 0) out += ' ';
            out += symbol[std::size_t(states[n])];
        }
        out += '\n';
    }

    const auto counts = count_states(states);
    std::size_t words = 0;
    for (const auto& l : legend_table) words = std::max(words, std::strlen(l.words));
    out += states.empty() ? "(no pages)\n\n" : "\n";
    for (const auto& l : legend_table) {
        char line[160];
        const std::uint64_t n = counts[std::size_t(l.state)];
        std::snprintf(line, sizeof line, "  %c  %-*s %12llu page%s\n", l.symbol, int(words), l.words,
                      static_cast<unsigned long long>(n), n == 1 ? "" : "s");
        out += line;
    }
    return out;
}

}  // namespace vekrecover
