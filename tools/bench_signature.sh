#!/usr/bin/env bash
# Prints the bench node count the README quotes (its last "Nodes<TAB>:<TAB>N" line), the
# search's signature that every build's bench must print; fails, saying so, when there is none.
#
#   tools/bench_signature.sh [README]   (default: README.md of this checkout)
set -euo pipefail
readme=${1:-$(dirname "$0")/../README.md}
signature=$(sed -n 's/^Nodes\t:\t\([0-9][0-9]*\)$/\1/p' "$readme" | tail -n 1)
[ -n "$signature" ] || { echo "$readme quotes no bench node count" >&2; exit 1; }
echo "$signature"
