#!/usr/bin/env python3
"""Search speed of the WebAssembly builds under Node against a native engine, on one thread.

    tools/web/speed.py NATIVE [--depth 13] [--positions 20] [--rounds 3] [--dist DIR...]

Each engine (NATIVE, and `node web/dist/vantorel-node.js` with each build) runs in one UCI
session with Hash 64 and one thread. For every round, every position of the bench suite (the
first --positions of engine/test_positions/WinAtChess.epd) is searched to --depth by each
engine in turn, the order of the engines rotating from one position to the next, so that a
change of load meets all of them alike; a new game comes before each search. The time of a
search runs from its "go" to its "bestmove". The node counts must be equal (the same search);
the script prints each engine's nodes per second and its ratio to the native engine's. Each
--dist (default web/dist) is a folder of both builds with vantorel-node.js: builds made with
other flags can be set side by side with the usual ones that way.
"""
import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "strength"))
from timed_search import TimedEngine  # noqa: E402


class Engine(TimedEngine):
    """One thread and Hash 64; the nodes and seconds of its searches are summed."""

    def __init__(self, name, cmd, env=None):
        super().__init__(cmd, [("Hash", 64)], env, name)
        self.nodes = 0
        self.seconds = 0.0

    def search(self, fen, depth):
        seconds, nodes, _ = super().search(fen, f"go depth {depth}")
        self.seconds += seconds
        self.nodes += nodes
        return nodes


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("native", help="the native engine")
    ap.add_argument("--depth", type=int, default=13)
    ap.add_argument("--positions", type=int, default=20)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--dist", action="append", help="a folder of WebAssembly builds (default web/dist)")
    args = ap.parse_args()

    fens = []
    with open(os.path.join(ROOT, "engine", "test_positions", "WinAtChess.epd")) as suite:
        for line in suite:
            fields = line.split()
            if len(fields) >= 4:
                fens.append(" ".join(fields[:4]) + " 0 1")
    fens = fens[:args.positions]

    engines = [Engine("native", [args.native])]
    for dist in args.dist or [os.path.join(ROOT, "web", "dist")]:
        wrapper = os.path.join(dist, "vantorel-node.js")
        label = "" if not args.dist or len(args.dist) == 1 else f" ({os.path.basename(os.path.normpath(dist))})"
        for build in ("threaded", "single"):
            if os.path.exists(os.path.join(dist, f"vantorel-{build}.wasm")):
                engines.append(Engine(f"wasm {build}{label}", ["node", wrapper], {"VANTOREL_WASM": build}))
    mismatches = 0
    for _ in range(args.rounds):
        for i, fen in enumerate(fens):
            order = engines[i % len(engines):] + engines[:i % len(engines)]
            counts = {e.name: e.search(fen, args.depth) for e in order}
            if len(set(counts.values())) != 1:
                mismatches += 1
                print(f"node counts differ at {fen}: {counts}")
    for e in engines:
        e.quit()
    native = engines[0].nodes / engines[0].seconds
    print(f"{len(fens)} positions x {args.rounds} rounds at depth {args.depth}, one thread, Hash 64:")
    for e in engines:
        nps = e.nodes / e.seconds
        print(f"  {e.name:24} {e.nodes:>10} nodes {e.seconds:8.2f} s {nps:>10.0f} nps  {nps / native:.3f} of native")
    if mismatches:
        sys.exit(f"{mismatches} searches gave other node counts than the native engine's")


if __name__ == "__main__":
    main()
