#!/usr/bin/env bash
# Builds every package from a clean tree into build/package/dist:
#   the Debian packages (native, version from the top-level project()):
#     libkovaudio0.1            the platform libraries under their SONAMEs
#     kov-audio-server-plugin   the plug-in in /usr/lib/<triplet>/kov-audio
#     libkovaudio-dev           headers, CMake package, pkg-config files
#     kov-audio-tools           kov-audio-host and its manual page
#     <package>-dbgsym          the debug symbols of each package with binaries
#   the Windows x64 .zip (kov-audio-server-<version>-win64.zip), cross-built.
# Each kind comes from a fresh CMake build folder under build/package (made
# anew on every run) and `cmake --install --component`. Run as root on Debian;
# installs what is missing. `--deb` or `--zip` builds (and replaces) only the
# one kind.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
out=$src/build/package
dist=$out/dist
jobs=$(($(nproc) < 8 ? $(nproc) : 8))
want_deb=1
want_zip=1
case "${1:-}" in
  --deb) want_zip=0 ;;
  --zip) want_deb=0 ;;
  "") ;;
  *)
    echo "usage: scripts/package.sh [--deb | --zip]" >&2
    exit 2
    ;;
esac

maintainer="Kov Audio Team <audio@kov.example>"
debian=$src/Packaging/debian

fail() {
  echo "package: FAIL: $*" >&2
  exit 1
}

# --- Debian packages ----------------------------------------------------------

# Builds the tree for /usr with Debian's compiler and linker flags.
deb_build() {
  local flags
  flags=$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)
  # The flags reach the configure only (CMake keeps them in its cache), not
  # the Windows build after it. CMake reads no CPPFLAGS.
  (
    eval "$flags"
    export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
    cmake -S "$src" -B "$out/deb" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_INSTALL_LIBDIR="lib/$triplet" -DKOV_BUILD_TESTS=OFF -DKOV_BUILD_BENCH=OFF >/dev/null
  )
  cmake --build "$out/deb" -j "$jobs"
  version=$(sed -n -E 's/^#define KOV_AUDIO_SERVER_VERSION "(.*)"$/\1/p' \
    "$out/deb/Modules/Include/generated/KovAudioServerVersion.h")
  [ -n "$version" ] || fail "no version in the build"
  [ "$(dpkg-parsechangelog -l "$debian/changelog" -S Version)" = "$version" ] ||
    fail "Packaging/debian/changelog does not start with version $version"
}

# The tree of package $1 holds component $2 of the install.
deb_stage() {
  rm -rf "$out/stage/$1"
  DESTDIR="$out/stage/$1" cmake --install "$out/deb" --component "$2" >/dev/null
  # Debian keeps documents per package (below), the licence texts in
  # /usr/share/common-licenses.
  rm -rf "$out/stage/$1/usr/share/doc/KovAudioServer"
  # DEBIAN marks the root of the package's tree for dpkg-shlibdeps.
  mkdir -p "$out/stage/$1/DEBIAN"
  # Modes as dh_fixperms sets them: only programs are executable.
  find "$out/stage/$1" -type d -exec chmod 755 {} +
  find "$out/stage/$1" -type f -exec chmod 644 {} +
  if [ -d "$out/stage/$1/usr/bin" ]; then
    find "$out/stage/$1/usr/bin" -type f -exec chmod 755 {} +
  fi
}

