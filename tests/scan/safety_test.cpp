// SPDX-License-Identifier: Apache-2.0
// vekscan on the wrong input: a report that names one of the run's files or
// any storage file, a data file that is no regular file or is an index, a
// data file or list held by another run, a report that cannot be opened,
// numbers that are no numbers. Each is refused with its status and one line
// on standard error, and the table's directory is left exactly as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "scan/scan_test_util.hpp"
#include "vekguard.hpp"

using namespace scanfix;

namespace {

// Each of these texts opens with a newline because it follows the title or a page dump in the
// report. The cases append the error code straight to it, so a locked file ends in "occurred
// b010".
const std::string os2_msg = "\nAn Unexpected OS2 Error has occurred ";
const std::string lsn_msg = "\nBPS LSN Mismatch";
// A bad number must print this whole text right after its own error line, and --help must start
// its standard output with it, so a change to the wording breaks both groups of cases.
const std::string usage = "usage: vekscan DATAFILE.EXT REPORT SIGNATURE REQUEST_FLAGS [/P:PAGE]\n";

std::string say(const std::string& text) { return "vekscan: " + text + "\n"; }

// A vekgen table in its own directory; reports that may be written go to
// another one, so that the table's directory shows every change of the run.
struct table_dir {
    // Members are initialised in the order they are declared. These two must stay first, since the
    // paths below are built from them.
    vektest::scratch_dir dir, out;
    std::string dat = dir.file("SQL00001.DAT");
    std::string inx = dir.file("SQL00001.INX");
    std::string dep = dir.file("SQL00001.DEP");
    std::string rpt = out.file("scan.rpt");
    std::vector<int> held;  // descriptors holding a lock for the run

