// SPDX-License-Identifier: Apache-2.0
// The schema text that vekgen and vekrecover read with one reader: columns,
// the key of index 1 (`key NAME ...`), the keys of other indexes
// (`key IID NAME ...`), and the texts it refuses with the reason. The
// generator writes the unique index 1 from it, as before the numbered form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schematext.hpp"
#include "support/e2e.hpp"

namespace {

// One key as the parser should report it. The columns are positions in the list of column lines,
// counted from 0, and an empty vector stands for `key none`, which is still an entry.
struct key_want {
    std::uint16_t iid;
    std::vector<int> columns;
};

struct good_text {
    const char* text;
    std::vector<key_want> keys;
};

// Parses each key text behind the same three column lines and compares the keys by position, so
// they must come in the order of their lines.
TEST(SchemaText, KeyLinesNameTheirIndex) {
    // B has no `notnull`, so it must come out nullable; C's `7,2` gives the precision 7 checked
    // below.
    const std::string cols = "column A char 10 notnull\ncolumn B integer\ncolumn C decimal 7,2 notnull\n";
    // `key C B` gives {2, 1}: the order in the key line counts, not the order of the columns.
    // `007` is read as the number 7.
    for (const good_text& g : {
             good_text{"", {}},
             good_text{"key A\n", {{1, {0}}}},
             good_text{"key 1 A C\n", {{1, {0, 2}}}},
             good_text{"key none\n", {{1, {}}}},
             good_text{"key C B\nkey 2 B\nkey 65535 A # the last identifier\n", {{1, {2, 1}}, {2, {1}}, {65535, {0}}}},
             good_text{"key 3 none\nkey 007 A\n", {{3, {}}, {7, {0}}}},
         }) {
        vek::schema_text t;
        std::string err;
        ASSERT_TRUE(vek::parse_schema_text(cols + g.text, t, err)) << g.text << ": " << err;
        ASSERT_EQ(t.columns.size(), 3u);
        EXPECT_EQ(t.columns[2].desc.type, vek::ct_decimal);
        EXPECT_EQ(t.columns[2].desc.length.dlen().m, 7);
        EXPECT_EQ(t.columns[1].desc.nullable, vek::col_nullable);
        // Stops here on a wrong count, since the loop indexes both vectors by the expected size.
        ASSERT_EQ(t.keys.size(), g.keys.size()) << g.text;
        for (std::size_t i = 0; i < g.keys.size(); ++i) {
            EXPECT_EQ(t.keys[i].iid, g.keys[i].iid) << g.text;
            EXPECT_EQ(t.keys[i].columns, g.keys[i].columns) << g.text;
            // Compares addresses: the lookup must return the element inside `t.keys`, not an equal
            // copy.
            EXPECT_EQ(t.key(g.keys[i].iid), &t.keys[i]);
        }
        EXPECT_EQ(t.key(9), nullptr);
    }
}

struct bad_text {
    const char* text;
    const char* err;
};

TEST(SchemaText, RefusedTextsSayWhy) {
    const std::string cols = "column A char 10 notnull\ncolumn B integer\n";
    // An unnumbered key line is index 1, so `key 1 A` and `key B` collide. The messages about a
    // key's columns carry no line number. `none` followed by another word is read as a column
    // name.
    for (const bad_text& b : {
             bad_text{"key A\nkey B\n", "schema line 4: a second key line"},
             bad_text{"key 1 A\nkey B\n", "schema line 4: a second key line"},
             bad_text{"key 2 A\nkey 2 B\n", "schema line 4: a second key line for index 2"},
             bad_text{"key 0 A\n", "schema line 3: index identifier must be a number from 1 to 65535, found '0'"},
             bad_text{"key 65536 A\n", "schema line 3: index identifier must be a number from 1 to 65535, found '65536'"},
             bad_text{"key 2\n", "schema line 3: key line names no column"},
             bad_text{"key\n", "schema line 3: key line names no column"},
             bad_text{"key 2 Z\n", "key column Z of index 2 is not a column"},
             bad_text{"key Z\n", "key column Z is not a column"},
             bad_text{"key 4 A A\n", "key column A of index 4 given twice"},
             bad_text{"key none B\n", "key column none is not a column"},
             bad_text{"column A integer\n", "schema line 3: column A given twice"},
         }) {
        vek::schema_text t;
        std::string err;
        EXPECT_FALSE(vek::parse_schema_text(cols + b.text, t, err)) << b.text;
        EXPECT_EQ(err, b.err) << b.text;
    }
}

// vekgen: `key 1 NAME ...` is `key NAME ...`, and the key lines of other
// indexes change nothing it writes.
TEST(SchemaText, TheGeneratorWritesIndex1WhateverElseTheTextNames) {
    vektest::scratch_dir dir;
    const std::string cols = "column ITEM char 10 notnull\ncolumn AMT decimal 10,3 notnull\ncolumn NOTE varchar 30\n";
    // Each call writes to the same paths, so a path in the output cannot make two results differ.
    // The exit status is checked with EXPECT because a gtest ASSERT cannot be used in a function
    // that returns a value.
    auto generate = [&](const std::string& text) {
        vektest::write_text(dir.file("t.schema"), text);
        const auto r = vektest::run(vektest::program("vekgen"),
                                    {"-f", "-n", "400", "-c", dir.file("t.schema"), "-M", dir.file("m.txt"), dir.path()});
        EXPECT_EQ(r.status, 0) << text << r.err;
        return std::vector<std::string>{r.out, vektest::read_text(dir.file("SQL00001.DAT")),
                                        vektest::read_text(dir.file("SQL00001.INX")), vektest::read_text(dir.file("m.txt"))};
    };
    const auto plain = generate(cols + "key ITEM AMT\n");
    EXPECT_EQ(generate(cols + "key 1 ITEM AMT\n"), plain);
    // Keys of other indexes stand before and after the key of index 1, so neither their presence
    // nor the order may matter.
    EXPECT_EQ(generate(cols + "key 2 NOTE\nkey ITEM AMT\nkey 3 AMT ITEM\n"), plain);
    EXPECT_NE(generate(cols + "key 2 ITEM AMT\n"), plain);  // no index 1: no unique index
    // `none.schema` was never written, so this run must end with status 3 for a schema it cannot
    // read.
    const auto r = vektest::run(vektest::program("vekgen"), {"-f", "-c", dir.file("none.schema"), dir.path()});
    EXPECT_EQ(r.status, 3);
    vektest::write_text(dir.file("t.schema"), cols + "key 2 ITEM\nkey 2 AMT\n");
    const auto twice = vektest::run(vektest::program("vekgen"), {"-f", "-c", dir.file("t.schema"), dir.path()});
    EXPECT_EQ(twice.status, 3);
    EXPECT_EQ(twice.err, "vekgen: schema line 5: a second key line for index 2\n");
}

}  // namespace
