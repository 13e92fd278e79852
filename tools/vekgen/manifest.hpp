// The manifest: one text line per row written, for tests that check
// outcomes against what was generated.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "schema.hpp"

namespace vekgen {

class manifest_writer {
public:
    manifest_writer() = default;
    manifest_writer(const manifest_writer&) = delete;
    manifest_writer& operator=(const manifest_writer&) = delete;
    ~manifest_writer();

    bool active() const { return f_ != nullptr; }
    std::int16_t open(const std::string& path, bool force, const schema& s, std::string& err);
    std::int16_t row(std::uint64_t n, std::uint32_t home, std::uint32_t at, bool moved, bool deleted,
                     const std::vector<std::uint8_t>& key, const std::vector<std::string>& texts, std::string& err);
    std::int16_t close(std::string& err);

private:
    std::int16_t flush(std::string& err);
    std::FILE* f_ = nullptr;
    std::string path_, buf_;
};

}  // namespace vekgen
