// SPDX-License-Identifier: Apache-2.0
// vekbench_survey: the page survey of vekrecover on its own, for measuring.
//
//   vekbench_survey [-m] [-p PICTURE] [-r PAGES] DATFILE
//
// Surveys DATFILE (the file token from its name when it gives one) and
// prints one line of facts: pages, rows, free space and the pages in each
// state. -m prints the text map after it, -p writes the map picture
// (.svg or .html), -r sets the pages a read brings in (default 64). Exit
// status 0, or 1 when the file could not be surveyed to its end. A measuring
// tool beside bench/run.sh, not part of the suite.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "survey.hpp"

int main(int argc, char** argv) {
    bool map = false;
    std::string picture;
    std::uint32_t run_pages = 64;
    int i = 1;
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string opt = argv[i];
        if (opt == "-m") {
            map = true;
        } else if (opt == "-p" && i + 1 < argc) {
            picture = argv[++i];
        } else if (opt == "-r" && i + 1 < argc) {
            run_pages = std::uint32_t(std::strtoul(argv[++i], nullptr, 10));
        } else {
            break;
        }
    }
    if (i + 1 != argc) {
        std::fputs("usage: vekbench_survey [-m] [-p PICTURE] [-r PAGES] DATFILE\n", stderr);
        return 2;
    }
    vekrecover::survey_request req;
    req.token = vekrecover::token_of_name(argv[i]);
    req.run_pages = run_pages;
    const vekrecover::survey s = vekrecover::survey_data_file(argv[i], req);
    if (!s.opened) {
        std::fprintf(stderr, "vekbench_survey: %s\n", s.error.c_str());
        return 1;
    }
    const auto n = vekrecover::count_states(s.states);
    std::printf("%llu pages (%u bytes more), %llu rows, %llu bytes free;", static_cast<unsigned long long>(s.whole_pages),
                s.partial_bytes, static_cast<unsigned long long>(s.rows), static_cast<unsigned long long>(s.free_space));
    for (const auto& l : vekrecover::legend()) std::printf(" %c %llu", l.symbol, static_cast<unsigned long long>(n[std::size_t(l.state)]));
    std::printf("\n");
    for (const auto& [why, pages] : s.faults) std::printf("  %s: %llu\n", why.c_str(), static_cast<unsigned long long>(pages));
    if (map) std::fputs(vekrecover::text_map(s.states).c_str(), stdout);
    if (!picture.empty()) {
        std::string err;
        if (!vekrecover::write_map_picture(picture, s.states, argv[i], err)) {
            std::fprintf(stderr, "vekbench_survey: %s\n", err.c_str());
            return 1;
        }
    }
    if (!s.error.empty()) {
        std::fprintf(stderr, "vekbench_survey: %s\n", s.error.c_str());
        return 1;
    }
    return 0;
}
