// SPDX-License-Identifier: Apache-2.0
#include "apply.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "digest.hpp"
#include "fileops.hpp"
#include "journal.hpp"
#include "pagereader.hpp"
#include "placement.hpp"
#include "plandoc.hpp"
#include "tablefiles.hpp"
#include "vekguard.hpp"

namespace vekrecover {

using namespace vek;
using nlohmann::json;

namespace {

// A table file as the journal gives it.
struct journal_file {
    // For a rename, `from` is the old name and `name` the new one; `from` is empty otherwise.
    // `result` is the path of the after-image that roll_forward reads blocks from or copies whole.
    std::string name, from, result;
    bool before_exists = false, after_exists = false;
    std::uint64_t before_size = 0, before_digest = 0;      // under its own name
    // The undo cuts or extends the file to this size, while before_size and before_digest describe
    // what lay under `name` itself, which for a rename target is a different thing from the
    // contents moved there.
    std::uint64_t contents_size = 0;                        // its contents before (its source's for a rename)
    std::vector<std::uint64_t> contents_blocks;             // ... block by block
    std::uint64_t after_size = 0, after_digest = 0;
    struct block {
        std::uint64_t n = 0;
        // Digests of the block before and after the apply, and the position of its before-image in
        // the journal. An empty `after` means there is nothing to write going forward, an empty
        // `before` or `at` nothing to put back.
        std::optional<std::uint64_t> before, after, at;
        std::uint64_t len = 0;
    };
    std::vector<block> blocks;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> whole;  // at, len: a removed file
    bool renamed_away = false;  // it is the source of a rename
};

// Digests are stored as hexadecimal text, so "1f" gives 31.
std::uint64_t hex(const json& j) { return std::strtoull(j.get<std::string>().c_str(), nullptr, 16); }

// Turns the journal's header into the records that both the apply and the undo work from. JSON
// nulls become empty optionals, which the later steps read as "this block or file has no such
// image".
std::vector<journal_file> files_of(const journal& j) {
    std::vector<journal_file> out;
    for (const json& f : j.header["files"]) {
        journal_file x;
        x.name = f["name"].get<std::string>();
        x.from = f["from"].get<std::string>();
        x.result = f["result"].get<std::string>();
        x.before_exists = f["before"]["exists"].get<bool>();
        x.before_size = f["before"]["size"].get<std::uint64_t>();
        x.before_digest = hex(f["before"]["digest"]);
        x.contents_size = f["before_contents"]["size"].get<std::uint64_t>();
        for (const json& d : f["before_blocks"]) x.contents_blocks.push_back(hex(d));
        x.after_exists = f["after"]["exists"].get<bool>();
        x.after_size = f["after"]["size"].get<std::uint64_t>();
        x.after_digest = hex(f["after"]["digest"]);
        for (const json& b : f["blocks"]) {
            journal_file::block k;
            k.n = b["n"].get<std::uint64_t>();
            if (!b["before"].is_null()) k.before = hex(b["before"]);
            if (!b["after"].is_null()) k.after = hex(b["after"]);
            if (!b["at"].is_null()) k.at = b["at"].get<std::uint64_t>();
            k.len = b["len"].get<std::uint64_t>();
            x.blocks.push_back(k);
        }
        if (!f["whole"].is_null()) x.whole = std::make_pair(f["whole"]["at"].get<std::uint64_t>(), f["whole"]["len"].get<std::uint64_t>());
        out.push_back(std::move(x));
    }
    // Needs the complete list, since the entry that names a source in `from` may come before or
    // after the source's own entry. The flag keeps roll_forward from treating a renamed source as
    // a file to remove.
    for (journal_file& f : out)
        for (const journal_file& g : out) f.renamed_away = f.renamed_away || (!g.from.empty() && g.from == f.name);
    return out;
}

bool exists(const std::string& path) { return vek_probe(path.c_str()).exists; }

// The digest of a whole file as file_image gives it; 0 when it cannot be read.
bool file_digest(const std::string& path, bool& there, std::uint64_t& digest) {
    // When the image cannot be taken the result is false and both outputs keep their old values,
    // so the caller must test the result before it looks at `there` or `digest`.
    file_image i;
    std::string why;
    if (!image_of(path, i, why)) return false;
    there = i.exists;
    digest = i.digest();
    return true;
}

// Writes the plan's after-images: renames, blocks and sizes, created and
// removed files. Each step may have been done already by a stopped run.
bool roll_forward(const std::string& dir, const std::vector<journal_file>& files, std::string& error) {
    // A rename is done when the old name exists and the new one does not. Once it is done the test
    // fails, so a resumed run passes over it. Renames come first because the block writes below
    // open the file under its new name.
    for (const journal_file& f : files)
        if (!f.from.empty() && exists(dir + "/" + f.from) && !exists(dir + "/" + f.name))
            if (!rename_file(dir + "/" + f.from, dir + "/" + f.name, error)) return false;
    for (const journal_file& f : files) {
        const std::string path = dir + "/" + f.name;
        // What remains is files that stay in place and rename targets. Removed files are dealt
        // with in the last loop.
        if (!f.after_exists || (!f.before_exists && f.from.empty())) continue;  // created below
        std::vector<std::uint8_t> bytes;
        block_writer w;
        if (!w.open(path, error)) return false;
        // All listed blocks are written again even on a resumed run: the bytes come from the
        // after-image and not from the table file, so repeating a write gives the same result.
        for (const journal_file::block& b : f.blocks) {
            if (!b.after) continue;
            if (!read_block(f.result, b.n, bytes, error) || !w.write(b.n, bytes, error)) return false;
        }
        if (!w.finish(error)) return false;
        // The size is measured after the writer has finished, since its writes may have lengthened
        // the file. A file that must shrink is cut here: with blocks 0 to 4 present and an
        // after_size of three blocks, blocks 3 and 4 go.
        page_reader r;
        if (!r.open(path, error)) return false;
        if (r.size() != f.after_size && !set_size(path, f.after_size, error)) return false;
    }
    // A created file that is already there is not copied again, and a removed one that is gone is
    // passed over. Whether an existing file has the right contents is left to files_are, which
    // run_apply calls next.
    for (const journal_file& f : files) {
        const std::string path = dir + "/" + f.name;
        if (f.after_exists && !f.before_exists && f.from.empty() && !exists(path))
            if (!place_copy(f.result, path, error)) return false;
        if (f.before_exists && !f.after_exists && !f.renamed_away && exists(path))
            if (!remove_file(path, error)) return false;
    }
    vek_sync_dir(dir.c_str());
    return true;
}

// Every file is what the plan leaves (`after`) or what it found (`before`).
bool files_are(const std::string& dir, const std::vector<journal_file>& files, bool after,
               std::vector<std::string>& differ) {
    // Descriptions are added to `differ` without clearing it, and the result is whether it is
    // empty, so the caller must pass an empty list. An unreadable file counts as a difference and
    // the loop goes on, so one call names all of them.
    for (const journal_file& f : files) {
        bool there = false;
        std::uint64_t d = 0;
        if (!file_digest(dir + "/" + f.name, there, d)) {
            differ.push_back(f.name + " cannot be read");
            continue;
        }
        const bool want_there = after ? f.after_exists : f.before_exists;
        const std::uint64_t want = after ? f.after_digest : f.before_digest;
        // Existence is compared first. A file that is rightly absent matches without a look at its
        // digest.
        if (there != want_there) differ.push_back(f.name + (there ? " exists" : " is missing"));
        else if (there && d != want) differ.push_back(f.name + " differs");
    }
    return differ.empty();
}

bool confirm(const std::string& question) {
    // Both standard input and standard error must be terminals, the one for the answer and the
    // other for the question. A run from a script therefore counts as "no" instead of waiting for
    // input.
    if (!isatty(0) || !isatty(2)) return false;
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    char line[16] = {};
    if (!std::fgets(line, sizeof line, stdin)) return false;
    // The first character decides: "yes" is accepted, while an empty line or a leading space means
    // no.
    return line[0] == 'y' || line[0] == 'Y';
}

// Joins at most `most` entries and counts the rest: ten entries with the default of 8 give eight
// of them followed by "; and 2 more".
std::string joined(const std::vector<std::string>& v, std::size_t most = 8) {
    std::string s;
    for (std::size_t i = 0; i < v.size() && i < most; ++i) s += (i ? "; " : "") + v[i];
    if (v.size() > most) s += "; and " + std::to_string(v.size() - most) + " more";
    return s;
}

// The bytes of a file, for the digest of the plan the journal names.
bool plan_digest(const std::string& path, std::uint64_t& d, std::string& error) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    // Reads at most 1 GiB. The digest is taken over the plan file's bytes, so a plan that was
    // edited or made again no longer matches a journal written for the earlier one.
    if (!read_small_file(path, std::size_t(1) << 30, bytes, size, error)) return false;
    d = digest_of(cbytes(bytes));
    return true;
}

}  // namespace

