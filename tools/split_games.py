#!/usr/bin/env python3
"""Splits a tuning data set into a training part and a held-out validation tenth.

A line goes to the validation part when the hash of its line number (counted from 1) falls in
the lowest tenth, so the split is fixed for a given file and needs no random seed.

    python3 tools/split_games.py games.fen.gz OUTDIR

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


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    source, outdir = sys.argv[1], sys.argv[2]
    opener = gzip.open if source.endswith(".gz") else open
    os.makedirs(os.path.join(outdir, "train"), exist_ok=True)
    os.makedirs(os.path.join(outdir, "valid"), exist_ok=True)
    counts = {"train": 0, "valid": 0}
    with opener(source, "rb") as data, \
            open(os.path.join(outdir, "train", "games.fen"), "wb") as train, \
            open(os.path.join(outdir, "valid", "games.fen"), "wb") as valid:
        for number, line in enumerate(data, start=1):
            if is_validation(number):
                valid.write(line)
                counts["valid"] += 1
            else:
                train.write(line)
                counts["train"] += 1
    print("training lines: %d, validation lines: %d" % (counts["train"], counts["valid"]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
