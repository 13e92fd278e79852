// SPDX-License-Identifier: Apache-2.0
// vekscan: the input is read as plan_vekscan in inputs.hpp says.
#include "harness.hpp"
#include "inputs.hpp"
#include "vekscan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vekfuzz::run_plan plan;
    if (!vekfuzz::plan_vekscan(data, size, vekfuzz::scratch(), plan)) return 0;
    vekfuzz::reset();
    for (const auto& f : plan.files) vekfuzz::put(f.name, f.data, f.size);
    vekfuzz::call(vekscan_run, plan.args);
    return 0;
}
