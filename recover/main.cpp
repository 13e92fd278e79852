// SPDX-License-Identifier: Apache-2.0
// vekrecover: the guided front end over the suite, one subcommand at a time
// in the manner of git (`vekrecover info ...`). This file only reads the
// command line and hands the request to the subcommand.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "info.hpp"
#include "apply.hpp"
#include "check.hpp"
#include "plan.hpp"
#include "salvage.hpp"
#include "vekguard.hpp"

namespace {

// Declares the command line with CLI11 and binds each option straight to a field of its
// subcommand's request struct. Parsing therefore fills the struct, and the run function of the
// subcommand that was parsed takes it and returns the exit status. The parser keeps references to
// the request structs, so they are locals of main that live until the parse is over. Help, the
// version and a bad command line end inside main, before a run function is called.
constexpr const char* program_name = "vekrecover";
constexpr int status_usage = vekrecover::info_usage;  // 2 for every subcommand

// Only the characters of `s` are lowered, so `tail` must be given in lower case: "MAP.SVG" ends
// with ".svg", but a tail of ".SVG" would match nothing. The length test must come first, since
// stepping back by `n` would otherwise leave the string. The cast is needed because tolower is
// undefined for a negative char.
bool ends_with_nocase(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    if (s.size() < n) return false;
    return std::equal(s.end() - std::ptrdiff_t(n), s.end(), tail,
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

}  // namespace

// The status of a run function becomes the exit status unchanged, and the same number differs in
// meaning between subcommands: by the footers below, 1 is a planned repair from plan but a refusal
// from apply. Each footer is the user's only table of these numbers here, so it must follow a
// change of status.
int main(int argc, char** argv) {
    CLI::App app{"The guided front end over the Tessarobase table tools: it reads a damaged table's files, says\n"
                 "what the repair programs need, salvages rows, plans a repair on copies, applies it journaled and\n"
                 "undoes it, and checks a table against its index. Only apply and undo change a table's files.",
                 program_name};
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", std::string(program_name) + " " + vek::suite_version,
                         "print the program's name and the suite's version");
    app.footer("See vekrecover SUBCOMMAND --help.");
    // Exactly one subcommand must be given. With none, the parse throws and the ParseError handler
    // below reports it.
    app.require_subcommand(1);
    // An option a subcommand does not know is not passed up to the program, so `vekrecover info
    // --version` is an error. Subcommands copy this setting when they are added, so it has to
    // stand before them.
    app.fallthrough(false);

    vekrecover::info_request req;
    // The app owns the subcommand; the pointer stays good as long as the app does and is asked
    // after the parse whether this subcommand was the one used.
    CLI::App* info = app.add_subcommand(
        "info", "the facts a repair needs, read without changing a file: signature, file token, table\n"
                "description, indexes and key parts, vekscan and vekrebuild command lines, damaged pages, page map");
    info->set_help_flag("-h,--help", "print this help and exit");
    info->footer("Statuses: 0 the facts were read (even of a damaged file), 1 a file could not be read at all\n"
                 "(or the picture could not be written), 2 bad command line.");
    info->add_option("DATAFILE", req.datfile, "the table data file (SQLnnnnn.DAT)")->required()->type_name("");
    // CLI11 fills positional arguments in the order they are added, so this one must stay after
    // DATAFILE. It is not required; when it is left out, `inxfile` keeps the value the struct
    // began with.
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
                // A validator refuses by returning a message and accepts by returning an empty
                // string. The name is judged during the parse, so a wrong one ends with the usage
                // status before a file is read. write_map_picture tests the same three endings
                // again, so a new picture form must be added in both places.
                const bool picture =
                    ends_with_nocase(name, ".svg") || ends_with_nocase(name, ".html") || ends_with_nocase(name, ".htm");
                return picture ? std::string() : std::string("the picture's name must end in .svg or .html");
            },
            "", "picture"));

    vekrecover::salvage_request sreq;
    CLI::App* salvage = app.add_subcommand(
        "salvage", "the rows of damaged pages given back as CSV, SQL or JSON Lines, read without changing a\n"
                   "file: before a repair and after it (the rows of emptied pages are found by scanning them)");
    salvage->set_help_flag("-h,--help", "print this help and exit");
    salvage->footer("Pages: the damaged-page list beside the data file, else the pages whose header, tail or slot\n"
                    "directory is wrong, unless --pages, --dep or --all is given.\n"
                    "Statuses: 0 the rows found were written (there may be none), 1 a file could not be read, no\n"
                    "table description could be read, or the output could not be written, 2 bad command line or\n"
                    "an output that is refused.");
    salvage->add_option("DATAFILE", sreq.datfile, "the table data file (SQLnnnnn.DAT), never changed")
        ->required()
        ->type_name("");
    // The three option pointers are kept only for the exclusions that follow.
    auto* pages = salvage->add_option("--pages", sreq.pages, "the pages to read: numbers and ranges (3,5-9)")
                      ->type_name("LIST");
    auto* dep = salvage->add_option("--dep", sreq.dep, "read the pages of this damaged-page list")->type_name("FILE");
    auto* all = salvage->add_flag("--all", sreq.all, "read every page");
    // CLI11 makes an exclusion hold both ways, so these calls cover the three pairs: --pages with
    // --dep, --pages with --all, and --dep with --all. Giving two of them is a parse error, and
    // run_salvage gets at most one choice of pages.
    pages->excludes(dep)->excludes(all);
    dep->excludes(all);
    salvage->add_option("--index", sreq.index,
                        "the index file: each row's key, and whether the index points at it")
        ->type_name("FILE");
    // The names are compared exactly, as no filter is given to IsMember: "csv" passes and "CSV" is
    // a bad command line.
    salvage->add_option("--format", sreq.format, "csv (the default), sql or jsonl")
        ->check(CLI::IsMember({"csv", "sql", "jsonl"}))
        ->type_name("FORM");
    salvage->add_option("--out", sreq.out, "write the rows to FILE (default: standard output)")->type_name("FILE");
    salvage->add_option("--schema", sreq.schema, "a schema text giving the columns' names")->type_name("FILE");
    salvage->add_option("--table", sreq.table, "the table name of the INSERT statements (default: the file's name)")
        ->type_name("NAME");
    salvage->add_flag("--raw", sreq.raw, "write a faulty value as its bytes in hexadecimal instead of NULL");
    salvage->add_option("--describe-from", sreq.describe_from,
                        "read the table description from another copy of the data file (when page 0 is damaged)")
        ->type_name("OTHER.DAT");

    vekrecover::plan_request preq;
    CLI::App* plan = app.add_subcommand(
        "plan", "the repair worked out on copies of the table's files, never on the files themselves: what\n"
                "vekscan and vekrebuild would change, block by block, the rows lost and salvageable, the verdict");
    plan->set_help_flag("-h,--help", "print this help and exit");
    plan->footer("Statuses: 0 nothing to do, 1 a repair is planned, 2 the repair would lose the whole table or\n"
                 "leave faults, 3 a step could not run or a file could not be read or written, 4 bad command line.");
    plan->add_option("DATAFILE", preq.datfile, "the table data file (SQLnnnnn.DAT), never changed")->required()->type_name("");
    // Takes an index identifier, as --index of check does, whereas --index of salvage takes a
    // file. Both this and --key are required, so the parse fails before any work directory is
    // made.
    plan->add_option("--index", preq.index, "the identifier of the table's unique index, as vekrebuild takes it")
        ->required()
        ->type_name("IID");
    plan->add_option("--key", preq.key, "the key's column names, each after + or -, as vekrebuild takes them")
        ->required()
        ->type_name("+A+B...");
    plan->add_option("--sig", preq.signature, "the database signature (default 0), as vekscan takes it")->type_name("N");
    plan->add_option("--flags", preq.flags, "vekscan's request flags (default 0)")->type_name("F");
    plan->add_option("--rebuild-options", preq.rebuild_options, "vekrebuild's options (default 0)")->type_name("N");
    plan->add_option("--work", preq.work, "the work directory (default: SQLnnnnn.plan beside the table)")
        ->type_name("DIR");
    plan->add_option("--out", preq.out, "the plan file (default: SQLnnnnn.plan.json beside the table)")
        ->type_name("FILE");
    plan->add_option("--schema", preq.schema, "a schema text: the key names are checked against its key line")
        ->type_name("FILE");
    plan->add_flag("--json", preq.json, "print the plan as JSON");
    plan->add_flag("--details", preq.details, "print every changed block");

    vekrecover::apply_request areq;
    CLI::App* apply = app.add_subcommand(
        "apply", "a plan's result written to the table's files, journaled: a run stopped at any moment is\n"
                 "finished by apply again or taken back by undo");
    apply->set_help_flag("-h,--help", "print this help and exit");
    apply->footer("Statuses: 0 applied (or it was already), 1 refused: the files are not what the plan was made\n"
                  "from, not confirmed, or another run holds the table, 2 bad command line, 3 a write failed (the\n"
                  "journal says how to finish or take it back).");
    apply->add_option("PLAN", areq.plan, "the plan file vekrecover plan wrote")->required()->type_name("");
    // This flag and --accept-table-loss set separate fields, so --yes alone does not consent to
    // losing the table.
    apply->add_flag("--yes", areq.yes, "apply without asking");
    apply->add_flag("--accept-table-loss", areq.accept_table_loss,
                    "apply a plan that loses the whole table (the data file cut to its first page)");

    vekrecover::undo_request ureq;
    CLI::App* undo = app.add_subcommand(
        "undo", "an apply taken back: every storage file of the table byte for byte as before it");
    undo->set_help_flag("-h,--help", "print this help and exit");
    undo->footer("Statuses: 0 undone (or it was already), 1 refused: a block changed since the apply (give\n"
                 "--force), or another run holds the table, 2 bad command line, 3 a write failed (run it again).");
    undo->add_option("JOURNAL", ureq.journal, "the journal apply wrote (SQLnnnnn.journal)")->required()->type_name("");
    undo->add_flag("--force", ureq.force, "put the before-images back over blocks changed since the apply");

    vekrecover::check_request creq;
    CLI::App* check = app.add_subcommand(
        "check", "a table against its index (every entry names a live row with its key, every row has one\n"
                 "entry) and both verifiers, changing nothing; or every table of a directory at once");
    check->set_help_flag("-h,--help", "print this help and exit");
    check->footer("Statuses: 0 sound, 1 faults found (by a verifier or the cross-check), 2 a check could not run\n"
                  "or bad command line.");
    check->add_option("PATH", creq.path, "the table data file (SQLnnnnn.DAT), or a directory of tables")
        ->required()
        ->type_name("");
    check->add_option("INDEXFILE", creq.inxfile, "the index file (default: the .INX beside the data file)")->type_name("");
    auto* cidx = check->add_option("--index", creq.index, "cross-check only this index")->type_name("IID");
    auto* call = check->add_flag("--all-indexes", creq.all_indexes, "cross-check every index of the meta index (the default)");
    // With neither option given, both fields keep the defaults of the request, which the help
    // describes as checking every index.
    cidx->excludes(call);
    check->add_option("--sig", creq.signature, "the database signature the table verifier checks (default 0)")
        ->type_name("N");
    check->add_option("--schema", creq.schema, "a schema text: its key lines place key parts on columns")
        ->type_name("FILE");
    check->add_option("--reports", creq.reports,
                      "where the verifiers' reports are kept (default: SQLnnnnn.check beside the table)")
        ->type_name("DIR");
    check->add_option("--max-faults", creq.max_faults, "faults of each kind shown in full (default 10)")->type_name("N");
    check->add_option("-j", creq.jobs, "tables checked at once in a directory (default: the cores)")->type_name("N");
    // No exclusion ties --out to --json, so both may be given in one run.
    check->add_option("--out", creq.out, "also write the JSON document to FILE")->type_name("FILE");
    check->add_flag("--json", creq.json, "print one JSON document");

    // A first word that names no subcommand is said so, before the parser
    // reads it as a stray argument.
    if (argc >= 2 && argv[1][0] != '-') {
        // Only the first word is looked at, and only when it does not begin with a dash, so
        // `--help` and `--version` go on to the parser. An empty first argument is also refused
        // here, since its first character is the terminating zero and not a dash.
        bool known = false;
        // This list repeats the names given to add_subcommand above. A new subcommand must be
        // added here too, or it is refused as unknown before the parser sees it.
        for (const char* name : {"info", "salvage", "plan", "apply", "undo", "check"})
            known = known || std::strcmp(argv[1], name) == 0;
        if (!known) {
            vek::say(program_name, std::string("unknown subcommand '") + argv[1] + "' (see vekrecover --help)");
            return status_usage;
        }
    }
    try {
        // The help and version exceptions derive from ParseError, so their handlers must stand
        // before its own; otherwise asking for help would be printed as an error and give the
        // usage status. For them app.exit prints the text, that of the subcommand if one was
        // reached, and returns 0.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // An error can come after a subcommand was reached, and parsed() tells which. The leading
        // blank in each name lets one format serve both cases: " plan" gives "vekrecover plan: ...
        // (see vekrecover plan --help)", and the empty text gives "vekrecover: ... (see vekrecover
        // --help)".
        const char* sub = info->parsed()      ? " info"
                          : salvage->parsed() ? " salvage"
                          : plan->parsed()    ? " plan"
                          : apply->parsed()   ? " apply"
                          : undo->parsed()    ? " undo"
                          : check->parsed()   ? " check"
                                              : "";
        std::fprintf(stderr, "vekrecover%s: %s (see vekrecover%s --help)\n", sub, e.what(), sub);
        // plan has a usage status of its own, 4 by its footer, because its 2 already says that the
        // repair would lose the whole table or leave faults.
        return plan->parsed() ? vekrecover::plan_usage : status_usage;
    }
    // A good parse has exactly one subcommand, so the order of these tests does not matter.
    if (info->parsed()) return vekrecover::run_info(req);
    if (salvage->parsed()) return vekrecover::run_salvage(sreq);
    if (plan->parsed()) return vekrecover::run_plan(preq);
    if (apply->parsed()) return vekrecover::run_apply(areq);
    if (undo->parsed()) return vekrecover::run_undo(ureq);
    if (check->parsed()) return vekrecover::run_check(creq);
    // Serves only a subcommand that was added above without a line here.
    return status_usage;
}
