// SPDX-License-Identifier: Apache-2.0
// The inspection report: the title, the heading and hex dump that precede
// the first fault of each page, the messages and their reason codes.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "format/dumpline.hpp"
#include "vekscan.hpp"

namespace vekscan {

namespace {

// A write to the report failed: remember why, close the stream for good.
std::int16_t report_failed() {
    glob.e_status |= (glob.msg_error == vek::vek_short_write) ? es_disk_full : es_report_write;
    if (glob.msg) std::fclose(glob.msg);
    glob.msg = nullptr;
    return -1;
}

// The report cannot be opened: the run stops at its first fault, before the
// page is changed, and says why.
std::int16_t report_unopenable(int err) {
    glob.e_status |= es_report_write;
    say("the report " + glob.rpt_name + " cannot be opened: " + std::strerror(err));
    return -1;
}

}  // namespace

std::int16_t putout(const std::string& line) {
    if (!glob.msg || line.empty()) return 0;
    std::int16_t st = vek::vek_stream_write(glob.msg, line.data(), line.size());
    if (st == 0) return 0;
    glob.msg_error = st;
    return -1;
}

namespace {

// Writes one message: the title when the report is opened, then, for a page
// that wants one, the page's heading and dump once, then the message and
// its reason code.
std::int16_t report_message(checked_page* page, const char* emsg, std::int16_t reason) {
    if (page && probe_stop(*page)) return -1;
    glob.f_status |= fs_fault;
    if (page) page->status |= ps_reported;

    if (!(glob.f_status & fs_report_open)) {
        if (glob.e_status & es_report_write) return -1;  // the open failed before
        errno = 0;
        glob.msg = vek::vek_stream_open(glob.rpt_name.c_str(), "a");
        if (!glob.msg) return report_unopenable(errno);
        glob.f_status |= fs_report_open;
        char title[64];
        std::snprintf(title, sizeof title, "\n\n\n\n%30s ", msg::title_label);
        if (putout(title + glob.datfile + "\n")) return report_failed();
    }
    if (!glob.msg) return -1;

    if (page && !(page->status & ps_dumped) && (page->status & ps_want_dump)) {
        // The heading and the 257 dump lines go out in one write.
        std::string dump;
        dump.reserve(64 + vek::dump_page_lines * vek::dump_line_length);
        char heading[64];
        std::snprintf(heading, sizeof heading, "\n\n\nError in page %lu: \n", static_cast<unsigned long>(page->pnum));
        dump += heading;
        vek::append_page_dump(dump, page->pg);
        dump += "\n";
        if (putout(dump)) return report_failed();
        page->status |= ps_dumped;
    }

    if (putout(emsg)) return report_failed();
    if (reason != 0) {
        char code[8];
        std::snprintf(code, sizeof code, "%x", unsigned(std::uint16_t(reason)));
        if (putout(code)) return report_failed();
    }
    return 0;
}

}  // namespace

std::int16_t vek_error(checked_page& page, const char* emsg, std::int16_t reason) {
    return report_message(&page, emsg, reason);
}

std::int16_t vek_error(const char* emsg, std::int16_t reason) { return report_message(nullptr, emsg, reason); }

std::int16_t vek_error_letter(checked_page& page, const char* fmt, char letter) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, letter);
    return vek_error(page, text, 0);
}

}  // namespace vekscan
