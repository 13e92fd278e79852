// The inspection report: the title, the heading and hex dump that precede
// the first fault of each page, the messages and their reason codes.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vekscan.hpp"

namespace vekscan {

namespace {

constexpr std::int32_t header_limit = 50;  // header dump lines stop before the data area
constexpr std::int32_t bytes_per_line = 16;

bool is_alnum_ascii(std::uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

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

void format_dumpline(std::string& out, const std::uint8_t* pg, std::int32_t boff, std::int32_t doff) {
    const std::int32_t limit = doff < 0 ? header_limit : std::int32_t(vek::page_size);
    std::int32_t end = boff + bytes_per_line;
    if (end > limit) end = limit;
    if (boff < 0 || boff > end) return;

    char hex[128];
    int n = doff < 0 ? std::snprintf(hex, sizeof hex, "  %-3.3lX       *", static_cast<unsigned long>(boff))
                     : std::snprintf(hex, sizeof hex, "  %-3.3lX  %-3.3lX  *", static_cast<unsigned long>(boff),
                                     static_cast<unsigned long>(doff));
    char chars[bytes_per_line + 2];
    int c = 0;
    for (std::int32_t i = boff; i + 1 < end; i += 2) {
        n += std::snprintf(hex + n, sizeof hex - std::size_t(n), "%02X%02X ", pg[i], pg[i + 1]);
    }
    if (end > boff) hex[n - 1] = '*';
    for (std::int32_t i = boff; i < end; ++i) chars[c++] = is_alnum_ascii(pg[i]) ? char(pg[i]) : '.';
    chars[c++] = '*';
    chars[c] = '\0';

    char line[96];
    std::snprintf(line, sizeof line, "\n%-55.55s  *%-18.18s", hex, chars);
    out += line;
}

std::int16_t putout(const std::string& line) {
    if (!glob.msg || line.empty()) return 0;
    std::int16_t st = vek::vek_stream_write(glob.msg, line.data(), line.size());
    if (st == 0) return 0;
    glob.msg_error = st;
    return -1;
}

std::int16_t dumpline(std::int32_t boff, std::int32_t doff) {
    std::string line;
    format_dumpline(line, glob.dpage_ptr, boff, doff);
    return putout(line);
}

std::int16_t vek_error(const char* emsg, std::int16_t reason) {
    glob.f_status |= fs_fault;
    glob.p_status |= ps_reported;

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

    if (!(glob.p_status & ps_dumped) && (glob.p_status & ps_want_dump)) {
        // The heading and the 257 dump lines go out in one write.
        std::string dump;
        dump.reserve(300 + 257 * 77);
        char heading[64];
        std::snprintf(heading, sizeof heading, "\n\n\nError in page %lu: \n", static_cast<unsigned long>(glob.pnum));
        dump += heading;
        for (std::int32_t boff = 0; boff < header_limit; boff += bytes_per_line)
            format_dumpline(dump, glob.dpage_ptr, boff, -1);
        for (std::int32_t boff = header_limit, doff = 0; boff <= std::int32_t(vek::page_size);
             boff += bytes_per_line, doff += bytes_per_line)
            format_dumpline(dump, glob.dpage_ptr, boff, doff);
        dump += "\n";
        if (putout(dump)) return report_failed();
        glob.p_status |= ps_dumped;
    }

    if (putout(emsg)) return report_failed();
    if (reason != 0) {
        char code[8];
        std::snprintf(code, sizeof code, "%x", unsigned(std::uint16_t(reason)));
        if (putout(code)) return report_failed();
    }
    return 0;
}

std::int16_t vek_error_letter(const char* fmt, char letter) {
    char text[96];
    std::snprintf(text, sizeof text, fmt, letter);
    return vek_error(text, 0);
}

}  // namespace vekscan
