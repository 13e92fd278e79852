// SPDX-License-Identifier: Apache-2.0
// The index verifier on the wrong input: a report that names the index, its
// EIX name or another storage file, arguments swapped, an index that is no
// regular file, a data file named as the index; and the rename, which takes
// an index with any damage the sample generator makes and nothing else. Each
// run is checked by its status, its standard error, and the whole directory
// before and after.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <sstream>

#include "support/e2e.hpp"
#include "vekchdx.hpp"
#include "vekguard.hpp"

namespace {

using vektest::dir_state;
using vektest::scratch_dir;

const std::string usage = "usage: vekidxverify indexfile reportfile\n";

std::string refused(const std::string& report, const std::string& why) {
    return "vekidxverify: the report " + report + " is refused: " + why + "; nothing was opened\n";
}

std::string not_regular(const std::string& name, const std::string& kind) {
    return "vekidxverify: " + name + " is " + kind + ", not a regular file\n";
}

std::string not_an_index(const std::string& name) {
    return "vekidxverify: " + name + " is not an index file: it was not renamed\n";
}

std::string title(const std::string& name) { return "\n" + std::string(80, '-') + "\n\nIndex Filename: " + name + "\n"; }

const std::string renamed = "\n\n  Index Inspection: Index File Successfully Renamed\n\n\n";
const std::string not_renamed = "\n\n  Index Inspection: Not an Index File, Not Renamed\n\n\n";
const std::string rename_failed = "\n\n  Index Inspection: Error Renaming Index File\n\n\n";

// The entry of a fault on page `n` of `file` in directory `dir`, ending in
// the rename outcome.
std::string fault_entry(const std::string& dir, const std::string& file, std::uint32_t n, const std::string& line,
                        std::uint32_t count, const std::string& outcome) {
    const vek::page pg = vektest::read_page(dir + "/" + file, n);
    std::string dump;
    vek::vekchdx_putdump(pg.data(), dump);
    return title(file) + "\n  Page " + std::to_string(n) + ":  " + line + "\n" + dump + "\n" +
           "\n\n  === USABLE DATABASE INDEX INSPECTION SUMMARY:  ===\n  Pages inspected:  " + std::to_string(count) +
           outcome;
}

void generate(const scratch_dir& d, std::vector<std::string> opts) {
    opts.push_back(d.path());
    const auto g = vektest::run(vektest::program("vekgen"), opts);
    ASSERT_EQ(g.status, 0) << g.err;
}

// A directory holding generated tables and the wrong files a user may name
// in place of an index or a report:
//   SQL00001.DAT/.INX  sound;
//   SQL00002.DAT       page 0 carries the file type of an index;
//   SQL00003.INX       tree level 9 on page 3, a fault the verifier finds;
//   OLD00003.INX       a copy of it whose EIX name an earlier run left.
void prepare(const scratch_dir& d) {
    generate(d, {"-n", "150"});
    generate(d, {"-n", "150", "-t", "2", "-D", "filetype:0"});
    generate(d, {"-n", "150", "-t", "3", "-D", "ix-level"});
    std::remove(d.file("SQL00002.INX").c_str());
    std::remove(d.file("SQL00003.DAT").c_str());
    vektest::write_bytes(d.file("copy.txt"), vektest::read_bytes(d.file("SQL00001.DAT")));
    vektest::write_bytes(d.file("OLD00003.INX"), vektest::read_bytes(d.file("SQL00003.INX")));
    vektest::write_text(d.file("OLD00003.EIX"), "an earlier run's file");
    ASSERT_EQ(::mkfifo(d.file("pipe.INX").c_str(), 0644), 0);
    ASSERT_EQ(::mkdir(d.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("/dev/zero", d.file("zero.INX").c_str()), 0);
    ASSERT_EQ(::symlink("SQL00003.INX", d.file("latest.txt").c_str()), 0);
}

using change_fn = std::function<void(const std::string& dir, dir_state&)>;

struct wrong_case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
    std::string out = "";  // the beginning of standard output
    change_fn change = {};  // what the run changes: nothing when empty
};

// The report `name` gained what `text` gives for the directory.
change_fn report_gains(const std::string& name, std::function<std::string(const std::string& dir)> text) {
    return [=](const std::string& dir, dir_state& s) { s[name] = (s.count(name) ? s[name] : "file ") + text(dir); };
}

change_fn renames(const std::string& from, const std::string& to, change_fn also = {}) {
    return [=](const std::string& dir, dir_state& s) {
        s[to] = s.at(from);
        s.erase(from);
        if (also) also(dir, s);
    };
}

std::function<std::string(const std::string&)> open_failure(const std::string& name) {
    return [=](const std::string&) { return title(name) + "\n  Index Inspection: Error Opening Index File\n\n\n"; };
}

TEST(IndexVerifierWrongInput, RefusedRunsOpenNothingAndOnlyAnIndexIsRenamed) {
    if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    const std::string storage = ", the name of a storage file";
    const std::string level9 = "Tree Level Exceeds Maximum Limit (9)";
    const std::vector<wrong_case> cases = {
        {"report is the faulty index", {"SQL00003.INX", "SQL00003.INX"}, 250,
         refused("SQL00003.INX", "it is the index file SQL00003.INX")},
        {"report is the faulty index through a link", {"SQL00003.INX", "latest.txt"}, 250,
         refused("latest.txt", "it is the index file SQL00003.INX")},
        {"index and report swapped", {"idx.rpt", "SQL00001.INX"}, 250,
         refused("SQL00001.INX", "its name ends in .INX" + storage)},
        {"report is the name a faulty index is renamed to", {"SQL00003.INX", "SQL00003.EIX"}, 250,
         refused("SQL00003.EIX", "it is the renamed index file SQL00003.EIX")},
        {"report is the data file", {"SQL00001.INX", "SQL00001.DAT"}, 250,
         refused("SQL00001.DAT", "its name ends in .DAT" + storage)},
        {"report named as a damaged-page list", {"SQL00001.INX", "SQL00001.DEP"}, 250,
         refused("SQL00001.DEP", "its name ends in .DEP" + storage)},
        {"report is an earlier run's renamed index", {"SQL00001.INX", "OLD00003.EIX"}, 250,
         refused("OLD00003.EIX", "its name ends in .EIX" + storage)},
        {"report is a copy of the data file under a text name", {"SQL00001.INX", "copy.txt"}, 250,
         refused("copy.txt", "it begins with a page header: it is a storage file")},
        {"report is a directory", {"SQL00003.INX", "sub"}, 250, ""},
        {"one argument", {"SQL00001.INX"}, 250, usage},
        {"three arguments", {"SQL00001.INX", "idx.rpt", "x"}, 250, usage},
        {"help", {"--help"}, 0, "", usage},
        {"version", {"--version"}, 0, "", std::string("vekidxverify ") + vek::suite_version + "\n"},
        {"a FIFO as index does not hold the run", {"pipe.INX", "idx.rpt"}, 4, not_regular("pipe.INX", "a FIFO"), "",
         report_gains("idx.rpt", open_failure("pipe.INX"))},
        {"a directory as index", {"sub", "idx.rpt"}, 4, not_regular("sub", "a directory"), "",
         report_gains("idx.rpt", open_failure("sub"))},
        {"/dev/zero through a link as index", {"zero.INX", "idx.rpt"}, 4, not_regular("zero.INX", "a character device"),
         "", report_gains("idx.rpt", open_failure("zero.INX"))},
        {"a sound data file as index is reported and keeps its name", {"SQL00001.DAT", "idx.rpt"}, 4,
         not_an_index("SQL00001.DAT"), "", report_gains("idx.rpt", [](const std::string& dir) {
             return fault_entry(dir, "SQL00001.DAT", 0, "Incorrect File Type in BPS Header", 1, not_renamed);
         })},
        {"a data file with the file type of an index keeps its name", {"SQL00002.DAT", "idx.rpt"}, 4,
         not_an_index("SQL00002.DAT"), "", report_gains("idx.rpt", [](const std::string& dir) {
             return fault_entry(dir, "SQL00002.DAT", 0, "Incorrect Free Map Vector Length", 1, not_renamed);
         })},
        {"a data file keeps its name when the report meets a full device", {"SQL00002.DAT", "/dev/full"}, 254,
         not_an_index("SQL00002.DAT")},
        {"a faulty index is renamed when the report meets a full device", {"SQL00003.INX", "/dev/full"}, 254, "", "",
         renames("SQL00003.INX", "SQL00003.EIX")},
        {"a faulty index is renamed with /dev/null as report", {"SQL00003.INX", "/dev/null"}, 4, "", "",
         renames("SQL00003.INX", "SQL00003.EIX")},
        {"an earlier run's EIX file is not replaced", {"OLD00003.INX", "idx.rpt"}, 4,
         "vekidxverify: OLD00003.INX could not be renamed to OLD00003.EIX: File exists\n", "",
         report_gains("idx.rpt", [=](const std::string& dir) {
             return fault_entry(dir, "OLD00003.INX", 3, level9, 4, rename_failed);
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir d;
        prepare(d);
        dir_state expected = vektest::snapshot(d.path());
        if (c.change) c.change(d.path(), expected);
        const auto r = vektest::run(vektest::program("vekidxverify"), c.args, d.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        if (c.out.empty())
            EXPECT_EQ(r.out, "");
        else
            EXPECT_TRUE(r.out.starts_with(c.out)) << r.out;
        EXPECT_EQ(vektest::snapshot(d.path()), expected);
    }
}

// The damage kinds of the index file the sample generator lists in its help:
// whether the kind keeps each file sound (it breaks only the agreement of the
// index with its table) and whether it needs deleted rows.
struct index_kind {
    std::string name;
    bool sound = false, needs_deleted = false;
};
std::vector<index_kind> index_damage_kinds() {
    const auto h = vektest::run(vektest::program("vekgen"), {"-h"});
    std::istringstream in(h.out + h.err);
    std::vector<index_kind> kinds;
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("  ix-"))
            kinds.push_back({line.substr(2, line.find(' ', 2) - 2), line.find("each file sound") != std::string::npos,
                             line.find("needs -d") != std::string::npos});
    return kinds;
}

// Whatever damage an index carries, it stays an index by its structure: a
// fault found in it renames it to its EIX name, with its bytes as they were.
// The revision number and the signature are not checked by the verifier, so
// those two kinds leave a run without a fault, and nothing to rename; so do
// the kinds that keep each file sound.
TEST(IndexVerifierWrongInput, EveryKindOfIndexDamageIsRenamed) {
    if (!vektest::exists(vektest::program("vekgen"))) GTEST_SKIP() << "vekgen is not built";
    std::vector<index_kind> kinds = index_damage_kinds();
    ASSERT_GE(kinds.size(), 40u) << "the generator's help lists no damage kinds";
    // A page of zeros in place of the free page map or of the meta index root.
    kinds.insert(kinds.end(), {{"ix-zero:0"}, {"ix-zero:1"}});
    for (const auto& [kind, sound, needs_deleted] : kinds) {
        SCOPED_TRACE(kind);
        scratch_dir d;
        // The vertical key has the variable key part ix-varlen needs.
        std::vector<std::string> opts = {"-k", "vertical", "-n", "2000", "-D", kind};
        if (needs_deleted) opts.insert(opts.end(), {"-d", "5"});
        generate(d, opts);
        const std::string inx = d.file("SQL00001.INX");
        EXPECT_EQ(vek::storage_kind_of(inx), vek::storage_kind::index);
        const auto before = vektest::read_bytes(inx);
        const auto r = vektest::run(vektest::program("vekidxverify"), {"SQL00001.INX", "idx.rpt"}, d.path());
        EXPECT_EQ(r.err, "");
        const std::string report = vektest::read_text(d.file("idx.rpt"));
        if (kind == "ix-revnum" || kind == "ix-signature" || sound) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(report, "");
            EXPECT_EQ(vektest::read_bytes(inx), before);
            continue;
        }
        EXPECT_EQ(r.status, 4);
        EXPECT_TRUE(report.ends_with(renamed)) << report.substr(report.size() > 400 ? report.size() - 400 : 0);
        EXPECT_FALSE(vektest::exists(inx));
        EXPECT_EQ(vektest::read_bytes(d.file("SQL00001.EIX")), before);
    }
}

}  // namespace