// Checks the plan against the table, writes the journal, rolls the files forward, verifies them
// and then marks the journal complete. A journal in the begun state skips the checks and goes
// straight to the roll forward. apply_refused is returned only before any table file is written;
// apply_failed can also come after some have been.
int run_apply(const apply_request& r) {
    constexpr const char* program = "vekrecover apply";
    auto say = [&](const std::string& t) { vek::say(program, t); };
    plan_doc p;
    std::string error;
    const std::string plan_path = vek_resolve_name(r.plan);
    if (!read_plan(plan_path, p, error)) {
        say(error);
        return apply_refused;
    }
    if (!p.changes_anything()) {
        say("the plan changes nothing: there is nothing to apply");
        return apply_done;
    }
    std::uint64_t pdigest = 0;
    if (!plan_digest(plan_path, pdigest, error)) {
        say(error);
        return apply_refused;
    }
    const std::string dat = p.table_dir + "/" + p.data_file;
    const std::string jpath = journal_name(p);

    table_lock lock;
    // Taken before the journal and the table's files are examined, so that the state the checks
    // are based on is the state the writes start from, as far as other holders of this lock go.
    if (!lock.take(dat, error)) {
        say(error);
        return apply_refused;
    }

    journal j;
    bool resume = false;
    if (exists(jpath)) {
        if (!read_journal(jpath, j, error)) {
            say(error);
            return apply_refused;
        }
        // The journal holds the before-images of one plan. Going on with a different plan would
        // mix two sets of changes that no single journal could take back.
        if (j.header["plan_digest"].get<std::string>() != digest_text(pdigest)) {
            say(jpath + " is the journal of another plan (" + j.header["plan"].get<std::string>() +
                "): undo it with vekrecover undo " + shell_word(jpath) + ", or remove it once the table is as you want it");
            return apply_refused;
        }
        // A second apply of the same plan changes nothing: it is reported as done if the files
        // still match the result, and refused if they have moved on since.
        if (j.state == journal_state::complete) {
            std::vector<std::string> differ;
            if (files_are(p.table_dir, files_of(j), true, differ)) {
                say("the plan was applied already (" + jpath + "); vekrecover undo " + shell_word(jpath) + " takes it back");
                return apply_done;
            }
            say("the journal " + jpath + " says the plan was applied, but the files differ from its result: " + joined(differ));
            return apply_refused;
        }
        // After a stopped apply the files may be part old and part new, so the comparison with the
        // plan's before state below would fail. That is why a resumed run skips it, along with the
        // question to the user.
        resume = j.state == journal_state::begun;
        // An undone journal describes files that are back in their earlier state. It is removed so
        // that this run goes through all the checks and writes a new journal under the same name.
        if (j.state == journal_state::undone && !remove_file(jpath, error)) {
            say(error);
            return apply_failed;
        }
    }

    if (!resume) {
        // The after-images are what the plan recorded, and the table's files
        // are byte for byte what the plan was made from.
        for (const planned_file& f : p.files) {
            // Files that the plan removes, or that have no after-image, have nothing to compare
            // here.
            if (!f.after_exists || f.result.empty()) continue;
            file_image i;
            if (!image_of(f.result, i, error) || !i.exists || i.digest() != f.after_digest) {
                say("the after-image " + f.result + " is not what the plan recorded: make the plan again");
                return apply_refused;
            }
        }
        // All files are compared before anything is refused, so that one message lists everything
        // that changed since the plan was made.
        std::vector<std::string> differ;
        for (const planned_file& f : p.files) {
            file_image now;
            if (!image_of(p.path_of(f), now, error)) {
                say(error);
                return apply_refused;
            }
            if (now.same(f.before)) continue;
            if (now.exists != f.before.exists) {
                differ.push_back(f.name + (now.exists ? " exists now" : " is gone"));
                continue;
            }
            std::string w = f.name + ":";
            if (now.size != f.before.size) w += " size " + std::to_string(f.before.size) + " -> " + std::to_string(now.size);
            // Names at most five differing blocks, among those both images have; a change in
            // length shows up as the size. A file that grew from 8192 to 12288 bytes and differs
            // in blocks 0 and 1 reads "name: size 8192 -> 12288 block 0, 1".
            std::size_t shown = 0;
            for (std::size_t n = 0; n < std::min(now.blocks.size(), f.before.blocks.size()) && shown < 5; ++n)
                if (now.blocks[n] != f.before.blocks[n]) w += std::string(shown++ ? "," : " block") + " " + std::to_string(n);
            differ.push_back(w);
        }
        if (!differ.empty()) {
            say("the table's files are not what the plan was made from (" + joined(differ) +
                "): nothing was changed; make the plan again");
            return apply_refused;
        }
        // Losing the table needs its own option: --yes answers the question further down but does
        // not stand in for this one.
        if (p.table_lost && !r.accept_table_loss) {
            say("the plan loses the whole table (the data file is cut to its first page): give --accept-table-loss "
                "as well if that is what you want; nothing was changed");
            return apply_refused;
        }
        if (!r.yes && !confirm("Apply the plan " + plan_path + " to " + dat + "?")) {
            say("not confirmed: give --yes, or answer y at a terminal; nothing was changed");
            return apply_refused;
        }
        // The journal must be written before the first table file changes, since it carries the
        // before-images that an undo needs. Up to here a failure leaves the table as it was.
        if (!write_journal(p, plan_path, pdigest, jpath, error)) {
            say(error + "; nothing was changed");
            return apply_failed;
        }
        // Reading the journal back gives a fresh run and a resumed one the same source: from here
        // on both work from the journal and not from the plan's own file list.
        if (!read_journal(jpath, j, error)) {
            say(error);
            return apply_failed;
        }
    }

    const std::vector<journal_file> files = files_of(j);
    // A failure returns without changing the journal's state, so the next apply finds the journal
    // as this run left it and can repeat the steps, each of which tolerates having been done
    // already.
    if (!roll_forward(p.table_dir, files, error)) {
        say(error + "; the journal " + jpath + " keeps every before-image: run vekrecover apply again to finish, "
            "or vekrecover undo " + shell_word(jpath) + " to take it back");
        return apply_failed;
    }
    std::vector<std::string> differ;
    // The files are read again and compared with the recorded digests before the journal is
    // marked. This also catches a created file that existed already with other contents, which
    // roll_forward does not copy over.
    if (!files_are(p.table_dir, files, true, differ)) {
        say("after the apply the files are not the plan's result (" + joined(differ) + "): vekrecover undo " +
            shell_word(jpath) + " puts them back");
        return apply_failed;
    }
    // Marking comes last: if the run stops before this point, the next apply repeats the roll
    // forward, which writes the same bytes again.
    if (!set_journal_state(jpath, journal_state::complete, error)) {
        say(error);
        return apply_failed;
    }
    std::printf("Applied %s to %s%s.\n  The plan said: %s\n  Journal: %s (vekrecover undo %s takes it back)\n", plan_path.c_str(),
                dat.c_str(), resume ? " (a stopped apply finished)" : "",
                p.report.value("summary", std::string()).c_str(), jpath.c_str(), shell_word(jpath).c_str());
    if (!p.salvage_file.empty())
        std::printf("  Salvaged rows: %s (a copy is kept in the journal)\n", p.salvage_file.c_str());
    return apply_done;
}

