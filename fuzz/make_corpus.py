#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets from vekgen files.

usage: make_corpus.py VEKGEN OUTDIR

Each target gets a few small inputs: clean tables in the tail forms and
layouts vekgen offers, and copies with typical damage (a wrong page number,
a tail that does not match, a zeroed page, a slot out of range, a file cut
inside a page, a broken index node). The inputs follow the layouts the
targets read (see the comment at the top of each fuzz_*.cpp).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

PAGE = 4096


def gen(vekgen, work, opts):
    subprocess.run([vekgen, "-f", "-t", "1"] + opts + [work], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(work, "SQL00001.DAT"), "rb") as f:
        dat = f.read()
    with open(os.path.join(work, "SQL00001.INX"), "rb") as f:
        inx = f.read()
    return dat, inx


def patch(data, off, raw):
    b = bytearray(data)
    b[off:off + len(raw)] = raw
    return bytes(b)


def damaged_data(dat):
    """Data file copies with one fault each, on page 1."""
    p = PAGE
    out = {
        "pagenum": patch(dat, p + 16, struct.pack("<I", 9)),
        "tail": patch(dat, 2 * p - 6, b"\x11\x22\x33\x44\x55\x66"),
        "zeroed": dat[:p] + bytes(p) + dat[2 * p:],
        "slot": patch(dat, p + 70, struct.pack("<H", 0x0FF0)),
        "slotcount": patch(dat, p + 50, struct.pack("<H", 300)),
        "partial": dat[:p + 1808],
        "page0slot2": patch(dat, 70 + 4, struct.pack("<H", 0xFEFE)),
    }
    return out


def write(outdir, target, name, data):
    d = os.path.join(outdir, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def dep_image(pages):
    vals = [len(pages)] + list(pages)
    vals += [0] * (128 - len(vals))
    return struct.pack("<128I", *vals)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    vekgen, outdir = sys.argv[1], sys.argv[2]
    for t in ("vekscan", "vektblverify", "vekidxverify", "vekdump", "vekrebuild", "recovery"):
        shutil.rmtree(os.path.join(outdir, t), ignore_errors=True)
    work = tempfile.mkdtemp()
    try:
        tables = {
            "plain": ["-n", "30"],
            "moved": ["-n", "60", "-m", "30", "-d", "10", "-T", "mixed"],
            "sig": ["-n", "40", "-T", "checksum", "-S", "12345", "-P"],
            "vertical": ["-n", "50", "-k", "vertical", "-m", "20"],
            "twolevel": ["-n", "200", "-s", "3"],
        }
        files = {k: gen(vekgen, work, v) for k, v in tables.items()}

        for name, (dat, inx) in files.items():
            if name == "twolevel":
                continue
            write(outdir, "vekscan", name, bytes([0x20, 0]) + dat)
            write(outdir, "vektblverify", name, bytes([1]) + dat)
            write(outdir, "vekdump", name, dat)
        plain = files["plain"][0]
        for name, dat in damaged_data(plain).items():
            write(outdir, "vekscan", name, bytes([0, 0]) + dat)
            write(outdir, "vektblverify", name, bytes([0]) + dat)
            write(outdir, "vekdump", name, dat)
        moved = files["moved"][0]
        write(outdir, "vekscan", "keep-records", bytes([0x02, 0]) + damaged_data(moved)["tail"])
        write(outdir, "vekscan", "single-page", bytes([0x11, 1]) + damaged_data(moved)["pagenum"])
        # A list from an earlier run: page 1 already listed, a full list, an empty file.
        tail = damaged_data(plain)["tail"]
        write(outdir, "vekscan", "listed", bytes([0x40, 0]) + dep_image([1]) + tail)
        write(outdir, "vekscan", "list-full", bytes([0x40, 0]) + dep_image(list(range(100, 161))) + tail)

        for name, (dat, inx) in files.items():
            write(outdir, "vekidxverify", name, inx)
        twolevel_inx = files["twolevel"][1]
        write(outdir, "vekidxverify", "node", patch(twolevel_inx, 3 * PAGE + 40, b"\xff\x7f"))
        write(outdir, "vekidxverify", "short", twolevel_inx[:2 * PAGE + 100])

        def rebuild_input(how, pages, dat, inx):
            return bytes([how]) + dep_image(pages) + struct.pack("<I", len(dat)) + dat + inx

        dat, inx = files["plain"]
        write(outdir, "vekrebuild", "none-lost", rebuild_input(0, [], dat, inx))
        write(outdir, "vekrebuild", "page1", rebuild_input(0, [1], damaged_data(dat)["zeroed"], inx))
        dat, inx = files["moved"]
        write(outdir, "vekrebuild", "moved", rebuild_input(0, [1, 2], dat, inx))
        dat, inx = files["vertical"]
        write(outdir, "vekrebuild", "vertical", rebuild_input(0x04, [1], dat, inx))
        dat, inx = files["twolevel"]
        write(outdir, "vekrebuild", "twolevel", rebuild_input(0, [2, 5], dat, inx))
        write(outdir, "vekrebuild", "all-lost", rebuild_input(0, list(range(1, 62)), dat[:PAGE], inx))

        def recovery_input(flags, dat, inx):
            return bytes([flags]) + struct.pack("<I", len(dat)) + dat + inx

        dat, inx = files["plain"]
        write(outdir, "recovery", "clean", recovery_input(0, dat, inx))
        write(outdir, "recovery", "tail", recovery_input(0, damaged_data(dat)["tail"], inx))
        dat, inx = files["moved"]
        write(outdir, "recovery", "moved-tail", recovery_input(0, damaged_data(dat)["tail"], inx))
        write(outdir, "recovery", "moved-keep", recovery_input(2, damaged_data(dat)["slot"], inx))
        dat, inx = files["twolevel"]
        write(outdir, "recovery", "twolevel-zeroed", recovery_input(0, damaged_data(dat)["zeroed"], inx))
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
