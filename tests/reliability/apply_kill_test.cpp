// SPDX-License-Identifier: Apache-2.0
// vekrecover apply and undo ended by SIGKILL at random moments. A vekgen
// table with damaged pages spread over it is planned once; then, many times
// over, apply (or undo after a complete apply) runs as a real process and is
// killed after a delay drawn from 0 to 110 % of an unkilled run's length. At
// the kill the table's storage files are whole blocks of what they were or of
// what the plan leads to (exactly the originals before the journal exists,
// exactly the plan's result once it is complete); apply run again then leaves
// exactly the plan's result, undo exactly the originals, byte for byte.
//
// The number of kills: VEK_KILL_RUNS=N kills apply N times in each case and
// undo N/2 times (the test suite's default is smaller; smaller still in a
// build that is not optimised or runs under the sanitizers).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "relfiles.hpp"
#include "support/e2e.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using bytes = std::vector<std::uint8_t>;

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool optimised_build = true;
#else
constexpr bool optimised_build = false;
#endif

constexpr std::size_t block = 4096;
const char* const storage_files[] = {"SQL00001.DAT", "SQL00001.INX", "SQL00001.DEP", "SQL00001.EIX"};
const char* const key = "+ORDER_ID+PART_CODE+ORDER_DATE+QTY";

// A storage file's bytes, or none when it does not exist.
using image = std::optional<bytes>;
using table_state = std::map<std::string, image>;

table_state state_of(const std::string& dir) {
    table_state s;
    for (const char* n : storage_files) {
        const std::string path = dir + "/" + n;
        s[n] = vektest::exists(path) ? image(vektest::read_bytes(path)) : std::nullopt;
    }
    return s;
}

