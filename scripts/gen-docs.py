#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Builds the README's table of the programs and the manual pages from docs/*.md.

    scripts/gen-docs.py          rewrite README.md and man/*.1
    scripts/gen-docs.py --check  fail when either is out of date

docs/<program>.md is the one source of each program's documentation.
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
PROGRAMS = ["vekrecover", "vekscan", "vekrebuild", "vektblverify", "vekidxverify", "vekdump", "vekexist", "vekgen"]
MARKER = "<!-- program sections: generated from docs/*.md by scripts/gen-docs.py -->"
DATE = "2026"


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
    text = re.sub(r"`([^`]*)`", lambda m: "\\fB" + m.group(1) + "\\fR", text)
    text = re.sub(r"\*\*([^*]+)\*\*", lambda m: "\\fB" + m.group(1) + "\\fR", text)
    text = re.sub(r"(?<![\w*])\*([^*\s][^*]*)\*(?![\w*])", lambda m: "\\fI" + m.group(1) + "\\fR", text)
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)
    return text


def protect(line):
    """A roff line must not start with a control character."""
    return "\\&" + line if line[:1] in (".", "'") else line


def synopsis_first(text):
    """Moves the "Command line" section right after the title, as manual pages have it."""
    parts = re.split(r"(?m)^(?=## )", text)
    for n, part in enumerate(parts):
        if n and part.lower().startswith("## command line"):
            title, _, rest = parts[0].partition("\n")
            return title + "\n" + part.rstrip("\n") + "\n\n## Description\n" + rest + "".join(parts[1:n] + parts[n + 1:])
    return text


def to_man(prog, text):
    lines = synopsis_first(text).rstrip("\n").split("\n")
    title = lines[0].lstrip("# ").strip()
    summary = re.split(r"\s+[\u2014:-]+\s+|:\s+", title, maxsplit=1)
    summary = summary[1] if len(summary) > 1 else title
    out = ["'\\\" t", f'.TH {prog.upper()} 1 "{DATE}" "Tessarobase storage tools" "User Commands"', ".ad l",
           ".SH NAME", f"{prog} \\- {roff_escape(summary)}"]
    i = 1
    while i < len(lines) and not lines[i].strip():
        i += 1
    if i < len(lines) and not lines[i].startswith("## "):
        out.append(".SH DESCRIPTION")
    in_list = False
    while i < len(lines):
        line = lines[i]
        if line.startswith("## "):
            head = line[3:].strip()
            name = "SYNOPSIS" if head.lower() == "command line" else head.upper()
            out.append(f'.SH "{roff_escape(name)}"')
            in_list = False
        elif line.startswith("### "):
            out.append(f'.SS "{roff_escape(line[4:].strip())}"')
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
                cells = [c.strip() for c in lines[i].strip().strip("|").split("|")]
                if not all(re.fullmatch(r":?-+:?", c) for c in cells):
                    rows.append(cells)
                i += 1
            i -= 1
            ncol = max(len(r) for r in rows)
            out += [".PP", ".TS", "allbox tab(\x07);", " ".join(["lb"] * ncol), " ".join(["lx"] * ncol) + "."]
            for n, r in enumerate(rows):
                r = r + [""] * (ncol - len(r))
                cells = [inline(c) for c in r]
                out.append("\x07".join(f"T{{\n{c}\nT}}" if n else c for c in cells))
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
    out += [".SH \"SEE ALSO\"", ", ".join(f"\\fB{p}\\fR(1)" for p in PROGRAMS if p != prog)]
    return "\n".join(out) + "\n"


def main():
    check = "--check" in sys.argv[1:]
    docs = [(p, (ROOT / "docs" / f"{p}.md").read_text()) for p in PROGRAMS if (ROOT / "docs" / f"{p}.md").exists()]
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
