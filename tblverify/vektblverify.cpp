// The driver of the table verifier: command line, opening the files, loading
// the table directory and description, the page walk and the summary.
#include "vektblverify.hpp"

#include <cstdlib>
#include <cstring>

#include "vekchdx.hpp"
#include "vekchmsg.hpp"
#include "vekrros2.hpp"

namespace vektbl {

using namespace vek;

run_state g;

namespace {

// Decimal text as a 32-bit number: leading blanks and a sign allowed,
// stopping at the first non-digit, 0 without digits. Values beyond 32 bits
// keep their low 32 bits, so that an unsigned signature written in decimal
// matches the header field.
std::int32_t signature_value(const char* text) {
    return std::int32_t(std::uint32_t(std::strtoll(text, nullptr, 10)));
}

}  // namespace

void vekcdarg(int argc, char** argv) {
    if (argc != 5) return;
    g.tblname = argv[1];
    g.datfile = argv[2];
    g.filetoken = vekchdx_file_token(g.datfile);
    g.msgfile = argv[3];
    g.signature = signature_value(argv[4]);
}

void vekcdnpg() {
    const vek::page* pg = nullptr;
    const std::int16_t rc = vekchdx_walk_pg(g.dat, g.walk, pg, g.datpage, rt_table_walk, g.nextline);
    g.pg = pg->data();
    g.dumpsrc = g.pg;
    if (rc == -2) {
        g.vektblverify_rc = -12;
        ++g.errorpage;
        vekchd_putout(g.nextline);
    }
    if (rc != 0) g.status = -1;
}

void vekcdcpg() {
    const std::uint8_t* node = g.pg;
    g.errorfound = 0;
    g.uninitial = 0;
    vekcdbps();
    if (!g.errorfound) vekcddfh();
    // The data page header follows the page header, whose begin offset
    // vekcdbps found right.
    if (!g.errorfound) vekcdrec(node, node + page_begoff);
}

}  // namespace vektbl

std::int16_t vektblverify_run(int argc, char** argv) {
    using namespace vektbl;
    g = run_state{};
    g.dumpsrc = g.page.data();

    vekcdarg(argc, argv);
    g.msg = vek::vek_stream_open(g.msgfile.c_str(), "a");
    if (!g.msg) {
        g.vektblverify_rc = -6;
    } else if (!(g.dat = vek::vek_stream_open(g.datfile.c_str(), "rb"))) {
        char line[96];
        std::snprintf(line, sizeof line, "\n  %s\n\n\n", msg::open_table);
        vekchd_putout(line);
        g.vektblverify_rc = -12;
    } else {
        vekcdtdr();
        if (g.vektblverify_rc == 0) vekcdtds();
        if (g.vektblverify_rc == 0) {
            g.pagecnt = 0;
            g.datpage = 0;
            while (g.status != -1) {
                vekcdnpg();
                if (g.status != -1) {
                    vekcdcpg();
                    ++g.pagecnt;
                }
                ++g.datpage;
            }
        }
    }

    if (g.errorpage != 0) {
        char line[128];
        std::snprintf(line, sizeof line, "\n\n  %s", msg::summary);
        vekchd_putout(line);
        std::snprintf(line, sizeof line, "\n  %s  %lu", msg::pages_inspected, static_cast<unsigned long>(g.pagecnt));
        vekchd_putout(line);
        std::snprintf(line, sizeof line, "\n  %s  %lu\n\n\n", msg::pages_with_errors,
                      static_cast<unsigned long>(g.errorpage));
        vekchd_putout(line);
    }
    if (g.dat) {
        const int rc = std::fclose(g.dat);
        g.dat = nullptr;
        if (rc != 0) {
            char line[96];
            std::snprintf(line, sizeof line, "\n\n  %s\n\n\n", msg::close_table);
            vekchd_putout(line);
            g.vektblverify_rc = -12;
        }
    }
    if (g.msg) {
        const int rc = std::fclose(g.msg);
        g.msg = nullptr;
        if (rc != 0) g.vektblverify_rc = -6;
    }
    return g.vektblverify_rc;
}
