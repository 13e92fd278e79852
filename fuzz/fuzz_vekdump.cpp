// vekdump over one data file (the whole input) in all pages mode.
#include "harness.hpp"
#include "vekdump.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vekfuzz::reset();
    vekfuzz::put("SQL00001.DAT", data, size);
    vekfuzz::call(vekdump_run, {vekfuzz::path("SQL00001.DAT"), vekfuzz::path("dump.txt"), "-a"});
    return 0;
}
