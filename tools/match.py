#!/usr/bin/env python3
"""Plays two builds of the engine against each other, or one against another UCI engine.

    tools/match.py NEW OLD [options]

NEW and OLD are each a git commit (anything `git rev-parse` takes, e.g. HEAD, main, a1b2c3d),
"worktree" for the work tree as it stands (uncommitted changes included), or the path of an
engine executable (e.g. /usr/games/toga2). Commits and the work tree are built outside the work
tree, in --build-dir (default /tmp/vantorel-match), from `git archive` / a copy of the tracked
files, as release builds of the engine and its referee.

Every opening of --openings is played twice with colours reversed, in random order. With
--sprt (the default: elo0=0 elo1=5 alpha=0.05 beta=0.05) the match stops as soon as the test
decides; with --games N it plays N games (N/2 pairs). It prints the score, the Elo difference
with its 95 % error, and the SPRT's verdict, and writes every game to --pgn.

Games are played by the tournament manager at --fastchess (default ../shared/tools/fastchess
beside the repository) when it is there and runs on this machine; otherwise the script says so
and plays them itself (--runner builtin forces that), refereeing every move with the engine's
referee and the same adjudication (tools/uci_games.py).

Examples:
    tools/match.py worktree HEAD --tc 5+0.05 --concurrency 6
    tools/match.py HEAD /usr/games/toga2 --tc 10+0.1 --games 400 --concurrency 6
"""
import argparse
import fcntl
import math
import os
import random
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import uci_games  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def shared(*parts):
    """A path under the shared/ folder beside the repository (or beside a parent folder, for a
    work tree kept deeper), else the path beside the repository."""
    folder = os.path.dirname(REPO)
    while True:
        path = os.path.join(folder, "shared", *parts)
        if os.path.exists(path) or os.path.dirname(folder) == folder:
            break
        folder = os.path.dirname(folder)
    return path if os.path.exists(path) else os.path.join(os.path.dirname(REPO), "shared", *parts)


# ---------------------------------------------------------------- statistics

def elo_of(score):
    score = min(max(score, 1e-6), 1 - 1e-6)
    return -400 * math.log10(1 / score - 1)


def score_of(elo):
    return 1 / (1 + 10 ** (-elo / 400))


class Tally:
    """Results from NEW's side, per game and per pair of games with colours reversed."""

    def __init__(self):
        self.wins = self.losses = self.draws = 0
        self.pairs = [0] * 5  # pairs scoring 0, 0.5, 1, 1.5, 2 for NEW
        self.open_pairs = {}

    def add(self, pair, score):
        if score == 1:
            self.wins += 1
        elif score == 0:
            self.losses += 1
        else:
            self.draws += 1
        if pair in self.open_pairs:
            self.pairs[int(round(2 * (self.open_pairs.pop(pair) + score)))] += 1
        else:
            self.open_pairs[pair] = score

    def games(self):
        return self.wins + self.losses + self.draws

    def samples(self):
        """(values, counts) of the statistic the tests use: pair scores when pairs exist."""
        if sum(self.pairs):
            return [0, 0.25, 0.5, 0.75, 1], self.pairs
        return [0, 0.5, 1], [self.losses, self.draws, self.wins]

    def mean_var(self):
        values, counts = self.samples()
        n = sum(counts)
        if n == 0:
            return 0.5, 0.0, 0
        mean = sum(v * c for v, c in zip(values, counts)) / n
        var = sum(c * (v - mean) ** 2 for v, c in zip(values, counts)) / n
        return mean, var, n

    def elo(self):
        """Elo difference and its 95 % error."""
        mean, var, n = self.mean_var()
        if n == 0:
            return 0.0, float("inf")
        spread = 1.959964 * math.sqrt(var / n)
        low, high = elo_of(mean - spread), elo_of(mean + spread)
        return elo_of(mean), (high - low) / 2

    def llr(self, elo0, elo1):
        """Log-likelihood ratio of elo1 against elo0 (normal approximation of the score)."""
        mean, var, n = self.mean_var()
        if n == 0 or var <= 0:
            return 0.0
        s0, s1 = score_of(elo0), score_of(elo1)
        return n * (s1 - s0) * (2 * mean - s0 - s1) / (2 * var)


def sprt_bounds(alpha, beta):
    return math.log(beta / (1 - alpha)), math.log((1 - beta) / alpha)