// Works from the journal alone, without the plan. It first checks that each block is one the
// journal knows, then reverses the apply in steps that pass over what is already back, so that a
// stopped undo can be run again. The state is set to undone only at the end.
int run_undo(const undo_request& r) {
    constexpr const char* program = "vekrecover undo";
    auto say = [&](const std::string& t) { vek::say(program, t); };
    journal j;
    std::string error;
    const std::string jpath = vek_resolve_name(r.journal);
    if (!read_journal(jpath, j, error)) {
        say(error);
        return apply_refused;
    }
    if (j.state == journal_state::undone) {
        say("the journal " + jpath + " was undone already: the files are as before the apply");
        return apply_done;
    }
    const std::string dir = j.header["table_dir"].get<std::string>();
    const std::string dat = dir + "/" + j.header["data_file"].get<std::string>();
    table_lock lock;
    if (!lock.take(dat, error)) {
        say(error);
        return apply_refused;
    }
    const std::vector<journal_file> files = files_of(j);
    // A file being renamed lies under either name.
    auto current = [&](const journal_file& f) {
        // If the new name is absent, the rename has not happened yet or has been reversed already,
        // and the contents are still under the old name.
        if (!f.from.empty() && !exists(dir + "/" + f.name)) return dir + "/" + f.from;
        return dir + "/" + f.name;
    };

    // Every block of every file is what the apply left or what it found:
    // its after-image or its before-image where the apply wrote it, the
    // block as it was elsewhere; a block past both ends is one added since.
    // Anything else changed since the apply, and is named.
    std::vector<std::string> changed;
    for (const journal_file& f : files) {
        const std::string path = current(f);
        file_image now;
        if (!image_of(path, now, error)) {
            say(error);
            return apply_refused;
        }
        // A missing file is not reported as a change. It may be one the apply removed, or one it
        // had yet to create.
        if (!now.exists) continue;
        // A created file has no earlier contents to compare with, so it must match the after-image
        // as a whole. Otherwise removing it would lose later work.
        if (f.after_exists && !f.before_exists && f.from.empty()) {
            if (now.digest() != f.after_digest) changed.push_back(f.name + " (created by the apply) changed since");
            continue;
        }
        if (f.whole) {
            // A removed file put back: all of it as it was.
            if (now.digest() != f.before_digest) changed.push_back(f.name + " differs from the file the apply removed");
            continue;
        }
        // Indexes the journal's blocks by number for the current length of the file. Listed blocks
        // past the current end are left out, since there is nothing there to compare.
        std::vector<const journal_file::block*> by_block(now.blocks.size(), nullptr);
        for (const journal_file::block& b : f.blocks)
            if (b.n < by_block.size()) by_block[std::size_t(b.n)] = &b;
        for (std::size_t n = 0; n < now.blocks.size(); ++n) {
            const std::uint64_t d = now.blocks[n];
            const journal_file::block* b = by_block[n];
            bool known = false;
            // Either image is accepted, because a stopped apply or a stopped undo leaves some
            // blocks in one state and some in the other.
            if (b) known = (b->after && d == *b->after) || (b->before && d == *b->before);
            else known = n < f.contents_blocks.size() && d == f.contents_blocks[n];
            if (!known) changed.push_back(f.name + " block " + std::to_string(n));
        }
    }
    // Without --force one unknown block refuses the whole undo, and this is decided before the
    // first write.
    if (!changed.empty() && !r.force) {
        say("blocks changed since the apply: " + joined(changed) +
            "; nothing was changed (--force puts the before-images back over them)");
        return apply_refused;
    }

    // Created files go, blocks and sizes come back, renames are reversed,
    // removed files come back.
    for (const journal_file& f : files) {
        const std::string path = dir + "/" + f.name;
        if (!f.after_exists || f.before_exists || !f.from.empty()) continue;
        // The file the apply created, and the copy a stopped apply was
        // making of it under its temporary name.
        const std::string temp = vek_create_whole_temp_name(path);
        for (const std::string& name : {path, temp}) {
            // The probe also makes a repeated undo pass over names that are already gone. Anything
            // that is not a regular file is left in place.
            const file_probe p = vek_probe(name.c_str());
            if (p.exists && p.regular && !remove_file(name, error)) {
                say(error + "; run vekrecover undo again");
                return apply_failed;
            }
        }
    }
    for (const journal_file& f : files) {
        // Removed files come back whole further down, and created ones have just been deleted.
        // Here remain the files changed in place and the renamed ones.
        if (f.whole || (!f.before_exists && f.from.empty())) continue;
        const std::string path = current(f);
        if (!exists(path)) continue;
        std::vector<std::uint8_t> bytes;
        file_image now;
        block_writer w;
        // The image is taken before any block is written, so that blocks which already hold their
        // before contents can be skipped below.
        if (!image_of(path, now, error) || !w.open(path, error)) {
            say(error + "; run vekrecover undo again");
            return apply_failed;
        }
        for (const journal_file::block& b : f.blocks) {
            // A block that the apply added has no before-image; setting the size afterwards cuts
            // it off.
            if (!b.before || !b.at) continue;
            if (b.n < now.blocks.size() && now.blocks[std::size_t(b.n)] == *b.before) continue;
            if (!read_journal_bytes(jpath, *b.at, b.len, bytes, error) || !w.write(b.n, bytes, error)) {
                say(error + "; run vekrecover undo again");
                return apply_failed;
            }
        }
        if (!w.finish(error)) {
            say(error + "; run vekrecover undo again");
            return apply_failed;
        }
        page_reader rd;
        // The size is set after the blocks, since writing back a block beyond the current end
        // lengthens the file. It is compared with contents_size, which for a renamed file is its
        // source's size.
        if (!rd.open(path, error) || (rd.size() != f.contents_size && !set_size(path, f.contents_size, error))) {
            say(error + "; run vekrecover undo again");
            return apply_failed;
        }
    }
    // Renames are reversed after the blocks are restored. If the old name is taken the rename is
    // left out, so that nothing is overwritten, and the check at the end reports the difference.
    for (const journal_file& f : files)
        if (!f.from.empty() && exists(dir + "/" + f.name) && !exists(dir + "/" + f.from))
            if (!rename_file(dir + "/" + f.name, dir + "/" + f.from, error)) {
                say(error + "; run vekrecover undo again");
                return apply_failed;
            }
    for (const journal_file& f : files) {
        const std::string path = dir + "/" + f.name;
        // A file that already exists was put back by an earlier undo or not yet removed by a
        // stopped apply. The check above has compared it with the before digest, and a forced run
        // leaves it as it is.
        if (!f.whole || exists(path)) continue;
        std::vector<std::uint8_t> bytes;
        if (!read_journal_bytes(jpath, f.whole->first, f.whole->second, bytes, error) ||
            !place_bytes(bytes, path, error)) {
            say(error + "; run vekrecover undo again");
            return apply_failed;
        }
    }
    vek_sync_dir(dir.c_str());

    std::vector<std::string> differ;
    if (!files_are(dir, files, false, differ)) {
        // With no unknown blocks found earlier, a difference here means that the undo itself fell
        // short, and the journal is not marked undone. After a forced run a difference is expected
        // and only reported.
        if (changed.empty()) {
            say("after the undo the files are not as before the apply (" + joined(differ) + ")");
            return apply_failed;
        }
        // Forced over blocks changed since: those the journal holds no image
        // of stay as they are.
        say("undone, but what changed since the apply and the journal holds no image of stays as it is: " +
            joined(changed));
    }
    // The journal file stays, now marked undone. Another undo then has nothing to do, and a new
    // apply of the same plan removes it and starts afresh.
    if (!set_journal_state(jpath, journal_state::undone, error)) {
        say(error);
        return apply_failed;
    }
    std::printf("Undone: every storage file of %s is as before the apply (journal %s).\n", dat.c_str(), jpath.c_str());
    return apply_done;
}

}  // namespace vekrecover
