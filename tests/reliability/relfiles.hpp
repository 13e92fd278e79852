// SPDX-License-Identifier: Apache-2.0
// Tables for the reliability tests: a vekgen table whose tails do not match
// on chosen pages (each such page is repaired by vekscan), snapshots of its
// pages, and the check that a file holds every page whole, old or new.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace relfix {

// Writes SQL00001.DAT and .INX into `dir` with `rows` rows (vekgen -s seed,
// 30 % moved, 5 % deleted) and breaks the tail of every page in `damaged`.
void make_table(const std::string& dir, int rows, const std::vector<std::uint32_t>& damaged);

// Breaks the tail copy of the log sequence number of page `n`.
void break_tail(const std::string& dat, std::uint32_t n);

// The file's pages.
std::vector<vek::page> pages_of(const std::string& path);

// Every page of `now` equals the same page of `before` or of `after`, and the
// file has as many pages as one of them.
testing::AssertionResult pages_whole(const std::string& path, const std::vector<vek::page>& before,
                                     const std::vector<vek::page>& after);

// The two files hold the same bytes; else names the first page that differs.
testing::AssertionResult same_pages(const std::string& path, const std::string& expected);

// The page numbers a damaged-page list names, after checking it is one
// complete 512-byte image with a count of at most 61.
testing::AssertionResult read_dep(const std::string& path, std::vector<std::uint32_t>& pages);

// Copies a file.
void copy_file(const std::string& from, const std::string& to);

// The title of a vekscan report for `dat`.
std::string scan_title(const std::string& dat);

}  // namespace relfix
