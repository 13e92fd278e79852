// SPDX-License-Identifier: Apache-2.0
// Every seed of the fuzz corpora and every input a fuzz target found (kept
// under regressions/<target>/) replayed through the real program: the run
// must end with one of the program's own statuses, never by a signal or a
// sanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "inputs.hpp"
#include "support/e2e.hpp"

namespace {

namespace fs = std::filesystem;

// One program under replay: plan turns an input's bytes into files and arguments for a scratch
// directory and returns false when the input makes no run; statuses holds the exit codes that
// count as the program's own.
struct target {
    const char* program;
    bool (*plan)(const std::uint8_t*, std::size_t, const std::string&, vekfuzz::run_plan&);
    // A negative return shows up modulo 256, so -3 is listed as 253 and -15 as 241.
    std::set<int> statuses;  // as the shell sees them
};
void PrintTo(const target& t, std::ostream* os) { *os << t.program; }

const target targets[] = {
    {"vekscan", vekfuzz::plan_vekscan, {0, 2, 4, 241, 243, 245, 247, 249, 253}},
    {"vekrebuild", vekfuzz::plan_vekrebuild, {0, 2, 10, 237, 243, 245, 247, 249, 253}},
    {"vektblverify", vekfuzz::plan_vektblverify, {0, 4, 254, 250, 244}},
    {"vekidxverify", vekfuzz::plan_vekidxverify, {0, 4, 254, 250}},
    {"vekdump", vekfuzz::plan_vekdump, {0, 1, 2}},
};

// Collects the seeds and the regressions for one name, which must match the subdirectory under
// both roots.
std::vector<fs::path> inputs_of(const std::string& program) {
    std::vector<fs::path> out;
    for (const fs::path& dir : {fs::path(VEK_SOURCE_DIR) / "fuzz/corpus" / program,
                               fs::path(VEK_SOURCE_DIR) / "tests/reliability/regressions" / program}) {
        // The directory may be absent, for a target with no regressions say, and
        // directory_iterator would throw on it.
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) out.push_back(e.path());
    }
    // Directory order is unspecified, so sorting keeps the order of the runs the same on each
    // machine.
    std::sort(out.begin(), out.end());
    return out;
}

class Replay : public testing::TestWithParam<target> {};

TEST_P(Replay, EveryInputEndsWithOneOfTheProgramsStatuses) {
    const target& t = GetParam();
    const auto inputs = inputs_of(t.program);
    // Without this, a wrong path would leave the loop with nothing to do and the test would pass.
    ASSERT_FALSE(inputs.empty()) << "no seed for " << t.program;
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.string());
        const auto bytes = vektest::read_bytes(in.string());
        // A new directory for each input keeps the files left by one run out of the next.
        vektest::scratch_dir dir;
        vekfuzz::run_plan plan;
        if (!t.plan(bytes.data(), bytes.size(), dir.path(), plan)) continue;
        for (const auto& f : plan.files)
            vektest::write_bytes(dir.file(f.name), std::vector<std::uint8_t>(f.data, f.data + f.size));
        const auto r = vektest::run(vektest::program(t.program), plan.args);
        EXPECT_TRUE(t.statuses.count(r.status)) << "status " << r.status << "\n" << r.err;
        // UndefinedBehaviorSanitizer can print its report and let the program go on to a normal
        // status, so the error output is searched as well.
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
}

// The recovery procedure's inputs go through the inspector, the
// reconstructor and the verifier in turn, on the files each left.
TEST(ReplayRecovery, EveryInputGoesThroughTheThreeProgramsInTurn) {
    const auto inputs = inputs_of("recovery");
    ASSERT_FALSE(inputs.empty());
    // Indexed in step with runs, so the order here must be the order in which plan_recovery fills
    // it, and each name must also be in targets.
    const char* const programs[] = {"vekscan", "vekrebuild", "vektblverify"};
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.string());
        const auto bytes = vektest::read_bytes(in.string());
        vektest::scratch_dir dir;
        std::vector<vekfuzz::run_plan> runs;
        if (!vekfuzz::plan_recovery(bytes.data(), bytes.size(), dir.path(), runs)) continue;
        // Only the first run's files are written; the later runs work on what the run before left
        // in the same directory.
        for (const auto& f : runs[0].files)
            vektest::write_bytes(dir.file(f.name), std::vector<std::uint8_t>(f.data, f.data + f.size));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const target& t = *std::find_if(std::begin(targets), std::end(targets), [&](const target& x) {
                return std::string(x.program) == programs[i];
            });
            const auto r = vektest::run(vektest::program(t.program), runs[i].args);
            EXPECT_TRUE(t.statuses.count(r.status)) << t.program << " status " << r.status << "\n" << r.err;
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EachProgram, Replay, testing::ValuesIn(targets),
                         [](const testing::TestParamInfo<target>& i) { return std::string(i.param.program); });

}  // namespace
