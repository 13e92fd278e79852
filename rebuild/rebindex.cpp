// SPDX-License-Identifier: Apache-2.0
// The index walk: finds the table's index through the meta index, follows its
// leaf chain and reports the key of every leaf record whose row is lost.
#include <algorithm>
#include <array>
#include <cstring>

#include "rebmsg.hpp"
#include "vekrebuild.hpp"

namespace reb {

using namespace vek;

namespace {

constexpr std::size_t node_type_off = idx_struct_offset + offsetof(SQLI_NODEHDR, node_type);  // 69
constexpr std::size_t nxt_leaf_off = idx_struct_offset + offsetof(SQLI_NODEHDR, nxt_leaf);    // 72
constexpr std::size_t leaf_dir_off = rootvctr_offset;  // the key directory of a page without a root vector
constexpr std::size_t ckdir_entries_off = offsetof(SQLI_CKDIR, entries);
constexpr std::size_t ckdir_ptrs_off = sizeof(SQLI_CKDIR);
constexpr std::size_t entry_limit = 4084;  // a key record offset above 4084 - numkeys is a fault

const cbytes key_area(const page& pg) { return cbytes(pg.data(), boundary); }

SQLI_ROOTVCTR root_vector(const page& pg) { return load<SQLI_ROOTVCTR>(cbytes(pg.bytes), rootvctr_offset); }
std::size_t root_dir_offset(const SQLI_ROOTVCTR& rv) { return rootvctr_offset + rv.hdr.length; }
std::uint8_t node_type(const page& pg) { return pg.bytes[node_type_off]; }
std::uint32_t next_leaf(const page& pg) { return load_u32(cbytes(pg.bytes), nxt_leaf_off); }

// Directory entries of a directory that `chkdir` accepted or shortened.
std::uint16_t dir_entries(const page& pg, std::size_t dir) {
    return load_u16(cbytes(pg.bytes), dir + ckdir_entries_off);
}
std::uint16_t dir_entry(const page& pg, std::size_t dir, std::uint32_t k) {
    return load_u16(cbytes(pg.bytes), dir + ckdir_ptrs_off + 2 * std::size_t(k));
}

// The key values of the leaf record at `lrec`: nothing of them is read past
// the key area.
key_cursor leaf_key(const page& pg, std::size_t lrec) {
    return key_cursor(key_area(pg), std::uint32_t(lrec + sizeof(SQLI_RECHDR)));
}

// Reads a page of the index file: 0 or -7.
std::int16_t read_index_page(reb_state& st, std::uint64_t pg, page& buf) {
    return read_page(st.index.fh, pg, buf) == 0 ? 0 : st_index_io;
}

// Reads the pages of a leaf chain. A leaf that is the page after the one
// before it is read with the pages after it: the chain usually goes on
// there, and they come out of the same read.
class leaf_reader {
public:
    explicit leaf_reader(const reb_state& st) : pages_(st.index.fh, st.idx_pages) {}

