// SPDX-License-Identifier: Apache-2.0
#include "journal.hpp"

#include <algorithm>
#include <cstring>

#include "digest.hpp"
#include "outfile.hpp"
#include "pagereader.hpp"
#include "vekrros2.hpp"

namespace vekrecover {

using namespace vek;
using nlohmann::json;

namespace {

// Saves the bytes that a plan will overwrite or delete in one file, behind a JSON header that says
// where each piece came from. write_journal copies from the table's files as they are, so it has
// to run before they are changed; it works under a temporary name and renames only after a flush.
// The journal starts as begun, and set_journal_state later overwrites just the state word.
// read_journal checks the fixed fields and the header and turns image offsets into file offsets,
// with which read_journal_bytes can fetch the images.
constexpr char magic[journal_magic_size + 1] = "VEKRECOVER-JRN1\n";
// Each image starts at a multiple of this. The start of the image area is not stored but worked
// out again by read_journal, so another value here would make existing journals read from the
// wrong place.
constexpr std::uint64_t blob_align = 4096;

// Two codes have their own words; for the others the low 12 bits are handed to strerror as a
// system error number.
std::string status_text(std::int16_t rc) {
    return rc == vek_short_write ? "the disk is full" : rc == vek_short_read ? "the file ends early"
                                                                             : std::strerror(rc & 0x0FFF);
}

// Each word is filled with blanks to exactly 8 bytes, so writing one over another in place leaves
// nothing of the old one behind. read_journal compares all 8, blanks included.
const char* state_word(journal_state s) {
    switch (s) {
        case journal_state::begun: return "BEGUN   ";
        case journal_state::complete: return "COMPLETE";
        case journal_state::undone: return "UNDONE  ";
    }
    return "";
}

// Stores the low byte first whatever the machine's own byte order, so 0x0102 becomes 02 01 and six
// zeros; get_u64 reverses it.
void put_u64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
std::uint64_t get_u64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Rounds the end of the header up to the alignment: an end at 5000 gives 8192, and one at exactly
// 8192 stays.
std::uint64_t blob_base(std::uint64_t header_len) {
    return (journal_header_at + header_len + blob_align - 1) / blob_align * blob_align;
}

json image_json(bool exists, std::uint64_t size, std::uint64_t digest) {
    return {{"exists", exists}, {"size", size}, {"digest", digest_text(digest)}};
}

// Writes all of `data` at the file's current place.
std::int16_t write_all(vek_fh fh, const std::uint8_t* data, std::size_t len) {
    for (std::size_t at = 0; at < len;) {
        // The count passed to vek_write_file is 16 bits wide, so larger data goes in parts of
        // 61440: 150000 bytes are written as 61440, 61440 and 27120.
        const auto n = std::uint16_t(std::min<std::size_t>(len - at, 61440));
        std::uint16_t wrote = 0;
        if (const std::int16_t rc = vek_write_file(fh, data + at, n, 0, &wrote)) return rc;
        // Moves on by what was asked, not by what was written, and so relies on a short write
        // coming back as a nonzero code.
        at += n;
    }
    return vek_ok;
}

// A piece of a table file to copy into the journal.
struct piece {
    std::string from;  // the file
    std::uint64_t offset = 0, len = 0;
};

}  // namespace

// The words for messages, in lower case and without filling; they must not be written into the
// file in place of state_word.
const char* journal_state_text(journal_state s) {
    switch (s) {
        case journal_state::begun: return "begun";
        case journal_state::complete: return "complete";
        case journal_state::undone: return "undone";
    }
    return "";
}

// Cuts at the first dot, so SQL00001.DAT gives SQL00001.journal in the table's directory; a name
// without a dot is kept whole.
std::string journal_name(const plan_doc& p) {
    return p.table_dir + "/" + p.data_file.substr(0, p.data_file.find('.')) + ".journal";
}

bool write_journal(const plan_doc& p, const std::string& plan_path, std::uint64_t plan_digest, const std::string& path,
                   std::string& error) {
    // The header, with the places of the images in the image area.
    std::vector<piece> pieces;
    std::uint64_t area = 0;
    // Reserves room for one image and returns its offset in the image area, not in the file. After
    // an image of 5000 bytes at 0 the next one starts at 8192. The copy loop below writes the
    // pieces one after another in this order, so the list must not be sorted or thinned out.
    auto keep = [&](const std::string& from, std::uint64_t offset, std::uint64_t len) {
        const std::uint64_t at = area;
        pieces.push_back({from, offset, len});
        area += (len + blob_align - 1) / blob_align * blob_align;
        return at;
    };
    json files = json::array();
    for (const planned_file& f : p.files) {
        // A file that takes its contents from another has its old bytes under that other name, so
        // the images are read from there; without a source the file is its own.
        const planned_file* src = p.source_of(f);
        const std::string original = p.path_of(src ? *src : f);
        const file_image& before = p.before_contents(f);
        json blocks = json::array();
        for (const planned_block& b : f.changed) {
            json bj{{"n", b.n},
                    {"before", b.before ? json(digest_text(*b.before)) : json(nullptr)},
                    {"after", b.after ? json(digest_text(*b.after)) : json(nullptr)},
                    {"at", nullptr},
                    {"len", 0}};
            // A block without an earlier digest has no old bytes: it stays at a null place with
            // length 0, and nothing is copied.
            if (b.before) {
                const std::uint64_t off = b.n * block_size;
                // The last block of a file may be short, so the length stops at the old end. The
                // block must begin within the old size, or the unsigned subtraction would wrap.
                const std::uint64_t len = std::min<std::uint64_t>(block_size, before.size - off);
                bj["at"] = keep(original, off, len);
                bj["len"] = len;
            }
            blocks.push_back(std::move(bj));
        }
        bool renamed_away = false;
        // A file that another one names as its source lives on under the new name. Only a file
        // that disappears without that is saved whole below.
        for (const planned_file& g : p.files) renamed_away = renamed_away || g.from == f.name;
        json whole = nullptr;
        if (f.before.exists && !f.after_exists && !renamed_away)
            whole = {{"at", keep(p.path_of(f), 0, f.before.size)}, {"len", f.before.size}};
        json before_blocks = json::array();
        for (const std::uint64_t d : before.blocks) before_blocks.push_back(digest_text(d));
        files.push_back({{"role", role_name(f.role)},
                         {"before_blocks", before_blocks},
                         {"name", f.name},
                         {"from", f.from},
                         {"before", image_json(f.before.exists, f.before.size, f.before.digest())},
                         {"before_contents", image_json(before.exists, before.size, before.digest())},
                         {"after", image_json(f.after_exists, f.after_size, f.after_digest)},
                         {"result", f.result},
                         {"blocks", blocks},
                         {"whole", whole}});
    }
    json salvage = nullptr;
    if (!p.salvage_file.empty()) {
        const file_probe sp = vek_probe(p.salvage_file.c_str());
        // The salvage file is optional: if it is missing, not regular or cannot be opened, the
        // header says null and the journal goes on. Once a place is reserved for it, a failed copy
        // fails the journal.
        if (sp.exists && sp.regular) {
            page_reader r;
            std::string why;
            if (r.open(p.salvage_file, why)) salvage = {{"at", keep(p.salvage_file, 0, r.size())}, {"len", r.size()}};
        }
    }
    const json header{{"plan", plan_path},       {"plan_digest", digest_text(plan_digest)},
                      {"table_dir", p.table_dir}, {"data_file", p.data_file},
                      {"table_lost", p.table_lost}, {"files", files},
                      {"salvage", salvage}};
    // The area's place in the file depends on the length of this very text, so the offsets inside
    // it can only be relative to the area.
    const std::string text = header.dump();

    // Written under a temporary name, flushed, then given its name.
    std::string temp;
    if (!take_temp_name(path, temp, error)) return false;
    vek_fh fh = -1;
    // Creating and never opening an existing file keeps this from writing over something that
    // already has the temporary name.
    if (const std::int16_t rc = vek_open_file(temp.c_str(), &fh, of_create_new, om_read_write)) {
        error = "cannot create " + temp + ": " + status_text(rc);
        return false;
    }
    // For failures while the temporary file is open: it closes and removes the file, so no
    // half-written journal is left, and returns false for the caller to pass on.
    auto fail = [&](const std::string& why) {
        vek_close_file(fh);
        os().unlink(temp.c_str());
        error = "cannot write the journal " + temp + ": " + why;
        return false;
    };
    // The buffer reaches to the start of the image area and is filled with zeros, so the first
    // image follows it without a gap.
    std::vector<std::uint8_t> head(std::size_t(blob_base(text.size())), 0);
    std::memcpy(head.data(), magic, journal_magic_size);
    std::memcpy(head.data() + journal_state_at, state_word(journal_state::begun), 8);
    put_u64(head.data() + 24, text.size());
    // The digest covers the header text alone. The state word is outside it, which lets
    // set_journal_state change the state without computing a digest again.
    put_u64(head.data() + 32, digest_of(cbytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    std::memcpy(head.data() + journal_header_at, text.data(), text.size());
    if (const std::int16_t rc = write_all(fh, head.data(), head.size())) return fail(status_text(rc));
    std::vector<std::uint8_t> buf;
    for (const piece& pc : pieces) {
        page_reader r;
        std::string why;
        if (!r.open(pc.from, why)) return fail(why);
        std::uint64_t done = 0;
        while (done < pc.len) {
            const std::uint64_t first = (pc.offset + done) / block_size;
            // Reads at most 256 blocks at a time and rounds up, so a rest of two and a half blocks
            // asks for 3. The cut to len below then drops bytes beyond the piece.
            const auto count = std::uint32_t(std::min<std::uint64_t>(256, (pc.len - done + block_size - 1) / block_size));
            if (!r.read_run(first, count, buf, why)) return fail(why);
            const std::uint64_t len = std::min<std::uint64_t>(buf.size(), pc.len - done);
            // No bytes before the piece is complete means the file is shorter than when the plan
            // was made, and without this test the loop would not end.
            if (len == 0) return fail(pc.from + " is shorter than the plan says");
            if (const std::int16_t rc = write_all(fh, buf.data(), std::size_t(len))) return fail(status_text(rc));
            done += len;
        }
        // Fills up to the room that keep() reserved, by the same rounding, or every later offset
        // would be wrong: 5000 bytes get 3192 zeros, 8192 get none.
        const std::uint64_t pad = (pc.len + blob_align - 1) / blob_align * blob_align - pc.len;
        if (pad) {
            const std::vector<std::uint8_t> zeros(std::size_t(pad), 0);
            if (const std::int16_t rc = write_all(fh, zeros.data(), zeros.size())) return fail(status_text(rc));
        }
    }
    // The flush must come before the rename, so that the final name is not given to contents that
    // may not have reached the disk.
    if (const std::int16_t rc = vek_bufreset(fh)) return fail(status_text(rc));
    vek_close_file(fh);
    if (const std::int16_t rc = vek_rename(temp.c_str(), path.c_str())) {
        os().unlink(temp.c_str());
        error = "cannot rename " + temp + " to " + path + ": " + status_text(rc);
        return false;
    }
    const std::size_t slash = path.rfind('/');
    // Syncs the directory so that the new name itself lasts. A path without a slash uses ".", and
    // one directly under the root keeps the "/".
    vek_sync_dir(slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash).c_str());
    return true;
}

// Fills j as it goes, so after a false return its path, state or header may already be set and
// must not be used.
bool read_journal(const std::string& path, journal& j, std::string& error) {
    page_reader r;
    if (!r.open(path, error)) return false;
    std::vector<std::uint8_t> head;
    if (!r.read_run(0, 1, head, error)) return false;
    // The size is tested first because the state, length and digest are then taken from fixed
    // places in this block.
    if (head.size() < journal_header_at || std::memcmp(head.data(), magic, journal_magic_size) != 0) {
        error = path + " is not a journal of vekrecover apply";
        return false;
    }
    j.path = path;
    const std::string state(reinterpret_cast<const char*>(head.data() + journal_state_at), 8);
    if (state == state_word(journal_state::begun)) j.state = journal_state::begun;
    else if (state == state_word(journal_state::complete)) j.state = journal_state::complete;
    else if (state == state_word(journal_state::undone)) j.state = journal_state::undone;
    else {
        error = path + ": its state '" + state + "' is none a journal has";
        return false;
    }
    const std::uint64_t len = get_u64(head.data() + 24), digest = get_u64(head.data() + 32);
    std::vector<std::uint8_t> text;
    // The length comes from the file, so it is held against the file's size before memory of that
    // length is taken. In that case no error has been set yet, and the line below supplies one.
    if (len > r.size() || !read_journal_bytes(path, journal_header_at, len, text, error)) {
        if (error.empty()) error = path + " is cut short";
        return false;
    }
    if (digest_of(cbytes(text)) != digest) {
        error = path + ": its header does not match its digest";
        return false;
    }
    // Parsing without exceptions returns a discarded value for bad text, which the next test turns
    // into an ordinary error.
    j.header = json::parse(text.begin(), text.end(), nullptr, false);
    if (j.header.is_discarded() || !j.header.is_object()) {
        error = path + ": its header is not JSON";
        return false;
    }
    // Image offsets become offsets in the file.
    const std::uint64_t base = blob_base(len);
    for (json& f : j.header["files"]) {
        for (json& b : f["blocks"])
            if (!b["at"].is_null()) b["at"] = b["at"].get<std::uint64_t>() + base;
        if (!f["whole"].is_null()) f["whole"]["at"] = f["whole"]["at"].get<std::uint64_t>() + base;
    }
    if (!j.header["salvage"].is_null()) j.header["salvage"]["at"] = j.header["salvage"]["at"].get<std::uint64_t>() + base;
    return true;
}

// Reads exactly len bytes or fails. The buffer is sized beforehand, so after a failure it still
// has len bytes, with zeros where nothing arrived.
bool read_journal_bytes(const std::string& path, std::uint64_t at, std::uint64_t len, std::vector<std::uint8_t>& out,
                        std::string& error) {
    vek_fh fh = -1;
    if (const std::int16_t rc = vek_open_file(path.c_str(), &fh, of_open_existing, om_deny_none)) {
        error = "cannot open " + path + ": " + status_text(rc);
        return false;
    }
    out.assign(std::size_t(len), 0);
    std::int16_t rc = vek_chg_rw_ptr(fh, std::int64_t(at), nullptr);
    // A failed seek skips the loop, since rc is tested before the first read. The end of the file
    // has to come back as a nonzero code, because only that or a full buffer ends the loop.
    for (std::size_t done = 0; rc == 0 && done < out.size();) {
        const auto n = std::uint16_t(std::min<std::size_t>(out.size() - done, 61440));
        std::uint16_t got = 0;
        rc = vek_read_file(fh, out.data() + done, n, &got);
        done += got;
    }
    vek_close_file(fh);
    if (rc != 0) error = "cannot read " + path + ": " + status_text(rc);
    return rc == 0;
}

bool set_journal_state(const std::string& path, journal_state s, std::string& error) {
    vek_fh fh = -1;
    std::int16_t rc = vek_open_file(path.c_str(), &fh, of_open_existing, om_read_write);
    if (rc == 0) {
        std::uint16_t wrote = 0;
        rc = vek_chg_rw_ptr(fh, std::int64_t(journal_state_at), nullptr);
        // Writes the 8 bytes in place and asks for a flush with the write, leaving the header and
        // images untouched. The first failing step sets rc, which is reported after the file is
        // closed.
        if (rc == 0) rc = vek_write_file(fh, state_word(s), 8, wo_flush, &wrote);
        vek_close_file(fh);
    }
    if (rc != 0) error = "cannot mark the journal " + path + " " + journal_state_text(s) + ": " + status_text(rc);
    return rc == 0;
}

}  // namespace vekrecover
