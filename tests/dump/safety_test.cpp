// SPDX-License-Identifier: Apache-2.0
// Wrong command lines and wrong files, through the real vekdump on a table
// written by the sample generator: each is refused with status 1 and one
// reason on standard error, and the directory is left exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.hpp"
#include "vekguard.hpp"

namespace {

// Stands alone at the start of the help text and follows the reason when a page number is wrong.
// Refusals of a file do not carry it.
const std::string usage = "usage: vekdump DATAFILE DUMPFILE [-a] [-p FIRST [LAST]]\n";

// A directory holding the generated table SQL00001.DAT and SQL00001.INX.
struct table_dir {
    vektest::scratch_dir dir;
    // A constructor cannot use the ASSERT macros, because they return from the function. A failed
    // generator is therefore recorded as a test failure and the object is still built.
    table_dir() {
        auto g = vektest::run(vektest::program("vekgen"), {"-n", "60", "-m", "10", dir.path()});
        if (g.status != 0) ADD_FAILURE() << "vekgen: " << g.err;
    }
};

// The text is quoted just as it was typed, so an empty argument ends the reason with ''. `which`
// is "first" or "last".
std::string bad_number(const char* which, const std::string& text) {
    return "vekdump: the " + std::string(which) + " page of -p must be a decimal number from 0 to 4294967295: '" +
           text + "'\n" + usage;
}

// `name` is the dump file as given on the command line, not a resolved path: a link named idx is
// refused as idx, though the reason comes from the file behind it.
std::string refused(const std::string& name, const std::string& reason) {
    return "vekdump: the dump file " + name + " is refused: " + reason + "; nothing was opened\n";
}

}  // namespace

// Each case prepares a fresh table directory, takes a snapshot, runs the program there and
// compares status, both streams and the directory afterwards. The names in `args` are relative to
// that directory.
TEST(DumpSafety, WrongFilesAndCommandLinesAreRefusedAndChangeNothing) {
    using setup_fn = void (*)(const vektest::scratch_dir&);
    // Lambdas without captures convert to the plain function pointer that `Case` holds; a setup
    // therefore gets all it needs through the directory argument.
    const setup_fn none = [](const vektest::scratch_dir&) {};
    const std::string ends_in = "its name ends in ";
    const std::string page_header = "it begins with a page header: it is a storage file";
    struct Case {
        const char* name;
        setup_fn setup;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"dump file is the index", none, {"SQL00001.DAT", "SQL00001.INX", "-a"},
         refused("SQL00001.INX", ends_in + ".INX, the name of a storage file")},
        {"dump file is named as a damaged-page list, in lower case", none, {"SQL00001.DAT", "x.dep"},
         refused("x.dep", ends_in + ".DEP, the name of a storage file")},
        {"dump file is named as a renamed index", none, {"SQL00001.DAT", "OLD.Eix"},
         refused("OLD.Eix", ends_in + ".EIX, the name of a storage file")},
        {"dump file is a copy of the data file under a text name",
         [](const vektest::scratch_dir& d) {
             // The name x.txt gives no ground for refusal, so this case passes only if the program
             // looks at the first bytes of an existing dump file.
             vektest::write_bytes(d.file("x.txt"), vektest::read_bytes(d.file("SQL00001.DAT")));
         },
         {"SQL00001.DAT", "x.txt"}, refused("x.txt", page_header)},
        {"dump file is a link to the index",
         [](const vektest::scratch_dir& d) { ASSERT_EQ(::symlink("SQL00001.INX", d.file("idx").c_str()), 0); },
         {"SQL00001.DAT", "idx", "-p", "1"}, refused("idx", page_header)},
        {"data file is a FIFO",
         [](const vektest::scratch_dir& d) { ASSERT_EQ(::mkfifo(d.file("SQL00002.DAT").c_str(), 0600), 0); },
         {"SQL00002.DAT", "out.dmp", "-a"}, "vekdump: SQL00002.DAT is a FIFO, not a regular file\n"},
        {"data file is /dev/zero through a link named as a data file",
         [](const vektest::scratch_dir& d) {
             // The generated file has to go first, because `symlink` fails on a name that exists.
             // The link then leads to a device that yields zeros without end, so the program must
             // judge the file by its type and not by reading to its end.
             ASSERT_EQ(::unlink(d.file("SQL00001.DAT").c_str()), 0);
             ASSERT_EQ(::symlink("/dev/zero", d.file("SQL00001.DAT").c_str()), 0);
         },
         {"SQL00001.DAT", "out.dmp", "-a"}, "vekdump: SQL00001.DAT is a character device, not a regular file\n"},
        {"data file is a directory",
         [](const vektest::scratch_dir& d) { ASSERT_EQ(::mkdir(d.file("SQL00003.DAT").c_str(), 0700), 0); },
         {"SQL00003.DAT", "out.dmp", "-a"}, "vekdump: SQL00003.DAT is a directory, not a regular file\n"},
        {"first page negative", none, {"SQL00001.DAT", "out.dmp", "-p", "-1"}, bad_number("first", "-1")},
        {"first page in hexadecimal", none, {"SQL00001.DAT", "out.dmp", "-p", "0x10"}, bad_number("first", "0x10")},
        {"first page followed by letters", none, {"SQL00001.DAT", "out.dmp", "-p", "5a"}, bad_number("first", "5a")},
        {"first page empty", none, {"SQL00001.DAT", "out.dmp", "-p", ""}, bad_number("first", "")},
        {"first page with a plus sign", none, {"SQL00001.DAT", "out.dmp", "-p", "+5"}, bad_number("first", "+5")},
        {"first page past 32 bits", none, {"SQL00001.DAT", "out.dmp", "-p", "4294967296"},
         bad_number("first", "4294967296")},
        {"last page not a number", none, {"-p", "2", "x", "SQL00001.DAT", "out.dmp"}, bad_number("last", "x")},
        // -p takes the data file name as its last page.
        {"-p swallowing a name", none, {"-p", "5", "SQL00001.DAT", "out.dmp"}, bad_number("last", "SQL00001.DAT")},
        // The command line is read before any file is looked at.
        {"bad number and a refused dump file", none, {"SQL00001.DAT", "SQL00001.INX", "-p", "x"},
         bad_number("first", "x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new table for each case, since a setup may remove or replace the generated files.
        table_dir t;
        c.setup(t.dir);
        // Taken after the setup, so that files the setup made belong to the expected state. An
        // out.dmp created by a run that should be refused would show up as a difference.
        const auto before = vektest::snapshot(t.dir.path());
        auto r = vektest::run(vektest::program("vekdump"), c.args, t.dir.path());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(vektest::snapshot(t.dir.path()), before);
    }
}

TEST(DumpSafety, HelpAndVersionOpenNothing) {
    table_dir t;
    const auto before = vektest::snapshot(t.dir.path());
    auto help = vektest::run(vektest::program("vekdump"), {"--help"}, t.dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, usage.size()), usage);
    // The help must go on after the usage line and not consist of it alone.
    EXPECT_GT(help.out.size(), usage.size());
    EXPECT_EQ(help.err, "");
    auto version = vektest::run(vektest::program("vekdump"), {"--version"}, t.dir.path());
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("vekdump ") + vek::suite_version + "\n");
    EXPECT_EQ(version.err, "");
    // Checked before the run below, which takes --help as the name of a data file and may leave a
    // dump file behind.
    EXPECT_EQ(vektest::snapshot(t.dir.path()), before);
    // Beside other arguments, --help is a name like any other.
    auto named = vektest::run(vektest::program("vekdump"), {"--help", "out.dmp"}, t.dir.path());
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "vekdump: cannot open --help: No such file or directory\n");
}

