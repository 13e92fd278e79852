// vektblverify over one data file. The first byte's bit 0 takes the database
// signature from page 0's header (else 0); the rest is the data file.
#include <string>

#include "harness.hpp"
#include "vektblverify.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t how = data[0];
    data += 1;
    size -= 1;
    vekfuzz::reset();
    vekfuzz::put("SQL00001.DAT", data, size);
    const std::uint32_t sig = (how & 0x01) ? vekfuzz::le32(data, size, 24) : 0;
    vekfuzz::call(vektblverify_run, {"ORDERS", vekfuzz::path("SQL00001.DAT"), vekfuzz::path("report.txt"),
                                     std::to_string(sig)});
    return 0;
}
