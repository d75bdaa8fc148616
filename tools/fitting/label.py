#!/usr/bin/env python3
"""Adds a search score to tuning data: this engine's own, or that of another UCI engine.

Reads "FEN;result" lines (a file, or a gzip file ending in .gz), searches each position to a
fixed depth with one engine process per worker (one thread each), and writes
"FEN;result;score" lines, the score in centipawns from White's view (mate scores as +-2000).
`vantorel-fit fit ... BLEND` can then fit to a blend of the game result and the search's verdict
(with SCORE_K "fit" when another engine's centipawns are on another scale than this one's).
Any UCI engine that takes the options Hash and Threads serves as --engine.

    tools/fitting/label.py --engine build/vantorel --depth 6 --workers 12 \\
        --take 600000 ../shared/data/games.fen.gz $DATA/labelled.txt

--take N keeps about N lines, each chosen by a hash of its line number (the same lines on every
run); the order of the output follows the input.
"""
import argparse
import gzip
import hashlib
import multiprocessing
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from uci_games import Engine, EngineError, parse_score  # noqa: E402

MATE_CLAMP = 2000


def read_lines(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt") as f:
        return [line.rstrip("\r\n") for line in f if line.strip()]


def chosen(lines, take, seed):
    if take is None or take >= len(lines):
        return lines
    # Keep a line when its hash falls below the wanted share: a fixed choice, spread evenly.
    limit = take / len(lines) * 2**64
    out = []
    for n, line in enumerate(lines):
        digest = hashlib.sha256(f"{seed}-{n}".encode()).digest()
        if int.from_bytes(digest[:8], "big") < limit:
            out.append(line)
    return out


def label_part(args):
    engine_path, depth, hash_mb, lines, out_path, worker = args
    engine = Engine([engine_path], f"labeller {worker}", {"Hash": hash_mb, "Threads": 1})
    done = 0
    with open(out_path, "w") as out:
        for line in lines:
            fen = line.split(";", 1)[0].strip()
            try:
                engine.send(f"position fen {fen}")
                engine.send(f"go depth {depth}")
                seen = engine.wait_for("bestmove", 600)
            except EngineError:
                engine.restart()
                out.write("\n")  # an empty line keeps this worker's later lines in their places
                continue
            score = parse_score(seen)
            if score is None:
                out.write("\n")
                continue
            score = max(-MATE_CLAMP, min(MATE_CLAMP, score))
            fields = fen.split()
            if len(fields) > 1 and fields[1] == "b":
                score = -score
            out.write(f"{line};{score}\n")
            done += 1
            if worker == 0 and done % 2000 == 0:
                print(f"worker 0: {done} of {len(lines)} labelled", file=sys.stderr, flush=True)
    engine.quit()
    return done


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("data")
    parser.add_argument("out")
    parser.add_argument("--engine", default="build/vantorel")
    parser.add_argument("--depth", type=int, default=6)
    parser.add_argument("--workers", type=int, default=max(1, os.cpu_count() - 2))
    parser.add_argument("--hash", type=int, default=16)
    parser.add_argument("--take", type=int)
    parser.add_argument("--seed", default="vantorel-label")
    args = parser.parse_args()

    lines = chosen(read_lines(args.data), args.take, args.seed)
    print(f"{len(lines)} lines to label at depth {args.depth} on {args.workers} workers", file=sys.stderr)
    start = time.monotonic()
    parts = [f"{args.out}.part{w}" for w in range(args.workers)]
    jobs = [(args.engine, args.depth, args.hash, lines[w::args.workers], parts[w], w) for w in range(args.workers)]
    with multiprocessing.Pool(args.workers) as pool:
        counts = pool.map(label_part, jobs)
    # Interleave the parts back into input order (worker w had lines w, w + W, ...); a dropped
    # line left an empty line in its part.
    readers = [open(p) for p in parts]
    with open(args.out, "w") as out:
        active = True
        while active:
            active = False
            for r in readers:
                line = r.readline()
                if line:
                    active = True
                    if line.strip():
                        out.write(line)
    for r, p in zip(readers, parts):
        r.close()
        os.remove(p)
    print(f"{sum(counts)} lines labelled in {time.monotonic() - start:.0f} s", file=sys.stderr)


if __name__ == "__main__":
    main()
