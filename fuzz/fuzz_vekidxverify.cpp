// SPDX-License-Identifier: Apache-2.0
// vekidxverify: the input is read as plan_vekidxverify in inputs.hpp says.
#include "harness.hpp"
#include "inputs.hpp"
#include "vekidxverify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vekfuzz::run_plan plan;
    if (!vekfuzz::plan_vekidxverify(data, size, vekfuzz::scratch(), plan)) return 0;
    vekfuzz::reset();
    for (const auto& f : plan.files) vekfuzz::put(f.name, f.data, f.size);
    vekfuzz::call(vekidxverify_run, plan.args);
    return 0;
}