// A file read in place, a piece at a time (the files are tens of megabytes
// and are looked at several times a round).
class file_view {
public:
    explicit file_view(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {
        struct stat st {};
        if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = std::size_t(st.st_size);
    }
    ~file_view() {
        if (fd_ >= 0) ::close(fd_);
    }
    file_view(const file_view&) = delete;
    file_view& operator=(const file_view&) = delete;
    bool there() const { return fd_ >= 0; }
    std::size_t size() const { return size_; }
    // The bytes [at, at + len), valid until the next read; null when they
    // cannot be read.
    const std::uint8_t* read(std::size_t at, std::size_t len) {
        buf_.resize(len);
        return ::pread(fd_, buf_.data(), len, off_t(at)) == ssize_t(len) ? buf_.data() : nullptr;
    }

private:
    int fd_;
    std::size_t size_ = 0;
    bytes buf_;
};

constexpr std::size_t piece = 256 * block;

// The first block of `f` that differs from `want` (its size counted), or none.
std::optional<std::size_t> first_difference(file_view& f, const bytes& want) {
    for (std::size_t at = 0; at < std::min(f.size(), want.size()); at += piece) {
        const std::size_t len = std::min({piece, f.size() - at, want.size() - at});
        const std::uint8_t* p = f.read(at, len);
        if (!p) return at / block;
        for (std::size_t b = 0; b < len; b += block)
            if (!std::equal(p + b, p + std::min(len, b + block), want.begin() + std::ptrdiff_t(at + b)))
                return (at + b) / block;
    }
    if (f.size() != want.size()) return std::min(f.size(), want.size()) / block;
    return std::nullopt;
}

// Every storage file exists exactly when it does in `want` and holds its bytes.
testing::AssertionResult same_state(const std::string& dir, const table_state& want, const char* what) {
    for (const auto& [name, w] : want) {
        file_view f(dir + "/" + name);
        if (f.there() != w.has_value())
            return testing::AssertionFailure() << name << (f.there() ? " exists" : " is missing") << ", not as " << what;
        if (!w) continue;
        if (const auto d = first_difference(f, *w))
            return testing::AssertionFailure() << name << " (" << f.size() << " bytes) is not " << what << " ("
                                               << w->size() << " bytes): they differ first in block " << *d;
    }
    return testing::AssertionSuccess();
}

// The journal's state word, or "none" when there is no journal.
std::string journal_state(const std::string& path) {
    if (!vektest::exists(path)) return "none";
    std::ifstream in(path, std::ios::binary);
    char head[24] = {};
    in.read(head, sizeof head);
    if (in.gcount() != std::streamsize(sizeof head) || std::string(head, 16) != "VEKRECOVER-JRN1\n") return "not a journal";
    std::string w(head + 16, 8);
    w.erase(w.find_last_not_of(' ') + 1);
    return w;
}

std::set<std::string> names_in(const std::string& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

std::string joined(const std::set<std::string>& s) {
    std::string out;
    for (const auto& n : s) out += (out.empty() ? "" : " ") + n;
    return out;
}

// How a run ended.
struct ending {
    bool killed = false;  // by the SIGKILL (not by its own end)
    int status = -1;      // its exit status when it ended by itself
    double seconds = 0;   // from its start to its end
};

// Runs vekrecover with `args` as a child process (output thrown away) and,
// when `delay` is given, sends it SIGKILL that long after its start.
ending run_recover(const std::vector<std::string>& args, std::optional<clock_type::duration> delay = std::nullopt) {
    const std::string prog = vektest::program("vekrecover");
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto start = clock_type::now();
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ending e;
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << prog << ": " << std::strerror(rc);
        return e;
    }
    if (delay) {
        std::this_thread::sleep_until(start + *delay);
        kill(pid, SIGKILL);  // a child that has ended already is a zombie: the signal does nothing
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    e.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    e.killed = WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL;
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return e;
}

// Runs vekrecover to its end, its output kept.
vektest::run_result recover(const std::vector<std::string>& args) {
    return vektest::run(vektest::program("vekrecover"), args);
}

int kills_wanted(int in_suite, int in_suite_unoptimised) {
    if (const char* v = std::getenv("VEK_KILL_RUNS"); v && std::atoi(v) > 0) return std::atoi(v);
    return optimised_build ? in_suite : in_suite_unoptimised;
}

// A table planned once: its files as vekgen wrote them and as the plan
// leaves them, and the plan's renames.
class KilledApply : public testing::Test {
protected:
    // `rows` rows (200,000 take about 6,800 pages) with `damaged` pages
    // broken, `stride` pages apart: 60 are repaired; 61 fill the
    // damaged-page list and the repair cuts the data file to its first page.
    void make(int damaged, int rows = 200000, int stride = 110) {
        dir_ = root_.file("table");
        fs::create_directory(dir_);
        std::vector<std::string> args{"-f", "-n", std::to_string(rows), "-m", "30", "-d", "5", "-s", "7"};
        for (int k = 1; k <= damaged; ++k) {
            damaged_.push_back(std::uint32_t(stride * k));
            args.insert(args.end(), {"-D", "lsn:" + std::to_string(stride * k)});
        }
        args.push_back(dir_);
        auto gen = vektest::run(vektest::program("vekgen"), args);
        ASSERT_EQ(gen.status, 0) << gen.err;
        original_ = state_of(dir_);
        ASSERT_TRUE(original_.at("SQL00001.DAT") && original_.at("SQL00001.INX"));
        ASSERT_FALSE(original_.at("SQL00001.DEP") || original_.at("SQL00001.EIX"));
        lost_ = damaged >= 61;

        const std::string dat = dir_ + "/SQL00001.DAT";
        auto plan = vektest::run(vektest::program("vekrecover"), {"plan", dat, "--index", "1", "--key", key});
        ASSERT_EQ(plan.status, lost_ ? 2 : 1) << plan.out << plan.err;
        plan_ = dir_ + "/SQL00001.plan.json";
        journal_ = dir_ + "/SQL00001.journal";
        const auto doc = nlohmann::json::parse(vektest::read_text(plan_));
        ASSERT_EQ(doc.at("table_lost").get<bool>(), lost_);
        work_ = doc.at("work_dir").get<std::string>();
        for (const auto& f : doc.at("files")) {
            const std::string name = f.at("name").get<std::string>();
            ASSERT_TRUE(original_.count(name)) << name;
            if (f.at("after").at("exists").get<bool>()) planned_[name] = vektest::read_bytes(f.at("result").get<std::string>());
            else planned_[name] = std::nullopt;
            if (!f.at("renamed_from").is_null()) renames_.emplace_back(name, f.at("renamed_from").get<std::string>());
        }
        ASSERT_EQ(planned_.size(), original_.size());

        // The plan's result is what vekscan and vekrebuild make of a copy,
        // run directly, and its list names the pages vekgen damaged.
        vektest::scratch_dir ref;
        for (const char* n : {"SQL00001.DAT", "SQL00001.INX"}) vektest::write_bytes(ref.file(n), *original_.at(n));
        auto scan = vektest::run(vektest::program("vekscan"), {ref.file("SQL00001.DAT"), ref.file("scan.rpt"), "0", "0"});
        ASSERT_EQ(scan.status, 4) << scan.err;
        auto rebuild = vektest::run(vektest::program("vekrebuild"),
                                    {ref.file("SQL00001.DAT"), "1", key, ref.file("rebuild.rpt"), "0"});
        ASSERT_EQ(rebuild.status, lost_ ? 10 : 2) << rebuild.err;
        ASSERT_TRUE(same_state(ref.path(), planned_, "the direct repair's"));
        std::vector<std::uint32_t> listed;
        ASSERT_TRUE(relfix::read_dep(ref.file("SQL00001.DEP"), listed));
        ASSERT_EQ(listed, damaged_);
        ASSERT_EQ(planned_.at("SQL00001.DAT")->size(), lost_ ? block : original_.at("SQL00001.DAT")->size());
        work_before_ = vektest::snapshot(work_);
    }

    // The table's directory as vekgen left it (the plan and its work
    // directory kept): leftovers of the last round removed, the originals
    // back. Only the blocks that differ are written (the renamed index is
    // renamed back), and flushed, so that a run does not pay for the
    // writing back of the last one.
    void restore() {
        for (const auto& n : names_in(dir_))
            if (!original_.count(n) && n != "SQL00001.plan.json" && dir_ + "/" + n != work_) fs::remove(dir_ + "/" + n);
        for (const auto& [name, want] : original_) {
            if (!want || vektest::exists(dir_ + "/" + name)) continue;
            for (const auto& [other, was] : original_) {
                file_view f(dir_ + "/" + other);
                if (!was && f.there() && !first_difference(f, *want)) {
                    fs::rename(dir_ + "/" + other, dir_ + "/" + name);
                    break;
                }
            }
        }
        for (const auto& [name, want] : original_) put_back(dir_ + "/" + name, want);
        const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        ::fsync(fd);
        ::close(fd);
    }

    // Makes `path` hold `want` (or removes it).
    static void put_back(const std::string& path, const image& want) {
        if (!want) {
            fs::remove(path);
            return;
        }
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0) << path;
        bytes now(block);
        for (std::size_t at = 0; at < want->size(); at += block) {
            const std::size_t len = std::min(block, want->size() - at);
            if (::pread(fd, now.data(), len, off_t(at)) == ssize_t(len) &&
                std::equal(now.begin(), now.begin() + std::ptrdiff_t(len), want->begin() + std::ptrdiff_t(at)))
                continue;
            ASSERT_EQ(::pwrite(fd, want->data() + at, len, off_t(at)), ssize_t(len)) << path;
        }
        ASSERT_EQ(::ftruncate(fd, off_t(want->size())), 0) << path;
        ASSERT_EQ(::fsync(fd), 0) << path;
        ::close(fd);
    }

    std::vector<std::string> apply_args() const {
        std::vector<std::string> a{"apply", plan_, "--yes"};
        if (lost_) a.push_back("--accept-table-loss");
        return a;
    }

    // The files at a kill in the middle of a run: each file that exists is
    // made of whole blocks of its original or of its planned image (or, for
    // a renamed file, of its source's original), no longer than the longer;
    // a file both images have is there; a renamed file lies under one name.
    testing::AssertionResult whole_blocks() const {
        std::map<std::string, bool> there;
        for (const auto& [name, was] : original_) {
            std::vector<const bytes*> from;
            for (const image* i : {&was, &planned_.at(name)})
                if (*i) from.push_back(&**i);
            for (const auto& [to, src] : renames_)
                if (to == name && original_.at(src)) from.push_back(&*original_.at(src));
            file_view f(dir_ + "/" + name);
            there[name] = f.there();
            if (!f.there()) {
                if (was && planned_.at(name)) return testing::AssertionFailure() << name << " is missing";
                continue;
            }
            std::size_t longest = 0;
            bool some_size = false;
            for (const bytes* b : from) longest = std::max(longest, b->size()), some_size |= b->size() == f.size();
            if (from.empty() || f.size() > longest || (!some_size && f.size() % block))
                return testing::AssertionFailure() << name << " holds " << f.size() << " bytes";
            for (std::size_t at = 0; at < f.size(); at += piece) {
                const std::size_t len = std::min(piece, f.size() - at);
                const std::uint8_t* p = f.read(at, len);
                if (!p) return testing::AssertionFailure() << name << " cannot be read";
                for (std::size_t b = 0; b < len; b += block) {
                    const std::size_t n = std::min(block, len - b);
                    const bool known = std::any_of(from.begin(), from.end(), [&](const bytes* img) {
                        return img->size() >= at + b + n && std::equal(p + b, p + b + n, img->begin() + std::ptrdiff_t(at + b));
                    });
                    if (!known)
                        return testing::AssertionFailure() << name << " block " << (at + b) / block << " is neither image";
                }
            }
        }
        for (const auto& [to, src] : renames_)
            if (there[to] == there[src])
                return testing::AssertionFailure() << to << " and " << src << (there[to] ? " both exist" : " are both missing");
        return testing::AssertionSuccess();
    }

    // The directory holds the storage files of `want`, the plan, its work
    // directory and (when there is one) the journal: nothing else but, when
    // given, `may_stay`.
    testing::AssertionResult nothing_left(const table_state& want, bool journal, const std::string& may_stay = "") const {
        std::set<std::string> expected{"SQL00001.plan.json", fs::path(work_).filename().string()};
        if (journal) expected.insert("SQL00001.journal");
        if (!may_stay.empty() && vektest::exists(dir_ + "/" + may_stay)) expected.insert(may_stay);
        for (const auto& [name, i] : want)
            if (i) expected.insert(name);
        const auto now = names_in(dir_);
        if (now == expected) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "the directory holds " << joined(now) << ", not " << joined(expected);
    }

    void work_dir_unchanged() const { EXPECT_TRUE(vektest::snapshot(work_) == work_before_) << work_ << " changed"; }

    // The delays: 0, 110 % of an unkilled run, then drawn between the two.
    static std::vector<clock_type::duration> delays(int n, double unkilled_seconds, std::uint64_t seed) {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> draw(0.0, 1.1 * unkilled_seconds);
        std::vector<clock_type::duration> out;
        for (int i = 0; i < n; ++i) {
            const double s = i == 0 ? 0.0 : i == 1 ? 1.1 * unkilled_seconds : draw(rng);
            out.push_back(std::chrono::duration_cast<clock_type::duration>(std::chrono::duration<double>(s)));
        }
        return out;
    }

    // The length of an unkilled run: the median of three.
    template <class Prepare>
    double unkilled(const std::vector<std::string>& args, Prepare prepare) {
        std::vector<double> t;
        for (int i = 0; i < 3; ++i) {
            prepare();
            const ending e = run_recover(args);
            EXPECT_EQ(e.status, 0) << "an unkilled run";
            t.push_back(e.seconds);
        }
        std::sort(t.begin(), t.end());
        return t[1];
    }

    // Rounds with failures so far: after ten the kills stop.
    int failed_rounds() {
        const int parts = testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        if (parts != parts_seen_) ++failed_, parts_seen_ = parts;
        return failed_;
    }

    void kill_apply(int runs);
    void kill_undo(int runs);

    vektest::scratch_dir root_;
    std::string dir_, plan_, journal_, work_;
    std::vector<std::uint32_t> damaged_;
    bool lost_ = false;
    table_state original_, planned_;
    std::vector<std::pair<std::string, std::string>> renames_;  // name, renamed from
    vektest::dir_state work_before_;
    int parts_seen_ = 0, failed_ = 0;
};

void KilledApply::kill_apply(int runs) {
    const double t = unkilled(apply_args(), [&] { restore(); });
    std::map<std::string, int> at_kill;  // the journal's state at the kill
    int ended = 0, by_apply = 0, by_undo = 0;
    const auto d = delays(runs, t, 1);
    for (int i = 0; i < runs && failed_rounds() < 10; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i) + " after " +
                     std::to_string(std::chrono::duration<double>(d[std::size_t(i)]).count()) + " s");
        restore();
        const ending e = run_recover(apply_args(), d[std::size_t(i)]);
        if (!e.killed) {
            ASSERT_EQ(e.status, 0) << "apply ended by itself";
            ASSERT_EQ(journal_state(journal_), "COMPLETE");
            ++ended;
        }
        const std::string js = journal_state(journal_);
        if (js == "none") {
            EXPECT_TRUE(same_state(dir_, original_, "the original"));
        } else if (js == "BEGUN") {
            EXPECT_TRUE(whole_blocks());
        } else if (js == "COMPLETE") {
            EXPECT_TRUE(same_state(dir_, planned_, "the plan's result"));
        } else {
            ADD_FAILURE() << "the journal's state at the kill: " << js;
        }
        if (e.killed) ++at_kill[js];

