#!/usr/bin/env bash
# Checks the Debian packages that ./dev.sh package builds: quillmere-cli (the console program)
# and, from a build with the window, quillmere (the window program). For each: its file list
# (dpkg-deb -c) against its install component's list, its control fields, stripped and hardened
# programs. Then: quillmere-cli depends on nothing of Qt, quillmere on quillmere-cli of the same
# version; both install with dpkg into a root of the test's own (which knows the packages of this
# system, so dependencies are checked for real), quillmere alone does not; the installed programs
# run; lintian shows no errors on either (the warnings and notes it still has are printed).
#
#   check_deb.sh QUILLMERE-CLI.deb [QUILLMERE.deb]
set -uo pipefail

CLI="$1"
GUI="${2:-}"
source "$(dirname "${BASH_SOURCE[0]}")/expected_files.sh"
failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}
TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT

field() { dpkg-deb -f "$1" "$2"; } # DEB FIELD

# check_one DEB PACKAGE COMPONENT: contents, control fields, programs of one package.
check_one() {
  local deb="$1" package="$2" component="$3" dir="$TMP/$2"
  mkdir -p "$dir"
  # Files under /usr: exactly the component's; the package's own files are root's.
  qm_component_files "$component" | sed 's|^|usr/|' >"$dir/expected"
  dpkg-deb -c "$deb" >"$dir/contents" || { fail "dpkg-deb -c $deb"; return; }
  awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' "$dir/contents" | sort >"$dir/files"
  diff -u "$dir/expected" "$dir/files" || fail "$package: contents differ (- expected, + packaged)"
  awk '$2 != "root/root" { print }' "$dir/contents" | grep . && fail "$package: files not owned by root"

  [ "$(field "$deb" Package)" = "$package" ] || fail "Package: $(field "$deb" Package), not $package"
  [ -n "$(field "$deb" Maintainer)" ] || fail "$package: no Maintainer"
  [ "$(field "$deb" Description | wc -l)" -ge 5 ] ||
    fail "$package: no long description: $(field "$deb" Description)"

  # Programs: stripped, and built with the hardening flags.
  dpkg-deb -x "$deb" "$dir/root"
  local program
  for program in "$dir"/root/usr/bin/*; do
    file -b "$program" | grep -q ', stripped' || fail "not stripped: $(file -b "$program")"
    readelf -d "$program" | grep -q 'BIND_NOW' || fail "$(basename "$program") not linked with -z now"
    readelf -lW "$program" | grep -q 'GNU_RELRO' || fail "$(basename "$program") has no RELRO"
  done
  echo "$(basename "$deb"): $(grep -c . "$dir/files") files, Depends: $(field "$deb" Depends)"
}

check_one "$CLI" quillmere-cli console
depends="$(field "$CLI" Depends)"
for lib in libc6 libstdc++6 libicu; do
  grep -q "$lib" <<<"$depends" || fail "quillmere-cli's Depends lacks $lib: $depends"
done
# A server without a window system installs the console program: nothing of Qt or X.
grep -Eiq 'qt|libx|libgl' <<<"$depends" && fail "quillmere-cli depends on a window library: $depends"
readelf -d "$TMP/quillmere-cli/root/usr/bin/quillmere_ruzerid" | grep -i 'NEEDED.*qt' &&
  fail "quillmere_ruzerid links Qt"
if [ -n "$GUI" ]; then
  check_one "$GUI" quillmere gui
  version="$(field "$CLI" Version)"
  [ "$(field "$GUI" Version)" = "$version" ] ||
    fail "versions differ: quillmere $(field "$GUI" Version), quillmere-cli $version"
  depends="$(field "$GUI" Depends)"
  grep -qF "quillmere-cli (= $version)" <<<"$depends" ||
    fail "quillmere does not depend on quillmere-cli (= $version): $depends"
  for lib in libqt6widgets6 libqt6gui6 libqt6core6; do
    grep -q "$lib" <<<"$depends" || fail "quillmere's Depends lacks $lib: $depends"
  done
fi

# Installing with dpkg into roots of the test's own. Each root's package database is a copy of
# this system's, so the libraries the packages depend on count as installed and every other
# dependency is checked as on a real system; no maintainer script is run outside the root.
# Our own packages, should this system have them installed, are left out of the copy.
make_root() { # DIR
  mkdir -p "$1/var/lib/dpkg/info" "$1/var/lib/dpkg/updates"
  awk -v RS= -v ORS='\n\n' '!/^Package: quillmere(-cli)?\n/' /var/lib/dpkg/status \
    >"$1/var/lib/dpkg/status"
  touch "$1/var/lib/dpkg/available"
}
dpkg_root() { # ROOT dpkg-args...
  local root="$1" force=()
  shift
  [ "$(id -u)" -eq 0 ] || force=(--force-not-root)
  dpkg --root="$root" --log=/dev/null "${force[@]}" "$@"
}
if [ -n "$GUI" ]; then
  make_root "$TMP/alone"
  if dpkg_root "$TMP/alone" -i "$GUI" >"$TMP/alone.log" 2>&1; then
    fail "quillmere installed without quillmere-cli"
  elif ! grep -q 'quillmere-cli' "$TMP/alone.log"; then
    fail "quillmere alone failed for another reason than quillmere-cli: $(cat "$TMP/alone.log")"
  fi
fi
ROOT="$TMP/system"
make_root "$ROOT"
if dpkg_root "$ROOT" -i "$CLI" ${GUI:+"$GUI"} >"$TMP/install.log" 2>&1; then
  echo "dpkg installed: $(dpkg_root "$ROOT" -l 'quillmere*' | awk '/^ii/ { printf "%s %s  ", $2, $3 }')"
  printf 'b\na\nB\n' >"$TMP/in.txt"
  out="$("$ROOT/usr/bin/quillmere_ruzerid" -q -f "$TMP/in.txt" -o -)" ||
    fail "the installed quillmere_ruzerid exited $?"
  [ "$out" = $'b\na' ] || fail "the installed quillmere_ruzerid printed: $out"
  if [ -n "$GUI" ]; then
    out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
      "$ROOT/usr/bin/quillmere_gui" --version 2>&1)" || fail "the installed quillmere_gui exited $?"
    grep -q '^quillmere_gui (Quillmere) ' <<<"$out" || fail "quillmere_gui --version printed: $out"
  fi
else
  cat "$TMP/install.log"
  fail "dpkg could not install the packages"
fi

# lintian on both at once: errors fail; warnings and notes are shown for the record.
lintian --fail-on error --display-info "$CLI" ${GUI:+"$GUI"} >"$TMP/lintian" 2>&1
status=$?
echo "lintian $(lintian --version | sed 's/^Lintian v//'):"
sed 's/^/  /' "$TMP/lintian"
[ -s "$TMP/lintian" ] || echo "  (nothing to report)"
[ "$status" -eq 0 ] || fail "lintian reports errors"

[ "$failures" -eq 0 ] && echo "all package checks passed" && exit 0
echo "$failures package check(s) failed"
exit 1
