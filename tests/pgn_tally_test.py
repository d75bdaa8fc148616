#!/usr/bin/env python3
"""The match tally (tools/strength/pgn_tally.py): pairs read from PGN, and its figures against fastchess's."""
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "strength"))
import pgn_tally  # noqa: E402


def pgn(games, event="fastchess"):
    """PGN text of (round, white, black, result) games."""
    return "".join(f'[Event "{event}"]\n[Round "{r}"]\n[White "{w}"]\n[Black "{b}"]\n[Result "{res}"]\n\n'
                   f"1. e4 e5 {res}\n\n" for r, w, b, res in games)


def tally_of(*texts, new="new"):
    with tempfile.TemporaryDirectory() as folder:
        paths = []
        for i, text in enumerate(texts):
            paths.append(os.path.join(folder, f"run-{i}.pgn"))
            with open(paths[-1], "w") as f:
                f.write(text)
        return pgn_tally.tally_files(new, paths)


class PgnReading(unittest.TestCase):
    def test_games_of_one_round_form_a_pair_from_new_sides_view(self):
        tally = tally_of(pgn([
            (1, "new x", "old x", "1-0"), (1, "old x", "new x", "1-0"),          # 1 point
            (2, "new x", "old x", "1/2-1/2"), (2, "old x", "new x", "0-1"),      # 1.5
            (3, "old x", "new x", "1-0"), (3, "new x", "old x", "0-1"),          # 0
            (4, "new x", "old x", "1-0"), (4, "old x", "new x", "*"),            # unfinished: left out
        ]))
        self.assertEqual((tally.wins, tally.draws, tally.losses), (3, 1, 3))
        self.assertEqual(tally.pairs, [1, 0, 1, 1, 0])
        self.assertEqual(list(tally.open_pairs.values()), [1.0])

    def test_former_runners_rounds_count_games(self):
        tally = tally_of(pgn([(1, "new", "old", "1-0"), (2, "old", "new", "1/2-1/2"),
                              (3, "old", "new", "0-1"), (4, "new", "old", "0-1")],
                             event=pgn_tally.OLD_RUNNER_EVENT))
        self.assertEqual(tally.pairs, [0, 0, 1, 1, 0])

    def test_runs_pooled_keep_their_pairs_apart(self):
        run = pgn([(1, "new", "old", "1-0"), (1, "old", "new", "0-1")])
        self.assertEqual(tally_of(run, run).pairs, [0, 0, 0, 0, 2])

    def test_a_game_without_the_named_side_is_refused(self):
        with self.assertRaises(SystemExit):
            tally_of(pgn([(1, "a", "b", "1-0")]))


class Figures(unittest.TestCase):
    """Pair counts and the figures fastchess printed for the same games (-sprt ... model=logistic)."""

    def tally(self, pairs):
        tally = pgn_tally.Tally()
        scores = {0: (0, 0), 1: (0, 0.5), 2: (0.5, 0.5), 3: (1, 0.5), 4: (1, 1)}
        index = 0
        for points, count in enumerate(pairs):
            for _ in range(count):
                for score in scores[points]:
                    tally.add(index, score)
                index += 1
        return tally

    def test_elo_and_error(self):
        elo, error = self.tally([2, 3, 4, 0, 1]).elo()
        self.assertAlmostEqual(elo, -88.74, delta=0.01)
        self.assertAlmostEqual(error, 136.27, delta=0.01)

    def test_log_likelihood_ratio(self):
        self.assertAlmostEqual(self.tally([1, 0, 1, 3, 1]).llr(-100, 100), 1.54, delta=0.005)

    def test_verdicts(self):
        sprt = pgn_tally.parse_sprt("elo0=0 elo1=5 alpha=0.05 beta=0.05")
        for pairs, verdict in (([100, 300, 500, 300, 100], "undecided"),
                               ([100, 600, 1000, 900, 400], "H1 accepted (NEW is stronger)"),
                               ([400, 900, 1000, 600, 100], "H0 accepted (NEW is not stronger)")):
            self.assertEqual(pgn_tally.report(self.tally(pairs), sprt, "new", "old")[1], verdict)


if __name__ == "__main__":
    unittest.main()
