#!/usr/bin/env python3
"""Pastes fitted weights into evaluation/weights.cpp.

    python3 tools/fitting/paste_tables.py OUTPUT [evaluation/weights.cpp]

OUTPUT is what one of these printed:
- `vantorel-fit fit`: every S(m, e) of the five long tables pieceScores, pawnScores,
  mobilityBonus, kingShelter and kingStorm is replaced, in order, by the fitted value. The fit
  holds the fixed entries at their start values, so only free entries change.
- `vantorel tune` or `vantorel trace-tune`: the last weight line printed (the best weights; the
  whole output or just that line will do). Its Score(m, e) items replace, in order, every packed
  item of the file, and the plain integers of a "tune" line the king-danger weights after them
  (`kingSafetyAttacksWeights` elements 1 to 4, then the nine named ones).

The layout and comments of the file stay as they are; the script prints how many entries of
each part changed.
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
# Items of a weight line as the tuners print them.
PRINTED_SCORE = re.compile(r"Score\((-?\d+), (-?\d+)\)")
PRINTED_ITEM = re.compile(r"Score\((-?\d+), (-?\d+)\)|(-?\d+)")
# Items of the file: packed items as written there (S or Score), king-danger weights by name.
PACKED = re.compile(r"\b(?:S|Score)\((-?\d+), (-?\d+)\)")
PACKED_COUNT = 556
ATTACK_WEIGHTS = re.compile(r"(int16_t kingSafetyAttacksWeights\[6\] = \{)(-?\d+)((?:, -?\d+){4})(, -?\d+\};)")
SINGLES = ["kingSafetyAttackValue", "kingSafetyWeakSquares", "kingSafetyFriendlyPawns", "kingSafetyNoEnemyQueens",
           "kingSafetySafeQueenCheck", "kingSafetySafeRookCheck", "kingSafetySafeBishopCheck",
           "kingSafetySafeKnightCheck", "kingSafetyAdjustment"]


def replace_in_order(pattern, text, values):
    """text with the i-th (m, e) match of pattern written as S(values[i]); and how many differ."""
    changed = 0
    it = iter(values)

    def replace(match):
        nonlocal changed
        m, e = next(it)
        if (m, e) != (int(match.group(1)), int(match.group(2))):
            changed += 1
        return "S(%d, %d)" % (m, e)

    return pattern.sub(replace, text), changed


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


def tuner_weights(text):
    """(packed items, plain integers) of the last weight line a tuner printed, or None."""
    found = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[Score(") and line.endswith("]"):  # tune: blank-separated, singles last
            items = PRINTED_ITEM.findall(line)
            packed = [(int(m), int(e)) for m, e, v in items if m]
            singles = [int(v) for m, e, v in items if not m]
            found = (packed, singles)
        elif "Score(" in line and not line.startswith("["):  # trace-tune: "Score(m, e), " items
            found = ([(int(m), int(e)) for m, e in PRINTED_SCORE.findall(line[line.index("Score("):])], [])
    return found


def paste_fit(fitted, source, path):
    for name, heading, count in TABLES:
        values = fitted.get(heading, [])
        if len(values) != count:
            print("%s: expected %d fitted entries, found %d" % (heading, count, len(values)), file=sys.stderr)
            return None
        start = source.index("Score %s[" % name)
        end = source.index("};", start)
        body = source[start:end]
        if len(SCORE.findall(body)) != count:
            print("%s: the table in %s does not hold %d entries" % (name, path, count), file=sys.stderr)
            return None
        body, changed = replace_in_order(SCORE, body, values)
        source = source[:start] + body + source[end:]
        print("%s: %d of %d entries changed" % (name, changed, count))
    return source


def paste_tuned(packed, singles, source, path):
    if len(packed) != PACKED_COUNT or len(singles) not in (0, 4 + len(SINGLES)):
        print("the weight line holds %d Score items and %d integers, expected %d and 0 or %d"
              % (len(packed), len(singles), PACKED_COUNT, 4 + len(SINGLES)), file=sys.stderr)
        return None
    attacks = ATTACK_WEIGHTS.search(source)
    if attacks is None:
        print("%s: no kingSafetyAttacksWeights table" % path, file=sys.stderr)
        return None
    head, tail = source[:attacks.start()], source[attacks.start():]
    if len(PACKED.findall(head)) != PACKED_COUNT:
        print("%s: %d packed items before the king-danger weights, expected %d"
              % (path, len(PACKED.findall(head)), PACKED_COUNT), file=sys.stderr)
        return None
    head, changed = replace_in_order(PACKED, head, packed)
    print("Score weights: %d of %d entries changed" % (changed, PACKED_COUNT))
    if singles:
        changed = 0
        old = [int(v) for v in attacks.group(3)[2:].split(", ")]
        changed += sum(a != b for a, b in zip(old, singles[:4]))
        tail = ATTACK_WEIGHTS.sub(lambda m: m.group(1) + m.group(2) + "".join(", %d" % v for v in singles[:4])
                                  + m.group(4), tail, count=1)
        for name, value in zip(SINGLES, singles[4:]):
            pattern = re.compile(r"(int16_t %s = )(-?\d+);" % name)
            match = pattern.search(tail)
            if match is None:
                print("%s: no %s" % (path, name), file=sys.stderr)
                return None
            changed += int(match.group(2)) != value
            tail = pattern.sub(lambda m: "%s%d;" % (m.group(1), value), tail, count=1)
        print("king-danger weights: %d of %d entries changed" % (changed, len(singles)))
    return head + tail


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip(), file=sys.stderr)
        return 2
    text = open(sys.argv[1]).read()
    path = sys.argv[2] if len(sys.argv) == 3 else "evaluation/weights.cpp"
    source = open(path).read()
    fitted = fitted_tables(text)
    tuned = None if fitted else tuner_weights(text)
    if fitted:
        source = paste_fit(fitted, source, path)
    elif tuned:
        source = paste_tuned(tuned[0], tuned[1], source, path)
    else:
        print("%s: no fitted tables and no weight line of a tuner" % sys.argv[1], file=sys.stderr)
        return 1
    if source is None:
        return 1
    open(path, "w").write(source)
    return 0


if __name__ == "__main__":
    sys.exit(main())
