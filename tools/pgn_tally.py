#!/usr/bin/env python3
"""Scores finished games of one pairing from PGN files, with the match script's own tally and SPRT.

    tools/pgn_tally.py NEW match-1.pgn [match-2.pgn ...] [--sprt "elo0=0 elo1=5 ..."] [--watch 20]

NEW is the start of the name of the engine whose side is counted (e.g. a commit's short hash, as
the match script names it). The games of an opening played twice with colours reversed form a pair,
one sample of the test: in the tournament manager's PGN both games of a pair share a Round, in the
match script's own PGN the Round is the game number (games 2n - 1 and 2n are a pair). Several files
are several runs of one match played at once, and their games are pooled as one test. Unfinished
games (result "*") are left out.

With --watch S the files are read again every S seconds until the SPRT decides; the last line
then names the verdict, and the runs can be stopped.
"""
import argparse
import os
import re
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import match  # noqa: E402


def tally_files(new, paths):
    tally = match.Tally()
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
    score = match.SCORES.get(tags.get("Result"))
    if score is None or "White" not in tags or "Round" not in tags:
        return
    if not tags["White"].startswith(new):
        if not tags.get("Black", "").startswith(new):
            raise SystemExit(f"neither side of a game is named {new!r}: {tags['White']} - {tags.get('Black')}")
        score = 1 - score
    round_number = int(tags["Round"])
    pair = (round_number - 1) // 2 if tags.get("Event") == match.PGN_EVENT else round_number
    tally.add((index, pair), score)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("new")
    ap.add_argument("pgn", nargs="+")
    ap.add_argument("--sprt", default="elo0=0 elo1=5 alpha=0.05 beta=0.05")
    ap.add_argument("--watch", type=float, default=0, help="seconds between readings, until the SPRT decides")
    args = ap.parse_args()
    sprt = match.parse_sprt(args.sprt)
    while True:
        text, verdict = match.report(tally_files(args.new, args.pgn), sprt, args.new, "the other side")
        print(text, flush=True)
        if not args.watch or verdict != "undecided":
            return
        time.sleep(args.watch)


if __name__ == "__main__":
    # Piped into `head` and the like: stop quietly when the reader goes, as other filters do.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    main()
