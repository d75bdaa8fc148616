#!/usr/bin/env python3
"""Plays the engine against itself over UCI, as a tournament manager would.

Two engine processes play N games at a time control (base seconds + increment); every
"bestmove" is refereed with the engine's own move generator (vantorel-perft --divide ... 1),
must be legal and must arrive within the mover's remaining clock. Games end by checkmate or
stalemate (no legal move), by a time forfeit, an illegal move, or are adjudicated drawn after
--max-plies plies. Colours alternate; each game opens with a few random legal plies so that
games differ.

Example: tools/selfplay.py --engine build/vantorel --perft build/vantorel-perft --games 4 --tc 10+0.1
"""
import argparse
import random
import subprocess
import sys
import time

from uci_games import Engine, EngineError


def legal_moves(perft, moves):
    args = [perft, "--divide", "startpos", "1"]
    if moves:
        args += ["moves"] + moves
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout.split("\n")
    legal = []
    for line in out:
        words = line.split()
        if len(words) == 2 and words[1].isdigit():
            legal.append(words[0])
    return legal


class Stats:
    def __init__(self):
        self.games = 0
        self.moves = 0
        self.results = {"1-0": 0, "0-1": 0, "1/2-1/2": 0}
        self.wins = {}  # by engine name
        self.endings = {}
        self.faults = []
        self.max_used = 0.0  # largest fraction of the remaining clock one move took
        self.depths = []


def play_game(white, black, perft, base, inc, max_plies, opening_plies, rng, stats, verbose):
    moves = []
    clock = {"w": base, "b": base}
    engines = {"w": white, "b": black}
    for e in (white, black):
        e.send("ucinewgame")
        e.ready()
    last_mate = {"w": False, "b": False}
    legal = legal_moves(perft, moves)
    # A few random plies so that the games differ.
    for _ in range(opening_plies):
        if not legal:
            break
        moves.append(rng.choice(legal))
        legal = legal_moves(perft, moves)
    result, ending = None, None
    while result is None:
        side = "w" if len(moves) % 2 == 0 else "b"
        other = "b" if side == "w" else "w"
        if not legal:
            # No legal move: the previous mover announcing mate in one means checkmate.
            if last_mate[other]:
                result, ending = ("1-0" if other == "w" else "0-1"), "checkmate"
            else:
                result, ending = "1/2-1/2", "stalemate"
            break
        if len(moves) >= max_plies:
            result, ending = "1/2-1/2", "adjudicated"
            break
        engine = engines[side]
        engine.send("position startpos" + (" moves " + " ".join(moves) if moves else ""))
        wtime, btime = int(clock["w"] * 1000), int(clock["b"] * 1000)
        winc = binc = int(inc * 1000)
        started = time.monotonic()
        engine.send(f"go wtime {wtime} btime {btime} winc {winc} binc {binc}")
        try:
            lines = engine.wait_for("bestmove", clock[side] + 5.0)
        except EngineError as err:
            stats.faults.append(f"game {stats.games + 1} ply {len(moves)}: {err}")
            result, ending = ("0-1" if side == "w" else "1-0"), "no answer"
            break
        used = time.monotonic() - started
        stats.max_used = max(stats.max_used, used / clock[side] if clock[side] > 0 else 0)
        reports = [l for l in lines if l.startswith("info depth")]
        last_mate[side] = bool(reports) and " score mate 1 " in reports[-1]
        if reports:
            stats.depths.append(int(reports[-1].split()[2]))
        move = lines[-1].split()[1]
        if used > clock[side]:
            stats.faults.append(f"game {stats.games + 1} ply {len(moves)}: {engine.name} took {used:.3f} s "
                                f"with {clock[side]:.3f} s left")
            result, ending = ("0-1" if side == "w" else "1-0"), "time forfeit"
            break
        if move not in legal:
            stats.faults.append(f"game {stats.games + 1} ply {len(moves)}: {engine.name} played illegal {move}")
            result, ending = ("0-1" if side == "w" else "1-0"), "illegal move"
            break
        clock[side] += inc - used
        moves.append(move)
        stats.moves += 1
        legal = legal_moves(perft, moves)
    stats.games += 1
    stats.results[result] += 1
    stats.endings[ending] = stats.endings.get(ending, 0) + 1
    winner = {"1-0": white.name, "0-1": black.name}.get(result)
    if winner:
        stats.wins[winner] = stats.wins.get(winner, 0) + 1
    if verbose:
        print(f"game {stats.games}: {white.name} - {black.name} {result} ({ending}, {len(moves)} plies, "
              f"clocks {clock['w']:.2f}/{clock['b']:.2f} s)", flush=True)
        print("  moves " + " ".join(moves), flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default="./vantorel")
    ap.add_argument("--perft", default="./vantorel-perft")
    ap.add_argument("--games", type=int, default=2)
    ap.add_argument("--tc", default="10+0.1", help="base seconds + increment seconds")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--hash", type=int, default=64)
    ap.add_argument("--max-plies", type=int, default=200)
    ap.add_argument("--opening-plies", type=int, default=4)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--quiet", action="store_true")
    args = ap.parse_args()
    base, _, inc = args.tc.partition("+")
    base, inc = float(base), float(inc or 0)

    rng = random.Random(args.seed)
    options = {"Threads": args.threads, "Hash": args.hash}
    a = Engine([args.engine], "A", options)
    b = Engine([args.engine], "B", options)
    stats = Stats()
    started = time.monotonic()
    try:
        for g in range(args.games):
            white, black = (a, b) if g % 2 == 0 else (b, a)
            play_game(white, black, args.perft, base, inc, args.max_plies, args.opening_plies, rng, stats,
                      not args.quiet)
    finally:
        codes = (a.quit(), b.quit())
    elapsed = time.monotonic() - started
    avg_depth = sum(stats.depths) / len(stats.depths) if stats.depths else 0
    print(f"tc {args.tc} threads {args.threads}: {stats.games} games, {stats.moves} moves in {elapsed:.0f} s; "
          f"results {stats.results}; wins {stats.wins}; endings {stats.endings}; "
          f"mean final depth {avg_depth:.1f}; largest share of the clock used by one move {stats.max_used:.3f}; "
          f"exit codes {codes}")
    for fault in stats.faults:
        print("FAULT " + fault)
    print("faults: %d" % len(stats.faults))
    return 1 if stats.faults or any(codes) else 0


if __name__ == "__main__":
    sys.exit(main())
