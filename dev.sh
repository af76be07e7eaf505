#!/usr/bin/env bash
# The one entry point of the project.
#   ./dev.sh run ARGS...   build what is missing, run quillmere_ruzerid ARGS...
#   ./dev.sh test          install missing packages, build, run every test
#                          (then the non-window tests again under ASan + UBSan)
#   ./dev.sh gui [ARGS...] build and start the window program
#   ./dev.sh bench [...]   build and run the benchmarks (see bench/README.md)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="$ROOT/build"
BUILD_SAN="$ROOT/build-sanitize"
JOBS="$(nproc 2>/dev/null || echo 2)"

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libicu-dev libgtest-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev fonts-dejavu-core
  xvfb xauth
  mawk time locales
)

log() { printf '== %s\n' "$*" >&2; }

ensure_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure() { # DIR [cmake args...]
  local dir="$1"; shift
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@" >&2
  fi
}

build() { # DIR [targets...]
  local dir="$1"; shift
  local args=()
  [ $# -gt 0 ] && args=(--target "$@")
  cmake --build "$dir" -j "$JOBS" "${args[@]}" >&2
}

main_build() {
  configure "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  build "$BUILD" "$@"
}

cmd="${1:-}"
[ $# -gt 0 ] && shift
case "$cmd" in
  run)
    ensure_packages
    main_build quillmere_ruzerid
    exec "$BUILD/ruzerid/quillmere_ruzerid" "$@"
    ;;
  test)
    ensure_packages
    main_build
    log "tests"
    ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
    log "non-window tests under AddressSanitizer and UndefinedBehaviorSanitizer"
    configure "$BUILD_SAN" -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BUILD_GUI=OFF -DQM_BUILD_BENCH=OFF
    build "$BUILD_SAN"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir "$BUILD_SAN" --output-on-failure -j "$JOBS"
    ;;
  gui)
    ensure_packages
    main_build quillmere_gui
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      log "no display: starting under xvfb-run"
      exec xvfb-run -a "$BUILD/gui/quillmere_gui" "$@"
    fi
    exec "$BUILD/gui/quillmere_gui" "$@"
    ;;
  bench)
    ensure_packages
    main_build quillmere_ruzerid qm_bench
    exec "$ROOT/bench/run.sh" "$BUILD" "$@"
    ;;
  *)
    sed -n '2,7p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
