#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the two Debian packages with CPack and checks what a distribution
# checks: each holds its own programs and compressed manual pages, a
# copyright file and a changelog, its version is the one the programs
# print, and lintian finds nothing at error or warning level.
# Usage: package_test.sh BUILD_DIR   (ends 77, skipped, without lintian)
set -euo pipefail
build=$1
command -v lintian >/dev/null && command -v dpkg-deb >/dev/null || { echo "lintian or dpkg-deb absent"; exit 77; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }

version=$("$build/bin/vekscan" --version | awk '{print $2}')
tools="$out/tessarobase-tools_${version}_amd64.deb"
samples="$out/tessarobase-tools-samples_${version}_amd64.deb"
[ -f "$tools" ] && [ -f "$samples" ] || { echo "packages of version $version not built:"; ls "$out"; exit 1; }

contents() { dpkg-deb -c "$1" | awk '{print $6}' | sed 's|^\./|/|'; }
check_holds() {  # package, then the paths it must hold
  local deb=$1; shift
  local list; list=$(contents "$deb")
  for path in "$@"; do
    grep -qx "$path" <<<"$list" || { echo "$(basename "$deb") lacks $path"; exit 1; }
  done
}
for prog in vekrecover vekscan vekrebuild vektblverify vekidxverify vekdump vekexist; do
  check_holds "$tools" "/usr/bin/$prog" "/usr/share/man/man1/$prog.1.gz"
done
check_holds "$tools" /usr/share/doc/tessarobase-tools/copyright /usr/share/doc/tessarobase-tools/changelog.gz \
  /usr/share/doc/tessarobase-tools/examples/recover.sh
check_holds "$samples" /usr/bin/vekgen /usr/share/man/man1/vekgen.1.gz \
  /usr/share/doc/tessarobase-tools-samples/copyright /usr/share/doc/tessarobase-tools-samples/changelog.gz
# The generator stays out of the package a production server installs.
if contents "$tools" | grep -q vekgen; then echo "tessarobase-tools holds vekgen"; exit 1; fi

for deb in "$tools" "$samples"; do
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || { echo "$(basename "$deb"): version is not $version"; exit 1; }
  # The changelog's newest entry is this version.
  mkdir -p "$out/x" && dpkg-deb -x "$deb" "$out/x"
  pkg=$(dpkg-deb -f "$deb" Package)
  head -1 < <(gzip -dc "$out/x/usr/share/doc/$pkg/changelog.gz") | grep -q "^$pkg ($version) " \
    || { echo "$pkg: changelog does not begin with $version"; exit 1; }
done
grep -q "^## $version" "$(dirname "$0")/../../CHANGELOG.md" || { echo "CHANGELOG.md has no section for $version"; exit 1; }

# As root lintian says so on stderr; its findings go to stdout.
if ! lintian --fail-on error,warning "$tools" "$samples" >"$out/lintian.log" 2>"$out/lintian.err"; then
  echo "lintian:"; cat "$out/lintian.log" "$out/lintian.err"; exit 1
fi
grep -E '^(E|W):' "$out/lintian.log" && { echo "lintian reported the lines above"; exit 1; }
echo "packages built and lintian-clean"