TEST(DumpSafety, DataFileNamedAsTheDumpStillGoesToTheRedirectedDump) {
    table_dir t;
    // Not const, because the second half of the test takes a new snapshot into it.
    auto before = vektest::snapshot(t.dir.path());
    // Same name in another letter case: the dump goes to $DATFILE.DMP, even
    // though the name ends in .DAT.
    auto r = vektest::run(vektest::program("vekdump"), {"SQL00001.DAT", "sql00001.dat"}, t.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    auto after = vektest::snapshot(t.dir.path());
    // The file is read back from the redirected name, and its banner must show the data file's
    // name. Without options only page 0 is asked for, hence the pages 0 and 0.
    const std::string dump = vektest::read_text(t.dir.file("$DATFILE.DMP"));
    const std::string banner = dumptest::banner("SQL00001.DAT", 0, 0);
    EXPECT_EQ(dump.substr(0, banner.size()), banner);
    EXPECT_NE(dump.find("\n    Data File Page 0\n"), std::string::npos);
    // The redirected dump is the one difference allowed. With it taken out, the rest, the data
    // file and the index included, must equal the first snapshot.
    after.erase("$DATFILE.DMP");
    EXPECT_EQ(after, before);

    // /dev/null takes the dump and changes nothing.
    before = vektest::snapshot(t.dir.path());
    // A character device is accepted as the dump file, though one is refused as the data file. The
    // snapshot just taken includes $DATFILE.DMP from the first run, so a second dump appended to
    // it would be noticed.
    r = vektest::run(vektest::program("vekdump"), {"SQL00001.DAT", "/dev/null", "-a"}, t.dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(vektest::snapshot(t.dir.path()), before);
}
