#!/usr/bin/env python3
"""Speed per node, measured as ratios in one run on one pinned processor.

    tools/strength/speed.py pairs A B [--cpu 12] [--rounds 3] [--depth 13] [--hash 16]
    tools/strength/speed.py nps ENGINE... [--cpu 12] [--rounds 3] [--movetime 1000]

pairs: two builds of this engine search the same fixed-depth positions (18: every 25th of the
benchmark suite from the fourth, an opening, the start position, a middle game and three end
games), each with a new game before each position, one after the other, position by position
(A B, then B A at the next), each engine pinned to --cpu. A round is every position once; per
round it prints both total times and B's time over A's, and at the end the minimum, median and
maximum of those ratios. The node counts of every search must agree (a speed change keeps the
search): a round where they differ says so.

nps: every ENGINE (a path, given its default options) searches 10 positions of the benchmark
suite (every 30th line) for --movetime ms each, the engines in turn per position, each pinned to
--cpu; an engine's speed in a position is the node count of its last "info ... nodes" line over
the time from "go" to that line, and its speed in a round the mean over the positions. Per round
it prints each engine's speed and its ratio to the last ENGINE's.

Both time searches from the "go" line written to the "bestmove" read: the time of the whole
search, start-up and table clearing left out (they come before "readyok").
"""
import argparse
import os

from timed_search import TimedEngine

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SUITE = os.path.join(ROOT, "engine", "test_positions", "WinAtChess.epd")
EXTRA = [
    "r1bqkbnr/1ppp1ppp/p1n5/1B2p3/4P3/5N2/PPPP1PPP/RNBQK2R w KQkq - 0 4",
    "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1",
    "r2q1rk1/pp2bppp/2n1pn2/3p4/2PP4/2N1PN2/PP3PPP/R2QKB1R w KQ - 0 9",
    "8/5pk1/6p1/3R4/5P2/6PK/r7/8 w - - 0 50",
    "8/8/3k4/3p4/3P1K2/8/5P2/8 w - - 0 60",
    "6k1/5ppp/8/3n4/8/2B5/5PPP/6K1 w - - 0 40",
]


def suite(every, count, offset=0):
    fens = []
    with open(SUITE) as f:
        for i, line in enumerate(f):
            if i % every == offset and len(fens) < count:
                fens.append(" ".join(line.split(" bm ")[0].split()[:4]) + " 0 1")
    return fens


def pinned(path, cpu, options=()):
    return TimedEngine(["taskset", "-c", str(cpu), path], options)


def spread(ratios):
    ratios = sorted(ratios)
    return f"min {ratios[0]:.4f} median {ratios[len(ratios) // 2]:.4f} max {ratios[-1]:.4f}"


def pairs(args):
    fens = suite(25, 12, 3) + EXTRA
    engines = {k: pinned(p, args.cpu, [("Hash", args.hash)]) for k, p in (("A", args.a), ("B", args.b))}
    ratios = []
    for r in range(args.rounds):
        times, nodes = {"A": 0.0, "B": 0.0}, {"A": [], "B": []}
        for i, fen in enumerate(fens):
            for k in ("A", "B") if (i + r) % 2 == 0 else ("B", "A"):
                t, n, _ = engines[k].search(fen, f"go depth {args.depth}")
                times[k] += t
                nodes[k].append(n)
        ratios.append(times["B"] / times["A"])
        same = "same nodes" if nodes["A"] == nodes["B"] else f"NODES DIFFER: {nodes['A']} {nodes['B']}"
        print(f"round {r + 1}: A {times['A']:.3f} s, B {times['B']:.3f} s, B/A {ratios[-1]:.4f}, "
              f"{sum(nodes['A'])} nodes, {same}", flush=True)
    for e in engines.values():
        e.quit()
    print("B/A time: " + spread(ratios))


def nps(args):
    fens = suite(30, 10)
    names = [os.path.basename(p) for p in args.engines]
    for r in range(args.rounds):
        engines = [pinned(p, args.cpu) for p in args.engines]
        speeds = [[] for _ in engines]
        for i, fen in enumerate(fens):
            order = list(range(len(engines)))
            order = order[i % len(order):] + order[:i % len(order)]
            for k in order if r % 2 == 0 else reversed(order):
                _, n, at = engines[k].search(fen, f"go movetime {args.movetime}")
                speeds[k].append(n / at if at > 0 else 0.0)
        for e in engines:
            e.quit()
        means = [sum(s) / len(s) for s in speeds]
        print(f"round {r + 1}: " + ", ".join(
            f"{name} {m:.0f} nps ({m / means[-1]:.3f})" for name, m in zip(names, means)), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="mode", required=True)
    p = sub.add_parser("pairs")
    p.add_argument("a")
    p.add_argument("b")
    p.add_argument("--depth", type=int, default=13)
    p.add_argument("--hash", type=int, default=16)
    n = sub.add_parser("nps")
    n.add_argument("engines", nargs="+")
    n.add_argument("--movetime", type=int, default=1000)
    for q in (p, n):
        q.add_argument("--cpu", type=int, default=12)
        q.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    (pairs if args.mode == "pairs" else nps)(args)


if __name__ == "__main__":
    main()
