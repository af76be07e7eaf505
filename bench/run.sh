#!/usr/bin/env bash
# Runs the benchmarks against a build tree (./dev.sh bench calls it).
#   bench/run.sh BUILD_DIR [SIZE_MB] [RUNS]
#       the engine benchmark on a wordlist-like and a log-like file of SIZE_MB MiB each
#       (default 1024 MiB, 5 runs)
#   bench/run.sh BUILD_DIR pipe [RUNS]
#       the engine benchmark on an organ-pipe file of about 10 M lines (the sorted fix's worst
#       order) and on the same lines shuffled (default 5 runs)
#   bench/run.sh BUILD_DIR compare [RUNS] [SCALE]
#       quillmere_ruzerid beside mawk, perl, sort, cat, wc, cp and the peers duplicut and rling
#       (from $QM_PEERS or PATH, skipped when absent) on a 400 MiB wordlist-like and a 500 MiB
#       log-like file, --remove-from a 100 MiB list (about 10 M lines) beside rling's remove
#       file, then alone on 100 and 1000 MiB wordlists, --stream from a pipe on the 100 MiB one
#       and with a busy core (default 5 runs per command). SCALE (default 1) multiplies every
#       size and the out-of-core budget (256M), e.g. 0.01 to see each row run in seconds.
# Generated files are cached in ${XDG_CACHE_HOME:-~/.cache}/quillmere-bench, never in the
# source tree; the same size always gives the same bytes.
set -euo pipefail

BUILD="${1:?usage: bench/run.sh BUILD_DIR [SIZE_MB] [RUNS]}"
shift
BENCH="$BUILD/bench/qm_bench"
DATA="${XDG_CACHE_HOME:-$HOME/.cache}/quillmere-bench"
mkdir -p "$DATA"

# data KIND SIZE_MB [WORDLIST]: prints the path of the cached file, generating it when missing
# (a remove list is made from WORDLIST).
data() {
  local file="$DATA/$1-$2MiB.txt"
  [ "$1" = remove ] && file="$DATA/remove-$2MiB-from-$(basename "$3")"
  if [ ! -f "$file" ]; then
    echo "== generating $file" >&2
    "$BENCH" generate "$1" "$2" "$file.part" ${3:+"$3"}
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
  SCALE="${3:-1}"
  size() { awk -v n="$1" -v s="$SCALE" 'BEGIN { printf "%g", n * s }'; }
  budget="$(awk -v s="$SCALE" 'BEGIN { k = int(256 * 1024 * s); printf (k % 1024 ? "%dK" : "%dM"), (k % 1024 ? k : k / 1024) }')"
  ensure_en_us_locale
  words="$(data wordlist "$(size 400)")"
  exec "$BENCH" compare "$words" "$(data log "$(size 500)")" "$BUILD/ruzerid/quillmere_ruzerid" \
    "$RUNS" "${TMPDIR:-/tmp}" "$(data wordlist "$(size 100)")" "$(data wordlist "$(size 1000)")" \
    --remove-list="$(data remove "$(size 100)" "$words")" --memory="$budget"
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
