// SPDX-License-Identifier: Apache-2.0
// The command line, the run, the page walk with its three page loaders and
// their caches, and the per-page dispatcher.
#include <cstring>
#include <memory>
#include <string>

#include "vekcxmsg.hpp"
#include "vekguard.hpp"
#include "vekidxverify.hpp"
#include "vekrros2.hpp"

namespace vekcx {

using namespace vek;

namespace {

constexpr std::size_t node_hdr_size = sizeof(SQLI_NODEHDR);

// The outcome of a page read with status `rc`: a failed read has its error
// line `emsg` written as a report entry of its own.
std::int16_t page_outcome(cx_files& f, std::int16_t rc, const char* emsg) {
    if (rc == -1) return rc_end;
    if (rc != 0) {
        vekchx_putout(f, emsg);
        return rc_fault;
    }
    return rc_ok;
}

std::int16_t load_page(cx_files& f, page& pg, std::uint32_t pagenum, char read_type) {
    char emsg[emsg_size] = {};
    if (f.probe_fd >= 0) {
        // A probe reads the page by its place; a page not read whole is a
        // fault the run reports (which one is the run's to say).
        std::size_t got = 0;
        const bool whole = vek_read_at(f.probe_fd, page_offset(pagenum), pg.data(), page_size, &got) == vek_ok;
        return page_outcome(f, whole ? 0 : -2, emsg);
    }
    return page_outcome(f, vekchdx_read_pg(f.index, pg.data(), pagenum, read_type, emsg), emsg);
}

// Opens the index file for reading, only when it is a regular file; says on
// standard error why another kind of file is refused.
std::FILE* open_index_file(const char* name) {
    std::FILE* f = vek_stream_open_storage(name, "rb");
    if (!f) say_if_not_regular(msg::program, name);
    return f;
}

}  // namespace

bool vekcxarg(int argcount, char** argvalue, std::uint16_t& filetoken, char* idxfile, char* msgfile) {
    if (argcount != 3) return false;
    if (std::strlen(argvalue[1]) >= idxfile_size || std::strlen(argvalue[2]) >= msgfile_size) return false;
    std::strcpy(idxfile, argvalue[1]);
    std::strcpy(msgfile, argvalue[2]);
    filetoken = vek::vekchdx_file_token(idxfile);
    return true;
}

std::int16_t vekcxfpg(cx_files& f, page& map, std::uint32_t idxpage, std::uint32_t& mapn) {
    const std::uint32_t want = std::uint32_t(fpm_page_of(idxpage));
    if (want == mapn) return rc_ok;
    mapn = want;
    const std::int16_t rc = load_page(f, map, want, rt_index_page);
    if (rc != rc_ok) mapn = no_map_page;  // the buffer holds no map now
    return rc;
}

std::int16_t vekcxnpg(cx_files& f, walk_pages& walk, const page*& pg, std::uint32_t idxpage) {
    char emsg[emsg_size] = {};
    const std::int16_t rc = vekchdx_walk_pg(f.index, walk, pg, idxpage, rt_index_walk, emsg);
    return page_outcome(f, rc, emsg);
}

std::int16_t vekcxrpg(cx_files& f, const SQLI_NODEHDR& node, page& rootpg, std::uint32_t& itoken) {
    const std::uint32_t want = node.index_token();
    if (want == itoken) return rc_ok;
    itoken = want;
    const std::int16_t rc = load_page(f, rootpg, want, rt_index_page);
    if (rc != rc_ok) itoken = no_root_page;
    return rc;
}

std::int16_t vekcxcpg(cx_run& r) {
    // Free pages are not checked.
    if (!vekchx_chk_used_pg(r.freepg, r.idxpage)) return rc_ok;

    const page& pg = *r.page;
    const bps_header hdr = pg.header();
    if (std::int16_t rc = vekcxbps(r.f, pg, hdr, r.idxpage, r.filetoken)) return rc;

    // begoff is 50 from here on.
    const cbytes b(pg.bytes);
    if (is_fpm_page(r.idxpage)) return vekcxcfm(r.f, pg, load<SQLI_FRPGMAP>(b, hdr.begoff), r.idxpage);

    const auto node = load<SQLI_NODEHDR>(b, hdr.begoff);
    if (std::int16_t rc = vekcxcnh(r.f, pg, r.leafmaps, node, r.idxpage)) return rc;

    std::int32_t free_sp = std::int32_t(hdr.datlen) - std::int32_t(node_hdr_size);
    const std::size_t rv_off = std::size_t(hdr.begoff) + node_hdr_size;
    root_vector_ref rv{&pg, rv_off};
    std::size_t dir_off = rv_off;
    if (node.node_type & nt_root_bit) {
        if (std::int16_t rc = vekcxcrt(r.f, pg, r.leafmaps, rv_off, node, r.idxpage)) return rc;
        const std::uint16_t rv_len = rv.fixed().hdr.length;  // 32 to 152 after the check
        dir_off += rv_len;
        free_sp -= rv_len;
    } else {
        if (std::int16_t rc = vekcxrpg(r.f, node, r.rootpg, r.itoken)) return rc;
        rv = root_vector_ref{&r.rootpg, rv_off};
    }

    if (std::int16_t rc = vekcxcdr(r.f, pg, dir_off, r.idxpage, rv.fixed().minkey)) return rc;
    return vekcxcrc(r.f, pg, node, rv, dir_off, r.idxpage, free_sp);
}

void walk_page(cx_run& r) {
    if ((r.status = vekcxfpg(r.f, r.freepg, r.idxpage, r.freepgn)) != rc_ok) return;
    if ((r.status = vekcxnpg(r.f, r.walk, r.page, r.idxpage)) != rc_ok) return;
    r.status = vekcxcpg(r);
    ++r.pagecnt;
    ++r.idxpage;
}

bool probe_page(cx_run& p, std::uint32_t idxpage, const page& pg) {
    p.f.reported = false;
    p.idxpage = idxpage;
    p.page = &pg;
    if (vekcxfpg(p.f, p.freepg, idxpage, p.freepgn) != rc_ok) return false;
    return vekcxcpg(p) == rc_ok && !p.f.reported;
}

std::int16_t run(int argc, char** argv) {
    auto state = std::make_unique<cx_run>();
    cx_run& r = *state;

    static constexpr program_help help{msg::program, msg::usage, msg::description};
    if (answer_help_or_version(argc, argv, help)) return rc_ok;
    if (!vekcxarg(argc, argv, r.filetoken, r.f.idxfile, r.msgfile)) {
        std::fputs(msg::usage, stderr);
        return rc_files;
    }
    // The report is none of the run's files and no storage file: a report
    // named in place of the index, or of the name it is renamed to, would be
    // appended to it.
    const run_file files[] = {{r.f.idxfile, "the index file"}, {eix_name(r.f.idxfile), "the renamed index file"}};
    if (refuse_output(msg::program, "report", r.msgfile, files)) return rc_files;

    r.f.msg = vek_stream_open(r.msgfile, "a");
    if (!r.f.msg) return rc_files;

    r.f.index = open_index_file(r.f.idxfile);
    if (!r.f.index) {
        // The index file was not opened, so a failed write must not rename it.
        char line[96];
        std::snprintf(line, sizeof line, "\n  %s\n\n\n", msg::open_error);
        vekchx_puttitle(r.f, rt_index_page);
        put_text(r.f, line, rt_index_page);
        r.rename = 'D';
        r.status = rc_fault;
    }

    if (r.f.index) walk_index(r);

    if (r.status == rc_fault && r.f.index) {
        char line[96];
        std::snprintf(line, sizeof line, "\n\n  %s", msg::summary);
        put_text(r.f, line);
        std::snprintf(line, sizeof line, "\n  %s  %lu", msg::pages_inspected, static_cast<unsigned long>(r.pagecnt));
        put_text(r.f, line);
    }

    if (r.f.index) {
        const int closed = std::fclose(r.f.index);
        r.f.index = nullptr;
        if (closed != 0) {
            char line[96];
            std::snprintf(line, sizeof line, "\n\n  %s\n\n\n", msg::close_error);
            put_text(r.f, line);
            r.status = rc_fault;
        }
    }

    if (r.status == rc_fault && r.rename == 'E')
        vekchx_rnm(r.f.index, r.f.msg, r.f.idxfile, rt_index_walk, 'E');
    else if (r.status == rc_end)
        r.status = rc_ok;

    const int closed = std::fclose(r.f.msg);
    r.f.msg = nullptr;
    if (closed != 0) r.status = rc_files;
    return r.status;
}

}  // namespace vekcx

std::int16_t vekidxverify_run(int argc, char** argv) { return vekcx::run(argc, argv); }
