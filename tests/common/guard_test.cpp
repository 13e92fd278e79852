// SPDX-License-Identifier: Apache-2.0
// The shared guards: what a file is by its structure, which outputs are
// refused, the decimal rule of command lines, and opening only regular
// files without waiting.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "support/e2e.hpp"
#include "vekguard.hpp"
#include "vekrros2.hpp"

using namespace vek;

namespace {

// The damage kinds vekgen lists in its help text, by name.
std::vector<std::string> damage_kinds() {
    // The kinds come from the program's own help output, so a kind added there is tried by the
    // tests below without an edit here.
    const auto r = vektest::run(vektest::program("vekgen"), {"-h"});
    std::vector<std::string> kinds;
    std::istringstream in(r.out);
    std::string line;
    bool listing = false;
    while (std::getline(in, line)) {
        if (line.rfind("Damage kinds", 0) == 0) listing = true;
        // Takes lines indented by exactly two blanks; deeper indents are continuation text. The
        // size test must come before line[2] is read.
        if (!listing || line.rfind("  ", 0) != 0 || line.size() < 3 || line[2] == ' ') continue;
        // In "  cut  text" the search from index 2 finds the blank at 5, giving 3 characters,
        // "cut". With no blank after the name, the huge count makes substr take the rest of the
        // line.
        kinds.push_back(line.substr(2, line.find(' ', 2) - 2));
    }
    return kinds;
}

// A fresh table in `dir` with `damage` (none when empty); false when vekgen
// cannot apply it to this table.
bool make_table(const vektest::scratch_dir& dir, const std::string& damage) {
    std::vector<std::string> args = {"-n", "300", "-m", "10", "-f"};
    if (!damage.empty()) args.insert(args.end(), {"-D", damage});
    args.push_back(dir.path());
    return vektest::run(vektest::program("vekgen"), args).status == 0;
}

TEST(StorageKind, EveryDamagedIndexIsAnIndexAndNoDamagedDataFileIs) {
    const auto kinds = damage_kinds();
    // Without this floor, a change in the help layout would give an empty list and the loop would
    // pass having tested nothing.
    ASSERT_GT(kinds.size(), 40u);
    int index_kinds = 0, page0_kinds = 0;
    for (const auto& kind : kinds) {
        if (kind == "cut" || kind == "ix-cut") continue;
        const bool ix = kind.rfind("ix-", 0) == 0;
        // Page kinds are also applied to page 0, where they hide the most.
        for (const std::string& damage : {kind, kind + ":0"}) {
            SCOPED_TRACE(damage);
            vektest::scratch_dir d;
            // A damage that vekgen refuses is skipped and not counted, so the two totals after the
            // loop are what prove that enough combinations really ran.
            if (!make_table(d, damage)) continue;
            if (ix) {
                ++index_kinds;
                EXPECT_EQ(storage_kind_of(d.file("SQL00001.INX")), storage_kind::index);
            } else {
                // Counts plain runs as well as ":0" runs, so a kind that applies both ways adds
                // two.
                ++page0_kinds;
                // Damage may leave a data file unrecognisable, so unknown is accepted here as well
                // as data; only the answer index is wrong.
                EXPECT_NE(storage_kind_of(d.file("SQL00001.DAT")), storage_kind::index);
            }
        }
    }
    EXPECT_GT(index_kinds, 40);
    EXPECT_GT(page0_kinds, 40);
}

TEST(StorageKind, CleanFilesAndFilesThatAreNoStorageFiles) {
    vektest::scratch_dir d;
    ASSERT_TRUE(make_table(d, ""));
    EXPECT_EQ(storage_kind_of(d.file("SQL00001.DAT")), storage_kind::data);
    EXPECT_EQ(storage_kind_of(d.file("SQL00001.INX")), storage_kind::index);
    // Far longer than the 200-byte index that is still recognised below, so unknown is an answer
    // about the content, not about the size.
    vektest::write_text(d.file("notes.txt"), std::string(9000, 'x'));
    vektest::write_text(d.file("empty"), "");
    EXPECT_EQ(storage_kind_of(d.file("notes.txt")), storage_kind::unknown);
    EXPECT_EQ(storage_kind_of(d.file("empty")), storage_kind::unknown);
    EXPECT_EQ(storage_kind_of(d.file("missing")), storage_kind::unknown);
    // An index cut inside page 0 still shows its free page map.
    auto inx = vektest::read_bytes(d.file("SQL00001.INX"));
    inx.resize(200);
    vektest::write_bytes(d.file("short.INX"), inx);
    EXPECT_EQ(storage_kind_of(d.file("short.INX")), storage_kind::index);
}

TEST(OutputGuard, RefusesTheRunsOwnFilesAndStorageFilesOnly) {
    vektest::scratch_dir d;
    ASSERT_TRUE(make_table(d, ""));
    const std::string dat = d.file("SQL00001.DAT");
    // A hard link has its own path but the same inode, so comparing path text alone would not find
    // it.
    ASSERT_EQ(::link(dat.c_str(), d.file("hard.txt").c_str()), 0);
    // The target does not exist and is relative to the link's directory, so the match has to come
    // from resolving the link, not from comparing inodes.
    ASSERT_EQ(::symlink("SQL00001.EIX", d.file("dangling.txt").c_str()), 0);
    ASSERT_EQ(::symlink(dat.c_str(), d.file("soft.txt").c_str()), 0);
    vektest::write_bytes(d.file("copy.txt"), vektest::read_bytes(dat));
    vektest::write_text(d.file("old.rpt"), "report text\n");
    ::mkdir(d.file("sub").c_str(), 0755);
    // The second entry names a file that is never created in this test; it stands for an output
    // the run itself would produce.
    const run_file files[] = {{dat, "the data file"}, {d.file("SQL00001.EIX"), "the renamed index file"}};

    struct output_case {
        std::string output;
        std::string reason;  // "" when the output may be written
    };
    // The order of the checks shows in the reasons: being one of the run's files comes first, and
    // SQL00001.INX, which is not in the list, is refused by name. The suffix matches in either
    // case, as new.dep shows. copy.txt has a harmless name and its own inode, so only its content
    // can refuse it.
    const std::vector<output_case> cases = {
        {dat, "it is the data file " + dat},
        {d.file("sub/../SQL00001.DAT"), "it is the data file " + dat},
        {d.file("hard.txt"), "it is the data file " + dat},
        {d.file("soft.txt"), "it is the data file " + dat},
        // Not there yet: the run would create it by renaming the index.
        {d.file("SQL00001.EIX"), "it is the renamed index file " + d.file("SQL00001.EIX")},
        {d.file("dangling.txt"), "it is the renamed index file " + d.file("SQL00001.EIX")},
        {d.file("SQL00001.INX"), "its name ends in .INX, the name of a storage file"},
        {d.file("new.dep"), "its name ends in .DEP, the name of a storage file"},
        {d.file("copy.txt"), "it begins with a page header: it is a storage file"},
        {d.file("old.rpt"), ""},
        {d.file("new.rpt"), ""},
        {"/dev/null", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(output_refusal(c.output, files), c.reason);
    }
}

TEST(DecimalArguments, DigitsWithinTheFieldOnly) {
    struct decimal_case {
        const char* text;
        std::int64_t min, max;
        bool ok;
        std::int64_t value;
    };
    // Blanks around the number are allowed, but not inside it. A plus sign is refused even when
    // the value is in range, while a minus sign is accepted if the minimum permits it. The twenty
    // nines exceed 64 bits, so overflow must be caught while converting, not by the range check
    // alone.
    const decimal_case cases[] = {
        {"0", 0, 15, true, 0},          {"15", 0, 15, true, 15},        {" 7 ", 0, 15, true, 7},
        {"16", 0, 15, false, 0},        {"-1", 0, 15, false, 0},        {"+1", 0, 15, false, 0},
        {"0x2", 0, 0xFFFFFFFF, false, 0}, {"", 0, 15, false, 0},        {" ", 0, 15, false, 0},
        {"1 2", 0, 99, false, 0},       {"12abc", 0, 99, false, 0},     {"65536", 0, 65535, false, 0},
        {"4294967295", 0, 0xFFFFFFFF, true, 0xFFFFFFFF},                {"99999999999999999999", 0, 9, false, 0},
        {"-2147483648", -2147483648LL, 0xFFFFFFFF, true, -2147483648LL}, {"-", -5, 5, false, 0},
        {"--1", -5, 5, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No case expects -99, so the check after the call shows that a refusal leaves the
        // caller's variable untouched.
        std::int64_t v = -99;
        EXPECT_EQ(parse_decimal(c.text, c.min, c.max, v), c.ok);
        EXPECT_EQ(v, c.ok ? c.value : -99);
    }
}

TEST(StorageOpen, OnlyRegularFilesAndNeverWaitsOnAFifo) {
    vektest::scratch_dir d;
    vektest::write_text(d.file("SQL00001.DAT"), "x");
    ASSERT_EQ(::mkfifo(d.file("fifo.DAT").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(d.file("dir.DAT").c_str(), 0755), 0);
    // Stays -1 through the three refused opens, which shows that a failed open does not store a
    // handle.
    vek_fh fh = -1;
    // Read only would wait for a writer on a FIFO: it must not.
    EXPECT_EQ(vek_open_file(d.file("fifo.DAT").c_str(), &fh, of_open_existing, 0), vek_fold_errno(EINVAL));
    EXPECT_EQ(vek_open_file(d.file("dir.DAT").c_str(), &fh, of_open_existing, 0), vek_fold_errno(EISDIR));
    EXPECT_EQ(vek_open_file("/dev/zero", &fh, of_open_existing, om_data_file), vek_fold_errno(EINVAL));
    EXPECT_EQ(fh, -1);
    // The stream opener must apply the same rule as the handle opener; if it waited for a writer,
    // the test would hang rather than fail.
    EXPECT_EQ(vek_stream_open_storage(d.file("fifo.DAT").c_str(), "rb"), nullptr);
    EXPECT_STREQ(vek_probe(d.file("fifo.DAT").c_str()).kind, "a FIFO");
    EXPECT_STREQ(vek_probe("/dev/zero").kind, "a character device");

    // A regular file opens, and its reads block as a file's do.
    ASSERT_EQ(vek_open_file(d.file("SQL00001.DAT").c_str(), &fh, of_open_existing, om_data_file), 0);
    EXPECT_EQ(vek_lock_file(fh), 0);
    vek_fh second = -1;
    // Opening succeeds while the first handle holds the lock: the lock is a separate step, and
    // open does not test it.
    ASSERT_EQ(vek_open_file(d.file("SQL00001.DAT").c_str(), &second, of_open_existing, om_data_file), 0);
    // Both handles belong to this process, so the lock has to be held per open file; a lock owned
    // by the process would be granted again here.
    EXPECT_EQ(vek_lock_file(second), vek_fold_errno(EBUSY));
    vek_close_file(fh);
    // Closing the first handle is what releases its lock; there is no separate unlock call.
    EXPECT_EQ(vek_lock_file(second), 0);
    vek_close_file(second);
}

TEST(StorageOpen, ALinkLeftUnderTheTemporaryNameOfANewFileIsNeverFollowed) {
    vektest::scratch_dir d;
    vektest::write_text(d.file("SQL00001.DAT"), "the data file");
    // The temporary name is ".new." plus the final name, in the same directory. The link leads to
    // the data file, so writing through it would overwrite that file.
    ASSERT_EQ(::symlink("SQL00001.DAT", d.file(".new.SQL00001.DEP").c_str()), 0);
    const std::uint8_t image[512] = {1};
    vek_fh fh = -1;
    EXPECT_NE(vek_create_whole(d.file("SQL00001.DEP").c_str(), &fh, om_dep_file, image, sizeof image), 0);
    // Together these show that the failed creation neither wrote the image through the link nor
    // left anything under the final name.
    EXPECT_EQ(vektest::read_text(d.file("SQL00001.DAT")), "the data file");
    EXPECT_FALSE(vektest::exists(d.file("SQL00001.DEP")));
}

}  // namespace