def parse_sprt(text):
    """The test's settings from "elo0=0 elo1=5 alpha=0.05 beta=0.05"."""
    sprt = {k: float(v) for k, v in re.findall(r"(\w+)=([-\d.]+)", text)}
    if set(sprt) != {"elo0", "elo1", "alpha", "beta"}:
        raise SystemExit("--sprt needs elo0=, elo1=, alpha= and beta=")
    return sprt


# White's score for a finished game's PGN result
SCORES = {"1-0": 1.0, "0-1": 0.0, "1/2-1/2": 0.5}


def report(tally, sprt, new_name, old_name):
    games = tally.games()
    points = tally.wins + tally.draws / 2
    elo, error = tally.elo()
    text = (f"{new_name} vs {old_name}: games {games}, +{tally.wins} ={tally.draws} -{tally.losses}, "
            f"score {points:g}/{games} = {100 * points / max(games, 1):.1f} %, "
            f"Elo {elo:+.1f} +- {error:.1f} (95 %)")
    if sum(tally.pairs):
        text += f", pairs (0, 0.5, 1, 1.5, 2) {tally.pairs}"
    verdict = None
    if sprt:
        lower, upper = sprt_bounds(sprt["alpha"], sprt["beta"])
        llr = tally.llr(sprt["elo0"], sprt["elo1"])
        verdict = "H1 accepted (NEW is stronger)" if llr >= upper else \
            "H0 accepted (NEW is not stronger)" if llr <= lower else "undecided"
        text += f"\nSPRT elo0={sprt['elo0']:g} elo1={sprt['elo1']:g}: LLR {llr:.2f} [{lower:.2f}, {upper:.2f}] {verdict}"
    return text, verdict


# ---------------------------------------------------------------- building

