#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a scratch prefix and checks that every program and
# its compressed manual page are there, that each page renders, and that the README,
# the licence, the changelog and the command scripts are installed.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for prog in vekrecover vekscan vekrebuild vektblverify vekidxverify vekdump vekexist vekgen; do
  [ -x "$prefix/bin/$prog" ] || { echo "missing program: $prog"; exit 1; }
  page="$prefix/share/man/man1/$prog.1.gz"
  [ -f "$page" ] || { echo "missing manual page: $prog.1.gz"; exit 1; }
  if command -v man >/dev/null; then
    text=$(MANWIDTH=80 man -l "$page" 2>&1)
    grep -q "^SYNOPSIS" <<<"$text" || { echo "manual page of $prog does not render a synopsis"; exit 1; }
    grep -qi "^EXIT STATUS" <<<"$text" || { echo "manual page of $prog has no exit statuses"; exit 1; }
    # troff says nothing: no line it cannot break or adjust.
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
    [ -z "$warnings" ] || { echo "manual page of $prog gives troff warnings:"; echo "$warnings"; exit 1; }
  fi
done
doc="$prefix/share/doc/tessarobase-tools"
for f in README.md LICENSE CHANGELOG.md copyright changelog.gz "../tessarobase-tools-samples/copyright"; do
  [ -f "$doc/$f" ] || { echo "missing document: $f"; exit 1; }
done
for f in recover.sh lost-and-salvaged.sh; do
  [ -x "$doc/examples/$f" ] || { echo "missing command script: examples/$f"; exit 1; }
done
echo "installed and rendered"
