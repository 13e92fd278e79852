// The verifier on index files written by the sample generator: sound files of
// every shape give no report; damage patched into them is found where it lies.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "support/e2e.hpp"
#include "format/formats.hpp"
#include "vekchdx.hpp"

namespace {

std::string gen() { return vektest::program("vekgen"); }

#define NEED_VEKGEN() \
    if (!vektest::exists(gen())) GTEST_SKIP() << "vekgen is not built"

std::string title(const std::string& name) {
    return "\n" + std::string(80, '-') + "\n\n" + "Index Filename: " + name + "\n";
}

std::string fault_entry(const std::string& name, const std::string& line, const vek::page& pg, std::uint32_t count) {
    std::string d;
    for (int boff : {0, 16, 32, 48}) vek::vekchdx_putpage(pg.data(), boff, -1, d);
    for (int boff = 50, doff = 0; boff <= 4082; boff += 16, doff += 16) vek::vekchdx_putpage(pg.data(), boff, doff, d);
    return title(name) + line + "\n" + d + "\n" + "\n\n  === USABLE DATABASE INDEX INSPECTION SUMMARY:  ===" +
           "\n  Pages inspected:  " + std::to_string(count) +
           "\n\n  Index Inspection: Index File Successfully Renamed\n\n\n";
}

void generate(const vektest::scratch_dir& d, std::vector<std::string> opts) {
    opts.push_back(d.path());
    const auto r = vektest::run(gen(), opts);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Writes a changed page back with its tail made right again in its own form.
void rewrite(const std::string& path, std::uint32_t n, vek::page& pg) {
    if (vek::tail_is_checksum(pg.bytes)) vek::set_checksum_tail(pg.bytes);
    vektest::write_page(path, n, pg);
}

std::uint32_t pages_of(const std::string& path) { return std::uint32_t(vektest::file_size(path) / vek::page_size); }

TEST(GeneratedIndexes, SoundFilesGiveNoReport) {
    NEED_VEKGEN();
    const std::string every_key_type =
        "column ID integer notnull\ncolumn S smallint null\ncolumn D decimal 7,2 null\ncolumn F float null\n"
        "column C char 5 null\ncolumn V varchar 10 null\ncolumn DT date null\ncolumn TM time null\n"
        "column TS timestamp null\ncolumn G graphic 6 null\ncolumn VG vargraphic 8 notnull\n"
        "column L longvarchar null\nkey ID S D F C V DT TM TS G VG\n";
    struct gen_case {
        const char* what;
        std::vector<std::string> opts;
        std::string inx = "SQL00001.INX";
    };
    const std::vector<gen_case> cases = {
        {"single root leaf", {"-n", "5"}},
        {"no rows", {"-n", "0"}},
        {"two levels", {"-n", "2000"}},
        {"three levels with dummy high keys", {"-n", "60000", "-H"}},
        {"vertical key", {"-k", "vertical", "-n", "5000"}},
        {"checksum tails", {"-T", "checksum", "-n", "3000"}},
        {"mixed tails", {"-T", "mixed", "-n", "3000"}},
        {"another token and a signature", {"-t", "12345", "-S", "77", "-n", "500"}, "SQL12345.INX"},
        {"every key part type, nullable and variable", {"-c", "schema.txt", "-n", "3000"}},
        {"deleted and moved rows", {"-c", "schema.txt", "-n", "3000", "-d", "30", "-m", "20"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vektest::scratch_dir d;
        vektest::write_text(d.file("schema.txt"), every_key_type);
        auto opts = c.opts;
        for (auto& o : opts)
            if (o == "schema.txt") o = d.file(o);
        generate(d, opts);
        const auto before = vektest::read_bytes(d.file(c.inx));
        const auto r = vektest::run(vektest::program("vekidxverify"), {c.inx, "report.txt"}, d.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(vektest::read_text(d.file("report.txt")), "");
        EXPECT_EQ(vektest::read_bytes(d.file(c.inx)), before);
    }
}

TEST(GeneratedIndexes, DamageIsFoundOnItsPage) {
    NEED_VEKGEN();
    const std::string inx = "SQL00001.INX";
    struct damage_case {
        const char* what;
        // Damages the file and gives the page hurt and the expected fault line.
        std::function<std::pair<std::uint32_t, std::string>(const std::string& path)> hurt;
    };
    const std::vector<damage_case> cases = {
        {"order of the meta index's key part",
         [](const std::string& path) {
             vek::page pg = vektest::read_page(path, 1);
             pg.bytes[105 + 7] = 2;
             rewrite(path, 1, pg);
             return std::pair<std::uint32_t, std::string>{1, "\n  Page 1:  Invalid Index Order (2)"};
         }},
        {"tree level of the unique index's root",
         [](const std::string& path) {
             vek::page pg = vektest::read_page(path, 2);
             vek::store_u16(vek::bytes(pg.bytes), 70, 9);
             rewrite(path, 2, pg);
             return std::pair<std::uint32_t, std::string>{2, "\n  Page 2:  Tree Level Exceeds Maximum Limit (9)"};
         }},
        {"tail of the last page",
         [](const std::string& path) {
             const std::uint32_t last = pages_of(path) - 1;
             vek::page pg = vektest::read_page(path, last);
             const bool checksum = vek::tail_is_checksum(pg.bytes);
             pg.bytes[4094] ^= 0x5A;
             vektest::write_page(path, last, pg);
             return std::pair<std::uint32_t, std::string>{
                 last, "\n  Page " + std::to_string(last) + ":  " +
                           (checksum ? "Incorrect Checksum Value in BPS Tail" : "LSN Mismatch")};
         }},
        {"next leaf beyond the allocated pages",
         [](const std::string& path) {
             const std::uint32_t n = pages_of(path);
             for (std::uint32_t p = 3; p < n; ++p) {
                 vek::page pg = vektest::read_page(path, p);
                 const std::uint32_t next = vek::load_u32(vek::cbytes(pg.bytes), 72);
                 if ((pg.bytes[69] & vek::nt_leaf_bit) && next != 0) {
                     vek::store_u32(vek::bytes(pg.bytes), 72, n + 5);
                     rewrite(path, p, pg);
                     return std::pair<std::uint32_t, std::string>{
                         p, "\n  Page " + std::to_string(p) + ":  Bad Next Leaf Page Number (" + std::to_string(n + 5) +
                                ")"};
                 }
             }
             throw std::runtime_error("no leaf with a next leaf");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vektest::scratch_dir d;
        generate(d, {"-n", "2000", "-T", "mixed"});
        const auto [page, line] = c.hurt(d.file(inx));
        const vek::page hurt = vektest::read_page(d.file(inx), page);
        const auto r = vektest::run(vektest::program("vekidxverify"), {inx, "report.txt"}, d.path());
        EXPECT_EQ(r.status, 4);
        EXPECT_FALSE(vektest::exists(d.file(inx)));
        ASSERT_TRUE(vektest::exists(d.file("SQL00001.EIX")));
        EXPECT_EQ(vektest::read_text(d.file("report.txt")), fault_entry(inx, line, hurt, page + 1));
    }
}

}  // namespace
