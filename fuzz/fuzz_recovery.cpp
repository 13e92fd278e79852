// SPDX-License-Identifier: Apache-2.0
// The recovery procedure: vekscan, vekrebuild and vektblverify in turn on one
// table, as plan_recovery in inputs.hpp says. The reconstructor then meets
// damaged-page lists and discarded slots as the inspector really leaves them.
#include "harness.hpp"
#include "inputs.hpp"
#include "vekrebuild.hpp"
#include "vekscan.hpp"
#include "vektblverify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<vekfuzz::run_plan> runs;
    if (!vekfuzz::plan_recovery(data, size, vekfuzz::scratch(), runs)) return 0;
    vekfuzz::reset();
    for (const auto& f : runs[0].files) vekfuzz::put(f.name, f.data, f.size);
    vekfuzz::call(vekscan_run, runs[0].args);
    vekfuzz::call(vekrebuild_run, runs[1].args);
    vekfuzz::call(vektblverify_run, runs[2].args);
    return 0;
}
