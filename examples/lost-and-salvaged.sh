#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Joins vekrebuild's lost row report with the rows vekrecover salvage gave
# back, key by key: which lost rows were salvaged whole, and which are left
# to re-enter by hand.
#
#   examples/lost-and-salvaged.sh REBUILD_REPORT SALVAGED.jsonl [OUTDIR]
#
# SALVAGED.jsonl is the output of `vekrecover salvage ... --index INX
# --format jsonl`, which writes every key in the texts of the report's
# vertical layout. Writes OUTDIR/salvaged.keys (lost and salvaged whole) and
# OUTDIR/unsalvaged.keys (lost, not salvaged), one key a line, its parts
# separated by tabs, and prints how many of each. Needs awk, jq, sort, comm.
set -euo pipefail
report=${1:?usage: lost-and-salvaged.sh REBUILD_REPORT SALVAGED.jsonl [OUTDIR]}
salvaged=${2:?salvage output missing}
out=${3:-.}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Both sides are brought to one form: each part without leading and
# trailing blanks and with runs of blanks as one (the two layouts place a
# time's A.M. and pad values differently), and empty parts left out (the
# vertical layout prints no line for an empty character value).
normal='function norm(v) { gsub(/ +/, " ", v); sub(/^ /, "", v); sub(/ $/, "", v); return v }
        function flush(   i, line, v) {
            line = ""
            for (i = 1; i <= n; i++) { v = norm(part[i]); if (v != "") line = line (line == "" ? "" : "\t") v }
            if (n) print line
            n = 0
        }'

# The report. Vertical layout: a block "Index Key Value of Lost Data Row",
# then a line "<name> : <value>" for each key part (a character value longer
# than 40 bytes goes on in lines of two tabs and 22 blanks). Horizontal
# layout: the names, a line of dashes giving each field's place, then one
# line a row, "-" for NULL.
awk "$normal"'
    /Index Key Value of Lost Data Row/ { flush(); vertical = 1; next }
    vertical && /^\t\t                      / { part[n] = part[n] substr($0, 25); next }
    vertical && / : / { part[++n] = substr($0, index($0, " : ") + 3); next }
    !vertical && /^Lost Row Report/ { head = 1; next }
    !vertical && head == 1 && /^-[- ]*$/ {
        nf = 0; pos = 1; rest = $0
        while (match(rest, /-+/)) {
            start[++nf] = pos + RSTART - 1; len[nf] = RLENGTH
            pos += RSTART + RLENGTH - 1; rest = substr(rest, RSTART + RLENGTH)
        }
        head = 2; next
    }
    !vertical && head == 2 && /^ *$/ { head = 3; next }
    !vertical && head == 2 {
        for (i = 1; i <= nf; i++) { v = norm(substr($0, start[i], len[i])); part[++n] = (v == "-" ? "NULL" : v) }
        flush(); next
    }
    END { flush() }' "$report" | sort > "$tmp/lost"

# The salvaged rows without faults, in the same form.
jq -r 'select(.faults == 0 and .key) | .key | join("\t")' "$salvaged" |
    awk -F'\t' "$normal"'{ n = NF; for (i = 1; i <= NF; i++) part[i] = $i; flush() }' | sort > "$tmp/found"

comm -12 "$tmp/lost" "$tmp/found" > "$out/salvaged.keys"
comm -23 "$tmp/lost" "$tmp/found" > "$out/unsalvaged.keys"
echo "lost rows: $(wc -l < "$tmp/lost"); salvaged whole: $(wc -l < "$out/salvaged.keys"); left to re-enter: $(wc -l < "$out/unsalvaged.keys")"
