#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Builds the README's table of the programs and the manual pages from docs/*.md.

    scripts/gen-docs.py          rewrite README.md and man/*.1
    scripts/gen-docs.py --check  fail when either is out of date, or when a doc's level-2
                                 headings are not the manual page's sections

docs/<program>.md is the one source of each program's documentation: its title line
gives the manual page's NAME, and its level-2 headings are the manual page's sections,
exactly STANDARD_SECTIONS in that order (those of OPTIONAL_SECTIONS only where they
apply). Level-3 headings are subsections (.SS), level-4 headings bold paragraph headings
within a subsection. See also names the other programs
as `prog(1)`, rendered as a bold name followed by (1). Neither command writes anything
while a doc's headings are wrong.
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROGRAMS = ["vekrecover", "vekscan", "vekrebuild", "vektblverify", "vekidxverify", "vekdump", "vekexist", "vekgen"]
MARKER = "<!-- program sections: generated from docs/*.md by scripts/gen-docs.py -->"
DATE = "2026"
LINE = 78        # the line of a manual page on a terminal of 80 columns
SHORT_CELL = 24  # a table column whose cells are no longer may keep each on one line
STANDARD_SECTIONS = ["Synopsis", "Description", "Options", "Exit status", "Environment", "Files", "Examples", "Notes",
                     "See also"]
# Sections a program without them leaves out.
OPTIONAL_SECTIONS = ["Environment"]


def readme_sections(docs):
    """The README's table of the programs, each linking its manual."""
    out = [MARKER, "", "## The programs", "",
           "Each program's manual: `docs/<program>.md`, rendered as the manual page `man <program>`.", "",
           "| program | what it is | manual |", "|---|---|---|"]
    for prog, text in docs:
        title = text.split("\n", 1)[0].lstrip("# ").strip()
        what = re.split(r"\s*(?:\u2014|:)\s+", title, maxsplit=1)
        words = what[1] if len(what) > 1 else title
        out.append(f"| `{prog}` | {words} | [docs/{prog}.md](docs/{prog}.md), `man {prog}` |")
    out.append("")
    return "\n".join(out)


def roff_escape(text):
    text = text.replace("\\", "\\e")
    text = text.replace("-", "\\-")
    return text


def inline(text):
    """Markdown inline forms to roff fonts."""
    text = roff_escape(text)
    text = re.sub(r"`([\w.\\-]+)\((\d)\)`", lambda m: "\\fB\\%" + m.group(1) + "\\fR(" + m.group(2) + ")", text)
    text = re.sub(r"`([^`]*)`", lambda m: "\\fB" + m.group(1) + "\\fR", text)
    text = re.sub(r"\*\*([^*]+)\*\*", lambda m: "\\fB" + m.group(1) + "\\fR", text)
    text = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", lambda m: "\\fI" + m.group(1) + "\\fR", text)
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)
    return text


def heading(text):
    """A heading's words for roff: the code marks dropped, the font set by the macro."""
    return roff_escape(text.replace("`", "").strip())


def protect(line):
    """A roff line must not start with a control character."""
    return "\\&" + line if line[:1] in (".", "'") else line


def table_columns(rows):
    """The tbl column specifications of a table, and which columns wrap their cells as text
    blocks. A table that fits the line keeps every cell on one line. Otherwise a column of
    short cells (an option and its value) keeps them on one line while such columns leave
    room for the others; each other column is at least as wide as its longest word, and the
    room left is shared by what each lacks of its longest cell. The column of the longest
    cells takes what a wider terminal adds."""
    ncol = len(rows[0])
    text = [[re.sub(r"[`*]", "", r[c]) for r in rows] for c in range(ncol)]
    longest = [max(len(t) for t in col) for col in text]
    word = [max((len(w) for t in col for w in t.split()), default=1) for col in text]
    room = LINE - 3 * ncol - 1
    if sum(longest) <= room:
        return ["l"] * ncol, [False] * ncol
    wide = [n > SHORT_CELL for n in longest]
    kept = sum(n for n, w in zip(longest, wide) if not w)
    if kept > room * 0.45 or room - kept < sum(n for n, w in zip(word, wide) if w):
        wide, kept = [True] * ncol, 0
    extra = max(0, room - kept - sum(n for n, w in zip(word, wide) if w))
    lack = sum(longest[c] - word[c] for c in range(ncol) if wide[c])
    width = [word[c] + extra * (longest[c] - word[c]) // max(lack, 1) if wide[c] else longest[c] for c in range(ncol)]
    wide = [width[c] < longest[c] for c in range(ncol)]
    widest = max(range(ncol), key=lambda c: longest[c])
    formats = [f"lw({width[c]}n)" + ("x" if c == widest else "") if wide[c] else "l" for c in range(ncol)]
    return formats, wide


def to_man(prog, text):
    lines = text.rstrip("\n").split("\n")
    title = lines[0].lstrip("# ").strip()
    summary = re.split(r"\s+[\u2014:-]+\s+|:\s+", title, maxsplit=1)
    summary = summary[1] if len(summary) > 1 else title
    out = ["'\\\" t", f'.TH {prog.upper()} 1 "{DATE}" "Tessarobase storage tools" "User Commands"', ".ad l",
           ".SH NAME", f"{prog} \\- {roff_escape(summary)}"]
    i = 1
    in_list = False
    while i < len(lines):
        line = lines[i]
        if line.startswith("## "):
            out.append(f'.SH "{heading(line[3:]).upper()}"')
            in_list = False
        elif line.startswith("### "):
            out.append(f'.SS "{heading(line[4:])}"')
            in_list = False
        elif line.startswith("#### "):
            out += [".PP", protect("\\fB" + heading(line[5:]) + "\\fR")]
            in_list = False
        elif line.startswith("```") or line.startswith("    ") and line.strip():
            block = []
            if line.startswith("```"):
                i += 1
                while i < len(lines) and not lines[i].startswith("```"):
                    block.append(lines[i])
                    i += 1
            else:
                while i < len(lines) and (lines[i].startswith("    ") or not lines[i].strip()):
                    block.append(lines[i][4:])
                    i += 1
                while block and not block[-1].strip():
                    block.pop()
                i -= 1
            out += [".PP", ".nf", ".RS 4"] + [protect(roff_escape(b)) for b in block] + [".RE", ".fi"]
        elif line.startswith("|"):
            rows = []
            while i < len(lines) and lines[i].startswith("|"):
                cells = [c.strip().replace("\\|", "|") for c in re.split(r"(?<!\\)\|", lines[i].strip()[1:-1])]
                if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                    rows.append(cells)
                i += 1
            i -= 1
            ncol = max(len(r) for r in rows)
            rows = [r + [""] * (ncol - len(r)) for r in rows]
            formats, wide = table_columns(rows)
            out += [".PP", ".TS", "allbox tab(\x07);", " ".join(["lb"] * ncol), " ".join(formats) + "."]
            for n, r in enumerate(rows):
                cells = [inline(c) for c in r]
                out.append(protect("\x07".join(f"T{{\n{c}\nT}}" if wide[k] else c for k, c in enumerate(cells))))
            out.append(".TE")
        elif re.match(r"^\s*[-*] ", line):
            item = [re.sub(r"^\s*[-*] ", "", line)]
            while i + 1 < len(lines) and lines[i + 1].startswith("  ") and not re.match(r"^\s*[-*] ", lines[i + 1]):
                i += 1
                item.append(lines[i].strip())
            out += ['.IP "\\(bu" 2', protect(inline(" ".join(item)))]
            in_list = True
        elif re.match(r"^\d+\. ", line):
            num = line.split(".")[0]
            item = [re.sub(r"^\d+\. ", "", line)]
            while i + 1 < len(lines) and lines[i + 1].startswith("   ") and lines[i + 1].strip():
                i += 1
                item.append(lines[i].strip())
            out += [f'.IP "{num}." 4', protect(inline(" ".join(item)))]
            in_list = True
        elif not line.strip():
            pass
        else:
            para = [line.strip()]
            while i + 1 < len(lines) and lines[i + 1].strip() and not re.match(r"^(#|\||```|\s*[-*] |\d+\. |    )", lines[i + 1]):
                i += 1
                para.append(lines[i].strip())
            out += [".PP" if not in_list else ".PP", protect(inline(" ".join(para)))]
            in_list = False
        i += 1
    return "\n".join(out) + "\n"


def structure_faults(prog, text):
    """What keeps a doc from having the manual page's sections: its level-2 headings must be
    STANDARD_SECTIONS in that order, nothing but blank lines may stand between the title line
    and the first of them, and See also must name every other program as `prog(1)`."""
    name = f"docs/{prog}.md"
    lines = text.split("\n")
    faults = []
    if not lines[0].startswith("# "):
        faults.append(f"{name}: the first line must be the title, '# {prog}: what it is'")
    heads, fenced = [], False
    for n, line in enumerate(lines):
        fenced = fenced != line.startswith("```")
        if not fenced and line.startswith("## "):
            heads.append((n + 1, line[3:].strip()))
    first = heads[0][0] if heads else len(lines) + 1
    if any(l.strip() for l in lines[1:first - 1]):
        faults.append(f"{name}: text between the title and '## {STANDARD_SECTIONS[0]}' (move it into a section)")
    for n, head in heads:
        if head not in STANDARD_SECTIONS:
            faults.append(f"{name}:{n}: level-2 heading '{head}' is not a manual page section "
                          f"(make it a '### {head}' subsection of one)")
    for want in STANDARD_SECTIONS:
        count = sum(1 for _, head in heads if head == want)
        if count != 1 and not (count == 0 and want in OPTIONAL_SECTIONS):
            faults.append(f"{name}: level-2 heading '{want}' " + ("is missing" if not count else f"appears {count} times")
                          + f" (the sections: {', '.join(STANDARD_SECTIONS)})")
    known = [(n, head) for n, head in heads if head in STANDARD_SECTIONS]
    for (_, a), (n, b) in zip(known, known[1:]):
        if STANDARD_SECTIONS.index(b) < STANDARD_SECTIONS.index(a):
            faults.append(f"{name}:{n}: level-2 heading '{b}' comes after '{a}'; the order is: {', '.join(STANDARD_SECTIONS)}")
    see_also = re.search(r"(?ms)^## See also\n(.*?)(?=^## |\Z)", text)
    if see_also:
        for other in PROGRAMS:
            if other != prog and f"`{other}(1)`" not in see_also.group(1):
                faults.append(f"{name}: level-2 heading 'See also' does not name `{other}(1)`")
    return faults


def main():
    check = "--check" in sys.argv[1:]
    docs = [(p, (ROOT / "docs" / f"{p}.md").read_text()) for p in PROGRAMS if (ROOT / "docs" / f"{p}.md").exists()]
    faults = [f for prog, text in docs for f in structure_faults(prog, text)]
    for f in faults:
        print(f"not a manual page: {f}")
    if faults:
        return 1
    readme_path = ROOT / "README.md"
    readme = readme_path.read_text()
    head = readme.split(MARKER)[0].rstrip("\n") + "\n\n"
    wanted = {readme_path: head + readme_sections(docs)}
    for prog, text in docs:
        wanted[ROOT / "man" / f"{prog}.1"] = to_man(prog, text)
    stale = [p for p, t in wanted.items() if not p.exists() or p.read_text() != t]
    if check:
        for p in stale:
            print(f"out of date: {p.relative_to(ROOT)} (run scripts/gen-docs.py)")
        return 1 if stale else 0
    (ROOT / "man").mkdir(exist_ok=True)
    for p in stale:
        p.write_text(wanted[p])
        print(f"wrote {p.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
