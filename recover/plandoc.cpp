// SPDX-License-Identifier: Apache-2.0
#include "plandoc.hpp"

#include <cstdio>
#include <cstdlib>

#include "digest.hpp"
#include "pagereader.hpp"

namespace vekrecover {

using nlohmann::json;

namespace {

// The reverse of digest_text for the digests a plan holds as hex text: "ff" reads as 255. A JSON
// value that is not a string makes get throw, which the catch in from_json turns into a refusal of
// the plan.
std::uint64_t parse_digest(const json& j) { return std::strtoull(j.get<std::string>().c_str(), nullptr, 16); }

// The digest is worked out from the image when it is written. With the block digests beside it,
// from_json can work it out again and compare.
json image_json(const file_image& i, bool with_blocks) {
    json j{{"exists", i.exists}, {"size", i.size}, {"digest", digest_text(i.digest())}};
    if (with_blocks) {
        json b = json::array();
        for (const std::uint64_t d : i.blocks) b.push_back(digest_text(d));
        j["blocks"] = std::move(b);
    }
    return j;
}

}  // namespace

// The result points into `files`, so it holds only until that vector changes. It is null when
// `from` is empty or when no entry bears that name.
const planned_file* plan_doc::source_of(const planned_file& f) const {
    for (const planned_file& g : files)
        if (!f.from.empty() && g.name == f.from) return &g;
    return nullptr;
}

// For a file renamed from A this is A's `before`, the contents its changed blocks are measured
// against. Without a source it falls back to the file's own `before`.
const file_image& plan_doc::before_contents(const planned_file& f) const {
    const planned_file* s = source_of(f);
    return s ? s->before : f.before;
}

bool plan_doc::changes_anything() const {
    // A rename needs its own test: its blocks are compared with the source's, so the list can be
    // empty although the file moves.
    for (const planned_file& f : files)
        if (f.before.exists != f.after_exists || !f.changed.empty() || !f.from.empty()) return true;
    return false;
}

json to_json(const plan_doc& p) {
    json files = json::array();
    for (const planned_file& f : p.files) {
        json changed = json::array();
        // A block missing on one side is written as null, which keeps it apart from a digest that
        // happens to be 0.
        for (const planned_block& b : f.changed)
            changed.push_back({{"block", b.n},
                               {"before", b.before ? json(digest_text(*b.before)) : json(nullptr)},
                               {"after", b.after ? json(digest_text(*b.after)) : json(nullptr)},
                               {"changes", b.changes}});
        files.push_back({{"role", role_name(f.role)},
                         {"name", f.name},
                         {"before", image_json(f.before, true)},
                         {"after", {{"exists", f.after_exists}, {"size", f.after_size},
                                    {"digest", digest_text(f.after_digest)}}},
                         {"renamed_from", f.from.empty() ? json(nullptr) : json(f.from)},
                         {"changed_blocks", changed},
                         {"result", f.result}});
    }
    json j{{"version", p.version},     {"made_by", p.made_by},       {"table_dir", p.table_dir},
           {"data_file", p.data_file}, {"work_dir", p.work_dir},     {"files", files},
           {"salvage_file", p.salvage_file}, {"table_lost", p.table_lost}, {"status", p.status}};
    // The report's entries are laid beside the plan's own keys, not nested, so a report key equal
    // to one of those, such as "status", would overwrite it. A report never set is null and adds
    // nothing.
    for (auto it = p.report.begin(); it != p.report.end(); ++it) j[it.key()] = it.value();
    return j;
}

// Fills `p` as it reads, so after a false return `p` may hold part of the plan and must not be
// used.
bool from_json(const json& j, plan_doc& p, std::string& error) {
    try {
        // A missing version reads as 0 and is refused like any other that differs from
        // plan_version.
        if (!j.is_object() || j.value("version", 0) != plan_version) {
            error = "it is no plan of version " + std::to_string(plan_version);
            return false;
        }
        p.version = j.at("version").get<int>();
        // Keys read with value() may be missing and take the default; those read with at() are
        // required and throw when absent.
        p.made_by = j.value("made_by", "");
        p.table_dir = j.at("table_dir").get<std::string>();
        p.data_file = j.at("data_file").get<std::string>();
        p.work_dir = j.at("work_dir").get<std::string>();
        p.salvage_file = j.value("salvage_file", "");
        p.table_lost = j.value("table_lost", false);
        p.status = j.value("status", 0);
        p.files.clear();
        for (const json& fj : j.at("files")) {
            planned_file f;
            const std::string role = fj.at("role").get<std::string>();
            bool known = false;
            // Roles are matched by the text role_name gives, the same text to_json writes.
            for (const file_role r : file_roles)
                if (role == role_name(r)) f.role = r, known = true;
            if (!known) {
                error = "it names an unknown file role '" + role + "'";
                return false;
            }
            f.name = fj.at("name").get<std::string>();
            // path_of joins this name to table_dir, so it must be one plain component: "../x" or
            // "a/b" would lead elsewhere.
            if (f.name.empty() || f.name.find('/') != std::string::npos || f.name == "." || f.name == "..") {
                error = "it names a file outside the table's directory: '" + f.name + "'";
                return false;
            }
            const json& b = fj.at("before");
            f.before.exists = b.at("exists").get<bool>();
            f.before.size = b.at("size").get<std::uint64_t>();
            for (const json& d : b.at("blocks")) f.before.blocks.push_back(parse_digest(d));
            // The blocks must be loaded before this check, since the digest is worked out from
            // them. A file that did not exist is not checked.
            if (f.before.exists && f.before.digest() != parse_digest(b.at("digest"))) {
                error = "the block digests of " + f.name + " do not give its digest";
                return false;
            }
            const json& a = fj.at("after");
            f.after_exists = a.at("exists").get<bool>();
            f.after_size = a.at("size").get<std::uint64_t>();
            f.after_digest = parse_digest(a.at("digest"));
            // Null leaves `from` empty, which source_of takes as no rename.
            if (!fj.at("renamed_from").is_null()) f.from = fj.at("renamed_from").get<std::string>();
            for (const json& cj : fj.at("changed_blocks")) {
                planned_block c;
                c.n = cj.at("block").get<std::uint64_t>();
                if (!cj.at("before").is_null()) c.before = parse_digest(cj.at("before"));
                if (!cj.at("after").is_null()) c.after = parse_digest(cj.at("after"));
                for (const json& w : cj.at("changes")) c.changes.push_back(w.get<std::string>());
                f.changed.push_back(std::move(c));
            }
            f.result = fj.value("result", "");
            p.files.push_back(std::move(f));
        }
        p.report = json::object();
        for (auto it = j.begin(); it != j.end(); ++it) {
            static const char* const own[] = {"version", "made_by", "table_dir", "data_file", "work_dir",
                                              "files", "salvage_file", "table_lost", "status"};
            bool mine = false;
            // Any key not listed in `own` goes to the report, undoing the flattening in to_json. A
            // new plan key written there must be listed here too, or it ends up in the report as
            // well.
            for (const char* k : own) mine = mine || it.key() == k;
            if (!mine) p.report[it.key()] = it.value();
        }
    } catch (const json::exception& e) {
        error = std::string("it is not a plan: ") + e.what();
        return false;
    }
    return true;
}

bool read_plan(const std::string& path, plan_doc& p, std::string& error) {
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    if (!read_small_file(path, std::size_t(1) << 30, bytes, size, error)) return false;
    // The last argument turns exceptions off, so bad JSON comes back as a discarded value; this
    // call lies outside the try block of from_json.
    const json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (j.is_discarded()) {
        error = path + " is not JSON";
        return false;
    }
    if (!from_json(j, p, error)) {
        error = path + ": " + error;
        return false;
    }
    return true;
}

}  // namespace vekrecover
