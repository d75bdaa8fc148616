#!/usr/bin/env python3
"""Pastes the five long tables printed by `vantorel-fit fit` into evaluation/weights.cpp.

    python3 tools/paste_tables.py FIT_OUTPUT [evaluation/weights.cpp]

Every S(m, e) of pieceScores, pawnScores, mobilityBonus, kingShelter and kingStorm is replaced,
in order, by the fitted value; the layout and comments of the file stay as they are. The fit
holds the fixed entries at their start values, so only free entries change; the script prints
how many entries of each table changed.
"""
import re
import sys

TABLES = [  # (name in weights.cpp, heading in the fit output, entries)
    ("pieceScores", "pieceScores", 160),
    ("pawnScores", "pawnScores", 48),
    ("mobilityBonus", "mobilityBonus", 66),
    ("kingShelter", "kingShelter", 128),
    ("kingStorm", "kingStorm", 64),
]
SCORE = re.compile(r"S\((-?\d+), (-?\d+)\)")


def fitted_tables(text):
    tables = {}
    current = None
    for line in text.splitlines():
        heading = re.match(r"^(\w+)( \(.*\))?:$", line)
        if heading and heading.group(1) in {t[1] for t in TABLES}:
            current = heading.group(1)
            tables[current] = []
        elif current and line.startswith("{"):
            tables[current].extend((int(m), int(e)) for m, e in SCORE.findall(line))
        else:
            current = None
    return tables


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    fitted = fitted_tables(open(sys.argv[1]).read())
    path = sys.argv[2] if len(sys.argv) == 3 else "evaluation/weights.cpp"
    source = open(path).read()
    for name, heading, count in TABLES:
        values = fitted.get(heading, [])
        if len(values) != count:
            print("%s: expected %d fitted entries, found %d" % (heading, count, len(values)), file=sys.stderr)
            return 1
        start = source.index("Score %s[" % name)
        end = source.index("};", start)
        body = source[start:end]
        if len(SCORE.findall(body)) != count:
            print("%s: the table in %s does not hold %d entries" % (name, path, count), file=sys.stderr)
            return 1
        changed = 0
        it = iter(values)

        def replace(match):
            nonlocal changed
            m, e = next(it)
            if (m, e) != (int(match.group(1)), int(match.group(2))):
                changed += 1
            return "S(%d, %d)" % (m, e)

        source = source[:start] + SCORE.sub(replace, body) + source[end:]
        print("%s: %d of %d entries changed" % (name, changed, count))
    open(path, "w").write(source)
    return 0


if __name__ == "__main__":
    sys.exit(main())
