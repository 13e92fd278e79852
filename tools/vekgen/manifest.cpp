// SPDX-License-Identifier: Apache-2.0
#include "manifest.hpp"

#include <cerrno>
#include <cstring>

#include "format/formats.hpp"
#include "format/valuetext.hpp"
#include "vekrros2.hpp"

namespace vekgen {

// Builds the manifest text in memory and writes it to a stream in large pieces. A run opens the
// writer, which queues the header lines, then hands it one line per row in row order; a full
// buffer goes to the stream at once and closing writes the rest. The value fields are formatted
// apart from the writer, so worker threads can prepare them while a single thread appends the
// finished lines.
void append_value_fields(const schema& s, const row& r, std::string& out) {
    for (std::size_t c = 0; c < s.cols.size(); ++c) {
        const auto& d = s.cols[c].desc;
        const auto& v = r.vals[c];
        out += '\t';
        if (c >= r.present || v.null) {
            out += "\\N";
            continue;
        }
        if (vek::is_long_type(d.type)) {
            out += "\\L";
            continue;
        }
        // Escaping keeps a value inside its field and line, and doubling the backslash keeps a
        // text that reads `\N` (written `\\N`) apart from the null mark.
        for (const char ch : vek::value_plain_text(d, v.bytes)) {
            switch (ch) {
                case '\\': out += "\\\\"; break;
                case '\t': out += "\\t"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                default: out += ch;
            }
        }
    }
}

// Releases the stream only: lines still in buf_ are dropped, so a complete manifest needs close().
manifest_writer::~manifest_writer() {
    if (f_) std::fclose(f_);
}

std::int16_t manifest_writer::open(const std::string& path, bool force, const schema& s, bool values,
                                   std::string& err) {
    path_ = path;
    f_ = vek::vek_stream_open(path.c_str(), force ? "w" : "wx");
    if (!f_) {
        if (errno == EEXIST) {
            err = path + " exists (use -f to overwrite it)";
            return st_exists;
        }
        err = "cannot create " + path + ": " + std::strerror(errno);
        return st_io;
    }
    buf_ = "# vekgen manifest 1: row<TAB>home_rid<TAB>home_page<TAB>home_slot<TAB>rec_page<TAB>rec_slot"
           "<TAB>moved<TAB>deleted<TAB>key_hex<TAB>key texts (one field per key part)\n";
    buf_ += "# key parts:";
    if (s.key.empty()) buf_ += " none";
    for (int k : s.key) {
        const auto& c = s.cols[std::size_t(k)];
        buf_ += " " + c.name + "(" + type_name(c.desc.type) + (c.desc.nullable == vek::col_nullable ? ",null)" : ")");
    }
    buf_ += "\n";
    if (values) {
        buf_ += "# values:";
        for (const auto& c : s.cols) buf_ += " " + c.name;
        buf_ += "\n";
    }
    return flush(err);
}

std::int16_t manifest_writer::flush(std::string& err) {
    if (buf_.empty()) return st_ok;
    std::int16_t rc = vek::vek_stream_write(f_, buf_.data(), buf_.size());
    // Cleared even after a failed write, so that the flush in close() does not write the same
    // lines a second time.
    buf_.clear();
    if (rc != 0) {
        err = "cannot write " + path_ + (rc == vek::vek_short_write ? ": disk full" : "");
        return st_io;
    }
    return st_ok;
}

std::int16_t manifest_writer::row(std::uint64_t n, std::uint32_t home, std::uint32_t at, bool moved, bool deleted,
                                  const std::vector<std::uint8_t>& key, const std::vector<std::string>& texts,
                                  std::string_view value_fields, std::string& err) {
    char head[128];
    // Longest case: 20 + 8 + 4 * 10 + 2 characters, 8 tabs and the terminator make 79 bytes, so
    // head is never cut.
    std::snprintf(head, sizeof head, "%llu\t%08X\t%u\t%u\t%u\t%u\t%d\t%d\t", static_cast<unsigned long long>(n),
                  unsigned(home), unsigned(vek::rid_page(home)), unsigned(vek::rid_slot(home)),
                  unsigned(vek::rid_page(at)), unsigned(vek::rid_slot(at)), moved ? 1 : 0, deleted ? 1 : 0);
    buf_ += head;
    static const char hex[] = "0123456789ABCDEF";
    for (auto b : key) {
        buf_ += hex[b >> 4];
        buf_ += hex[b & 15];
    }
    // A dash keeps the key field from being empty when the table has no key.
    if (key.empty()) buf_ += "-";
    for (auto& t : texts) {
        buf_ += '\t';
        buf_ += t;
    }
    buf_ += value_fields;
    buf_ += '\n';
    return buf_.size() >= 60000 ? flush(err) : st_ok;
}

std::int16_t manifest_writer::close(std::string& err) {
    if (!f_) return st_ok;
    std::int16_t rc = flush(err);
    // Closing can still fail on data the stream had buffered; an earlier flush error keeps its own
    // message. The stream is gone either way, so f_ is reset and the destructor leaves it alone.
    if (std::fclose(f_) != 0 && rc == 0) {
        err = "cannot close " + path_;
        rc = st_io;
    }
    f_ = nullptr;
    return rc;
}

}  // namespace vekgen
