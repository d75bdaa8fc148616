#!/usr/bin/env python3
"""Round robins of this engine, Toga II and Ethereal on a loaded machine, and what went wrong in them.

    tools/strength/loaded_round_robin.py [ENGINE] [options]
    tools/strength/loaded_round_robin.py --tally GAMES.pgn [MORE.pgn ...]

The test of the clock: a tournament manager that allows no margin (fastchess with
`timemargin=0`), short games (1+0.01 by default), and a machine busier than it has processors.
ENGINE is a git commit, "worktree" or an executable, as tools/strength/match.py takes it
(default: worktree). On the processors --cpus (default 0-7) the script starts --busy busy loops
(default 5) and --round-robins tournaments at once (default 3, each `-tournament roundrobin` of
the three engines, --concurrency games at a time, --rounds rounds of two games per pairing with
colours reversed), all engines at Hash --hash (default 64) and one thread, then stops the busy
loops and tallies every PGN: per engine and time control the games played, the games lost on
time, by an illegal move and by a disconnection or a stalled engine (and any other end that is
not a normal one or an adjudication), and the move that came closest to the flag (the least
time left before the increment) and the longest move. --tally only reads PGN files.

A round robin of three engines gives this engine two games in three: 175 rounds in each of
three round robins are 3,150 games, 2,100 of them this engine's.

Example (about 30 minutes on 8 processors):
    tools/strength/loaded_round_robin.py worktree --rounds 175 --out /tmp/loaded
"""
import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import match  # noqa: E402

TOGA = "/usr/games/toga2"
ETHEREAL = "/usr/games/ethereal-chess"

# fastchess's Termination tag, and the fault each names. "normal" (mate, a draw by rule) and
# "adjudication" are the ends of a sound game.
SOUND_ENDS = {"normal", "adjudication"}
FAULTS = {"time forfeit": "time", "illegal move": "illegal", "abandoned": "disconnect",
          "stalled connection": "disconnect", "disconnect": "disconnect"}

TAG = re.compile(r'^\[(\w+) "(.*)"\]\s*$')
# A move's comment as fastchess writes it with timeleft=true: "{+0.14/11 0.050s, tl=0.970s, ...}".
MOVE_COMMENT = re.compile(r"\{[^}]*?(-?\d+\.\d+)s, tl=(-?\d+\.\d+)s")


# ---------------------------------------------------------------- tally

def read_games(path):
    """Every game of a PGN file: (tags, movetext)."""
    games, tags, moves = [], {}, []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = TAG.match(line)
            if m:
                if moves:
                    games.append((tags, " ".join(moves)))
                    tags, moves = {}, []
                tags[m.group(1)] = m.group(2)
            elif line.strip():
                moves.append(line.strip())
    if tags:
        games.append((tags, " ".join(moves)))
    return games


def increment_of(tc):
    """The increment in seconds of a time control "base+inc" (0 when there is none)."""
    return float(tc.split("+")[1]) if "+" in tc else 0.0


class EngineTally:
    def __init__(self):
        self.games = 0
        self.faults = {"time": 0, "illegal": 0, "disconnect": 0, "other": 0}
        self.other_ends = {}
        self.closest = None  # (time left before the increment, move time, game label)
        self.longest = None  # (move time, time left before the increment, game label)

    def note_move(self, used, left_before_inc, label):
        if self.closest is None or left_before_inc < self.closest[0]:
            self.closest = (left_before_inc, used, label)
        if self.longest is None or used > self.longest[0]:
            self.longest = (used, left_before_inc, label)


def tally(paths):
    """{(time control, engine): EngineTally} over every finished game of the files."""
    out = {}
    for path in paths:
        for number, (tags, movetext) in enumerate(read_games(path), 1):
            result = tags.get("Result", "*")
            if result == "*":
                continue
            tc = tags.get("TimeControl", "?")
            white, black = tags.get("White", "?"), tags.get("Black", "?")
            label = f"{os.path.basename(path)} game {number} ({white} - {black}, round {tags.get('Round', '?')})"
            for name in (white, black):
                out.setdefault((tc, name), EngineTally()).games += 1
            end = tags.get("Termination", "normal").lower()
            if end not in SOUND_ENDS:
                loser = white if result == "0-1" else black if result == "1-0" else None
                kind = FAULTS.get(end, "other")
                for name in ([loser] if loser else [white, black]):
                    t = out[(tc, name)]
                    t.faults[kind] += 1
                    if kind == "other":
                        t.other_ends[end] = t.other_ends.get(end, 0) + 1
            inc = increment_of(tc)
            for ply, m in enumerate(MOVE_COMMENT.finditer(movetext)):
                mover = white if ply % 2 == 0 else black
                used, left = float(m.group(1)), float(m.group(2))
                # A move sent without any report (one legal move) is written "/0 0.000s, tl=0.000s":
                # fastchess has no time left for it.
                if used == 0 and left == 0:
                    continue
                out[(tc, mover)].note_move(used, left - inc, label)
    return out


