// SPDX-License-Identifier: Apache-2.0
#include "indexfacts.hpp"

#include <algorithm>

#include "format/filekind.hpp"

namespace vekrecover {

using namespace vek;

namespace {

// Nothing of a key directory or key record is read past this byte, the
// bound the reconstructor reads the meta index with.
constexpr std::size_t key_area_end = key_rec_end_limit;  // 4090
constexpr std::size_t leaf_dir_offset = rootvctr_offset;  // a page without a root vector
constexpr std::uint32_t default_meta_root = 1;

std::string page_text(std::uint64_t n) { return "page " + std::to_string(n); }

// A root page's node header and root vector; false with the reason when
// the page is no index root. A root vector of a length the format does not
// allow is still read, as the reconstructor reads it, with a note.
bool read_root(page_reader& inx, std::uint32_t n, page& pg, SQLI_NODEHDR& node, SQLI_ROOTVCTR& rv, std::string& why,
               std::vector<std::string>& notes) {
    if (!inx.read(n, pg, why)) return false;
    const cbytes b(pg.bytes);
    node = load<SQLI_NODEHDR>(b, idx_struct_offset);
    if (!valid_node_type(node.node_type) || node.tree_lvl > max_tree_lvl || !(node.node_type & nt_root_bit)) {
        why = page_text(n) + " is not the root of an index (node type " + std::to_string(node.node_type) +
              ", tree level " + std::to_string(node.tree_lvl) + ")";
        return false;
    }
    rv = load<SQLI_ROOTVCTR>(b, rootvctr_offset);
    if (rv.hdr.length < rootvctr_min_length || rv.hdr.length > rootvctr_max_length)
        notes.push_back("its root vector length " + std::to_string(rv.hdr.length) + " lies outside 32 to 152");
    return true;
}

// The key parts a root vector holds: `numkeys` of them; when that is more
// than an index has, as many as the root vector's length covers.
int parts_of(const SQLI_ROOTVCTR& rv) {
    if (rv.index_def.numkeys <= max_numkeys) return rv.index_def.numkeys;
    if (rv.hdr.length >= rootvctr_length(0) && rv.hdr.length <= rootvctr_max_length)
        return (rv.hdr.length - rootvctr_length(0)) / int(sizeof(SQLI_KEYPART));
    return max_numkeys;
}

// The value of an integer key value: a small integer or an integer; other
// types give their first two bytes, as the reconstructor reads them.
std::int64_t key_number(const SQLI_KEYPART& kp, cbytes area, const key_value& v) {
    if (kp.keyp.type == ct_integer && v.data_len == 4) return std::int32_t(load_u32(area, v.data_off));
    if (v.data_len < 2) return 0;
    const std::uint16_t two = load_u16(area, v.data_off);
    return kp.keyp.type == ct_smallint ? std::int64_t(std::int16_t(two)) : std::int64_t(two);
}

// Reads the entries of one meta index key directory at `dir`. A directory
// whose length does not match its entries, or an entry whose record lies
// outside the page's records, is noted; after a few unreadable entries the
// rest of the directory is taken as unreadable too.
void read_meta_entries(const page& pg, std::uint64_t n, std::size_t dir, const SQLI_ROOTVCTR& meta,
                       index_file_facts& f) {
    const cbytes area = cbytes(pg.bytes).first(key_area_end);
    if (!fits(dir, sizeof(SQLI_CKDIR), area.size())) {
        f.meta_notes.push_back("the key directory of " + page_text(n) + " lies past the page");
        return;
    }
    const auto d = load<SQLI_CKDIR>(area, dir);
    std::uint32_t entries = d.entries;
    if (d.hdr.length != sizeof(SQLI_CKDIR) + 2 * std::size_t(d.entries)) {
        f.meta_notes.push_back("the key directory of " + page_text(n) + " is " + std::to_string(d.hdr.length) +
                               " bytes long but claims " + std::to_string(d.entries) + " entries");
        if (d.hdr.length < sizeof(SQLI_CKDIR)) return;
        entries = std::min<std::uint32_t>(entries, (d.hdr.length - std::uint32_t(sizeof(SQLI_CKDIR))) / 2);
    }
    const std::size_t records = dir + sizeof(SQLI_CKDIR) + 2 * std::size_t(entries);
    if (!fits(dir, records - dir, area.size())) {
        f.meta_notes.push_back("the key directory of " + page_text(n) + " runs past the page");
        return;
    }
    constexpr int most_faults = 4;
    int faults = 0;
    for (std::uint32_t k = 0; k < entries && faults < most_faults; ++k) {
        const std::uint16_t e = load_u16(area, dir + sizeof(SQLI_CKDIR) + 2 * std::size_t(k));
        const std::string entry = "entry " + std::to_string(k + 1) + " of " + page_text(n);
        if (e < records) {
            f.meta_notes.push_back(entry + " has the offset " + std::to_string(e) + ", inside the key directory");
            ++faults;
            continue;
        }
        key_cursor key(area, std::uint32_t(e) + std::uint32_t(sizeof(SQLI_RECHDR)));
        key_value token{}, iid{};
        if (key.next(meta.index_def.keyparts[0].keyp, token) != key_stop::none ||
            key.next(meta.index_def.keyparts[1].keyp, iid) != key_stop::none || !fits(key.pos(), 4, area.size())) {
            f.meta_notes.push_back(entry + " (at offset " + std::to_string(e) + ") cannot be read whole");
            ++faults;
            continue;
        }
        index_facts x;
        x.table_token = key_number(meta.index_def.keyparts[0], area, token);
        x.iid = std::uint16_t(key_number(meta.index_def.keyparts[1], area, iid));
        x.root_page = load_u32(area, key.pos());
        f.indexes.push_back(x);
    }
    if (faults == most_faults)
        f.meta_notes.push_back("the rest of the key directory of " + page_text(n) + " is not read");
}

void read_meta(page_reader& inx, index_file_facts& f) {
    page pg;
    SQLI_NODEHDR node{};
    SQLI_ROOTVCTR meta{};
    std::string why;
    if (!read_root(inx, f.meta_root, pg, node, meta, why, f.meta_notes)) {
        f.meta_error = why;
        return;
    }
    if (meta.index_def.numkeys < 2 || meta.index_def.numkeys > max_numkeys) {
        f.meta_error = "it has " + std::to_string(meta.index_def.numkeys) +
                       " key parts, not the table token and the index identifier";
        return;
    }
    f.meta_read = true;
    if (node.node_type == nt_root_leaf) {
        // The key directory follows the root vector: after its stored length,
        // or when that length is wrong, where its key parts end.
        std::size_t dir = rootvctr_offset + meta.hdr.length;
        if (meta.hdr.length < rootvctr_min_length || meta.hdr.length > rootvctr_max_length) {
            dir = rootvctr_offset + rootvctr_length(meta.index_def.numkeys);
            f.meta_notes.push_back("its key directory is read where the root vector's " +
                                   std::to_string(meta.index_def.numkeys) + " key parts end");
        }
        read_meta_entries(pg, f.meta_root, dir, meta, f);
        return;
    }
    // The leaves in chain order, never more of them than the file has pages.
    std::uint64_t visited = 0;
    for (std::uint32_t leaf = meta.first_leaf; leaf != 0;) {
        if (++visited > inx.whole_pages()) {
            f.meta_notes.push_back("the meta index leaf chain goes round a loop");
            return;
        }
        if (!inx.read(leaf, pg, why)) {
            f.meta_notes.push_back("the meta index leaf " + page_text(leaf) + " cannot be read: " + why);
            return;
        }
        read_meta_entries(pg, leaf, leaf_dir_offset, meta, f);
        leaf = load<SQLI_NODEHDR>(cbytes(pg.bytes), idx_struct_offset).nxt_leaf;
    }
}

void read_index_root(page_reader& inx, index_facts& x) {
    page pg;
    SQLI_NODEHDR node{};
    SQLI_ROOTVCTR rv{};
    if (!read_root(inx, x.root_page, pg, node, rv, x.error, x.notes)) return;
    x.root_read = true;
    x.node_type = node.node_type;
    x.tree_lvl = node.tree_lvl;
    x.unique = rv.index_def.unique;
    x.numkeys = rv.index_def.numkeys;
    const int parts = parts_of(rv);
    x.parts.assign(rv.index_def.keyparts, rv.index_def.keyparts + parts);
    if (x.numkeys > max_numkeys)
        x.notes.push_back("it claims " + std::to_string(x.numkeys) + " key parts; an index has 16 at most: " +
                          std::to_string(parts) + " are shown");
    if (rv.hdr.length != rootvctr_length(parts))
        x.notes.push_back("its root vector length is " + std::to_string(rv.hdr.length) + ", not the " +
                          std::to_string(rootvctr_length(parts)) + " of " + std::to_string(parts) + " key parts");
    if (node.index_token() != x.root_page)
        x.notes.push_back("its root names page " + std::to_string(node.index_token()) + " as the index's root");
    if (x.unique != 0 && !x.is_unique()) x.notes.push_back("its index type " + std::to_string(x.unique) + " is unknown");
}

}  // namespace

index_file_facts read_index_facts(const std::string& name, std::optional<std::uint32_t> meta_root) {
    index_file_facts f;
    f.name = name;
    const file_probe p = vek_probe(name.c_str());
    f.exists = p.exists;
    page_reader inx;
    if (!inx.open(name, f.error)) return f;
    f.opened = true;
    f.size = inx.size();
    f.meta_from_directory = meta_root.has_value();
    f.meta_root = meta_root.value_or(default_meta_root);
    read_meta(inx, f);
    for (index_facts& x : f.indexes) read_index_root(inx, x);
    return f;
}

}  // namespace vekrecover
