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
#
# The release is reproducible: the same tree built with the same compilers gives the same files,
# byte for byte, in any folder at any time (tests/release_test.py builds it twice to hold that).
# No binary carries the build's folder or time; the one date in the release is the sources' own
# (tools/release/source_date_epoch.sh), in the README, which also names the commit and the
# compilers, so that anyone can rebuild a file and compare it with SHA256SUMS.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
# One order of the files in SHA256SUMS, and one language of the tools' messages, everywhere.
export LC_ALL=C
SOURCE_DATE_EPOCH=$(tools/release/source_date_epoch.sh "$root")
export SOURCE_DATE_EPOCH

version=$(sed -n 's/^project(Vantorel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt's project()" >&2; exit 1; }
signature=$(tools/bench_signature.sh) || { echo "release: no bench node count to check against" >&2; exit 1; }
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
# one tarball whose bytes depend on the files alone: names in order, the sources' date for all,
# owner and group 0, the same modes whatever the umask, and gzip without a name or time of its
# own.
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
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner --mode='u+rwX,go+rX,go-w' \
    --transform="s,^dist,vantorel-$version-web," -C web -cf - dist | gzip -n -9 >"$out/vantorel-$version-web.tar.gz"

# What the README says the files were built from: the commit (only the tree's own repository's:
# a copy of the tree inside another checkout has none), the system, and the compilers and
# linkers with their versions.
if prefix=$(git -C "$root" rev-parse --show-prefix 2>/dev/null) && [ -z "$prefix" ] &&
   commit=$(git -C "$root" rev-parse --verify -q HEAD); then
  source_text="commit $commit of the Vantorel sources"
  [ -z "$(git -C "$root" status --porcelain 2>/dev/null)" ] || source_text+=" with changes not committed"
else
  source_text="a copy of the Vantorel sources outside git"
fi
source_date=$(date -u -d "@$SOURCE_DATE_EPOCH" +%Y-%m-%d)
# The Debian packages that give a compiler's parts and the libraries linked into its static
# binaries (the bytes depend on all of them), where dpkg knows them.
packages_of() {
  local cxx=$1 part path lib
  for part in "$(command -v "$cxx")" "$("$cxx" -print-prog-name=cc1plus)" "$("$cxx" -print-prog-name=as)" \
              "$("$cxx" -print-prog-name=ld)" \
              $(for lib in libstdc++.a libgcc.a libc.a libm.a libmingw32.a libmsvcrt.a libwinpthread.a; do
                  "$cxx" -print-file-name=$lib
                done); do
    path=$(readlink -f "$(command -v "$part" 2>/dev/null || echo "$part")") && [ -f "$path" ] || continue
    dpkg -S "$path" 2>/dev/null | sed 's/: .*//' | tr ',' '\n' | tr -d ' '
  done
}
{
  for cxx in "$linux_cxx" "$windows_cxx" "$arm_cxx"; do
    echo "  $("$cxx" --version | head -n 1)"
    echo "  $("$("$cxx" -print-prog-name=ld)" --version | head -n 1)"
  done
  echo "  $(em++ --version | head -n 1)"
  if command -v dpkg-query >/dev/null; then
    echo
    echo "  from these Debian packages:"
    # The WebAssembly builds' compiler is emscripten's own, on Debian's clang and binaryen.
    { for cxx in "$linux_cxx" "$windows_cxx" "$arm_cxx"; do packages_of "$cxx"; done; echo emscripten; echo binaryen; } |
      sort -u |
      xargs -r dpkg-query -W -f='    ${Package} ${Version}\n'
  fi
} >"$work/toolchain"
system=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME" || uname -s)
sed "s/@VERSION@/$version/g; s/@SIGNATURE@/$signature/g; s|@SOURCE@|$source_text|g; s/@SOURCE_DATE@/$source_date/g
     s|@SYSTEM@|$system|g; /@TOOLCHAIN@/{r $work/toolchain
     d}" tools/release/README.in >"$out/README"
(cd "$out" && sha256sum vantorel-* README >SHA256SUMS)
rm -rf "$work"
echo "== release/ =="
ls -l "$out"