        if (i % 2 == 0) {
            ++by_apply;
            const auto again = recover(apply_args());
            EXPECT_EQ(again.status, 0) << "apply again, the journal " << js << ": " << again.err;
            EXPECT_TRUE(same_state(dir_, planned_, "the plan's result")) << "apply again, the journal " << js;
            EXPECT_EQ(journal_state(journal_), "COMPLETE");
            EXPECT_TRUE(nothing_left(planned_, true)) << "apply again, the journal " << js;
        } else {
            ++by_undo;
            const auto undo = recover({"undo", journal_});
            // Without a journal nothing was changed: undo has nothing to read.
            EXPECT_EQ(undo.status, js == "none" ? 1 : 0) << "undo, the journal " << js << ": " << undo.err;
            EXPECT_TRUE(same_state(dir_, original_, "the original")) << "undo, the journal " << js;
            EXPECT_EQ(journal_state(journal_), js == "none" ? "none" : "UNDONE");
            // An apply killed while it wrote its journal leaves the journal's
            // beginning under its temporary name: undo, finding no journal,
            // changes nothing; the next apply takes the name over.
            EXPECT_TRUE(nothing_left(original_, js != "none", js == "none" ? ".new.SQL00001.journal" : ""))
                << "undo, the journal " << js;
        }
    }
    work_dir_unchanged();
    std::printf("apply of %s, %d kills (an unkilled run %.3f s): before the journal existed %d, while it was begun "
                "%d, after it was complete %d (%d of them after the run had ended); then apply again %d, undo %d\n",
                lost_ ? "the table-losing plan" : "the plan", runs, t, at_kill["none"], at_kill["BEGUN"],
                at_kill["COMPLETE"] + ended, ended, by_apply, by_undo);
    // Enough kills land in the middle of the run for both ways on from there.
    if (runs >= 100) {
        EXPECT_GE(at_kill["BEGUN"], 4);
    }
}

