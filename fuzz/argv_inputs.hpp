// SPDX-License-Identifier: Apache-2.0
// How a fuzz_argv input becomes a program and its argument vector, over the
// names of the directory fuzz_argv builds (see fuzz_argv.cpp). Kept apart
// from the target so that a test replaying the corpus reads an input the
// same way.
//
// Byte 0 chooses the program (modulo 6, in the order of `argv_programs`),
// byte 1 the number of arguments (modulo 9). Then each argument is one kind
// byte k and what follows it:
//   k >> 6 == 0   the name names[k & 63 mod count], as it is
//   k >> 6 == 1   the same name, then a byte whose bit i % 8 turns the case of
//                 letter i
//   k >> 6 == 2   the word words[k & 63 mod count]: numbers, options, keys
//   k >> 6 == 3   k & 63 bytes of the input as they are, '/' read as '_' and
//                 NUL as '?' (so no argument leaves the directory)
// An input that ends early gives fewer arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vekfuzz {

inline constexpr const char* argv_programs[] = {"vekscan", "vekrebuild", "vektblverify",
                                                "vekidxverify", "vekdump", "vekexist"};
inline constexpr int argv_program_count = 6;

// The names of the directory's files, and names the runs may create.
inline constexpr const char* argv_names[] = {
    "SQL00001.DAT",  // 0  the data file (two pages damaged)
    "SQL00001.INX",  // 1  its index (a leaf damaged)
    "SQL00001.DEP",  // 2  its damaged-page list
    "sql00001.dat",  // 3  another table's data file, a name that differs in case only
    "sql00001.INX",  // 4  its index (the name vekrebuild derives for it)
    "report.txt",    // 5  a report of an earlier run
    "notes.txt",     // 6  a text file
    "copy.txt",      // 7  a copy of the data file under a text name
    "SQL00002.DAT",  // 8  a FIFO
    "sub",           // 9  a directory
    "link",          // 10 a symbolic link to SQL00001.DAT
    "SQL00004.DAT",  // 11 a symbolic link to /dev/zero
    "idx",           // 12 a symbolic link to SQL00001.INX
    "SQL00001.EIX",  // 13 absent: the renamed index
    "$DATFILE.DMP",  // 14 absent: the dump written instead of the data file
    "new.txt",       // 15 absent
    "sub/x.txt",     // 16 absent, inside the directory
    "SQL00009.DAT",  // 17 absent
    "sql00001.DEP",  // 18 absent: the list vekscan derives for sql00001.dat
    ".",             // 19 the directory itself
};
inline constexpr std::size_t argv_name_count = sizeof argv_names / sizeof argv_names[0];

inline constexpr const char* argv_words[] = {
    "0", "1", "2", "3", "4", "5", "7", "8", "15", "16", "255", "65536", "4294967295", "4294967296", "-1",
    " 2 ", "+1", "0x10", "99999", "-a", "-p", "-A", "/P:1", "/P:0", "/P:99", "/P", "--help", "--version",
    "+ORDER_ID+PART_CODE-ORDER_DATE+QTY", "+ORDER_ID+CUSTOMER-PRICE+SHIP_TIME+UPDATED+KANA_NAME", "+NOPE",
    "ORDERS", "", "*", "SQL*.DAT", "*.INX", "s?l*", "?",
};
inline constexpr std::size_t argv_word_count = sizeof argv_words / sizeof argv_words[0];

struct argv_plan {
    int program = 0;                // index into argv_programs
    std::vector<std::string> args;  // after the program name
};

inline bool plan_argv(const std::uint8_t* data, std::size_t size, argv_plan& p) {
    if (size < 2) return false;
    p.program = data[0] % argv_program_count;
    const int count = data[1] % 9;
    p.args.clear();
    std::size_t at = 2;
    for (int i = 0; i < count && at < size; ++i) {
        const std::uint8_t k = data[at++];
        const unsigned low = k & 63u;
        switch (k >> 6) {
            case 0: p.args.push_back(argv_names[low % argv_name_count]); break;
            case 1: {
                std::string name = argv_names[low % argv_name_count];
                const std::uint8_t mask = at < size ? data[at++] : 0xFF;
                for (std::size_t c = 0; c < name.size(); ++c)
                    if ((mask >> (c % 8)) & 1) {
                        if (name[c] >= 'a' && name[c] <= 'z') name[c] = char(name[c] - 'a' + 'A');
                        else if (name[c] >= 'A' && name[c] <= 'Z') name[c] = char(name[c] - 'A' + 'a');
                    }
                p.args.push_back(name);
                break;
            }
            case 2: p.args.push_back(argv_words[low % argv_word_count]); break;
            default: {
                std::string raw;
                for (unsigned n = 0; n < low && at < size; ++n, ++at) {
                    const char c = char(data[at]);
                    raw.push_back(c == '/' ? '_' : c == '\0' ? '?' : c);
                }
                p.args.push_back(raw);
                break;
            }
        }
    }
    return true;
}

}  // namespace vekfuzz
