// SPDX-License-Identifier: Apache-2.0
// The driver of the table verifier: command line, opening the files, loading
// the table directory and description, the page walk and the summary.
#include "vektblverify.hpp"

#include <cstdio>
#include <string>

#include "vekchdx.hpp"
#include "vekchmsg.hpp"
#include "vekguard.hpp"
#include "vekrros2.hpp"

namespace vektbl {

using namespace vek;

run_state g;
constinit thread_local run_state* cur = &g;

namespace {

// The signature as the header field holds it: decimal, with a minus sign,
// from the lowest 32-bit signed value to the highest unsigned one. An
// unsigned signature written in decimal keeps its low 32 bits, so that it
// matches the header field.
constexpr std::int64_t signature_min = -2147483648LL, signature_max = 4294967295LL;

void say_usage() { std::fputs(msg::usage, stderr); }

// Opens the data file for reading, only when it is a regular file; says on
// standard error why another kind of file is refused.
std::FILE* open_data_file() {
    std::FILE* f = vek_stream_open_storage(g.datfile.c_str(), "rb");
    if (!f) say_if_not_regular(msg::program, g.datfile);
    return f;
}

}  // namespace

bool vekcdarg(int argc, char** argv) {
    if (argc != 5) {
        say_usage();
        return false;
    }
    std::int64_t signature = 0;
    if (!decimal_argument(msg::program, "SIGNATURE", argv[4], signature_min, signature_max, signature)) {
        say_usage();
        return false;
    }
    g.tblname = argv[1];
    g.datfile = argv[2];
    g.filetoken = vekchdx_file_token(g.datfile);
    g.msgfile = argv[3];
    g.signature = std::int32_t(std::uint32_t(signature));
    return true;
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
    run_state& s = st();
    const std::uint8_t* node = s.pg;
    s.errorfound = 0;
    s.uninitial = 0;
    vekcdbps();
    if (s.errorfound) return;
    // The data page header follows the page header, whose begin offset
    // vekcdbps found right.
    const dms_pagehdr d = vekcddfh();
    if (!s.errorfound) vekcdrec(node, d);
}

}  // namespace vektbl

std::int16_t vektblverify_run(int argc, char** argv) {
    using namespace vektbl;
    g = run_state{};
    g.dumpsrc = g.page.data();

    static constexpr vek::program_help help{msg::program, msg::usage, msg::description};
    if (vek::answer_help_or_version(argc, argv, help)) return 0;
    if (!vekcdarg(argc, argv)) return -6;
    // The report is none of the run's files and no storage file: a report
    // named in place of the data file would be appended to it.
    const vek::run_file files[] = {{g.datfile, "the data file"}};
    if (vek::refuse_output(msg::program, "report", g.msgfile, files)) return -6;

    g.msg = vek::vek_stream_open(g.msgfile.c_str(), "a");
    if (!g.msg) {
        g.vektblverify_rc = -6;
    } else if (!(g.dat = open_data_file())) {
        char line[96];
        std::snprintf(line, sizeof line, "\n  %s\n\n\n", msg::open_table);
        vekchd_putout(line);
        g.vektblverify_rc = -12;
    } else {
        vekcdtdr();
        if (g.vektblverify_rc == 0) vekcdtds();
        if (g.vektblverify_rc == 0) vekcdwalk();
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
