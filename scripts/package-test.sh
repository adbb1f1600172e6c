#!/usr/bin/env bash
# The install tree and the packages as a host sees them.
#   1. The install tree: installs build/default to a temporary prefix and moves
#      it; checks SONAMEs and RUNPATHs; builds the tiny host
#      (Packaging/test-host) against the moved tree once with
#      find_package(KovAudioServer) and once with pkg-config, and runs one
#      session through the installed plug-in with each.
#   2. The packages: builds every package from a clean tree
#      (scripts/package.sh), checks the .zip's listing, runs lintian on each
#      .deb (an error or a warning that is not overridden fails), installs the
#      .debs, builds and runs the tiny host against the installed
#      libkovaudio-dev with CMake and with pkg-config, runs the installed
#      kov-audio-host against the plug-in in its private folder (2 sessions,
#      3 s; every session must be ok), removes and purges the packages and
#      checks that neither files nor dpkg records are left.
# Run as root on Debian, after scripts/test.sh (or alone: it builds the
# default preset).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
build=$src/build/default
dist=$src/build/package/dist
jobs=$(($(nproc) < 8 ? $(nproc) : 8))
packages=(libkovaudio0.1 kov-audio-server-plugin libkovaudio-dev kov-audio-tools
  libkovaudio0.1-dbgsym kov-audio-server-plugin-dbgsym kov-audio-tools-dbgsym)
work=$(mktemp -d /tmp/kov-package-test.XXXXXX)
debs_installed=0
cleanup() {
  if [ $debs_installed = 1 ]; then
    dpkg --purge "${packages[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package-test: FAIL: $*" >&2
  exit 1
}

# True when the simulator's output says every one of $2 sessions was ok (its
# exit code alone does not say so).
all_sessions_ok() {
  grep -Eq "^ *$2 of $2 sessions ok" "$1"
}

# The dynamic-section entry $2 (SONAME, RUNPATH) of ELF file $1, or nothing.
dynamic_entry() {
  readelf -d "$1" | sed -n -E "s/.*\\($2\\).*\\[(.*)\\]/\\1/p"
}

[ "$(id -u)" = 0 ] || fail "run as root (dpkg -i, missing Debian packages)"
scripts/install-deps.sh

echo "=== package: build"
cmake --preset default >/dev/null
cmake --build --preset default -j "$jobs"
version=$("$build/bin/kov-audio-host" --version)
echo "$version"

echo "=== package: install, then move the prefix"
cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name KovAudioServer.pc)")
export PKG_CONFIG_PATH
libdir=$(pkg-config --variable=libdir KovAudioServer)
plugin=$(pkg-config --variable=plugin KovAudioServer)
[ "$plugin" = "$libdir/kov-audio/libKovAudioServerPlugin.so" ] || fail "plug-in not in <libdir>/kov-audio: $plugin"
[ -f "$plugin" ] || fail "no plug-in at $plugin"
for lib in "$libdir"/lib*.so; do
  soname=$(dynamic_entry "$lib" SONAME)
  runpath=$(dynamic_entry "$lib" RUNPATH)
  echo "  $(basename "$lib"): SONAME $soname, RUNPATH $runpath"
  [[ $soname =~ ^$(basename "$lib")\.[0-9]+ ]] || fail "$lib: SONAME without a version"
  [ "$runpath" = '$ORIGIN' ] || fail "$lib: RUNPATH is not \$ORIGIN"
done
echo "  kov-audio/$(basename "$plugin"): SONAME $(dynamic_entry "$plugin" SONAME), RUNPATH $(dynamic_entry "$plugin" RUNPATH)"
[ "$(dynamic_entry "$plugin" SONAME)" = "$(basename "$plugin")" ] ||
  fail "the plug-in's SONAME is not its unversioned file name"
