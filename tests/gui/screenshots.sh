#!/usr/bin/env bash
# Screenshots of the window program under a real window manager, to be looked at by eye:
#   screenshots.sh HELPER OUTDIR
# HELPER is the built gui_screenshot_windows. Runs inside a display with no window manager yet
# (./dev.sh screenshots starts it under xvfb-run): starts openbox, then shows each window in
# turn and takes the whole screen with ImageMagick's import. Settings and data go to a
# temporary folder. The PNGs go to OUTDIR, which is not in the source tree.
set -euo pipefail
helper="$1"
out="$2"
mkdir -p "$out"
tmp="$(mktemp -d)"
trap 'kill "$wm" 2>/dev/null || true; rm -rf "$tmp"' EXIT
export XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data"
printf 'b\na\nb\n' >"$tmp/with duplicates.txt"
openbox >/dev/null 2>&1 &
wm=$!
sleep 1
shoot() { # NAME HELPER-ARGS...
  local name="$1"
  shift
  "$helper" "$@" >/dev/null 2>&1 &
  local pid=$!
  sleep 2
  import -window root "$out/$name.png"
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "$out/$name.png"
}
shoot agreement eula
shoot about about
shoot dark-agreement --dark eula
shoot dark-about --dark about
shoot progress progress
pages=(file file-scan string settings)
for i in 0 1 2 3; do
  shoot "dark-main-${pages[$i]}" --dark "main:$i" "$tmp/with duplicates.txt"
done
