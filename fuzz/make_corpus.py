#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Writes the seed corpora of the fuzz targets from vekgen files.

usage: make_corpus.py VEKGEN OUTDIR

Each target gets a few small inputs: clean tables in the tail forms and
layouts vekgen offers, and copies with typical damage (a wrong page number,
a tail that does not match, a zeroed page, a slot out of range, a file cut
inside a page, a broken index node). The inputs follow the layouts the
targets read (see the comment at the top of each fuzz_*.cpp). The salvage
decoder's inputs are single pages (clean, their slots discarded or freed, cut,
with a damaged row) behind the description of their table.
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


# --- fuzz_salvage: a table description in a few bytes, then one page ----------

SALVAGE_PAGES = [1, 0, 500, 2, 7, 1000, 0xFFFFFF, 3]  # byte 0, bits 5-7


def slot_record(dat, page, slot):
    """The page offset and bytes of the record slot SLOT of page PAGE holds."""
    base = page * PAGE
    (entry,) = struct.unpack_from("<H", dat, base + 70 + 2 * slot)
    return base + 70 + entry


def description(dat):
    """Table token and (type, length bytes, nullable) of each column, from the
    description record (page 0 slot 3, or where its pointer record leads)."""
    rec = slot_record(dat, 0, 3)
    if dat[rec] == 2:  # a pointer record: page in the low 24 bits, slot in the high 8
        (rid,) = struct.unpack_from("<I", dat, rec + 4)
        rec = slot_record(dat, rid & 0xFFFFFF, rid >> 24)
    body = rec + 4
    ttoken, numcols = dat[body + 1], dat[body + 2]
    cols = []
    for i in range(numcols):
        typ, length, nullable, _ = struct.unpack_from("<HHHH", dat, body + 4 + 8 * i)
        cols.append((typ, length, nullable))
    return ttoken, cols


def salvage_input(dat, page, page_bytes=None, ttoken_delta=0):
    """The description of DAT (each column given raw) and its page PAGE."""
    ttoken, cols = description(dat)
    code = SALVAGE_PAGES.index(page) if page in SALVAGE_PAGES else 0
    head = bytes([code << 5 | len(cols), (ttoken + ttoken_delta) & 0xFF])
    for typ, length, nullable in cols:
        head += bytes([0x7F | (0x80 if nullable == 1 else 0)]) + struct.pack("<HH", typ, length)
    if page_bytes is None:
        page_bytes = dat[page * PAGE:(page + 1) * PAGE]
    return head + page_bytes


def set_slots(pg, value, every=1):
    """PG with every EVERY-th slot that holds a record set to VALUE (0xFEFE: a
    repair discarded it; 0xFFFF: free)."""
    b = bytearray(pg)
    (count,) = struct.unpack_from("<H", b, 50)
    for s in range(0, min(count, 255), every):
        (e,) = struct.unpack_from("<H", b, 70 + 2 * s)
        if e not in (0xFFFF, 0xFEFE):
            struct.pack_into("<H", b, 70 + 2 * s, value)
    return bytes(b)


SALVAGE_SCHEMA = """column ID integer notnull
column NAME varchar 30 notnull
column DAY date notnull
column AT time null
column STAMP timestamp null
column EVEN decimal 8,2 notnull
column ODD decimal 7,0 null
column CODE char 4 notnull
column NOTE longvarchar null
column G vargraphic 10 null
column GL longvargraphic null
column F float null
column S smallint null
key ID
"""


def salvage_corpus(vekgen, work, outdir):
    def table(opts):
        subprocess.run([vekgen, "-f", "-t", "1"] + opts + [work], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(work, "SQL00001.DAT"), "rb") as f:
            return f.read()

    schema = os.path.join(work, "salvage.schema")
    with open(schema, "w") as f:
        f.write(SALVAGE_SCHEMA)
    plain = table(["-n", "60"])
    page1 = plain[PAGE:2 * PAGE]
    write(outdir, "salvage", "page1", salvage_input(plain, 1))
    write(outdir, "salvage", "page0", salvage_input(plain, 0))
    write(outdir, "salvage", "discarded", salvage_input(plain, 1, set_slots(page1, 0xFEFE)))
    write(outdir, "salvage", "half-freed", salvage_input(plain, 1, set_slots(page1, 0xFFFF, 2)))
    write(outdir, "salvage", "partial", salvage_input(plain, 1, page1[:1808]))
    write(outdir, "salvage", "slotcount", salvage_input(plain, 1, patch(page1, 50, struct.pack("<H", 300))))
    write(outdir, "salvage", "other-token", salvage_input(plain, 1, ttoken_delta=1))
    moved = table(["-n", "60", "-m", "40", "-P"])
    write(outdir, "salvage", "overflow", salvage_input(moved, 3))
    write(outdir, "salvage", "pointers-discarded", salvage_input(moved, 1, set_slots(moved[PAGE:2 * PAGE], 0xFEFE)))
    types = table(["-n", "60", "-c", schema])
    write(outdir, "salvage", "types", salvage_input(types, 1))
    write(outdir, "salvage", "types-discarded",
          salvage_input(types, 2, set_slots(types[2 * PAGE:3 * PAGE], 0xFEFE)))
    # A partial last page whose only row ends at the buffer's end, its one
    # column a date described 2 bytes long: the date rule reads past the bytes there are.
    short = bytearray(82)
    struct.pack_into("<HH", short, 50, 1, 0)  # one slot; slot 0 is a row's on page 1
    struct.pack_into("<H", short, 70, 2)
    struct.pack_into("<BBHBBH", short, 72, 0, 0, 10, 1, 7, 2)
    short[80:82] = b"\x20\x24"
    write(outdir, "salvage", "short-date-at-end", bytes([1, 7, 0x7F]) + struct.pack("<HH", 0x105, 2) + bytes(short))
    for kind in ("row-fxlen", "row-null", "row-varend", "row-date"):
        dat = table(["-n", "60", "-D", kind + ":3"])
        write(outdir, "salvage", kind, salvage_input(dat, 1))
        write(outdir, "salvage", kind + "-discarded", salvage_input(dat, 1, set_slots(dat[PAGE:2 * PAGE], 0xFEFE)))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    vekgen, outdir = sys.argv[1], sys.argv[2]
    for t in ("vekscan", "vektblverify", "vekidxverify", "vekdump", "vekrebuild", "recovery", "salvage"):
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

        salvage_corpus(vekgen, work, outdir)
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
