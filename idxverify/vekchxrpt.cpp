// SPDX-License-Identifier: Apache-2.0
// The index verifier's report: the title block that opens every entry, an
// entry of one line, and a fault entry with the dump of the faulty page. All
// writing goes through the verifier page services as an index file read page
// after page, so that a failed write closes the files, renames the index file
// and ends the program.
#include <cstdarg>
#include <cstring>
#include <string>

#include "vekchdx.hpp"
#include "vekcxmsg.hpp"
#include "vekidxverify.hpp"

namespace vekcx {

namespace {

constexpr std::size_t dump_buffer_size = 20480;

// A probe writes nothing: it only notes that the check reports.
bool probing(cx_files& f) {
    if (f.probe_fd < 0) return false;
    f.reported = true;
    return true;
}

}  // namespace

void put_text(cx_files& f, const char* text, char read_type) {
    if (probing(f)) return;
    vek::vekchdx_putout(f.index, f.msg, f.idxfile, read_type, text);
}

void vekchx_puttitle(cx_files& f, char read_type) {
    if (probing(f)) return;
    std::string title = std::string(msg::separator) + msg::filename_label + " " + f.idxfile + "\n";
    put_text(f, title.c_str(), read_type);
}

void vekchx_putout(cx_files& f, const char* rpt_msg) {
    vekchx_puttitle(f);
    put_text(f, rpt_msg);
}

void vekchx_error(cx_files& f, const vek::page& pg, const char* emsg) {
    if (probing(f)) return;
    vekchx_puttitle(f);
    std::string text;
    text.reserve(dump_buffer_size);
    text += emsg;
    text += "\n";
    vek::vekchdx_putdump(pg.data(), text);
    text += "\n";
    vek::vekchdx_putout(f.index, f.msg, f.idxfile, vek::rt_index_walk, text.data(), text.size());
}

std::int16_t report_fault(cx_files& f, const vek::page& pg, std::uint32_t idxpage, const char* fmt, ...) {
    if (probing(f)) return rc_fault;
    char line[256];
    int n = std::snprintf(line, sizeof line, "\n  %s %lu%c  ", msg::page_word, static_cast<unsigned long>(idxpage),
                          ':');
    std::va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(line + n, sizeof line - std::size_t(n), fmt, ap);
    va_end(ap);
    vekchx_error(f, pg, line);
    return rc_fault;
}

}  // namespace vekcx
