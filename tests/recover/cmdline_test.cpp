// SPDX-License-Identifier: Apache-2.0
// The command line of vekrecover: the subcommand dispatcher, --help and
// --version, and the statuses of `info` for bad arguments and for files
// that cannot be read at all (none of them waits, none writes a file).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "support/e2e.hpp"
#include "vekguard.hpp"

namespace {

// Runs the vekrecover program in a scratch directory and checks its exit status, standard output
// and standard error. Three of the four tests first fill the directory with vekgen, and the calls
// then go through this helper, whose working directory lets the relative file names in the
// arguments resolve there. The expected statuses are 0 when the facts could be given, 1 when a
// file could not be read or a picture not written, and 2 for a bad command line.
vektest::run_result vekrecover(const std::string& cwd, const std::vector<std::string>& args) {
    return vektest::run(vektest::program("vekrecover"), args, cwd);
}

TEST(VekrecoverCommandLine, HelpListsTheSubcommandsAndVersionIsTheSuites) {
    vektest::scratch_dir dir;
    const auto help = vekrecover(dir.path(), {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("info"), std::string::npos) << help.out;
    const auto info_help = vekrecover(dir.path(), {"info", "--help"});
    EXPECT_EQ(info_help.status, 0);
    for (const char* word : {"DATAFILE", "--schema", "--json", "--map"})
        EXPECT_NE(info_help.out.find(word), std::string::npos) << word << "\n" << info_help.out;
    const auto version = vekrecover(dir.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    // Compared whole, newline included, so any extra word or line on standard output fails.
    EXPECT_EQ(version.out, std::string("vekrecover ") + vek::suite_version + "\n");
    // The scratch directory starts empty, so an empty snapshot shows that none of the three runs
    // left a file behind.
    EXPECT_TRUE(vektest::snapshot(dir.path()).empty());
}

// `says` is a fragment looked for anywhere in standard error, so the rest of the message may
// change without touching the case.
struct bad_line {
    std::vector<std::string> args;
    const char* says;  // on standard error
};

TEST(VekrecoverCommandLine, BadCommandLinesEndWithStatus2AndSayWhy) {
    vektest::scratch_dir dir;
    // The table must exist so that a case naming SQL00001.DAT fails for its arguments and not for
    // a missing file.
    ASSERT_EQ(vektest::run(vektest::program("vekgen"), {"-n", "50", dir.path()}).status, 0);
    const auto before = vektest::snapshot(dir.path());
    for (const bad_line& b : {
             // No argument at all: the program name stands alone on the command line.
             bad_line{{}, "A subcommand is required"},
             bad_line{{"frob"}, "unknown subcommand 'frob'"},
             bad_line{{"check"}, "PATH is required"},
             bad_line{{"undo"}, "JOURNAL is required"},
             bad_line{{"salvage", "SQL00001.DAT", "--pages", "3-1"}, "page numbers and ranges"},
             bad_line{{"salvage", "SQL00001.DAT", "--all", "--dep", "x.DEP"}, "excludes"},
             bad_line{{"salvage", "SQL00001.DAT", "--format", "xml"}, "--format"},
             bad_line{{"info"}, "DATAFILE is required"},
             bad_line{{"info", "SQL00001.DAT", "SQL00001.INX", "extra"}, "extra"},
             bad_line{{"info", "SQL00001.DAT", "--frob"}, "--frob"},
             bad_line{{"info", "SQL00001.DAT", "--map", "map.png"}, "must end in .svg or .html"},
             bad_line{{"info", "SQL00001.DAT", "--schema"}, "--schema"},
             // The picture is never one of the table's files.
             bad_line{{"info", "SQL00001.DAT", "--map", "SQL00001.INX.svg"}, "begins with a page header"},
         }) {
        // The last case needs a target that already exists and holds index pages. Its name passes
        // the .svg check, so only the contents can bring the message about a page header. The size
        // is tested first because shorter argument lists have no args[3].
        if (b.args.size() == 4 && b.args[3] == "SQL00001.INX.svg")
            vektest::write_bytes(dir.file("SQL00001.INX.svg"), vektest::read_bytes(dir.file("SQL00001.INX")));
        const auto r = vekrecover(dir.path(), b.args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(b.args);
        EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
        // A refused command line prints no facts, not even a part of them.
        EXPECT_EQ(r.out, "");
    }
    auto after = vektest::snapshot(dir.path());
    // The test made this copy itself after `before` was taken, so it must leave the snapshot
    // before the two are compared.
    after.erase("SQL00001.INX.svg");
    EXPECT_EQ(after, before);
}

TEST(VekrecoverInfo, FilesThatCannotBeReadEndWithStatus1WithoutWaiting) {
    vektest::scratch_dir dir;
    ASSERT_EQ(vektest::run(vektest::program("vekgen"), {"-n", "50", dir.path()}).status, 0);
    // Nobody writes to this FIFO. A plain blocking open for reading would wait for a writer, and
    // the test would hang instead of failing.
    ASSERT_EQ(::mkfifo(dir.file("SQL00007.DAT").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(dir.file("SQL00008.DAT").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo(dir.file("fifo.INX").c_str(), 0644), 0);
    // Token 3 gives a second table, SQL00003, so that its unreadable neighbour does not disturb
    // the cases on SQL00001.
    ASSERT_EQ(vektest::run(vektest::program("vekgen"), {"-n", "50", "-t", "3", dir.path()}).status, 0);
    // No case names this file: the program looks for it beside SQL00003.DAT by itself, and a list
    // it cannot read still ends with status 1.
    ASSERT_EQ(::mkfifo(dir.file("SQL00003.DEP").c_str(), 0644), 0);
    struct unreadable {
        std::vector<std::string> args;
        const char* says;
    };
    for (const unreadable& u : {
             unreadable{{"info", "SQL00005.DAT"}, "cannot open SQL00005.DAT: No such file or directory"},
             unreadable{{"info", "SQL00007.DAT"}, "SQL00007.DAT is a FIFO, not a regular file"},
             unreadable{{"info", "SQL00008.DAT"}, "SQL00008.DAT is a directory, not a regular file"},
             // The data file is read; the index named on the command line is not.
             unreadable{{"info", "SQL00001.DAT", "fifo.INX"}, "fifo.INX is a FIFO, not a regular file"},
             unreadable{{"info", "SQL00001.DAT", "missing.INX"}, "cannot open missing.INX"},
             unreadable{{"info", "SQL00003.DAT"}, "SQL00003.DEP is a FIFO, not a regular file"},
         }) {
        const auto r = vekrecover(dir.path(), u.args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(u.args);
        // The program's name and the colon belong to the expected text. More may follow it, as in
        // the missing.INX case, which leaves out the system's reason.
        EXPECT_NE(r.err.find(std::string("vekrecover: ") + u.says), std::string::npos) << r.err;
    }
    // A missing index beside the data file is a fact, not a failure.
    std::remove(dir.file("SQL00001.INX").c_str());
    // No index is named here, so the name comes from the data file's. An absent index gives status
    // 0 then, while missing.INX, named on the command line above, gave 1.
    const auto r = vekrecover(dir.path(), {"info", "SQL00001.DAT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Index file SQL00001.INX\n  none\n"), std::string::npos) << r.out;
}

TEST(VekrecoverInfo, MapPictureIsWrittenAndNamedInTheText) {
    vektest::scratch_dir dir;
    ASSERT_EQ(vektest::run(vektest::program("vekgen"), {"-n", "500", "-D", "zero:2", dir.path()}).status, 0);
    // Kept to show after both pictures that --map left the data file as it was.
    const auto dat = vektest::read_bytes(dir.file("SQL00001.DAT"));
    // The ending chooses the format: .svg must give an <svg element and .html an <html element, as
    // checked after the loop.
    for (const char* name : {"map.svg", "map.html"}) {
        const auto r = vekrecover(dir.path(), {"info", "SQL00001.DAT", "--map", name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("Picture: ") + name + "\n"), std::string::npos) << r.out;
        EXPECT_GT(vektest::file_size(dir.file(name)), 0u);
    }
    EXPECT_NE(vektest::read_text(dir.file("map.svg")).find("<svg"), std::string::npos);
    EXPECT_NE(vektest::read_text(dir.file("map.html")).find("<html"), std::string::npos);
    EXPECT_EQ(vektest::read_bytes(dir.file("SQL00001.DAT")), dat);
    // A picture that cannot be written: status 1, the facts still printed.
    const auto r = vekrecover(dir.path(), {"info", "SQL00001.DAT", "--map", "no/such/dir/map.svg"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Picture: not written"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Table description (page 0, slot 3)"), std::string::npos);
}

}  // namespace
