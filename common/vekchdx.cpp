// SPDX-License-Identifier: Apache-2.0
#include "vekchdx.hpp"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "format/dumpline.hpp"
#include "format/page.hpp"
#include "vekguard.hpp"
#include "vekrros2.hpp"

namespace vek {

namespace {

bool is_table(char read_type) { return read_type == rt_table_walk || read_type == rt_table_page; }

void page_error(char* emsg, std::uint32_t pagenum, const char* text) {
    std::snprintf(emsg, emsg_size, "\n  %s %ld%c  %s", "Page", long(std::int32_t(pagenum)), ':', text);
}

// The status of a page read that gave `got` bytes, the stream at its end or
// not, with the error line of a short page.
std::int16_t read_outcome(std::size_t got, bool at_end, std::uint32_t pagenum, char read_type, char* emsg) {
    if (got == page_size) return 0;
    // Nothing came because the file ended: the normal end of a page walk. A
    // read that failed outright is an error even before the page's first byte.
    if (got == 0 && at_end && (read_type == rt_table_walk || read_type == rt_index_walk)) return -1;
    const char* text;
    if (!at_end)
        text = is_table(read_type) ? "Table File Read I/O Error" : "Index File Read I/O Error";
    else
        text = is_table(read_type) ? "Table File Prematurely Terminated Mid-page"
                                   : "Index File Prematurely Terminated Mid-page";
    page_error(emsg, pagenum, text);
    return -2;
}

}  // namespace

page_buffer::page_buffer(const page_buffer& other) {
    allocate(other.count_);
    if (count_) std::memcpy(static_cast<void*>(pages_), other.pages_, count_ * sizeof(page));
}

page_buffer& page_buffer::operator=(const page_buffer& other) {
    if (this != &other) *this = page_buffer(other);
    return *this;
}

page_buffer& page_buffer::operator=(page_buffer&& other) noexcept {
    if (this != &other) {
        release();
        pages_ = other.pages_;
        count_ = other.count_;
        other.pages_ = nullptr;
        other.count_ = 0;
    }
    return *this;
}

void page_buffer::allocate(std::size_t pages) {
    static_assert(page_buffer::page_align % alignof(page) == 0);
    release();
    if (pages == 0) return;
    void* raw = ::operator new(pages * sizeof(page), std::align_val_t(page_align));
    pages_ = static_cast<page*>(raw);
    std::uninitialized_value_construct_n(pages_, pages);
    count_ = pages;
}

void page_buffer::release() noexcept {
    if (!pages_) return;
    std::destroy_n(pages_, count_);
    ::operator delete(static_cast<void*>(pages_), std::align_val_t(page_align));
    pages_ = nullptr;
    count_ = 0;
}

std::int16_t vekchdx_read_pg(std::FILE* read_file_hd, std::uint8_t* pg_buff, std::uint32_t pagenum,
                             char read_type, char* emsg) {
    // A walk reads the pages in order: when the stream already stands at the
    // page, the seek is left out, so that a buffered stream reads on from its
    // buffer instead of discarding it. A stream at its end is always sought,
    // which also clears its end-of-file indicator.
    const off_t at = off_t(page_offset(pagenum));
    if ((std::feof(read_file_hd) || ftello(read_file_hd) != at) && fseeko(read_file_hd, at, SEEK_SET) != 0) {
        page_error(emsg, pagenum, "Error Setting File Pointer");
        return -2;
    }
    const std::size_t got = std::fread(pg_buff, 1, page_size, read_file_hd);
    return read_outcome(got, std::feof(read_file_hd) != 0, pagenum, read_type, emsg);
}

std::int16_t vekchdx_walk_pg(std::FILE* read_file_hd, walk_pages& walk, const page*& view,
                             std::uint32_t pagenum, char read_type, char* emsg) {
    std::size_t k = std::size_t(pagenum) - walk.first;  // the page's place in the buffer
    if (walk.buf.empty() || pagenum < walk.first || k >= walk_pages::chunk_pages) {
        // Not in the buffer: read the run of pages that starts with it, from
        // where the stream stands when it stands there, as a page read does.
        if (walk.buf.empty()) walk.buf.allocate(walk_pages::chunk_pages);
        walk.first = pagenum;
        walk.got = 0;
        walk.at_end = false;
        k = 0;
        const off_t at = off_t(page_offset(pagenum));
        if ((std::feof(read_file_hd) || ftello(read_file_hd) != at) && fseeko(read_file_hd, at, SEEK_SET) != 0) {
            view = &walk.buf[0];
            page_error(emsg, pagenum, "Error Setting File Pointer");
            return -2;
        }
        // A request as large as the stream's buffer is read straight into
        // `buf`, whose pages lie one after another with nothing between.
        static_assert(sizeof(page) == page_size);
        walk.got = std::fread(walk.buf.data(), 1, walk_pages::chunk_bytes, read_file_hd);
        walk.at_end = std::feof(read_file_hd) != 0;
    }
    view = &walk.buf[k];
    const std::size_t have = walk.got > k * page_size ? walk.got - k * page_size : 0;
    return read_outcome(have < page_size ? have : page_size, walk.at_end, pagenum, read_type, emsg);
}

void vekchdx_putpage(const std::uint8_t* page, std::int32_t boff, std::int32_t doff, std::string& dumppage) {
    const cbytes pg(page, page_size);
    if (doff < 0)
        append_dump_header_line(dumppage, pg, std::size_t(boff));
    else
        append_dump_data_line(dumppage, pg, std::size_t(boff), std::size_t(doff));
}

void vekchdx_putdump(const std::uint8_t* page, std::string& dumppage) {
    append_page_dump(dumppage, cbytes(page, page_size));
}

std::uint16_t vekchdx_file_token(std::string_view name) {
    std::uint32_t value = 0, weight = 1;
    for (std::size_t back = 5; back <= 9 && back <= name.size(); ++back) {
        const char ch = name[name.size() - back];
        if (ch < '0' || ch > '9') break;
        value += std::uint32_t(ch - '0') * weight;
        weight *= 10;
    }
    return std::uint16_t(value);
}

void vekchdx_putout(std::FILE*& read_file_hd, std::FILE*& rpt_file_hd, const char* read_file_nm, char read_type,
                    const char* outline) {
    vekchdx_putout(read_file_hd, rpt_file_hd, read_file_nm, read_type, outline, std::strlen(outline));
}

void vekchdx_putout(std::FILE*& read_file_hd, std::FILE*& rpt_file_hd, const char* read_file_nm, char read_type,
                    const char* outline, std::size_t len) {
    std::int16_t rc = vek_stream_write(rpt_file_hd, outline, len);
    if (rc == vek_ok) return;
    vekchdx_cleanup(read_file_hd, rpt_file_hd, read_file_nm, read_type, rc == vek_short_write ? -2 : -6);
}

namespace {
void (*before_cleanup)() = nullptr;
}  // namespace

void vekchdx_before_cleanup(void (*stop)()) { before_cleanup = stop; }

void vekchdx_cleanup(std::FILE*& read_file_hd, std::FILE*& rpt_file_hd, const char* read_file_nm, char read_type,
                     std::int16_t cleanup_rc) {
    if (void (*stop)() = std::exchange(before_cleanup, nullptr)) stop();
    if (read_file_hd) {
        std::fclose(read_file_hd);
        read_file_hd = nullptr;
    }
    if (read_type == rt_index_walk) vekchx_rnm(read_file_hd, rpt_file_hd, read_file_nm, read_type, 'D');
    if (rpt_file_hd) {
        std::fclose(rpt_file_hd);
        rpt_file_hd = nullptr;
    }
    vek_exit(cleanup_rc);
}

std::string eix_name(const std::string& index_file_nm) {
    std::string base = index_file_nm.size() >= 3 ? index_file_nm.substr(0, index_file_nm.size() - 3) : "";
    return base + "EIX";
}

void vekchx_rnm(std::FILE*& index_file_hd, std::FILE*& rpt_file_hd, const char* index_file_nm, char page_type,
                char rpt_opt) {
    // Only a regular file that is an index by its structure is renamed: a
    // data file, a text file or a directory named by mistake keeps its name.
    const std::string new_name = eix_name(index_file_nm);
    const file_probe probe = vek_probe(index_file_nm);
    const bool is_index = !probe.exists || (probe.regular && storage_kind_of(index_file_nm) == storage_kind::index);
    bool failed = true;
    if (!is_index) {
        say("vekidxverify", std::string(index_file_nm) + " is not an index file: it was not renamed");
    } else if (vek_rename(index_file_nm, new_name.c_str()) == vek_ok) {
        failed = false;
    } else {
        say("vekidxverify", std::string(index_file_nm) + " could not be renamed to " + new_name + ": " +
                                std::strerror(errno));
    }
    if (rpt_opt != 'E') return;
    char line[96];
    std::snprintf(line, sizeof line, "\n\n  %s\n\n\n",
                  !is_index ? "Index Inspection: Not an Index File, Not Renamed"
                  : failed  ? "Index Inspection: Error Renaming Index File"
                            : "Index Inspection: Index File Successfully Renamed");
    vekchdx_putout(index_file_hd, rpt_file_hd, index_file_nm, page_type, line);
}

}  // namespace vek
