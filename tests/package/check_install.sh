#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR with prefix /usr and checks the tree as a user's
# system would see it: the exact list of files, the icons' sizes, the desktop entries
# (desktop-file-validate), the AppStream metadata (appstreamcli), both manual pages (man), the
# bash completion, and the installed programs themselves.
#
#   check_install.sh BUILD_DIR GUI(ON|OFF) [PROBE]
#
# PROBE, the window program's stand-in (tests/package/InstallProbe.cpp), is copied beside the
# installed window program to show what the window code finds there. Exits 77 (skipped) when a
# tool is missing; ./dev.sh installs them all.
set -uo pipefail

BUILD="$1"
GUI="$2"
PROBE="${3:-}"
source "$(dirname "${BASH_SOURCE[0]}")/expected_files.sh"

failures=0
fail() {
  printf 'FAIL: %s\n' "$*"
  failures=$((failures + 1))
}
pass() { printf 'ok: %s\n' "$*"; }

need() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is missing (./dev.sh test installs it)"
      exit 77
    fi
  done
}
need man file bash
if ! locale -a 2>/dev/null | grep -qix 'en_US\.utf-\?8'; then
  echo "SKIP: locale en_US.UTF-8 is not installed (man needs it; ./dev.sh test makes it)"
  exit 77
fi
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
  echo "SKIP: bash-completion is missing (./dev.sh test installs it)"
  exit 77
fi
[ "$GUI" = ON ] && need desktop-file-validate appstreamcli

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
ROOT="$TMP/root"
USR="$ROOT/usr"
if ! DESTDIR="$ROOT" cmake --install "$BUILD" --prefix /usr >"$TMP/install.log" 2>&1; then
  cat "$TMP/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

# --- The tree: exactly these files, nothing else -------------------------------------------
qm_expected_files "$GUI" >"$TMP/expected"
(cd "$ROOT" && find . ! -type d | sed 's|^\./usr/||; s|^\./|OUTSIDE /usr: |' | sort) >"$TMP/actual"
if diff -u "$TMP/expected" "$TMP/actual"; then
  pass "installed tree ($(wc -l <"$TMP/expected") files)"
else
  fail "installed tree differs from the expected list (- expected, + installed)"
fi
for program in "$USR"/bin/*; do
  [ -x "$program" ] || fail "$program is not executable"
done
bad_modes="$(cd "$ROOT" && find . -type f ! -path './usr/bin/*' -perm /0133)"
[ -z "$bad_modes" ] || fail "data files with unusual modes: $bad_modes"

# --- The console program ---------------------------------------------------------------------
ruzerid="$USR/bin/quillmere_ruzerid"
help="$("$ruzerid" --help)" || fail "quillmere_ruzerid --help exited $?"
# Every switch the help text lists, e.g. "-q" and "--quiet" from "  -q, --quiet    ...".
mapfile -t switches < <(printf '%s\n' "$help" |
  sed -n 's/^ \{2,\}\(-[^ ,]*\)\(, \(--[^ ]*\)\)\{0,1\} .*/\1 \3/p' |
  tr ' ' '\n' | sed '/^$/d' | sort -u)
[ "${#switches[@]}" -ge 10 ] || fail "too few switches read from --help: ${switches[*]}"
printf 'a\nB\nA\nb\n' >"$TMP/words.txt"
out="$("$ruzerid" -q -f "$TMP/words.txt" -o -)"
[ "$out" = $'a\nB' ] || fail "installed quillmere_ruzerid fixed words.txt to: $out"

# --- Manual pages: render without a warning, name every switch, and say what they are -------
check_man() { # PAGE NAME
  local page="$1" name="$2" warnings text
  warnings="$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "man warnings for $name: $warnings"
  text="$(MANWIDTH=80 man -l "$page" 2>/dev/null)"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" FILES EXAMPLES; do
    grep -q "^$section" <<<"$text" || fail "$name has no $section section"
  done
  grep -qE "^ *$name +- " <<<"$text" || fail "$name's NAME line is not \"$name - ...\""
  printf '%s\n' "$text" >"$TMP/$name.txt"
}
check_man "$USR/share/man/man1/quillmere_ruzerid.1.gz" quillmere_ruzerid
for sw in "${switches[@]}"; do
  grep -qe "$sw\\b" "$TMP/quillmere_ruzerid.txt" || fail "quillmere_ruzerid(1) lacks $sw"
done
pass "quillmere_ruzerid(1) renders cleanly and names ${#switches[@]} switches"

