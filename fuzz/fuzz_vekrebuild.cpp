// vekrebuild over a data file, its damaged-page list and its index file.
// Input: one byte choosing the run (bit 0 opt_flag 1, bit 1 no unique index,
// bit 2 the key columns of the vertical layout, bit 3 no index file, bit 4 no
// damaged-page list), the 512 bytes of the list, a 32-bit length n, n bytes
// of data file, and the rest as the index file. A short input gives short
// files.
#include <algorithm>
#include <string>

#include "harness.hpp"
#include "vekrebuild.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t how = data[0];
    std::size_t at = 1;
    vekfuzz::reset();

    const std::size_t dep_len = std::min<std::size_t>(512, size - at);
    if (!(how & 0x10)) vekfuzz::put("SQL00001.DEP", data + at, dep_len);
    at += dep_len;

    std::size_t dat_len = vekfuzz::le32(data, size, at);
    at = std::min(size, at + 4);
    dat_len = std::min(dat_len, size - at);
    vekfuzz::put("SQL00001.DAT", data + at, dat_len);
    at += dat_len;

    if (!(how & 0x08)) vekfuzz::put("SQL00001.INX", data + at, size - at);

    const char* keys = (how & 0x04) ? "+ORDER_ID+CUSTOMER-PRICE+SHIP_TIME+UPDATED+KANA_NAME"
                                    : "+ORDER_ID+PART_CODE-ORDER_DATE+QTY";
    vekfuzz::call(vekrebuild_run, {vekfuzz::path("SQL00001.DAT"), (how & 0x02) ? "0" : "1", keys,
                                   vekfuzz::path("report.txt"), (how & 0x01) ? "1" : "0"});
    return 0;
}
