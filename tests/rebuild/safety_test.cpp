// SPDX-License-Identifier: Apache-2.0
// vekrebuild on the wrong input: command lines and files that cannot be the
// table's, run through the real program on a vekgen table after a real
// vekscan run. A refused run changes nothing in the directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "rebtest.hpp"

namespace {

using namespace rebtest;
using namespace vek;

// The four key columns of the generated table, each name led by a plus sign. This must stay above
// usual, which is built from it: globals of one source file are initialized in the order they are
// defined.
const std::string keys = "+ORDER_ID+PART_CODE+ORDER_DATE+QTY";
const std::string usage = "usage: vekrebuild DATAFILE INDEX_ID KEY_COLUMNS REPORT OPTIONS\n";

// A generated table whose page 3 vekscan has emptied and listed.
struct scanned_table {
    table_dir t;

    // The damage options go in before the directory, which is the last argument given to vekgen.
    // Status 4 is required of vekscan, so a damage that leaves it no page to repair fails here.
    // The checks are EXPECT because gtest's ASSERT macros return from the function and do not
    // compile in a constructor; after a failed setup the test body therefore still runs.
    explicit scanned_table(const std::vector<std::string>& damage = {"-D", "lsn:3"}) {
        std::vector<std::string> args{"-n", "200"};
        args.insert(args.end(), damage.begin(), damage.end());
        args.push_back(t.dir.path());
        const auto g = vektest::run(vektest::program("vekgen"), args);
        EXPECT_EQ(g.status, 0) << g.err;
        // The scan runs inside the table's directory, so scan.txt lands beside the table and
        // belongs to the snapshots the tests take afterwards.
        const auto s = vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.txt", "0", "0"}, t.dir.path());
        EXPECT_EQ(s.status, 4) << s.err;
    }
    // The working directory is the table's own, so bare names such as SQL00001.DAT resolve there.
    // The expected messages quote those bare names, and a full path here would break the exact
    // comparisons.
    vektest::run_result rebuild(const std::vector<std::string>& args) const {
        return vektest::run(vektest::program("vekrebuild"), args, t.dir.path());
    }
    vektest::run_result rebuild() const { return rebuild({"SQL00001.DAT", "1", keys, "report.txt", "0"}); }
    std::string path(const std::string& name) const { return t.dir.file(name); }
};

std::vector<std::string> args_with(const std::string& dat, const std::string& iid, const std::string& rpt,
                                   const std::string& opt) {
    return {dat, iid, keys, rpt, opt};
}
const std::vector<std::string> usual = args_with("SQL00001.DAT", "1", "report.txt", "0");

// The old file has to go first, since mkfifo fails on a name that exists. A plain open of a FIFO
// for reading waits for a writer, so a program that opened it without care would hang the test
// instead of failing it. The ASSERT leaves this helper alone; the calling test goes on.
void replace_by_fifo(const std::string& path) {
    std::remove(path.c_str());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}
void replace_by_dir(const std::string& path) {
    std::remove(path.c_str());
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
}
// Overwrites the first four bytes of the list, where its page count lies, and keeps the length.
// The count is then the one thing wrong with the file, so the refusal must come from the limit of
// 61 and not from the size check.
void set_list_count(const std::string& dep, std::uint32_t count) {
    std::vector<std::uint8_t> b(4);
    store_u32(b.data(), count);
    vektest::patch(dep, 0, b);
}
// Cuts the list or pads it with zero bytes while the count at its start stays as vekscan wrote it.
// Sizes 511 and 513 lie one byte to either side of the required 512, so both a short and a long
// file are tried.
void resize_list(const std::string& dep, std::size_t size) {
    auto b = vektest::read_bytes(dep);
    b.resize(size, 0);
    vektest::write_bytes(dep, b);
}

// Builds the whole of standard error for a refused report, final newline included, because the
// tests compare it for equality. The usage text is not part of it, unlike in bad_number.
std::string refused(const std::string& rpt, const std::string& reason) {
    return "vekrebuild: the report " + rpt + " is refused: " + reason + "; nothing was opened\n";
}
// The rejected text is quoted exactly as it was given, so an empty argument shows as two quotes
// with nothing between them. The usage line follows the message.
std::string bad_number(const std::string& what, const std::string& range, const std::string& text) {
    return "vekrebuild: " + what + " must be a decimal number from " + range + ": '" + text + "'\n" + usage;
}
std::string not_a_list(const std::string& why) {
    return "vekrebuild: the damaged-page list SQL00001.DEP " + why + ": it is no damaged-page list; nothing was changed\n";
}

// One refused run. The test builds a new table, lets prepare alter its files, takes a snapshot,
// runs vekrebuild with args and compares the outcome. Status 249 goes with a bad command line or
// report name, 243 with the data file and 247 with the damaged-page list. A new case that alters
// files must do so in prepare, or the change counts as one made by the program.
struct refusal_case {
    const char* name;
    std::function<void(const scanned_table&)> prepare;
    std::vector<std::string> args;
    int status;
    std::string err;     // all of standard error
    std::string report;  // report.txt afterwards; "" when it must not even be created
};

TEST(RebuildSafety, RefusedRunsChangeNothing) {
    const auto none = [](const scanned_table&) {};
    // Several cases are near misses. Index 65537 would become 1, the table's real index, if it
    // were cut to 16 bits (65537 - 65536 = 1), and 65536 would become 0, so the range must be
    // checked before any narrowing. The link to the data file has an innocent name and is still
    // refused as that file, while the copy of the index is a separate file and is recognized by
    // its first bytes.
    const refusal_case cases[] = {
        // The report is checked first: it is never opened when refused.
        {"report is the data file", none, args_with("SQL00001.DAT", "1", "SQL00001.DAT", "0"), 249,
         refused("SQL00001.DAT", "it is the data file SQL00001.DAT"), ""},
        {"report and data file swapped",
         [](const scanned_table& s) { vektest::write_text(s.path("rebuild.rpt"), "earlier run\n"); },
         args_with("rebuild.rpt", "1", "SQL00001.DAT", "0"), 249,
         refused("SQL00001.DAT", "its name ends in .DAT, the name of a storage file"), ""},
        {"report is the index file", none, args_with("SQL00001.DAT", "1", "SQL00001.INX", "0"), 249,
         refused("SQL00001.INX", "it is the index file SQL00001.INX"), ""},
        {"report is the list", none, args_with("SQL00001.DAT", "1", "SQL00001.DEP", "0"), 249,
         refused("SQL00001.DEP", "it is the damaged-page list SQL00001.DEP"), ""},
        {"report is the renamed index", none, args_with("SQL00001.DAT", "1", "SQL00001.EIX", "0"), 249,
         refused("SQL00001.EIX", "it is the renamed index file SQL00001.EIX"), ""},
        {"report is a link to the data file",
         [](const scanned_table& s) { ASSERT_EQ(::symlink("SQL00001.DAT", s.path("rebuild.txt").c_str()), 0); },
         args_with("SQL00001.DAT", "1", "rebuild.txt", "0"), 249,
         refused("rebuild.txt", "it is the data file SQL00001.DAT"), ""},
        {"report is a copy of the index",
         [](const scanned_table& s) { vektest::write_bytes(s.path("old.txt"), vektest::read_bytes(s.t.inx)); },
         args_with("SQL00001.DAT", "1", "old.txt", "0"), 249,
         refused("old.txt", "it begins with a page header: it is a storage file"), ""},

        // Numbers that are not whole decimal numbers in range.
        {"iid 65536", none, args_with("SQL00001.DAT", "65536", "report.txt", "0"), 249,
         bad_number("INDEX_ID", "0 to 65535", "65536"), ""},
        {"iid 65537", none, args_with("SQL00001.DAT", "65537", "report.txt", "0"), 249,
         bad_number("INDEX_ID", "0 to 65535", "65537"), ""},
        {"iid -1", none, args_with("SQL00001.DAT", "-1", "report.txt", "0"), 249,
         bad_number("INDEX_ID", "0 to 65535", "-1"), ""},
        {"iid +1", none, args_with("SQL00001.DAT", "+1", "report.txt", "0"), 249,
         bad_number("INDEX_ID", "0 to 65535", "+1"), ""},
        {"iid 0x1", none, args_with("SQL00001.DAT", "0x1", "report.txt", "0"), 249,
         bad_number("INDEX_ID", "0 to 65535", "0x1"), ""},
        {"iid empty", none, args_with("SQL00001.DAT", "", "report.txt", "0"), 249,
         bad_number("INDEX_ID", "0 to 65535", ""), ""},
        {"option 2", none, args_with("SQL00001.DAT", "1", "report.txt", "2"), 249,
         bad_number("OPTIONS", "0 to 1", "2"), ""},
        {"arguments in the wrong order", none, {"SQL00001.DAT", "+ORDER_ID+PART_CODE", "1", "r", "0"}, 249,
         bad_number("INDEX_ID", "0 to 65535", "+ORDER_ID+PART_CODE"), ""},
        {"four arguments", none, {"SQL00001.DAT", "1", keys, "report.txt"}, 249, usage, ""},
        {"one argument", none, {"SQL00001.DAT"}, 249, usage, ""},

        // Files that cannot be the data file: the status line, nothing else.
        {"index file as the data file", none, args_with("SQL00001.INX", "1", "report.txt", "0"), 243,
         "vekrebuild: SQL00001.INX is an index file, not a data file: nothing was changed\n",
         "\nThe Data File is an Index File - nothing was changed\n" + line_table_io},
        {"FIFO as the data file", [](const scanned_table& s) { replace_by_fifo(s.t.dat); }, usual, 243,
         "vekrebuild: SQL00001.DAT is a FIFO, not a regular file\n", line_table_io},
        {"directory as the data file", [](const scanned_table& s) { replace_by_dir(s.t.dat); }, usual, 243,
         "vekrebuild: SQL00001.DAT is a directory, not a regular file\n", line_table_io},

        // Lists vekscan cannot have written.
        {"FIFO as the list", [](const scanned_table& s) { replace_by_fifo(s.t.dep); }, usual, 247,
         "vekrebuild: SQL00001.DEP is a FIFO, not a regular file\n", line_dep_io},
        {"list count 62", [](const scanned_table& s) { set_list_count(s.t.dep, 62); }, usual, 247,
         not_a_list("names 62 pages, more than 61"), line_dep_io},
        {"list count 0xFFFFFFFF", [](const scanned_table& s) { set_list_count(s.t.dep, 0xFFFFFFFFu); }, usual, 247,
         not_a_list("names 4294967295 pages, more than 61"), line_dep_io},
        {"list of 511 bytes", [](const scanned_table& s) { resize_list(s.t.dep, 511); }, usual, 247,
         not_a_list("is 511 bytes, not 512"), line_dep_io},
        {"list of 513 bytes", [](const scanned_table& s) { resize_list(s.t.dep, 513); }, usual, 247,
         not_a_list("is 513 bytes, not 512"), line_dep_io},
        {"list a symbolic link to the data file",
         [](const scanned_table& s) {
             // symlink fails if the name exists, so the list is removed first. The link's target
             // is relative and resolves in the directory that holds the link, which is the
             // table's.
             std::remove(s.t.dep.c_str());
             ASSERT_EQ(::symlink("SQL00001.DAT", s.t.dep.c_str()), 0);
         },
         usual, 247,
         "vekrebuild: the damaged-page list SQL00001.DEP is the data file SQL00001.DAT: nothing was changed\n",
         line_dep_io},
        {"list a hard link to the data file",
         [](const scanned_table& s) {
             // With a hard link both names are equal entries for one file and no link is there to
             // be followed, so comparing names or looking for symbolic links would not reveal that
             // the list is the data file.
             std::remove(s.t.dep.c_str());
             ASSERT_EQ(::link(s.t.dat.c_str(), s.t.dep.c_str()), 0);
         },
         usual, 247,
         "vekrebuild: the damaged-page list SQL00001.DEP is the data file SQL00001.DAT: nothing was changed\n",
         line_dep_io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own table, so neither the files prepare replaces nor a report left by
        // a run can reach the next case.
        scanned_table s;
        c.prepare(s);
        // Taken after prepare, so that the FIFO, link or resized list belongs to the state that
        // must be kept.
        auto before = vektest::snapshot(s.t.dir.path());
        const auto r = s.rebuild(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        auto after = vektest::snapshot(s.t.dir.path());
        // A case with a report text allows report.txt to appear, so it is checked by content and
        // then dropped from both snapshots. With an empty text the entry stays in, and a run that
        // merely created the file fails the comparison below.
        if (!c.report.empty()) {
            EXPECT_EQ(s.t.report(), c.report);
            before.erase("report.txt");
            after.erase("report.txt");
        }
        EXPECT_EQ(after, before);
    }
}

// The lock of the data file, the exclusive hold of the list: a second run
// of the same table is refused while the first one holds them.
TEST(RebuildSafety, FilesHeldByAnotherRunAreRefused) {
    struct held_case {
        const char* name;
        bool list;  // else the data file
        int status;
        std::string err, report;
    };
    const held_case cases[] = {
        {"data file", false, 243, "vekrebuild: SQL00001.DAT is in use by another run\n", line_table_io},
        {"list", true, 247, "vekrebuild: the damaged-page list SQL00001.DEP is in use by another run\n", line_dep_io},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanned_table s;
        const std::string held = c.list ? s.t.dep : s.t.dat;
        // Opening for reading is enough, since flock does not depend on the open mode, and it
        // leaves the file's bytes alone. The lock belongs to this open file, so vekrebuild
        // conflicts with it when it opens the file itself. LOCK_NB makes a lock that is already
        // taken fail the test at once instead of blocking it.
        const int fd = ::open(held.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        auto before = vektest::snapshot(s.t.dir.path());
        const auto r = s.rebuild();
        // Taken while the lock is still held. The descriptor must be closed before the last run of
        // the loop, which expects the same command to get through.
        auto after = vektest::snapshot(s.t.dir.path());
        ::close(fd);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(s.t.report(), c.report);
        // Dropped from the later snapshot alone: no report existed before the run, and the refused
        // run may add nothing but its status line.
        after.erase("report.txt");
        EXPECT_EQ(after, before);

        // Once it is released the same command rebuilds the table.
        EXPECT_EQ(s.rebuild().status, 2);
    }
}

// An index that cannot be opened as a regular file is a missing index: the
// table is still rebuilt, and the name is left as it is.
TEST(RebuildSafety, IndexThatIsNoRegularFileIsMissingAndNeverRenamed) {
    // The three cases differ in what standard error says and in what becomes of the name, but
    // share the same status and report. A null kind means that the index name must still be absent
    // after the run. A plain function pointer suffices for prepare because the lambdas capture
    // nothing.
    struct index_case {
        const char* name;
        void (*prepare)(const std::string& inx);
        std::string err;
        const char* kind;  // what the index name is afterwards
    };
    const index_case cases[] = {
        {"FIFO", [](const std::string& inx) { replace_by_fifo(inx); },
         "vekrebuild: SQL00001.INX is a FIFO, not a regular file\n", "special"},
        {"directory", [](const std::string& inx) { replace_by_dir(inx); },
         "vekrebuild: SQL00001.INX is a directory, not a regular file\n", "directory"},
        {"missing", [](const std::string& inx) { std::remove(inx.c_str()); }, "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanned_table s;
        c.prepare(s.t.inx);
        const auto r = s.rebuild();
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(s.t.report(), line_index_io + line_lost);
        const auto after = vektest::snapshot(s.t.dir.path());
        EXPECT_EQ(after.count("SQL00001.EIX"), 0u);
        if (c.kind) {
            EXPECT_EQ(after.at("SQL00001.INX"), c.kind);
        } else {
            EXPECT_EQ(after.count("SQL00001.INX"), 0u);
        }
        EXPECT_EQ(vektest::read_page(s.t.dat, 3).header().pagelsn, lsn_emptied);  // the table is rebuilt
    }
}

// The report's last line is the status line even when the index keeps its
// name; the status stays 2, since rows were lost all the same.
void expect_rename_failure(const scanned_table& s, const std::string& reason) {
    const auto inx = vektest::read_bytes(s.t.inx);
    const auto r = s.rebuild();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vekrebuild: SQL00001.INX could not be renamed to SQL00001.EIX: " + reason + "\n");
    const std::string rep = s.t.report();
    const std::string tail = "\nIndex File could not be renamed to SQL00001.EIX: " + reason + "\n" + line_lost;
    EXPECT_TRUE(rep.starts_with(report_head)) << rep;
    EXPECT_TRUE(rep.ends_with(tail)) << rep;
    EXPECT_EQ(vektest::read_bytes(s.t.inx), inx);
    EXPECT_EQ(vektest::read_page(s.t.dat, 3).header().pagelsn, lsn_emptied);
}

// A plain rename replaces an existing target without a word, so this holds the program to refusing
// one. The old file's text is read again afterwards to show that it was not overwritten.
TEST(RebuildSafety, StaleRenamedIndexKeepsTheIndexAndSaysSoBeforeTheStatusLine) {
    scanned_table s;
    vektest::write_text(s.t.eix, "an earlier run's index\n");
    expect_rename_failure(s, "File exists");
    EXPECT_EQ(vektest::read_text(s.t.eix), "an earlier run's index\n");
}

TEST(RebuildSafety, ReadOnlyDirectoryKeepsTheIndexAndSaysSoBeforeTheStatusLine) {
    if (::geteuid() == 0) GTEST_SKIP() << "run as root: a read-only directory does not stop a rename";
    scanned_table s;
    vektest::write_text(s.t.rpt, "");  // the report exists, so appending to it needs no directory write
    // Mode 0555 still lets files be found and opened but forbids adding, removing or renaming
    // names. The mode is set back after the run, as the directory could not be emptied for removal
    // without write permission.
    ASSERT_EQ(::chmod(s.t.dir.path().c_str(), 0555), 0);
    expect_rename_failure(s, "Permission denied");
    ::chmod(s.t.dir.path().c_str(), 0755);
    EXPECT_FALSE(vektest::exists(s.t.eix));
}

// The file type byte does not decide what the data file is: page 0 marked
// as an index page is still a data file by its structure.
TEST(RebuildSafety, DataFileWithAnIndexTypeByteIsStillRebuilt) {
    // The type byte is changed after the constructor has run vekscan, so the scan and its list are
    // those of an ordinary table. The header is edited as a copy and has to be set back into the
    // page before the page is written.
    scanned_table s;
    page p0 = vektest::read_page(s.t.dat, 0);
    auto h = p0.header();
    h.filetype = ft_index;
    p0.set_header(h);
    vektest::write_page(s.t.dat, 0, p0);
    const auto r = s.rebuild();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(s.t.report().ends_with(line_lost));
    EXPECT_TRUE(vektest::exists(s.t.eix));
}

// A lone argument is otherwise a usage error with status 249, so these two options must be
// recognized before the arguments are counted. The help must begin with the usage line and go on
// past it, and one snapshot comparison covers both runs.
TEST(RebuildSafety, HelpAndVersionOpenNothing) {
    scanned_table s;
    const auto before = vektest::snapshot(s.t.dir.path());
    const auto help = s.rebuild({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
    EXPECT_GT(help.out.size(), usage.size());
    const auto version = s.rebuild({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("vekrebuild ")) << version.out;
    EXPECT_TRUE(version.out.ends_with("\n"));
    EXPECT_EQ(help.err + version.err, "");
    EXPECT_EQ(vektest::snapshot(s.t.dir.path()), before);
}

}  // namespace
