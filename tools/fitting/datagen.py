#!/usr/bin/env python3
"""Makes tuning data from the engine's own games: self-play at fixed depths, every position written.

Self-play at a fixed search depth per move (each game picks each side's depth at random from
--depths, so that the two sides of a game differ), from the balanced openings, each game leaving
its opening by --random-plies random legal moves so that no two games repeat. Every position of
a game that is not in check and whose mover did not see a forced mate is written as

    FEN;RESULT;GAME

(RESULT 1-0, 0-1 or 1/2-1/2, the game's result; GAME a number unique to the game: the run's
seed times a million plus the game's count), ready for tools/fitting/split_games.py, which splits by
game. The games are played, refereed and adjudicated by the game loop of uci_games.py, which
says why data generation has a loop of its own rather than the tournament manager's. Lines are
appended to --out.

    nice tools/fitting/datagen.py --engine build/vantorel --referee build/vantorel-referee \\
        --openings ../shared/data/openings.epd --out $DATA/selfplay-1.txt \\
        --workers 6 --minutes 40 --seed 1
"""
import argparse
import os
import random
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uci_games  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--engine", default="build/vantorel")
    ap.add_argument("--referee", default="build/vantorel-referee")
    ap.add_argument("--openings", default="../shared/data/openings.epd")
    ap.add_argument("--out", required=True)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--games", type=int, default=10 ** 9, help="stop after this many games")
    ap.add_argument("--minutes", type=float, default=60, help="stop starting games after this long")
    ap.add_argument("--depths", default="6-8", help="range of the fixed depth per move, as LOW-HIGH")
    ap.add_argument("--random-plies", default="1-2", help="random plies after the opening, as LOW-HIGH")
    ap.add_argument("--hash", type=int, default=16)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()

    openings = [l.strip() for l in open(args.openings) if l.strip()]
    low_depth, high_depth = (int(x) for x in args.depths.split("-"))
    low_plies, high_plies = (int(x) for x in args.random_plies.split("-"))
    adjudication = uci_games.Adjudication(max_plies=300)
    deadline = time.monotonic() + args.minutes * 60
    lock = threading.Lock()
    state = {"games": 0, "positions": 0, "results": {"1-0": 0, "0-1": 0, "1/2-1/2": 0}, "endings": {},
             "faults": []}
    out = open(args.out, "a")
    started = time.monotonic()

    def worker(index):
        rng = random.Random(args.seed * 1000 + index)
        referee = uci_games.Referee(args.referee)
        options = {"Hash": args.hash, "Threads": 1}
        a = uci_games.Engine([args.engine], "a", options)
        b = uci_games.Engine([args.engine], "b", options)
        try:
            while time.monotonic() < deadline:
                with lock:
                    if state["games"] >= args.games:
                        return
                    state["games"] += 1
                    game_id = args.seed * 1000000 + state["games"]
                opening = uci_games.full_fen(rng.choice(openings))
                plies = []
                for _ in range(rng.randint(low_plies, high_plies)):
                    _, _, legal = referee.look(opening, plies)
                    if not legal:
                        break
                    plies.append(rng.choice(legal))
                fen, _, legal = referee.look(opening, plies)
                if not legal:
                    continue
                depths = {"w": rng.randint(low_depth, high_depth), "b": rng.randint(low_depth, high_depth)}
                game = uci_games.play(referee, a, b, fen, adjudication, depths)
                lines = [f"{f};{game.result};{game_id}\n" for f, s, c in zip(game.fens, game.scores, game.checks)
                         if not c and s is not None and abs(s) < 100000]
                with lock:
                    out.writelines(lines)
                    out.flush()
                    state["positions"] += len(lines)
                    state["results"][game.result] += 1
                    state["endings"][game.ending] = state["endings"].get(game.ending, 0) + 1
                    if game.fault:
                        state["faults"].append(f"game {game_id}: {game.fault}")
                    if state["games"] % 200 == 0:
                        print(f"{state['games']} games, {state['positions']} positions, "
                              f"{time.monotonic() - started:.0f} s", flush=True)
        finally:
            a.quit()
            b.quit()
            referee.quit()

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(args.workers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.close()
    print(f"games {state['games']}, positions {state['positions']}, results {state['results']}, "
          f"endings {state['endings']}, faults {len(state['faults'])}, {time.monotonic() - started:.0f} s")
    for fault in state["faults"][:20]:
        print("FAULT " + fault)
    return 0


if __name__ == "__main__":
    sys.exit(main())