def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(which, build_dir, jobs):
    """Directory holding vantorel and vantorel-referee built from a commit or the work tree.

    Matches run at the same time may need the same build: each build holds a lock on its
    directory, and the second match waits for it and takes the finished build."""
    os.makedirs(build_dir, exist_ok=True)
    key = "worktree" if which == "worktree" else subprocess.run(
        ["git", "-C", REPO, "rev-parse", "--verify", which + "^{commit}"], check=True, capture_output=True,
        text=True).stdout.strip()
    with open(os.path.join(build_dir, key + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return build_locked(which, key, build_dir, jobs)


def build_locked(which, sha, build_dir, jobs):
    if which == "worktree":
        files = subprocess.run(["git", "-C", REPO, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                               check=True, capture_output=True).stdout.split(b"\0")
        digest = subprocess.run(["git", "-C", REPO, "stash", "create"], check=True, capture_output=True,
                                text=True).stdout.strip() or subprocess.run(
            ["git", "-C", REPO, "rev-parse", "HEAD"], check=True, capture_output=True, text=True).stdout.strip()
        target = os.path.join(build_dir, "worktree")
        shutil.rmtree(target, ignore_errors=True)
        source = os.path.join(target, "src")
        for name in files:
            if not name:
                continue
            path = name.decode()
            if not os.path.isfile(os.path.join(REPO, path)):
                continue
            os.makedirs(os.path.dirname(os.path.join(source, path)), exist_ok=True)
            shutil.copy2(os.path.join(REPO, path), os.path.join(source, path))
        label = f"worktree ({digest[:10]})"
    else:
        target = os.path.join(build_dir, sha)
        source = os.path.join(target, "src")
        label = f"{which} ({sha[:10]})"
        if os.path.isfile(os.path.join(target, "build", "vantorel")) and os.path.isfile(os.path.join(target, "built")):
            return os.path.join(target, "build"), label
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(source)
        archive = subprocess.Popen(["git", "-C", REPO, "archive", sha], stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", source], stdin=archive.stdout)
        if archive.wait():
            raise SystemExit(f"git archive {sha} failed")
    out = os.path.join(target, "build")
    print(f"building {label} in {out}", flush=True)
    run(["cmake", "-S", source, "-B", out, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
        stdout=subprocess.DEVNULL)
    targets = ["vantorel"]
    if os.path.isfile(os.path.join(source, "tools", "vantorel-referee.cpp")):
        targets.append("vantorel-referee")
    run(["cmake", "--build", out, "-j", str(jobs), "--target"] + targets, stdout=subprocess.DEVNULL)
    open(os.path.join(target, "built"), "w").close()  # a build cut short is made again next time
    return out, label


def resolve(which, build_dir, jobs):
    """(command, referee or None, label) of an engine named by commit, "worktree" or path."""
    if which != "worktree" and os.path.isfile(which) and os.access(which, os.X_OK):
        return os.path.abspath(which), None, os.path.basename(which)
    out, label = build(which, build_dir, jobs)
    referee = os.path.join(out, "vantorel-referee")
    return os.path.join(out, "vantorel"), referee if os.path.isfile(referee) else None, label


# ---------------------------------------------------------------- fastchess

def fastchess_problem(path):
    """None when the tournament manager at path runs here, else why it cannot be used."""
    if not os.path.isfile(path):
        return f"the tournament manager fastchess was not found at {path}"
    try:
        done = subprocess.run([path, "-version"], capture_output=True, timeout=30)
    except OSError as err:
        return f"fastchess at {path} cannot be started: {err}"
    if done.returncode < 0 or done.returncode >= 128:
        signal = -done.returncode if done.returncode < 0 else done.returncode - 128
        return (f"fastchess at {path} does not run on this machine (killed by signal {signal}"
                f"{', illegal instruction: built for another processor' if signal == 4 else ''})")
    return None


def play_fastchess(args, new, old, sprt):
    cmd = [args.fastchess,
           "-engine", f"cmd={new[0]}", f"name={new[2]}",
           "-engine", f"cmd={old[0]}", f"name={old[2]}",
           "-each", "proto=uci", f"tc={args.tc}", f"option.Hash={args.hash}",
           "-openings", f"file={args.openings}", "format=epd", "order=random", "-repeat", "-srand", str(args.seed),
           "-rounds", str(args.games // 2 if args.games else 100000), "-concurrency", str(args.concurrency),
           "-resign", "movecount=4", "score=1000", "-draw", "movenumber=40", "movecount=8", "score=10",
           "-pgnout", f"file={args.pgn}"]
    if sprt:
        cmd += ["-sprt", f"elo0={sprt['elo0']}", f"elo1={sprt['elo1']}", f"alpha={sprt['alpha']}",
                f"beta={sprt['beta']}"]
    print(" ".join(cmd), flush=True)
    return subprocess.run(cmd).returncode


# ---------------------------------------------------------------- built-in runner

PGN_EVENT = "vantorel match"  # this runner's games; their Round is the game number, not the pair's


def pgn_game(game, white, black, round_number, tc):
    fields = game.opening.split()
    header = (f'[Event "{PGN_EVENT}"]\n[Round "{round_number}"]\n[White "{white}"]\n[Black "{black}"]\n'
              f'[Result "{game.result}"]\n[FEN "{game.opening}"]\n[SetUp "1"]\n[TimeControl "{tc}"]\n'
              f'[Termination "{game.ending}"]\n')
    moves, number, black_first = [], int(fields[5]), fields[1] == "b"
    for i, move in enumerate(game.moves):
        white_move = (i % 2 == 0) != black_first
        if white_move:
            moves.append(f"{number}. {move}")
        else:
            moves.append(f"{number}... {move}" if i == 0 else move)
            number += 1
    return header + "\n" + " ".join(moves) + f" {game.result}\n\n"


def play_builtin(args, new, old, sprt):
    referee_path = new[1] or old[1]
    if not referee_path:
        raise SystemExit("no referee: one side must be a build of this engine that has tools/vantorel-referee.cpp")
    openings = [uci_games.full_fen(l.strip()) for l in open(args.openings) if l.strip()]
    rng = random.Random(args.seed)
    rng.shuffle(openings)
    limits = uci_games.Limits.parse(args.tc)
    limits.margin = args.time_margin
    adjudication = uci_games.Adjudication()
    tally = Tally()
    lock = threading.Lock()
    state = {"next": 0, "stop": False, "faults": [], "endings": {}}
    total_games = args.games or 10 ** 9
    lower, upper = sprt_bounds(sprt["alpha"], sprt["beta"]) if sprt else (None, None)
    pgn = open(args.pgn, "w")
    started = time.monotonic()

    def worker():
        referee = uci_games.Referee(referee_path)
        options = {"Hash": args.hash, "Threads": 1}
        engines = {"new": uci_games.Engine([new[0]], new[2], options),
                   "old": uci_games.Engine([old[0]], old[2], options)}
        try:
            while True:
                with lock:
                    if state["stop"] or state["next"] >= total_games:
                        return
                    number = state["next"]
                    state["next"] += 1
                pair, second = divmod(number, 2)
                opening = openings[pair % len(openings)]
                new_white = (pair % 2 == 0) != bool(second)
                white, black = (engines["new"], engines["old"]) if new_white else (engines["old"], engines["new"])
                game = uci_games.play(referee, white, black, opening, limits, adjudication)
                score = SCORES[game.result]
                if not new_white:
                    score = 1 - score
                with lock:
                    tally.add(pair, score)
                    state["endings"][game.ending] = state["endings"].get(game.ending, 0) + 1
                    if game.fault:
                        state["faults"].append(f"game {number + 1}: {game.fault}")
                    pgn.write(pgn_game(game, white.name, black.name, number + 1, args.tc))
                    pgn.flush()
                    if tally.games() % args.report_every == 0:
                        text, _ = report(tally, sprt, new[2], old[2])
                        print(f"[{time.monotonic() - started:.0f} s] {text}", flush=True)
                    if sprt and not state["stop"]:
                        llr = tally.llr(sprt["elo0"], sprt["elo1"])
                        if llr >= upper or llr <= lower:
                            # The verdict is the one reached here: the games still in progress
                            # are played out and counted, but can no longer take it back.
                            state["stop"] = True
                            state["decided"] = (tally.games(), llr, report(tally, sprt, new[2], old[2])[1])
        finally:
            for e in engines.values():
                e.quit()
            referee.quit()

    threads = [threading.Thread(target=worker) for _ in range(args.concurrency)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    except KeyboardInterrupt:
        state["stop"] = True
        print("interrupted: finishing the games in progress", flush=True)
        for t in threads:
            t.join()
    pgn.close()
    text, verdict = report(tally, sprt, new[2], old[2])
    if "decided" in state:
        games, llr, verdict = state["decided"]
        text += (f"\nSPRT decided after {games} games: LLR {llr:.2f}, {verdict}; the games in progress then "
                 f"were played out and are counted above")
    print(f"\nfinal, {time.monotonic() - started:.0f} s:\n{text}")
    print(f"endings {state['endings']}")
    print(f"faults {len(state['faults'])}")
    for fault in state["faults"][:20]:
        print("FAULT " + fault)
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("new")
    ap.add_argument("old")
    ap.add_argument("--tc", default="10+0.1", help="base+increment in seconds, or depth=N, movetime=MS (builtin)")
    ap.add_argument("--games", type=int, default=0, help="a fixed number of games (even) in place of the SPRT")
    ap.add_argument("--sprt", default="elo0=0 elo1=5 alpha=0.05 beta=0.05")
    ap.add_argument("--concurrency", type=int, default=4)
    ap.add_argument("--hash", type=int, default=64)
    ap.add_argument("--openings", default=shared("data", "openings.epd"))
    ap.add_argument("--fastchess", default=shared("tools", "fastchess"))
    ap.add_argument("--runner", choices=["auto", "fastchess", "builtin"], default="auto")
    ap.add_argument("--build-dir", default="/tmp/vantorel-match")
    ap.add_argument("--jobs", type=int, default=8, help="build jobs")
    ap.add_argument("--pgn", default="match.pgn")
    ap.add_argument("--seed", type=int, default=1, help="order of the openings")
    ap.add_argument("--time-margin", type=float, default=0.05,
                    help="seconds a move may overrun the clock before it loses on time (builtin)")
    ap.add_argument("--report-every", type=int, default=50)
    args = ap.parse_args()
    if args.games % 2:
        raise SystemExit("--games must be even: each opening is played twice with colours reversed")
    if not os.path.isfile(args.openings):
        raise SystemExit(f"openings file not found: {args.openings}")
    sprt = None if args.games else parse_sprt(args.sprt)

    runner = args.runner
    if runner != "builtin":
        problem = fastchess_problem(args.fastchess)
        if problem and runner == "fastchess":
            raise SystemExit(problem)
        if problem:
            print(f"{problem}; the games are played by this script's own runner instead", flush=True)
            runner = "builtin"
        else:
            runner = "fastchess"

    os.makedirs(args.build_dir, exist_ok=True)
    new = resolve(args.new, args.build_dir, args.jobs)
    old = resolve(args.old, args.build_dir, args.jobs)
    if new[2] == old[2]:
        new, old = (new[0], new[1], "new " + new[2]), (old[0], old[1], "old " + old[2])
    print(f"NEW {new[2]}: {new[0]}\nOLD {old[2]}: {old[0]}\ntc {args.tc}, "
          f"{'%d games' % args.games if args.games else 'SPRT ' + args.sprt}, concurrency {args.concurrency}, "
          f"runner {runner}", flush=True)
    if runner == "fastchess":
        return play_fastchess(args, new, old, sprt)
    return play_builtin(args, new, old, sprt)


if __name__ == "__main__":
    sys.exit(main())
