// SPDX-License-Identifier: Apache-2.0
#include "tablefiles.hpp"

#include <cstring>

#include "digest.hpp"
#include "pagereader.hpp"
#include "tablefacts.hpp"
#include "vekrros2.hpp"

namespace vekrecover {

using namespace vek;

const char* role_name(file_role r) {
    switch (r) {
        case file_role::data: return "data";
        case file_role::index: return "index";
        case file_role::list: return "list";
        case file_role::renamed_index: return "renamed_index";
    }
    return "";
}

const char* role_words(file_role r) {
    switch (r) {
        case file_role::data: return "the data file";
        case file_role::index: return "the index";
        case file_role::list: return "the damaged-page list";
        case file_role::renamed_index: return "the renamed index";
    }
    return "";
}

std::string table_file(const std::string& dat, file_role r) {
    switch (r) {
        case file_role::data: return dat;
        case file_role::index: return sibling_name(dat, "INX");
        case file_role::list: return sibling_name(dat, "DEP");
        case file_role::renamed_index: return sibling_name(dat, "EIX");
    }
    return dat;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is kept.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string dir_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    // For `/T.DAT` the part before the slash is empty, so the root is named outright.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::uint64_t file_image::digest() const {
    std::vector<std::uint8_t> all(8 + 8 * blocks.size());
    auto put = [&](std::size_t at, std::uint64_t v) {
        // Low byte first by shifting, so the bytes digested do not depend on the machine's byte
        // order.
        for (int i = 0; i < 8; ++i) all[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
    };
    put(0, size);
    for (std::size_t i = 0; i < blocks.size(); ++i) put(8 + 8 * i, blocks[i]);
    // A missing and an empty file both lay down eight zero bytes, so `exists` goes in separately
    // as the second argument.
    return digest_of(cbytes(all), exists ? 1 : 0);
}

// `out` is reset first and filled as reading goes on, so after a failure it may hold only the
// leading blocks.
bool image_of(const std::string& path, file_image& out, std::string& error) {
    out = file_image{};
    const file_probe p = vek_probe(path.c_str());
    if (!p.exists) return true;
    page_reader r;
    if (!r.open(path, error)) return false;
    out.exists = true;
    out.size = r.size();
    std::vector<std::uint8_t> buf;
    constexpr std::uint32_t run = 256;  // blocks a read brings in
    for (std::uint64_t first = 0; first * block_size < out.size; first += run) {
        if (!r.read_run(first, run, buf, error)) return false;
        // Blocks are added in file order, so blocks[n] belongs to block n; the last is digested
        // over its own bytes only: 4097 bytes give two digests, the second of one byte.
        for (std::size_t at = 0; at < buf.size(); at += block_size)
            out.blocks.push_back(digest_of(cbytes(buf).subspan(at, std::min<std::size_t>(block_size, buf.size() - at))));
    }
    return true;
}

bool read_block(const std::string& path, std::uint64_t n, std::vector<std::uint8_t>& out, std::string& error) {
    page_reader r;
    // A failed open skips the read, so `error` holds the reason of the step that failed.
    return r.open(path, error) && r.read_run(n, 1, out, error);
}

}  // namespace vekrecover