    // Leaf `pg` read whole, or nullptr; a leaf read alone goes into `alone`.
    page* read(std::uint32_t pg, page& alone) {
        const bool follows = have_last_ && pg == last_ + 1;
        have_last_ = true;
        last_ = pg;
        return pages_.take(pg, follows ? run_pages : 1, alone);
    }

private:
    run_reader pages_;
    std::uint64_t last_ = 0;
    bool have_last_ = false;
};

// --- meta index lookup ------------------------------------------------------

enum class scan_end { none, offset_fault, found, read_fault };

// Looks for `iid` among the leaf records of one meta index page.
scan_end scan_meta(const page& pg, std::size_t dir, const SQLI_ROOTVCTR& meta, std::uint16_t iid,
                   std::int32_t& root) {
    const int numkeys = meta.index_def.numkeys;
    const std::uint16_t entries = dir_entries(pg, dir);
    for (std::uint32_t k = 0; k < entries; ++k) {
        const std::uint16_t e = dir_entry(pg, dir, k);
        if (e > entry_limit - numkeys) return scan_end::offset_fault;
        // The table token, then the index identifier (its first two bytes),
        // then the root page after it.
        key_cursor key = leaf_key(pg, e);
        if (!key.skip(std::span(meta.index_def.keyparts, 1)) || !fits(key.pos(), 2, boundary))
            return scan_end::read_fault;
        if (load_u16(pg.data() + key.pos()) != iid) continue;
        if (!key.skip(std::span(meta.index_def.keyparts + 1, 1)) || !fits(key.pos(), 4, boundary))
            return scan_end::read_fault;
        root = load_i32(pg.data() + key.pos());
        return scan_end::found;
    }
    return scan_end::none;
}

// --- leaf walk ----------------------------------------------------------------

// The pages that matter to the walk: the damaged pages and the pages of the
// lost rows and of the pointer records to them. A leaf record naming any
// other page is neither out of its page nor lost, which one bit of this map
// tells before the exact lookups. Pages are hashed to their bit; a bit two
// pages share only costs those lookups.
class page_filter {
public:
    void add(std::uint32_t pg) { bits_[bit(pg) / 64] |= std::uint64_t(1) << (bit(pg) % 64); }
    bool may_hold(std::uint32_t pg) const { return (bits_[bit(pg) / 64] >> (bit(pg) % 64)) & 1; }

private:
    static std::uint32_t bit(std::uint32_t pg) { return std::uint32_t(pg * 0x9E3779B1u) >> 16; }
    std::array<std::uint64_t, 65536 / 64> bits_{};
};

page_filter filter_of(const reb_state& st) {
    page_filter f;
    for (const auto& [pg, index] : st.dep.first) f.add(pg);
    for (std::uint32_t rid : st.unrecover.set) f.add(rid_page(rid));
    for (std::uint32_t rid : st.unrecover.freed) f.add(rid_page(rid));
    for (std::uint32_t rid : st.unmatch.set) f.add(rid_page(rid));
    return f;
}

struct walk {
    reb_state& st;
    bool all;  // every leaf record is reported (the whole table is lost)
    page_filter pages;
    out_buffer out;
    SQLI_ROOTVCTR rv{};
    int numkeys = 0;
    int vertical = 0;
    std::string buf1, buf2;
    bool heading_flag = false;
    std::int16_t status = 0;
};

// Reports one row. False when the walk must end.
bool report_row(walk& w, const page& pg, std::size_t lrec) {
    if (!w.heading_flag) {
        if (std::int16_t rc = dump_head(w.st.report, w.out, w.buf1, w.buf2, w.vertical)) {
            w.status = rc;
            return false;
        }
        w.heading_flag = true;
    }
    const std::int16_t rc = w.vertical ? dumpver(w.st.report, w.out, pg, lrec, w.rv, w.numkeys, w.st.cols)
                                       : dumphor(w.st.report, w.out, pg, lrec, w.rv, w.numkeys, w.st.cols);
    if (rc == st_index_fault) w.status = st_index_fault;
    else if (rc != 0) {
        w.status = rc;
        return false;
    }
    return true;
}

// Processes the entries of one leaf page in directory order. False when the
// walk must end.
bool process_leaf(walk& w, const page& pg, std::size_t dir) {
    const std::uint16_t entries = dir_entries(pg, dir);
    for (std::uint32_t k = 0; k < entries; ++k) {
        const std::uint16_t e = dir_entry(pg, dir, k);
        if (e > entry_limit - std::size_t(w.numkeys)) {
            w.status = st_index_fault;
            continue;
        }
        if (!w.all) {
            const std::uint32_t rid = get_tblid(w.rv, w.numkeys, pg, e);
            if (rid == 0) {
                w.status = st_index_fault;
                continue;
            }
            if (!w.pages.may_hold(rid_page(rid))) continue;
            if (!out_page(w.st.dep, rid) && !ver_rec(rid, w.st.unrecover, w.st.unmatch)) continue;
        }
        if (!report_row(w, pg, e)) return false;
    }
    return true;
}

// Checks a key directory for the walk. False when the walk must end.
bool check_dir(walk& w, page& pg, std::size_t dir) {
    const std::int16_t rc = chkdir(pg, dir);
    if (rc == st_index_io) {
        w.status = st_index_io;
        return false;
    }
    if (rc == st_index_fault) w.status = st_index_fault;
    return true;
}

void walk_leaves(walk& w, std::int32_t rootpg) {
    alignas(page_size) page pg;
    if (read_index_page(w.st, std::uint32_t(rootpg), pg) != 0) {
        w.status = st_index_io;
        return;
    }
    w.rv = root_vector(pg);
    if (!check_dir(w, pg, root_dir_offset(w.rv))) return;
    w.numkeys = w.rv.index_def.numkeys;
    if (w.numkeys > max_numkeys) {
        w.numkeys = max_numkeys;
        w.rv.index_def.numkeys = max_numkeys;
        w.status = st_index_fault;
    }
    w.vertical = dec_dump(w.rv, w.numkeys, w.st.cols, w.buf1, w.buf2);

    if (node_type(pg) == nt_root_leaf) {
        process_leaf(w, pg, root_dir_offset(w.rv));
        return;
    }
    leaf_reader leaves(w.st);
    std::uint64_t visited = 0;
    for (std::uint32_t leaf = w.rv.first_leaf; leaf != 0;) {
        if (++visited > w.st.idx_pages) {  // a chain longer than the file: it loops
            w.status = st_index_fault;
            return;
        }
        page* lp = leaves.read(leaf, pg);
        if (!lp) {
            w.status = st_index_io;
            return;
        }
        if (!check_dir(w, *lp, leaf_dir_off)) return;
        if (!process_leaf(w, *lp, leaf_dir_off)) return;
        leaf = next_leaf(*lp);
    }
}

std::int16_t run_walk(reb_state& st, std::int32_t rootpg, bool all, std::uint16_t* flag) {
    walk w{st, all, filter_of(st), {}, {}, 0, 0, {}, {}, false, 0};
    if (vek_alloc_buf(std::uint16_t(out_buf_size), &w.out.buf) != 0) return st_memory;
    std::memset(w.out.buf, 0, out_buf_size);
    walk_leaves(w, rootpg);
    if (w.out.fill_cnt > 0)
        if (std::int16_t rc = vek_stream_write(st.report, w.out.buf, w.out.fill_cnt))
            w.status = report_write_status(rc);
    vek_free_buf(w.out.buf);
    if (flag) *flag = w.heading_flag ? 1 : 0;
    return w.status;
}

}  // namespace

std::int16_t chkdir(page& pg, std::size_t dir_off) {
    if (dir_off + ckdir_ptrs_off + 2 >= boundary) return st_index_io;
    const std::uint16_t entries = dir_entries(pg, dir_off);
    const std::size_t ptrs = dir_off + ckdir_ptrs_off;
    if (ptrs + 2 * std::size_t(entries) >= boundary) {
        store_u16(bytes(pg.bytes), dir_off + ckdir_entries_off, std::uint16_t((boundary - ptrs) / 5));
        return st_index_fault;
    }
    return 0;
}

std::uint32_t get_tblid(const SQLI_ROOTVCTR& rv, int numkeys, const page& pg, std::size_t lrec) {
    key_cursor key = leaf_key(pg, lrec);
    const std::size_t parts = std::size_t(std::clamp(numkeys, 0, max_numkeys));
    if (!key.skip(std::span(rv.index_def.keyparts, parts))) return 0;
    if (!fits(key.pos(), sizeof(SQLI_LKDT), boundary)) return 0;
    return load_u32(pg.data() + key.pos());
}

std::int32_t locate_iid(reb_state& st, std::uint16_t iid, std::uint32_t metatok) {
    alignas(page_size) page pg;
    if (read_index_page(st, metatok, pg) != 0) return st_index_io;
    const SQLI_ROOTVCTR meta = root_vector(pg);
    std::int32_t result = 0;
    const std::size_t root_dir = root_dir_offset(meta);
    const std::int16_t rc = chkdir(pg, root_dir);
    if (rc == st_index_io) return st_index_io;
    if (rc == st_index_fault) result = st_index_fault;

    std::int32_t root = 0;
    if (node_type(pg) == nt_root_leaf) {
        switch (scan_meta(pg, root_dir, meta, iid, root)) {
            case scan_end::found: return root;
            case scan_end::read_fault: return st_index_io;
            default: return result;
        }
    }
    leaf_reader leaves(st);
    std::uint64_t visited = 0;
    for (std::uint32_t leaf = meta.first_leaf; leaf != 0;) {
        if (++visited > st.idx_pages) return st_index_fault;  // the chain loops
        page* lp = leaves.read(leaf, pg);
        if (!lp) return st_index_io;
        const std::int16_t d = chkdir(*lp, leaf_dir_off);
        if (d == st_index_io) return st_index_io;
        if (d == st_index_fault) result = st_index_fault;
        switch (scan_meta(*lp, leaf_dir_off, meta, iid, root)) {
            case scan_end::found: return root;
            case scan_end::read_fault: return st_index_io;
            default: break;
        }
        leaf = next_leaf(*lp);
    }
    return result;
}

std::int16_t log_ind_all(reb_state& st, std::int32_t rootpg) { return run_walk(st, rootpg, true, nullptr); }

std::int16_t log_ind(reb_state& st, std::int32_t rootpg, std::uint16_t* flag) {
    return run_walk(st, rootpg, false, flag);
}

}  // namespace reb
