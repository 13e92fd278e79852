// SPDX-License-Identifier: Apache-2.0
// The page survey on generated tables: the facts it gives against what the
// generator wrote (its options, its manifest, its free space records), the
// damaged-page list of a real vekscan run, the partial last page, reads in
// runs of any size, the files it refuses and a read that fails; and the text
// map.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "format/pagestate.hpp"
#include "support/e2e.hpp"
#include "support/manifest.hpp"
#include "support/pagebuild.hpp"
#include "survey.hpp"
#include "vekrros2.hpp"

using vekrecover::page_state;

namespace {

// The directory goes last, after the options. The ASSERT returns only from this helper, so a
// calling test goes on after a failed generation.
void generate(const std::string& dir, std::vector<std::string> args) {
    args.push_back(dir);
    const auto g = vektest::run(vektest::program("vekgen"), args);
    ASSERT_EQ(g.status, 0) << g.err;
}

// Each kind becomes its own `-D` pair: {"lsn:3", "zero:5"} appends `-D lsn:3 -D zero:5`.
std::vector<std::string> with_damage(std::vector<std::string> args, const std::vector<std::string>& kinds) {
    for (const auto& k : kinds) {
        args.push_back("-D");
        args.push_back(k);
    }
    return args;
}

// Surveys an undamaged table and checks each total against a second source: the file size, the
// options given, the manifest, or the free space record inside the file.
TEST(Survey, FactsAgreeWithWhatTheGeneratorWrote) {
    vektest::scratch_dir dir;
    generate(dir.path(), {"-t", "42", "-n", "3000", "-T", "mixed", "-S", "123456", "-m", "10", "-d", "5", "-M",
                          dir.file("rows.txt")});
    const std::string dat = dir.file("SQL00042.DAT");
    const auto s = vekrecover::survey_data_file(dat, 42, {});
    ASSERT_TRUE(s.opened) << s.error;
    EXPECT_EQ(s.error, "");

    const std::uint64_t pages = vektest::file_size(dat) / vek::page_size;
    ASSERT_GT(pages, 50u);
    ASSERT_LT(pages, 500u);  // one free space control record covers them all
    EXPECT_EQ(s.file_size, pages * vek::page_size);
    EXPECT_EQ(s.whole_pages, pages);
    EXPECT_EQ(s.partial_bytes, 0u);
    EXPECT_EQ(s.tokens, (std::map<std::uint16_t, std::uint64_t>{{42, pages}}));
    EXPECT_EQ(s.revisions, (std::map<std::uint16_t, std::uint64_t>{{vek::revnum_standard, pages}}));
    // Pages count from 0, so an odd total has one more even page: 51 pages would give 26 LSN tails
    // and 25 checksum tails.
    EXPECT_EQ(s.lsn_tails, (pages + 1) / 2);  // even pages
    EXPECT_EQ(s.checksum_tails, pages / 2);
    EXPECT_EQ(s.signatures, (std::map<std::uint32_t, std::uint64_t>{{123456, pages}}));

    const auto m = vektest::read_manifest(dir.file("rows.txt"));
    std::uint64_t kept = 0, moved = 0;
    // A moved row is one manifest row and adds one to `kept`, however many records it takes in the
    // file.
    for (const auto& r : m.rows) {
        kept += !r.deleted;
        moved += r.moved;
    }
    // Without a moved row the row count below would not show whether such rows are counted once.
    ASSERT_GT(moved, 0u);
    EXPECT_EQ(s.rows, kept);

    // The free space control record of page 0 holds each page's free space.
    const vek::page p0 = vektest::read_page(dat, 0);
    // Slot 1 of page 0 leads to the free space control record.
    const std::uint16_t fscr = vek::slot_entry(p0.bytes, 1);
    std::uint64_t free = 0;
    // The record header is followed by one 16-bit value a page, so the value of page 3 lies 6
    // bytes after the header.
    for (std::uint64_t n = 0; n < pages; ++n)
        free += vek::load_u16(p0.bytes, vek::record_offset(fscr) + sizeof(vek::dms_rechdr) + 2 * n);
    EXPECT_EQ(s.free_space, free);

    ASSERT_EQ(s.states.size(), pages);
    for (std::uint64_t n = 0; n < pages; ++n)
        EXPECT_EQ(s.states[n], n == 0 ? page_state::control : page_state::sound) << n;
    EXPECT_TRUE(s.faults.empty());
}

// Takes the page list from the file vekscan wrote, then surveys the same damage with and without
// that scan.
TEST(Survey, PagesOfARealScanListAreListed) {
    vektest::scratch_dir dir;
    generate(dir.path(), with_damage({"-n", "600"}, {"lsn:3", "zero:5", "slotcount:7"}));
    const auto scan = vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.rpt", "0", "0"}, dir.path());
    ASSERT_EQ(scan.status, 4) << scan.err;
    const auto dep = pagebuild::dep_values(dir.file("SQL00001.DEP"));
    ASSERT_GE(dep.size(), 1u);
    // The first value is the number of pages listed; the page numbers follow it.
    ASSERT_EQ(dep[0], 3u);
    const std::vector<std::uint32_t> listed(dep.begin() + 1, dep.begin() + 1 + dep[0]);
    EXPECT_EQ(listed, (std::vector<std::uint32_t>{3, 5, 7}));

    // Page 100000 lies beyond the end of the file. It must be counted in `listed_outside` and must
    // not add a state.
    std::vector<std::uint32_t> with_outside = listed;
    with_outside.push_back(100000);
    const auto s = vekrecover::survey_data_file(dir.file("SQL00001.DAT"), 1, with_outside);
    ASSERT_TRUE(s.opened) << s.error;
    EXPECT_EQ(s.listed_outside, 1u);
    for (std::size_t n = 0; n < s.states.size(); ++n) {
        // Being listed decides the state even though the page is whole again; otherwise the three
        // pages would show as sound.
        const page_state want = (n == 3 || n == 5 || n == 7) ? page_state::listed
                                : n == 0                      ? page_state::control
                                                              : page_state::sound;
        EXPECT_EQ(s.states[n], want) << n;
    }
    // The scan repaired the pages it listed.
    EXPECT_TRUE(s.faults.empty());

    // Before the scan, the same pages show their damage.
    vektest::scratch_dir before;
    // The same arguments in a fresh directory give the same damaged pages, which no scan has
    // touched.
    generate(before.path(), with_damage({"-n", "600"}, {"lsn:3", "zero:5", "slotcount:7"}));
    const auto b = vekrecover::survey_data_file(before.file("SQL00001.DAT"), 1, {});
    // Each kind of damage has its own state. The zeroed page 5 counts as a wrong header, not as an
    // empty page.
    EXPECT_EQ(b.states.at(3), page_state::tail_torn);
    EXPECT_EQ(b.states.at(5), page_state::header_wrong);
    EXPECT_EQ(b.states.at(7), page_state::layout_bad);
}

TEST(Survey, PartialLastPage) {
    vektest::scratch_dir dir;
    // Cutting 1000 bytes off the end leaves 3096 bytes of the last 4096-byte page.
    generate(dir.path(), with_damage({"-n", "600"}, {"cut:1000"}));
    const std::string dat = dir.file("SQL00001.DAT");
    const auto s = vekrecover::survey_data_file(dat, 1, {});
    ASSERT_TRUE(s.opened) << s.error;
    EXPECT_EQ(s.partial_bytes, 3096u);
    // The integer division drops the partial page, which then gets one state of its own after the
    // whole pages.
    EXPECT_EQ(s.whole_pages, vektest::file_size(dat) / vek::page_size);
    ASSERT_EQ(s.states.size(), s.whole_pages + 1);
    EXPECT_EQ(s.states.back(), page_state::partial);
    EXPECT_EQ(std::count(s.states.begin(), s.states.end(), page_state::partial), 1);
    // The partial page is no whole page: not in the header facts.
    EXPECT_EQ(s.lsn_tails + s.checksum_tails, s.whole_pages);

    // Listed, it shows as listed.
    const std::vector<std::uint32_t> last{std::uint32_t(s.whole_pages)};
    // With pages counted from 0, the partial page has the number `whole_pages`. The list wins over
    // the partial state, and the page counts as inside the file.
    const auto l = vekrecover::survey_data_file(dat, 1, last);
    EXPECT_EQ(l.states.back(), page_state::listed);
    EXPECT_EQ(l.listed_outside, 0u);

    // A file shorter than a page is one partial page.
    vektest::write_bytes(dir.file("SQL00002.DAT"), std::vector<std::uint8_t>(100, 0));
    const auto tiny = vekrecover::survey_data_file(dir.file("SQL00002.DAT"), 2, {});
    EXPECT_EQ(tiny.states, (std::vector<page_state>{page_state::partial}));
    // An empty file has no page.
    vektest::write_bytes(dir.file("SQL00003.DAT"), {});
    const auto none = vekrecover::survey_data_file(dir.file("SQL00003.DAT"), 3, {});
    // An empty file is no error: it opens and has no states.
    EXPECT_TRUE(none.opened);
    EXPECT_TRUE(none.states.empty());
}

// The run size may change how the file is read but no result. A survey in runs of 64 is the base,
// and the other sizes are compared with it.
TEST(Survey, RunsOfAnySizeGiveTheSameSurvey) {
    vektest::scratch_dir dir;
    // Damage on both sides of the run boundaries of 15, 16 and 64 pages.
    generate(dir.path(), with_damage({"-n", "5000", "-T", "mixed", "-m", "5"},
                                     {"lsn:14", "begoff:15", "checksum:63", "slotcount:64", "zero:65", "freesp:128",
                                      "cut:2000"}));
    const std::string dat = dir.file("SQL00001.DAT");
    vekrecover::survey_request req;
    req.token = 1;
    req.run_pages = 64;
    const auto base = vekrecover::survey_data_file(dat, req);
    ASSERT_TRUE(base.opened) << base.error;
    // The base states are checked against the damage first; otherwise the comparisons below could
    // pass with every survey wrong in the same way.
    EXPECT_EQ(base.states.at(14), page_state::tail_torn);
    EXPECT_EQ(base.states.at(15), page_state::header_wrong);
    EXPECT_EQ(base.states.at(63), page_state::tail_torn);
    EXPECT_EQ(base.states.at(64), page_state::layout_bad);
    EXPECT_EQ(base.states.at(65), page_state::header_wrong);
    EXPECT_EQ(base.states.at(128), page_state::layout_bad);
    EXPECT_EQ(base.states.back(), page_state::partial);
    // The sizes include a single page, both neighbours of 16, and 0, which must also give the full
    // survey.
    for (std::uint32_t run : {1u, 15u, 16u, 17u, 1024u, 0u, 5000u}) {
        // Adds the run size to the message of a failure in this round.
        SCOPED_TRACE(run);
        req.run_pages = run;
        std::vector<std::uint64_t> done;
        // The callback refers to `done`, which lives for one round, so it is set anew each time.
        // The total includes the partial page, as `states` does.
        req.progress = [&](std::uint64_t d, std::uint64_t total) {
            EXPECT_EQ(total, base.states.size());
            done.push_back(d);
        };
        const auto s = vekrecover::survey_data_file(dat, req);
        EXPECT_EQ(s.states, base.states);
        EXPECT_EQ(s.rows, base.rows);
        EXPECT_EQ(s.free_space, base.free_space);
        EXPECT_EQ(s.tokens, base.tokens);
        EXPECT_EQ(s.lsn_tails, base.lsn_tails);
        EXPECT_EQ(s.checksum_tails, base.checksum_tails);
        EXPECT_EQ(s.faults, base.faults);
        ASSERT_FALSE(done.empty());
        // The progress may repeat a value but must not go back, and its last call must report the
        // total.
        EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
        EXPECT_EQ(done.back(), base.states.size());
    }
}

// A token needs `SQL`, exactly five digits and `.DAT` in the last part of the path, in upper or
// lower case. 65536 has five digits but does not fit 16 bits, so it gives none.
TEST(Survey, TokenFromTheName) {
    const struct {
        const char* name;
        std::optional<std::uint16_t> token;
    } cases[] = {
        {"SQL00001.DAT", 1},       {"/var/db/sql65535.dat", 65535}, {"dir.x/SQL00420.Dat", 420},
        {"SQL65536.DAT", {}},      {"SQL0001.DAT", {}},             {"SQL000001.DAT", {}},
        {"SQL0000A.DAT", {}},      {"SQL00001.INX", {}},            {"copy.dat", {}},
        {"SQL00001.DAT/x", {}},    {"XQL00001.DAT", {}},            {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(vekrecover::token_of_name(c.name), c.token) << c.name;
}

// The damage gives page 4 the token 2 in a table of token 1. With no token in the request nothing
// is compared, and the page stays sound.
TEST(Survey, TokenIsCheckedOnlyWhenGiven) {
    vektest::scratch_dir dir;
    generate(dir.path(), with_damage({"-n", "600"}, {"token:4"}));
    const std::string dat = dir.file("SQL00001.DAT");
    vekrecover::survey_request req;
    const auto unchecked = vekrecover::survey_data_file(dat, req);
    EXPECT_EQ(unchecked.states.at(4), page_state::sound);
    EXPECT_EQ(unchecked.tokens.at(2), 1u);  // the fact shows the page all the same
    req.token = 1;
    EXPECT_EQ(vekrecover::survey_data_file(dat, req).states.at(4), page_state::header_wrong);
}

// Each refusal must leave `opened` false and name the path and the reason.
TEST(Survey, NamesThatAreNoRegularFileAreRefused) {
    vektest::scratch_dir dir;
    const auto missing = vekrecover::survey_data_file(dir.file("SQL00001.DAT"), 1, {});
    EXPECT_FALSE(missing.opened);
    EXPECT_EQ(missing.error, "cannot open " + dir.file("SQL00001.DAT") + ": No such file or directory");

    ::mkdir(dir.file("SQL00002.DAT").c_str(), 0755);
    // A directory can be opened for reading on POSIX systems, so a successful open alone does not
    // show that the name is a regular file.
    const auto d = vekrecover::survey_data_file(dir.file("SQL00002.DAT"), 2, {});
    EXPECT_FALSE(d.opened);
    EXPECT_EQ(d.error, dir.file("SQL00002.DAT") + " is a directory, not a regular file");

    // A FIFO is refused at once: nothing waits for a writer.
    const std::string fifo = dir.file("SQL00003.DAT");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Runs in another thread, so that a survey stuck in its open fails the test after 20 seconds
    // instead of hanging it.
    auto f = std::async(std::launch::async, [&] { return vekrecover::survey_data_file(fifo, 3, {}); });
    if (f.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The future of std::async waits for its thread when destroyed, so a blocked open must be
        // released before FAIL returns. O_NONBLOCK keeps this open from waiting in turn when no
        // reader is there.
        const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a waiting open go on
        if (w >= 0) ::close(w);
        FAIL() << "the survey waited on a FIFO";
    }
    const auto s = f.get();
    EXPECT_FALSE(s.opened);
    EXPECT_EQ(s.error, fifo + " is a FIFO, not a regular file");
}

// The file services underneath, replaced: the open's flags are kept, and
// reads fail once `reads_left` reach 0.
std::atomic<int> open_flags{-1};
std::atomic<int> reads_left{1 << 30};
// Calls the POSIX table directly: going through the installed services would lead back to this
// function.
int recording_open(const char* path, int flags, mode_t mode) {
    open_flags = flags;
    return vek::posix_os_services().open(path, flags, mode);
}
ssize_t failing_read(int fd, void* buf, std::size_t n) {
    // The value is tested before it is lowered, so 6 lets six reads through and the seventh fails.
    if (reads_left-- <= 0) {
        // The reason in the survey's message, "Input/output error", is the system's text for this
        // value.
        errno = EIO;
        return -1;
    }
    return vek::posix_os_services().read(fd, buf, n);
}

// Installs the two replacements for its own lifetime. The installed pointer refers to the member
// `s`, so the object must live as long as the services are in use. The destructor restores the old
// table even when an ASSERT leaves the test early.
struct replaced_services {
    // Starts as a copy of the POSIX services, so those not replaced keep working.
    vek::os_services s = vek::posix_os_services();
    const vek::os_services* old;
    replaced_services() {
        s.open = recording_open;
        s.read = failing_read;
        old = vek::set_os_services(&s);
    }
    ~replaced_services() { vek::set_os_services(old); }
};

TEST(Survey, OpensTheFileReadOnlyAndStopsAtAReadThatFails) {
    vektest::scratch_dir dir;
    generate(dir.path(), {"-n", "5000"});
    const std::string dat = dir.file("SQL00001.DAT");
    // Taken before the surveys and compared at the end, to show that neither the whole nor the
    // failed survey changed the directory.
    const auto before = vektest::snapshot(dir.path());
    replaced_services seam;

    reads_left = 1 << 30;
    const auto whole = vekrecover::survey_data_file(dat, 1, {});
    // The access mode is a field, not a single bit, so it is masked out before the comparison;
    // other open flags are allowed.
    EXPECT_EQ(open_flags & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(whole.error.empty());
    // The failing piece covers pages 79 to 93, so a file of more than 120 pages surely reaches
    // past it.
    ASSERT_GT(whole.states.size(), 120u);

    // Runs of 64 pages are read in pieces of 15, 15, 15, 15 and 4 pages: the
    // seventh piece fails, inside the second run.
    reads_left = 6;
    const auto s = vekrecover::survey_data_file(dat, 1, {});
    EXPECT_TRUE(s.opened);
    // Five reads cover pages 0 to 63 and the sixth covers 64 to 78, so the seventh starts at page
    // 79, byte 323584.
    const std::uint64_t at = (64 + 15) * vek::page_size;
    EXPECT_EQ(s.error, "cannot read " + dat + " at byte " + std::to_string(at) + ": Input/output error");
    // The pages read before the failure keep their states, including the 15 of the unfinished run,
    // and these equal the start of the whole survey.
    ASSERT_EQ(s.states.size(), 64u + 15u);
    EXPECT_TRUE(std::equal(s.states.begin(), s.states.end(), whole.states.begin()));
    reads_left = 1 << 30;
    EXPECT_EQ(vektest::snapshot(dir.path()), before);
}

// --- the text map ---------------------------------------------------------------

TEST(TextMap, OneCharacterAPageFiftyToALineThenTheLegend) {
    // 57 pages fill one line of 50 and leave 7 for a second. Each state other than sound gets
    // exactly one page.
    std::vector<page_state> st(57, page_state::sound);
    st[0] = page_state::control;
    st[3] = page_state::tail_torn;
    st[12] = page_state::header_wrong;
    st[29] = page_state::layout_bad;
    st[30] = page_state::empty;
    st[50] = page_state::listed;
    st[56] = page_state::partial;
    const std::string map = vekrecover::text_map(st);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < map.size();) {
        const std::size_t nl = map.find('\n', at);
        ASSERT_NE(nl, std::string::npos) << "the map ends with a line feed";
        lines.push_back(map.substr(at, nl - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 2u + 1u + vekrecover::state_count);
    // A space follows each group of ten: page 12 is the third character of the second group, and
    // page 30 opens the fourth.
    EXPECT_EQ(lines[0], " 0 c..T...... ..H....... .........D -......... ..........");
    EXPECT_EQ(lines[1], "50 L.....P");
    EXPECT_EQ(lines[2], "");
    // One legend line a state, in the legend's order, aligned, with the pages.
    const char* counts[] = {"1 page", "1 page", "1 page", "1 page", "1 page", "1 page", "1 page", "50 pages"};
    std::size_t i = 0;
    // Seven states have one page each and sound has the other 57 - 7 = 50, so sound must come last
    // in the legend. A single page is written without the plural.
    for (const auto& l : vekrecover::legend()) {
        const std::string& line = lines[3 + i];
        // `rfind` with position 0 can match only at the start, so this tests the beginning of the
        // line.
        EXPECT_EQ(line.rfind(std::string("  ") + l.symbol + "  " + l.words + " ", 0), 0u) << line;
        EXPECT_TRUE(line.ends_with(std::string(" ") + counts[i])) << line;
        // The last " page" must start in the same column on each line, so the counts are aligned
        // on their right, 1 as well as 50.
        EXPECT_EQ(line.rfind(" page"), lines[3].rfind(" page")) << line;
        ++i;
    }
    // Only line feeds and printable ASCII may appear.
    for (const char c : map) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c < 0x7F)) << int(c);
}

TEST(TextMap, PageNumbersAreAlignedAndSymbolsDistinct) {
    // With 1001 pages the last line starts at page 1000, so each page number is padded to four
    // characters.
    const std::vector<page_state> st(1001, page_state::sound);
    const std::string map = vekrecover::text_map(st);
    EXPECT_EQ(map.rfind("   0 ..........", 0), 0u);
    EXPECT_NE(map.find("\n 950 .........."), std::string::npos);
    EXPECT_NE(map.find("\n1000 .\n"), std::string::npos);

    std::string seen;
    for (const auto& l : vekrecover::legend()) {
        // The symbol is looked up among the earlier ones before it is added, so a symbol used
        // twice is found at its second use.
        EXPECT_EQ(seen.find(l.symbol), std::string::npos) << l.symbol;
        seen += l.symbol;
        // Compares addresses: `legend_of` must return the entry of the legend itself.
        EXPECT_EQ(&vekrecover::legend_of(l.state), &l);
    }
    EXPECT_EQ(seen.size(), vekrecover::state_count);
    // With no states the text starts with a line that says so, in place of the map lines.
    EXPECT_EQ(vekrecover::text_map({}).rfind("(no pages)\n", 0), 0u);
}

}  // namespace
