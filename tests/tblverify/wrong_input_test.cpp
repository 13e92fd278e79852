// SPDX-License-Identifier: Apache-2.0
// The table verifier on the wrong input: a report that names the data file
// or another storage file, arguments in the wrong places, data files that
// are no regular file, signatures that are no number. Each run is checked by
// its status, its standard error, and the whole directory before and after.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "support/e2e.hpp"
#include "vekguard.hpp"

namespace {

using vektest::dir_state;
using vektest::scratch_dir;

const std::string usage = "usage: vektblverify TABLENAME DATAFILE REPORT SIGNATURE\n";

std::string refused(const std::string& report, const std::string& why) {
    return "vektblverify: the report " + report + " is refused: " + why + "; nothing was opened\n";
}

std::string bad_signature(const std::string& text) {
    return "vektblverify: SIGNATURE must be a decimal number from -2147483648 to 4294967295: '" + text + "'\n" +
           usage;
}

std::string not_regular(const std::string& name, const std::string& kind) {
    return "vektblverify: " + name + " is " + kind + ", not a regular file\n";
}

// The report of a run whose data file could not be opened.
std::string open_failure(const std::string& table, const std::string& dat) {
    return "\n" + std::string(80, '-') + "\n\n    Table Name: " + table + "\nTable Filename: " + dat +
           "\n\n  Table Inspection: Error Opening Table File\n\n\n";
}

// A directory holding a generated table (SQL00001.DAT with a wrong file type
// on page 1, so that a whole run writes a report) and the wrong files a user
// may name in its place.
void prepare(const scratch_dir& d) {
    const auto g = vektest::run(vektest::program("vekgen"), {"-n", "150", "-D", "filetype", d.path()});
    ASSERT_EQ(g.status, 0) << g.err;
    vektest::write_bytes(d.file("copy.txt"), vektest::read_bytes(d.file("SQL00001.DAT")));
    vektest::write_text(d.file("verify.txt"), "an earlier run's report\n");
    ASSERT_EQ(::mkfifo(d.file("pipe.DAT").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(d.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/dev/zero", d.file("zero.DAT").c_str()), 0);
    ASSERT_EQ(::symlink("SQL00001.DAT", d.file("latest.txt").c_str()), 0);
}

struct wrong_case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out = "";                        // the beginning of standard output
    std::function<void(dir_state&)> change = {};  // what the run changes: nothing when empty
};

// The report `name` gained `text`.
std::function<void(dir_state&)> report_gains(const std::string& name, const std::string& text) {
    return [=](dir_state& s) { s[name] = (s.count(name) ? s[name] : "file ") + text; };
}

TEST(TableVerifierWrongInput, RefusedRunsOpenNothingAndWrongDataFilesAreOpenFailures) {
    if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    const std::string storage = ", the name of a storage file";
    const std::vector<wrong_case> cases = {
        {"report is the data file", {"ORDERS", "SQL00001.DAT", "SQL00001.DAT", "0"}, 250,
         refused("SQL00001.DAT", "it is the data file SQL00001.DAT")},
        {"report is the data file through a link", {"ORDERS", "SQL00001.DAT", "latest.txt", "0"}, 250,
         refused("latest.txt", "it is the data file SQL00001.DAT")},
        {"data file and report swapped", {"ORDERS", "verify.txt", "SQL00001.DAT", "0"}, 250,
         refused("SQL00001.DAT", "its name ends in .DAT" + storage)},
        {"report is the index", {"ORDERS", "SQL00001.DAT", "SQL00001.INX", "0"}, 250,
         refused("SQL00001.INX", "its name ends in .INX" + storage)},
        {"report named as a damaged-page list", {"ORDERS", "SQL00001.DAT", "SQL00001.DEP", "0"}, 250,
         refused("SQL00001.DEP", "its name ends in .DEP" + storage)},
        {"report named as a renamed index, in small letters", {"ORDERS", "SQL00001.DAT", "sql00001.eix", "0"}, 250,
         refused("sql00001.eix", "its name ends in .EIX" + storage)},
        {"report is a copy of the data file under a text name", {"ORDERS", "SQL00001.DAT", "copy.txt", "0"}, 250,
         refused("copy.txt", "it begins with a page header: it is a storage file")},
        {"report is a directory", {"ORDERS", "SQL00001.DAT", "sub", "0"}, 250, ""},
        {"three arguments", {"ORDERS", "SQL00001.DAT", "v.txt"}, 250, usage},
        {"five arguments", {"ORDERS", "SQL00001.DAT", "v.txt", "0", "0"}, 250, usage},
        {"no arguments", {}, 250, usage},
        {"hexadecimal signature", {"ORDERS", "SQL00001.DAT", "v.txt", "0x2"}, 250, bad_signature("0x2")},
        {"signature with letters after it", {"ORDERS", "SQL00001.DAT", "v.txt", "12abc"}, 250,
         bad_signature("12abc")},
        {"empty signature", {"ORDERS", "SQL00001.DAT", "v.txt", ""}, 250, bad_signature("")},
        {"signature beyond 32 bits", {"ORDERS", "SQL00001.DAT", "v.txt", "4294967296"}, 250,
         bad_signature("4294967296")},
        {"signature below the signed 32-bit range", {"ORDERS", "SQL00001.DAT", "v.txt", "-2147483649"}, 250,
         bad_signature("-2147483649")},
        {"signature with a plus sign", {"ORDERS", "SQL00001.DAT", "v.txt", "+5"}, 250, bad_signature("+5")},
        {"help", {"--help"}, 0, "", usage},
        {"version", {"--version"}, 0, "", std::string("vektblverify ") + vek::suite_version + "\n"},
        {"a FIFO as data file does not hold the run", {"T", "pipe.DAT", "v.txt", "0"}, 244,
         not_regular("pipe.DAT", "a FIFO"), "", report_gains("v.txt", open_failure("T", "pipe.DAT"))},
        {"a directory as data file", {"T", "sub", "v.txt", "0"}, 244, not_regular("sub", "a directory"), "",
         report_gains("v.txt", open_failure("T", "sub"))},
        {"/dev/zero through a link as data file", {"T", "zero.DAT", "verify.txt", "0"}, 244,
         not_regular("zero.DAT", "a character device"), "",
         report_gains("verify.txt", open_failure("T", "zero.DAT"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d;
        prepare(d);
        dir_state expected = vektest::snapshot(d.path());
        if (c.change) c.change(expected);
        const auto r = vektest::run(vektest::program("vektblverify"), c.args, d.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.out.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
        EXPECT_EQ(vektest::snapshot(d.path()), expected);
    }
}

TEST(TableVerifierWrongInput, DevNullAsReportStillTakesTheWholeRun) {
    if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    scratch_dir d;
    prepare(d);
    const dir_state before = vektest::snapshot(d.path());
    const auto r = vektest::run(vektest::program("vektblverify"), {"ORDERS", "SQL00001.DAT", "/dev/null", "0"},
                                d.path());
    EXPECT_EQ(r.status, 4);  // the wrong file type of page 1 was found and reported
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(vektest::snapshot(d.path()), before);
}

// A signature is taken in the whole range from the lowest signed to the
// highest unsigned 32-bit value, and compared by its low 32 bits.
TEST(TableVerifierWrongInput, SignaturesAtTheEndsOfTheRange) {
    if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    scratch_dir d;
    const auto g = vektest::run(vektest::program("vekgen"), {"-n", "50", "-S", "2147483648", d.path()});
    ASSERT_EQ(g.status, 0) << g.err;
    const struct {
        const char* signature;
        int status;
    } cases[] = {{"2147483648", 0}, {"-2147483648", 0}, {" 2147483648 ", 0}, {"2147483647", 4}, {"4294967295", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature);
        const auto r = vektest::run(vektest::program("vektblverify"),
                                    {"ORDERS", "SQL00001.DAT", "/dev/null", c.signature}, d.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
