#!/usr/bin/env bash
# Cross-builds the libraries the Windows x64 build links, for mingw-w64:
# opus, speexdsp, tinyxml2, libogg (Ogg Opus files) and libsndfile (WAV and
# the other built-in formats), the last two for the host simulator, from their
# Debian source packages; GoogleTest from the sources libgtest-dev ships in
# /usr/src/googletest. Every library is static except libsndfile (LGPL-2.1+):
# it is the DLL bin/libsndfile-1.dll with its import library, so that the
# .zip ships it as a separate, replaceable file.
#
# Everything lives outside the tree, in ${KOV_WIN_DEPS:-/var/cache/kov-win-deps}:
#   apt/    a private apt configuration and state: deb-src entries derived from
#           this machine's own apt sources; the system's lists are never touched
#   src/    the unpacked source packages
#   build/  build folders
#   root/   the install prefix the toolchain file points at (bin, include,
#           lib, lib/pkgconfig, lib/cmake)
#   stamps/ one file per finished step; a step whose stamp exists is skipped
# Run as root (apt-get); needs the mingw-w64 compilers, make, cmake and dpkg-dev.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
deps=${KOV_WIN_DEPS:-/var/cache/kov-win-deps}
root=$deps/root
apt_dir=$deps/apt
stamps=$deps/stamps
toolchain=$here/cmake/toolchains/mingw-w64-x86_64.cmake
host=x86_64-w64-mingw32
jobs=$(nproc)
# Bump when a recipe below changes, so that a warm prefix is rebuilt.
recipe=1

mkdir -p "$root" "$apt_dir" "$deps/src" "$deps/build" "$stamps"
# The cross tools for every autotools and CMake build below.
export CC=$host-gcc-posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib STRIP=$host-strip

log() { echo "windows-deps: $*" >&2; }

