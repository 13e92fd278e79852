// SPDX-License-Identifier: Apache-2.0
// One generation: command line, schema, the two files row by row, damage,
// summary.
#include <cstdio>
#include <deque>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "cmdline.hpp"
#include "damage.hpp"
#include "datafile.hpp"
#include "genstate.hpp"
#include "indexfile.hpp"
#include "manifest.hpp"
#include "schema.hpp"
#include "values.hpp"
#include "vekgen.hpp"
#include "vekrros2.hpp"

namespace vekgen {
namespace {

// Everything one run holds, started afresh by each call of vekgen_run.
struct run_state {
    options opt;
    schema tbl;
    results res;
    // Set by the step that fails; vekgen_run prints it when the status is not zero.
    std::string err;
};

std::int16_t read_text_file(const std::string& path, std::string& text, std::string& err) {
    vek::vek_fh fh;
    std::int16_t rc = vek::vek_open_file(path.c_str(), &fh, vek::of_open_existing, 0x0040);
    if (rc != 0) {
        err = "cannot open schema " + path;
        return st_io;
    }
    char buf[4096];
    while (true) {
        std::uint16_t got = 0;
        rc = vek::vek_read_file(fh, buf, sizeof buf, &got);
        // Appended before the status is looked at, so bytes delivered together with a status are
        // kept.
        text.append(buf, got);
        if (rc != 0 || got == 0) break;
    }
    vek::vek_close_file(fh);
    // Only a negative status is a failure; a positive one just ends the reading with what has
    // arrived.
    if (rc < 0) {
        err = "cannot read schema " + path;
        return st_io;
    }
    return st_ok;
}

// The rows of one stretch, encoded: the record and key bytes of each row
// one after the other, the key texts when a manifest is written and the
// value fields when it gives the values. Rows depend only on the seed and
// their number, so stretches are made in parallel and placed in order.
struct row_batch {
    std::uint64_t first = 0;
    std::size_t count = 0;
    std::vector<std::uint8_t> recs, keys;
    // End offsets: row i takes the bytes from the end of row i - 1 (0 for the first row) up to its
    // own end. Records of 40 and 50 bytes give 40 and 90.
    std::vector<std::uint32_t> rec_end, key_end;
    std::vector<std::string> texts;  // count x key parts
    std::string values;              // the value fields of each row one after the other
    std::vector<std::size_t> value_end;
};

constexpr std::size_t batch_rows = 4096;

// Runs on a worker thread. It only reads the shared schema and returns a batch of its own, so
// several calls can run side by side. The scratch buffers are reused from row to row.
row_batch make_batch(const schema& s, std::uint64_t seed, std::uint64_t first, std::size_t count, bool texts,
                     bool values) {
    row_batch b;
    b.first = first;
    b.count = count;
    row rw;
    std::vector<std::uint8_t> rec, key;
    std::vector<std::string> t;
    for (std::size_t i = 0; i < count; ++i) {
        make_row(s, seed, first + i, rw);
        encode_row(s, rw, vek::rt_user, rec);
        encode_key(s, rw, key);
        b.recs.insert(b.recs.end(), rec.begin(), rec.end());
        b.rec_end.push_back(std::uint32_t(b.recs.size()));
        b.keys.insert(b.keys.end(), key.begin(), key.end());
        b.key_end.push_back(std::uint32_t(b.keys.size()));
        if (texts) {
            key_texts(s, rw, t);
            // Moving the strings out is fine because key_texts clears t before it fills it again.
            for (auto& x : t) b.texts.push_back(std::move(x));
        }
        if (values) {
            append_value_fields(s, rw, b.values);
            b.value_end.push_back(b.values.size());
        }
    }
    return b;
}

std::string file_name(const options& o, const char* ext) {
    char name[32];
    // Token 7 with "DAT" gives /SQL00007.DAT, appended to the directory.
    std::snprintf(name, sizeof name, "/SQL%05u.%s", unsigned(o.token), ext);
    return o.dir + name;
}

// Settles the schema and its limits first, then creates the files, places the rows in ascending
// order, completes and closes the files, and applies damage last. The first failing step ends the
// run with its status and a message in st.err.
std::int16_t generate(run_state& st) {
    auto& o = st.opt;
    auto& r = st.res;
    r.dat_path = file_name(o, "DAT");
    r.inx_path = file_name(o, "INX");

    if (!o.schema_file.empty()) {
        std::string text;
        if (auto rc = read_text_file(o.schema_file, text, st.err)) return rc;
        if (!parse_schema(text, st.tbl, st.err)) return st_io;
    } else {
        st.tbl = default_schema(o.key);
    }
    if (!finish_schema(st.tbl, st.err)) return st_io;
    // Beyond this count the sequence in the first key part would no longer fit its column, and
    // keys could not stay unique.
    if (o.rows > sequence_capacity(st.tbl)) {
        st.err = "the first key part cannot number " + std::to_string(o.rows) + " rows (at most " +
                 std::to_string(sequence_capacity(st.tbl)) + ")";
        return st_usage;
    }

    // Refuse before anything is written, so that a refusal leaves no file behind.
    if (!o.force)
        for (const std::string* p : {&r.dat_path, &r.inx_path, &o.manifest}) {
            vek::vek_fh fh;
            // A path that cannot be opened passes this test for whatever reason; creating the file
            // later still refuses one that exists.
            if (!p->empty() && vek::vek_open_file(p->c_str(), &fh, vek::of_open_existing, 0x0040) == 0) {
                vek::vek_close_file(fh);
                st.err = *p + " exists (use -f to overwrite it)";
                return st_exists;
            }
        }
    page_file dat, inx;
    manifest_writer man;
    if (auto rc = dat.create(r.dat_path, o.force, st.err)) return rc;
    if (auto rc = inx.create(r.inx_path, o.force, st.err)) return rc;
    if (!o.manifest.empty())
        if (auto rc = man.open(o.manifest, o.force, st.tbl, o.manifest_values, st.err)) return rc;

    data_builder db(o, st.tbl, dat, r);
    index_builder ib(o, st.tbl, inx, r);
    if (auto rc = db.start(st.err)) return rc;

    // Deletes and moves have a generator of their own, drawn here in row order, so the outcome
    // does not depend on the number of workers.
    rng decide(o.seed * 0x100000001B3ull + 0x51);
    std::vector<std::uint8_t> rec, key;
    std::vector<std::string> texts;
    // hardware_concurrency may return 0, which becomes 1; a machine with 16 threads gets 8.
    const std::size_t workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    const bool want_texts = man.active();
    const bool want_values = want_texts && o.manifest_values;
    std::deque<std::future<row_batch>> pending;
    std::uint64_t next_batch = 0;
    row_batch b;
    std::size_t in_batch = 0;
    for (std::uint64_t n = 0; n < o.rows; ++n) {
        if (n == 0 || in_batch == b.count) {
            // Keeps at most `workers` batches under way, which bounds the memory held however many
            // rows are asked for.
            while (pending.size() < workers && next_batch < o.rows) {
                // The last batch may be short: 10000 rows make batches of 4096, 4096 and 1808.
                const std::size_t count = std::size_t(std::min<std::uint64_t>(batch_rows, o.rows - next_batch));
                // The workers hold a reference to st.tbl, so it must not change from here on. On
                // an early return the destructors of these futures wait for the workers, so the
                // schema outlives its readers.
                pending.push_back(std::async(std::launch::async, make_batch, std::cref(st.tbl), o.seed, next_batch,
                                             count, want_texts, want_values));
                next_batch += count;
            }
            // Batches are taken in the order they were started, not as they finish; that keeps the
            // rows ascending. It waits if the batch is not ready.
            b = pending.front().get();
            pending.pop_front();
            in_batch = 0;
        }
        const std::size_t i = in_batch++;
        rec.assign(b.recs.begin() + (i ? b.rec_end[i - 1] : 0), b.recs.begin() + b.rec_end[i]);
        key.assign(b.keys.begin() + (i ? b.key_end[i - 1] : 0), b.keys.begin() + b.key_end[i]);
        const bool del = decide.percent(o.delete_pct);
        // A deleted row is never moved, and no move is drawn for it, so move_pct applies to the
        // rows that are left.
        const bool move = !del && decide.percent(o.move_pct);
        std::uint32_t home = 0, at = 0;
        if (auto rc = db.add_row(rec, move, del, home, at, st.err)) return rc;
        // Deleted rows get no index entry, though they still appear in the manifest.
        if (!del && !st.tbl.key.empty())
            if (auto rc = ib.add(key, home, st.err)) return rc;
        if (want_texts) {
            const std::size_t parts = st.tbl.key.size();
            // The texts lie flat, `parts` for each row: with 4 parts, row 2 of the batch owns
            // entries 8 to 11.
            texts.assign(b.texts.begin() + std::ptrdiff_t(i * parts), b.texts.begin() + std::ptrdiff_t((i + 1) * parts));
            const std::string_view values =
                want_values ? std::string_view(b.values).substr(i ? b.value_end[i - 1] : 0,
                                                                b.value_end[i] - (i ? b.value_end[i - 1] : 0))
                            : std::string_view();
            if (auto rc = man.row(n, home, at, move, del, key, texts, values, st.err)) return rc;
        }
        for (auto& d : o.damage)
            if (damage_row(d) == std::int64_t(n)) r.row_at.emplace_back(n, del ? 0 : at);
        r.moved += move;
        r.deleted += del;
    }
    r.rows = o.rows;
    // The builders complete their pages through dat and inx, so both must finish before those are
    // closed. The damage step comes after the closes, when no page is left waiting in a batch.
    if (auto rc = ib.finish(st.err)) return rc;
    if (auto rc = db.finish(meta_root_page, st.err)) return rc;
    if (auto rc = man.close(st.err)) return rc;
    if (auto rc = dat.close(st.err)) return rc;
    if (auto rc = inx.close(st.err)) return rc;
    return apply_damage(o, st.tbl, r, st.err);
}

}  // namespace
}  // namespace vekgen

