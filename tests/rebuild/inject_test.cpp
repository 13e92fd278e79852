// SPDX-License-Identifier: Apache-2.0
// Failures of the system services, injected in-process beneath the file
// services while vekrebuild_run works on a built table.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "rebtest.hpp"
#include "support/manifest.hpp"
#include "vekrebuild.hpp"
#include "vekrros2.hpp"

namespace {

using namespace rebtest;
using namespace vek;

// A page that cannot be read from its `from`-th read on (counting every
// read that reaches it): such a read brings the bytes before the page and
// stops there, and a read that starts at the page fails, as on a medium
// error.
struct bad_page {
    std::string file;  // the suffix of the file's name; empty: no page is bad
    std::uint64_t page = 0;
    int from = 1;
    int reads = 0;  // reads that reached the page so far
};

// A write to the data file: the page it went to and its bytes.
struct page_write {
    std::uint64_t page;
    std::vector<std::uint8_t> bytes;
};

// What to break, and the descriptor of the data file once it is open.
struct injection {
    int dat_fd = -1;
    bool fail_name_alloc = false;  // small allocations: the column names
    bool fail_buffer_alloc = false;  // the 61440-byte output buffer
    int dat_write_errno = 0;
    int dat_read_errno = 0;
    bool fail_truncate = false;
    bool fail_dat_close = false;
    bad_page bad;
    int bad_fd = -1;
    std::vector<page_write>* writes = nullptr;  // when set, every write to the data file is kept here
};
injection inj;

bool ends_with(const std::string& s, const std::string& suffix) {
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int t_open(const char* path, int flags, mode_t mode) {
    int fd = posix_os_services().open(path, flags, mode);
    if (ends_with(path, ".DAT")) inj.dat_fd = fd;
    if (!inj.bad.file.empty() && ends_with(path, inj.bad.file)) inj.bad_fd = fd;
    return fd;
}
// How many of the `n` bytes a read at `off` brings: all of them, or those
// before the bad page.
std::size_t readable(std::uint64_t off, std::size_t n) {
    const std::uint64_t lo = page_offset(inj.bad.page), hi = lo + page_size;
    if (off >= hi || off + n <= lo || ++inj.bad.reads < inj.bad.from) return n;
    return off < lo ? std::size_t(lo - off) : 0;
}
ssize_t t_read(int fd, void* buf, std::size_t n) {
    if (fd == inj.dat_fd && inj.dat_read_errno) {
        errno = inj.dat_read_errno;
        return -1;
    }
    if (fd == inj.bad_fd && n > 0) {
        n = readable(std::uint64_t(posix_os_services().lseek(fd, 0, SEEK_CUR)), n);
        if (n == 0) {
            errno = EIO;
            return -1;
        }
    }
    return posix_os_services().read(fd, buf, n);
}
ssize_t t_pread(int fd, void* buf, std::size_t n, off_t off) {
    if (fd == inj.dat_fd && inj.dat_read_errno) {
        errno = inj.dat_read_errno;
        return -1;
    }
    if (fd == inj.bad_fd && n > 0) {
        n = readable(std::uint64_t(off), n);
        if (n == 0) {
            errno = EIO;
            return -1;
        }
    }
    return posix_os_services().pread(fd, buf, n, off);
}
ssize_t t_write(int fd, const void* buf, std::size_t n) {
    if (fd == inj.dat_fd && inj.dat_write_errno) {
        errno = inj.dat_write_errno;
        return -1;
    }
    if (fd == inj.dat_fd && inj.writes) {
        const auto* b = static_cast<const std::uint8_t*>(buf);
        const auto at = std::uint64_t(posix_os_services().lseek(fd, 0, SEEK_CUR));
        inj.writes->push_back({at / page_size, std::vector<std::uint8_t>(b, b + n)});
    }
    return posix_os_services().write(fd, buf, n);
}
int t_ftruncate(int fd, off_t len) {
    if (inj.fail_truncate) {
        errno = EIO;
        return -1;
    }
    return posix_os_services().ftruncate(fd, len);
}
int t_close(int fd) {
    const int rc = posix_os_services().close(fd);
    if (fd == inj.dat_fd && inj.fail_dat_close) {
        errno = EIO;
        return -1;
    }
    return rc;
}
void* t_alloc(std::size_t n) {
    if (n == reb::out_buf_size ? inj.fail_buffer_alloc : inj.fail_name_alloc) return nullptr;
    return posix_os_services().alloc(n);
}

os_services make_services() {
    os_services s = posix_os_services();
    s.open = t_open;
    s.read = t_read;
    s.pread = t_pread;
    s.write = t_write;
    s.ftruncate = t_ftruncate;
    s.close = t_close;
    s.alloc = t_alloc;
    return s;
}
const os_services injected = make_services();

// A table of two data pages; page 2 has lost its second row.
struct InjectedFailure : ::testing::Test {
    table_dir t;
    std::vector<std::uint8_t> before;

    void build(const std::vector<std::uint32_t>& damaged = {2}) {
        datafile df(3);
        const auto a = df.add_record(1), b = df.add_record(2), c = df.add_record(2);
        df.discard(c);
        df.write(t.dat);
        write_dep(t.dep, damaged);
        indexfile ix;
        ix.add_index(5, {{ct_smallint, 2}}, {{le16(1), a}, {le16(2), b}, {le16(3), c}});
        ix.write(t.inx);
        before = vektest::read_bytes(t.dat);
    }
    std::int16_t run() {
        const std::string dat = t.dat, rpt = t.rpt;
        std::vector<std::string> args{"vekrebuild", dat, "5", "+ID", rpt, "0"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        set_os_services(&injected);
        const std::int16_t rc = vekrebuild_run(int(argv.size()), argv.data());
        set_os_services(nullptr);
        return rc;
    }
    void SetUp() override { inj = {}; }
    void TearDown() override { set_os_services(nullptr); }
};

const std::string lost_row = report_head + "    ID \n------ \n     3 \n";

TEST_F(InjectedFailure, InProcessRunsStartFresh) {
    build();
    EXPECT_EQ(run(), 2);
    vektest::write_text(t.rpt, "");
    std::rename(t.eix.c_str(), t.inx.c_str());
    vektest::write_bytes(t.dat, before);
    EXPECT_EQ(run(), 2);
    EXPECT_EQ(t.report(), lost_row + line_lost);
}

TEST_F(InjectedFailure, NameAllocationFailure) {
    build();
    inj.fail_name_alloc = true;
    EXPECT_EQ(run(), 237);
    EXPECT_EQ(t.report(), line_memory);
    EXPECT_EQ(vektest::read_bytes(t.dat), before);
}

TEST_F(InjectedFailure, OutputBufferAllocationFailure) {
    build();
    inj.fail_buffer_alloc = true;
    EXPECT_EQ(run(), 237);
    EXPECT_EQ(t.report(), line_memory);
    EXPECT_EQ(vektest::read_bytes(t.dat), before);
    EXPECT_TRUE(vektest::exists(t.inx));
}

TEST_F(InjectedFailure, DataFileWriteFailures) {
    struct write_case {
        int err;
        std::int16_t status;
    };
    for (auto c : {write_case{ENOSPC, 253}, write_case{EIO, 243}}) {
        SCOPED_TRACE(c.err);
        SetUp();
        build();
        vektest::write_text(t.rpt, "");
        inj.dat_write_errno = c.err;
        EXPECT_EQ(run(), c.status);
        EXPECT_EQ(t.report(), lost_row);  // no status line after a failed rebuild
        EXPECT_TRUE(vektest::exists(t.inx));
    }
}

TEST_F(InjectedFailure, DataFileReadFailure) {
    build();
    inj.dat_read_errno = EIO;
    EXPECT_EQ(run(), 243);
    EXPECT_EQ(t.report(), line_table_io);
    EXPECT_EQ(vektest::read_bytes(t.dat), before);
}

// Pages 5 and 6 out of sequence stop the page loop at page 5 with the
// cluster status, before a later page of the same read whose read fails;
// when the page after the misplaced one is the one that cannot be read, its
// read ends the run with the table's status.
TEST_F(InjectedFailure, ReadFailureAfterPagesOutOfSequence) {
    struct read_case {
        std::uint64_t bad;
        std::int16_t status;
        const std::string& line;
    };
    for (const auto& c : {read_case{20, 245, line_cluster}, read_case{6, 243, line_table_io}}) {
        SCOPED_TRACE(c.bad);
        SetUp();
        datafile df(40);
        for (std::uint32_t pg : {5u, 6u}) {
            auto h = df.page(pg).header();
            h.pagenumber = pg + 100;
            df.page(pg).set_header(h);
        }
        df.write(t.dat);
        write_dep(t.dep, {});
        indexfile ix;
        ix.add_index(5, {{ct_smallint, 2}}, {{le16(1), df.add_record(1)}});
        ix.write(t.inx);
        before = vektest::read_bytes(t.dat);
        vektest::write_text(t.rpt, "");
        inj.bad = {".DAT", c.bad, 1, 0};
        EXPECT_EQ(run(), c.status);
        EXPECT_EQ(t.report(), c.line);
        EXPECT_EQ(vektest::read_bytes(t.dat), before);
    }
}

TEST_F(InjectedFailure, TruncationFailureAfterTheTableIsLost) {
    build(std::vector<std::uint32_t>(61, 2));
    inj.fail_truncate = true;
    EXPECT_EQ(run(), 243);
    EXPECT_EQ(t.report(), report_head + "    ID \n------ \n     1 \n     2 \n     3 \n" + line_table_lost);
    EXPECT_TRUE(vektest::exists(t.eix));  // renamed before the cut
    EXPECT_EQ(vektest::read_bytes(t.dat), before);
}

TEST_F(InjectedFailure, DataFileCloseFailureAddsItsLine) {
    build();
    inj.fail_dat_close = true;
    EXPECT_EQ(run(), 243);
    EXPECT_EQ(t.report(), lost_row + line_lost + line_table_io);
    // The data file is closed last, after the rename and the status line.
    EXPECT_TRUE(vektest::exists(t.eix));
    EXPECT_FALSE(vektest::exists(t.inx));
}

// --- reads that fail at one page ---------------------------------------------
//
// A vekgen table large enough for the data file and the index to take
// several reads each, scanned by vekscan: pages 100 to 102 and 250 listed,
// rows moved off their home pages, so that the rebuild rewrites pages that
// follow one another and frees pointer records on pages of their own. A page
// that cannot be read stops the run at that page, whatever the reads around
// it bring: in the page loop with the table's status line and nothing
// changed; in the rebuild after the writes that came before that page's
// read; in the index walk after the rows of the leaves before it.
class PageReadFailures : public ::testing::Test {
protected:
    struct table {
        vektest::scratch_dir dir;
        vektest::manifest m;
        std::vector<std::uint8_t> dat, dep, inx;  // as vekscan left them
        // The rebuild without a fault.
        std::string report;
        std::vector<std::uint8_t> rebuilt;
        std::vector<page_write> writes;
        // The leaves of the table index in chain order, and how many leaf
        // records the leaves before each one hold.
        std::vector<std::uint32_t> leaves;
        std::vector<std::size_t> records_before;
        std::size_t records = 0;  // in all the leaves
    };
    static std::unique_ptr<table> tb;

    static std::vector<std::string> args(const std::string& dir) {
        return {"vekrebuild", dir + "/SQL00001.DAT", "1", tb->m.key_spec(), dir + "/report.txt", "0"};
    }
    static std::int16_t run(const std::string& dir) {
        auto a = args(dir);
        std::vector<char*> argv;
        for (auto& s : a) argv.push_back(s.data());
        set_os_services(&injected);
        const std::int16_t rc = vekrebuild_run(int(argv.size()), argv.data());
        set_os_services(nullptr);
        return rc;
    }
    static void put_scanned(const std::string& dir) {
        vektest::write_bytes(dir + "/SQL00001.DAT", tb->dat);
        vektest::write_bytes(dir + "/SQL00001.DEP", tb->dep);
        vektest::write_bytes(dir + "/SQL00001.INX", tb->inx);
    }

    static void SetUpTestSuite() {
        tb = std::make_unique<table>();
        const std::string d = tb->dir.path(), man = tb->dir.file("man.txt");
        auto g = vektest::run(vektest::program("vekgen"), {"-M", man, "-n", "12000", "-m", "30", "-d", "5", "-D",
                                                           "lsn:100", "-D", "lsn:101", "-D", "lsn:102", "-D",
                                                           "lsn:250", d});
        ASSERT_EQ(g.status, 0) << g.err;
        tb->m = vektest::read_manifest(man);
        ASSERT_EQ(vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.txt", "0", "0"}, d).status, 4);
        tb->dat = vektest::read_bytes(d + "/SQL00001.DAT");
        tb->dep = vektest::read_bytes(d + "/SQL00001.DEP");
        tb->inx = vektest::read_bytes(d + "/SQL00001.INX");

        inj = {};
        inj.writes = &tb->writes;
        ASSERT_EQ(run(d), 2);
        inj = {};
        tb->report = vektest::read_text(d + "/report.txt");
        tb->rebuilt = vektest::read_bytes(d + "/SQL00001.DAT");

        // vekgen's index: page 2 the root of the table index.
        auto at = [&](std::uint64_t pg) { return cbytes(tb->inx.data() + page_offset(pg), page_size); };
        const auto rv = load<SQLI_ROOTVCTR>(at(2), rootvctr_offset);
        std::size_t& records = tb->records;
        for (std::uint32_t leaf = rv.first_leaf; leaf != 0 && page_offset(leaf) < tb->inx.size();) {
            tb->leaves.push_back(leaf);
            tb->records_before.push_back(records);
            records += load<SQLI_CKDIR>(at(leaf), rootvctr_offset).entries;
            leaf = load<SQLI_NODEHDR>(at(leaf), idx_struct_offset).nxt_leaf;
        }
    }
    static void TearDownTestSuite() { tb.reset(); }
    void SetUp() override {
        inj = {};
        ASSERT_TRUE(tb && !tb->report.empty());
    }
    void TearDown() override { set_os_services(nullptr); }

    // The report of a walk that ended at leaf `k` (its place in the chain):
    // the lost rows of the leaves before it, then the index line and the
    // status line. The leaves hold the rows not deleted in row order, so
    // the rows before leaf k are those whose key comes before that of its
    // first row.
    static std::string walk_ended_at_leaf(std::size_t k) {
        std::vector<const vektest::manifest_row*> live;
        for (const auto& r : tb->m.rows)
            if (!r.deleted) live.push_back(&r);
        const std::string& rpt = tb->report;
        std::size_t end = rpt.find("\n-");
        end = end == std::string::npos ? 0 : rpt.find('\n', end + 1) + 1;  // past the dashes line
        const std::size_t head = end;
        if (tb->records_before.at(k) < live.size()) {
            const long first = std::stol(live[tb->records_before[k]]->texts.at(0));
            for (std::size_t next; (next = rpt.find('\n', end)) != std::string::npos && next > end; end = next + 1)
                if (std::stol(rpt.substr(end, next - end)) >= first) break;
        }
        return (end == head ? std::string() : rpt.substr(0, end)) + line_index_io + line_lost;
    }
};
std::unique_ptr<PageReadFailures::table> PageReadFailures::tb;

TEST_F(PageReadFailures, TheTableIsAsItsGenerationSays) {
    // The premises of the cases: listed pages that follow one another,
    // rewritten in the list's order, pointer records then freed on pages
    // that follow one another, and index leaves holding every row kept.
    std::vector<std::uint64_t> order;
    for (const auto& w : tb->writes) order.push_back(w.page);
    ASSERT_GE(order.size(), 6u);
    EXPECT_EQ(std::vector<std::uint64_t>(order.begin(), order.begin() + 4),
              (std::vector<std::uint64_t>{100, 101, 102, 250}));
    const auto ptr = std::find_if(order.begin() + 4, order.end(), [](std::uint64_t p) { return p > 102 && p != 250; });
    ASSERT_NE(ptr, order.end());
    EXPECT_NE(std::find(ptr, order.end(), *ptr + 1), order.end());
    std::size_t live = 0;
    for (const auto& r : tb->m.rows) live += !r.deleted;
    ASSERT_GT(tb->leaves.size(), 2 * reb::run_pages);
    EXPECT_EQ(tb->records, live);
    EXPECT_NE(walk_ended_at_leaf(tb->leaves.size() - 1), walk_ended_at_leaf(0));
}

TEST_F(PageReadFailures, EndTheRunAtThatPage) {
    enum class at { page, last_page, pointer_page, leaf, after_lost, last_leaf };
    struct read_failure {
        const char* name;
        const char* file;
        at where;
        // The page; the leaf's place in the chain; for pointer_page the
        // page after the first page of pointer records; for after_lost the
        // leaf after the first (0) or the last (1) leaf with lost rows.
        std::uint64_t n;
        int from;  // the page's reads fail from this one on
    };
    const std::uint64_t per_read = reb::run_pages;
    const read_failure cases[] = {
        {"page 0 in the page loop", ".DAT", at::page, 0, 1},
        {"the last page of a read in the page loop", ".DAT", at::page, per_read - 1, 1},
        {"the first page of the next read", ".DAT", at::page, per_read, 1},
        {"a listed page in the page loop", ".DAT", at::page, 101, 1},
        {"the last page in the page loop", ".DAT", at::last_page, 0, 1},
        {"the first of listed pages that follow one another", ".DAT", at::page, 100, 2},
        {"a listed page between two others", ".DAT", at::page, 101, 2},
        {"the last of them", ".DAT", at::page, 102, 2},
        {"the first page of pointer records", ".DAT", at::pointer_page, 0, 2},
        {"the page of pointer records after it", ".DAT", at::pointer_page, 1, 2},
        {"the meta index", ".INX", at::page, 1, 1},
        {"the index root", ".INX", at::page, 2, 1},
        {"the first leaf", ".INX", at::leaf, 0, 1},
        {"the leaf after it", ".INX", at::leaf, 1, 1},
        {"the leaf after the first leaf with lost rows", ".INX", at::after_lost, 0, 1},
        {"the leaf after the last leaf with lost rows", ".INX", at::after_lost, 1, 1},
        {"the first leaf of the next read", ".INX", at::leaf, 1 + per_read, 1},
        {"the last leaf", ".INX", at::last_leaf, 0, 1},
    };
    std::uint64_t pointer_page = 0;
    for (const auto& w : tb->writes)
        if (w.page > 102 && w.page != 250 && !pointer_page) pointer_page = w.page;
    const std::uint64_t last_page = tb->dat.size() / page_size - 1;
    std::vector<std::size_t> after_lost;  // the leaves after those that hold lost rows
    for (std::size_t k = 0; k + 1 < tb->leaves.size(); ++k)
        if (walk_ended_at_leaf(k + 1) != walk_ended_at_leaf(k)) after_lost.push_back(k + 1);
    ASSERT_GE(after_lost.size(), 2u);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t pg = c.n;
        if (c.where == at::last_page) pg = last_page;
        if (c.where == at::pointer_page) pg = pointer_page + c.n;
        if (c.where == at::leaf) pg = tb->leaves.at(c.n);
        if (c.where == at::after_lost) pg = tb->leaves.at(c.n == 0 ? after_lost.front() : after_lost.back());
        if (c.where == at::last_leaf) pg = tb->leaves.back();

        vektest::scratch_dir d;
        put_scanned(d.path());
        inj = {};
        inj.bad = {c.file, pg, c.from, 0};
        const std::int16_t status = run(d.path());
        EXPECT_GE(inj.bad.reads, c.from) << "page " << pg << " was not read that often";
        const std::string report = vektest::read_text(d.file("report.txt"));
        const auto dat = vektest::read_bytes(d.file("SQL00001.DAT"));

        if (std::string(c.file) == ".INX") {
            std::size_t k = 0;
            while (k < tb->leaves.size() && tb->leaves[k] != pg) ++k;
            if (k == tb->leaves.size()) k = 0;  // the meta index or the root: the walk reads no leaf
            EXPECT_EQ(status, 2);
            EXPECT_EQ(report, walk_ended_at_leaf(k));
            EXPECT_EQ(dat, tb->rebuilt);
            EXPECT_TRUE(vektest::exists(d.file("SQL00001.EIX")));
        } else if (c.from == 1) {
            EXPECT_EQ(status, 243);
            EXPECT_EQ(report, line_table_io);
            EXPECT_EQ(dat, tb->dat);
            EXPECT_TRUE(vektest::exists(d.file("SQL00001.INX")));
        } else {
            // The page's (from - 1)-th read in the rebuild comes just before
            // its (from - 1)-th write: the writes before that one are made.
            std::vector<std::uint8_t> want = tb->dat;
            int seen = 0;
            for (const auto& w : tb->writes) {
                if (w.page == pg && ++seen == c.from - 1) break;
                std::copy(w.bytes.begin(), w.bytes.end(), want.begin() + std::ptrdiff_t(page_offset(w.page)));
            }
            ASSERT_EQ(seen, c.from - 1) << "page " << pg << " is not written that often";
            EXPECT_EQ(status, 243);
            EXPECT_EQ(report, tb->report.substr(0, tb->report.size() - line_lost.size()));
            EXPECT_EQ(dat, want);
            EXPECT_TRUE(vektest::exists(d.file("SQL00001.INX")));
        }
    }
}

}  // namespace
