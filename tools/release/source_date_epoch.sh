#!/bin/sh
# Prints the date of the tree's sources, in seconds since 1970, for SOURCE_DATE_EPOCH (the date
# that reproducible builds put wherever a build would put the time of the build):
#
#     tools/release/source_date_epoch.sh [ROOT]      ROOT: the tree (default: this script's)
#
# the one the environment gives, else the time of the tree's last commit where the tree is a
# git checkout of its own, else the date of the newest entry of dist/changelog, as Debian's
# package builds take it. Exit status 1, with a message, when none of them gives a date.
set -eu
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
  echo "$SOURCE_DATE_EPOCH"
  exit 0
fi
# Only the tree's own repository: a copy of the tree inside another checkout is not its commit.
if prefix=$(git -C "$root" rev-parse --show-prefix 2>/dev/null) && [ -z "$prefix" ] &&
   epoch=$(git -C "$root" log -1 --format=%ct 2>/dev/null) && [ -n "$epoch" ]; then
  echo "$epoch"
  exit 0
fi
stamp=$(sed -n 's/^ -- .*>  //p' "$root/dist/changelog" 2>/dev/null | head -n 1)
if [ -n "$stamp" ] && date -u -d "$stamp" +%s 2>/dev/null; then
  exit 0
fi
echo "source_date_epoch.sh: no date for $root: no git commit and no dated entry in dist/changelog" >&2
exit 1
