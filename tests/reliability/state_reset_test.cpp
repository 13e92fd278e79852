// SPDX-License-Identifier: Apache-2.0
// The program cores keep their run state in static storage; each call must
// start from a fresh state. Each core runs in one process on every seed of
// its fuzz corpus in turn, then on the first seed again: the second run of
// that seed gives the same status and the same files as the first.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fault_seam.hpp"
#include "inputs.hpp"
#include "support/e2e.hpp"
#include "vekdump.hpp"
#include "vekidxverify.hpp"
#include "vekrebuild.hpp"
#include "vekscan.hpp"
#include "vektblverify.hpp"

namespace {

namespace fs = std::filesystem;

struct core_target {
    const char* program;
    bool (*plan)(const std::uint8_t*, std::size_t, const std::string&, vekfuzz::run_plan&);
    std::int16_t (*core)(int, char**);
};
void PrintTo(const core_target& t, std::ostream* os) { *os << t.program; }

const core_target cores[] = {
    {"vekscan", vekfuzz::plan_vekscan, vekscan_run},
    {"vekrebuild", vekfuzz::plan_vekrebuild, vekrebuild_run},
    {"vektblverify", vekfuzz::plan_vektblverify, vektblverify_run},
    {"vekidxverify", vekfuzz::plan_vekidxverify, vekidxverify_run},
    {"vekdump", vekfuzz::plan_vekdump, vekdump_run},
};

struct outcome {
    int status;
    std::map<std::string, std::vector<std::uint8_t>> files;  // every file the run left
};

// Runs the core on `input` in `dir`, emptied first: the reports name the
// files, so every run of a test uses the same directory.
outcome run_once(const core_target& t, const fs::path& input, const vektest::scratch_dir& dir) {
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());
    const auto bytes = vektest::read_bytes(input.string());
    vekfuzz::run_plan plan;
    outcome o{-1, {}};
    if (!t.plan(bytes.data(), bytes.size(), dir.path(), plan)) return o;
    for (const auto& f : plan.files)
        vektest::write_bytes(dir.file(f.name), std::vector<std::uint8_t>(f.data, f.data + f.size));
    {
        relfix::fault_scope none;
        o.status = relfix::call(t.core, plan.args);
    }
    for (const auto& e : fs::directory_iterator(dir.path()))
        o.files[e.path().filename().string()] = vektest::read_bytes(e.path().string());
    return o;
}

class FreshState : public testing::TestWithParam<core_target> {};

TEST_P(FreshState, SameInputGivesTheSameRunAfterOtherRuns) {
    const core_target& t = GetParam();
    std::vector<fs::path> seeds;
    for (const auto& e : fs::directory_iterator(fs::path(VEK_SOURCE_DIR) / "fuzz/corpus" / t.program))
        seeds.push_back(e.path());
    std::sort(seeds.begin(), seeds.end());
    ASSERT_GE(seeds.size(), 2u);
    vektest::scratch_dir dir;
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE(seeds[i].string());
        const outcome first = run_once(t, seeds[i], dir);
        run_once(t, seeds[(i + 1) % seeds.size()], dir);
        const outcome again = run_once(t, seeds[i], dir);
        EXPECT_EQ(again.status, first.status);
        EXPECT_TRUE(again.files == first.files) << "the files differ";
    }
}

INSTANTIATE_TEST_SUITE_P(EachProgram, FreshState, testing::ValuesIn(cores),
                         [](const testing::TestParamInfo<core_target>& i) { return std::string(i.param.program); });

}  // namespace
