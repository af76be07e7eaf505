#!/usr/bin/env bash
# Runs the benchmarks against a build tree (./dev.sh bench calls it).
#   bench/run.sh BUILD_DIR [SIZE_MB] [RUNS]
#       the engine benchmark on a wordlist-like and a log-like file of SIZE_MB MiB each
#       (default 1024 MiB, 5 runs)
#   bench/run.sh BUILD_DIR pipe [RUNS]
#       the engine benchmark on an organ-pipe file of about 10 M lines (the sorted fix's worst
#       order) and on the same lines shuffled (default 5 runs)
#   bench/run.sh BUILD_DIR compare [RUNS]
#       quillmere_ruzerid beside mawk, perl, sort, cat, wc, cp and the peers duplicut and rling
#       (from $QM_PEERS or PATH, skipped when absent) on a 400 MiB wordlist-like and a 500 MiB
#       log-like file, then alone on 100 and 1000 MiB wordlists and with a busy core (default 5
#       runs per command)
# Generated files are cached in ${XDG_CACHE_HOME:-~/.cache}/quillmere-bench, never in the
# source tree; the same size always gives the same bytes.
set -euo pipefail

BUILD="${1:?usage: bench/run.sh BUILD_DIR [SIZE_MB] [RUNS]}"
shift
BENCH="$BUILD/bench/qm_bench"
DATA="${XDG_CACHE_HOME:-$HOME/.cache}/quillmere-bench"
mkdir -p "$DATA"

# data KIND SIZE_MB: prints the path of the cached file, generating it when missing.
data() {
  local file="$DATA/$1-$2MiB.txt"
  if [ ! -f "$file" ]; then
    echo "== generating $file" >&2
    "$BENCH" generate "$1" "$2" "$file.part"
    mv "$file.part" "$file"
  fi
  printf '%s\n' "$file"
}

# The locale-aware sort of the comparison needs en_US.UTF-8 generated: without it `sort` quietly
# falls back to the C locale and the comparison measures the wrong thing.
ensure_en_us_locale() {
  locale -a 2>/dev/null | grep -qix 'en_US.utf-\{0,1\}8' && return 0
  if [ "$(id -u)" -eq 0 ] && command -v localedef >/dev/null; then
    echo "== generating the en_US.UTF-8 locale" >&2
    localedef -i en_US -f UTF-8 en_US.UTF-8 && return 0
  fi
  echo "== warning: no en_US.UTF-8 locale; 'LC_ALL=en_US.UTF-8 sort' runs in the C locale" >&2
}

if [ "${1:-}" = compare ]; then
  RUNS="${2:-5}"
  ensure_en_us_locale
  exec "$BENCH" compare "$(data wordlist 400)" "$(data log 500)" "$BUILD/ruzerid/quillmere_ruzerid" \
    "$RUNS" "${TMPDIR:-/tmp}" "$(data wordlist 100)" "$(data wordlist 1000)"
fi

if [ "${1:-}" = pipe ]; then
  RUNS="${2:-5}"
  for kind in organ shuffled; do
    file="$(data "$kind" 86)"
    echo "== engine benchmark: $kind"
    "$BENCH" engine "$file" "$RUNS" "${TMPDIR:-/tmp}"
    echo
  done
  exit 0
fi

SIZE="${1:-1024}"
RUNS="${2:-5}"
for kind in wordlist log; do
  file="$(data "$kind" "$SIZE")"
  echo "== engine benchmark: $kind"
  "$BENCH" engine "$file" "$RUNS" "${TMPDIR:-/tmp}"
  echo
done
