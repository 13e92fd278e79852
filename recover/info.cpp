// SPDX-License-Identifier: Apache-2.0
#include "info.hpp"

#include <unistd.h>

#include <cstdio>

#include "vekguard.hpp"

namespace vekrecover {

using namespace vek;

namespace {

constexpr const char* program_name = "vekrecover";

// What the first two pages of the data file say it is; unknown when page 0
// cannot be read.
storage_kind kind_of(page_reader& dat) {
    page pg0, pg1;
    std::string why;
    if (!dat.read(0, pg0, why)) return storage_kind::unknown;
    const bool second = dat.read(1, pg1, why);
    return classify_storage(cbytes(pg0.bytes), second ? cbytes(pg1.bytes) : cbytes());
}

// The survey's progress on a terminal: one line, rewritten in place.
void show_progress(std::uint64_t done, std::uint64_t total) {
    std::fprintf(stderr, "\r%s: surveyed %llu of %llu pages", program_name, static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(total));
    std::fflush(stderr);
}

}  // namespace

std::uint32_t signature_to_give(const survey& s) {
    std::uint32_t best = 0;
    std::uint64_t most = 0;
    for (const auto& [sig, pages] : s.signatures)
        if (pages > most) best = sig, most = pages;
    return best;
}

unsigned scan_flags_to_give(const survey& s) {
    std::uint64_t standard = 0, alternative = 0;
    for (const auto& [rev, pages] : s.revisions) {
        if (rev == revnum_standard) standard = pages;
        if (rev == revnum_alternative) alternative = pages;
    }
    return alternative > standard ? 8 : 0;
}

info_facts gather_info(const info_request& r) {
    info_facts f;
    f.request = r;
    f.name_token = token_of_name(r.datfile);

    f.dep = read_dep(sibling_name(r.datfile, "DEP"));
    if (f.dep.exists && !f.dep.read) f.failures.push_back(f.dep.error);
    f.eix = look_at(sibling_name(r.datfile, "EIX"));

    page_reader dat;
    f.dat_opened = dat.open(r.datfile, f.dat_error);
    if (f.dat_opened) {
        f.kind = kind_of(dat);
        survey_request want;
        want.token = f.name_token;
        want.listed = f.dep.pages;
        if (isatty(2)) want.progress = show_progress;
        f.pages = survey_data_file(r.datfile, want);
        if (want.progress) std::fputs("\r\033[K", stderr);
        if (!f.pages.opened) f.failures.push_back(f.pages.error);
        f.table = read_table_facts(dat);
    } else {
        f.failures.push_back(f.dat_error);
        f.table.page0_error = "the data file cannot be read";
    }

    if (!r.schema.empty()) {
        f.schema = check_schema(r.schema, f.table.desc);
        if (!f.schema.read) f.failures.push_back(f.schema.error);
    }
    f.names = column_names(f.table.desc, f.schema);

    // The meta index is where the table directory says; without a directory,
    // where it lies by default.
    f.inx_named = !r.inxfile.empty();
    f.inx_name = f.inx_named ? r.inxfile : sibling_name(r.datfile, "INX");
    const directory_facts& dir = f.table.dir;
    std::optional<std::uint32_t> meta;
    if (dir.has_meta) meta = dir.metatok;
    const bool no_meta = dir.has_meta && dir.metatok == no_meta_index;
    if (!no_meta) {
        f.index = read_index_facts(f.inx_name, meta);
        // A missing index beside the data file is a fact; one named, or one
        // there that cannot be read, is a file that could not be read.
        if (!f.index.opened && (f.inx_named || f.index.exists)) f.failures.push_back(f.index.error);
    } else {
        f.index.name = f.inx_name;
        f.index.exists = vek_probe(f.inx_name.c_str()).exists;
    }
    for (const index_facts& x : f.index.indexes)
        f.placements.push_back(place_index(x, f.table.desc, f.names, f.schema, r.datfile));
    f.schema_only_keys = schema_keys_without_index(f.schema, f.index);

    if (!r.map.empty()) {
        if (!f.pages.opened) {
            f.map_error = "the data file could not be read: no picture was written";
        } else if (write_map_picture(r.map, f.pages.states, r.datfile, f.map_error)) {
            f.map_written = true;
        }
        if (!f.map_written) f.failures.push_back(f.map_error);
    }
    return f;
}

std::string picture_refusal(const info_request& r) {
    const std::string inx = r.inxfile.empty() ? sibling_name(r.datfile, "INX") : r.inxfile;
    const run_file files[] = {{r.datfile, "the data file"},
                              {inx, "the index file"},
                              {sibling_name(r.datfile, "DEP"), "the damaged-page list"},
                              {sibling_name(r.datfile, "EIX"), "the renamed index file"},
                              {r.schema, "the schema"}};
    return output_refusal(r.map, std::span(files, r.schema.empty() ? 4 : 5));
}

int run_info(const info_request& r) {
    // The picture is the only file info writes: never one of the table's.
    if (!r.map.empty())
        if (const std::string why = picture_refusal(r); !why.empty()) {
            say(program_name, "the picture " + r.map + " is refused: " + why + "; nothing was read");
            return info_usage;
        }
    const info_facts f = gather_info(r);
    // Names come from the command line and the schema as they are: bytes
    // that are no UTF-8 are replaced in the JSON rather than refused.
    const std::string out =
        r.json ? info_json(f).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n"
               : info_text(f);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    for (const std::string& line : f.failures) say(program_name, line);
    return f.failures.empty() ? info_ok : info_unreadable;
}

}  // namespace vekrecover
