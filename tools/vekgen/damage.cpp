// SPDX-License-Identifier: Apache-2.0
#include "damage.hpp"

#include <cerrno>
#include <cstdlib>

#include "damagekinds.hpp"
#include "format/formats.hpp"
#include "indexfile.hpp"
#include "pagefile.hpp"

namespace vekgen {
namespace {

// The pointer leads into the table that damage_kinds() keeps for the whole run, so a caller may
// hold on to it. Null means no kind has exactly this name.
const kind* find_kind(const std::string& name) {
    for (auto& k : damage_kinds())
        if (name == k.name) return &k;
    return nullptr;
}

// Reads the arguments in order and stops at the first bad one, leaving the numbers before it in
// `out`. A request without arguments succeeds with `out` empty.
bool parse_nums(const damage_req& d, std::vector<std::uint64_t>& out, std::string& err) {
    out.clear();
    for (auto& a : d.args) {
        char* end = nullptr;
        errno = 0;
        // strtoull would take "-1" and wrap it to a huge value, and would read an empty string as
        // 0 without an error, so both are refused before the call.
        if (a.empty() || a[0] == '-' || a[0] == '+') {
            err = "damage " + d.kind + ": bad number '" + a + "'";
            return false;
        }
        unsigned long long v = std::strtoull(a.c_str(), &end, 10);
        // errno reports a number that does not fit 64 bits, which is why it is cleared before each
        // call; *end is not 0 when text follows the digits, as in "12x".
        if (errno || *end) {
            err = "damage " + d.kind + ": bad number '" + a + "'";
            return false;
        }
        out.push_back(v);
    }
    return true;
}

// Chooses the page when the request names none. An index_root of 0 stands for a table without an
// index; the index places then fall back to meta_root_page. A data file of one page gives page 0
// for first_data.
std::uint32_t default_page(where w, const results& r) {
    switch (w) {
        case where::first_data: return r.dat_pages > 1 ? 1 : 0;
        case where::page0: return 0;
        case where::desc: return r.tdesc_page;
        case where::first_leaf: return r.index_root ? r.first_leaf : meta_root_page;
        case where::root: return r.index_root ? r.index_root : meta_root_page;
        case where::map: return 0;
        case where::meta: return meta_root_page;
    }
    return 0;
}

std::int16_t cut_file(const std::string& path, std::uint64_t bytes, std::string& desc, std::string& err) {
    page_file f;
    if (auto rc = f.open(path, err)) return rc;
    std::uint64_t len;
    if (auto rc = f.size(len, err)) return rc;
    // The cut stays below one page and below the file's length, so a file of whole pages ends
    // inside its last page and does not become empty.
    if (bytes == 0 || bytes >= vek::page_size || bytes >= len) {
        err = "cut: BYTES must lie between 1 and 4095 and below the file's size";
        return st_usage;
    }
    if (auto rc = f.truncate(len - bytes, err)) return rc;
    desc = "cut " + std::to_string(bytes) + " bytes";
    return f.close(err);
}

}  // namespace

// The text is converted without a check, and a word would read as row 0, so the result has meaning
// once damage_known has accepted the request.
std::int64_t damage_row(const damage_req& d) {
    auto k = find_kind(d.kind);
    if (!k || k->tgt != target::row || d.args.empty()) return -1;
    return std::int64_t(std::strtoull(d.args[0].c_str(), nullptr, 10));
}

// Judges the form of the request only. Whether the page or row exists is known after the files are
// written, so apply_damage tests that.
bool damage_known(const damage_req& d, std::string& err) {
    auto k = find_kind(d.kind);
    if (!k) {
        err = "unknown damage kind '" + d.kind + "' (see vekgen --help)";
        return false;
    }
    std::vector<std::uint64_t> nums;
    if (!parse_nums(d, nums, err)) return false;
    if (k->tgt == target::row && nums.empty()) {
        err = "damage " + d.kind + " needs a row number";
        return false;
    }
    if (nums.size() > 2 || ((k->tgt == target::dfile || k->tgt == target::ifile) && nums.size() > 1)) {
        err = "damage " + d.kind + ": too many arguments";
        return false;
    }
    return true;
}

// Each request opens, changes and closes its file by itself, so a later request works on what the
// earlier ones left. A failure stops the run of requests, and the changes already written stay in
// the files.
std::int16_t apply_damage(const options& o, const schema& s, results& res, std::string& err) {
    for (auto& d : o.damage) {
        const kind* k = find_kind(d.kind);
        std::vector<std::uint64_t> nums;
        if (!k || !parse_nums(d, nums, err)) return st_usage;
        const std::string label = d.kind + (d.args.empty() ? "" : ":" + d.args[0]) +
                                  (d.args.size() > 1 ? "," + d.args[1] : "");
        if (k->tgt == target::dfile || k->tgt == target::ifile) {
            std::string desc;
            if (auto rc = cut_file(k->tgt == target::dfile ? res.dat_path : res.inx_path, nums.empty() ? 1000 : nums[0],
                                   desc, err))
                return rc;
            res.damage_done.push_back(label);
            continue;
        }
        const bool index = k->tgt == target::ipage;
        const std::string& path = index ? res.inx_path : res.dat_path;
        const std::uint32_t limit = index ? res.inx_pages : res.dat_pages;
        std::uint32_t pageno;
        std::size_t recoff = 0;
        std::vector<std::uint64_t> rest;
        if (k->tgt == target::row) {
            std::uint32_t rid = 0;
            bool found = false;
            for (auto& [n, at] : res.row_at)
                if (n == nums[0]) rid = at, found = true;
            // `found` keeps two cases apart: a row number that is not in row_at, and a row that is
            // there with identifier 0 because it is deleted.
            if (!found) {
                err = "damage " + label + ": no row " + std::to_string(nums[0]) + " was written";
                return st_usage;
            }
            if (rid == 0) {
                err = "damage " + label + ": row " + std::to_string(nums[0]) + " is deleted";
                return st_usage;
            }
            pageno = vek::rid_page(rid);
            recoff = vek::rid_slot(rid);  // the slot, until the page is read
            rest.assign(nums.begin() + 1, nums.end());
        } else {
            if (k->dflt == where::desc) {  // the page is the description's; the numbers follow
                pageno = res.tdesc_page;
                rest = nums;
            } else {
                pageno = nums.empty() ? default_page(k->dflt, res) : std::uint32_t(nums[0]);
                if (!nums.empty()) rest.assign(nums.begin() + 1, nums.end());
            }
        }
        // The page is tested against the file's page count before the file is opened, and this
        // also covers pages taken from a default or a row identifier.
        if (pageno >= limit) {
            err = "damage " + label + ": page " + std::to_string(pageno) + " is not in the " +
                  (index ? "index" : "data") + " file (" + std::to_string(limit) + " pages)";
            return st_usage;
        }
        page_file f;
        if (auto rc = f.open(path, err)) return rc;
        vek::page pg;
        if (auto rc = f.read_page(pageno, pg, err)) return rc;
        // This kind has no function in the table, so it must be handled before k->fn is called.
        // Both pages are read before either is written, and they are written as read, each with
        // its own header and tail.
        if (d.kind == "cluster") {
            if (pageno + 1 >= limit || pageno == 0) {
                err = "damage " + label + ": needs two data pages from PAGE on, PAGE not 0";
                return st_usage;
            }
            vek::page next;
            if (auto rc = f.read_page(pageno + 1, next, err)) return rc;
            if (auto rc = f.write_page(pageno, next, err)) return rc;
            if (auto rc = f.write_page(pageno + 1, pg, err)) return rc;
            res.damage_done.push_back(label);
            if (auto rc = f.close(err)) return rc;
            continue;
        }
        ctx c{pg, pageno, rest, o, s, res, err};
        // The slot becomes the page offset of the record here, as the slot entry can be looked up
        // only after the page is read.
        if (k->tgt == target::row) c.rec = vek::record_offset(vek::slot_entry(pg.bytes, std::uint32_t(recoff)));
        // The function changes `pg` in memory. When it returns false nothing has been written for
        // this request, and its message gets the request's label in front.
        if (!k->fn(c)) {
            err = "damage " + label + ": " + err;
            return st_usage;
        }
        // The tail is made to agree with the changed page, so that the fault found is the one
        // asked for; kinds that damage the tail itself set keep_tail.
        if (!c.keep_tail) reseal_tail(pg);
        if (auto rc = f.write_page(pageno, pg, err)) return rc;
        if (auto rc = f.close(err)) return rc;
        // For example, "lsn" without a page on a data file of several pages is reported as
        // "lsn@dat:1".
        res.damage_done.push_back(label + "@" + (index ? "inx" : "dat") + ":" + std::to_string(pageno));
    }
    return st_ok;
}

std::string damage_help() {
    std::string out =
        "Damage kinds (-D KIND[:ARGS]), applied in the order given:\n"
        "- page kinds take PAGE[,N]: the page (default: data kinds page 1, control record kinds\n"
        "  page 0, ix-* kinds the first leaf of the table index, root vector and key part kinds its\n"
        "  root, free page map kinds page 0) and N as the kind says (slot, key, key part, entry);\n"
        "- desc-* kinds take COLUMN only: they change the description wherever it lies;\n"
        "- row-* kinds take ROW[,COLUMN]: the row number (from 0, a row not deleted) and the column\n"
        "  (from 1; default the first present, not null column that fits); they change the row's\n"
        "  record, on its overflow page when the row was moved;\n"
        "- cut and ix-cut take BYTES (1 to 4095, default 1000).\n"
        "A changed page keeps a correct tail, except under the tail kinds (lsn, checksum, ckflag,\n"
        "zero, uninit and their ix- forms). The summary names each kind with the file and page.\n";
    for (auto& k : damage_kinds()) {
        std::string line = "  " + k.name;
        // Names are padded to column 17 so that the help texts line up; a longer name still gets
        // one blank.
        if (line.size() < 17) line.resize(17, ' ');
        else line += ' ';
        out += line + k.help + "\n";
    }
    return out;
}

}  // namespace vekgen