    // Closing a descriptor drops its flock lock. The locks therefore last until the fixture is
    // destroyed, which is after vekscan has run and every check is done.
    ~table_dir() {
        for (int fd : held) ::close(fd);
    }
    // Wraps the options, so {"-D", "lsn:3"} runs as "-f -D lsn:3 <directory>". A case may call it
    // again to replace the table the test body made. The ASSERT leaves only this function, so a
    // caller has to look for the fatal failure itself.
    void generate(std::vector<std::string> opts) {
        opts.insert(opts.begin(), "-f");
        opts.push_back(dir.path());
        auto r = vektest::run(vektest::program("vekgen"), opts);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    // Takes the exclusive lock another run would hold on `path`.
    void hold(const std::string& path) {
        // There is no O_CREAT, so the file must exist already. A case that locks the list has to
        // write one first.
        const int fd = ::open(path.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        // Stored before the lock is tried, so that the destructor closes the descriptor even when
        // the next assertion returns early.
        held.push_back(fd);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    }
};

// What one run is given and what it must end with.
struct expected_run {
    // The cases fill this struct by position, so the order of the fields matters. Trailing fields
    // left out keep their defaults, which demand no report and nothing on standard output.
    std::vector<std::string> args;
    int status = 0;
    std::string err = "";     // standard error, whole
    std::string report = "";  // the report in the other directory, whole ("" : none)
    std::string out = "";     // what standard output begins with ("" : nothing on it)
};

struct wrong_case {
    std::string name;
    // A function and not a ready value, because the expected texts contain paths of a scratch
    // directory that exists only once the test runs. It may also add files to the table's
    // directory, as the snapshot is taken after it.
    std::function<expected_run(table_dir&)> prepare;  // on a table with page 3 damaged (lsn:3)
};
// googletest finds this overload by the argument's type and prints the case name instead of the
// raw bytes of the struct.
void PrintTo(const wrong_case& c, std::ostream* os) { *os << c.name; }

// The empty last field demands that the usual report in the other directory is missing too. The
// refused name itself, where it lies in the table's directory, is covered by the snapshot.
expected_run refused_report(const std::string& dat, const std::string& report, const std::string& reason) {
    return {{dat, report, "0", "0"},
            249,
            say("the report " + report + " is refused: " + reason + "; nothing was opened"),
            ""};
}

// A data file name that is no regular file: refused at its open.
expected_run not_regular(table_dir& t, const std::string& name, const std::string& kind, const char* code) {
    // The failure has to show twice, as a plain sentence on standard error and as the title with
    // an error code in the report. The cases expect b015 for a directory and b016 for a FIFO or a
    // device.
    return {{name, t.rpt, "0", "0"}, 243, say(name + " is " + kind + ", not a regular file"),
            title(name) + os2_msg + code};
}

// Takes only the arguments after the first two and puts the data file and report in front. For
// {"0", "16"} the run gets DAT, report, "0", "16" and must quote '16' and name 15 as the largest
// value.
expected_run bad_number(table_dir& t, std::vector<std::string> args, const std::string& what, const char* max,
                        const std::string& text) {
    args.insert(args.begin(), {t.dat, t.rpt});
    return {args, 249, say(what + " must be a decimal number from 0 to " + max + ": '" + text + "'") + usage, ""};
}

std::vector<wrong_case> wrong_cases() {
    std::vector<wrong_case> cases = {
        // --- the report guard ------------------------------------------------
        {"report_is_the_data_file",
         [](table_dir& t) { return refused_report(t.dat, t.dat, "it is the data file " + t.dat); }},
        {"report_and_data_file_swapped",
         [](table_dir& t) {
             // The arguments are swapped here, so an old report stands as the data file and the
             // table as the report. The refusal rests on the .DAT ending, and the snapshot proves
             // that the earlier report keeps its text.
             const std::string old_report = t.dir.file("scan.rpt");
             vektest::write_text(old_report, "an earlier report\n");
             return refused_report(old_report, t.dat, "its name ends in .DAT, the name of a storage file");
         }},
        {"report_is_the_index_file",
         [](table_dir& t) { return refused_report(t.dat, t.inx, "its name ends in .INX, the name of a storage file"); }},
        {"report_is_the_damaged_page_list",
         [](table_dir& t) { return refused_report(t.dat, t.dep, "it is the damaged-page list " + t.dep); }},
        {"report_is_the_new_lists_temporary_name",
         [](table_dir& t) {
             // No file of this name is created, so the refusal has to come from the name alone.
             const std::string temp = t.dir.file(".new.SQL00001.DEP");
             return refused_report(t.dat, temp, "it is the damaged-page list " + temp);
         }},
        {"report_with_a_lower_case_storage_name",
         [](table_dir& t) {
             // The file does not exist and its ending is in lower case, yet the message gives the
             // ending as .DAT. The comparison must ignore case.
             return refused_report(t.dat, t.dir.file("scan.dat"), "its name ends in .DAT, the name of a storage file");
         }},
        {"report_is_a_copy_of_the_data_file",
         [](table_dir& t) {
             // Neither the name nor the file's identity gives this copy away. Only its first bytes
             // can, so the guard has to read an existing report before accepting it.
             vektest::write_bytes(t.dir.file("x.rpt"), vektest::read_bytes(t.dat));
             return refused_report(t.dat, t.dir.file("x.rpt"), "it begins with a page header: it is a storage file");
         }},
        {"report_is_a_link_to_the_data_file",
         [](table_dir& t) {
             // The link target is relative and resolves inside the table's directory. The message
             // must name the data file and not the link, so the comparison has to follow links.
             EXPECT_EQ(::symlink("SQL00001.DAT", t.dir.file("scan.txt").c_str()), 0);
             return refused_report(t.dat, t.dir.file("scan.txt"), "it is the data file " + t.dat);
         }},

        // --- data files that are no data file --------------------------------
        {"data_file_is_a_fifo",
         [](table_dir& t) {
             // Nobody opens the other end. A plain blocking open for reading would wait for a
             // writer for ever, and this case would hang instead of failing.
             const std::string name = t.dir.file("SQL00002.DAT");
             EXPECT_EQ(::mkfifo(name.c_str(), 0644), 0);
             return not_regular(t, name, "a FIFO", "b016");
         }},
        {"data_file_is_a_link_to_dev_zero",
         [](table_dir& t) {
             // The device delivers zeros without end, so reading it until the end of file would
             // never finish.
             const std::string name = t.dir.file("SQL00002.DAT");
             EXPECT_EQ(::symlink("/dev/zero", name.c_str()), 0);
             return not_regular(t, name, "a character device", "b016");
         }},
        {"data_file_is_a_directory",
         [](table_dir& t) {
             const std::string name = t.dir.file("SQL00002.DAT");
             EXPECT_EQ(::mkdir(name.c_str(), 0755), 0);
             return not_regular(t, name, "a directory", "b015");
         }},
        {"data_file_is_the_index_file",
         [](table_dir& t) {
             return expected_run{{t.inx, t.rpt, "0", "0"},
                                 243,
                                 say(t.inx + " is an index file, not a data file: nothing was changed"),
                                 title(t.inx) + "\nThe file is an Index File, not a Data File; nothing was changed"};
         }},
        {"data_file_is_an_index_ending_inside_a_page",  // the cut of the partial page is a write
         [](table_dir& t) {
             // Replaces the table made by the test body. The expectation equals that of the whole
             // index file, so the index has to be recognised before the partial last page is cut
             // off.
             t.generate({"-D", "ix-cut"});
             return expected_run{{t.inx, t.rpt, "0", "0"},
                                 243,
                                 say(t.inx + " is an index file, not a data file: nothing was changed"),
                                 title(t.inx) + "\nThe file is an Index File, not a Data File; nothing was changed"};
         }},

        // --- files held by another run ----------------------------------------
        {"data_file_locked_by_another_run",
         [](table_dir& t) {
             // flock locks belong to the open file description. vekscan opens the file anew, so
             // the lock held by this test process conflicts with its own just as one from another
             // run would.
             t.hold(t.dat);
             return expected_run{{t.dat, t.rpt, "0", "0"}, 243, say(t.dat + " is in use by another run"),
                                 title(t.dat) + os2_msg + "b010"};
         }},
        {"list_held_by_another_run",
         [](table_dir& t) {
             // An empty but well-formed list, so that the lock is the only thing that can stop the
             // run.
             vektest::write_bytes(t.dep, dep_image({}));
             t.hold(t.dep);
             // The list matters only once a damaged page is found. The report therefore already
             // holds the dump of page 3 and its mismatch line when the lock error is added, while
             // the page itself must stay as it was.
             return expected_run{{t.dat, t.rpt, "0", "0"},
                                 247,
                                 say("the damaged-page list " + t.dep + " is in use by another run"),
                                 expected_report(t.dat, {{3, vektest::read_page(t.dat, 3), {lsn_msg, os2_msg + "b010"}}})};
         }},
        {"list_is_a_fifo",
         [](table_dir& t) {
             EXPECT_EQ(::mkfifo(t.dep.c_str(), 0644), 0);
             return expected_run{{t.dat, t.rpt, "0", "0"},
                                 247,
                                 say(t.dep + " is a FIFO, not a regular file"),
                                 expected_report(t.dat, {{3, vektest::read_page(t.dat, 3), {lsn_msg, os2_msg + "b016"}}})};
         }},

        // --- a report that cannot be opened ------------------------------------
        {"unopenable_report_on_a_damaged_table",
         [](table_dir& t) {
             // The missing path lies in the other directory, where the snapshot does not look. The
             // table has a damaged page, so the report is needed and its failure ends the run
             // before the repair.
             const std::string r = t.out.file("no/such/dir/scan.rpt");
             return expected_run{{t.dat, r, "0", "0"}, 249,
                                 say("the report " + r + " cannot be opened: No such file or directory"), ""};
         }},
        {"unopenable_report_on_a_table_ending_inside_a_page",
         [](table_dir& t) {
             // Cutting off the partial page would change the size of the data file. The snapshot
             // shows that the cut does not happen when it cannot be reported.
             t.generate({"-D", "cut:1000"});
             const std::string r = t.out.file("no/such/dir/scan.rpt");
             return expected_run{{t.dat, r, "0", "0"}, 249,
                                 say("the report " + r + " cannot be opened: No such file or directory"), ""};
         }},
        {"unopenable_report_on_a_clean_table",
         [](table_dir& t) {
             // Generated again without damage. The same impossible path now ends with status 0 and
             // no message, because a run with nothing to report does not fail over its report.
             t.generate({});
             return expected_run{{t.dat, t.out.file("no/such/dir/scan.rpt"), "0", "0"}, 0, "", ""};
         }},

        // --- --help and --version ----------------------------------------------
        {"help",
         [](table_dir&) {
             return expected_run{{"--help"}, 0, "", "", usage + "Inspects a table data file"};
         }},
        {"version",
         [](table_dir&) {
             return expected_run{{"--version"}, 0, "", "", std::string("vekscan ") + vek::suite_version + "\n"};
         }},
    };

    // --- numbers ---------------------------------------------------------------
    struct number_case {
        const char* name;
        std::vector<std::string> args;  // after DATAFILE and REPORT
        const char* what;
        const char* max;
        // The value the message must quote. It is empty when /P has nothing behind it, and it is
        // the whole remainder "3k" for /P:3k, not just the part that is no digit.
        const char* text;
    };
    // The limits are tested one step beyond. 4294967295 is the largest 32-bit value, so 4294967296
    // must be refused and not wrap to 0. The flags end at 15, which is four bits, so 16 sets the
    // first undefined one.
    const number_case numbers[] = {
        {"signature_hex", {"0x2", "0"}, "the signature", "4294967295", "0x2"},
        {"signature_negative", {"-1", "0"}, "the signature", "4294967295", "-1"},
        {"signature_plus_sign", {"+1", "0"}, "the signature", "4294967295", "+1"},
        {"signature_above_32_bits", {"4294967296", "0"}, "the signature", "4294967295", "4294967296"},
        {"signature_exponent", {"1e3", "0"}, "the signature", "4294967295", "1e3"},
        {"signature_empty", {"", "0"}, "the signature", "4294967295", ""},
        {"flags_undefined_bit", {"0", "16"}, "the request flags", "15", "16"},
        {"flags_negative", {"0", "-1"}, "the request flags", "15", "-1"},
        {"flags_hex", {"0", "0x2"}, "the request flags", "15", "0x2"},
        {"flags_empty", {"0", ""}, "the request flags", "15", ""},
        {"page_missing", {"0", "0", "/P"}, "the /P page", "4294967295", ""},
        {"page_missing_after_colon", {"0", "0", "/P:"}, "the /P page", "4294967295", ""},
        {"page_not_a_number", {"0", "0", "/P:x"}, "the /P page", "4294967295", "x"},
        {"page_negative", {"0", "0", "/P:-1"}, "the /P page", "4294967295", "-1"},
        {"page_above_32_bits", {"0", "0", "/P:4294967296"}, "the /P page", "4294967295", "4294967296"},
        {"page_wrong_after_a_good_one", {"0", "0", "/P:3", "/P:3k"}, "the /P page", "4294967295", "3k"},
    };
    // The lambda copies n because it runs long after this function has returned and the array is
    // gone. The copied pointers stay valid, since they point to string literals.
    for (const auto& n : numbers)
        cases.push_back({std::string("number_") + n.name,
                         [n](table_dir& t) { return bad_number(t, n.args, n.what, n.max, n.text); }});
    return cases;
}

class WrongInput : public testing::TestWithParam<wrong_case> {
protected:
    table_dir t;
};

TEST_P(WrongInput, IsRefusedAndNothingChanges) {
    // Page 3 is damaged so that a run which slipped past its guard would have something to repair,
    // and the snapshot would show it.
    ASSERT_NO_FATAL_FAILURE(t.generate({"-D", "lsn:3"}));
    const expected_run e = GetParam().prepare(t);
    // A failed ASSERT inside generate or hold returns only from that function. Without this line
    // the test would go on with a half-prepared table.
    ASSERT_FALSE(HasFatalFailure());
    // Taken after prepare, so that the links, FIFOs and copies of the case count as part of the
    // starting state.
    const auto before = vektest::snapshot(t.dir.path());

    const auto r = vektest::run(vektest::program("vekscan"), e.args);
    EXPECT_EQ(r.status, e.status);
    EXPECT_EQ(r.err, e.err);
    if (e.out.empty())
        EXPECT_EQ(r.out, "");
    else
        EXPECT_TRUE(r.out.starts_with(e.out)) << r.out;
    EXPECT_TRUE(vektest::snapshot(t.dir.path()) == before) << "the table's directory changed";
    // Looks only at the usual report path. It lies outside the table's directory, so the snapshot
    // comparison says nothing about it.
    if (e.report.empty())
        EXPECT_FALSE(vektest::exists(t.rpt));
    else
        EXPECT_SAME_TEXT(vektest::read_text(t.rpt), e.report);
}

// The names become part of the test names, so they have to be unique and may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, WrongInput, testing::ValuesIn(wrong_cases()),
                         [](const auto& i) { return i.param.name; });

// The guards leave the right files alone.
class RightInput : public testing::Test {
protected:
    table_dir t;
};

TEST_F(RightInput, ReportOnDevNullStillRepairs) {
    ASSERT_NO_FATAL_FAILURE(t.generate({"-D", "lsn:3"}));
    const auto before = vektest::read_page(t.dat, 3);
    // /dev/null is no regular file either, but as a report it is allowed. The guard must neither
    // refuse it nor keep the run from listing and changing page 3.
    const auto r = vektest::run(vektest::program("vekscan"), {t.dat, "/dev/null", "0", "0"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(vektest::read_bytes(t.dep), dep_image({3}));
    EXPECT_NE(bytes_of(vektest::read_page(t.dat, 3)), bytes_of(before));
}

TEST_F(RightInput, ReportInAPipeStillRepairs) {
    ASSERT_NO_FATAL_FAILURE(t.generate({"-D", "lsn:3"}));
    // The report is read at the other end of a pipe; the shell ends with vekscan's status.
    const auto r = vektest::run("/bin/bash", {"-c", "\"$0\" \"$1\" /dev/stdout 0 0 | wc -c >\"$2\"; exit ${PIPESTATUS[0]}",
                                              vektest::program("vekscan"), t.dat, t.rpt});
    EXPECT_EQ(r.status, 4) << r.err;
    // The file holds the count from wc and not the report, so the number is compared: more than
    // 257 * 77 = 19789 bytes must have come through the pipe.
    EXPECT_GT(std::stoul(vektest::read_text(t.rpt)), 257u * 77);  // a page dump at least
    EXPECT_EQ(vektest::read_bytes(t.dep), dep_image({3}));
}

}  // namespace
