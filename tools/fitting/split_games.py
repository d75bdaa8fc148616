#!/usr/bin/env python3
"""Splits a tuning data set into a training part and a held-out validation tenth.

Lines of the form FEN;RESULT;GAME (tools/fitting/datagen.py) are split by game: every position of a
game goes to the validation part when the hash of its game number falls in the lowest tenth,
and the game number is dropped from the written line. Lines without a game number go by the
hash of their line number (counted from 1). Either way the split is fixed for a given file and
needs no random seed. Several input files may be given; they are read in turn.

    python3 tools/fitting/split_games.py games.fen.gz [MORE ...] OUTDIR

writes OUTDIR/train/games.fen and OUTDIR/valid/games.fen, ready for the tuning modes and for
vantorel-fit (both read ./games.fen or a named file).
"""
import gzip
import hashlib
import os
import sys


def is_validation(line_number: int) -> bool:
    digest = hashlib.sha256(b"vantorel-validation-%d" % line_number).digest()
    return int.from_bytes(digest[:8], "big") % 10 == 0


def is_validation_game(game: bytes) -> bool:
    digest = hashlib.sha256(b"vantorel-validation-game-" + game).digest()
    return int.from_bytes(digest[:8], "big") % 10 == 0


def main() -> int:
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    sources, outdir = sys.argv[1:-1], sys.argv[-1]
    os.makedirs(os.path.join(outdir, "train"), exist_ok=True)
    os.makedirs(os.path.join(outdir, "valid"), exist_ok=True)
    counts = {"train": 0, "valid": 0}
    games = {"train": set(), "valid": set()}
    with open(os.path.join(outdir, "train", "games.fen"), "wb") as train, \
            open(os.path.join(outdir, "valid", "games.fen"), "wb") as valid:
        for source in sources:
            opener = gzip.open if source.endswith(".gz") else open
            with opener(source, "rb") as data:
                for number, line in enumerate(data, start=1):
                    fields = line.rstrip(b"\r\n").split(b";")
                    if len(fields) >= 3:
                        part = "valid" if is_validation_game(fields[2]) else "train"
                        games[part].add(fields[2])
                        line = fields[0] + b";" + fields[1] + b"\n"
                    else:
                        part = "valid" if is_validation(number) else "train"
                    (valid if part == "valid" else train).write(line)
                    counts[part] += 1
    print("training lines: %d, validation lines: %d" % (counts["train"], counts["valid"]))
    if games["train"] or games["valid"]:
        print("training games: %d, validation games: %d" % (len(games["train"]), len(games["valid"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
