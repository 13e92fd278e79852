#include "damage.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "format/formats.hpp"
#include "indexfile.hpp"
#include "pagefile.hpp"

namespace vekgen {
namespace {

enum class target {
    dpage,  // a page of the data file (ARGS: PAGE[,N])
    ipage,  // a page of the index file (ARGS: PAGE[,N])
    row,    // the record of a row (ARGS: ROW[,COLUMN])
    dfile,  // the data file as a whole (ARGS: [BYTES])
    ifile,  // the index file as a whole (ARGS: [BYTES])
};

// Default page of a page kind.
enum class where { first_data, page0, desc, first_leaf, root, map, meta };

// What a change sees: the page, the numbers given, the files' figures.
struct ctx {
    vek::page& pg;
    std::uint32_t pageno;
    const std::vector<std::uint64_t>& nums;  // the arguments after the page or row
    const options& o;
    const schema& s;
    const results& r;
    std::string& err;
    bool keep_tail = false;  // the change wrote the tail itself
    std::size_t rec = 0;     // row kinds: page offset of the row's record

    std::uint64_t arg(std::size_t i, std::uint64_t dflt) const { return i < nums.size() ? nums[i] : dflt; }
    std::uint8_t* at(std::size_t off) { return pg.data() + off; }
    bool fail(const std::string& why) {
        err = why;
        return false;
    }
};

using change = std::function<bool(ctx&)>;

struct kind {
    std::string name;
    target tgt;
    where dflt;
    const char* help;
    change fn;
};

// --- helpers over pages -------------------------------------------------------

vek::bps_header hdr(ctx& c) { return c.pg.header(); }
void set_hdr(ctx& c, const vek::bps_header& h) { c.pg.set_header(h); }

std::uint16_t slots(ctx& c) { return vek::data_page_header(c.pg.bytes).slot_count; }

// The slot given as the second argument, or the first slot holding a record
// (of type `type` when it is not -1).
bool pick_slot(ctx& c, std::uint32_t& slot, int type = -1, std::uint32_t from = 0) {
    const std::uint16_t n = std::min<std::uint16_t>(slots(c), vek::max_slot_count);
    if (c.nums.size() > 0) {
        slot = std::uint32_t(c.nums[0]);
        if (slot >= n) return c.fail("page " + std::to_string(c.pageno) + " has no slot " + std::to_string(slot));
        if (!vek::slot_has_record(vek::slot_entry(c.pg.bytes, slot)))
            return c.fail("slot " + std::to_string(slot) + " of page " + std::to_string(c.pageno) + " holds no record");
        return true;
    }
    for (std::uint32_t s = from; s < n; ++s) {
        auto e = vek::slot_entry(c.pg.bytes, s);
        if (!vek::slot_has_record(e) || e > vek::psize - 4) continue;
        if (type >= 0 && c.pg.bytes[vek::record_offset(e)] != type) continue;
        slot = s;
        return true;
    }
    return c.fail("page " + std::to_string(c.pageno) + " has no " + (type == vek::rt_pointer ? "pointer " : "") +
                  "record to damage");
}

std::size_t rec_at(ctx& c, std::uint32_t slot) { return vek::record_offset(vek::slot_entry(c.pg.bytes, slot)); }

bool need_page0(ctx& c) { return c.pageno == 0 ? true : c.fail("this kind changes page 0"); }

// Index pages.
std::size_t ixdir(ctx& c) {
    auto nh = vek::load<vek::SQLI_NODEHDR>(c.pg.bytes, vek::idx_struct_offset);
    std::size_t d = vek::rootvctr_offset;
    if (nh.node_type & vek::nt_root_bit) d += vek::load_u16(c.pg.bytes, vek::rootvctr_offset);
    return d;
}
bool need_node(ctx& c) {
    if (vek::is_fpm_page(c.pageno)) return c.fail("index page " + std::to_string(c.pageno) + " is a free page map");
    return true;
}
bool need_root(ctx& c) {
    if (!need_node(c)) return false;
    if (!(c.pg.bytes[vek::idx_struct_offset + 19] & vek::nt_root_bit))
        return c.fail("index page " + std::to_string(c.pageno) + " is not a root");
    return true;
}
bool need_map(ctx& c) {
    return vek::is_fpm_page(c.pageno) ? true
                                      : c.fail("index page " + std::to_string(c.pageno) + " is not a free page map");
}
// Directory entry k (from 0) of a node, or false when there is none.
bool ixentry(ctx& c, std::size_t k, std::size_t& off) {
    if (!need_node(c)) return false;
    const std::size_t d = ixdir(c);
    const std::uint16_t n = vek::load_u16(c.pg.bytes, d + 6);
    if (k >= n) return c.fail("index page " + std::to_string(c.pageno) + " has no key " + std::to_string(k + 1));
    off = d + 12 + 2 * k;
    return true;
}
// A page number that no free page map marks in use.
std::uint32_t unused_page(ctx& c) { return c.r.inx_pages + 5 + (c.r.inx_pages + 5) / 16000; }

// --- row records --------------------------------------------------------------

struct col_pos {
    bool present = false, null = false;
    std::size_t off = 0;   // page offset of the column in the fixed area
    std::size_t ind = 0;   // page offset of its null indicator (nullable only)
    std::size_t data = 0;  // variable and long columns: page offset of the data
    std::uint16_t len = 0;
};

std::vector<col_pos> locate(ctx& c) {
    std::vector<col_pos> out(c.s.cols.size());
    const std::size_t fix = c.rec + 8;
    const std::size_t fend = fix + vek::load_u16(c.pg.bytes, c.rec + 6);
    std::size_t p = fix;
    for (std::size_t i = 0; i < c.s.cols.size(); ++i) {
        const auto& d = c.s.cols[i].desc;
        if (p >= fend) break;
        auto& cp = out[i];
        cp.present = true;
        cp.off = p;
        p += std::size_t(vek::fixed_value_size(d));
        if (d.nullable == vek::col_nullable) {
            cp.ind = p;
            cp.null = c.pg.bytes[p] == 1;
            ++p;
        }
        if (!cp.null && (vek::is_variable_type(d.type) || vek::is_long_type(d.type))) {
            cp.data = fix + vek::load_u16(c.pg.bytes, cp.off);
            cp.len = vek::load_u16(c.pg.bytes, cp.off + 2);
        }
    }
    return out;
}

// The column given as the argument (from 1), or the first present, not null
// column that `ok` accepts.
bool pick_col(ctx& c, const std::function<bool(const vek::col_desc&, const col_pos&)>& ok, std::size_t& col,
              const char* what) {
    auto pos = locate(c);
    if (!c.nums.empty()) {
        col = std::size_t(c.nums[0]);
        if (col < 1 || col > pos.size() || !ok(c.s.cols[col - 1].desc, pos[col - 1]))
            return c.fail("column " + std::to_string(col) + " of the row is not a present " + what + " column");
        --col;
        return true;
    }
    for (std::size_t i = 0; i < pos.size(); ++i)
        if (ok(c.s.cols[i].desc, pos[i])) {
            col = i;
            return true;
        }
    return c.fail(std::string("the row has no present ") + what + " column");
}

// Changes one column value chosen by type; `fn` gets the column's place.
change col_change(std::initializer_list<std::uint16_t> types, const char* what, bool allow_null,
                  std::function<bool(ctx&, const vek::col_desc&, col_pos&)> fn) {
    std::vector<std::uint16_t> tv(types);
    return [tv, what, allow_null, fn](ctx& c) {
        std::size_t col;
        auto ok = [&](const vek::col_desc& d, const col_pos& p) {
            bool t = false;
            for (auto x : tv) t |= d.type == x;
            return t && p.present && (allow_null || !p.null);
        };
        if (!pick_col(c, ok, col, what)) return false;
        auto pos = locate(c);
        return fn(c, c.s.cols[col].desc, pos[col]);
    };
}

std::uint8_t bcd(int v) { return std::uint8_t((v / 10) << 4 | (v % 10)); }

// --- the kinds ----------------------------------------------------------------

// A change to one 16-bit field of the data page header.
change dms_field(std::size_t off, std::function<std::uint16_t(std::uint16_t)> f) {
    return [off, f](ctx& c) {
        auto p = vek::pagehdr_offset + off;
        vek::store_u16(c.pg.bytes, p, f(vek::load_u16(c.pg.bytes, p)));
        return true;
    };
}

// A change to the record of a slot of page 0 (or of the page given).
change slot_rec(std::uint32_t slot, std::function<void(ctx&, std::size_t)> f) {
    return [slot, f](ctx& c) {
        if (slot >= slots(c) || !vek::slot_has_record(vek::slot_entry(c.pg.bytes, slot)))
            return c.fail("slot " + std::to_string(slot) + " of page " + std::to_string(c.pageno) + " holds no record");
        f(c, rec_at(c, slot));
        return true;
    };
}

change header_kind(std::function<void(vek::bps_header&, ctx&)> f) {
    return [f](ctx& c) {
        auto h = hdr(c);
        f(h, c);
        set_hdr(c, h);
        return true;
    };
}

const std::vector<kind>& kinds() {
    static const std::vector<kind> k = [] {
        std::vector<kind> v;
        // Page header and tail kinds, on the data file and on the index file.
        for (int file = 0; file < 2; ++file) {
            const target t = file ? target::ipage : target::dpage;
            const where w = file ? where::first_leaf : where::first_data;
            auto nm = [file](const char* n) { return file ? std::string("ix-") + n : std::string(n); };
            v.push_back({nm("lsn"), t, w, "tail copy of the log sequence number differs (the tail takes the LSN form)",
                         [](ctx& c) {
                             auto h = hdr(c);
                             h.pagelsn.lsn[5] ^= 0x5A;
                             vek::store(std::span(c.pg.bytes), vek::tail_offset, h.pagelsn);
                             c.keep_tail = true;
                             return true;
                         }});
            v.push_back({nm("checksum"), t, w, "checksum form of the tail with a wrong checksum", [](ctx& c) {
                             vek::set_checksum_tail(c.pg.bytes);
                             vek::store_u32(c.pg.bytes, vek::checksum_offset, vek::stored_checksum(c.pg.bytes) ^ 0x0101);
                             c.keep_tail = true;
                             return true;
                         }});
            v.push_back({nm("ckflag"), t, w,
                         "flag bit 0x04 (checksum marked invalid) set; the tail takes the checksum form, correct",
                         [](ctx& c) {
                             auto h = hdr(c);
                             h.flag |= vek::pf_checksum_invalid;
                             set_hdr(c, h);
                             vek::set_checksum_tail(c.pg.bytes);
                             c.keep_tail = true;
                             return true;
                         }});
            v.push_back({nm("zero"), t, w, "the whole page is zero bytes", [](ctx& c) {
                             c.pg = vek::page{};
                             c.keep_tail = true;
                             return true;
                         }});
            v.push_back({nm("begoff"), t, w, "begoff 28", header_kind([](vek::bps_header& h, ctx&) { h.begoff = 28; })});
            v.push_back({nm("datlen"), t, w, "datlen 4000", header_kind([](vek::bps_header& h, ctx&) { h.datlen = 4000; })});
            v.push_back({nm("revnum"), t, w, "revision number 0x0200",
                         header_kind([](vek::bps_header& h, ctx&) { h.revnum = 0x0200; })});
            v.push_back({nm("pagenum"), t, w, "misplaced page: page number N (default PAGE + 1000)",
                         header_kind([](vek::bps_header& h, ctx& c) {
                             h.pagenumber = std::uint32_t(c.arg(0, c.pageno + 1000ull));
                         })});
            v.push_back({nm("token"), t, w, "file token + 1",
                         header_kind([](vek::bps_header& h, ctx&) { h.filetoken = std::uint16_t(h.filetoken + 1); })});
            v.push_back({nm("filetype"), t, w, file ? "file type 0 (data file)" : "file type 1 (index file)",
                         header_kind([file](vek::bps_header& h, ctx&) { h.filetype = file ? 0 : 1; })});
            v.push_back({nm("signature"), t, w, "flag bit 0x02 set and signature + 1",
                         header_kind([](vek::bps_header& h, ctx&) {
                             h.flag |= vek::pf_signature;
                             h.signature += 1;
                         })});
        }
        v.push_back({"uninit", target::dpage, where::first_data,
                     "never-written page: zero bytes but for begoff, datlen, revision, page number and token",
                     [](ctx& c) {
                         auto h = hdr(c);
                         c.pg = vek::page{};
                         vek::bps_header z{};
                         z.begoff = h.begoff, z.datlen = h.datlen, z.revnum = h.revnum;
                         z.pagenumber = h.pagenumber, z.filetoken = h.filetoken;
                         set_hdr(c, z);
                         c.keep_tail = true;
                         return true;
                     }});
        v.push_back({"misplaced", target::dpage, where::first_data, "the same as pagenum", header_kind([](vek::bps_header& h, ctx& c) {
                         h.pagenumber = std::uint32_t(c.arg(0, c.pageno + 1000ull));
                     })});
        v.push_back({"cluster", target::dpage, where::first_data,
                     "lost cluster: pages PAGE and PAGE + 1 change places (both carry the other's number)", nullptr});
        // Data page header.
        v.push_back({"slotcount", target::dpage, where::first_data, "slot_count 300",
                     dms_field(0, [](std::uint16_t) { return std::uint16_t(300); })});
        v.push_back({"freesp", target::dpage, where::first_data, "tot_free_sp 4021 (above the block size)",
                     dms_field(2, [](std::uint16_t) { return std::uint16_t(4021); })});
        v.push_back({"freecount", target::dpage, where::first_data,
                     "tot_free_sp one above what the records leave",
                     dms_field(2, [](std::uint16_t x) { return std::uint16_t(x + 1); })});
        v.push_back({"freeptr", target::dpage, where::first_data, "free_blk_ptr 4020",
                     dms_field(10, [](std::uint16_t) { return std::uint16_t(4020); })});
        v.push_back({"maxrec", target::dpage, where::first_data, "max_rec_sz 5000",
                     dms_field(8, [](std::uint16_t) { return std::uint16_t(5000); })});
        // Slots and records; N is the slot (default: the first with a record).
        v.push_back({"slotoff", target::dpage, where::first_data, "slot N's offset 4019 (out of range)", [](ctx& c) {
                         std::uint32_t s;
                         if (!pick_slot(c, s)) return false;
                         vek::set_slot_entry(c.pg.bytes, s, 4019);
                         return true;
                     }});
        v.push_back({"overlap", target::dpage, where::first_data,
                     "overlapping records: the next slot with a record after slot N points at slot N's record",
                     [](ctx& c) {
                         std::uint32_t s, t;
                         if (!pick_slot(c, s)) return false;
                         std::vector<std::uint64_t> none;
                         ctx c2{c.pg, c.pageno, none, c.o, c.s, c.r, c.err};
                         if (!pick_slot(c2, t, -1, s + 1)) return false;
                         vek::set_slot_entry(c.pg.bytes, t, vek::slot_entry(c.pg.bytes, s));
                         return true;
                     }});
        v.push_back({"reclen", target::dpage, where::first_data, "slot N's record length 5000", [](ctx& c) {
                         std::uint32_t s;
                         if (!pick_slot(c, s)) return false;
                         vek::store_u16(c.pg.bytes, rec_at(c, s) + 2, 5000);
                         return true;
                     }});
        v.push_back({"rectype", target::dpage, where::first_data, "slot N's record type 3", [](ctx& c) {
                         std::uint32_t s;
                         if (!pick_slot(c, s)) return false;
                         c.pg.bytes[rec_at(c, s)] = 3;
                         return true;
                     }});
        v.push_back({"ctlrec", target::dpage, where::first_data,
                     "slot N's record (default: the first after slot 0) becomes a control record (type 1)", [](ctx& c) {
                         std::uint32_t s;
                         if (!pick_slot(c, s, -1, 1)) return false;  // slot 0 may hold one
                         c.pg.bytes[rec_at(c, s)] = vek::rt_control;
                         return true;
                     }});
        v.push_back({"ptrpage", target::dpage, where::first_data,
                     "pointer record (slot N, default the first) names a page beyond the last (needs -m)",
                     [](ctx& c) {
                         std::uint32_t s;
                         if (!pick_slot(c, s, vek::rt_pointer)) return false;
                         vek::store_u32(c.pg.bytes, rec_at(c, s) + 4, vek::make_rid(c.r.dat_pages + 5, 0));
                         return true;
                     }});
        // Control records.
        v.push_back({"dfh-slot", target::dpage, where::page0, "slot 0 offset 3987 (header control record)",
                     [](ctx& c) { return need_page0(c) && (vek::set_slot_entry(c.pg.bytes, 0, 3987), true); }});
        v.push_back({"dfh-type", target::dpage, where::page0, "header control record type 0",
                     slot_rec(0, [](ctx& c, std::size_t r) { c.pg.bytes[r] = 0; })});
        v.push_back({"dfh-len", target::dpage, where::page0, "header control record length 30",
                     slot_rec(0, [](ctx& c, std::size_t r) { vek::store_u16(c.pg.bytes, r + 2, 30); })});
        v.push_back({"dfh-count", target::dpage, where::page0, "page_count 3 below the pages in the file",
                     slot_rec(0, [](ctx& c, std::size_t r) {
                         vek::store_u32(c.pg.bytes, r + 4, vek::load_u32(c.pg.bytes, r + 4) - 3);
                     })});
        v.push_back({"fscr-slot", target::dpage, where::page0,
                     "free space control record slot offset 4 below its place (page 0 or 500 x k)", [](ctx& c) {
                         const std::uint32_t s = c.pageno == 0 ? 1 : 0;
                         vek::set_slot_entry(c.pg.bytes, s, std::uint16_t(vek::slot_entry(c.pg.bytes, s) - 4));
                         return true;
                     }});
        auto fscr_rec = [](std::function<void(ctx&, std::size_t)> f) {
            return change([f](ctx& c) {
                if (c.pageno != 0 && !vek::is_fscr_page(c.pageno))
                    return c.fail("page " + std::to_string(c.pageno) + " holds no free space control record");
                f(c, rec_at(c, c.pageno == 0 ? 1 : 0));
                return true;
            });
        };
        v.push_back({"fscr-type", target::dpage, where::page0, "free space control record type 0",
                     fscr_rec([](ctx& c, std::size_t r) { c.pg.bytes[r] = 0; })});
        v.push_back({"fscr-len", target::dpage, where::page0, "free space control record length 1000",
                     fscr_rec([](ctx& c, std::size_t r) { vek::store_u16(c.pg.bytes, r + 2, 1000); })});
        v.push_back({"fscr-high", target::dpage, where::page0, "free space entry N (default 1) 5000 (too high)",
                     fscr_rec([](ctx& c, std::size_t r) {
                         vek::store_u16(c.pg.bytes, r + 4 + 2 * std::size_t(c.arg(0, 1) % 500), 5000);
                     })});
        v.push_back({"tdir-slot", target::dpage, where::page0, "table directory slot offset 2909 (too high)",
                     [](ctx& c) { return need_page0(c) && (vek::set_slot_entry(c.pg.bytes, 2, 2909), true); }});
        v.push_back({"tdir-type", target::dpage, where::page0, "table directory record type 4",
                     slot_rec(2, [](ctx& c, std::size_t r) { c.pg.bytes[r] = 4; })});
        v.push_back({"tdir-len", target::dpage, where::page0, "table directory record length 74",
                     slot_rec(2, [](ctx& c, std::size_t r) { vek::store_u16(c.pg.bytes, r + 2, 74); })});
        v.push_back({"tdir-body", target::dpage, where::page0, "table directory body type 1",
                     slot_rec(2, [](ctx& c, std::size_t r) { c.pg.bytes[r + 4] = 1; })});
        v.push_back({"tdir-count", target::dpage, where::page0, "table directory table count 2",
                     slot_rec(2, [](ctx& c, std::size_t r) { c.pg.bytes[r + 5] = 2; })});
        v.push_back({"tdir-metaflg", target::dpage, where::page0, "metaflg 2",
                     slot_rec(2, [](ctx& c, std::size_t r) { vek::store_u16(c.pg.bytes, r + 6, 2); })});
        v.push_back({"tdir-nometa", target::dpage, where::page0, "metaflg 0 with metatok kept (not 0xFF)",
                     slot_rec(2, [](ctx& c, std::size_t r) { vek::store_u16(c.pg.bytes, r + 6, 0); })});
        v.push_back({"tdir-recid0", target::dpage, where::page0, "recid[0] 0x03000001 (not page 0 slot 3)",
                     slot_rec(2, [](ctx& c, std::size_t r) { vek::store_u32(c.pg.bytes, r + 12, 0x03000001); })});
        v.push_back({"tdir-recid", target::dpage, where::page0, "recid[5] 0 (not 0x000000FF)",
                     slot_rec(2, [](ctx& c, std::size_t r) { vek::store_u32(c.pg.bytes, r + 12 + 20, 0); })});
        v.push_back({"tdesc-slot", target::dpage, where::page0, "slot 3 offset 2969 (too high)",
                     [](ctx& c) { return need_page0(c) && (vek::set_slot_entry(c.pg.bytes, 3, 2969), true); }});
        v.push_back({"tdesc-missing", target::dpage, where::page0, "slot 3 0xFFFF (no description found)",
                     [](ctx& c) { return need_page0(c) && (vek::set_slot_entry(c.pg.bytes, 3, vek::slot_free), true); }});
        v.push_back({"tdesc-ctl", target::dpage, where::page0, "slot 3's record type 1 (a control record)",
                     slot_rec(3, [](ctx& c, std::size_t r) { c.pg.bytes[r] = vek::rt_control; })});
        v.push_back({"tdesc-body", target::dpage, where::page0, "description body type 1 (without -P)",
                     slot_rec(3, [](ctx& c, std::size_t r) { c.pg.bytes[r + 4] = 1; })});
        v.push_back({"tdesc-ptrlen", target::dpage, where::page0, "slot 3 pointer record length 9 (needs -P)",
                     slot_rec(3, [](ctx& c, std::size_t r) { vek::store_u16(c.pg.bytes, r + 2, 9); })});
        v.push_back({"tdesc-ptrpage", target::dpage, where::page0,
                     "slot 3 pointer record names a page beyond the last (needs -P)",
                     slot_rec(3, [](ctx& c, std::size_t r) {
                         vek::store_u32(c.pg.bytes, r + 4, vek::make_rid(c.r.dat_pages + 2, 0));
                     })});
        v.push_back({"desc-len", target::dpage, where::desc,
                     "description column N (default 1) gets a length its type does not allow", [](ctx& c) {
                         const std::size_t r = vek::record_offset(vek::slot_entry(c.pg.bytes, c.r.tdesc_slot));
                         const std::size_t col = std::size_t(c.arg(0, 1));
                         if (col < 1 || col > c.s.cols.size()) return c.fail("no description column " + std::to_string(col));
                         const std::size_t p = r + 8 + 8 * (col - 1);
                         auto d = vek::load<vek::col_desc>(c.pg.bytes, p);
                         if (d.type == vek::ct_decimal) d.length.set_dlen(32, 2);
                         else if (d.type == vek::ct_char || d.type == vek::ct_graphic) d.length.set_clen(255);
                         else if (vek::is_variable_type(d.type)) d.length.set_clen(4001);
                         else d.length.set_clen(std::int16_t(d.length.clen() + 1));
                         vek::store(std::span(c.pg.bytes), p, d);
                         return true;
                     }});
        v.push_back({"desc-null", target::dpage, where::desc, "description column N (default 1) nullable 0",
                     [](ctx& c) {
                         const std::size_t r = vek::record_offset(vek::slot_entry(c.pg.bytes, c.r.tdesc_slot));
                         const std::size_t col = std::size_t(c.arg(0, 1));
                         if (col < 1 || col > c.s.cols.size()) return c.fail("no description column " + std::to_string(col));
                         vek::store_u16(c.pg.bytes, r + 8 + 8 * (col - 1) + 4, 0);
                         return true;
                     }});
        // Whole files.
        v.push_back({"cut", target::dfile, where::first_data, "the data file ends BYTES (default 1000) early, inside its last page", nullptr});
        v.push_back({"ix-cut", target::ifile, where::first_data, "the index file ends BYTES (default 1000) early", nullptr});
        // Row values; N is the column number (default: the first that fits).
        v.push_back({"row-token", target::row, where::first_data, "the row's table token 1", [](ctx& c) {
                         c.pg.bytes[c.rec + 5] = 1;
                         return true;
                     }});
        v.push_back({"row-fxlen", target::row, where::first_data, "fixed area length beyond the record's end",
                     [](ctx& c) {
                         vek::store_u16(c.pg.bytes, c.rec + 6, std::uint16_t(vek::load_u16(c.pg.bytes, c.rec + 2)));
                         return true;
                     }});
        v.push_back({"row-missing", target::row, where::first_data,
                     "fixed area cut before the last not-nullable column (missing, not nullable)", [](ctx& c) {
                         auto pos = locate(c);
                         std::size_t col = c.s.cols.size();
                         for (std::size_t i = c.s.cols.size(); i-- > 1;)
                             if (c.s.cols[i].desc.nullable != vek::col_nullable && pos[i].present) {
                                 col = i;
                                 break;
                             }
                         if (col == c.s.cols.size()) return c.fail("the row has no not-nullable column after its first");
                         vek::store_u16(c.pg.bytes, c.rec + 6, std::uint16_t(pos[col].off - (c.rec + 8)));
                         return true;
                     }});
        v.push_back({"row-null", target::row, where::first_data, "null indicator 2 of a nullable column",
                     [](ctx& c) {
                         std::size_t col;
                         auto ok = [](const vek::col_desc& d, const col_pos& p) {
                             return p.present && d.nullable == vek::col_nullable;
                         };
                         if (!pick_col(c, ok, col, "nullable")) return false;
                         c.pg.bytes[locate(c)[col].ind] = 2;
                         return true;
                     }});
        v.push_back({"row-decimal", target::row, where::first_data, "first digit nibble of a decimal 0xA",
                     col_change({vek::ct_decimal}, "decimal", false, [](ctx& c, const vek::col_desc&, col_pos& p) {
                         c.pg.bytes[p.off] = std::uint8_t(0xA0 | (c.pg.bytes[p.off] & 0x0F));
                         return true;
                     })});
        v.push_back({"row-sign", target::row, where::first_data, "sign nibble of a decimal 3",
                     col_change({vek::ct_decimal}, "decimal", false, [](ctx& c, const vek::col_desc& d, col_pos& p) {
                         auto& b = c.pg.bytes[p.off + std::size_t(vek::decimal_bytes(d.length.dlen().m)) - 1];
                         b = std::uint8_t((b & 0xF0) | 3);
                         return true;
                     })});
        v.push_back({"row-date", target::row, where::first_data, "a date's month 13",
                     col_change({vek::ct_date}, "date", false, [](ctx& c, const vek::col_desc&, col_pos& p) {
                         c.pg.bytes[p.off + 2] = bcd(13);
                         return true;
                     })});
        v.push_back({"row-time", target::row, where::first_data, "a time's minute 60",
                     col_change({vek::ct_time}, "time", false, [](ctx& c, const vek::col_desc&, col_pos& p) {
                         c.pg.bytes[p.off + 1] = bcd(60);
                         return true;
                     })});
        v.push_back({"row-stamp", target::row, where::first_data, "a timestamp on 30 February",
                     col_change({vek::ct_timestamp}, "timestamp", false, [](ctx& c, const vek::col_desc&, col_pos& p) {
                         c.pg.bytes[p.off + 2] = bcd(2);
                         c.pg.bytes[p.off + 3] = bcd(30);
                         return true;
                     })});
        v.push_back({"row-varoff", target::row, where::first_data,
                     "a variable column's offset 0 (before the end of the fixed area)",
                     col_change({vek::ct_varchar, vek::ct_vargraphic}, "variable", false,
                                [](ctx& c, const vek::col_desc&, col_pos& p) {
                                    vek::store_u16(c.pg.bytes, p.off, 0);
                                    return true;
                                })});
        v.push_back({"row-varlen", target::row, where::first_data,
                     "a variable column's length one above its maximum",
                     col_change({vek::ct_varchar, vek::ct_vargraphic}, "variable", false,
                                [](ctx& c, const vek::col_desc& d, col_pos& p) {
                                    vek::store_u16(c.pg.bytes, p.off + 2, std::uint16_t(d.length.clen() + 1));
                                    return true;
                                })});
        v.push_back({"row-varend", target::row, where::first_data,
                     "a variable column's data (2 bytes or more) run one byte past the record's end",
                     col_change({vek::ct_varchar, vek::ct_vargraphic}, "variable (2 bytes or more)", false,
                                [](ctx& c, const vek::col_desc&, col_pos& p) {
                                    if (p.len < 2) return c.fail("the variable column holds fewer than 2 bytes");
                                    const std::size_t end = c.rec + vek::load_u16(c.pg.bytes, c.rec + 2);
                                    vek::store_u16(c.pg.bytes, p.off, std::uint16_t(end + 1 - p.len - (c.rec + 8)));
                                    return true;
                                })});
        v.push_back({"row-longlen", target::row, where::first_data, "a long column's descriptor length 19",
                     col_change({vek::ct_longvarchar, vek::ct_longvargraphic}, "long", false,
                                [](ctx& c, const vek::col_desc&, col_pos& p) {
                                    vek::store_u16(c.pg.bytes, p.off + 2, 19);
                                    return true;
                                })});
        // Index: free page maps.
        auto map_field = [](std::size_t off, std::function<std::uint16_t(const vek::SQLI_FRPGMAP_HDR&)> f) {
            return change([off, f](ctx& c) {
                if (!need_map(c)) return false;
                auto h = vek::load<vek::SQLI_FRPGMAP_HDR>(c.pg.bytes, vek::idx_struct_offset);
                vek::store_u16(c.pg.bytes, vek::idx_struct_offset + off, f(h));
                return true;
            });
        };
        v.push_back({"ix-fpmlen", target::ipage, where::map, "free page map vector length 3999",
                     map_field(0, [](auto&) { return std::uint16_t(3999); })});
        v.push_back({"ix-pagecnt", target::ipage, where::map, "pagecnt 16001",
                     map_field(6, [](auto&) { return std::uint16_t(16001); })});
        v.push_back({"ix-usedcnt", target::ipage, where::map, "usedcnt pagecnt + 1",
                     map_field(8, [](auto& h) { return std::uint16_t(h.pagecnt + 1); })});
        v.push_back({"ix-pendcnt", target::ipage, where::map, "pendcnt pagecnt + 1",
                     map_field(10, [](auto& h) { return std::uint16_t(h.pagecnt + 1); })});
        v.push_back({"ix-usedcalc", target::ipage, where::map, "usedcnt one below the bit map's count",
                     map_field(8, [](auto& h) { return std::uint16_t(h.usedcnt - 1); })});
        v.push_back({"ix-pendcalc", target::ipage, where::map, "pendcnt 1 with no page pending",
                     map_field(10, [](auto&) { return std::uint16_t(1); })});
        // Index: node header.
        auto node_hdr = [](std::function<bool(ctx&, vek::SQLI_NODEHDR&)> f) {
            return change([f](ctx& c) {
                if (!need_node(c)) return false;
                auto nh = vek::load<vek::SQLI_NODEHDR>(c.pg.bytes, vek::idx_struct_offset);
                if (!f(c, nh)) return false;
                vek::store(std::span(c.pg.bytes), vek::idx_struct_offset, nh);
                return true;
            });
        };
        v.push_back({"ix-itoken", target::ipage, where::first_leaf, "index token names a page not in use (a non-root node)",
                     node_hdr([](ctx& c, vek::SQLI_NODEHDR& nh) {
                         if (nh.index_token() == c.pageno) return c.fail("the page is a root: its token names itself");
                         nh.set_index_token(unused_page(c));
                         return true;
                     })});
        v.push_back({"ix-nodetype", target::ipage, where::first_leaf, "node type 3",
                     node_hdr([](ctx&, vek::SQLI_NODEHDR& nh) { return nh.node_type = 3, true; })});
        v.push_back({"ix-level", target::ipage, where::first_leaf, "tree level 9",
                     node_hdr([](ctx&, vek::SQLI_NODEHDR& nh) { return nh.tree_lvl = 9, true; })});
        v.push_back({"ix-nxtleaf", target::ipage, where::first_leaf, "next leaf names a page not in use (a leaf)",
                     node_hdr([](ctx& c, vek::SQLI_NODEHDR& nh) {
                         if (!(nh.node_type & vek::nt_leaf_bit)) return c.fail("the page is not a leaf");
                         nh.nxt_leaf = unused_page(c);
                         return true;
                     })});
        v.push_back({"ix-freesp", target::ipage, where::first_leaf, "node tot_free_sp + 1",
                     node_hdr([](ctx&, vek::SQLI_NODEHDR& nh) { return nh.tot_free_sp += 1, true; })});
        v.push_back({"ix-freeblk", target::ipage, where::first_leaf,
                     "free_sp_ptr at the last key record's offset (a record in the free block)", [](ctx& c) {
                         if (!need_node(c)) return false;
                         const std::size_t d = ixdir(c);
                         const std::uint16_t n = vek::load_u16(c.pg.bytes, d + 6);
                         if (n == 0) return c.fail("the node has no key record");
                         vek::store_u16(c.pg.bytes, vek::idx_struct_offset + 14, vek::load_u16(c.pg.bytes, d + 12 + 2 * (n - 1)));
                         return true;
                     }});
        // Index: root vector (default page: the root of the table index).
        auto root_field = [](std::function<bool(ctx&, std::size_t)> f) {
            return change([f](ctx& c) { return need_root(c) && f(c, vek::rootvctr_offset); });
        };
        v.push_back({"ix-rvlen", target::ipage, where::root, "root vector length 20",
                     root_field([](ctx& c, std::size_t rv) { return vek::store_u16(c.pg.bytes, rv, 20), true; })});
        v.push_back({"ix-keylen", target::ipage, where::root, "key_len 256",
                     root_field([](ctx& c, std::size_t rv) { return vek::store_u16(c.pg.bytes, rv + 8, 256), true; })});
        v.push_back({"ix-minkey", target::ipage, where::root, "minkey key_len + 7 (6 when key_len is 0)",
                     root_field([](ctx& c, std::size_t rv) {
                         const std::uint16_t kl = vek::load_u16(c.pg.bytes, rv + 8);
                         vek::store_u16(c.pg.bytes, rv + 6, std::uint16_t(kl ? kl + 7 : 6));
                         return true;
                     })});
        v.push_back({"ix-firstleaf", target::ipage, where::root, "first_leaf names a page not in use (a root that is not a leaf)",
                     root_field([](ctx& c, std::size_t rv) {
                         if (c.pg.bytes[vek::idx_struct_offset + 19] == vek::nt_root_leaf)
                             return c.fail("the root is its only leaf (-n larger gives several leaves)");
                         vek::store_u32(c.pg.bytes, rv + 10, unused_page(c));
                         return true;
                     })});
        v.push_back({"ix-unique", target::ipage, where::root, "index type 5",
                     root_field([](ctx& c, std::size_t rv) { return c.pg.bytes[rv + 22] = 5, true; })});
        v.push_back({"ix-numkeys", target::ipage, where::root, "numkeys 17",
                     root_field([](ctx& c, std::size_t rv) { return c.pg.bytes[rv + 23] = 17, true; })});
        auto keypart = [](std::function<void(ctx&, std::size_t)> f) {
            return change([f](ctx& c) {
                if (!need_root(c)) return false;
                const std::size_t n = c.pg.bytes[vek::rootvctr_offset + 23];
                const std::size_t p = std::size_t(c.arg(0, 1));
                if (p < 1 || p > n) return c.fail("the index has no key part " + std::to_string(p));
                f(c, vek::rootvctr_offset + 24 + 8 * (p - 1));
                return true;
            });
        };
        v.push_back({"ix-order", target::ipage, where::root, "key part N (default 1) order 2",
                     keypart([](ctx& c, std::size_t kp) { c.pg.bytes[kp + 7] = 2; })});
        v.push_back({"ix-kplen", target::ipage, where::root, "key part N (default 1) gets a length its type does not allow",
                     keypart([](ctx& c, std::size_t kp) {
                         auto d = vek::load<vek::col_desc>(c.pg.bytes, kp + 1);
                         if (d.type == vek::ct_decimal) d.length.set_dlen(5, 6);
                         else if (vek::is_variable_type(d.type)) d.length.set_clen(4001);
                         else d.length.set_clen(std::int16_t(d.length.clen() == 254 ? 255 : d.length.clen() + 300));
                         vek::store(std::span(c.pg.bytes), kp + 1, d);
                     })});
        v.push_back({"ix-kptype", target::ipage, where::root, "key part N (default 1) type 0x104 (long: not a key type)",
                     keypart([](ctx& c, std::size_t kp) { vek::store_u16(c.pg.bytes, kp + 1, vek::ct_longvarchar); })});
        v.push_back({"ix-kpnull", target::ipage, where::root, "key part N (default 1) nullable 3",
                     keypart([](ctx& c, std::size_t kp) { vek::store_u16(c.pg.bytes, kp + 5, 3); })});
        // Index: key directory and key records; N is the key (from 1, default 1).
        v.push_back({"ix-dirlen", target::ipage, where::first_leaf, "key directory length 4090", [](ctx& c) {
                         return need_node(c) && (vek::store_u16(c.pg.bytes, ixdir(c), 4090), true);
                     }});
        v.push_back({"ix-dirpage", target::ipage, where::first_leaf, "key directory length reaching the page's end",
                     [](ctx& c) {
                         if (!need_node(c)) return false;
                         const std::size_t d = ixdir(c);
                         vek::store_u16(c.pg.bytes, d, std::uint16_t(vek::page_size - d));
                         return true;
                     }});
        v.push_back({"ix-entries", target::ipage, where::first_leaf,
                     "directory entries one above 3997 / (minkey + 2) + 1", [](ctx& c) {
                         if (!need_node(c)) return false;
                         const bool table = c.pageno != meta_root_page && c.r.index_root;
                         const std::uint16_t minkey = table ? c.r.rv_minkey : 10;
                         vek::store_u16(c.pg.bytes, ixdir(c) + 6, std::uint16_t(3997 / (minkey + 2) + 2));
                         return true;
                     }});
        auto keyrec = [](std::function<bool(ctx&, std::size_t /*entry*/, std::size_t /*rec*/)> f) {
            return change([f](ctx& c) {
                std::size_t e;
                if (!ixentry(c, std::size_t(c.arg(0, 1) - 1), e)) return false;
                return f(c, e, vek::load_u16(c.pg.bytes, e));
            });
        };
        v.push_back({"ix-recoff", target::ipage, where::first_leaf, "key N's offset 4090",
                     keyrec([](ctx& c, std::size_t e, std::size_t) { return vek::store_u16(c.pg.bytes, e, 4090), true; })});
        v.push_back({"ix-reclen", target::ipage, where::first_leaf, "key N's record length 3 (below minkey)",
                     keyrec([](ctx& c, std::size_t, std::size_t r) { return vek::store_u16(c.pg.bytes, r, 3), true; })});
        v.push_back({"ix-overlap", target::ipage, where::first_leaf, "key N + 1 points at key N's record",
                     keyrec([](ctx& c, std::size_t e, std::size_t r) {
                         std::size_t e2;
                         if (!ixentry(c, std::size_t(c.arg(0, 1)), e2)) return false;
                         vek::store_u16(c.pg.bytes, e2, std::uint16_t(r));
                         (void)e;
                         return true;
                     })});
        v.push_back({"ix-keynull", target::ipage, where::first_leaf,
                     "null indicator 2 in key N's first nullable key part", keyrec([](ctx& c, std::size_t, std::size_t r) {
                         std::size_t p = r + 2;
                         for (int k : c.s.key) {
                             const auto& d = c.s.cols[std::size_t(k)].desc;
                             vek::key_value kv;
                             if (!vek::decode_key_value(d, c.pg.bytes, std::uint32_t(p), kv))
                                 return c.fail("key record cannot be read");
                             if (d.nullable == vek::col_nullable) {
                                 c.pg.bytes[p + (vek::is_variable_type(d.type) ? 1 : 0)] = 2;
                                 return true;
                             }
                             p += kv.total;
                         }
                         return c.fail("the key has no nullable part");
                     })});
        v.push_back({"ix-varlen", target::ipage, where::first_leaf,
                     "length byte of key N's first variable key part one above the part's length",
                     keyrec([](ctx& c, std::size_t, std::size_t r) {
                         std::size_t p = r + 2;
                         for (int k : c.s.key) {
                             const auto& d = c.s.cols[std::size_t(k)].desc;
                             vek::key_value kv;
                             if (!vek::decode_key_value(d, c.pg.bytes, std::uint32_t(p), kv))
                                 return c.fail("key record cannot be read");
                             if (vek::is_variable_type(d.type)) {
                                 if (d.length.clen() >= 255) return c.fail("the variable key part's length is 255 or more");
                                 c.pg.bytes[p] = std::uint8_t(d.length.clen() + 1);
                                 return true;
                             }
                             p += kv.total;
                         }
                         return c.fail("the key has no variable part (-k vertical has one)");
                     })});
        return v;
    }();
    return k;
}

const kind* find_kind(const std::string& name) {
    for (auto& k : kinds())
        if (name == k.name) return &k;
    return nullptr;
}

bool parse_nums(const damage_req& d, std::vector<std::uint64_t>& out, std::string& err) {
    out.clear();
    for (auto& a : d.args) {
        char* end = nullptr;
        errno = 0;
        if (a.empty() || a[0] == '-' || a[0] == '+') {
            err = "damage " + d.kind + ": bad number '" + a + "'";
            return false;
        }
        unsigned long long v = std::strtoull(a.c_str(), &end, 10);
        if (errno || *end) {
            err = "damage " + d.kind + ": bad number '" + a + "'";
            return false;
        }
        out.push_back(v);
    }
    return true;
}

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
    if (bytes == 0 || bytes >= vek::page_size || bytes >= len) {
        err = "cut: BYTES must lie between 1 and 4095 and below the file's size";
        return st_usage;
    }
    if (auto rc = f.truncate(len - bytes, err)) return rc;
    desc = "cut " + std::to_string(bytes) + " bytes";
    return f.close(err);
}

}  // namespace

