#!/usr/bin/env python3
"""The match tally: reads finished games from PGN files, scores them by pairs, and runs the SPRT.

    tools/strength/pgn_tally.py NEW match-1.pgn [match-2.pgn ...] [--sprt "elo0=0 elo1=5 ..."] [--watch 20]

This file is the one place where games are counted: tools/strength/match.py prints its summary
through it once the tournament manager has played a match, and run on its own it scores one
pairing from the PGN files of one or more runs.

NEW is the start of the name of the engine whose side is counted (the match script names a
build "<commit> (<hash>)", and "new ..." and "old ..." when both sides would have one name). The games of an opening played twice with colours reversed form a
pair, one sample of the test: in the tournament manager's PGN both games of a pair share a Round;
in the PGN of the match script's former game runner (Event "vantorel match", kept for the
recorded runs) the Round is the game number (games 2n - 1 and 2n are a pair). Several files are
several runs of one match played at once, and their games are pooled as one test. Unfinished
games (result "*") are left out.

Elo, its 95 % error and the SPRT's log-likelihood ratio are computed from the pair scores (0,
0.5, 1, 1.5 or 2 points), whose variance is smaller than that of single games, with the logistic
Elo model. The ratio is the generalised SPRT's (each hypothesis's likelihood at the most likely
distribution of the pair scores with its mean), the one the tournament manager computes with
`-sprt ... model=logistic`, so that a match, a tally of its PGN and a tally of several runs
pooled give the same verdict on the same games.

With --watch S the files are read again every S seconds until the SPRT decides; the last line
then names the verdict, and the runs can be stopped.
"""
import argparse
import math
import re
import signal
import time

# White's score for a finished game's PGN result
SCORES = {"1-0": 1.0, "0-1": 0.0, "1/2-1/2": 0.5}

# The Event of the PGN that the match script's former game runner wrote; its Round counts games.
OLD_RUNNER_EVENT = "vantorel match"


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
        """Log-likelihood ratio of elo1 against elo0: the generalised SPRT, each hypothesis's
        likelihood taken at the distribution of the samples' values that is most likely given
        the counts and has the hypothesis's mean score."""
        values, counts = self.samples()
        mean, var, n = self.mean_var()
        if n == 0 or var <= 0:
            return 0.0
        seen = [(v, c / n) for v, c in zip(values, counts) if c]
        s0, s1 = score_of(elo0), score_of(elo1)
        low, high = seen[0][0], seen[-1][0]
        if not (low < s0 < high and low < s1 < high):
            # No distribution on the values seen has that mean: the normal approximation.
            return n * (s1 - s0) * (2 * mean - s0 - s1) / (2 * var)
        lambda0, lambda1 = constrained_lambda(seen, s0), constrained_lambda(seen, s1)
        return n * sum(p * (math.log1p(lambda0 * (v - s0)) - math.log1p(lambda1 * (v - s1))) for v, p in seen)


def constrained_lambda(seen, s):
    """The most likely distribution of mean s on the values seen, with frequencies p, is
    p / (1 + lambda (v - s)); lambda solves sum p (v - s) / (1 + lambda (v - s)) = 0."""
    low = -1 / (seen[-1][0] - s)
    high = 1 / (s - seen[0][0])
    for _ in range(200):  # the sum falls as lambda rises: bisection
        middle = (low + high) / 2
        if sum(p * (v - s) / (1 + middle * (v - s)) for v, p in seen) > 0:
            low = middle
        else:
            high = middle
    return (low + high) / 2


def sprt_bounds(alpha, beta):
    return math.log(beta / (1 - alpha)), math.log((1 - beta) / alpha)


def parse_sprt(text):
    """The test's settings from "elo0=0 elo1=5 alpha=0.05 beta=0.05"."""
    sprt = {k: float(v) for k, v in re.findall(r"(\w+)=([-\d.]+)", text)}
    if set(sprt) != {"elo0", "elo1", "alpha", "beta"}:
        raise SystemExit("--sprt needs elo0=, elo1=, alpha= and beta=")
    return sprt


def report(tally, sprt, new_name, old_name):
    """(the summary lines, the SPRT's verdict or None)."""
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


# ---------------------------------------------------------------- PGN reading

def tally_files(new, paths):
    tally = Tally()
    for index, path in enumerate(paths):
        tags = {}
        with open(path) as pgn:
            for line in pgn:
                found = re.match(r'\[(\w+) "(.*)"\]', line)
                if not found:
                    if tags and not line.startswith("["):
                        add_game(tally, new, index, tags)
                        tags = {}
                    continue
                tags[found.group(1)] = found.group(2)
        if tags:
            add_game(tally, new, index, tags)
    return tally


def add_game(tally, new, index, tags):
    score = SCORES.get(tags.get("Result"))
    if score is None or "White" not in tags or "Round" not in tags:
        return
    if not tags["White"].startswith(new):
        if not tags.get("Black", "").startswith(new):
            raise SystemExit(f"neither side of a game is named {new!r}: {tags['White']} - {tags.get('Black')}")
        score = 1 - score
    round_number = int(tags["Round"])
    pair = (round_number - 1) // 2 if tags.get("Event") == OLD_RUNNER_EVENT else round_number
    tally.add((index, pair), score)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("new")
    ap.add_argument("pgn", nargs="+")
    ap.add_argument("--sprt", default="elo0=0 elo1=5 alpha=0.05 beta=0.05")
    ap.add_argument("--watch", type=float, default=0, help="seconds between readings, until the SPRT decides")
    args = ap.parse_args()
    sprt = parse_sprt(args.sprt)
    while True:
        text, verdict = report(tally_files(args.new, args.pgn), sprt, args.new, "the other side")
        print(text, flush=True)
        if not args.watch or verdict != "undecided":
            return
        time.sleep(args.watch)


if __name__ == "__main__":
    # Piped into `head` and the like: stop quietly when the reader goes, as other filters do.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
