// SPDX-License-Identifier: Apache-2.0
#include "plan.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "child.hpp"
#include "digest.hpp"
#include "format/datapage.hpp"
#include "format/page.hpp"
#include "format/pagestate.hpp"
#include "indexfacts.hpp"
#include "journal.hpp"
#include "lostrows.hpp"
#include "outfile.hpp"
#include "placement.hpp"
#include "plandoc.hpp"
#include "survey.hpp"
#include "tablefacts.hpp"
#include "vekguard.hpp"
#include "vekrros2.hpp"

namespace vekrecover {

using namespace vek;
using nlohmann::json;

namespace {

// Tries a repair on copies of a table's files and records what it would change, while the
// originals are read and copied. run_plan checks the request, takes a digest image of each file,
// copies the files to a work directory and runs the scan, salvage, rebuild and verify programs
// there in that order. Each exit status goes through a meaning function that can stop the
// procedure. compare_file then sets the results against the first images block by block, filling
// the plan document and one map character for each data page. The outcome is written as JSON and
// printed, and the plan's status becomes the return value.
constexpr const char* program_name = "vekrecover plan";
// The file that marks a work directory as one a plan made: only such a
// directory is ever emptied.
constexpr const char* work_marker = ".vekrecover-plan";

void say(const std::string& text) { vek::say(program_name, text); }

std::string absolute(const std::string& path) { return vek_resolve_name(path); }

// --- the work directory ----------------------------------------------------------

// Makes `dir` an empty work directory: created, or emptied when a plan made
// it before (its marker is there); anything else is refused.
bool prepare_work_dir(const std::string& dir, std::string& error) {
    // The old reports are unlinked only after the directory is accepted. A stale salvaged.jsonl
    // would be taken for this run's, since run_plan tests it only for existence. The unlink
    // results are ignored because a report may simply not be there.
    if (!prepare_marked_dir(dir, work_marker, "work directory", "--work", error)) return false;
    // The files a plan puts there, from an earlier plan.
    for (const char* name : {"scan.rpt", "rebuild.rpt", "tblverify.rpt", "idxverify.rpt", "salvaged.jsonl",
                             "steps.log"})
        os().unlink((dir + "/" + name).c_str());
    return true;
}

// Removes the table's files of an earlier plan from the work directory.
void clear_table_files(const std::string& dir, const std::string& dat) {
    // Goes through every role, not only the files the table has now: the copy step skips a missing
    // original, so a renamed index left from an earlier plan would otherwise look like a result of
    // this one.
    for (const file_role r : file_roles) os().unlink((dir + "/" + base_name(table_file(dat, r))).c_str());
}

// --- the steps -----------------------------------------------------------------

struct step_outcome {
    std::string program;
    std::vector<std::string> args;
    // Holds the exit status, and the signal or error text when the program did not end normally.
    child_result result;
    std::string meaning;
    bool stop = false;  // the procedure cannot go on
};

// Builds the command as it could be typed in a shell. The text must begin with the bare program
// name, because run_plan later finds the vekrebuild and vekidxverify steps by that prefix.
std::string command_text(const step_outcome& s) {
    std::string t = s.program;
    for (const std::string& a : s.args) {
        t += ' ';
        t += shell_word(a);
    }
    return t;
}

// Statuses 0, 2, 4 and 241 let the procedure go on. A full list (241) is no stop because the
// rebuild still gives a result that can be compared. Any status not named here stops it.
const char* scan_meaning(int status, bool& stop) {
    stop = false;
    switch (status) {
        case 0: return "clean: no fault found";
        case 2: return "faults found and corrected in place; no page repaired";
        case 4: return "damaged pages repaired and listed in the damaged-page list";
        case 241: return "the damaged-page list is full (61 pages): the rebuild will count the table as lost";
        case 243: stop = true; return "the data file could not be read or written";
        case 245: stop = true; return "potential lost cluster (consecutive misplaced pages): restore from backup";
        case 247: stop = true; return "the damaged-page list is unusable";
        case 249: stop = true; return "the report could not be written";
        case 253: stop = true; return "the disk is full";
        default: stop = true; return "an unexpected status";
    }
}

// Status 10 does not stop the procedure although the table is lost: the cut file is still verified
// and compared, and run_plan turns the status into table_lost.
const char* rebuild_meaning(int status, bool& stop) {
    stop = false;
    switch (status) {
        case 0: return "rebuilt, no row lost";
        case 2: return "rebuilt; rows were lost (their keys are in the report); the index no longer matches the table";
        case 10: return "the whole table is lost: the data file is cut to its first page";
        default: stop = true; return "the rebuild could not finish";
    }
}

// --- describing a changed block -------------------------------------------------

std::string hex_of(std::uint64_t v) {
    // The longest text is 0x, 16 digits and the ending null, 19 characters, so 24 are enough.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Writes the six bytes in stored order as two hex digits each with spaces between: a byte 0x3C
// gives 3 from the high half and C from the low half.
std::string lsn_text(const lsn_id& l) {
    std::string s;
    static constexpr char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 6; ++i) {
        if (i) s += ' ';
        s += hex[l.lsn[i] >> 4];
        s += hex[l.lsn[i] & 15];
    }
    return s;
}

// The records one data page holds, by kind. describe_data_page compares the counts from before and
// after to tell a page that lost records from one with other changes.
struct slot_counts {
    unsigned rows = 0, pointers = 0, discarded = 0;
};

// Counts by walking the page's own slot table. The page may be damaged, so neither its slot count
// nor its entries are relied on: the loop also ends at max_slot_count, and each record offset is
// checked before a byte is read there.
slot_counts count_slots(cbytes pg, std::uint64_t n) {
    slot_counts c;
    const std::uint16_t count = load_u16(pg, pagehdr_offset);
    for (std::uint32_t s = first_row_slot(n); s < count && s <= max_slot_count; ++s) {
        const std::uint16_t e = slot_entry(pg, s);
        if (e == slot_discarded) ++c.discarded;
        if (!slot_has_record(e) || e > highest_rec_offset()) continue;
        const std::size_t rec = record_offset(e);
        // Room is needed for the record header and one byte more, since the byte after the header
        // is read below to tell a data record.
        if (!fits(rec, sizeof(dms_rechdr) + 1, blk_offset + psize)) continue;
        // The first byte of a record is its type. User and overflow records count as rows only
        // when the byte after the header marks a data record; other types are left out of both
        // counts.
        if (pg[rec] == rt_pointer) ++c.pointers;
        else if ((pg[rec] == rt_user || pg[rec] == rt_overflow) && pg[rec + sizeof(dms_rechdr)] == body_data_record)
            ++c.rows;
    }
    return c;
}

// What changes in data page `n` from `b` to `a` (both whole pages), and the
// map's character for it: E emptied, K rows kept but some discarded, C other
// changes.
char describe_data_page(cbytes b, cbytes a, std::uint64_t n, std::vector<std::string>& out) {
    // Both spans must be whole pages, since the tail and control record offsets reach to the end;
    // compare_file checks the sizes first. Each difference adds one line to out, and equal fields
    // add none.
    const bps_header hb = page_header(b), ha = page_header(a);
    auto field = [&](const char* name, std::uint64_t x, std::uint64_t y) {
        if (x != y) out.push_back(std::string("header ") + name + ": " + hex_of(x) + " -> " + hex_of(y));
    };
    field("begoff", hb.begoff, ha.begoff);
    field("datlen", hb.datlen, ha.datlen);
    field("revnum", hb.revnum, ha.revnum);
    field("pagenumber", hb.pagenumber, ha.pagenumber);
    field("filetoken", hb.filetoken, ha.filetoken);
    field("filetype", hb.filetype, ha.filetype);
    field("flag", hb.flag, ha.flag);
    field("signature", hb.signature, ha.signature);
    // The log sequence number is a run of bytes, not an integer, so it is compared and shown as
    // bytes rather than through field.
    if (std::memcmp(&hb.pagelsn, &ha.pagelsn, sizeof hb.pagelsn) != 0)
        out.push_back("log sequence number: " + lsn_text(hb.pagelsn) + " -> " + lsn_text(ha.pagelsn));
    // Whether the tail holds a checksum or a copy of the log sequence number is judged on the page
    // after the repair, as that is what the line describes.
    const bool tail_changed = std::memcmp(b.data() + tail_offset, a.data() + tail_offset, page_size - tail_offset) != 0;
    if (tail_changed)
        out.push_back(tail_is_checksum(a) ? "tail: checksum recomputed" : "tail: log sequence number copy set");

    const dms_pagehdr db = data_page_header(b), da = data_page_header(a);
    auto dfield = [&](const char* name, std::uint64_t x, std::uint64_t y) {
        if (x != y) out.push_back(std::string(name) + ": " + std::to_string(x) + " -> " + std::to_string(y));
    };
    dfield("slot_count", db.slot_count, da.slot_count);
    dfield("tot_free_sp", db.tot_free_sp, da.tot_free_sp);
    dfield("max_rec_sz", db.max_rec_sz, da.max_rec_sz);
    dfield("free_blk_ptr", db.free_blk_ptr, da.free_blk_ptr);

    // C stands unless the page holds fewer records afterwards, so a page where only header fields
    // or free space changed keeps it.
    char kind = 'C';
    const slot_counts cb = count_slots(b, n), ca = count_slots(a, n);
    // Rows and pointers are added up before the comparison, so one kind may rise while the other
    // falls. From 5 rows and 4 pointers to 6 and 1, the total goes from 9 to 7 and the page counts
    // as K.
    const unsigned held_before = cb.rows + cb.pointers, held_after = ca.rows + ca.pointers;
    if (held_after < held_before) {
        const bool emptied = held_after == 0;
        // The counts are unsigned, so a kind that grew is reported as 0 instead of wrapping round.
        // In the case of 5 rows becoming 6, rows_lost is 0.
        const unsigned rows_lost = cb.rows > ca.rows ? cb.rows - ca.rows : 0;
        const unsigned pointers_freed = cb.pointers > ca.pointers ? cb.pointers - ca.pointers : 0;
        std::string t = emptied ? "page emptied: " : "rows discarded: ";
        t += std::to_string(rows_lost) + " record(s) of rows and " + std::to_string(pointers_freed) +
             " pointer record(s) no longer reached, " + std::to_string(held_after) + " kept";
        out.push_back(t);
        kind = emptied ? 'E' : 'K';
    }
    // The control records of page 0 and every 500th page.
    if (n == 0 || is_fscr_page(n)) {
        // The compared range runs from this offset to the end of the page body: the last 1036 + 76
        // = 1112 bytes on page 0, the last 1004 bytes on the other control pages.
        const std::size_t from = n == 0 ? blk_offset + psize - 1036 - 76 : blk_offset + psize - 1004;
        if (std::memcmp(b.data() + from, a.data() + from, blk_offset + psize - from) != 0)
            out.push_back("control records changed");
    }
    // The caller comes here only for blocks whose digests differ, so when no header, tail, count
    // or control record accounts for it, the change lies in the remaining bytes. A described page
    // thus has at least one line.
    if (out.empty()) out.push_back("record bytes changed");
    return kind;
}

// --- comparing the files ---------------------------------------------------------

struct map_marks {
    // A block with no mark set keeps the '.' run_plan fills in, which reads as unchanged.
    std::vector<char> data;  // one character a block of the data file (before)
};

// Fills f with the state after the repair and its changed blocks. The stored digests decide which
// blocks differ; contents are read again only for data pages, to describe them. Returns false with
// error set only when such a read fails.
bool compare_file(const plan_doc& p, planned_file& f, const file_image& after, const std::string& after_path,
                  const std::string& before_path, map_marks& marks, std::string& error) {
    const file_image& before = p.before_contents(f);
    // Set before the early return, so that a file gone after the repair is recorded as gone. Its
    // blocks are not listed as cut.
    f.after_exists = after.exists;
    f.after_size = after.size;
    f.after_digest = after.digest();
    if (!after.exists) return true;
    const std::size_t blocks = std::max(before.blocks.size(), after.blocks.size());
    std::vector<std::uint8_t> b, a;
    for (std::size_t n = 0; n < blocks; ++n) {
        const bool in_before = n < before.blocks.size(), in_after = n < after.blocks.size();
        // Most of the work is saved here: equal digests mean the block needs no reading.
        if (in_before && in_after && before.blocks[n] == after.blocks[n]) continue;
        planned_block c;
        c.n = n;
        if (in_before) c.before = before.blocks[n];
        if (in_after) c.after = after.blocks[n];
        if (!in_after) {
            // Past the new end: cut (listed once below, not block by block).
            continue;
        }
        if (!in_before) {
            // Blocks past the old end have no earlier contents, so c.before keeps its default and
            // there is nothing to describe.
            c.changes.push_back("added");
            if (f.role == file_role::data && n < marks.data.size()) marks.data[n] = '+';
        } else if (f.role == file_role::data) {
            if (!read_block(before_path, n, b, error) || !read_block(after_path, n, a, error)) return false;
            // The last block of a file can be shorter than a page, and describe_data_page would
            // read past its end.
            if (b.size() == page_size && a.size() == page_size) {
                const char k = describe_data_page(cbytes(b), cbytes(a), n, c.changes);
                // No bounds check is needed: the block exists in the original data file, and the
                // map has at least one character for each of those.
                marks.data[n] = k;
            } else {
                c.changes.push_back("bytes changed (a partial page)");
                marks.data[n] = 'C';
            }
        } else {
            c.changes.push_back("bytes changed");
        }
        f.changed.push_back(std::move(c));
    }
    // The cut blocks: their before digests are kept so that undo can tell them.
    for (std::size_t n = after.blocks.size(); n < before.blocks.size(); ++n) {
        // When 10 blocks become 1, block 0 goes through the loop above and blocks 1 to 9 are
        // listed here, each with its old digest and no new one.
        planned_block c;
        c.n = n;
        c.before = before.blocks[n];
        c.changes.push_back("cut");
        f.changed.push_back(std::move(c));
        if (f.role == file_role::data && n < marks.data.size()) marks.data[n] = 'X';
    }
    return true;
}

// Zero takes the plural form: 0 pages, 1 page, 2 pages.
std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Makes the plan and returns plan_usage for a request it refuses, plan_failed when a file or step
// fails, and otherwise the plan's own status. The work directory is not touched until the checks
// are done, and a stopped procedure writes no plan file.
int run_plan(const plan_request& r) {
    std::int64_t iid = 0, sig = 0, flags = 0, ropts = 0;
    // The ranges matter later: the signature is cast to 32 bits for the lookup among the pages'
    // signatures, which loses nothing up to 4294967295.
    if (!decimal_argument(program_name, "the index identifier", r.index.c_str(), 0, 65535, iid) ||
        !decimal_argument(program_name, "the signature", r.signature.c_str(), 0, 4294967295LL, sig) ||
        !decimal_argument(program_name, "the request flags", r.flags.c_str(), 0, 65535, flags) ||
        !decimal_argument(program_name, "the rebuild options", r.rebuild_options.c_str(), 0, 1, ropts))
        return plan_usage;
    // The code that splits the key into column names starts at the first character and takes it
    // for a sign, so a key without one would lose the first letter of its first name.
    if (r.key.empty() || (r.key[0] != '+' && r.key[0] != '-')) {
        say("the key columns must each follow + or -, as vekrebuild takes them: '" + r.key + "'");
        return plan_usage;
    }
    const file_probe dp = vek_probe(r.datfile.c_str());
    if (!dp.exists || !dp.regular) {
        say(dp.exists ? r.datfile + " is " + dp.kind + ", not a regular file" : "cannot open " + r.datfile + ": " +
                                                                                   std::strerror(ENOENT));
        return plan_failed;
    }

    plan_doc p;
    p.made_by = std::string("vekrecover ") + suite_version;
    // The path is made absolute because the programs run in another directory and the plan names
    // the table's directory.
    const std::string dat = absolute(r.datfile);
    p.table_dir = dir_name(dat);
    p.data_file = base_name(dat);
    // The stem ends at the first dot, or is the whole name if there is none. T1.DAT gives T1, and
    // by default T1.plan for the work directory and T1.plan.json for the plan.
    const std::string stem = p.data_file.substr(0, p.data_file.find('.'));
    p.work_dir = absolute(r.work.empty() ? p.table_dir + "/" + stem + ".plan" : r.work);
    const std::string out = r.out.empty() ? p.table_dir + "/" + stem + ".plan.json" : r.out;
    // clear_table_files unlinks the table's file names in the work directory; in the table's own
    // directory those would be the originals.
    if (p.work_dir == p.table_dir) {
        say("the work directory must not be the table's own directory");
        return plan_usage;
    }
    {
        // The plan is written to out at the end, so out must not name one of the table's files or
        // the schema text.
        std::vector<run_file> files;
        for (const file_role role : file_roles) files.push_back({table_file(dat, role), role_words(role)});
        if (!r.schema.empty()) files.push_back({r.schema, "schema text"});
        if (refuse_output(program_name, "plan", out, files)) return plan_usage;
    }

    // A stopped apply is finished or taken back before anything is planned:
    // the files are half old, half new, and its work directory is needed.
    {
        const std::string jpath = p.table_dir + "/" + stem + ".journal";
        journal j;
        std::string why;
        // Only a journal still in the begun state blocks planning; one whose apply ended does not.
        if (vek_probe(jpath.c_str()).exists && read_journal(jpath, j, why) && j.state == journal_state::begun) {
            say("an apply was stopped part way (" + jpath + "): finish it with vekrecover apply " +
                shell_word(j.header.value("plan", std::string())) + " or take it back with vekrecover undo " +
                shell_word(jpath) + " first");
            return plan_failed;
        }
    }

    // Warnings do not stop the plan. They go into the report and the printed text.
    json warnings = json::array();
    auto warn = [&](const std::string& w) { warnings.push_back(w); };

    // The originals, block by block.
    std::string error;
    for (const file_role role : file_roles) {
        planned_file f;
        f.role = role;
        f.name = base_name(table_file(dat, role));
        // A missing file is not an error here: its image has exists false, which later tells
        // created files from changed ones.
        if (!image_of(table_file(dat, role), f.before, error)) {
            say(error);
            return plan_failed;
        }
        p.files.push_back(std::move(f));
    }
    // Uses the role's number as the index, which holds because the loop above adds one file for
    // each role in the order of file_roles. That order must follow the enum's values.
    auto file_of = [&](file_role role) -> planned_file& { return p.files[std::size_t(role)]; };

    // What the table's files say against the request: the signature, the index, the key.
    {
        survey_request want;
        want.token = token_of_name(dat);
        const survey s = survey_data_file(dat, want);
        // A data file the survey cannot open gives no signature warnings; the checks here only
        // advise.
        if (s.opened) {
            if (sig != 0 && !s.signatures.count(std::uint32_t(sig)))
                warn("signature " + std::to_string(sig) + ": no page carries it" +
                     (s.signatures.empty() ? std::string(" (no page carries a signature)") : std::string()));
            if (sig == 0 && !s.signatures.empty())
                warn("signature 0 was given, but pages carry signature " +
                     std::to_string(s.signatures.begin()->first) + ": vekscan will find their signature wrong");
        }
        const dep_facts dep = read_dep(table_file(dat, file_role::list));
        if (dep.exists && dep.count >= 61)
            warn("the damaged-page list is full (61 pages): the rebuild will count the whole table as lost");
        // Counts the signs, one for each column: +LAST-FIRST gives 2.
        std::size_t names = 0;
        for (const char ch : r.key) names += ch == '+' || ch == '-';
        if (file_of(file_role::index).before.exists) {
            page_reader reader;
            std::string why;
            table_facts t;
            // If the file cannot be opened, t keeps its defaults: no meta token is passed on and
            // no description is found, so the schema check below is skipped.
            if (reader.open(dat, why)) t = read_table_facts(reader);
            const index_file_facts ix = read_index_facts(table_file(dat, file_role::index),
                                                         t.dir.has_meta ? std::optional<std::uint32_t>(t.dir.metatok)
                                                                        : std::nullopt);
            // Points into ix.indexes, so it is valid only while ix lives. It stays null when no
            // index has the requested identifier.
            const index_facts* x = nullptr;
            for (const index_facts& i : ix.indexes)
                if (i.iid == iid) x = &i;
            if (ix.meta_read && !x) warn("index " + std::to_string(iid) + " is not listed in the meta index");
            if (x && x->root_read && x->parts.size() != names)
                warn("the key names " + plural(names, "column", "columns") + ", index " + std::to_string(iid) + " has " +
                     plural(x->parts.size(), "key part", "key parts"));
            // Names can be compared only when the key parts were read, a schema was given and the
            // table description was found.
            if (x && x->root_read && !r.schema.empty() && t.desc.found) {
                const schema_check sc = check_schema(r.schema, t.desc);
                const index_placement placed = place_index(*x, t.desc, column_names(t.desc, sc), sc, dat);
                std::vector<std::string> given;
                // at stands on a sign and next on the following one. For +LAST-FIRST the first
                // pass has 0 and 5 and takes 4 characters, LAST; the second finds no further sign,
                // takes FIRST to the end and sets at to the size, 11, which ends the loop.
                for (std::size_t at = 0; at < r.key.size();) {
                    const std::size_t next = r.key.find_first_of("+-", at + 1);
                    given.push_back(r.key.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
                    at = next == std::string::npos ? r.key.size() : next;
                }
                // Compares only as many parts as both sides have, a differing count being warned
                // of above. A part whose column is merely likely gives no warning.
                for (std::size_t i = 0; i < placed.parts.size() && i < given.size(); ++i)
                    if (placed.parts[i].certain() && placed.parts[i].name != given[i])
                        warn("key part " + std::to_string(i + 1) + " is " + placed.parts[i].name +
                             " by the schema, but the key names " + given[i]);
            }
        } else {
            warn("there is no index file: vekrebuild needs it to rebuild the table");
        }
    }

    // The copies.
    if (!prepare_work_dir(p.work_dir, error)) {
        say(error);
        return plan_failed;
    }
    // Comes after prepare_work_dir, so files are removed only from a directory it accepted.
    clear_table_files(p.work_dir, dat);
    // Stays true only if each copied file was shared; one ordinary copy makes the report say
    // copied.
    bool all_shared = true;
    for (const planned_file& f : p.files) {
        if (!f.before.exists) continue;
        bool shared = false;
        const std::string to = p.work_dir + "/" + f.name;
        // A nonzero result is a failure. Apart from vek_short_write, its low 12 bits are taken as
        // the errno value for the message.
        if (const std::int16_t rc = vek_copy_file(p.path_of(f).c_str(), to.c_str(), &shared)) {
            say("cannot copy " + p.path_of(f) + " to " + to + ": " +
                (rc == vek_short_write ? std::string("the disk is full") : std::strerror(rc & 0x0FFF)));
            return plan_failed;
        }
        all_shared = all_shared && shared;
    }

    // The procedure, on the copies.
    const std::string log = p.work_dir + "/steps.log";
    // The programs run inside the work directory, so the bare file name reaches the copy and not
    // the original.
    const std::string wdat = p.data_file;
    json steps = json::array();
    bool stopped = false;
    // -1 means the step did not run. The rebuild and index verdicts are written as null in that
    // case.
    int scan_status = -1, rebuild_status = -1, tbl_status = -1, idx_status = -1;
    // Runs one program, logs it and adds it to steps. A program that does not start or is ended by
    // a signal stops the procedure whatever meaning_of would say; otherwise meaning_of gives the
    // text and decides on stopping.
    auto run_step = [&](const std::string& prog, std::vector<std::string> args, auto meaning_of) {
        step_outcome s;
        s.program = prog;
        s.args = std::move(args);
        s.result = run_child(suite_program(prog), s.args, p.work_dir, log);
        if (!s.result.started || s.result.status < 0) {
            s.stop = true;
            s.meaning = s.result.started ? "ended by signal " + std::to_string(s.result.signal) : s.result.error;
        } else {
            s.meaning = meaning_of(s.result.status, s.stop);
        }
        steps.push_back({{"command", command_text(s)}, {"status", s.result.status}, {"meaning", s.meaning}});
        if (s.stop) stopped = true;
        return s.result.status;
    };
    // Probes the disk at each call, because the steps themselves create, rename and remove files.
    auto exists_in_work = [&](file_role role) {
        return vek_probe((p.work_dir + "/" + file_of(role).name).c_str()).exists;
    };

    scan_status = run_step("vekscan", {wdat, "scan.rpt", std::to_string(sig), std::to_string(flags)},
                           [](int st, bool& stop) { return std::string(scan_meaning(st, stop)); });
    if (scan_status == 241) warn("vekscan found the damaged-page list full: the rebuild counts the table as lost");
    // The damaged-page list decides whether salvage and rebuild run at all. One copied from the
    // original counts too if it is still there after the scan. Without a list only the verifiers
    // follow.
    const bool listed = !stopped && exists_in_work(file_role::list);
    if (listed) {
        // The rows the repair discards, read before the rebuild renames the index.
        std::vector<std::string> args{"salvage", wdat, "--format", "jsonl", "--out", "salvaged.jsonl"};
        // A full list makes the rebuild cut the whole table: every row is lost.
        if (read_dep(p.work_dir + "/" + file_of(file_role::list).name).count >= 61) args.push_back("--all");
        // The index and schema are passed only when there are any. The schema's path is made
        // absolute because the child does not run in the caller's directory.
        if (exists_in_work(file_role::index)) args.insert(args.end(), {"--index", file_of(file_role::index).name});
        if (!r.schema.empty()) args.insert(args.end(), {"--schema", absolute(r.schema)});
        // No exit status of the salvage stops the plan: without salvaged rows the repair can still
        // be planned, with fewer of the lost rows counted as salvageable.
        run_step("vekrecover", args, [](int st, bool& stop) {
            stop = false;
            return std::string(st == 0 ? "the rows of the listed pages salvaged" : "the salvage could not run");
        });
        p.salvage_file = p.work_dir + "/salvaged.jsonl";
        // An empty name tells the plan that there is no file of salvaged rows.
        if (!vek_probe(p.salvage_file.c_str()).exists) p.salvage_file.clear();
        rebuild_status = run_step("vekrebuild", {wdat, std::to_string(iid), r.key, "rebuild.rpt", std::to_string(ropts)},
                                  [](int st, bool& stop) { return std::string(rebuild_meaning(st, stop)); });
        p.table_lost = rebuild_status == 10;
    }
    if (!stopped) {
        tbl_status = run_step("vektblverify", {stem, wdat, "tblverify.rpt", std::to_string(sig)}, [](int st, bool& stop) {
            // Statuses 0 and 4 are both verdicts the plan can report; any other means there is no
            // verdict, so the procedure stops.
            stop = st != 0 && st != 4;
            return std::string(st == 0 ? "the table is sound" : st == 4 ? "faults remain" : "the verifier could not finish");
        });
        // After a rebuild that renamed the index there is nothing under this name to verify, and
        // idx_status stays -1.
        if (exists_in_work(file_role::index))
            idx_status = run_step("vekidxverify", {file_of(file_role::index).name, "idxverify.rpt"},
                                  [](int st, bool& stop) {
                                      stop = st != 0 && st != 4;
                                      return std::string(st == 0   ? "the index is sound"
                                                         : st == 4 ? "the index is faulty and is renamed: rebuild it with the engine"
                                                                   : "the verifier could not finish");
                                  });
    }
    // The work directory is left as it is, so the log named in the message can be read.
    if (stopped) {
        say("the procedure stopped at " + steps.back()["command"].get<std::string>() + ": " +
            steps.back()["meaning"].get<std::string>() + " (see " + log + ")");
        return plan_failed;
    }

    // The results against the originals. A file gone under one name and
    // there under another with the same contents was renamed.
    map_marks marks;
    marks.data.assign(file_of(file_role::data).before.blocks.size(), '.');
    {
        file_image wd;
        std::string why;
        // The map covers the longer of the two data files, so added blocks have a place to be
        // marked. A failed image is not reported here, as the next loop takes it again and does
        // report it.
        if (image_of(p.work_dir + "/" + file_of(file_role::data).name, wd, why) && wd.blocks.size() > marks.data.size())
            marks.data.resize(wd.blocks.size(), '.');
    }
    // All images are taken before the comparison, since finding a rename needs the state of every
    // other file too.
    std::vector<file_image> after(p.files.size());
    for (std::size_t i = 0; i < p.files.size(); ++i)
        if (!image_of(p.work_dir + "/" + p.files[i].name, after[i], error)) {
            say(error);
            return plan_failed;
        }
    for (std::size_t i = 0; i < p.files.size(); ++i) {
        planned_file& f = p.files[i];
        // Only a file that was missing before and is there now can be the target of a rename. With
        // an index gone and a renamed index of the same digest in place, f.from becomes the
        // index's old name.
        if (f.before.exists || !after[i].exists) continue;
        for (std::size_t j = 0; j < p.files.size(); ++j)
            if (j != i && p.files[j].before.exists && !after[j].exists &&
                p.files[j].before.digest() == after[i].digest())
                f.from = p.files[j].name;
    }
    for (std::size_t i = 0; i < p.files.size(); ++i) {
        planned_file& f = p.files[i];
        const std::string wpath = p.work_dir + "/" + f.name;
        // A renamed file is compared with the file it came from, so its data need not be listed as
        // added.
        const planned_file* src = p.source_of(f);
        if (!compare_file(p, f, after[i], wpath, src ? p.path_of(*src) : p.path_of(f), marks, error)) {
            say(error);
            return plan_failed;
        }
        // The plan points to the result in the work directory, which must therefore stay in place
        // until the plan is applied.
        if (f.after_exists) f.result = wpath;
    }

    // The lost rows, from the rebuild's report, and which of them salvage gave back whole.
    json lost = nullptr;
    // lost stays null when no rebuild finished, and the summary then leaves out lost rows, which
    // differs from a rebuild that lost 0.
    std::size_t lost_count = 0, salvageable = 0;
    if (rebuild_status == 0 || rebuild_status == 2 || rebuild_status == 10) {
        const lost_row_keys keys = read_lost_rows(p.work_dir + "/rebuild.rpt");
        const std::set<std::string> found = salvaged_keys(p.salvage_file);
        lost_count = keys.keys.size();
        // The set gives 0 or 1 for each key, so this adds up the lost keys that the salvage file
        // also holds.
        for (const std::string& k : keys.keys) salvageable += found.count(k);
        lost = {{"count", lost_count}, {"salvageable", salvageable}, {"report", p.work_dir + "/rebuild.rpt"}};
    }

    // The outcome.
    std::uint64_t emptied = 0, changed_pages = 0;
    for (const char c : marks.data) {
        // Only E counts as emptied, while every mark but '.' counts as changed. Blocks that were
        // cut or added are thus among the changed pages but not the emptied ones.
        emptied += c == 'E';
        changed_pages += c != '.';
    }
    const planned_file& fi = file_of(file_role::index);
    const planned_file& fe = file_of(file_role::renamed_index);
    // All three conditions are needed: an index that is gone without a file of the same contents
    // under the other name was removed, not renamed.
    const bool index_renamed = fi.before.exists && !fi.after_exists && fe.from == fi.name;
    // An index that no longer matches the table, or that vekidxverify found
    // faulty, and that could not be renamed (an .EIX is there already) stays
    // under its name: the repair leaves a fault.
    const bool index_left = exists_in_work(file_role::index) && (rebuild_status == 2 || rebuild_status == 10 || idx_status == 4);
    if (index_left) {
        warn(fi.name + (idx_status == 4 ? " is faulty" : " no longer matches the table") + " but stays under its name: " +
             fe.name + " exists; move it aside yourself and rebuild the index with the engine");
        // The meanings were written when the steps ran and may say that the index was renamed.
        // They are corrected here, before the report is put together: the rebuild's text is
        // extended, the verifier's replaced.
        for (json& s : steps) {
            const std::string c = s["command"].get<std::string>();
            if (c.rfind("vekrebuild", 0) == 0 && (rebuild_status == 2 || rebuild_status == 10))
                s["meaning"] = s["meaning"].get<std::string>() + "; the index stays under its name (" + fe.name + " exists)";
            if (c.rfind("vekidxverify", 0) == 0 && idx_status == 4)
                s["meaning"] = "the index is faulty and stays under its name (" + fe.name + " exists)";
        }
    }
    const bool faults_remain = tbl_status == 4 || (index_left && idx_status == 4);
    // Remaining faults keep the status from being plan_nothing even when no file changes. Lost
    // rows alone do not give plan_loss: a rebuild status of 2 with no fault left is still
    // plan_repair.
    if (!p.changes_anything() && !faults_remain) p.status = plan_nothing;
    else p.status = p.table_lost || faults_remain ? plan_loss : plan_repair;

    std::string summary;
    if (p.status == plan_nothing) {
        summary = "nothing to do: the repair programs change no file";
    } else {
        summary = plural(emptied, "page", "pages") + " will be emptied, " +
                  plural(changed_pages, "page", "pages") + " of " + file_of(file_role::data).name + " change";
        if (!lost.is_null())
            summary += ", " + plural(lost_count, "row", "rows") + " lost (" + std::to_string(salvageable) + " salvageable)";
        if (index_renamed) summary += ", index will be renamed";
        if (p.table_lost) summary += "; the whole table is lost";
        summary += faults_remain ? "; faults remain afterwards" : "; table verifies sound afterwards";
    }
    json files_words = json::array();
    for (const planned_file& f : p.files) {
        std::string w;
        if (!f.from.empty()) w = f.from + " renamed to " + f.name;
        else if (!f.before.exists && f.after_exists) w = f.name + " created (" + std::to_string(f.after_size) + " bytes)";
        else if (f.before.exists && !f.after_exists) {
            // The old name of a renamed file gets no line of its own, since the line for the new
            // name already tells of it.
            bool renamed = false;
            for (const planned_file& g : p.files) renamed = renamed || g.from == f.name;
            if (!renamed) w = f.name + " removed";
        } else if (!f.changed.empty()) {
            w = f.name + ": " + plural(f.changed.size(), "block", "blocks") + " change";
            if (f.after_size != f.before.size)
                w += "; size " + std::to_string(f.before.size) + " -> " + std::to_string(f.after_size) + " bytes";
        }
        if (!w.empty()) files_words.push_back(w);
    }
    std::string map_text;
    // Each line holds up to 50 blocks after the number of its first one, with a space before every
    // tenth: on the line headed 50, spaces come before blocks 60, 70, 80 and 90. The last line may
    // be shorter.
    for (std::size_t n = 0; n < marks.data.size(); n += 50) {
        char head[32];
        std::snprintf(head, sizeof head, "%8zu ", n);
        map_text += head;
        for (std::size_t k = n; k < std::min(marks.data.size(), n + 50); ++k) {
            if (k > n && (k - n) % 10 == 0) map_text += ' ';
            map_text += marks.data[k];
        }
        map_text += '\n';
    }
    // Joins the texts and statuses gathered above. table_sound rests on vektblverify alone; a
    // faulty index shows in the vekidxverify status.
    p.report = {{"summary", summary},
                {"warnings", warnings},
                {"steps", steps},
                {"copies", all_shared ? "reflinked" : "copied"},
                {"lost_rows", lost},
                {"verdict", {{"vekscan", scan_status}, {"vekrebuild", rebuild_status < 0 ? json(nullptr) : json(rebuild_status)},
                             {"vektblverify", tbl_status}, {"vekidxverify", idx_status < 0 ? json(nullptr) : json(idx_status)},
                             {"table_sound", tbl_status == 0}}},
                {"file_changes", files_words},
                {"page_map", map_text},
                {"page_map_legend", ". unchanged, E emptied, K rows discarded, some kept, C changed, + added, X cut"}};

    // The plan is saved before anything is printed, so the printed apply command names a file that
    // was written.
    if (!write_whole_file(out, to_json(p).dump(1) + "\n", error)) {
        say(error);
        return plan_failed;
    }

    // With JSON output the same document goes to standard output in place of the text, and the
    // return value is the same.
    if (r.json) {
        std::fputs((to_json(p).dump(2) + "\n").c_str(), stdout);
        return p.status;
    }
    std::string text = "Plan for " + dat + "\n  " + summary + "\n";
    if (!warnings.empty()) {
        text += "Warnings:\n";
        for (const json& w : warnings) text += "  ! " + w.get<std::string>() + "\n";
    }
    text += "Steps (on " + std::string(all_shared ? "reflinked" : "copied") + " files in " + p.work_dir + "):\n";
    for (const json& s : steps)
        text += "  " + s["command"].get<std::string>() + " -> " + std::to_string(s["status"].get<int>()) + ": " +
                s["meaning"].get<std::string>() + "\n";
    if (!files_words.empty()) {
        text += "Files:\n";
        for (const json& w : files_words) text += "  " + w.get<std::string>() + "\n";
    }
    // Left out when every character is '.', as the map would show nothing.
    if (changed_pages) {
        text += "Pages of " + file_of(file_role::data).name + " (. unchanged, E emptied, K rows discarded, C changed, "
                "+ added, X cut):\n" + map_text;
    }
    // One line for each recorded change, which can be long for a large table, so it is printed
    // only on request.
    if (r.details) {
        text += "Changes:\n";
        for (const planned_file& f : p.files)
            for (const planned_block& b : f.changed)
                for (const std::string& c : b.changes)
                    text += "  " + f.name + " block " + std::to_string(b.n) + ": " + c + "\n";
    }
    text += "Plan written to " + out + "; ";
    text += p.status == plan_nothing ? "there is nothing to apply.\n"
                                     : "apply it with: vekrecover apply " + shell_word(out) + "\n";
    std::fputs(text.c_str(), stdout);
    return p.status;
}

}  // namespace vekrecover
