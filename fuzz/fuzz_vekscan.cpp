// vekscan over one data file. The first byte chooses the run: bits 0-3 the
// request flags, bit 4 a single page (/P with the page in the second byte),
// bit 5 the database signature taken from page 0's header (else 0). The rest
// is the data file.
#include <string>

#include "harness.hpp"
#include "vekscan.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint8_t how = data[0];
    const std::uint8_t page = data[1];
    data += 2;
    size -= 2;
    vekfuzz::reset();
    vekfuzz::put("SQL00001.DAT", data, size);
    const std::uint32_t sig = (how & 0x20) ? vekfuzz::le32(data, size, 24) : 0;
    std::vector<std::string> args{vekfuzz::path("SQL00001.DAT"), vekfuzz::path("report.txt"), std::to_string(sig),
                                  std::to_string(how & 0x0F)};
    if (how & 0x10) args.push_back("/P:" + std::to_string(page));
    vekfuzz::call(vekscan_run, args);
    return 0;
}
