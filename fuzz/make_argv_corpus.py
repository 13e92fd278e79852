#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpora of fuzz_argv and fuzz_vekexist.

usage: make_argv_corpus.py OUTDIR

fuzz_argv: the command line of each program the right way round and the
wrong way round (names swapped, a name that differs in case only, the FIFO,
the links, the index given as the data file), in the layout argv_inputs.hpp
reads; the names and words are looked up in that header. fuzz_vekexist: a
few patterns, in the layout fuzz_vekexist.cpp reads.
"""
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def table(header, array):
    text = open(os.path.join(HERE, header)).read()
    body = re.search(r"%s\[\] = \{(.*?)\n\};" % array, text, re.S).group(1)
    body = re.sub(r"//[^\n]*", "", body)
    return [bytes(s, "latin-1").decode("unicode_escape") for s in re.findall(r'"((?:[^"\\]|\\.)*)"', body)]


NAMES = table("argv_inputs.hpp", "argv_names")
WORDS = table("argv_inputs.hpp", "argv_words")
PROGRAMS = ["vekscan", "vekrebuild", "vektblverify", "vekidxverify", "vekdump", "vekexist"]


def n(name):
    return bytes([NAMES.index(name)])


def flipped(name, mask):
    return bytes([0x40 | NAMES.index(name), mask])


def w(word):
    return bytes([0x80 | WORDS.index(word)])


def raw(text):
    data = text.encode("latin-1")
    return bytes([0xC0 | len(data)]) + data


def line(prog, *args):
    return bytes([PROGRAMS.index(prog), len(args)]) + b"".join(args)


KEYS = "+ORDER_ID+PART_CODE-ORDER_DATE+QTY"

ARGV_SEEDS = {
    "scan": line("vekscan", n("SQL00001.DAT"), n("report.txt"), w("0"), w("0")),
    "scan-swapped": line("vekscan", n("report.txt"), n("SQL00001.DAT"), w("0"), w("0")),
    "scan-report-other-table": line("vekscan", n("SQL00001.DAT"), n("sql00001.dat"), w("0"), w("2")),
    "scan-report-list": line("vekscan", n("SQL00001.DAT"), n("SQL00001.DEP"), w("0"), w("0")),
    "scan-page": line("vekscan", n("SQL00001.DAT"), n("new.txt"), w("0"), w("4"), w("/P:1")),
    "scan-index": line("vekscan", n("SQL00001.INX"), n("report.txt"), w("0"), w("0")),
    "scan-fifo": line("vekscan", n("SQL00002.DAT"), n("report.txt"), w("0"), w("0")),
    "scan-report-fifo": line("vekscan", n("SQL00001.DAT"), n("SQL00002.DAT"), w("0"), w("0")),
    "scan-zero": line("vekscan", n("SQL00004.DAT"), n("new.txt"), w("0"), w("0")),
    "scan-lower": line("vekscan", n("sql00001.dat"), n("new.txt"), w("0"), w("2")),
    "rebuild": line("vekrebuild", n("SQL00001.DAT"), w("1"), w(KEYS), n("report.txt"), w("0")),
    "rebuild-swapped": line("vekrebuild", n("report.txt"), w("1"), w(KEYS), n("SQL00001.DAT"), w("0")),
    "rebuild-index": line("vekrebuild", n("SQL00001.INX"), w("1"), w(KEYS), n("new.txt"), w("0")),
    "rebuild-link": line("vekrebuild", n("link"), w("1"), w(KEYS), n("new.txt"), w("0")),
    "rebuild-copy": line("vekrebuild", n("copy.txt"), w("1"), w(KEYS), n("new.txt"), w("1")),
    "rebuild-report-index": line("vekrebuild", n("SQL00001.DAT"), w("1"), w(KEYS), n("idx"), w("0")),
    "tblverify": line("vektblverify", w("ORDERS"), n("SQL00001.DAT"), n("report.txt"), w("0")),
    "tblverify-swapped": line("vektblverify", w("ORDERS"), n("report.txt"), n("SQL00001.DAT"), w("0")),
    "tblverify-link-report": line("vektblverify", w("ORDERS"), n("SQL00001.DAT"), n("link"), w("0")),
    "tblverify-zero": line("vektblverify", w("ORDERS"), n("SQL00004.DAT"), n("new.txt"), w("0")),
    "tblverify-fifo": line("vektblverify", w("ORDERS"), n("SQL00002.DAT"), n("new.txt"), w("0")),
    "idxverify": line("vekidxverify", n("SQL00001.INX"), n("report.txt")),
    "idxverify-swapped": line("vekidxverify", n("report.txt"), n("SQL00001.INX")),
    "idxverify-link": line("vekidxverify", n("idx"), n("new.txt")),
    "idxverify-data": line("vekidxverify", n("SQL00001.DAT"), n("new.txt")),
    "idxverify-fifo": line("vekidxverify", n("SQL00002.DAT"), n("new.txt")),
    "dump": line("vekdump", n("SQL00001.DAT"), n("new.txt"), w("-a")),
    "dump-case": line("vekdump", n("SQL00001.DAT"), flipped("SQL00001.DAT", 0xFF)),
    "dump-index": line("vekdump", n("SQL00001.DAT"), n("SQL00001.INX")),
    "dump-copy": line("vekdump", n("SQL00001.DAT"), n("copy.txt"), w("-a")),
    "dump-fifo": line("vekdump", n("SQL00002.DAT"), n("new.txt"), w("-a")),
    "dump-into-fifo": line("vekdump", n("SQL00001.DAT"), n("SQL00002.DAT"), w("-a")),
    "dump-pages": line("vekdump", n("SQL00001.DAT"), n("new.txt"), w("-p"), w("1"), w("2")),
    "dump-bad-page": line("vekdump", n("SQL00001.DAT"), n("new.txt"), w("-p"), raw("5a")),
    "exist-pattern": line("vekexist", w("SQL*.DAT")),
    "exist-fifo": line("vekexist", n("SQL00002.DAT")),
    "help": line("vekscan", w("--help")),
    "version": line("vekdump", w("--version")),
}

EXIST_SEEDS = {
    "data-files": bytes([1, 0]) + b"SQL*.DAT",
    "text-in-sub": bytes([1, 2]) + b"*.txt",
    "literal-star": bytes([1, 0]) + b"a*b",
    "one-character": bytes([1, 0]) + b"?",
    "long": bytes([1, 0]) + b"*L*L*L*.DAT",
    "hidden": bytes([1, 0]) + b".hid*",
    "exact": bytes([2, 0]) + b"link",
    "missing-directory": bytes([1, 7]) + b"x",
    "wildcard-directory": bytes([1, 11]) + b"x",
    "no-argument": bytes([0, 0]),
    "raw-path": bytes([1 | 4, 0]) + b"sub/inner.txt",
}


def write(outdir, target, seeds):
    d = os.path.join(outdir, target)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for name, data in seeds.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    write(sys.argv[1], "argv", ARGV_SEEDS)
    write(sys.argv[1], "vekexist", EXIST_SEEDS)


if __name__ == "__main__":
    main()