def report(results, engine_name):
    lines = ["| time control | engine | games | time losses | illegal moves | disconnects | other ends |",
             "|---|---|---|---|---|---|---|"]
    order = lambda key: (key[0], key[1] != engine_name, key[1])  # noqa: E731
    for tc, name in sorted(results, key=order):
        t = results[(tc, name)]
        share = f" ({100 * t.faults['time'] / t.games:.2f} %)" if t.games else ""
        other = ", ".join(f"{k}: {v}" for k, v in sorted(t.other_ends.items())) or "0"
        lines.append(f"| {tc} | {name} | {t.games} | {t.faults['time']}{share} | {t.faults['illegal']} | "
                     f"{t.faults['disconnect']} | {other} |")
    lines.append("")
    for tc, name in sorted(results, key=order):
        t = results[(tc, name)]
        if t.closest:
            lines.append(f"{tc} {name}: least time left before the increment {t.closest[0] * 1000:.0f} ms "
                         f"(a move of {t.closest[1] * 1000:.0f} ms, {t.closest[2]}); longest move "
                         f"{t.longest[0] * 1000:.0f} ms ({t.longest[1] * 1000:.0f} ms left, {t.longest[2]})")
    return "\n".join(lines)


# ---------------------------------------------------------------- the load and the games

def busy_loops(count, cpus):
    return [subprocess.Popen(["taskset", "-c", cpus, sys.executable, "-c", "while True: pass"])
            for _ in range(count)]


def round_robin(args, fastchess, engine, index, pgn):
    cmd = ["taskset", "-c", args.cpus, fastchess,
           "-engine", f"cmd={engine[0]}", f"name={args.name}",
           "-engine", f"cmd={args.toga}", "name=Toga",
           "-engine", f"cmd={args.ethereal}", "name=Ethereal",
           "-each", "proto=uci", f"tc={args.tc}", f"option.Hash={args.hash}", "timemargin=0",
           "-tournament", "roundrobin", "-rounds", str(args.rounds), "-repeat",
           "-concurrency", str(args.concurrency),
           "-openings", f"file={args.openings}", "format=epd", "order=random", "-srand", str(args.seed + index),
           "-pgnout", f"file={pgn}", "append=false", "timeleft=true",
           "-ratinginterval", "0"]
    log = open(pgn[:-4] + ".log", "w")
    print(" ".join(cmd), flush=True)
    return subprocess.Popen(cmd, stdout=log, stderr=subprocess.STDOUT), log


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("engine", nargs="?", default="worktree")
    ap.add_argument("--tally", nargs="+", metavar="PGN", help="only tally these PGN files")
    ap.add_argument("--name", default="Vantorel", help="this engine's name in the PGN")
    ap.add_argument("--tc", default="1+0.01")
    ap.add_argument("--rounds", type=int, default=175, help="rounds of each round robin (6 games a round)")
    ap.add_argument("--round-robins", type=int, default=3)
    ap.add_argument("--concurrency", type=int, default=2, help="games at a time in each round robin")
    ap.add_argument("--busy", type=int, default=5, help="busy loops beside the games")
    ap.add_argument("--cpus", default="0-7", help="processors for the games and the busy loops (taskset -c)")
    ap.add_argument("--hash", type=int, default=64)
    ap.add_argument("--toga", default=TOGA)
    ap.add_argument("--ethereal", default=ETHEREAL)
    ap.add_argument("--openings", default=os.path.join(match.SHARED, "data", "openings.epd"))
    ap.add_argument("--fastchess", help="the tournament manager (default: on the PATH, else ../shared/tools/)")
    ap.add_argument("--build-dir", default="/tmp/vantorel-match")
    ap.add_argument("--jobs", type=int, default=6, help="build jobs")
    ap.add_argument("--out", default="loaded-round-robin", help="folder for the PGN files and logs")
    ap.add_argument("--seed", type=int, default=1, help="opening order of the first round robin (+1 each)")
    args = ap.parse_args()

    if args.tally:
        print(report(tally(args.tally), args.name))
        return 0

    fastchess = match.find_fastchess(args.fastchess)
    for path in (args.toga, args.ethereal, args.openings):
        if not os.path.isfile(path):
            raise SystemExit(f"not found: {path}")
    args.openings = os.path.abspath(args.openings)
    engine = match.resolve(args.engine, args.build_dir, args.jobs)
    os.makedirs(args.out, exist_ok=True)
    pgns = [os.path.abspath(os.path.join(args.out, f"round-robin-{i + 1}.pgn")) for i in range(args.round_robins)]
    print(f"engine {engine[1]}: {engine[0]}; {args.round_robins} round robins of {args.rounds} rounds at "
          f"{args.tc}, {args.concurrency} games at a time each, {args.busy} busy loops, processors {args.cpus}",
          flush=True)

    started = time.time()
    loops = busy_loops(args.busy, args.cpus)
    runs = []
    try:
        runs = [round_robin(args, fastchess, engine, i, pgn) for i, pgn in enumerate(pgns)]
        while any(p.poll() is None for p, _ in runs):
            time.sleep(30)
            done = sum(1 for pgn in pgns if os.path.isfile(pgn) for _ in read_games(pgn))
            print(f"{(time.time() - started) / 60:.1f} min: {done} games finished", flush=True)
    except KeyboardInterrupt:
        print("interrupted: stopping the round robins", flush=True)
        for p, _ in runs:
            if p.poll() is None:
                p.terminate()
        for p, _ in runs:
            p.wait()
    finally:
        for p in loops:
            p.kill()
            p.wait()
        for _, log in runs:
            log.close()
    print(f"\n{(time.time() - started) / 60:.1f} min; from {', '.join(pgns)}:\n", flush=True)
    print(report(tally([p for p in pgns if os.path.isfile(p)]), args.name))
    return max((p.returncode or 0 for p, _ in runs), default=0)


if __name__ == "__main__":
    sys.exit(main())