# Documents of package $1: copyright, changelog and, when $2 is "readme", the
# README. Compressed as Debian does (gzip -9n).
deb_docs() {
  local doc=$out/stage/$1/usr/share/doc/$1
  mkdir -p "$doc"
  install -m 644 "$debian/copyright" "$doc/copyright"
  gzip -9nc "$debian/changelog" >"$doc/changelog.gz"
  if [ "${2:-}" = readme ]; then
    gzip -9nc "$src/README.md" >"$doc/README.md.gz"
  fi
  if [ -f "$debian/$1.lintian-overrides" ]; then
    mkdir -p "$out/stage/$1/usr/share/lintian/overrides"
    install -m 644 "$debian/$1.lintian-overrides" "$out/stage/$1/usr/share/lintian/overrides/$1"
  fi
  local man
  for man in "$out/stage/$1"/usr/share/man/man*/*.[0-9]; do
    if [ -f "$man" ]; then
      gzip -9n "$man"
    fi
  done
}

# Moves the debug information of every ELF file of package $1 into the tree of
# $1-dbgsym (/usr/lib/debug/.build-id/xx/yyyy.debug) and strips the file as
# dh_strip does. Prints the build IDs.
deb_split_debug() {
  local tree=$out/stage/$1 dbg=$out/stage/$1-dbgsym f id debug ids=()
  rm -rf "$dbg"
  while IFS= read -r -d '' f; do
    file -b "$f" | grep -q '^ELF' || continue
    id=$(readelf -n "$f" | sed -n -E 's/^[[:space:]]*Build ID: ([0-9a-f]+)$/\1/p')
    [ -n "$id" ] || fail "$f has no build ID"
    debug=$dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    mkdir -p "$(dirname "$debug")"
    objcopy --only-keep-debug --compress-debug-sections "$f" "$debug"
    chmod 644 "$debug"
    if file -b "$f" | grep -q 'shared object' && [[ $f == *.so* ]]; then
      strip --remove-section=.comment --remove-section=.note --strip-unneeded "$f"
    else
      strip --remove-section=.comment --remove-section=.note "$f"
    fi
    objcopy --add-gnu-debuglink="$debug" "$f"
    ids+=("$id")
  done < <(find "$tree" -type f -print0)
  mkdir -p "$dbg/usr/share/doc"
  ln -s "$1" "$dbg/usr/share/doc/$1-dbgsym"
  echo "${ids[*]}"
}

# Depends of the binaries in package $1 from dpkg-shlibdeps; our own libraries
# resolve through the shlibs file of libkovaudio0.1's tree.
deb_shlibdeps() {
  local tree=$out/stage/$1 bins=() f work
  while IFS= read -r -d '' f; do
    file -b "$f" | grep -q '^ELF' && bins+=("$f")
  done < <(find "$tree" -type f -print0)
  [ ${#bins[@]} -gt 0 ] || return 0
  work=$out/shlibdeps/$1
  rm -rf "$work"
  mkdir -p "$work/debian"
  printf 'Source: kov-audio-server\n\nPackage: %s\nArchitecture: any\n' "$1" >"$work/debian/control"
  # -x$1: a library of the package that needs another of the same package
  # (the codec library logs through the host runtime) makes no self-dependency.
  (cd "$work" && dpkg-shlibdeps -S"$out/stage/libkovaudio0.1" -l"$out/stage/libkovaudio0.1/usr/lib/$triplet" \
    -x"$1" -O "${bins[@]}") >"$work/substvars"
  sed -n -E 's/^shlibs:Depends=//p' "$work/substvars"
}

# Writes DEBIAN/control of package $1 from the fields given as "Name: value"
# lines on standard input, adding the common ones, and DEBIAN/md5sums.
deb_control() {
  local tree=$out/stage/$1 size
  mkdir -p "$tree/DEBIAN"
  size=$(du -sk --exclude=DEBIAN "$tree" | cut -f1)
  {
    echo "Package: $1"
    echo "Source: kov-audio-server"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    cat
  } >"$tree/DEBIAN/control"
  (cd "$tree" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 -r md5sum) \
    >"$tree/DEBIAN/md5sums"
  [ -s "$tree/DEBIAN/md5sums" ] || rm "$tree/DEBIAN/md5sums"
}

# The -dbgsym package of $1 for the build IDs $2 ("Multi-Arch: same" when $3
# is "same").
deb_dbgsym() {
  local build_ids=$2
  {
    echo "Auto-Built-Package: debug-symbols"
    echo "Section: debug"
    echo "Priority: optional"
    [ "${3:-}" = same ] && echo "Multi-Arch: same"
    echo "Depends: $1 (= $version)"
    echo "Description: debug symbols for $1"
    echo "Build-Ids: $build_ids"
  } | deb_control "$1-dbgsym"
}

deb_package() {
  dpkg-deb --root-owner-group -Zxz --build "$out/stage/$1" "$dist/${1}_${version}_${arch}.deb" >/dev/null
  echo "  $dist/${1}_${version}_${arch}.deb"
}

build_debs() {
  echo "=== package: Debian packages"
  rm -rf "$out/deb" "$out/stage" "$out/shlibdeps" "$dist"/*.deb
  scripts/install-deps.sh
  arch=$(dpkg-architecture -qDEB_HOST_ARCH)
  triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
  deb_build
  local lib=libkovaudio0.1 plugin=kov-audio-server-plugin dev=libkovaudio-dev tools=kov-audio-tools
  local ids_lib ids_plugin ids_tools dep_plugin dep_tools

  deb_stage $lib runtime
  deb_stage $plugin plugin
  deb_stage $dev development
  deb_stage $tools tools
  deb_docs $lib
  deb_docs $plugin readme
  deb_docs $dev readme
  deb_docs $tools readme
  ids_lib=$(deb_split_debug $lib)
  ids_plugin=$(deb_split_debug $plugin)
  ids_tools=$(deb_split_debug $tools)

  # shlibs of every SONAME: before 1.0 the ABI holds within a minor release.
  mkdir -p "$out/stage/$lib/DEBIAN"
  : >"$out/stage/$lib/DEBIAN/shlibs"
  local so soname name
  for so in "$out/stage/$lib/usr/lib/$triplet"/lib*.so.*; do
    [ -L "$so" ] && continue
    soname=$(readelf -d "$so" | sed -n -E 's/.*\(SONAME\).*\[(.*)\]/\1/p')
    name=${soname%%.so.*}
    echo "$name ${soname#"$name".so.} $lib (>= $version)" >>"$out/stage/$lib/DEBIAN/shlibs"
  done
  sort -o "$out/stage/$lib/DEBIAN/shlibs" "$out/stage/$lib/DEBIAN/shlibs"
  echo "activate-noawait ldconfig" >"$out/stage/$lib/DEBIAN/triggers"
  chmod 644 "$out/stage/$lib/DEBIAN/shlibs" "$out/stage/$lib/DEBIAN/triggers"

  local dep_lib
  dep_lib=$(deb_shlibdeps $lib)
  deb_control $lib <<EOF
Section: libs
Priority: optional
Multi-Arch: same
Depends: $dep_lib
Description: Kov audio server platform libraries
 The five shared libraries of the host platform that the Kov audio server
 plug-in links, released together under one ABI version:
  - libKovHostRuntime: message writer, log, sleep and policy reader;
  - libKovAudioCodec: the codec library (PCM and Opus, with libopus);
  - libKovAudioResample: the resampler (with speexdsp);
  - libringbridge64: the shared wave rings between a session's virtual
    audio devices and the plug-in, and the host's controls of them;
  - libKovAuidoServerDevice: the device library.
 .
 The plug-in itself is in kov-audio-server-plugin.
EOF
  dep_plugin=$(deb_shlibdeps $plugin)
  deb_control $plugin <<EOF
Section: sound
Priority: optional
Multi-Arch: same
Depends: $dep_plugin
Description: Kov audio server plug-in for a remote-desktop host
 The shared library that a remote-desktop host loads once per user session.
 It carries the sound that applications play in the session to the remote
 client (Opus-encoded, as module messages), carries the client's microphone
 back into the session's recording device, and drives the client with a
 small JSON control channel.
 .
 The plug-in is a module, not a library to link: it lives unversioned in
 the private folder /usr/lib/<triplet>/kov-audio, and a host loads it by
 that path and looks up its two exports, KovAudioServerModuleLoad and
 KovAudioServerModuleUnload.
EOF
  deb_control $dev <<EOF
Section: libdevel
Priority: optional
Multi-Arch: same
Depends: $lib (= $version), $plugin (= $version)
Description: Kov audio server: development files for hosts
 What a host project builds against to load the Kov audio server plug-in:
 the shared interface headers (the two exports and their type, the context,
 the message frame, the host controls of the wave rings), the links of the
 platform libraries, the CMake package KovAudioServer (find_package gives
 Kov::Interface, Kov::HostRuntime, Kov::RingBridge and the other platform
 libraries, and Kov::AudioServerPlugin for the plug-in's path) and the
 pkg-config files (the variable "plugin" of KovAudioServer is the
 plug-in's path).
EOF
  dep_tools=$(deb_shlibdeps $tools)
  deb_control $tools <<EOF
Section: sound
Priority: optional
Depends: $dep_tools, $plugin (= $version)
Description: Kov audio server host simulator
 kov-audio-host loads the Kov audio server plug-in the way a remote-desktop
 host does, opens sessions with a simulated remote client and virtual audio
 devices, plays and records through the plug-in in real time, and reports
 per session the packets, bit rates, latency, gaps, lost samples and the
 signal-to-noise ratio of both directions (a table, report.json,
 report.html and the WAV files of what was heard and recorded).
 .
 It is the test bench of the plug-in and of a host's integration.
EOF
  deb_dbgsym $lib "$ids_lib" same
  deb_dbgsym $plugin "$ids_plugin" same
  deb_dbgsym $tools "$ids_tools"

  local p
  for p in $lib $plugin $dev $tools $lib-dbgsym $plugin-dbgsym $tools-dbgsym; do
    deb_package "$p"
  done
}

# --- Windows x64 .zip ---------------------------------------------------------

build_zip() {
  echo "=== package: Windows x64 .zip"
  local packages=(cmake make pkg-config dpkg-dev xz-utils
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64) missing=() p
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
  scripts/windows-deps.sh
  rm -rf "$out/windows" "$dist"/*.zip
  cmake -S "$src" -B "$out/windows" -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOV_BUILD_TESTS=OFF -DKOV_BUILD_BENCH=OFF >/dev/null
  cmake --build "$out/windows" -j "$jobs"
  (cd "$out/windows" && cpack -G ZIP -B "$out/windows/cpack" >/dev/null)
  cp "$out"/windows/cpack/kov-audio-server-*-win64.zip "$dist/"
  echo "  $(ls "$dist"/kov-audio-server-*-win64.zip)"
}

[ "$(id -u)" = 0 ] || fail "run as root (it installs missing Debian packages)"
mkdir -p "$dist"
[ $want_deb = 0 ] || build_debs
[ $want_zip = 0 ] || build_zip
echo "=== package: done, in $dist"
