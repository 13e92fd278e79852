// SPDX-License-Identifier: Apache-2.0
#include "check.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "child.hpp"
#include "crosscheck.hpp"
#include "indexfacts.hpp"
#include "outfile.hpp"
#include "pagereader.hpp"
#include "placement.hpp"
#include "tablefacts.hpp"
#include "tablefiles.hpp"
#include "vekguard.hpp"
#include "vekrros2.hpp"

namespace vekrecover {

using namespace vek;
using nlohmann::json;

namespace {

// Checks one table, or each table of a directory, and reports the outcome as json or text along
// with an exit status. For a single file, check_table runs two verifier programs in threads while
// its own thread cross-checks the indexes, then joins them and gathers everything into one json
// document, which is printed as it is or turned into text by table_text. For a directory,
// check_directory starts this same program once per table from a pool of workers, reads back the
// document each child writes and summarises them. Within a table, found faults raise the status
// only from sound, while a check that could not run overrides either.
constexpr const char* program_name = "vekrecover check";
constexpr const char* reports_marker = ".vekrecover-check";

void say(const std::string& t) { vek::say(program_name, t); }

// A directory for the verifiers' links and reports: created, or reused when
// a check made it before.
bool prepare_reports(const std::string& dir, std::string& error) {
    return prepare_marked_dir(dir, reports_marker, "reports directory", "--reports", error);
}

// A second name of `from` in `dir` (a hard link; a copy across file systems).
bool link_into(const std::string& from, const std::string& to, std::string& error) {
    // A name there that is the file's own name is never removed: it is the
    // file, not a second name an earlier check left.
    if (vek_probe(to.c_str()).exists && vek_resolve_name(to) == vek_resolve_name(from)) {
        // Without this refusal the unlink below would remove the table's own name. Both names are
        // resolved before they are compared, so two spellings of one path count as the same file.
        error = to + " is " + from + " itself: give another reports directory with --reports";
        return false;
    }
    // link() fails when the target name exists, so a name left by an interrupted check has to go
    // first. The result is ignored because a missing name is the usual case.
    os().unlink(to.c_str());
    if (os().link(from.c_str(), to.c_str()) == 0) return true;
    bool shared = false;
    // Reached only when the hard link failed, for example because the reports directory is on
    // another file system. A nonzero return code is the failure, and its low twelve bits are
    // passed to strerror as the errno.
    if (const std::int16_t rc = vek_copy_file(from.c_str(), to.c_str(), &shared)) {
        error = "cannot link or copy " + from + " to " + to + ": " + std::strerror(rc & 0x0FFF);
        return false;
    }
    return true;
}

// One disagreement as json. The text and both keys are left out when empty, and table_text tests
// for their presence before it prints them, so an absent field means there was nothing to show.
json case_json(const agreement_case& c) {
    json j{{"kind", agreement_name(c.kind)}, {"page", c.page}, {"slot", c.slot}};
    if (!c.why.empty()) j["what"] = c.why;
    if (!c.row_key.empty()) j["row_key"] = c.row_key;
    if (!c.entry_key.empty()) j["entry_key"] = c.entry_key;
    return j;
}

// Joins the parts of a key with a separator between them and none in front: the parts 7 and ab
// give "7 | ab", and an empty key gives an empty string.
std::string key_text(const std::vector<std::string>& k) {
    std::string s;
    for (std::size_t i = 0; i < k.size(); ++i) s += (i ? " | " : "") + k[i];
    return s;
}

// One table: the verifiers on links, then the cross-check of each index.
json check_table(const check_request& r, const std::string& datfile, const std::string& inx_given, int& status) {
    // A steady clock, so that a change of the system time during a long check does not distort the
    // seconds reported. The interval ends after the verifiers are joined and so includes them.
    const auto started = std::chrono::steady_clock::now();
    status = check_sound;
    json doc{{"version", 1}, {"data_file", datfile}};
    json failures = json::array();
    // Records a reason and goes on, so one report can hold several failures. It overwrites a
    // status of faults, and later code raises the status to faults only from sound, so a failure
    // is never lowered again.
    auto fail = [&](const std::string& why) {
        failures.push_back(why);
        status = check_failed;
    };
    const std::string dat = vek_resolve_name(datfile);
    const std::string inx = inx_given.empty() ? table_file(dat, file_role::index) : vek_resolve_name(inx_given);
    // The name up to its first dot: SQL00012.DAT gives SQL00012, and the default reports directory
    // is then SQL00012.check beside the table. A name without a dot is taken whole, since find
    // returns npos.
    const std::string stem = base_name(dat).substr(0, base_name(dat).find('.'));
    const std::string reports = r.reports.empty() ? dir_name(dat) + "/" + stem + ".check" : vek_resolve_name(r.reports);
    std::int64_t sig = 0, max_faults = 10;
    // The results are not tested here because run_check has already refused text outside these
    // same ranges.
    parse_decimal(r.signature.c_str(), 0, 4294967295LL, sig);
    parse_decimal(r.max_faults.c_str(), 0, 1000000, max_faults);

    page_reader reader;
    std::string error;
    if (!reader.open(dat, error)) {
        fail(error);
        doc["failures"] = failures;
        doc["status"] = status;
        return doc;
    }
    doc["pages"] = reader.whole_pages();
    const bool has_index = vek_probe(inx.c_str()).exists;
    doc["index_file"] = has_index ? json(inx) : json(nullptr);

    // The verifiers, on second names of the files in the reports directory,
    // run while the cross-check runs.
    json verifiers = json::object();
    // Both verifier children are given this one log; it is removed before they start, so it holds
    // this run's output only.
    const std::string log = reports + "/checks.log";
    const std::string ldat = base_name(dat), linx = base_name(inx);
    // These belong to the threads once they start: each thread fills its own result, and this
    // thread may read it only after the join in verifier_done. tran and iran remember which
    // verifiers were launched, so that a failed link is not reported a second time as a failed
    // verifier.
    child_result tres, ires;
    bool tran = false, iran = false;
    std::thread tthread, ithread;
    if (reports == dir_name(dat) || (has_index && reports == dir_name(inx))) {
        // The second names there would be the files' own names.
        fail("the reports directory " + reports + " holds the table's own files: give another with --reports");
    } else if (!prepare_reports(reports, error)) {
        fail(error);
    } else {
        os().unlink(log.c_str());
        if (link_into(dat, reports + "/" + ldat, error)) {
            tran = true;
            // The lambda captures by reference, so the names, the log path and tres must stay
            // alive and unchanged until verifier_done has joined the thread.
            tthread = std::thread([&] {
                tres = run_child(suite_program("vektblverify"), {stem, ldat, "tblverify.rpt", std::to_string(sig)}, reports,
                                 log);
            });
        } else {
            fail(error);
        }
        // Tried even when the table's link failed: the two verifiers do not depend on each other,
        // and one can still give a result.
        if (has_index && link_into(inx, reports + "/" + linx, error)) {
            iran = true;
            ithread = std::thread([&] { ires = run_child(suite_program("vekidxverify"), {linx, "idxverify.rpt"}, reports, log); });
        } else if (has_index) {
            fail(error);
        }
    }
    // Joins first and only then reads the results, so the changes to status, failures and doc are
    // made by this thread alone and need no lock.
    auto verifier_done = [&] {
        if (tthread.joinable()) tthread.join();
        if (ithread.joinable()) ithread.join();
        if (tran) {
            // Only the second name is removed. The table keeps its own name, and the verifier's
            // report stays in the reports directory.
            os().unlink((reports + "/" + ldat).c_str());
            // Status 0 counts as sound and 4 as a completed run that found faults. Anything else,
            // a child that did not start or a negative status means no verdict was reached, which
            // is a failure and not a fault of the table.
            if (!tres.started || tres.status < 0 || (tres.status != 0 && tres.status != 4))
                fail("vektblverify could not check " + dat + " (status " + std::to_string(tres.status) + ", see " + log + ")");
            else if (tres.status == 4 && status == check_sound)
                status = check_faults;
            verifiers["vektblverify"] = {{"status", tres.status}, {"sound", tres.status == 0},
                                         {"report", reports + "/tblverify.rpt"}};
        }
        if (iran) {
            // A faulty index is renamed there, never beside the table.
            os().unlink((reports + "/" + linx).c_str());
            os().unlink((reports + "/" + sibling_name(linx, "EIX")).c_str());
            // Read in the same way as the table verifier: 0 is sound, 4 is faults, the rest is a
            // failure. The faults branch tests for check_sound so that it cannot hide a failure
            // recorded earlier.
            if (!ires.started || ires.status < 0 || (ires.status != 0 && ires.status != 4))
                fail("vekidxverify could not check " + inx + " (status " + std::to_string(ires.status) + ", see " + log + ")");
            else if (ires.status == 4 && status == check_sound)
                status = check_faults;
            verifiers["vekidxverify"] = {{"status", ires.status}, {"sound", ires.status == 0},
                                         {"report", reports + "/idxverify.rpt"}};
        }
        doc["verifiers"] = verifiers;
        doc["reports"] = reports;
    };

    // The cross-check of each index.
    json indexes = json::array();
    // Set from each cross-check that ran, so the last one decides the number; it stays 0 when
    // there is no index or none could be compared.
    std::uint64_t rows = 0;
    if (has_index) {
        const table_facts t = read_table_facts(reader);
        // The meta token goes along only when the table's directory holds one; otherwise the index
        // reader is told explicitly that it is unknown.
        const index_file_facts fx =
            read_index_facts(inx, t.dir.has_meta ? std::optional<std::uint32_t>(t.dir.metatok) : std::nullopt);
        schema_check sc;
        if (!r.schema.empty()) {
            sc = check_schema(r.schema, t.desc);
            if (!sc.read) fail("the schema cannot be read: " + sc.error);
        }
        const std::vector<std::string> names = column_names(t.desc, sc);
        // -1 stands for no particular index, which is free for this use because the identifiers
        // accepted are 0 to 65535.
        std::int64_t want = -1;
        if (!r.index.empty() && !parse_decimal(r.index.c_str(), 0, 65535, want)) want = -1;
        // This and the next failure do not end the check. The loop below still runs, and without a
        // table description each selected index gets its own error entry, so the report names what
        // was not compared.
        if (!t.desc.found) fail("no table description can be read: the cross-check cannot build keys (" + t.desc.error + ")");
        if (!fx.meta_read) fail("the meta index cannot be read: " + fx.meta_error);
        // Starts true when no index was asked for, so that only an identifier given by the user
        // and missing from the list is reported after the loop.
        bool found_wanted = want < 0;
        for (const index_facts& x : fx.indexes) {
            if (want >= 0 && x.iid != want) continue;
            found_wanted = true;
            json ij{{"iid", x.iid}, {"root_page", x.root_page}};
            // Without the root page there are no entries to read, and without the description no
            // keys to build from rows. The index is still listed with its error, which table_text
            // and the directory summary recognise by the presence of that field.
            if (!x.root_read || !t.desc.found) {
                ij["error"] = x.root_read ? "no table description" : x.error;
                fail("index " + std::to_string(x.iid) + " cannot be cross-checked: " + ij["error"].get<std::string>());
                indexes.push_back(ij);
                continue;
            }
            const index_placement placed = place_index(x, t.desc, names, sc, dat);
            cross_request cr;
            cr.datfile = dat;
            cr.inxfile = inx;
            cr.root = x.root_page;
            cr.parts = x.parts;
            cr.table = t.desc.columns;
            cr.ttoken = t.desc.ttoken;
            // Limits the example cases kept for the report, not the counting: fault_count comes
            // from the totals and can be larger than the number of cases listed.
            cr.max_cases = std::size_t(max_faults);
            json parts = json::array(), unplaced = json::array();
            for (std::size_t i = 0; i < x.parts.size(); ++i) {
                // The placement may hold fewer parts than the index. A part beyond its end, or one
                // whose column is not certain, gets column -1.
                const part_placement* p = i < placed.parts.size() ? &placed.parts[i] : nullptr;
                const int c = p && p->certain() ? p->column : -1;
                // One column is pushed for every part, -1 included, so that cr.columns stays
                // aligned with cr.parts by position.
                cr.columns.push_back(c);
                // Columns count from 0 here and from 1 in the report: a first part placed on
                // column 2 is written as part 1, column 3, while its name is looked up at position
                // 2.
                if (c >= 0) parts.push_back({{"part", i + 1}, {"column", c + 1}, {"name", names[std::size_t(c)]}});
                else unplaced.push_back({{"part", i + 1}, {"type", type_text(x.parts[i].keyp)}});
            }
            ij["parts"] = parts;
            ij["unplaced_parts"] = unplaced;
            const cross_result res = cross_check(cr);
            if (!res.ran) {
                ij["error"] = res.error;
                fail("index " + std::to_string(x.iid) + " cannot be cross-checked: " + res.error);
                indexes.push_back(ij);
                continue;
            }
            rows = res.rows;
            json counts = json::object(), cases = json::array();
            // Every kind gets a count, zeros included, because table_text looks each kind up by
            // name without testing whether it is there.
            for (std::size_t k = 0; k < agreement_kinds; ++k) counts[agreement_name(agreement_fault(k))] = res.counts[k];
            for (const agreement_case& c : res.cases) cases.push_back(case_json(c));
            ij["entries"] = res.entries;
            ij["rows"] = res.rows;
            ij["rows_whose_key_cannot_be_built"] = res.unbuilt;
            ij["faults"] = counts;
            ij["fault_count"] = res.total();
            ij["first_faults"] = cases;
            ij["sound"] = res.total() == 0;
            if (res.total() && status == check_sound) status = check_faults;
            indexes.push_back(ij);
        }
        if (!found_wanted) fail("index " + r.index + " is not listed in the meta index");
    }
    // Must come before failures and status are copied into the document, since the verifiers'
    // results can still change both.
    verifier_done();
    doc["rows"] = rows;
    doc["indexes"] = indexes;
    doc["failures"] = failures;
    doc["status"] = status;
    doc["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return doc;
}

// Builds the text from check_table's document alone, so the text and the json output cannot
// disagree about a result.
std::string table_text(const json& d) {
    std::string t = "Check of " + d["data_file"].get<std::string>() + "\n";
    for (const auto& [name, v] : d["verifiers"].items())
        t += "  " + name + ": " + (v["sound"].get<bool>() ? "sound" : "faults found") + " (" +
             v["report"].get<std::string>() + ")\n";
    for (const json& ix : d["indexes"]) {
        t += "  index " + std::to_string(ix["iid"].get<int>()) + ": ";
        if (ix.contains("error")) {
            t += "not cross-checked: " + ix["error"].get<std::string>() + "\n";
            continue;
        }
        t += std::to_string(ix["entries"].get<std::uint64_t>()) + " entries, " +
             std::to_string(ix["rows"].get<std::uint64_t>()) + " rows: " +
             (ix["sound"].get<bool>() ? std::string("they agree") : std::to_string(ix["fault_count"].get<std::uint64_t>()) + " faults") +
             "\n";
        for (const json& u : ix["unplaced_parts"])
            t += "    key part " + std::to_string(u["part"].get<int>()) + " (" + u["type"].get<std::string>() +
                 ") cannot be placed on a column: left out of the comparison (give --schema)\n";
        // Goes by kind and not by case: the count of a kind comes first, then those of the kept
        // cases that belong to it. A kind without faults prints nothing.
        for (std::size_t k = 0; k < agreement_kinds; ++k) {
            const char* name = agreement_name(agreement_fault(k));
            const std::uint64_t n = ix["faults"][name].get<std::uint64_t>();
            if (!n) continue;
            t += "    " + std::to_string(n) + " " + agreement_words(agreement_fault(k)) + "\n";
            for (const json& c : ix["first_faults"]) {
                if (c["kind"] != name) continue;
                t += "      page " + std::to_string(c["page"].get<std::uint32_t>()) + " slot " +
                     std::to_string(c["slot"].get<std::uint32_t>());
                if (c.contains("what")) t += ": " + c["what"].get<std::string>();
                if (c.contains("row_key")) t += "; row key " + key_text(c["row_key"].get<std::vector<std::string>>());
                if (c.contains("entry_key")) t += "; entry key " + key_text(c["entry_key"].get<std::vector<std::string>>());
                t += "\n";
            }
        }
    }
    // Said only when nothing failed: with a failure on record, an empty list of indexes may have
    // another cause, and the failure lines below explain it.
    if (d["indexes"].empty() && d["failures"].empty())
        t += std::string("  no index to cross-check (") +
             (d["index_file"].is_null() ? "there is no index file" : "the meta index lists none") + "): the cross-check was skipped\n";
    for (const json& f : d["failures"]) t += "  ! " + f.get<std::string>() + "\n";
    const int st = d["status"].get<int>();
    t += std::string("Verdict: ") + (st == check_sound ? "sound" : st == check_faults ? "faults found" : "a check could not run") + "\n";
    return t;
}

// The tables of a directory: SQLnnnnn.DAT in any case.
std::vector<std::string> tables_in(const std::string& dir, std::string& error) {
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        error = "cannot read the directory " + dir + ": " + std::strerror(errno);
        return out;
    }
    while (const dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        // Three letters, five digits and a four-character extension make 12, so the fixed offsets
        // below stay inside the name. sql00012.dat becomes SQL00012.DAT for the comparison, with
        // its digits at offsets 3 to 7, but is returned in its own spelling.
        if (n.size() != 12) continue;
        std::string u = n;
        for (char& c : u) c = char(std::toupper(static_cast<unsigned char>(c)));
        if (u.compare(0, 3, "SQL") != 0 || u.compare(8, 4, ".DAT") != 0 ||
            !std::all_of(u.begin() + 3, u.begin() + 8, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            continue;
        if (vek_probe((dir + "/" + n).c_str()).regular) out.push_back(dir + "/" + n);
    }
    ::closedir(d);
    // readdir promises no order; sorting makes the summary list the tables the same way on each
    // run.
    std::sort(out.begin(), out.end());
    return out;
}

int check_directory(const check_request& r) {
    std::string error;
    const std::string dir = vek_resolve_name(r.path);
    const std::vector<std::string> tables = tables_in(dir, error);
    if (!error.empty()) {
        say(error);
        return check_failed;
    }
    // hardware_concurrency may return 0 when the number is not known, which would leave a pool
    // without workers; the floor of 1 prevents that. A number given with -j replaces it.
    std::int64_t jobs = std::max(1u, std::thread::hardware_concurrency());
    if (!r.jobs.empty() && !decimal_argument(program_name, "-j", r.jobs.c_str(), 1, 256, jobs)) return check_failed;
    // Each worker's children run on one thread, so that N workers use N cores.
    ::setenv("VEK_THREADS", "1", 1);
    // mkdir makes the last level only, so the parent directory must already exist.
    if (!r.reports.empty() && !vek_probe(r.reports.c_str()).exists && ::mkdir(r.reports.c_str(), 0777) != 0) {
        say("cannot create the reports directory " + r.reports + ": " + std::strerror(errno));
        return check_failed;
    }
    // Each table is checked from its own directory: the reports directory by its full name.
    const std::string gathered = r.reports.empty() ? std::string() : vek_resolve_name(r.reports);

    // Sized before the workers start and never resized while they run. Each worker writes only the
    // slot of the table it drew, so no lock is needed and the results keep the sorted order
    // whatever finishes first.
    std::vector<json> docs(tables.size());
    std::atomic<std::size_t> next{0}, done{0};
    std::mutex progress;
    const bool tty = isatty(2);
    auto worker = [&] {
        // The atomic increment hands each position to one worker. With 3 tables and 8 workers,
        // positions 0 to 2 are checked, and the workers that draw 3 or more leave the loop.
        for (std::size_t i; (i = next++) < tables.size();) {
            // Each table in a child: one table's failure or memory never reaches another's.
            const std::string stem = base_name(tables[i]).substr(0, 8);
            const std::string reports = gathered.empty() ? dir + "/" + stem + ".check" : gathered + "/" + stem;
            // The child's standard output is discarded and its result comes back through the file
            // named by --out. That file lies beside the table's reports directory, not inside it.
            std::vector<std::string> args{"check", tables[i], "--out", reports + ".json", "--reports", reports,
                                          "--sig", r.signature, "--max-faults", r.max_faults};
            // Resolved to a full name because the child runs in the table's directory, where a
            // relative path would point elsewhere.
            if (!r.schema.empty()) args.insert(args.end(), {"--schema", vek_resolve_name(r.schema)});
            if (!r.index.empty()) args.insert(args.end(), {"--index", r.index});
            const child_result c = run_child(suite_program("vekrecover"), args, dir, "/dev/null");
            std::vector<std::uint8_t> bytes;
            std::uint64_t size = 0;
            std::string why;
            json d = nullptr;
            // Takes up to 64 MiB. Exceptions are turned off in the parse, so malformed text gives
            // a discarded value; an exception leaving a thread's function would end the whole
            // program.
            if (read_small_file(reports + ".json", std::size_t(64) << 20, bytes, size, why))
                d = json::parse(bytes.begin(), bytes.end(), nullptr, false);
            // Removed once read, so that a child that fails in a later run does not leave this
            // run's result to be taken for its own.
            os().unlink((reports + ".json").c_str());
            // A child that left no usable document still gets an entry, with the failed status, so
            // the table shows up in the summary instead of vanishing. A child that wrote a
            // document keeps the status stated in it.
            if (d.is_discarded() || d.is_null())
                d = {{"data_file", tables[i]}, {"status", check_failed},
                     {"failures", {"the check could not run (status " + std::to_string(c.status) + ")"}}};
            docs[i] = std::move(d);
            const std::size_t k = ++done;
            if (tty) {
                std::lock_guard<std::mutex> g(progress);
                std::fprintf(stderr, "\r%s: checked %zu of %zu tables", program_name, k, tables.size());
                std::fflush(stderr);
            }
        }
    };
    std::vector<std::thread> pool;
    for (std::int64_t w = 0; w < jobs; ++w) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    // Returns to the start of the line and erases the progress text before the report is printed.
    if (tty) std::fputs("\r\033[K", stderr);

    int status = check_sound;
    json summary = json::array();
    for (const json& d : docs) {
        // Documents of failed checks can lack most fields, so each is read with a default, and a
        // missing status counts as a failure.
        const int st = d.value("status", check_failed);
        // The worst table decides. This relies on the status constants growing with severity:
        // sound, then faults, then failed.
        status = std::max(status, st);
        json row{{"data_file", d.value("data_file", "")}, {"pages", d.value("pages", 0)}, {"rows", d.value("rows", 0)},
                 {"status", st}, {"seconds", d.value("seconds", 0.0)}};
        if (d.contains("verifiers"))
            for (const auto& [name, v] : d["verifiers"].items()) row[name] = v.value("sound", false) ? "sound" : "faults";
        // A cross-check that did not run outranks faults, in whatever order the indexes come.
        // Faulty then not run goes from faults to not run, and a later faulty index changes
        // nothing because faults replaces only sound.
        std::string cross = "none";
        if (d.contains("indexes") && !d["indexes"].empty()) {
            cross = "sound";
            for (const json& ix : d["indexes"])
                if (ix.contains("error")) cross = "not run";
                else if (!ix.value("sound", false) && cross == "sound") cross = "faults";
        }
        row["cross_check"] = cross;
        row["details"] = d;
        summary.push_back(row);
    }
    const json doc{{"version", 1}, {"directory", dir}, {"tables", summary}, {"status", status}, {"jobs", jobs}};
    // Written before anything is printed, so a failed write ends with the failed status and no
    // report on standard output.
    if (!r.out.empty() && !write_whole_file(r.out, doc.dump(1) + "\n", error)) {
        say(error);
        return check_failed;
    }
    if (r.json) {
        std::fputs((doc.dump(2) + "\n").c_str(), stdout);
        return status;
    }
    std::string t = "Check of " + std::to_string(tables.size()) + " tables in " + dir + " (" + std::to_string(jobs) +
                    " workers)\n";
    char line[256];
    std::snprintf(line, sizeof line, "%-14s %10s %12s  %-12s %-12s %-11s %8s\n", "table", "pages", "rows",
                  "vektblverify", "vekidxverify", "cross-check", "seconds");
    t += line;
    for (const json& row : summary) {
        // A verifier that left no entry is shown as a dash. snprintf cuts a row that would
        // overflow the buffer, so a very long name shortens the line instead of writing past its
        // end.
        std::snprintf(line, sizeof line, "%-14s %10llu %12llu  %-12s %-12s %-11s %8.2f\n",
                      base_name(row["data_file"].get<std::string>()).c_str(),
                      static_cast<unsigned long long>(row["pages"].get<std::uint64_t>()),
                      static_cast<unsigned long long>(row["rows"].get<std::uint64_t>()),
                      row.value("vektblverify", "-").c_str(), row.value("vekidxverify", "-").c_str(),
                      row["cross_check"].get<std::string>().c_str(), row["seconds"].get<double>());
        t += line;
    }
    t += std::string("Verdict: ") + (status == check_sound ? "all sound" : status == check_faults ? "some table has faults"
                                                                                                : "a check could not run") +
         "\n";
    std::fputs(t.c_str(), stdout);
    return status;
}

}  // namespace

// Arguments are tested before any table is opened or any directory made, so a bad command line
// leaves nothing behind. The parsed value n is thrown away: only the ranges matter here, and
// check_table parses the text again.
int run_check(const check_request& r) {
    const file_probe p = vek_probe(r.path.c_str());
    if (!p.exists) {
        say("cannot open " + r.path + ": " + std::strerror(ENOENT));
        return check_failed;
    }
    std::int64_t n = 0;
    if (!decimal_argument(program_name, "the signature", r.signature.c_str(), 0, 4294967295LL, n) ||
        !decimal_argument(program_name, "--max-faults", r.max_faults.c_str(), 0, 1000000, n) ||
        (!r.index.empty() && !decimal_argument(program_name, "the index identifier", r.index.c_str(), 0, 65535, n)))
        return check_failed;
    if (!r.out.empty()) {
        // The inputs are listed so that refuse_output can compare the output name with them before
        // a report is written over one.
        std::vector<run_file> files{{r.path, "data file"}};
        if (!r.inxfile.empty()) files.push_back({r.inxfile, "index file"});
        if (refuse_output(program_name, "output", r.out, files)) return check_failed;
    }
    // The std::string makes this a comparison of the text and not of pointers.
    if (p.kind == std::string("a directory")) return check_directory(r);
    if (!p.regular) {
        say(r.path + " is " + p.kind + ", not a regular file");
        return check_failed;
    }
    int status = check_sound;
    const json doc = check_table(r, r.path, r.inxfile, status);
    std::string error;
    if (!r.out.empty() && !write_whole_file(r.out, doc.dump(1) + "\n", error)) {
        say(error);
        return check_failed;
    }
    if (r.json) std::fputs((doc.dump(2) + "\n").c_str(), stdout);
    else std::fputs(table_text(doc).c_str(), stdout);
    return status;
}

}  // namespace vekrecover
