#!/usr/bin/env python3
"""How long a "go" takes to answer against the clock it was sent, on a loaded machine.

    tools/strength/overrun.py [ENGINE] [--clock 60 --clock 150+100] [--searches 200] [--busy 5] [--cpus 0-7]

ENGINE is a git commit, "worktree" or an executable, as tools/strength/match.py takes it
(default: worktree). The script and the engine run on the processors --cpus (default 0-7),
beside --busy busy loops (default 5; 0 when the load comes from elsewhere, for example from
tools/strength/loaded_round_robin.py running at the same time). For each --clock, "T" or "T+I"
in milliseconds (default: 60, and 150+100), it plays --searches searches (default 200) as a
tournament manager would: "position" with the next opening of --openings, "isready", and once
"readyok" has come, "go wtime T btime T winc I binc I". It times each from the write of the
"go" line to the read of the "bestmove" line, and checks with the engine itself that the move
is legal ("position ... moves M" must not say "Wrong move").

Printed per clock: the worst, 99th, 90th and 50th percentile of the time taken, how many
searches took longer than the clock sent (each would have lost on time with no margin), how
many answers were illegal, and the clock's own limits for the record (with Move Overhead 50:
at 60 ms the hard limit is 6 ms, at 150+100 it is 100 ms).
"""
import argparse
import os
import random
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import match  # noqa: E402
from loaded_round_robin import busy_loops  # noqa: E402


def cpu_list(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return cpus


def parse_clock(text):
    base, _, inc = text.partition("+")
    return int(base), int(inc or 0)


class Engine:
    def __init__(self, command, hash_mb):
        self.p = subprocess.Popen([command], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.send(f"setoption name Hash value {hash_mb}")

    def send(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def until(self, prefix):
        lines = []
        while True:
            line = self.p.stdout.readline()
            if not line:
                raise SystemExit(f"the engine ended; last lines: {lines[-5:]}")
            lines.append(line.rstrip("\n"))
            if line.startswith(prefix):
                return lines

    def quit(self):
        self.send("quit")
        self.p.wait(timeout=30)


def measure(engine, fens, clock, searches):
    base, inc = clock
    times, illegal = [], []
    for i in range(searches):
        fen = fens[i % len(fens)]
        engine.send(f"position fen {fen}")
        engine.send("isready")
        engine.until("readyok")
        start = time.monotonic()
        engine.send(f"go wtime {base} btime {base} winc {inc} binc {inc}")
        answer = engine.until("bestmove")[-1]
        times.append((time.monotonic() - start) * 1000)
        move = answer.split()[1]
        engine.send(f"position fen {fen} moves {move}")
        engine.send("isready")
        if any("Wrong move" in line for line in engine.until("readyok")):
            illegal.append(f"{fen}: {move}")
    return times, illegal


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(q * len(ordered)))]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("engine", nargs="?", default="worktree")
    ap.add_argument("--clock", action="append", help='"T" or "T+I" in milliseconds (repeatable)')
    ap.add_argument("--searches", type=int, default=200)
    ap.add_argument("--busy", type=int, default=5)
    ap.add_argument("--cpus", default="0-7")
    ap.add_argument("--hash", type=int, default=64)
    ap.add_argument("--openings", default=os.path.join(match.SHARED, "data", "openings.epd"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--build-dir", default="/tmp/vantorel-match")
    ap.add_argument("--jobs", type=int, default=6, help="build jobs")
    args = ap.parse_args()
    clocks = [parse_clock(c) for c in (args.clock or ["60", "150+100"])]

    command, label = match.resolve(args.engine, args.build_dir, args.jobs)
    with open(args.openings) as f:
        fens = [" ".join(line.split()[:4]) + " 0 1" for line in f if len(line.split()) >= 4]
    random.Random(args.seed).shuffle(fens)
    os.sched_setaffinity(0, cpu_list(args.cpus))  # the engine, started below, inherits it
    loops = busy_loops(args.busy, args.cpus)
    try:
        engine = Engine(command, args.hash)
        print(f"engine {label}: {command}; {args.searches} searches a clock, {args.busy} busy loops, "
              f"processors {args.cpus}, Hash {args.hash}", flush=True)
        print("| clock (ms) | searches | worst | 99 % | 90 % | 50 % | over the clock | illegal |")
        print("|---|---|---|---|---|---|---|---|")
        worst_illegal = []
        for clock in clocks:
            times, illegal = measure(engine, fens, clock, args.searches)
            over = sum(1 for t in times if t > clock[0])
            name = f"{clock[0]}" + (f"+{clock[1]}" if clock[1] else "")
            print(f"| {name} | {len(times)} | {max(times):.1f} | {percentile(times, 0.99):.1f} | "
                  f"{percentile(times, 0.9):.1f} | {percentile(times, 0.5):.1f} | {over} | {len(illegal)} |",
                  flush=True)
            worst_illegal += illegal
        engine.quit()
        for line in worst_illegal:
            print("illegal:", line)
    finally:
        for p in loops:
            p.kill()
            p.wait()
    return 1 if worst_illegal else 0


if __name__ == "__main__":
    sys.exit(main())