void KilledApply::kill_undo(int runs) {
    auto applied = [&] {
        restore();
        const auto a = recover(apply_args());
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_TRUE(same_state(dir_, planned_, "the plan's result"));
    };
    const double t = unkilled({"undo", journal_}, applied);
    ASSERT_TRUE(same_state(dir_, original_, "the original"));
    std::map<std::string, int> at_kill;
    int ended = 0;
    const auto d = delays(runs, t, 2);
    for (int i = 0; i < runs && failed_rounds() < 10; ++i) {
        SCOPED_TRACE("kill " + std::to_string(i) + " after " +
                     std::to_string(std::chrono::duration<double>(d[std::size_t(i)]).count()) + " s");
        applied();
        const ending e = run_recover({"undo", journal_}, d[std::size_t(i)]);
        if (!e.killed) {
            ASSERT_EQ(e.status, 0) << "undo ended by itself";
            ASSERT_EQ(journal_state(journal_), "UNDONE");
            ++ended;
        }
        const std::string js = journal_state(journal_);
        if (js == "COMPLETE") {
            EXPECT_TRUE(whole_blocks());
        } else if (js == "UNDONE") {
            EXPECT_TRUE(same_state(dir_, original_, "the original"));
        } else {
            ADD_FAILURE() << "the journal's state at the kill: " << js;
        }
        if (e.killed) ++at_kill[js];

        const auto again = recover({"undo", journal_});
        EXPECT_EQ(again.status, 0) << "undo again, the journal " << js << ": " << again.err;
        EXPECT_TRUE(same_state(dir_, original_, "the original")) << "undo again, the journal " << js;
        EXPECT_EQ(journal_state(journal_), "UNDONE");
        EXPECT_TRUE(nothing_left(original_, true)) << "undo again, the journal " << js;
    }
    work_dir_unchanged();
    std::printf("undo of %s, %d kills (an unkilled run %.3f s): before it was done %d, after it was done %d (%d of "
                "them after the run had ended)\n",
                lost_ ? "the table-losing plan" : "the plan", runs, t, at_kill["COMPLETE"], at_kill["UNDONE"] + ended,
                ended);
}

