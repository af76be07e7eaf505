#!/usr/bin/env bash
# The one entry point of the project.
#   ./dev.sh run ARGS...   build what is missing, run quillmere_ruzerid ARGS...
#   ./dev.sh test          install missing packages and locales, then run every stage even
#                          when one fails: build and run every test (warnings are errors),
#                          the non-window tests under ASan + UBSan, the platform, engine and
#                          scan tests under ThreadSanitizer, the Debian package, the Windows
#                          build under Wine; prints a table of the stages, exits 1 if any failed
#   ./dev.sh gui [ARGS...] build and start the window program
#   ./dev.sh screenshots [DIR]
#                          screenshots of the agreement, About and every page of the main
#                          window (light, and in a dark palette) under Xvfb with openbox, as
#                          PNGs in DIR (default /tmp/quillmere-screenshots), to check by eye
#   ./dev.sh bench [...]   build and run the benchmarks (see bench/README.md)
#   ./dev.sh windows       cross-build both programs for Windows (the console program for
#                          x86-64 and i686, the window program for x86-64, building a static Qt
#                          for mingw-w64 into ~/.cache/quillmere once) and run their tests under
#                          Wine; ./dev.sh test runs the same stage, with the window only when that
#                          Qt is already in the cache
#   ./dev.sh fuzz [TARGET] [SECONDS]
#                          build the libFuzzer targets with clang and fuzz each (or TARGET)
#                          for SECONDS (default 60); see docs/ARCHITECTURE.md
#   ./dev.sh package       build the Debian packages quillmere-cli_VERSION_ARCH.deb (the console
#                          program) and quillmere_VERSION_ARCH.deb (the window program; Release)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
BUILD="$ROOT/build"
BUILD_SAN="$ROOT/build-sanitize"
BUILD_WIN="$ROOT/build-windows"
BUILD_WIN32="$ROOT/build-windows-i686"
BUILD_FUZZ="$ROOT/build-fuzz"
BUILD_TSAN="$ROOT/build-thread"
BUILD_PKG="$ROOT/build-package"
JOBS="$(nproc 2>/dev/null || echo 2)"

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libicu-dev libgtest-dev
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev libgl-dev fonts-dejavu-core
  libxcb1-dev
  xvfb xauth openbox imagemagick x11-utils
  mawk time locales
  acl attr
  librsvg2-bin
  clang-format clang-tidy
  dpkg-dev fakeroot file lintian man-db groff-base bash-completion desktop-file-utils appstream
)

# The locales the tests and benchmarks name (a fresh Debian has only C, C.utf8 and POSIX). The
# collation itself is ICU's and needs none of them; the programs the tests start (bash, man,
# sort in the benchmarks) do.
LOCALES=(en_US.UTF-8 de_DE.UTF-8 sv_SE.UTF-8 fr_FR.UTF-8 tr_TR.UTF-8)

# The Windows cross build: mingw-w64 with the posix thread model, Wine to run the tests, and
# GoogleTest's sources to build it for the target. The window's Qt is built from Debian's
# source package (dpkg-dev unpacks it) with the Linux Qt's tools (moc, uic, rcc); ImageMagick
# makes the program's .ico; the window tests measure texts with DejaVu Sans.
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix
  wine64 googletest fonts-dejavu-core
  qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils imagemagick
)

log() { printf '== %s\n' "$*" >&2; }

