// SPDX-License-Identifier: Apache-2.0
// The facts of `vekrecover info` as one JSON document, field by field as
// docs/vekrecover.md gives them. Column and key part positions count from 1.
#include "info.hpp"
#include "vekguard.hpp"

namespace vekrecover {

using namespace vek;
using json = nlohmann::ordered_json;

namespace {

// Turns the gathered facts into one JSON document whose keys keep the order in which they are
// assigned. info_json calls one builder per section; each reads the same constant info_facts and
// returns its own value, so the builders share no state and could run in another order. What could
// not be read is told by flags such as "readable" and "found", with the details either null or
// left out, so those flags are to be tested first. f.names runs parallel to the described columns
// and f.placements to the indexes, and both are indexed without a check.
json text_or_null(const std::string& s) { return s.empty() ? json(nullptr) : json(s); }

json strings(const std::vector<std::string>& v) {
    // Starting from an explicit array keeps an empty list as []; a default json that nothing is
    // pushed to would come out as null.
    json a = json::array();
    for (const auto& s : v) a.push_back(s);
    return a;
}

// These words are keys under "states" and values in the legend of the page map, so changing one
// changes the document for whoever parses it.
const char* state_name(page_state s) {
    switch (s) {
        case page_state::listed: return "listed";
        case page_state::partial: return "partial";
        case page_state::header_wrong: return "header_wrong";
        case page_state::tail_torn: return "tail_torn";
        case page_state::layout_bad: return "layout_bad";
        case page_state::control: return "control";
        case page_state::empty: return "empty";
        case page_state::sound: return "sound";
    }
    // Reached only by a value outside the cases above; a new page_state needs its own case or it
    // shows as "?".
    return "?";
}

const char* kind_name(storage_kind k) {
    return k == storage_kind::data ? "data" : k == storage_kind::index ? "index" : "unknown";
}

const char* basis_name(placement_basis b) {
    switch (b) {
        case placement_basis::schema: return "schema";
        case placement_basis::only_match: return "only_match";
        case placement_basis::identifier: return "identifier";
        case placement_basis::first_candidate: return "first_candidate";
        case placement_basis::none: return "none";
    }
    return "none";
}

// The descriptor fields shared by a column and a key part. The descriptor
// is copied first: its packed fields must not be bound to references.
void descriptor(json& j, const col_desc& packed) {
    const col_desc d = packed;
    // The copy d is still packed, and assigning to a json value binds its argument to a reference,
    // so the two fields that are stored as they are go through plain integers first.
    const std::uint16_t type = d.type, nullable = d.nullable;
    // A code that is_known_type refuses gives a null "type", while "type_code" still carries the
    // raw number.
    j["type"] = is_known_type(d.type) ? json(column_type_name(d.type)) : json(nullptr);
    j["type_code"] = type;
    // A decimal's length field holds two numbers, read through dlen(); for every other type it is
    // one number, read through clen(), and "scale" is null.
    if (d.type == ct_decimal) {
        j["length"] = d.length.dlen().m;
        j["scale"] = d.length.dlen().n;
    } else {
        j["length"] = d.length.clen();
        j["scale"] = nullptr;
    }
    // Only the two defined codes become true or false. Anything else is null here, and
    // "nullable_code" shows what was really stored.
    j["nullable"] = nullable == col_nullable ? json(true) : nullable == col_not_nullable ? json(false) : json(nullptr);
    j["nullable_code"] = nullable;
}

// Gives an array of objects and not one object, because object keys in JSON are strings and the
// counted values are to stay numbers. With key "token", the entry 5 -> 12 becomes {"token": 5,
// "pages": 12}.
template <class Map>
json counts(const Map& m, const char* key) {
    json a = json::array();
    for (const auto& [v, n] : m) a.push_back({{key, v}, {"pages", n}});
    return a;
}

json data_file(const info_facts& f) {
    const survey& s = f.pages;
    json j;
    j["name"] = f.request.datfile;
    j["readable"] = f.dat_opened && s.opened;
    // The earliest failure wins: the error of opening the file, then that of starting the survey.
    // A survey that opened and ended partway is told under "survey_stopped" instead, so this stays
    // null for it.
    j["error"] = text_or_null(!f.dat_opened ? f.dat_error : !s.opened ? s.error : std::string());
    j["structure"] = kind_name(f.kind);
    j["token_from_name"] = f.name_token ? json(*f.name_token) : json(nullptr);
    // An unreadable file yields just the five keys above; the sizes and counts are left out, not
    // written as zeros.
    if (!f.dat_opened || !s.opened) return j;
    j["size"] = s.file_size;
    j["whole_pages"] = s.whole_pages;
    j["partial_bytes"] = s.partial_bytes;
    j["ends_on_page_boundary"] = s.partial_bytes == 0;
    j["tokens"] = counts(s.tokens, "token");
    j["revisions"] = counts(s.revisions, "revision");
    j["tails"] = {{"lsn", s.lsn_tails}, {"checksum", s.checksum_tails}};
    j["signatures"] = counts(s.signatures, "signature");
    j["signature_to_give"] = signature_to_give(s);
    j["scan_flags_to_give"] = scan_flags_to_give(s);
    j["rows"] = s.rows;
    j["free_space"] = s.free_space;
    json faults = json::array();
    for (const auto& [why, n] : s.faults) faults.push_back({{"fault", why}, {"pages", n}});
    j["faults"] = faults;
    j["listed_outside"] = s.listed_outside;
    j["survey_stopped"] = text_or_null(s.error);
    // The name passes through shell_word so that the line can be pasted into a shell. infotext.cpp
    // builds the same command on its own, so a change here belongs there too.
    j["vekscan_command"] = "vekscan " + shell_word(f.request.datfile) + " scan.rpt " +
                           std::to_string(signature_to_give(s)) + " " + std::to_string(scan_flags_to_give(s));
    return j;
}

json table(const info_facts& f) {
    const table_facts& t = f.table;
    json j;
    j["page0_readable"] = t.page0_read;
    j["page0_error"] = text_or_null(t.page0_read ? std::string() : t.page0_error);
    j["page0_control_records"] = t.page0_control;
    j["data_file_header"] = t.has_dfh ? json{{"page_count", t.dfh_page_count}} : json(nullptr);
    const directory_facts& d = t.dir;
    json dir;
    dir["found"] = d.found;
    dir["error"] = text_or_null(d.error);
    dir["record_length"] = d.found ? json(d.rec_length) : json(nullptr);
    dir["count"] = d.has_count ? json(d.count) : json(nullptr);
    // A directory record can be long enough for the count and still end before these two fields,
    // hence separate flags. Null keeps "not there" apart from a stored 0.
    dir["metaflg"] = d.has_meta ? json(d.metaflg) : json(nullptr);
    dir["metatok"] = d.has_meta ? json(d.metatok) : json(nullptr);
    dir["recid"] = d.recid;
    j["directory"] = dir;
    const description_facts& desc = t.desc;
    json ds;
    ds["found"] = desc.found;
    ds["error"] = text_or_null(desc.error);
    ds["default_place"] = desc.default_place;
    ds["chain"] = desc.chain;
    // Where the description lies and what its record says appear only when it was found; "notes"
    // and "columns" are written either way, as empty arrays when there is nothing in them.
    if (desc.found) {
        ds["page"] = desc.page;
        ds["slot"] = desc.slot;
        ds["record_type"] = desc.rec_type;
        ds["record_length"] = desc.rec_length;
        ds["body_type"] = desc.body_type;
        ds["table_token"] = desc.ttoken;
        ds["numcols"] = desc.numcols;
    }
    ds["notes"] = strings(desc.notes);
    json cols = json::array();
    for (std::size_t i = 0; i < desc.columns.size(); ++i) {
        json c;
        c["position"] = i + 1;
        // Needs one name for each described column, in the same order.
        c["name"] = f.names[i];
        descriptor(c, desc.columns[i].desc);
        c["offset"] = desc.columns[i].described_offset;
        cols.push_back(c);
    }
    ds["columns"] = cols;
    j["description"] = ds;
    return j;
}

json schema(const info_facts& f) {
    const schema_check& s = f.schema;
    // A null section means no schema was asked for; a schema that was given but could not be used
    // gives an object with "readable" or "error" set.
    if (!s.given) return nullptr;
    json j;
    j["file"] = s.file;
    j["readable"] = s.read;
    j["error"] = text_or_null(s.error);
    j["matches"] = s.matches;
    j["mismatches"] = strings(s.mismatches);
    json cols = json::array(), keys = json::array();
    for (const auto& c : s.text.columns) cols.push_back(c.name);
    for (const auto& k : s.text.keys) {
        json names = json::array();
        // A key stores its columns as positions from 0 in the schema's column list, and the
        // document shows names: {0, 2} over id, name, code gives ["id", "code"].
        for (const int c : k.columns) names.push_back(s.text.columns[std::size_t(c)].name);
        keys.push_back({{"iid", k.iid}, {"columns", names}});
    }
    j["columns"] = cols;
    j["keys"] = keys;
    return j;
}

// The column numbers in part_placement count from 0 and are negative for none, while the document
// counts from 1. So 0 is a real column and comes out as 1, and -1 comes out as null.
json key_part(const SQLI_KEYPART& kp, std::size_t k, const part_placement& p) {
    json j;
    j["part"] = k + 1;
    j["identifier"] = unsigned(kp.keyptid);
    descriptor(j, kp.keyp);
    // Only 0 and 1 have a word. Another value gives null, with the raw number in "order_code".
    j["order"] = kp.order == 0 ? json("ascending") : kp.order == 1 ? json("descending") : json(nullptr);
    j["order_code"] = unsigned(kp.order);
    json cand = json::array();
    for (const int c : p.candidates) cand.push_back(c + 1);
    j["candidates"] = cand;
    j["named_column"] = p.named >= 0 ? json(p.named + 1) : json(nullptr);
    j["column"] = p.column >= 0 ? json(p.column + 1) : json(nullptr);
    j["name"] = p.name;
    j["placement"] = basis_name(p.basis);
    j["certain"] = p.certain();
    return j;
}

json index_file(const info_facts& f) {
    const index_file_facts& x = f.index;
    json j;
    j["name"] = f.inx_name;
    j["named"] = f.inx_named;
    j["exists"] = x.exists;
    j["readable"] = x.opened;
    j["error"] = text_or_null(x.error);
    // When the directory says there is no meta index, this overrides whatever the index file facts
    // hold: the root page becomes null and the error is the fixed sentence below.
    const bool no_meta = f.table.dir.has_meta && f.table.dir.metatok == no_meta_index;
    if (x.opened) {
        j["size"] = x.size;
        j["whole_pages"] = x.size / page_size;
        j["ends_on_page_boundary"] = x.size % page_size == 0;
    }
    json meta;
    meta["named_by_directory"] = !no_meta && x.meta_from_directory;
    meta["root_page"] = no_meta || !x.opened ? json(nullptr) : json(x.meta_root);
    meta["readable"] = x.meta_read;
    meta["error"] = text_or_null(no_meta ? std::string("the table directory names no meta index") : x.meta_error);
    meta["notes"] = strings(x.meta_notes);
    j["meta_index"] = meta;
    json ixs = json::array();
    for (std::size_t i = 0; i < x.indexes.size(); ++i) {
        const index_facts& ix = x.indexes[i];
        // The placements must line up with the indexes, and p.parts with ix.parts; a mismatch
        // would read past the end.
        const index_placement& p = f.placements[i];
        json e;
        e["iid"] = ix.iid;
        e["table_token"] = ix.table_token;
        e["root_page"] = ix.root_page;
        e["root_readable"] = ix.root_read;
        e["error"] = text_or_null(ix.error);
        // These fields come from the root page, so they are left out when it could not be read.
        // The other keys of the entry are written regardless.
        if (ix.root_read) {
            e["unique"] = ix.is_unique();
            e["index_type"] = ix.unique;
            e["numkeys"] = ix.numkeys;
            // tree_lvl counts from 0, so an index with tree_lvl 0 has 1 level.
            e["levels"] = ix.tree_lvl + 1;
        }
        e["notes"] = strings(ix.notes);
        json parts = json::array();
        for (std::size_t k = 0; k < ix.parts.size(); ++k) parts.push_back(key_part(ix.parts[k], k, p.parts[k]));
        e["key_parts"] = parts;
        e["schema_key"] = p.schema_key;
        e["schema_key_matches"] = p.schema_key_matches;
        e["schema_notes"] = strings(p.schema_notes);
        e["vekrebuild_command"] = text_or_null(p.rebuild_command);
        e["vekrebuild_notes"] = strings(p.rebuild_notes);
        ixs.push_back(e);
    }
    j["indexes"] = ixs;
    j["schema_keys_without_index"] = f.schema_only_keys;
    return j;
}

json beside(const info_facts& f) {
    const dep_facts& d = f.dep;
    json j;
    j["name"] = d.name;
    j["exists"] = d.exists;
    j["readable"] = d.read;
    j["error"] = text_or_null(d.error);
    j["size"] = d.read ? json(d.size) : json(nullptr);
    j["count"] = d.read ? json(d.count) : json(nullptr);
    j["pages"] = d.pages;
    j["notes"] = strings(d.notes);
    return j;
}

json page_map(const info_facts& f) {
    if (!f.pages.opened) return nullptr;
    json j;
    std::map<page_state, std::uint64_t> n;
    std::string map;
    for (const page_state s : f.pages.states) {
        ++n[s];
        // The map gets one symbol per page, so the character at place i belongs to page i. That
        // holds only while legend() lists each state exactly once: a missing state would shift all
        // later symbols.
        for (const state_legend& l : legend())
            if (l.state == s) map += l.symbol;
    }
    json counts_by_state = json::object(), leg = json::array();
    for (const state_legend& l : legend()) {
        // Indexing n creates a 0 for a state no page has, so each state of the legend gets a
        // count.
        counts_by_state[state_name(l.state)] = n[l.state];
        // The symbol is made a one-character string because a plain char would be stored as a
        // number.
        leg.push_back({{"state", state_name(l.state)}, {"symbol", std::string(1, l.symbol)}, {"words", l.words}});
    }
    j["pages"] = f.pages.states.size();
    j["states"] = counts_by_state;
    j["map"] = map;
    j["legend"] = leg;
    return j;
}

}  // namespace

json info_json(const info_facts& f) {
    json j;
    j["version"] = info_json_version;
    j["suite_version"] = suite_version;
    j["command"] = "info";
    j["data_file"] = data_file(f);
    j["table"] = table(f);
    j["schema"] = schema(f);
    j["index_file"] = index_file(f);
    j["damaged_page_list"] = beside(f);
    const file_presence& e = f.eix;
    // The size is given only for a regular file; for anything else of that name it is null.
    j["renamed_index"] = {{"name", e.name}, {"exists", e.exists}, {"regular", e.regular},
                          {"size", e.exists && e.regular ? json(e.size) : json(nullptr)}};
    j["page_map"] = page_map(f);
    // Null means no picture was asked for, which differs from "written": false, where one was
    // asked for and "error" may say why it is not there.
    j["picture"] = f.request.map.empty()
                       ? json(nullptr)
                       : json{{"file", f.request.map}, {"written", f.map_written}, {"error", text_or_null(f.map_error)}};
    j["failures"] = strings(f.failures);
    return j;
}

}  // namespace vekrecover