# --- private apt state with deb-src entries ----------------------------------
# One-line entries: every "deb" line becomes a "deb-src" line. deb822 stanzas:
# every stanza whose Types lists "deb" is copied with Types: deb-src.
derive_sources() {
  local list=$apt_dir/sources.list parts=$apt_dir/sources.list.d f
  rm -rf "$parts"
  mkdir -p "$parts"
  : >"$list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -E 's/^[[:space:]]*deb([[:space:]]+)/deb-src\1/p' "$f" >>"$list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (n > 0 && keep) { for (i = 1; i <= n; i++) print lines[i]; print "" }
        n = 0; keep = 0
      }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      /^Types:/ {
        for (i = 2; i <= NF; i++) if ($i == "deb") keep = 1
        lines[++n] = "Types: deb-src"; next
      }
      { lines[++n] = $0 }
      END { flush() }
    ' "$f" >"$parts/$(basename "$f")"
  done
  if [ ! -s "$list" ] && ! cat "$parts"/*.sources 2>/dev/null | grep -q .; then
    echo "windows-deps: no apt sources found in /etc/apt" >&2
    exit 1
  fi
}

apt_private() {
  apt-get -q \
    -o Dir::Etc::SourceList="$apt_dir/sources.list" \
    -o Dir::Etc::SourceParts="$apt_dir/sources.list.d" \
    -o Dir::State="$apt_dir/state" \
    -o Dir::State::status=/var/lib/dpkg/status \
    -o Dir::Cache="$apt_dir/cache" \
    -o APT::Get::Only-Source=true \
    "$@"
}

apt_ready=0
apt_update() {
  [ "$apt_ready" = 1 ] && return
  derive_sources
  mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
  log "apt-get update (private deb-src lists)"
  # A third-party source without source packages must not stop the run;
  # a missing package fails apt-get source below.
  apt_private update >"$apt_dir/update.log" 2>&1 || log "apt-get update reported errors, see $apt_dir/update.log"
  apt_ready=1
}

# fetch <source package>: unpacks it under src/<package>/ and sets src_dir.
src_dir=
fetch() {
  local pkg=$1 dir=$deps/src/$1
  if [ ! -f "$stamps/fetch-$pkg" ]; then
    apt_update
    rm -rf "$dir"
    mkdir -p "$dir"
    log "apt-get source $pkg"
    (cd "$dir" && apt_private source "$pkg" >"$dir.log" 2>&1) || {
      cat "$dir.log" >&2
      exit 1
    }
    touch "$stamps/fetch-$pkg"
  fi
  src_dir=$(find "$dir" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n 1)
  [ -n "$src_dir" ] || {
    echo "windows-deps: no unpacked source of $pkg in $dir" >&2
    exit 1
  }
}

# autotools_build <name> <source folder> <configure options...>
autotools_build() {
  local name=$1 src=$2 b=$deps/build/$1
  shift 2
  rm -rf "$b"
  mkdir -p "$b"
  if [ ! -x "$src/configure" ]; then
    (cd "$src" && autoreconf -fi)
  fi
  (cd "$b" && "$src/configure" --host=$host --prefix="$root" \
    --enable-static --disable-shared "$@" CFLAGS="-O2 -g0") >"$b.log" 2>&1 &&
    make -C "$b" -j "$jobs" >>"$b.log" 2>&1 &&
    make -C "$b" install >>"$b.log" 2>&1 || {
    tail -n 40 "$b.log" >&2
    exit 1
  }
}

# cmake_build <name> <source folder> <static|shared> <cmake options...>
cmake_build() {
  local name=$1 src=$2 b=$deps/build/$1 shared=OFF
  [ "$3" = shared ] && shared=ON
  shift 3
  rm -rf "$b"
  cmake -S "$src" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$root" -DBUILD_SHARED_LIBS=$shared "$@" >"$b.log" 2>&1 &&
    cmake --build "$b" -j "$jobs" >>"$b.log" 2>&1 &&
    cmake --install "$b" >>"$b.log" 2>&1 || {
    tail -n 40 "$b.log" >&2
    exit 1
  }
}

step() {
  local name=$1
  shift
  local stamp=$stamps/build-$name-$recipe
  if [ -f "$stamp" ]; then
    log "$name: up to date"
    return
  fi
  local t0=$SECONDS
  "$@"
  touch "$stamp"
  log "$name: built in $((SECONDS - t0)) s"
}

build_opus() {
  fetch opus
  # opus builds with -fstack-protector-strong: the import of libssp is added by
  # cmake/KovDependencies.cmake for static links.
  autotools_build opus "$src_dir" --disable-doc --disable-extra-programs
}

build_speexdsp() {
  fetch speexdsp
  autotools_build speexdsp "$src_dir" --disable-examples
}

build_tinyxml2() {
  fetch tinyxml2
  cmake_build tinyxml2 "$src_dir" static -Dtinyxml2_BUILD_TESTING=OFF -DBUILD_TESTING=OFF
}

build_ogg() {
  fetch libogg
  autotools_build libogg "$src_dir"
}

# bin/libsndfile-1.dll, the name MinGW builds of libsndfile carry, and its
# import library lib/libsndfile.dll.a. The toolchain's rules drop the "lib" of
# DLL names; the file included after libsndfile's project() puts it back. A
# static libsndfile.a of an older prefix is removed, so that nothing links it.
# Without external libraries the DLL imports only Windows system DLLs (the
# toolchain file links the MinGW runtime into it statically).
build_sndfile() {
  fetch libsndfile
  rm -f "$root/lib/libsndfile.a"
  local prefix_rule=$deps/build/libsndfile-dll-prefix.cmake
  echo 'set(CMAKE_SHARED_LIBRARY_PREFIX "lib")' >"$prefix_rule"
  cmake_build libsndfile "$src_dir" shared -DCMAKE_PROJECT_INCLUDE="$prefix_rule" \
    -DENABLE_COMPATIBLE_LIBSNDFILE_NAME=ON -DENABLE_EXTERNAL_LIBS=OFF -DENABLE_MPEG=OFF \
    -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF
}

build_gtest() {
  [ -f /usr/src/googletest/CMakeLists.txt ] || {
    echo "windows-deps: /usr/src/googletest missing (install libgtest-dev)" >&2
    exit 1
  }
  cmake_build googletest /usr/src/googletest static -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

gtest_version=$(dpkg-query -W -f='${Version}' libgtest-dev 2>/dev/null || echo none)
step opus build_opus
step speexdsp build_speexdsp
step tinyxml2 build_tinyxml2
step libogg build_ogg
# The stamp's name says how the library is built: a prefix with the static
# libsndfile rebuilds this step alone.
step libsndfile-dll build_sndfile
step "googletest-${gtest_version//[^A-Za-z0-9.]/_}" build_gtest
log "prefix ready: $root"