ensure_packages() { # [packages...], default: PACKAGES
  local wanted=("$@") missing=() p
  [ ${#wanted[@]} -eq 0 ] && wanted=("${PACKAGES[@]}")
  for p in "${wanted[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# Makes each of LOCALES that `locale -a` lacks (glibc lists en_US.UTF-8 as en_US.utf8).
ensure_locales() {
  local have loc missing=()
  have="$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/')"
  for loc in "${LOCALES[@]}"; do
    grep -qx "$(echo "$loc" | tr '[:upper:]' '[:lower:]' | sed 's/utf-8$/utf8/')" <<<"$have" ||
      missing+=("$loc")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "making locales: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  for loc in "${missing[@]}"; do
    # localedef exits 1 on mere warnings; the locale is judged by locale -a afterwards.
    "${sudo[@]}" localedef -i "${loc%%.*}" -f "${loc#*.}" "$loc" >/dev/null 2>&1 || true
    locale -a 2>/dev/null | grep -qix "$(echo "$loc" | sed 's/UTF-8$/utf8/')" ||
      log "warning: locale $loc could not be made; the tests that need it skip"
  done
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

wine64_path() {
  local w
  for w in /usr/lib/wine/wine64 "$(command -v wine64 || true)"; do
    [ -n "$w" ] && [ -x "$w" ] && { echo "$w"; return 0; }
  done
  return 1
}

# Seconds since the Windows step began, for the timings it prints.
since() { echo $(($(date +%s) - WIN_START)); }

# The toolchain file of the x86-64 build: Qt's own when a Qt for mingw is at $1 (it finds that
# Qt and loads ours), else ours. A build folder made with the other one is made anew.
windows_configure() { # QT_PREFIX (may be empty)
  local toolchain="$ROOT/cmake/mingw-w64-x86_64.cmake" args=()
  if [ -n "$1" ]; then
    toolchain="$1/lib/cmake/Qt6/qt.toolchain.cmake"
    args=(-DQT_CHAINLOAD_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-x86_64.cmake")
  fi
  if [ -f "$BUILD_WIN/CMakeCache.txt" ] &&
    ! grep -qxF "CMAKE_TOOLCHAIN_FILE:FILEPATH=$toolchain" "$BUILD_WIN/CMakeCache.txt"; then
    log "windows: $BUILD_WIN was made with another toolchain file: configuring it anew"
    rm -rf "$BUILD_WIN"
  fi
  configure "$BUILD_WIN" -DCMAKE_TOOLCHAIN_FILE="$toolchain" "${args[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON
  werror "$BUILD_WIN"
}

# Cross-builds both Windows programs and runs their tests under Wine, in a fresh Wine prefix
# under the build folder (removed afterwards). With "build-qt" the static Qt for mingw-w64 is
# built into the cache first if it is not there (tools/build-qt-mingw.sh); without it the window
# is built only when that cache exists.
windows_build_and_test() { # [build-qt]
  WIN_START=$(date +%s)
  ensure_packages "${WINDOWS_PACKAGES[@]}"
  log "windows: packages ready at $(since) s"
  local qt=""
  if [ "${1:-}" = build-qt ]; then
    qt="$("$ROOT/tools/build-qt-mingw.sh")"
    log "windows: Qt for mingw-w64 ready at $(since) s: $qt"
  elif ! qt="$("$ROOT/tools/build-qt-mingw.sh" --prefix)"; then
    qt=""
    log "windows: no Qt for mingw-w64 in the cache: the window program and its tests are" \
      "skipped. Make the cache (once; about 35 minutes on two idle cores) with: ./dev.sh windows"
  fi
  windows_configure "$qt"
  build "$BUILD_WIN"
  configure "$BUILD_WIN32" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-w64-i686.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_BUILD_TESTS=OFF -DQM_WERROR=ON
  werror "$BUILD_WIN32"
  build "$BUILD_WIN32" quillmere_ruzerid
  log "windows: x86-64 and i686 programs and tests built at $(since) s"
  local wine prefix="$BUILD_WIN/wine-prefix"
  wine="$(wine64_path)" || { log "wine64 not found"; return 1; }
  rm -rf "$prefix"
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  "$wine" wineboot --init >/dev/null 2>&1 || true
  log "windows: Wine prefix made at $(since) s"
  local rc=0
  ctest --test-dir "$BUILD_WIN" --output-on-failure -j "$JOBS" || rc=$?
  log "windows: tests under Wine done at $(since) s"
  windows_i686_smoke || rc=$?
  "$(dirname "$wine")/wineserver64" -k >/dev/null 2>&1 || wineserver -k >/dev/null 2>&1 || true
  [ $rc -eq 0 ] && rm -rf "$prefix"
  return $rc
}

# The i686 program runs only where a Wine for 32-bit programs is installed.
windows_i686_smoke() {
  local wine32=/usr/lib/wine/wine exe="$BUILD_WIN32/ruzerid/quillmere_ruzerid.exe"
  if [ ! -x "$wine32" ]; then
    log "windows: no 32-bit Wine here; the i686 program is built, not run"
    return 0
  fi
  local dir; dir="$(mktemp -d)"
  printf 'b\na\nB\n' >"$dir/in.txt"
  # The saved file keeps the input's line break (LF here).
  (cd "$dir" && "$wine32" "$exe" -f in.txt -s) | tail -n 1 | grep -q '^Removed 1 duplicate lines' &&
    cmp -s "$dir/in.txt" <(printf 'a\nB\n') || { log "i686 program failed"; rm -rf "$dir"; return 1; }
  rm -rf "$dir"
  log "windows: i686 program ran under 32-bit Wine"
}
# --- test builds: warnings are errors; the ThreadSanitizer pass ---
werror() { # DIR: turns QM_WERROR on in a build folder configured before it existed
  grep -qx 'QM_WERROR:BOOL=ON' "$1/CMakeCache.txt" || cmake -DQM_WERROR=ON "$1" >&2
}

# The platform, engine and scan tests (the scan runner's included) under ThreadSanitizer, in an
# optimised build: the engine's worker threads and the scan's worker are where threads meet.
# TSan reserves its shadow memory like ASan, so the address-space-capped tests skip here too.
thread_sanitizer_pass() {
  local labels='^(platform|engine|scan)$' tests
  log "platform, engine and scan tests under ThreadSanitizer"
  configure "$BUILD_TSAN" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_SANITIZE_THREAD=ON \
    -DQM_BUILD_GUI=OFF -DQM_BUILD_BENCH=OFF -DQM_WERROR=ON
  werror "$BUILD_TSAN"
  # Only those tests are built (each test's executable is named as the test), as listed by a
  # build folder brought up to date with the CMake files first.
  build "$BUILD_TSAN" build.ninja
  mapfile -t tests < <(ctest --test-dir "$BUILD_TSAN" -N -L "$labels" | sed -n 's/^ *Test *#[0-9]*: //p')
  build "$BUILD_TSAN" "${tests[@]}"
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$ROOT/tests/support/tsan.supp" \
    ctest --test-dir "$BUILD_TSAN" --output-on-failure -j "$JOBS" -L "$labels"
}
# --- end test builds ---

# --- the stages of ./dev.sh test: each runs even when an earlier one failed ---
main_tests() {
  configure "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQM_WERROR=ON
  werror "$BUILD"
  main_build
  log "tests"
  ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
}

sanitizer_tests() {
  log "non-window tests under AddressSanitizer and UndefinedBehaviorSanitizer"
  configure "$BUILD_SAN" -DCMAKE_BUILD_TYPE=Debug -DQM_SANITIZE=ON -DQM_BUILD_GUI=OFF -DQM_BUILD_BENCH=OFF -DQM_WERROR=ON
  werror "$BUILD_SAN"
  build "$BUILD_SAN"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$BUILD_SAN" --output-on-failure -j "$JOBS"
}

# The naming rules of CONTRIBUTING.md (.clang-tidy) on every source file, and .clang-format on
# every C++ file. The sources are checked with the main build's compile commands and generated
# headers (so this stage follows the first), then those of the Windows build (its own files and
# the Windows branches of shared ones) with the compile commands of the configured cross build.
style_checks() {
  local linux=() all=()
  [ -f "$BUILD/compile_commands.json" ] || main_build
  log "format: clang-format on every C++ file"
  mapfile -t all < <(cpp_files '*.cpp' -o -name '*.h')
  (cd "$ROOT" && clang-format --dry-run -Werror "${all[@]}")
  mapfile -t all < <(cpp_files '*.cpp')
  mapfile -t linux < <(printf '%s\n' "${all[@]}" | grep -v '/win32/')
  log "naming: clang-tidy on the Linux build's sources, then on the Windows build's"
  tidy "$BUILD" "${linux[@]}"
  ensure_packages "${WINDOWS_PACKAGES[@]}"
  windows_configure "$("$ROOT/tools/build-qt-mingw.sh" --prefix || true)"
  # The window's sources and tests include headers that uic and moc write at build time (the
  # window is configured only when the Qt for mingw-w64 is in the cache).
  local autogen=()
  mapfile -t autogen < <(ninja -C "$BUILD_WIN" -t targets all |
    sed -n 's/^\([A-Za-z0-9_]*_autogen\): .*/\1/p' | sort -u)
  [ ${#autogen[@]} -eq 0 ] || build "$BUILD_WIN" "${autogen[@]}"
  # clang finds mingw's C headers by the target, its C++ library's through g++.
  local cxx_includes=()
  mapfile -t cxx_includes < <(echo | x86_64-w64-mingw32-g++-posix -E -x c++ - -v 2>&1 |
    sed -n '/search starts here/,/End of search/p' | grep 'c++' | sed 's/^ */-extra-arg=-isystem/')
  tidy "$BUILD_WIN" -extra-arg=--target=x86_64-w64-mingw32 "${cxx_includes[@]}" "${all[@]}"
}

# The C++ files of the source folders matching the find expression `-name ARGS...` (a checkout
# or an unpacked tree: no git needed).
cpp_files() {
  (cd "$ROOT" && find platform engine scan gui ruzerid tests bench fuzz -type f \( -name "$@" \) | sort)
}

tidy() { # BUILD_DIR [run-clang-tidy arguments and files...]
  local dir="$1"
  shift
  (cd "$ROOT" && run-clang-tidy -p "$dir" -j "$JOBS" -quiet "$@") >"$dir/clang-tidy.log" 2>&1 ||
    { sed 's/\x1b\[[0-9;]*m//g' "$dir/clang-tidy.log" | grep -E 'error:|warning:' | sort -u >&2; return 1; }
}

package_tests() {
  log "Debian packages: Release build, contents, install, lintian"
  package_deb
  bash "$ROOT/tests/package/check_deb.sh" "${PACKAGE_DEBS[@]}"
}

STAGES=()
# Runs NAME's function in a subshell with errexit on (so a failed step ends that stage only)
# and records the outcome and the minutes it took.
run_stage() { # NAME FUNCTION
  local name="$1" start rc
  shift
  start=$(date +%s)
  log "stage: $name"
  set +e
  (set -e; "$@")
  rc=$?
  set -e
  local secs=$(($(date +%s) - start))
  STAGES+=("$(printf '%-18s %-7s %3d:%02d' "$name" "$([ $rc -eq 0 ] && echo passed || echo FAILED)" $((secs / 60)) $((secs % 60)))")
  [ $rc -eq 0 ] || STAGES_FAILED=1
}

# Prints one line a stage and exits non-zero when any failed.
print_stages() {
  printf '\n%-18s %-7s %6s\n' stage result min:s
  printf '%s\n' "${STAGES[@]}"
  [ "${STAGES_FAILED:-0}" -eq 0 ] || { log "some stages failed"; exit 1; }
}

# The Debian packages: a Release build with the system's hardening flags, made into .deb files by
# CPack (quillmere-cli, and quillmere when the build has the window) and copied to the top
# folder; sets PACKAGE_DEBS to their paths, quillmere-cli's first.
package_deb() {
  if [ ! -f "$BUILD_PKG/CMakeCache.txt" ]; then
    local flags
    flags="$(cd "$ROOT" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
    (eval "$flags" && CXXFLAGS="$CXXFLAGS $CPPFLAGS" &&
      cmake -S "$ROOT" -B "$BUILD_PKG" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX=/usr -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF >&2)
  fi
  build "$BUILD_PKG"
  rm -f "$BUILD_PKG"/package/quillmere_*.deb "$BUILD_PKG"/package/quillmere-cli_*.deb
  (cd "$BUILD_PKG" && cpack -G DEB >&2)
  local deb
  PACKAGE_DEBS=()
  for deb in "$BUILD_PKG"/package/quillmere-cli_*.deb "$BUILD_PKG"/package/quillmere_*.deb; do
    [ -f "$deb" ] || continue
    cp "$deb" "$ROOT/"
    PACKAGE_DEBS+=("$ROOT/$(basename "$deb")")
  done
  [ ${#PACKAGE_DEBS[@]} -gt 0 ] || { log "cpack made no package"; return 1; }
}

cmd="${1:-}"
[ $# -gt 0 ] && shift
case "$cmd" in
  run)
    ensure_packages
    ensure_locales
    main_build quillmere_ruzerid
    exec "$BUILD/ruzerid/quillmere_ruzerid" "$@"
    ;;
  test)
    ensure_packages
    ensure_locales
    run_stage "build and tests" main_tests
    run_stage "naming and format" style_checks
    run_stage "ASan + UBSan" sanitizer_tests
    run_stage "ThreadSanitizer" thread_sanitizer_pass
    run_stage "Debian package" package_tests
    run_stage "Windows (Wine)" windows_build_and_test
    print_stages
    ;;
  windows)
    windows_build_and_test build-qt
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
  screenshots)
    ensure_packages
    main_build gui_screenshot_windows
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$ROOT/tests/gui/screenshots.sh" \
      "$BUILD/gui/gui_screenshot_windows" "${1:-/tmp/quillmere-screenshots}"
    ;;
  bench)
    ensure_packages
    ensure_locales
    main_build quillmere_ruzerid qm_bench
    exec "$ROOT/bench/run.sh" "$BUILD" "$@"
    ;;
  fuzz)
    PACKAGES+=(clang-14 libclang-rt-14-dev)
    ensure_packages
    configure "$BUILD_FUZZ" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 \
      -DCMAKE_CXX_COMPILER=clang++-14 -DQM_FUZZ=ON -DQM_BUILD_TESTS=OFF -DQM_BUILD_BENCH=OFF
    targets=(tokenizer argv mask lines rtf settings)
    [ -n "${1:-}" ] && targets=("$1")
    seconds="${2:-60}"
    build "$BUILD_FUZZ" "${targets[@]/#/fuzz_}"
    for t in "${targets[@]}"; do
      # New inputs go to build-fuzz/corpus/T, crashes and slow inputs to build-fuzz/artifacts/T;
      # the committed corpus fuzz/corpus/T is only read.
      limits=(-timeout=10 -max_len=4096)
      case "$t" in
        rtf) limits=(-timeout=5 -max_len=65536) ;;
        lines) limits=(-timeout=10 -max_len=8192) ;;
        mask) limits=(-timeout=10 -max_len=600) ;;
      esac
      mkdir -p "$BUILD_FUZZ/corpus/$t" "$BUILD_FUZZ/artifacts/$t"
      log "fuzzing $t for $seconds s"
      QT_QPA_PLATFORM=offscreen QM_TEST_BINARY_DIR="$BUILD_FUZZ" \
        LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp" "$BUILD_FUZZ/fuzz/fuzz_$t" -max_total_time="$seconds" "${limits[@]}" \
        -artifact_prefix="$BUILD_FUZZ/artifacts/$t/" "$BUILD_FUZZ/corpus/$t" "$ROOT/fuzz/corpus/$t"
    done
    ;;
  package)
    ensure_packages
    package_deb
    log "built ${PACKAGE_DEBS[*]}; install with: apt install$(printf ' ./%s' "${PACKAGE_DEBS[@]##*/}")"
    ;;
  *)
    sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