std::int64_t damage_row(const damage_req& d) {
    auto k = find_kind(d.kind);
    if (!k || k->tgt != target::row || d.args.empty()) return -1;
    return std::int64_t(std::strtoull(d.args[0].c_str(), nullptr, 10));
}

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
        if (pageno >= limit) {
            err = "damage " + label + ": page " + std::to_string(pageno) + " is not in the " +
                  (index ? "index" : "data") + " file (" + std::to_string(limit) + " pages)";
            return st_usage;
        }
        page_file f;
        if (auto rc = f.open(path, err)) return rc;
        vek::page pg;
        if (auto rc = f.read_page(pageno, pg, err)) return rc;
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
        if (k->tgt == target::row) c.rec = vek::record_offset(vek::slot_entry(pg.bytes, std::uint32_t(recoff)));
        std::string why;
        if (!k->fn(c)) {
            err = "damage " + label + ": " + err;
            return st_usage;
        }
        if (!c.keep_tail) reseal_tail(pg);
        if (auto rc = f.write_page(pageno, pg, err)) return rc;
        if (auto rc = f.close(err)) return rc;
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
    for (auto& k : kinds()) {
        std::string line = "  " + k.name;
        if (line.size() < 17) line.resize(17, ' ');
        else line += ' ';
        out += line + k.help + "\n";
    }
    return out;
}

}  // namespace vekgen
