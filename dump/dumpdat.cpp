// SPDX-License-Identifier: Apache-2.0
// Program run, output, page walk, table directory and description lookup, and
// the printers of control records, the table directory and descriptions.
#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <memory>
#include <unordered_set>

#include "vekdump.hpp"
#include "vekguard.hpp"

namespace vekdump {

using namespace vek;

namespace {

// Pending text is written at the end of every page, and within a page
// once it reaches this size.

// Page 0 and description pages are read with the standard geometry: slot
// directory at byte 70, record offsets counted from it, 4028 usable bytes.
constexpr std::size_t std_slot_dir = blk_offset;
constexpr std::uint32_t std_usable = 4028;

std::string_view reason_of(std::int16_t status) {
    return std::strerror(int(std::uint16_t(status) & 0x0FFF));
}

// True when a record of `len` bytes at slot directory offset `off` lies in
// the standard usable area and inside the page.
bool std_record_fits(std::uint32_t off, std::uint32_t len) {
    return off + len <= std_usable && fits(std_slot_dir + off, len, page_size);
}

// Reads page `n` into `buf`: true when the whole page was read, false at the
// end of the file. Positioning and read failures end the run with status 1.
bool read_page(dump_state& st, std::uint32_t n, std::uint8_t* buf) {
    st.fileoffset = page_offset(n);
    std::int16_t r = vek_chg_rw_ptr(st.dat, std::int64_t(st.fileoffset), nullptr);
    if (r != vek_ok) {
        report_failure(msg::err_position, st.datpath, reason_of(r));
        throw dump_stop{1};
    }
    std::uint16_t got = 0;
    r = vek_read_file(st.dat, buf, std::uint16_t(page_size), &got);
    if (r == vek_ok) return true;
    if (r == vek_short_read) return false;
    report_failure(msg::err_read, st.datpath, reason_of(r));
    throw dump_stop{1};
}

void separator(dump_state& st) {
    putout(st, "\n");
    putout(st, std::string_view("--------------------------------------------------------------------------------"));
    putout(st, "\n");
}

// "\n\t%12s %u" then "\n\n"
void datahead(dump_state& st, std::uint16_t slot_count) {
    putout(st, "\n\t");
    put_right(st, msg::slot_count, 12);
    putout(st, " ");
    put_u(st, slot_count);
    putout(st, "\n\n");
}

}  // namespace

void nextpage(dump_state& st) {
    st.status = 0;
    if (st.pageopt == 1 && st.datpage > st.finishpage) {
        st.status = -1;
        return;
    }
    if (!read_page(st, st.datpage, st.page.data())) st.status = -1;
}

void dumppage(dump_state& st) {
    ++st.pagecnt;
    separator(st);
    putout(st, "\n    ");
    putout(st, msg::data_file_page);
    putout(st, " ");
    put_i(st, std::int32_t(st.datpage));
    putout(st, "\n\n");

    const auto hdr = st.page.header();
    if (hdr.filetype != ft_data && hdr.filetype != ft_temp_data) {
        st.status = -1;
        return;
    }
    if (!fits(hdr.begoff, sizeof(dms_pagehdr), page_size)) {
        putout(st, msg::header_exceeds);
        return;
    }
    datahead(st, load_u16(st.page.bytes, hdr.begoff));
    dumprec(st);
}

namespace {

void banner(dump_state& st) {
    putout(st, std::string_view("================================================================================="));
    putout(st, "\n");
    putout(st, msg::title);
    putout(st, msg::vers);
    putout(st, "\n\t");
    put_right(st, msg::data_file, 30);
    putout(st, " ");
    putout(st, st.datfile);
    putout(st, "\n");
    if (st.pageopt == 1) {
        putout(st, "\t");
        put_right(st, msg::first_page, 30);
        putout(st, " ");
        put_i(st, std::int32_t(st.startpage));
        putout(st, "\n\t");
        put_right(st, msg::last_page, 30);
        putout(st, " ");
        put_i(st, std::int32_t(st.finishpage));
        putout(st, "\n");
    } else {
        putout(st, msg::allpg);
    }
    separator(st);
}

void close_files(dump_state& st) {
    if (st.dat_open) vek_close_file(st.dat);
    st.dat_open = false;
    if (st.dump) std::fclose(st.dump);
    st.dump = nullptr;
}

std::int16_t run(dump_state& st, int argc, char** argv) {
    if (answer_help_or_version(argc, argv)) return 0;
    if (std::int16_t r = dumpargs(st, argc, argv)) return r;
    if (std::int16_t r = refuse_wrong_files(st)) return r;

    // Both opens are attempted before either result is looked at.
    const std::int16_t dat_rc = vek_open_file(st.datpath.c_str(), &st.dat, of_open_existing, om_deny_none);
    st.dat_open = dat_rc == vek_ok;
    st.dump = vek_stream_open(st.dmppath.c_str(), "a");
    const int dump_errno = errno;
    if (!st.dat_open) {
        // A data file that became a directory or a FIFO after the check
        // above is refused by the open itself.
        if (!vek::say_if_not_regular(program, st.datpath)) report_failure(msg::err_open, st.datpath, reason_of(dat_rc));
        return 1;
    }
    if (!st.dump) {
        report_failure(msg::err_open, st.dmppath, std::strerror(dump_errno));
        return 1;
    }
    std::uint64_t size = 0;
    if (const std::int16_t r = vek_calc_filesize(st.dat, &size); r != vek_ok) {
        report_failure(msg::err_position, st.datpath, reason_of(r));
        return 1;
    }
    st.datpages = (size + page_size - 1) / page_size;

    banner(st);
    flush_out(st);
    tbldir(st);
    getdesc(st);
    walk_pages(st);
    // The two closing newlines are not checked.
    vek_stream_write(st.dump, "\n\n", 2);
    return 0;
}

// "\n\t\t\t    %s %u" + tail
void field_line(dump_state& st, std::string_view name, std::uint64_t v, std::string_view tail = "") {
    putout(st, "\n\t\t\t    ");
    putout(st, name);
    putout(st, " ");
    put_u(st, v);
    putout(st, tail);
}

// "\n\t\t\t\t%s = %u"
void length_line(dump_state& st, std::string_view name, std::uint64_t v) {
    putout(st, "\n\t\t\t\t");
    putout(st, name);
    putout(st, " = ");
    put_u(st, v);
}

std::string_view type_name(std::uint16_t type) {
    switch (type) {
        case ct_smallint: return "\n\t\t\t\tSmall Integer";
        case ct_integer: return "\n\t\t\t\tLong Integer";
        case ct_decimal: return "\n\t\t\t\tDecimal";
        case ct_float: return "\n\t\t\t\tFloating Point";
        case ct_char: return "\n\t\t\t\tFixed Length Character String";
        case ct_varchar: return "\n\t\t\t\tVariable Length Character String";
        case ct_longvarchar: return "\n\t\t\t\tLong Variable Length Character String";
        case ct_date: return "\n\t\t\t\tGregorian Date";
        case ct_time: return "\n\t\t\t\tTime (24-Hour Clock)";
        case ct_timestamp: return "\n\t\t\t\tTimestamp";
        case ct_graphic: return "\n\t\t\t\tFixed Length Graphic String";
        case ct_vargraphic: return "\n\t\t\t\tVariable Length Graphic String";
        case ct_longvargraphic: return "\n\t\t\t\tLong Variable Length Graphic String";
        default: return {};
    }
}

}  // namespace

// --- record printers helpers --------------------------------------------------

// "\n\t\t\t%s = %u\n" with "Record Length"
void record_length_line(dump_state& st, std::uint16_t len) {
    put_line(st, 32, [&](auto& w) {
        w.put("\n\t\t\t");
        w.put(msg::record_length);
        w.put(" = ");
        w.u(len);
        w.put("\n");
    });
}

// "\n\t\t\t%s %s\n" with "Record Type =" and the kind
void record_type_line(dump_state& st, std::string_view kind) {
    put_line(st, 24 + kind.size(), [&](auto& w) {
        w.put("\n\t\t\t");
        w.put(msg::record_type);
        w.put(" ");
        w.put(kind);
        w.put("\n");
    });
}

// "%s %lu  %s %u" with the label, the page and "Slot", the slot of `rid`
void put_location(dump_state& st, std::string_view label, std::uint32_t rid) {
    putout(st, label);
    putout(st, " ");
    put_u(st, rid_page(rid));
    putout(st, "  ");
    putout(st, msg::slot);
    putout(st, " ");
    put_u(st, rid_slot(rid));
}

// --- output ---------------------------------------------------------------------

void report_failure(std::string_view what, const std::string& name, std::string_view reason) {
    std::string line;
    line.append(msg::err_prefix).append(what).append(name).append(": ").append(reason).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void dump_text::grow(std::size_t n) {
    const std::size_t cap = std::max(len_ + n, 2 * cap_);
    std::unique_ptr<char[]> b(new char[cap]);
    std::memcpy(b.get(), buf_.get(), len_);
    buf_ = std::move(b);
    cap_ = cap;
}

void write_text(dump_state& st, const char* text, std::size_t n) {
    const std::int16_t r = vek_stream_write(st.dump, text, n);
    if (r == vek_ok) return;
    report_failure(msg::err_write, st.dmppath, r == vek_short_write ? msg::err_disk_full : reason_of(r));
    throw dump_stop{1};
}

void flush_out(dump_state& st) {
    // A page formatted ahead that reaches its share of text is left to the
    // program's own thread.
    if (st.probe) throw probe_stop{};
    if (st.out.empty()) return;
    // Emptied before the write, whose bytes it keeps: text whose write
    // failed is not written again.
    const std::size_t n = st.out.size();
    st.out.clear();
    write_text(st, st.out.data(), n);
}

// The leading zeros are pieces of their own, one each.
void put_z(dump_state& st, std::uint64_t v, int digits) {
    char buf[24];
    const int n = int(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
    const std::size_t zeros = std::size_t(n < digits ? digits - n : 0);
    if (room_before_flush(st, zeros + std::size_t(n))) {
        char* p = put_room(st, zeros + std::size_t(n));
        std::memset(p, '0', zeros);
        std::memcpy(p + zeros, buf, std::size_t(n));
        st.out.set_end(p + zeros + std::size_t(n));
        return;
    }
    for (std::size_t i = 0; i < zeros; ++i) putout(st, "0");
    putout(st, std::string_view(buf, std::size_t(n)));
}

// The leading blanks are pieces of their own, one each.
void put_right(dump_state& st, std::string_view s, std::size_t width) {
    for (std::size_t i = s.size(); i < width; ++i) putout(st, " ");
    putout(st, s);
}

// --- table directory and description lookup ----------------------------------------

void tbldir(dump_state& st) {
    st.status = 0;
    if (!read_page(st, 0, st.page.data())) {
        st.status = -1;
        return;
    }
    const auto& pg = st.page.bytes;
    const std::uint16_t off = load_u16(pg, slot_entry_offset(2));
    if (off == slot_free || off > std_usable) {
        st.tdir = 0;
        return;
    }
    const std::size_t rec = std_slot_dir + off;
    if (!std_record_fits(off, tdir_rec_length) || load<dms_rechdr>(pg, rec).rec_length != tdir_rec_length) {
        st.tdir = 0;
        return;
    }
    std::memcpy(st.dirbuf.data(), pg.data() + rec + sizeof(dms_rechdr), st.dirbuf.size());
}

void getdesc(dump_state& st) {
    // A lookup reads the file and changes what the pages after it print.
    if (st.probe) throw probe_stop{};
    ++st.lookups;
    st.tdesc = 0;
    if (st.tdir != 1) return;
    // The directory holds 16 pointers: a higher token has no description.
    if (st.dtoken >= 16) return;
    std::uint32_t rid = load_u32(st.dirbuf, tdir_body::recid + 4 * std::size_t(st.dtoken));
    st.status = 0;
    // A chain of pointer records that comes back to a record already visited,
    // or that is longer than the file has pages, ends the lookup.
    std::unordered_set<std::uint32_t> visited;
    std::uint64_t hops = 0;
    auto& pg = st.descrec.bytes;
    for (;;) {
        if (!visited.insert(rid).second) return;
        if (!read_page(st, rid_page(rid), pg.data())) {
            st.status = -1;
            return;
        }
        const std::uint16_t off = load_u16(pg, slot_entry_offset(rid_slot(rid)));
        // A pointer record and a description's fixed part are both 8 bytes.
        static_assert(sizeof(dms_tdesc_rec) == pointer_rec_length);
        if (off == slot_free || off >= std_usable || !std_record_fits(off, sizeof(dms_tdesc_rec))) return;
        const std::size_t rec = std_slot_dir + off;
        const dms_rechdr head = load<dms_rechdr>(pg, rec);
        if (head.rec_type == rt_pointer) {
            if (++hops > st.datpages) return;
            rid = load_u32(pg, rec + sizeof(dms_rechdr));  // the record identifier follows the header
            continue;
        }
        const std::size_t body = rec + sizeof(dms_rechdr);
        const std::uint8_t numcols = pg[body + tdesc_body::numcols];
        if (head.rec_length != tdesc_rec_length(numcols) || !std_record_fits(off, head.rec_length)) return;
        st.tdesc = 1;
        const cbytes desc = cbytes(pg).subspan(body, head.rec_length - sizeof(dms_rechdr));
        st.descbody.assign(desc.begin(), desc.end());
        st.columns = plan_columns(desc);
        return;
    }
}

std::string column_heading(unsigned n, std::uint16_t type) {
    std::string h = "\n\t\t\t    ";
    h.append(msg::column).append(" ").append(std::to_string(n)).append(":");
    if (const std::string_view tn = type_name(type); !tn.empty()) return h.append(tn);
    return h.append("\n\t\t\t\t").append(msg::unsupported).append(" (").append(std::to_string(type)).append(")");
}


// --- printers ----------------------------------------------------------------------

void print_control(dump_state& st, cbytes rec, std::uint32_t slot) {
    record_length_line(st, std::uint16_t(rec.size()));
    if (st.datpage == 0 && slot == 0) {
        record_type_line(st, msg::dfh_rec);
        constexpr std::size_t page_count = offsetof(dms_dfh_rec, page_count);
        if (!fits(page_count, sizeof(std::uint32_t), rec.size())) {
            putout(st, msg::data_exceeds);
            return;
        }
        putout(st, "\n\t\t\t    ");
        putout(st, msg::page_count);
        putout(st, " ");
        put_u(st, load_u32(rec, page_count));
    } else if ((st.datpage == 0 && slot == 1) || (st.datpage != 0 && slot == 0)) {
        record_type_line(st, msg::fscr_rec);
    } else {
        record_type_line(st, msg::unknown_ctl);
    }
}

void print_directory(dump_state& st, cbytes rec) {
    if (rec.size() != tdir_rec_length) {
        putout(st, msg::invalid_length);
        return;
    }
    const cbytes body = rec.subspan(sizeof(dms_rechdr));
    record_length_line(st, tdir_rec_length);
    record_type_line(st, msg::tdir_rec);
    const std::uint8_t count = body[tdir_body::count];
    field_line(st, msg::tables, count);
    if (load_u16(body, tdir_body::metaflg) == 1) {
        field_line(st, msg::meta_token, load_u32(body, tdir_body::metatok));
    } else {
        putout(st, "\n\t\t\t    ");
        putout(st, msg::meta_none);
    }
    // Only 16 pointers are held; a larger count prints those 16.
    for (unsigned t = 0; t < count && t < 16; ++t) {
        const std::uint32_t rid = load_u32(body, tdir_body::recid + 4 * std::size_t(t));
        putout(st, "\n\t\t\t    ");
        putout(st, msg::desc_pointers);
        putout(st, "\n\t\t\t\t");
        putout(st, msg::table_token);
        putout(st, " ");
        put_u(st, t);
        putout(st, " ");
        put_location(st, msg::descriptor_page, rid);
    }
}

void print_description(dump_state& st, cbytes rec) {
    const cbytes body = rec.subspan(sizeof(dms_rechdr));
    const std::uint8_t numcols = body[tdesc_body::numcols];
    if (rec.size() != tdesc_rec_length(numcols)) {
        putout(st, msg::invalid_length);
        return;
    }
    record_length_line(st, std::uint16_t(rec.size()));
    record_type_line(st, msg::tdesc_rec);
    field_line(st, msg::table_token_eq, body[tdesc_body::ttoken], "\n");
    field_line(st, msg::num_columns, numcols, "\n");
    // The record's length is that of its column count: every entry lies in it.
    unsigned n = 0;
    for (const column_layout& c : description_columns(body)) {
        const col_desc& d = c.desc;
        putout(st, column_heading(++n, d.type));
        if (d.type == ct_graphic || d.type == ct_vargraphic || d.type == ct_longvargraphic) continue;
        if (d.type == ct_decimal) {
            length_line(st, msg::precision, d.length.dlen().m);
            length_line(st, msg::scale, d.length.dlen().n);
        } else {
            length_line(st, d.type == ct_varchar ? msg::max_length : msg::length, std::uint16_t(d.length.clen()));
        }
        putout(st, d.nullable == col_nullable ? msg::allows_nulls : msg::prohibits_nulls);
    }
}

}  // namespace vekdump

std::int16_t vekdump_run(int argc, char** argv) {
    using namespace vekdump;
    auto st = std::make_unique<dump_state>();
    std::int16_t status = 0;
    try {
        status = run(*st, argc, argv);
    } catch (const dump_stop& stop) {
        // A failed read or positioning keeps the dump written so far; a failed
        // write has nothing more to keep.
        try {
            flush_out(*st);
        } catch (const dump_stop&) {
        }
        status = stop.status;
    }
    close_files(*st);
    return status;
}
