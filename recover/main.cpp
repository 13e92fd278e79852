// vekrecover: the guided front end over the suite, one subcommand at a time
// in the manner of git (`vekrecover info ...`). This file only reads the
// command line and hands the request to the subcommand.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "info.hpp"
#include "vekguard.hpp"

namespace {

constexpr const char* program_name = "vekrecover";
constexpr int status_usage = vekrecover::info_usage;  // 2 for every subcommand

// The subcommands to come; named so that asking for one says so plainly.
constexpr const char* later[] = {"plan", "apply", "undo", "salvage", "check"};

bool ends_with_nocase(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    return std::equal(s.end() - std::ptrdiff_t(n), s.end(), tail,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"The guided front end over the Tessarobase table tools: it reads a damaged table's files and\n"
                 "says what the repair programs need, never changing them.",
                 program_name};
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", std::string(program_name) + " " + vek::suite_version,
                         "print the program's name and the suite's version");
    app.footer("Subcommands to come: plan, apply, undo, salvage, check. See vekrecover SUBCOMMAND --help.");
    app.require_subcommand(1);
    app.fallthrough(false);

    vekrecover::info_request req;
    CLI::App* info = app.add_subcommand(
        "info", "the facts a repair needs, read without changing a file: signature, file token, table\n"
                "description, indexes and key parts, vekscan and vekrebuild command lines, damaged pages, page map");
    info->set_help_flag("-h,--help", "print this help and exit");
    info->footer("Statuses: 0 the facts were read (even of a damaged file), 1 a file could not be read at all\n"
                 "(or the picture could not be written), 2 bad command line.");
    info->add_option("DATAFILE", req.datfile, "the table data file (SQLnnnnn.DAT)")->required()->type_name("");
    info->add_option("INDEXFILE", req.inxfile, "the index file (default: the .INX beside the data file)")
        ->type_name("");
    info->add_option("--schema", req.schema,
                     "a schema text giving the columns' names (column NAME TYPE [LENGTH] [null|notnull];\n"
                     "key [IID] NAME ...), checked against the table description")
        ->type_name("FILE");
    info->add_flag("--json", req.json, "print the facts as one JSON document");
    info->add_option("--map", req.map, "write the page map as a picture: FILE.svg or FILE.html")
        ->type_name("FILE")
        ->check(CLI::Validator(
            [](std::string& name) {
                const bool picture =
                    ends_with_nocase(name, ".svg") || ends_with_nocase(name, ".html") || ends_with_nocase(name, ".htm");
                return picture ? std::string() : std::string("the picture's name must end in .svg or .html");
            },
            "", "picture"));

    // A first word that names no subcommand is said so, before the parser
    // reads it as a stray argument.
    if (argc >= 2 && argv[1][0] != '-' && std::strcmp(argv[1], "info") != 0) {
        for (const char* name : later)
            if (std::strcmp(argv[1], name) == 0) {
                vek::say(program_name, std::string("the subcommand '") + name + "' is not available yet (see vekrecover --help)");
                return status_usage;
            }
        vek::say(program_name, std::string("unknown subcommand '") + argv[1] + "' (see vekrecover --help)");
        return status_usage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::string where = info->parsed() ? "vekrecover info: " : "vekrecover: ";
        std::fprintf(stderr, "%s%s (see vekrecover%s --help)\n", where.c_str(), e.what(),
                     info->parsed() ? " info" : "");
        return status_usage;
    }
    if (info->parsed()) return vekrecover::run_info(req);
    return status_usage;
}