[ "$(dynamic_entry "$plugin" RUNPATH)" = '$ORIGIN/..' ] || fail "the plug-in's RUNPATH is not \$ORIGIN/.."
[ "$(find "$(dirname "$plugin")" -mindepth 1 | wc -l)" = 1 ] || fail "more than the plug-in in its folder"
for f in LICENSE copyright LGPL-2.1 README.md; do
  [ -f "$prefix/share/doc/KovAudioServer/$f" ] || fail "no $f in the install tree"
done
[ "$("$prefix/bin/kov-audio-host" --version)" = "$version" ] || fail "installed kov-audio-host --version"

echo "=== package: a host built with find_package(KovAudioServer)"
cmake -S "$src/Packaging/test-host" -B "$work/host-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host-cmake" >/dev/null
"$work/host-cmake/kov-package-host"

echo "=== package: a host built with pkg-config"
# shellcheck disable=SC2046  # pkg-config prints several words
c++ -std=c++17 -o "$work/host-pkgconfig" "$src/Packaging/test-host/KovPackageHost.cpp" \
  $(pkg-config --cflags --libs KovHostRuntime ringbridge64) -Wl,-rpath,"$libdir" -ldl
"$work/host-pkgconfig" "$plugin"
unset PKG_CONFIG_PATH

echo "=== package: every package from a clean tree"
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null | grep -q '^.[^n]' &&
    fail "$p is installed already; purge it first"
