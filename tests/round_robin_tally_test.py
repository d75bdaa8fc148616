#!/usr/bin/env python3
"""The loaded round robin's tally (tools/strength/loaded_round_robin.py): faults and times from PGN."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "strength"))
import loaded_round_robin as rr  # noqa: E402


def game(white, black, result, termination, moves, fen=None, tc="1+0.01"):
    """One game as fastchess writes it with timeleft=true."""
    tags = [("White", white), ("Black", black), ("Result", result), ("TimeControl", tc)]
    if termination:
        tags.append(("Termination", termination))
    if fen:
        tags += [("SetUp", "1"), ("FEN", fen)]
    head = "".join(f'[{k} "{v}"]\n' for k, v in tags)
    return f"{head}\n{moves} {result}\n\n"


def tally_of(text, engine=None):
    """The tally of one PGN file holding text; engine's moves are also set against its deadlines."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "games.pgn")
        with open(path, "w") as f:
            f.write(text)
        return rr.tally([path], engine, 50)


class FaultTally(unittest.TestCase):
    def test_each_fault_is_the_losers_and_sound_ends_are_none(self):
        some = "1. e4 {+0.10/5 0.020s, tl=0.990s} e5 {-0.10/5 0.030s, tl=0.980s}"
        cases = [
            ("time forfeit", "0-1", "A", "time"),        # White lost on time
            ("time forfeit", "1-0", "B", "time"),
            ("illegal move", "1-0", "B", "illegal"),
            ("abandoned", "0-1", "A", "disconnect"),
            ("stalled connection", "1-0", "B", "disconnect"),
            ("something new", "0-1", "A", "other"),
        ]
        for termination, result, loser, kind in cases:
            with self.subTest(termination=termination, result=result):
                t = tally_of(game("A", "B", result, termination, some) +
                             game("B", "A", "1/2-1/2", "normal", some) +
                             game("A", "B", "1-0", "adjudication", some) +
                             game("A", "B", "*", "time forfeit", some))  # unfinished: not counted
                winner = "B" if loser == "A" else "A"
                self.assertEqual(t[("1+0.01", loser)].games, 3)
                self.assertEqual(t[("1+0.01", loser)].faults[kind], 1)
                self.assertEqual(sum(t[("1+0.01", loser)].faults.values()), 1)
                self.assertEqual(sum(t[("1+0.01", winner)].faults.values()), 0)

    def test_time_controls_are_counted_apart(self):
        t = tally_of(game("A", "B", "0-1", "time forfeit", "1. e4 e5", tc="1+0.01") +
                     game("A", "B", "1-0", "normal", "1. e4 e5", tc="8+0.08"))
        self.assertEqual(t[("1+0.01", "A")].faults["time"], 1)
        self.assertEqual(t[("8+0.08", "A")].faults["time"], 0)
        self.assertEqual(t[("8+0.08", "A")].games, 1)

    def test_closest_to_the_flag_goes_to_the_mover_whoever_starts(self):
        # Time left after the move, the increment (10 ms) already added: 0.060 s left is 50 ms
        # before the increment. A move with no report at all reads "tl=0.000s": no time kept.
        moves = ("1... e5 {-0.10/5 0.040s, tl=0.060s} 2. Nf3 {+0.10/5 0.020s, tl=0.500s} "
                 "Nc6 {/0 0.000s, tl=0.000s} 3. Bb5 {+0.1/6 0.300s, tl=0.210s} Nf6 {/0 0.005s, tl=0.000s}")
        t = tally_of(game("W", "B", "1-0", "normal", moves, fen="8/8/8/8/8/8/8/k6K b - - 0 1"))
        self.assertAlmostEqual(t[("1+0.01", "B")].closest[0], 0.050)
        self.assertAlmostEqual(t[("1+0.01", "B")].longest[0], 0.040)
        self.assertAlmostEqual(t[("1+0.01", "W")].closest[0], 0.200)
        self.assertAlmostEqual(t[("1+0.01", "W")].longest[0], 0.300)
        report = rr.report(t, "B")
        self.assertIn("| 1+0.01 | B | 1 | 0 (0.00 %) | 0 | 0 | 0 |", report)

    def test_this_engines_answers_are_set_against_its_deadline(self):
        # 1+0.01: the deadline of the first move is (1000 + 250) / 10 = 125 ms. The clock before
        # each later move is the time left after the mover's last one; where fastchess kept none
        # (a move without reports), the clock less the move plus the increment.
        moves = ("1. e4 {+0.1/5 0.150s, tl=0.860s} e5 {+0.1/5 0.500s, tl=0.510s} "
                 "2. Nf3 {/0 0.010s, tl=0.000s} Nc6 {+0.1/5 0.010s, tl=0.510s} "
                 "3. Bb5 {+0.1/5 0.120s, tl=0.750s}")
        t = tally_of(game("A", "B", "1-0", "normal", moves), "A")
        self.assertEqual(len(t[("1+0.01", "A")].overruns), 3)
        # 150 - 125; 10 - (860 + 250) / 10; 120 - (860 - 10 + 10 + 250) / 10
        for got, wanted in zip(t[("1+0.01", "A")].overruns, [0.025, 0.010 - 0.111, 0.120 - 0.111]):
            self.assertAlmostEqual(got, wanted)
        self.assertAlmostEqual(t[("1+0.01", "A")].worst_overrun[0], 0.025)
        self.assertEqual(t[("1+0.01", "B")].overruns, [])  # another engine's deadlines are unknown
        # With no time beyond the move overhead the deadline is the start itself.
        self.assertEqual(rr.hard_limit(0.040, 0.01, 50), 0)
        self.assertEqual(rr.hard_limit(0.060, 0.01, 50), 0.010)


if __name__ == "__main__":
    unittest.main()
