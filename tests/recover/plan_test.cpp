// SPDX-License-Identifier: Apache-2.0
// vekrecover plan, apply and undo on generated tables.
//
// The plan and its apply against the recovery procedure run by hand: for
// every damage kind vekgen offers (read from `vekgen --help`, so a new kind is
// covered without editing the test), on a table with moved and deleted rows,
// with no earlier damaged-page list, with one an earlier vekscan run wrote,
// and with an index already renamed to .EIX, the table's storage files after
// `plan` and `apply` are byte for byte those of a copy repaired by running
// vekscan, vekrebuild, vektblverify and vekidxverify directly; plan's status
// and verdicts agree with what those runs did, and plan itself changes no
// file beside the table but its plan file and its work directory.
//
// Then what apply refuses, changing nothing; undo putting every storage file
// back byte for byte and what it refuses; and the warnings plan gives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "format/bytes.hpp"
#include "journal.hpp"
#include "support/e2e.hpp"
#include "support/kinds.hpp"
#include "support/manifest.hpp"

using json = nlohmann::json;

namespace {

const std::string signature = "4711";
const std::string builtin_key = "+ORDER_ID+PART_CODE+ORDER_DATE+QTY";
const std::vector<std::string> storage_names = {"SQL00001.DAT", "SQL00001.INX", "SQL00001.DEP", "SQL00001.EIX"};

// The options of every table: moved and deleted rows and a database signature.
const std::vector<std::string> table_options = {"-n", "600", "-m", "5", "-d", "5", "-S", signature};

// --- files ------------------------------------------------------------------------------

std::string subdir(const std::string& parent, const std::string& name) {
    const std::string p = parent + "/" + name;
    ::mkdir(p.c_str(), 0755);
    return p;
}

// The table's storage files: each name with its bytes; a missing file has no entry.
using storage_state = std::map<std::string, std::string>;

storage_state storage(const std::string& dir) {
    storage_state s;
    for (const auto& n : storage_names)
        if (vektest::exists(dir + "/" + n)) s[n] = vektest::read_text(dir + "/" + n);
    return s;
}

void put_storage(const storage_state& s, const std::string& dir) {
    for (const auto& [name, bytes] : s) vektest::write_text(dir + "/" + name, bytes);
}

// Where two states of the storage files part: the files missing on one side,
// and for each file in both the size and the first block that differs.
std::string difference(const storage_state& a, const storage_state& b) {
    std::string out;
    for (const auto& n : storage_names) {
        const auto ia = a.find(n), ib = b.find(n);
        if (ia == a.end() && ib == b.end()) continue;
        if (ia == a.end() || ib == b.end()) {
            out += " " + n + (ia == a.end() ? " only on the right;" : " only on the left;");
            continue;
        }
        if (ia->second == ib->second) continue;
        out += " " + n + " differs (" + std::to_string(ia->second.size()) + " / " + std::to_string(ib->second.size()) +
               " bytes";
        const std::size_t common = std::min(ia->second.size(), ib->second.size());
        for (std::size_t i = 0; i < common; ++i)
            if (ia->second[i] != ib->second[i]) {
                out += ", first at block " + std::to_string(i / 4096) + " byte " + std::to_string(i % 4096);
                break;
            }
        out += ");";
    }
    return out.empty() ? " none" : out;
}

testing::AssertionResult same_storage(const storage_state& now, const storage_state& want) {
    if (now == want) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the storage files differ (now / wanted):" << difference(now, want);
}

// The names of a directory that were created, removed or changed between two snapshots.
testing::AssertionResult same_dir(const vektest::dir_state& now, const vektest::dir_state& was) {
    if (now == was) return testing::AssertionSuccess();
    std::string d;
    for (const auto& [name, what] : now)
        if (!was.count(name)) d += " " + name + " created;";
        else if (was.at(name) != what) d += " " + name + " changed;";
    for (const auto& [name, what] : was)
        if (!now.count(name)) d += " " + name + " removed;";
    return testing::AssertionFailure() << "the directory changed:" << d;
}

// Flips one byte of a file in place.
void flip_byte(const std::string& path, std::uint64_t off) {
    const auto b = vektest::read_bytes(path);
    ASSERT_LT(off, b.size()) << path;
    vektest::patch(path, off, {std::uint8_t(b[std::size_t(off)] ^ 0x5A)});
}

// A damaged-page list as vekscan writes it: 512 bytes, the count, the pages.
std::vector<std::uint8_t> damaged_page_list(const std::vector<std::uint32_t>& pages) {
    std::vector<std::uint8_t> b(512, 0);
    vek::store_u32(vek::bytes(b), 0, std::uint32_t(pages.size()));
    for (std::size_t i = 0; i < pages.size(); ++i) vek::store_u32(vek::bytes(b), 4 + 4 * i, pages[i]);
    return b;
}

std::vector<std::uint32_t> pages_from(std::uint32_t first, std::uint32_t count) {
    std::vector<std::uint32_t> v;
    for (std::uint32_t p = first; p < first + count; ++p) v.push_back(p);
    return v;
}

// --- the programs ----------------------------------------------------------------------

vektest::run_result recover(const std::vector<std::string>& args) {
    return vektest::run(vektest::program("vekrecover"), args);
}

// vekgen into `dir` with a manifest; its status.
int generate(const std::string& dir, std::vector<std::string> args, vektest::run_result* out = nullptr) {
    args.insert(args.begin(), {"-f", "-M", dir + "/rows.txt"});
    args.push_back(dir);
    const auto r = vektest::run(vektest::program("vekgen"), args);
    if (out) *out = r;
    return r.status;
}

// The recovery procedure run by hand in `dir`, as the README gives it:
// vekscan; vekrebuild when there is a damaged-page list; vektblverify;
// vekidxverify when the index is still there. A step whose status says to
// stop ends it. -1: the step did not run.
struct procedure {
    int scan = -1, rebuild = -1, tbl = -1, idx = -1;
    bool stopped = false;
};

procedure run_by_hand(const std::string& dir, const std::string& key) {
    procedure p;
    auto run = [&](const char* prog, const std::vector<std::string>& args) {
        return vektest::run(vektest::program(prog), args, dir).status;
    };
    p.scan = run("vekscan", {"SQL00001.DAT", "scan.rpt", signature, "0"});
    if (p.scan != 0 && p.scan != 2 && p.scan != 4 && p.scan != 241) {
        p.stopped = true;
        return p;
    }
    if (vektest::exists(dir + "/SQL00001.DEP")) {
        p.rebuild = run("vekrebuild", {"SQL00001.DAT", "1", key, "rebuild.rpt", "0"});
        if (p.rebuild != 0 && p.rebuild != 2 && p.rebuild != 10) {
            p.stopped = true;
            return p;
        }
    }
    p.tbl = run("vektblverify", {"SQL00001", "SQL00001.DAT", "tblverify.rpt", signature});
    if (vektest::exists(dir + "/SQL00001.INX")) p.idx = run("vekidxverify", {"SQL00001.INX", "idxverify.rpt"});
    return p;
}

int verdict_of(const json& v, const char* name) {
    return v.contains(name) && v[name].is_number() ? v[name].get<int>() : -1;
}

// --- the damage kinds vekgen offers ------------------------------------------------------

using vektest::damage_kind;

std::vector<damage_kind> damage_kinds() { return vektest::generator_damage_kinds(table_options); }


// What lies beside the table before the repair.
enum class setup { no_list, earlier_list, renamed_index };

const char* setup_name(setup s) {
    switch (s) {
        case setup::no_list: return "NoList";
        case setup::earlier_list: return "EarlierList";
        case setup::renamed_index: return "RenamedIndex";
    }
    return "";
}

void PrintTo(setup s, std::ostream* os) { *os << setup_name(s); }

using diff_case = std::tuple<damage_kind, setup>;

// The forms of table a kind is tried on, in order: the built-in table with
// its horizontal key, then its vertical key (a kind of a variable key part).
const std::vector<std::vector<std::string>> table_forms = {{}, {"-k", "vertical"}};

// Row kinds name a row: a moved one first, then rows spread over the table.
std::vector<std::string> row_candidates(const vektest::manifest& m) {
    std::vector<std::string> out;
    for (const auto& r : m.rows)
        if (r.moved && !r.deleted && out.size() < 2) out.push_back(std::to_string(r.row));
    for (std::size_t i = 17; i < m.rows.size() && out.size() < 40; i += 11)
        if (!m.rows[i].deleted) out.push_back(std::to_string(m.rows[i].row));
    return out;
}

class PlanAgainstTheProcedure : public testing::TestWithParam<diff_case> {};

TEST_P(PlanAgainstTheProcedure, ApplyLeavesTheFilesTheProcedureLeaves) {
    const auto& [k, s] = GetParam();
    ASSERT_FALSE(k.name.empty()) << k.help;
    vektest::scratch_dir dir;

    // The damaged table: a row kind names a row it fits; a kind no table of
    // these options takes is tried on the other forms.
    const std::string gen = subdir(dir.path(), "gen");
    std::vector<std::string> args;
    std::string applied, key = builtin_key;
    vektest::run_result g;
    for (const auto& form : table_forms) {
        args = table_options;
        args.insert(args.end(), k.options.begin(), k.options.end());
        args.insert(args.end(), form.begin(), form.end());
        ASSERT_EQ(generate(gen, args, &g), 0) << g.err;
        const vektest::manifest clean = vektest::read_manifest(gen + "/rows.txt");
        std::vector<std::string> targets = {k.name};
        if (k.name.rfind("row-", 0) == 0) {
            targets.clear();
            for (const auto& row : row_candidates(clean)) targets.push_back(k.name + ":" + row);
        }
        for (const auto& t : targets) {
            std::vector<std::string> a = args;
            a.insert(a.end(), {"-D", t});
            if (generate(gen, a, &g) == 0) {
                applied = t;
                for (const auto& o : form) applied += " " + o;
                args = a;
                key = clean.key_spec();
                break;
            }
            ASSERT_EQ(g.status, 1) << g.err;  // the damage does not fit this table or row
        }
        if (!applied.empty()) break;
    }
    ASSERT_FALSE(applied.empty()) << "no table takes " << k.name << ": " << g.err;

    // What lies beside it: a list vekscan wrote on a copy of the table with a
    // page of its own damaged, or an index renamed earlier (another seed's).
    if (s == setup::earlier_list) {
        const std::string other = subdir(dir.path(), "earlier");
        std::vector<std::string> a = table_options;
        a.insert(a.end(), {"-D", "lsn:7"});
        ASSERT_EQ(generate(other, a), 0);
        const auto scan = vektest::run(vektest::program("vekscan"), {"SQL00001.DAT", "scan.rpt", signature, "0"}, other);
        ASSERT_EQ(scan.status, 4) << scan.err;
        vektest::write_text(gen + "/SQL00001.DEP", vektest::read_text(other + "/SQL00001.DEP"));
    } else if (s == setup::renamed_index) {
        const std::string other = subdir(dir.path(), "earlier");
        std::vector<std::string> a = table_options;
        a.insert(a.end(), {"-s", "2"});
        ASSERT_EQ(generate(other, a), 0);
        vektest::write_text(gen + "/SQL00001.EIX", vektest::read_text(other + "/SQL00001.INX"));
    }
    const storage_state original = storage(gen);

    const std::string A = subdir(dir.path(), "A"), B = subdir(dir.path(), "B");
    put_storage(original, A);
    put_storage(original, B);

    // The plan, on A: nothing of A's directory changes but the plan file and the work directory.
    const vektest::dir_state before_plan = vektest::snapshot(A);
    const auto plan =
        recover({"plan", A + "/SQL00001.DAT", "--index", "1", "--key", key, "--sig", signature, "--json"});
    vektest::dir_state after_plan = vektest::snapshot(A);
    EXPECT_EQ(after_plan.erase("SQL00001.plan"), 1u) << "no work directory";
    after_plan.erase("SQL00001.plan.json");
    EXPECT_TRUE(same_dir(after_plan, before_plan)) << "plan changed the table's directory";
    EXPECT_TRUE(same_storage(storage(A), original));

    // The procedure, by hand, on B.
    const procedure p = run_by_hand(B, key);
    const storage_state by_hand = storage(B);
    const std::string how = applied + " (" + setup_name(s) + "): vekscan " + std::to_string(p.scan) + ", vekrebuild " +
                            std::to_string(p.rebuild) + ", vektblverify " + std::to_string(p.tbl) + ", vekidxverify " +
                            std::to_string(p.idx);
    SCOPED_TRACE(how);

    if (plan.status == 3) {
        // The procedure stops: there is nothing to apply.
        EXPECT_TRUE(p.stopped) << plan.err;
        EXPECT_FALSE(vektest::exists(A + "/SQL00001.plan.json"));
        std::cout << how << ": plan 3, the procedure stops" << std::endl;
        return;
    }
    ASSERT_FALSE(p.stopped) << "the procedure stops, plan ends " << plan.status << ": " << plan.out;
    const json j = json::parse(plan.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << plan.status << " " << plan.err;
    ASSERT_EQ(j.value("status", -1), plan.status);

    // Its verdicts are those of the runs by hand.
    const json& v = j["verdict"];
    EXPECT_EQ(verdict_of(v, "vekscan"), p.scan);
    EXPECT_EQ(verdict_of(v, "vekrebuild"), p.rebuild);
    EXPECT_EQ(verdict_of(v, "vektblverify"), p.tbl);
    EXPECT_EQ(verdict_of(v, "vekidxverify"), p.idx);

    // Its status: the whole table lost or faults left (the table's, or a
    // faulty index that could not be renamed), else a repair when a file
    // changes, else nothing.
    const bool changes = by_hand != original;
    const bool faulty_index_left = p.idx == 4 && by_hand.count("SQL00001.INX") != 0;
    const int want = p.rebuild == 10 || p.tbl == 4 || faulty_index_left ? 2 : changes ? 1 : 0;
    EXPECT_EQ(plan.status, want) << j.value("summary", "");
    EXPECT_EQ(j.value("table_lost", false), p.rebuild == 10);

    const auto apply = recover({"apply", A + "/SQL00001.plan.json", "--yes", "--accept-table-loss"});
    EXPECT_EQ(apply.status, 0) << apply.err;
    const storage_state applied_state = storage(A);
    EXPECT_TRUE(same_storage(applied_state, by_hand)) << "apply (left) and the procedure (right) part";
    if (!changes) {
        EXPECT_FALSE(vektest::exists(A + "/SQL00001.journal")) << "a plan that changes nothing wrote a journal";
    }

    std::cout << how << ": plan " << plan.status << ", " << (changes ? "files changed" : "no file changed")
              << ", the same after apply" << std::endl;
}

std::vector<diff_case> diff_cases() {
    std::vector<diff_case> out;
    for (const auto& k : damage_kinds())
        for (const setup s : {setup::no_list, setup::earlier_list, setup::renamed_index}) out.emplace_back(k, s);
    return out;
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlanAgainstTheProcedure, testing::ValuesIn(diff_cases()), [](const auto& info) {
    std::string n;
    for (const char ch : std::get<0>(info.param).name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return (n.empty() ? std::string("none_listed") : n) + "_" + setup_name(std::get<1>(info.param));
});

// --- a planned table -------------------------------------------------------------------

// A table in `t` with a plan made for it: rows lost on an emptied page, a
// page corrected in place, the damaged-page list created and the index
// renamed. A report lies beside the table, as after an earlier run.
struct planned {
    std::string t, dat, plan, work, journal;
    storage_state before;
    json doc;
};

planned make_plan(const std::string& parent, const std::vector<std::string>& damage = {"-D", "zero:4", "-D", "lsn:9"},
                  const std::vector<std::string>& extra = {}) {
    planned p;
    p.t = subdir(parent, "table");
    p.dat = p.t + "/SQL00001.DAT";
    p.plan = p.t + "/SQL00001.plan.json";
    p.work = p.t + "/SQL00001.plan";
    p.journal = p.t + "/SQL00001.journal";
    std::vector<std::string> args = table_options;
    args.insert(args.end(), damage.begin(), damage.end());
    vektest::run_result g;
    EXPECT_EQ(generate(p.t, args, &g), 0) << g.err;
    vektest::write_text(p.t + "/notes.rpt", "an earlier run's report\n");
    for (std::size_t i = 0; i + 1 < extra.size(); i += 2) vektest::write_text(p.t + "/" + extra[i], extra[i + 1]);
    p.before = storage(p.t);
    const auto r = recover({"plan", p.dat, "--index", "1", "--key", builtin_key, "--sig", signature});
    EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status << " " << r.out << r.err;
    p.doc = json::parse(vektest::read_text(p.plan), nullptr, false);
    EXPECT_FALSE(p.doc.is_discarded());
    return p;
}

const json* planned_file(const planned& p, const std::string& name) {
    for (const json& f : p.doc["files"])
        if (f["name"] == name) return &f;
    return nullptr;
}

// The blocks of the data file the plan rewrites (an after-image) and the first it leaves.
std::vector<std::uint64_t> rewritten_blocks(const planned& p) {
    std::vector<std::uint64_t> out;
    if (const json* f = planned_file(p, "SQL00001.DAT"))
        for (const json& b : (*f)["changed_blocks"])
            if (!b["after"].is_null()) out.push_back(b["block"].get<std::uint64_t>());
    return out;
}

std::uint64_t a_block_left(const planned& p) {
    const auto w = rewritten_blocks(p);
    const std::uint64_t blocks = vektest::file_size(p.dat) / 4096;
    for (std::uint64_t n = blocks - 1; n > 0; --n)
        if (std::find(w.begin(), w.end(), n) == w.end()) return n;
    return 0;
}

// The table's directory and its work directory, to show nothing changed.
struct both_dirs {
    vektest::dir_state table, work;
    bool operator==(const both_dirs&) const = default;
};
both_dirs snapshot(const planned& p) { return {vektest::snapshot(p.t), vektest::snapshot(p.work)}; }

testing::AssertionResult unchanged(const both_dirs& now, const both_dirs& was) {
    if (now == was) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "table directory: " << same_dir(now.table, was.table).message()
                                       << " work directory: " << same_dir(now.work, was.work).message();
}

// Everything of the table's directory but its storage files and the journal.
vektest::dir_state kept_files(const std::string& dir) {
    vektest::dir_state s = vektest::snapshot(dir);
    for (const auto& n : storage_names) s.erase(n);
    s.erase("SQL00001.journal");
    return s;
}

TEST(PlannedTable, HasTheShapeTheTestsRelyOn) {
    vektest::scratch_dir dir;
    const planned p = make_plan(dir.path());
    ASSERT_EQ(p.doc.value("status", -1), 1);
    const storage_state result = storage(p.work);
    EXPECT_TRUE(result.count("SQL00001.DEP") && result.count("SQL00001.EIX") && !result.count("SQL00001.INX"))
        << "the plan should create the list and rename the index";
    EXPECT_FALSE(rewritten_blocks(p).empty());
    EXPECT_NE(a_block_left(p), 0u);
}

// --- apply refuses, changing nothing ---------------------------------------------------

struct refusal {
    const char* name;
    std::function<void(const planned&)> change;  // what happens between the plan and the apply
    std::vector<std::string> options;            // apply's options
    const char* says;                            // in what apply says
};

TEST(ApplyRefuses, WhenTheFilesOrTheAnswerAreNotWhatThePlanNeeds) {
    const std::vector<refusal> cases = {
        {"a byte of a block the plan rewrites",
         [](const planned& p) { flip_byte(p.dat, rewritten_blocks(p).front() * 4096 + 3000); }, {"--yes"},
         "not what the plan was made from"},
        {"a byte of a block the plan leaves", [](const planned& p) { flip_byte(p.dat, a_block_left(p) * 4096 + 2000); },
         {"--yes"}, "not what the plan was made from"},
        {"a byte of the index", [](const planned& p) { flip_byte(p.t + "/SQL00001.INX", 4096 + 100); }, {"--yes"},
         "SQL00001.INX"},
        {"a damaged-page list appeared",
         [](const planned& p) { vektest::write_bytes(p.t + "/SQL00001.DEP", damaged_page_list({2})); }, {"--yes"},
         "SQL00001.DEP exists now"},
        {"an after-image changed", [](const planned& p) { flip_byte(p.work + "/SQL00001.DAT", 4096 * 4 + 10); },
         {"--yes"}, "after-image"},
        {"an after-image gone", [](const planned& p) { ::unlink((p.work + "/SQL00001.DEP").c_str()); }, {"--yes"},
         "after-image"},
        {"no --yes and no terminal", [](const planned&) {}, {}, "not confirmed"},
        {"only --accept-table-loss", [](const planned&) {}, {"--accept-table-loss"}, "not confirmed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vektest::scratch_dir dir;
        const planned p = make_plan(dir.path());
        c.change(p);
        const both_dirs before = snapshot(p);
        std::vector<std::string> args = {"apply", p.plan};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = recover(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(unchanged(snapshot(p), before)) << "apply changed a file";
        EXPECT_FALSE(vektest::exists(p.journal));
    }
}

// A plan that loses the whole table: a full damaged-page list beside it, so
// that the rebuild counts every row lost and cuts the data file to its first page.
planned make_loss_plan(const std::string& parent) {
    // make_plan generates the table and plans it; the list goes in and the plan is made again.
    planned p = make_plan(parent, {"-n", "2400", "-D", "lsn:9"});
    vektest::write_bytes(p.t + "/SQL00001.DEP", damaged_page_list(pages_from(1, 61)));
    p.before = storage(p.t);
    const auto r = recover({"plan", p.dat, "--index", "1", "--key", builtin_key, "--sig", signature});
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    p.doc = json::parse(vektest::read_text(p.plan), nullptr, false);
    EXPECT_TRUE(p.doc.value("table_lost", false));
    return p;
}

TEST(ApplyRefuses, APlanThatLosesTheTableWithoutAcceptTableLoss) {
    vektest::scratch_dir dir;
    const planned p = make_loss_plan(dir.path());
    ASSERT_FALSE(testing::Test::HasFailure());

    const both_dirs before = snapshot(p);
    const auto refused = recover({"apply", p.plan, "--yes"});
    EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("--accept-table-loss"), std::string::npos) << refused.err;
    EXPECT_TRUE(unchanged(snapshot(p), before));
    EXPECT_FALSE(vektest::exists(p.journal));

    // Accepted, the data file is cut to its first page.
    const auto done = recover({"apply", p.plan, "--yes", "--accept-table-loss"});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(vektest::file_size(p.dat), 4096u);
    EXPECT_TRUE(same_storage(storage(p.t), storage(p.work)));
}

// A lock held on the data file as vekscan and vekrebuild hold it.
class held_lock {
public:
    explicit held_lock(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {
        locked_ = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    ~held_lock() { release(); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;
    bool locked() const { return locked_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool locked_ = false;
};

TEST(ApplyRefuses, WhileAnotherProcessHoldsTheTable) {
    vektest::scratch_dir dir;
    const planned p = make_plan(dir.path());
    {
        held_lock lock(p.dat);
        ASSERT_TRUE(lock.locked());
        const both_dirs before = snapshot(p);
        const auto r = recover({"apply", p.plan, "--yes"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("another run holds"), std::string::npos) << r.err;
        EXPECT_TRUE(unchanged(snapshot(p), before));
        EXPECT_FALSE(vektest::exists(p.journal));
    }
    // Released, the same apply goes through; and undo is held off the same way.
    ASSERT_EQ(recover({"apply", p.plan, "--yes"}).status, 0);
    held_lock lock(p.dat);
    ASSERT_TRUE(lock.locked());
    const both_dirs applied = snapshot(p);
    const auto u = recover({"undo", p.journal});
    EXPECT_EQ(u.status, 1) << u.out << u.err;
    EXPECT_NE(u.err.find("another run holds"), std::string::npos) << u.err;
    EXPECT_TRUE(unchanged(snapshot(p), applied));
}

TEST(ApplyRefuses, TheJournalOfAnotherPlan) {
    vektest::scratch_dir dir;
    const planned p = make_plan(dir.path());
    // A second plan of the same files, elsewhere.
    const std::string other_plan = dir.file("other.plan.json"), other_work = dir.file("other.work");
    ASSERT_EQ(recover({"plan", p.dat, "--index", "1", "--key", builtin_key, "--sig", signature, "--out", other_plan,
                       "--work", other_work})
                  .status,
              1);
    ASSERT_EQ(recover({"apply", p.plan, "--yes"}).status, 0);

    // Complete, and as a stopped apply leaves it.
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "a stopped apply's journal" : "a complete apply's journal");
        std::string why;
        if (stopped) {
            ASSERT_TRUE(vekrecover::set_journal_state(p.journal, vekrecover::journal_state::begun, why)) << why;
        }
        const both_dirs before = snapshot(p);
        const vektest::dir_state other_before = vektest::snapshot(other_work);
        const auto r = recover({"apply", other_plan, "--yes"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.err.find("journal of another plan"), std::string::npos) << r.err;
        EXPECT_TRUE(unchanged(snapshot(p), before));
        EXPECT_TRUE(same_dir(vektest::snapshot(other_work), other_before));
    }
}

TEST(Apply, RunAgainAfterACompleteApplySaysSoAndChangesNothing) {
    vektest::scratch_dir dir;
    const planned p = make_plan(dir.path());
    const auto first = recover({"apply", p.plan, "--yes"});
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(same_storage(storage(p.t), storage(p.work))) << "the table's files are not the plan's after-images";
    const both_dirs applied = snapshot(p);
    const auto again = recover({"apply", p.plan, "--yes"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_NE((again.out + again.err).find("applied already"), std::string::npos) << again.out << again.err;
    EXPECT_TRUE(unchanged(snapshot(p), applied));
}

// --- undo ------------------------------------------------------------------------------

// The repairs undo is tried on: what each plan does to the files differs.
struct undo_shape {
    const char* name;
    std::vector<std::string> damage;
    std::optional<std::vector<std::uint32_t>> earlier_list;  // a list beside the table before
};

TEST(Undo, PutsEveryStorageFileBackAndKeepsTheReports) {
    const std::vector<undo_shape> shapes = {
        {"rows lost, list created, index renamed", {"-D", "zero:4", "-D", "lsn:9"}, std::nullopt},
        {"faults corrected in place, a partial last page cut", {"-D", "cut:1000", "-D", "revnum:6"}, std::nullopt},
        {"an earlier list extended", {"-D", "lsn:9"}, std::vector<std::uint32_t>{3}},
        {"the whole table lost", {"-n", "2400", "-D", "lsn:9"}, pages_from(1, 61)},
        {"only the index renamed", {"-D", "ix-level"}, std::nullopt},
    };
    for (const auto& sh : shapes) {
        SCOPED_TRACE(sh.name);
        vektest::scratch_dir dir;
        planned p = make_plan(dir.path(), sh.damage);
        if (sh.earlier_list) {
            vektest::write_bytes(p.t + "/SQL00001.DEP", damaged_page_list(*sh.earlier_list));
            p.before = storage(p.t);
            const auto r = recover({"plan", p.dat, "--index", "1", "--key", builtin_key, "--sig", signature});
            ASSERT_TRUE(r.status == 1 || r.status == 2) << r.out << r.err;
        }
        const storage_state result = storage(p.work);
        ASSERT_FALSE(same_storage(result, p.before)) << "the plan changes nothing";
        const vektest::dir_state kept = kept_files(p.t), work = vektest::snapshot(p.work);

        ASSERT_EQ(recover({"apply", p.plan, "--yes", "--accept-table-loss"}).status, 0);
        ASSERT_TRUE(same_storage(storage(p.t), result)) << "after apply";
        const auto u = recover({"undo", p.journal});
        EXPECT_EQ(u.status, 0) << u.out << u.err;
        EXPECT_TRUE(same_storage(storage(p.t), p.before)) << "after undo";
        EXPECT_TRUE(same_dir(kept_files(p.t), kept)) << "undo changed a file that is not a storage file";
        EXPECT_TRUE(same_dir(vektest::snapshot(p.work), work)) << "undo changed the work directory";

        // Again: already undone, nothing changes.
        const both_dirs undone = snapshot(p);
        const auto again = recover({"undo", p.journal});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(unchanged(snapshot(p), undone));

        // Apply works again after an undo, and so does undo.
        const auto reapply = recover({"apply", p.plan, "--yes", "--accept-table-loss"});
        EXPECT_EQ(reapply.status, 0) << reapply.err;
        EXPECT_TRUE(same_storage(storage(p.t), result)) << "after apply again";
        EXPECT_EQ(recover({"undo", p.journal}).status, 0);
        EXPECT_TRUE(same_storage(storage(p.t), p.before)) << "after undo again";
    }
}

// A change made to the table after the apply.
struct later_change {
    const char* name;
    std::function<planned(const std::string&)> make;  // the plan
    std::function<void(const planned&)> change;
    const char* named;    // what undo names
    bool force_restores;  // the journal holds what --force needs to put every file back
};

planned a_repair(const std::string& parent) { return make_plan(parent); }

// Appends a copy of the data file's last page, as a table that grows does.
void add_page(const planned& p) {
    const auto b = vektest::read_bytes(p.dat);
    ASSERT_GE(b.size(), 4096u);
    vektest::patch(p.dat, b.size(), std::vector<std::uint8_t>(b.end() - 4096, b.end()));
}

void expect_refused_then_forced(const later_change& c) {
    SCOPED_TRACE(c.name);
    vektest::scratch_dir dir;
    const planned p = c.make(dir.path());
    ASSERT_EQ(recover({"apply", p.plan, "--yes", "--accept-table-loss"}).status, 0);
    c.change(p);
    const both_dirs changed = snapshot(p);
    const auto r = recover({"undo", p.journal});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_TRUE(unchanged(snapshot(p), changed)) << "undo changed a file; against the files before the apply:"
                                        << difference(storage(p.t), p.before);
    if (!c.force_restores) return;
    const auto f = recover({"undo", p.journal, "--force"});
    EXPECT_EQ(f.status, 0) << f.out << f.err;
    EXPECT_TRUE(same_storage(storage(p.t), p.before)) << "after undo --force";
}

TEST(Undo, RefusesOverAChangeToWhatTheApplyWroteAndForcePutsTheBeforeImagesBack) {
    const std::vector<later_change> cases = {
        {"a byte of a block the apply wrote", a_repair,
         [](const planned& p) { flip_byte(p.dat, rewritten_blocks(p).front() * 4096 + 1500); },
         "SQL00001.DAT block", true},
        {"a byte of the list the apply created", a_repair,
         [](const planned& p) { flip_byte(p.t + "/SQL00001.DEP", 4); }, "SQL00001.DEP", true},
        // The apply cut the data file to its first page; the table grew again.
        {"a page written where the apply cut", make_loss_plan, add_page, "SQL00001.DAT block 1", true},
    };
    for (const auto& c : cases) expect_refused_then_forced(c);
}

// A change since the apply where the apply wrote nothing must not be lost
// without --force, nor leave the files half put back.
TEST(Undo, RefusesOverAChangeOutsideWhatTheApplyWrote) {
    const std::vector<later_change> cases = {
        {"a byte of a block the apply left", a_repair,
         [](const planned& p) { flip_byte(p.dat, a_block_left(p) * 4096 + 2000); }, "SQL00001.DAT block", false},
        {"a page added to the data file", a_repair, add_page, "SQL00001.DAT", true},
        {"a byte of the index the apply renamed", a_repair,
         [](const planned& p) { flip_byte(p.t + "/SQL00001.EIX", 4096 + 64); }, "SQL00001.EIX", false},
    };
    for (const auto& c : cases) expect_refused_then_forced(c);
}

// --- plan's warnings -------------------------------------------------------------------

struct warning_case {
    const char* name;
    std::vector<std::string> options;                  // beyond the data file
    std::optional<std::vector<std::uint32_t>> list;    // a damaged-page list beside the table
    const char* warning;                               // nullptr: no warning
};

TEST(PlanWarns, WhenTheRequestOrTheListDoesNotFitTheTable) {
    const std::string k = builtin_key;
    const std::vector<warning_case> cases = {
        {"the table's own facts", {"--index", "1", "--key", k, "--sig", signature}, std::nullopt, nullptr},
        {"a signature no page carries", {"--index", "1", "--key", k, "--sig", "4712"}, std::nullopt,
         "signature 4712: no page carries it"},
        {"signature 0 for pages that carry one", {"--index", "1", "--key", k}, std::nullopt,
         "pages carry signature 4711"},
        {"an index the meta index does not list", {"--index", "7", "--key", k, "--sig", signature}, std::nullopt,
         "index 7 is not listed in the meta index"},
        {"a key of more names than the index has parts", {"--index", "1", "--key", k + "+CUSTOMER", "--sig", signature},
         std::nullopt, "the key names 5 columns, index 1 has 4 key parts"},
        {"a key of fewer names", {"--index", "1", "--key", "+ORDER_ID+PART_CODE", "--sig", signature}, std::nullopt,
         "the key names 2 columns, index 1 has 4 key parts"},
        {"a list of 60 pages", {"--index", "1", "--key", k, "--sig", signature}, pages_from(1, 60), nullptr},
        {"a full list", {"--index", "1", "--key", k, "--sig", signature}, pages_from(1, 61),
         "the damaged-page list is full (61 pages)"},
    };
    vektest::scratch_dir dir;
    const std::string t = subdir(dir.path(), "table");
    std::vector<std::string> args = table_options;
    args[1] = "2400";  // pages enough for a full list, none damaged: vekscan adds no page to one
    ASSERT_EQ(generate(t, args), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink((t + "/SQL00001.DEP").c_str());
        if (c.list) vektest::write_bytes(t + "/SQL00001.DEP", damaged_page_list(*c.list));
        const storage_state before = storage(t);
        std::vector<std::string> a = {"plan", t + "/SQL00001.DAT"};
        a.insert(a.end(), c.options.begin(), c.options.end());
        auto with_json = a;
        with_json.push_back("--json");
        const auto r = recover(with_json);
        const json j = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << r.status << " " << r.err;
        const json& w = j["warnings"];
        if (!c.warning) {
            EXPECT_TRUE(w.empty()) << w.dump();
        } else {
            std::size_t matching = 0;
            for (const json& x : w) matching += x.get<std::string>().find(c.warning) != std::string::npos;
            EXPECT_EQ(matching, 1u) << w.dump();
            // The text for a person shows it too, on a line of its own.
            const auto text = recover(a);
            std::istringstream lines(text.out);
            std::size_t shown = 0;
            for (std::string l; std::getline(lines, l);)
                shown += l.rfind("  ! ", 0) == 0 && l.find(c.warning) != std::string::npos;
            EXPECT_EQ(shown, 1u) << text.out;
        }
        EXPECT_TRUE(same_storage(storage(t), before)) << "plan changed a storage file";
    }
}

// --- what plan says of the index it keeps ------------------------------------------------

// When an .EIX is already there, the programs cannot rename the index: the
// plan must not say they do, and must say the stale index stays.
TEST(PlanWarns, WhenTheIndexCannotBeRenamedBecauseAnEixExists) {
    struct eix_case {
        const char* damage;
        const char* step;  // the step whose rename fails
    };
    for (const eix_case& c : {eix_case{"zero:4", "vekrebuild"}, eix_case{"ix-level", "vekidxverify"}}) {
        SCOPED_TRACE(c.damage);
        vektest::scratch_dir dir;
        std::vector<std::string> args = table_options;
        args.insert(args.end(), {"-D", c.damage});
        ASSERT_EQ(generate(dir.path(), args), 0);
        vektest::write_text(dir.file("SQL00001.EIX"), "an earlier renamed index\n");
        const auto r = recover({"plan", dir.file("SQL00001.DAT"), "--index", "1", "--key", builtin_key, "--sig",
                                signature, "--json"});
        const json j = json::parse(r.out, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << r.status << " " << r.err;
        ASSERT_TRUE(vektest::exists(dir.file("SQL00001.plan/SQL00001.INX"))) << "the index was renamed after all";
        for (const json& s : j["steps"])
            if (s["command"].get<std::string>().rfind(c.step, 0) == 0) {
                EXPECT_EQ(s["meaning"].get<std::string>().find("renamed"), std::string::npos)
                    << "the step says the index is renamed: " << s.dump();
            }
        std::size_t said = 0;
        for (const json& w : j["warnings"]) said += w.get<std::string>().find("SQL00001.INX") != std::string::npos;
        EXPECT_EQ(said, 1u) << "no warning that the index stays: " << j["warnings"].dump();
    }
}

}  // namespace