done
scripts/package.sh
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb_version=${version#kov-audio-host }
debs=()
for p in "${packages[@]}"; do
  debs+=("$dist/${p}_${deb_version}_$arch.deb")
  [ -f "${debs[-1]}" ] || fail "no ${debs[-1]}"
done

echo "=== package: the Windows .zip"
zip=$dist/kov-audio-server-$deb_version-win64.zip
top=kov-audio-server-$deb_version-win64
cmake -E tar tf "$zip" | sed 's|/$||' >"$work/zip.txt"
for f in README.txt README.md LICENSE.txt COPYRIGHT.txt LGPL-2.1.txt bin/KovAudioServerPlugin.dll \
  bin/KovHostRuntime.dll bin/KovAudioCodec.dll bin/KovAudioResample.dll bin/ringbridge64.dll \
  bin/KovAuidoServerDevice.dll bin/kov-audio-host.exe bin/libsndfile-1.dll include/kov/KovAudioServerExports.h \
  lib/cmake/KovAudioServer/KovAudioServerConfig.cmake lib/pkgconfig/KovAudioServer.pc; do
  grep -qx "$top/$f" "$work/zip.txt" || fail "the .zip has no $top/$f"
done
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip")
cmp -s "$work/zip/$top/LICENSE.txt" "$src/LICENSE" || fail "the .zip's LICENSE.txt is not LICENSE"
echo "  $(wc -l <"$work/zip.txt") entries, licence, notices and readme present"

echo "=== package: lintian"
for deb in "${debs[@]}"; do
  lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 || {
    cat "$work/lintian.txt" >&2
    fail "lintian: $(basename "$deb")"
  }
  echo "  $(basename "$deb"): clean"
done
echo "  waived (Packaging/debian/*.lintian-overrides):"
lintian --show-overrides "${debs[@]}" 2>/dev/null | sed -n 's/^O: /    /p'

echo "=== package: install"
# What the packages' paths were before: folders they share with the system
# stay after the purge; everything else must go.
for deb in "${debs[@]}"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/$' || true
done | sort -u >"$work/paths.txt"
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
done <"$work/paths.txt" >"$work/existing.txt"
debs_installed=1
dpkg -i "${debs[@]}" >/dev/null
installed_plugin=/usr/lib/$triplet/kov-audio/libKovAudioServerPlugin.so
[ -f "$installed_plugin" ] || fail "no plug-in at $installed_plugin"
for p in libkovaudio0.1 kov-audio-server-plugin kov-audio-tools; do
  for f in $(dpkg -L "$p"); do
    if [ ! -f "$f" ] || [ -L "$f" ] || ! file -b "$f" | grep -q '^ELF'; then continue; fi
    ! readelf -S "$f" | grep -q '\.debug_info' || fail "$f is not stripped"
    id=$(readelf -n "$f" | sed -n -E 's/^[[:space:]]*Build ID: ([0-9a-f]+)$/\1/p')
    [ -f "/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug" ] || fail "no debug symbols of $f"
  done
done
[ "$(kov-audio-host --version)" = "$version" ] || fail "kov-audio-host --version from the package"
man -w kov-audio-host >/dev/null || fail "no manual page of kov-audio-host"
for p in "${packages[@]}"; do
  [ -e "/usr/share/doc/$p/copyright" ] || fail "$p carries no copyright file"
done

echo "=== package: a host built against libkovaudio-dev with find_package(KovAudioServer)"
cmake -S "$src/Packaging/test-host" -B "$work/deb-host-cmake" >/dev/null
cmake --build "$work/deb-host-cmake" >/dev/null
"$work/deb-host-cmake/kov-package-host"

echo "=== package: a host built against libkovaudio-dev with pkg-config"
# The .pc files name paths relative to their own folder.
[ "$(readlink -f "$(pkg-config --variable=plugin KovAudioServer)")" = "$installed_plugin" ] ||
  fail "pkg-config's plugin is $(pkg-config --variable=plugin KovAudioServer)"
# shellcheck disable=SC2046  # pkg-config prints several words
c++ -std=c++17 -o "$work/deb-host-pkgconfig" "$src/Packaging/test-host/KovPackageHost.cpp" \
  $(pkg-config --cflags --libs KovHostRuntime ringbridge64) -ldl
"$work/deb-host-pkgconfig" "$(pkg-config --variable=plugin KovAudioServer)"

echo "=== package: the installed kov-audio-host"
# No --plugin: the simulator finds the plug-in from its own folder
# (<bindir>/../lib/<triplet>/kov-audio), which report.json must name.
(cd "$work" && kov-audio-host --sessions 2 --seconds 3 --out "$work/demo") |
  tee "$work/demo.txt"
all_sessions_ok "$work/demo.txt" 2 || fail "a session of the packaged kov-audio-host was not ok"
grep -q "\"plugin\": *\"$installed_plugin\"" "$work/demo/report.json" ||
  fail "report.json does not name $installed_plugin as the plug-in loaded"

echo "=== package: remove and purge"
# Paths of the packages that are still there, bar the folders they share with
# the system.
left_paths() {
  comm -23 "$work/paths.txt" "$work/existing.txt" | while read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then echo "$path"; fi
  done
}
# The packages dpkg still knows, with their state ("rc": removed, its
# configuration kept).
known_packages() {
  local p state
  for p in "${packages[@]}"; do
    state=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
    if [ -n "$state" ] && [[ $state != un* ]]; then echo "$p ${state// /}"; fi
  done
}
dpkg -r "${packages[@]}" >/dev/null
left=$(left_paths)
[ -z "$left" ] || fail "left after dpkg -r: $left"
recorded=$(known_packages | tr '\n' ' ')
echo "  dpkg -r: no file left; still recorded: ${recorded:-none}"
# With no configuration files, dpkg -r forgets the packages already; a
# package in state "rc" is purged.
known=$(known_packages | cut -d' ' -f1)
if [ -n "$known" ]; then
  # shellcheck disable=SC2086  # one word per package
  dpkg --purge $known >/dev/null
fi
debs_installed=0
known=$(known_packages)
[ -z "$known" ] || fail "dpkg still records: $known"
if dpkg -l "${packages[@]}" 2>/dev/null | grep -E '^[a-z]{2} ' | grep -v '^un' >&2; then
  fail "dpkg -l still lists a package"
fi
left=$(left_paths)
[ -z "$left" ] || fail "left after the purge: $left"
echo "  purged: nothing left, neither files ($(wc -l <"$work/paths.txt") paths checked) nor dpkg records"

echo "=== package: passed"
