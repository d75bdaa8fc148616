#!/usr/bin/env bash
# The release binaries, into release/ (make release calls this):
#
#   vantorel-<version>-linux-x86-64[-popcnt|-v3]       Linux x86-64, the three levels
#   vantorel-<version>-windows-x86-64[-popcnt|-v3].exe  Windows x86-64, the same three
#   vantorel-<version>-linux-armv8                      Linux on 64-bit ARM
#   vantorel-<version>-web.tar.gz                       web/dist/: the WebAssembly builds, their
#                                                       Worker and Node wrappers, and the page
#   SHA256SUMS, README                                  the checksums, which file to take
#
# Each is built with the root Makefile from the tree as it stands (statically linked, so that
# it runs on any system of its kind), then checked: its bench, run where it is meant to run
# (qemu-x86_64 on the oldest processor model of its level, Wine, qemu-aarch64), must print the
# node count the README quotes, or the release stops there, and that binary stays out of
# release/; the WebAssembly builds bench under Node. The compilers can be changed with
# LINUX_CXX, WINDOWS_CXX and ARM_CXX; JOBS sets make's -j (default: the processor count).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"

version=$(sed -n 's/^project(Vantorel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
signature=$(sed -n 's/^Nodes\t:\t\([0-9][0-9]*\)$/\1/p' README.md | tail -n 1)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt's project()" >&2; exit 1; }
[ -n "$signature" ] || { echo "release: README.md quotes no bench node count" >&2; exit 1; }
linux_cxx=${LINUX_CXX:-g++}
windows_cxx=${WINDOWS_CXX:-x86_64-w64-mingw32-g++-posix}
arm_cxx=${ARM_CXX:-aarch64-linux-gnu-g++}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

out=$root/release
work=$root/.make-build/release
rm -rf "$out" "$work"
mkdir -p "$out" "$work/bin"

need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "release: $tool is not installed (docs/building.md says what a release needs)" >&2; exit 1; }
  done
}
need "$linux_cxx" "$windows_cxx" "$arm_cxx" qemu-x86_64 qemu-aarch64 wine wineserver sha256sum em++ node

# Wine in a prefix of its own, quiet, with one server for all the checks.
export WINEPREFIX=$work/wine-prefix WINEDEBUG=-all
wineboot -i >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# The oldest qemu model of each x86-64 level (the Haswell without what user-mode qemu does not
# emulate, which it would warn about).
declare -A oldest=([x86-64]=core2duo [x86-64-popcnt]=Nehalem
                   [x86-64-v3]=Haswell-noTSX,-pcid,-x2apic,-tsc-deadline,-invpcid)

# build NAME CXX LEVEL: make's engine, to be checked, as .make-build/release/bin/NAME.
build() {
  local name=$1 cxx=$2 level=$3
  echo "== $name: $cxx, ARCH=$level =="
  make --no-print-directory -j"$jobs" CXX="$cxx" ARCH="$level" EXE="$work/bin/$name" BUILD_DIR="$work/$name" \
       RELEASE_LDFLAGS=-static >"$work/$name.log" 2>&1 ||
    { tail -n 30 "$work/$name.log" >&2; echo "release: the build of $name failed (log: $work/$name.log)" >&2; exit 1; }
}

# check NAME RUNNER...: the bench of the built NAME under RUNNER gives the signature; only then
# does it go into release/.
check() {
  local name=$1; shift
  local printed
  printed=$(cd "$work" && "$@" "$work/bin/$name" bench 2>&1) ||
    { echo "$printed" >&2; echo "release: the bench of $name failed under $*" >&2; exit 1; }
  printed=${printed//$'\r'/}
  if ! grep -qx "Nodes	:	$signature" <<<"$printed"; then
    echo "$printed" >&2
    echo "release: $name under $* does not bench the signature $signature: not released" >&2
    exit 1
  fi
  mv "$work/bin/$name" "$out/$name"
  echo "$name: bench $signature under $*"
}

for level in x86-64 x86-64-popcnt x86-64-v3; do
  name=vantorel-$version-linux-$level
  build "$name" "$linux_cxx" "$level"
  check "$name" qemu-x86_64 -cpu "${oldest[$level]}"
done
for level in x86-64 x86-64-popcnt x86-64-v3; do
  name=vantorel-$version-windows-$level.exe
  build "$name" "$windows_cxx" "$level"
  check "$name" wine
done
name=vantorel-$version-linux-armv8
build "$name" "$arm_cxx" armv8
check "$name" qemu-aarch64 -L /usr/aarch64-linux-gnu

# The WebAssembly builds (docs/web.md), made afresh, each benched under Node, then web/dist/ as
# one tarball whose bytes depend on the files alone: names in order, one time for all
# (SOURCE_DATE_EPOCH, else the last commit's), owner and group 0, the same modes whatever the
# umask, and gzip without a name or time of its own.
echo "== vantorel-$version-web.tar.gz: make web =="
rm -rf web/dist
make --no-print-directory -j"$jobs" web >"$work/web.log" 2>&1 ||
  { tail -n 30 "$work/web.log" >&2; echo "release: make web failed (log: $work/web.log)" >&2; exit 1; }
for build in threaded single; do
  printed=$(cd "$work" && VANTOREL_WASM=$build node "$root/web/dist/vantorel-node.js" bench 2>&1) ||
    { echo "$printed" >&2; echo "release: the bench of the $build WebAssembly build failed" >&2; exit 1; }
  grep -qx "Nodes	:	$signature" <<<"$printed" ||
    { echo "$printed" >&2; echo "release: the $build WebAssembly build does not bench the signature $signature" >&2; exit 1; }
  echo "web ($build): bench $signature under node"
done
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 0)}
tar --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner --mode='u+rwX,go+rX,go-w' \
    --transform="s,^dist,vantorel-$version-web," -C web -cf - dist | gzip -n -9 >"$out/vantorel-$version-web.tar.gz"

sed "s/@VERSION@/$version/g; s/@SIGNATURE@/$signature/g" tools/release/README.in >"$out/README"
(cd "$out" && sha256sum vantorel-* README >SHA256SUMS)
rm -rf "$work"
echo "== release/ =="
ls -l "$out"