std::int16_t vekgen_run(int argc, char** argv) {
    vekgen::run_state st;
    // A fresh run_state for each call means nothing carries over from an earlier run in the same
    // process.
    std::int16_t rc = vekgen::parse_args(argc, argv, st.opt, st.err);
    if (rc == 0 && st.opt.help) {
        std::string h = vekgen::help_text();
        std::fwrite(h.data(), 1, h.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (rc == 0) rc = vekgen::generate(st);
    if (rc != 0) {
        std::fprintf(stderr, "vekgen: %s\n", st.err.c_str());
        return rc;
    }
    const auto& r = st.res;
    std::string damage;
    for (auto& d : r.damage_done) damage += (damage.empty() ? "" : ", ") + d;
    std::printf("vekgen: %s %u pages, %llu rows (%llu moved, %llu deleted); %s %u pages, %u index levels; "
                "damage: %s\n",
                r.dat_path.c_str(), unsigned(r.dat_pages), static_cast<unsigned long long>(r.rows),
                static_cast<unsigned long long>(r.moved), static_cast<unsigned long long>(r.deleted),
                r.inx_path.c_str(), unsigned(r.inx_pages), unsigned(r.index_levels),
                damage.empty() ? "none" : damage.c_str());
    // Output to stdout is buffered, so a failed write may only show at the flush. Without this
    // test the run would report success with its summary lost.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "vekgen: cannot write the summary line\n");
        return vekgen::st_io;
    }
    return 0;
}
