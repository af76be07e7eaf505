#!/usr/bin/env bash
# Checks the Debian package that ./dev.sh package builds: its file list (dpkg-deb -c) against the
# install tree's list, its control fields, stripped and hardened programs, and lintian (no
# errors; the warnings and notes it still has are printed).
#
#   check_deb.sh PACKAGE.deb
set -uo pipefail

DEB="$1"
source "$(dirname "${BASH_SOURCE[0]}")/expected_files.sh"
failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

# Files under /usr: exactly the install tree's; the package's own files are root's.
qm_expected_files ON | sed 's|^|usr/|' >"$TMP/expected"
dpkg-deb -c "$DEB" >"$TMP/contents" || { echo "FAIL: dpkg-deb -c $DEB"; exit 1; }
awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$TMP/contents" | sort >"$TMP/files"
diff -u "$TMP/expected" "$TMP/files" || fail "package contents differ (- expected, + packaged)"
awk '$2 != "root/root" { print }' "$TMP/contents" | grep . && fail "files not owned by root"

field() { dpkg-deb -f "$DEB" "$1"; }
[ "$(field Package)" = quillmere ] || fail "Package: $(field Package)"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
for lib in libc6 libstdc++6 libicu libqt6widgets6 libqt6gui6 libqt6core6; do
  grep -q "$lib" <<<"$(field Depends)" || fail "Depends lacks $lib: $(field Depends)"
done
[ "$(field Description | wc -l)" -ge 5 ] || fail "no long description: $(field Description)"

# Programs: stripped, and built with the hardening flags.
dpkg-deb -x "$DEB" "$TMP/root"
for program in "$TMP"/root/usr/bin/*; do
  file -b "$program" | grep -q ', stripped' || fail "not stripped: $(file -b "$program")"
  readelf -d "$program" | grep -q 'BIND_NOW' || fail "$(basename "$program") not linked with -z now"
  readelf -lW "$program" | grep -q 'GNU_RELRO' || fail "$(basename "$program") has no RELRO"
done

# lintian: errors fail; warnings and notes are shown for the record.
lintian --fail-on error --display-info "$DEB" >"$TMP/lintian" 2>&1
status=$?
echo "lintian $(lintian --version | sed 's/^Lintian v//'):"
sed 's/^/  /' "$TMP/lintian"
[ -s "$TMP/lintian" ] || echo "  (nothing to report)"
[ "$status" -eq 0 ] || fail "lintian reports errors"

echo "$(basename "$DEB"): $(grep -c . "$TMP/files") files, Depends: $(field Depends)"
[ "$failures" -eq 0 ] && echo "all package checks passed" && exit 0
echo "$failures package check(s) failed"
exit 1
