#!/usr/bin/env bash
# Builds a static Qt (qtbase: Core, Gui, Widgets, the windows and offscreen platform plugins)
# for x86-64 mingw-w64 from Debian's source package, against the Linux Qt's host tools, into a
# cache outside the tree keyed by the source version, and prints the install prefix.
#
#   tools/build-qt-mingw.sh           build once if the cache lacks it, print the prefix
#   tools/build-qt-mingw.sh --prefix  print the prefix if the cache holds a finished build,
#                                     else exit 1 (builds nothing)
#
# The source version is that of the installed qt6-base-dev-tools (moc, uic and rcc of the same
# release must generate the code the cross-built libraries are compiled with). The prefix is
# used only once its stamp file exists, so a build that was stopped halfway is redone.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/quillmere"
JOBS="${QM_QT_JOBS:-$(nproc 2>/dev/null || echo 2)}"

log() { printf '== qt: %s\n' "$*" >&2; }

host_version() {
  dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null
}

version="$(host_version)" || { log "qt6-base-dev-tools is not installed"; exit 1; }
[ -n "$version" ] || { log "qt6-base-dev-tools is not installed"; exit 1; }
prefix="$CACHE/qt6-base-${version}-mingw-x86_64"
stamp="$prefix/.complete"

if [ "${1:-}" = "--prefix" ]; then
  [ -f "$stamp" ] || exit 1
  echo "$prefix"
  exit 0
fi
if [ -f "$stamp" ]; then
  echo "$prefix"
  exit 0
fi

sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

# apt-get source needs a deb-src line for this release; one is added beside the system's own.
ensure_deb_src() {
  apt-cache showsrc qt6-base 2>/dev/null | grep -q "^Version: ${version}\$" && return 0
  local codename list=/etc/apt/sources.list.d/quillmere-deb-src.sources
  codename="$(. /etc/os-release && echo "$VERSION_CODENAME")"
  if [ ! -f "$list" ]; then
    log "adding the Debian source lines for $codename ($list)"
    "${sudo[@]}" tee "$list" >/dev/null <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
}

# The work folder holds the source and the build until the install is done. A build that was
# stopped (configured: its .configured stamp exists) goes on where it stopped.
work="$CACHE/qt6-base-${version}-work"
start=$(date +%s)
if [ ! -f "$work/.configured" ]; then
  ensure_deb_src
  rm -rf "$work" "$prefix"
  mkdir -p "$work/src"
  log "fetching the source of qt6-base $version"
  # The source is unpacked by whoever runs this, not apt's sandbox user: it is only read.
  (cd "$work/src" && apt-get source -q --only-source "qt6-base=$version" >&2)
  srcdir="$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)"
  [ -n "$srcdir" ] || { log "no source tree unpacked"; exit 1; }

  # The tablet feature is off: Debian's source lacks the bundled wintab header it needs. The
  # toolchain file is copied into the work folder, so a resumed build does not depend on the
  # checkout that started it.
  log "configuring (static, release) in $work/build"
  mkdir -p "$work/build" "$work/toolchain"
  cp "$ROOT/cmake/mingw-w64-x86_64.cmake" "$ROOT/cmake/mingw-w64-common.cmake" "$work/toolchain/"
  (cd "$work/build" && "$srcdir/configure" -prefix "$prefix" -static -release \
    -nomake examples -nomake tests -no-opengl -no-dbus -no-icu -no-feature-sql \
    -no-feature-network -no-feature-tabletevent -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg \
    -qt-freetype -qt-harfbuzz -qt-host-path /usr -- \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >&2)
  touch "$work/.configured"
else
  log "resuming the build in $work/build"
fi
log "building with $JOBS jobs"
cmake --build "$work/build" --parallel "$JOBS" >&2
cmake --install "$work/build" >&2
rm -rf "$work"
touch "$stamp"
log "done in $(($(date +%s) - start)) s: $prefix"
echo "$prefix"
