#!/usr/bin/env bash
# The order-keeping fix in memory against the same fix forced out of core, on one file:
#
#   bench/outofcore.sh PROGRAM FILE [BUDGET] [ULIMIT_KB] [LONG_MB]
#
# PROGRAM is a built quillmere_ruzerid, FILE a large text (a wordlist from `qm_bench generate`,
# kept outside the source tree). Runs, in turn: the fix with the default budget (in memory when
# the file fits), the fix with `--memory BUDGET` (default 512M), and, when ULIMIT_KB is given,
# the fix under `ulimit -v ULIMIT_KB` with the default budget; then the fix under the smallest
# budget (`--memory 1`, raised to 1M), and a file of two lines of LONG_MB MiB each (default 64)
# in memory and under `--memory 16M`, where the run stops at once naming the line (exit 1, its
# message printed). Prints wall time, MB/s, CPU time
# and peak resident memory of each (from /usr/bin/time -v) and checks that every output is
# byte-identical (cmp) to the first; on a busy machine the CPU time varies less than the wall
# time. Outputs and temporary files go to ${TMPDIR:-/tmp}.
set -euo pipefail

prog=${1:?program}
file=${2:?input file}
budget=${3:-512M}
vlimit=${4:-}
long_mb=${5:-64}
work=$(mktemp -d "${TMPDIR:-/tmp}/qm-outofcore.XXXXXX")
trap 'rm -rf "$work"' EXIT
size_mb=$(( $(stat -c %s "$file") / 1048576 ))

# run NAME OUTPUT [ulimit-kb] -- ARGS...: one timed fix; prints a row.
run() {
  local name=$1 out=$2 limit=$3
  shift 4
  rm -f "$out"
  local cmd=("$prog" -q -f "$file" -o "$out" "$@")
  if [ -n "$limit" ]; then
    /usr/bin/time -v -o "$work/time" bash -c 'ulimit -v "$0" && exec "$@"' "$limit" "${cmd[@]}"
  else
    /usr/bin/time -v -o "$work/time" "${cmd[@]}" 2> "$work/err" || sed 's/^/  /' "$work/err"
  fi
  local wall rss secs cpu
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time")
  cpu=$(awk -F': ' '/User time|System time/ { s += $2 } END { print s }' "$work/time")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time")
  secs=$(awk -v t="$wall" 'BEGIN { n = split(t, p, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + p[i]; print s }')
  printf '%-34s %8.2f s %8.1f MB/s %8.2f s CPU %8d MB peak\n' "$name" "$secs" \
    "$(awk -v m="$size_mb" -v s="$secs" 'BEGIN { print (s > 0 ? m / s : 0) }')" "$cpu" \
    $((rss / 1024))
}

echo "file: $file ($size_mb MiB, $(wc -l < "$file") lines)"
cat "$file" > /dev/null  # into the page cache, as far as it fits
run "default budget" "$work/default.txt" "" --
run "--memory $budget (out of core)" "$work/budget.txt" "" -- --memory "$budget"
cmp "$work/default.txt" "$work/budget.txt" && echo "outputs identical"
if [ -n "$vlimit" ]; then
  run "ulimit -v $vlimit, default budget" "$work/ulimit.txt" "$vlimit" --
  cmp "$work/default.txt" "$work/ulimit.txt" && echo "output under ulimit -v identical"
fi
run "--memory 1 (raised to 1M)" "$work/tiny.txt" "" -- --memory 1
cmp "$work/default.txt" "$work/tiny.txt" && echo "output under the smallest budget identical"

# Two lines of long_mb MiB each, differing in letter case only.
long="$work/long-lines.txt"
for c in a A; do head -c $((long_mb << 20)) /dev/zero | tr '\0' "$c"; echo; done > "$long"
file=$long
size_mb=$((2 * long_mb))
echo "file: two lines of $long_mb MiB"
run "long lines, default budget" "$work/long-default.txt" "" --
run "long lines, --memory 16M" "$work/long-16M.txt" "" -- --memory 16M