// 60 damaged pages: 90 blocks of the data file rewritten, the list created,
// the index renamed.
TEST_F(KilledApply, RepairEndsAsPlannedOrAsBeforeWhereverApplyIsKilled) {
    make(60);
    if (HasFatalFailure()) return;
    kill_apply(kills_wanted(100, 30));
}

TEST_F(KilledApply, RepairEndsAsBeforeWhereverUndoIsKilled) {
    make(60);
    if (HasFatalFailure()) return;
    kill_undo(kills_wanted(100, 30) / 2);
}

// 61 damaged pages: the data file cut to its first page, 27 MB of
// before-images in the journal, a long tail to put back on undo.
TEST_F(KilledApply, TableLossEndsAsPlannedOrAsBeforeWhereverApplyIsKilled) {
    make(61);
    if (HasFatalFailure()) return;
    kill_apply(kills_wanted(30, 10));
}

TEST_F(KilledApply, TableLossEndsAsBeforeWhereverUndoIsKilled) {
    make(61);
    if (HasFatalFailure()) return;
    kill_undo(kills_wanted(12, 4) / 2);
}

// The moment a kill can land between the copy of the file the plan creates
// (the damaged-page list) and its rename, made exactly: apply run to its
// end, then the list moved back to its temporary name and the journal
// marked begun, as such a kill leaves them. Apply again finishes the plan
// and undo puts the originals back; neither leaves the copy behind.
TEST_F(KilledApply, CopyOfACreatedFileLeftByAKillIsTakenOverOrRemoved) {
    make(3, 2000, 10);
    if (HasFatalFailure()) return;
    for (const bool finish : {true, false}) {
        SCOPED_TRACE(finish ? "apply again" : "undo");
        restore();
        const auto a = recover(apply_args());
        ASSERT_EQ(a.status, 0) << a.err;
        fs::rename(dir_ + "/SQL00001.DEP", dir_ + "/.new.SQL00001.DEP");
        vektest::patch(journal_, 16, {'B', 'E', 'G', 'U', 'N', ' ', ' ', ' '});
        ASSERT_EQ(journal_state(journal_), "BEGUN");
        ASSERT_TRUE(whole_blocks());
        const auto e = recover(finish ? apply_args() : std::vector<std::string>{"undo", journal_});
        EXPECT_EQ(e.status, 0) << e.err;
        EXPECT_TRUE(same_state(dir_, finish ? planned_ : original_, finish ? "the plan's result" : "the original"));
        EXPECT_EQ(journal_state(journal_), finish ? "COMPLETE" : "UNDONE");
        EXPECT_TRUE(nothing_left(finish ? planned_ : original_, true));
    }
}

}  // namespace