# --- Bash completion -----------------------------------------------------------------------------
completion="$USR/share/bash-completion/completions/quillmere_ruzerid"
complete_words() { # WORD... : what the installed completion offers for the command line WORDS
  (cd "$TMP" && bash --norc --noprofile -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"; shift
    fn="$(complete -p quillmere_ruzerid | sed -n "s/.*-F \([^ ]*\) .*/\1/p")"
    [ -n "$fn" ] || { echo "NO COMPLETION"; exit; }
    COMP_WORDS=(quillmere_ruzerid "$@"); COMP_CWORD=$#
    COMP_LINE="${COMP_WORDS[*]}"; COMP_POINT=${#COMP_LINE}
    "$fn" quillmere_ruzerid "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort' _ "$completion" "$@")
}
offered="$(complete_words -)"
[ "$offered" = "$(printf '%s\n' "${switches[@]}" | sort)" ] ||
  fail "completion of '-' offers: $(echo $offered) (expected: ${switches[*]})"
offered="$(complete_words -f wo)"
[ "$offered" = words.txt ] || fail "completion of '-f wo' offers: $offered"
offered="$(complete_words -f -o -)"
[ "$offered" = - ] || fail "completion of '-o -' offers: $offered"
offered="$(complete_words -f words.txt --q)"
[ "$offered" = --quiet ] || fail "completion of '--q' offers: $offered"
pass "bash completion"

if [ "$GUI" != ON ]; then
  [ "$failures" -eq 0 ] && echo "all checks passed" && exit 0
  exit 1
fi

# --- The window program ------------------------------------------------------------------------
gui="$USR/bin/quillmere_gui"
for arg in --help --version; do
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$gui" "$arg" 2>&1)" ||
    fail "quillmere_gui $arg without a display exited $?: $out"
done
grep -q '^quillmere_gui (Quillmere) ' <<<"$out" || fail "quillmere_gui --version printed: $out"
check_man "$USR/share/man/man1/quillmere_gui.1.gz" quillmere_gui
for sw in --help --version; do
  grep -qe "$sw\\b" "$TMP/quillmere_gui.txt" || fail "quillmere_gui(1) lacks $sw"
done

for size in "${QM_ICON_SIZES[@]}"; do
  png="$USR/share/icons/hicolor/${size}x${size}/apps/quillmere.png"
  file -b "$png" | grep -q "PNG image data, $size x $size," || fail "$png: $(file -b "$png")"
done

validate_entry() { # FILE
  local out
  out="$(desktop-file-validate "$1" 2>&1)" && [ -z "$out" ] || fail "desktop-file-validate $1: $out"
}
entry="$USR/share/applications/Quillmere.desktop"
validate_entry "$entry"
key() { sed -n "s/^$2=//p" "$1"; }
[ "$(key "$entry" Exec)" = "quillmere_gui %f" ] || fail "installed Exec: $(key "$entry" Exec)"
[ "$(key "$entry" Categories)" = "Utility;TextTools;" ] ||
  fail "Categories: $(key "$entry" Categories)"
[ "$(key "$entry" MimeType)" = "text/plain;" ] || fail "MimeType: $(key "$entry" MimeType)"
for k in Name GenericName Comment Icon; do
  [ -n "$(key "$entry" $k)" ] || fail "the installed entry has no $k"
done
icon="$(key "$entry" Icon)"
[ -f "$USR/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon named $icon"

metainfo="$USR/share/metainfo/$QM_APP_ID.metainfo.xml"
if out="$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1)"; then
  pass "appstreamcli validate: $(tail -n 1 <<<"$out")"
else
  fail "appstreamcli validate: $out"
fi
grep -q "<launchable type=\"desktop-id\">Quillmere.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch Quillmere.desktop"
grep -q '<screenshot type="default">' "$metainfo" || fail "the metadata has no screenshot"
for version in $(sed -n 's/^\([0-9][0-9.]*\) (.*/\1/p' "$USR/share/quillmere/Changelog.txt"); do
  grep -q "<release version=\"$version\"" "$metainfo" || fail "no release $version in the metadata"
done

if [ -n "$PROBE" ]; then
  cp "$PROBE" "$USR/bin/qm_install_probe"
  export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$TMP/config" XDG_DATA_HOME="$TMP/data"
  probe="$USR/bin/qm_install_probe"
  text="$("$probe" agreement 2>"$TMP/probe.err")" || fail "probe agreement: $(cat "$TMP/probe.err")"
  grep -q '^Quillmere – Licence Agreement$' <<<"$text" ||
    fail "the installed window shows this agreement: $(head -c 200 <<<"$text")"
  urls="$("$probe" documents 2>"$TMP/probe.err")" || fail "probe documents: $(cat "$TMP/probe.err")"
  documents="file://$USR/share/quillmere"
  expected_urls="$documents/Changelog.txt"$'\n'"$documents/Eula.rtf"
  [ "$urls" = "$expected_urls" ] || fail "the installed window's menu opens: $urls"
  user_entry="$("$probe" sendto 2>"$TMP/probe.err")" || fail "probe sendto: $(cat "$TMP/probe.err")"
  if [ "$user_entry" = "$TMP/data/applications/Quillmere.desktop" ] && [ -f "$user_entry" ]; then
    validate_entry "$user_entry"
    for k in Icon Categories MimeType; do
      [ "$(key "$user_entry" $k)" = "$(key "$entry" $k)" ] ||
        fail "the per-user entry's $k differs: $(key "$user_entry" $k)"
    done
    [[ "$(key "$user_entry" Exec)" == *" %f" ]] || fail "per-user Exec: $(key "$user_entry" Exec)"
  else
    fail "the per-user entry was not written where expected: $user_entry"
  fi
  pass "the installed window finds its documents in share/quillmere and writes a valid entry"
fi

[ "$failures" -eq 0 ] && echo "all checks passed" && exit 0
echo "$failures check(s) failed"
exit 1
