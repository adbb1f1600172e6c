#!/usr/bin/env bash
# The install tree and the .deb as a host sees them. Installs build/default to a
# temporary prefix and moves it; checks SONAMEs and RUNPATHs; builds a tiny
# host (Packaging/test-host) against the moved tree once with
# find_package(KovAudioServer) and once with pkg-config, and runs one session
# through the installed plug-in with each. Then builds the .deb, installs it
# with dpkg, runs the installed kov-audio-host (2 sessions, 3 s; every session
# must be ok) and removes the package again. Run as root on Debian, after
# scripts/test.sh (or alone: it builds the default preset).
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
build=$src/build/default
work=$(mktemp -d /tmp/kov-package-test.XXXXXX)
deb_installed=0
cleanup() {
  if [ $deb_installed = 1 ]; then
    dpkg --purge kov-audio-server >/dev/null || true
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

echo "=== package: build"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
version=$("$build/bin/kov-audio-host" --version)
echo "$version"

echo "=== package: install, then move the prefix"
cmake --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/prefix"
prefix=$work/prefix
export PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name KovAudioServer.pc)")
libdir=$(pkg-config --variable=libdir KovAudioServer)
plugin=$(pkg-config --variable=plugin KovAudioServer)
[ -f "$plugin" ] || fail "no plug-in at $plugin"
for lib in "$libdir"/lib*.so; do
  soname=$(readelf -d "$lib" | sed -n -E 's/.*\(SONAME\).*\[(.*)\]/\1/p')
  runpath=$(readelf -d "$lib" | sed -n -E 's/.*\(RUNPATH\).*\[(.*)\]/\1/p')
  echo "  $(basename "$lib"): SONAME $soname, RUNPATH $runpath"
  [[ $soname =~ ^$(basename "$lib")\.[0-9]+ ]] || fail "$lib: SONAME without a version"
  [ "$runpath" = '$ORIGIN' ] || fail "$lib: RUNPATH is not \$ORIGIN"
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

echo "=== package: the .deb"
[ "$(id -u)" = 0 ] || fail "dpkg -i needs root"
(cd "$build" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work"/deb/kov-audio-server_*.deb)
dpkg-deb -f "$deb" Package Version Depends
dpkg -i "$deb" >/dev/null
deb_installed=1
installed_plugin=$(dpkg -L kov-audio-server | grep -E '/libKovAudioServerPlugin\.so$')
[ "$(kov-audio-host --version)" = "$version" ] || fail "kov-audio-host --version from the package"
(cd "$work" && kov-audio-host --plugin "$installed_plugin" --sessions 2 --seconds 3 --out "$work/demo") |
  tee "$work/demo.txt"
all_sessions_ok "$work/demo.txt" 2 || fail "a session of the packaged kov-audio-host was not ok"
dpkg -r kov-audio-server >/dev/null
deb_installed=0
[ ! -e "$installed_plugin" ] || fail "dpkg -r left $installed_plugin"
dpkg --purge kov-audio-server >/dev/null  # nor its record in dpkg's database

echo "=== package: passed"
