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
#
#   bench/outofcore.sh fit PROGRAM [SIZE_MB...]
#
# measures what the in-memory estimate (ruzerid/MemoryBudget.cpp) is fitted on: for four shapes
# of input (words: 3-12 letters, 30 % repeats; log: lines of about 110 bytes; long: lines of
# 4-64 KiB; blank: 70 % blank lines between short words), each of SIZE_MB MiB (default 25 100),
# the peak resident memory of the order-keeping and the sorted fix in memory (`-q -f IN -o OUT`
# under the default budget). Prints one row a file and then a least-squares fit of the peak as
# A * bytes + B * lines + C for each fix; the estimate should stay 10-15 % above every row.
set -euo pipefail

# gen SHAPE MB OUT: writes MB MiB of SHAPE lines (a fixed seed for each shape).
gen() {
  awk -v shape="$1" -v B=$(($2 << 20)) '
    function word(   l, w, i) {
      l = 3 + int(rand() * 10); w = ""
      for (i = 0; i < l; i++) w = w sprintf("%c", 97 + int(rand() * 26))
      return w
    }
    BEGIN {
      srand(shape == "words" ? 1 : shape == "log" ? 2 : shape == "long" ? 3 : 4)
      split("INFO WARN ERROR DEBUG", lv, " ")
      big = ""; while (length(big) < 4096) big = big word(); while (length(big) < 131072) big = big big
      for (t = 0; t < B; t += length(s) + 1) {
        if (shape == "words") {
          if (n > 0 && rand() < 0.3) s = seen[int(rand() * n)]; else seen[n++] = s = word()
        } else if (shape == "log") {
          s = sprintf("2024-05-%02d %02d:%02d:%02d.%03d host-%02d app[%05d] %-5s request %08d handled in %d ms status %d",
            1 + int(rand() * 28), int(rand() * 24), int(rand() * 60), int(rand() * 60), int(rand() * 1000),
            int(rand() * 40), int(rand() * 99999), lv[1 + int(rand() * 4)], int(rand() * 1e8),
            int(rand() * 5000), 200 + int(rand() * 4))
        } else if (shape == "long") {
          s = substr(big, 1 + int(rand() * 65536), 4096 + int(rand() * 61440))
        } else {
          s = rand() < 0.7 ? "" : word()
        }
        print s
      }
    }' > "$3"
}

# peak_kb ARGS...: the peak resident memory of one run of the program, in KiB.
peak_kb() {
  /usr/bin/time -f '%M' -o "$work/time" "$prog" -q "$@" > /dev/null
  tail -n 1 "$work/time"
}

if [ "${1:-}" = fit ]; then
  prog=${2:?program}
  shift 2
  sizes=("$@")
  [ ${#sizes[@]} -eq 0 ] && sizes=(25 100)
  work=$(mktemp -d "${TMPDIR:-/tmp}/qm-fit.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  printf '%-6s %8s %10s %12s %12s\n' shape "file MB" lines "peak MB" "peak -s MB"
  for shape in words log long blank; do
    for mb in "${sizes[@]}"; do
      in="$work/$shape-$mb.txt"
      gen "$shape" "$mb" "$in"
      bytes=$(stat -c %s "$in")
      lines=$(wc -l < "$in")
      plain=$(peak_kb -f "$in" -o "$work/out.txt")
      sorted=$(peak_kb -f "$in" -o "$work/out.txt" -s)
      rm -f "$in" "$work/out.txt"
      awk -v s="$shape" -v b="$bytes" -v l="$lines" -v p="$plain" -v q="$sorted" \
        'BEGIN { printf "%-6s %8.1f %10d %12.1f %12.1f\n", s, b / 1048576, l, p / 1024, q / 1024 }'
      echo "$bytes $lines $((plain * 1024)) $((sorted * 1024))" >> "$work/rows"
    done
  done
  # Least squares over the rows: peak = A * bytes + B * lines + C (normal equations, 3 x 3).
  for col in 3 4; do
    awk -v c="$col" -v name="$([ "$col" = 3 ] && echo order-keeping || echo sorted)" '
      { x[1] = $1; x[2] = $2; x[3] = 1; y = $c
        for (i = 1; i <= 3; i++) { b[i] += x[i] * y; for (j = 1; j <= 3; j++) m[i, j] += x[i] * x[j] } }
      END {
        for (i = 1; i <= 3; i++) {  # Gauss-Jordan elimination
          p = m[i, i]; for (j = 1; j <= 3; j++) m[i, j] /= p; b[i] /= p
          for (k = 1; k <= 3; k++) if (k != i) { f = m[k, i]; for (j = 1; j <= 3; j++) m[k, j] -= f * m[i, j]; b[k] -= f * b[i] }
        }
        printf "%s: peak = %.3f * bytes + %.1f * lines + %.1f MiB\n", name, b[1], b[2], b[3] / 1048576
      }' "$work/rows"
  done
  exit 0
fi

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
