// vekidxverify over one index file: the whole input.
#include "harness.hpp"
#include "vekidxverify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vekfuzz::reset();
    vekfuzz::put("SQL00001.INX", data, size);
    vekfuzz::call(vekidxverify_run, {vekfuzz::path("SQL00001.INX"), vekfuzz::path("report.txt")});
    return 0;
}
