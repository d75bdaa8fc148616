#!/usr/bin/env python3
"""Plays the engine through polyglot in the xboard protocol, as xboard would, with the example
configuration dist/polyglot.ini, and referees every move the engine sends; and analyses a game
in xboard's analysis mode, move by move.

usage: polyglot_test.py CONFIG PERFT [ENGINE]
Without ENGINE the configuration runs the engine it names (the installed one, on the PATH).
Skipped (status 77) where polyglot is not installed (Debian: apt-get install polyglot).
"""
import configparser
import os
import random
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_session import Session, find_program, legal_moves, skip  # noqa: E402

CONFIG, PERFT, *ENGINE = (os.path.abspath(a) for a in sys.argv[1:4])
POLYGLOT = find_program("polyglot", ["/usr/games"])

# Each game: the position to start from (None: "new" alone, the start position), what happens
# after it before the engine's first move, and how many moves the engine plays.
#   "engine first": "go", the engine moves for the side to move;
#   "user first": the move is sent with "usermove" and the engine answers it;
#   "force, then go": in force mode the move is only recorded, then "go" makes the engine move.
GAMES = [
    ("engine plays White from the start", None, ("engine first", None), 4),
    ("engine answers 1.e4 as Black", None, ("user first", "e2e4"), 3),
    ("engine promotes a pawn", "8/P7/8/8/8/8/k7/4K3 w - - 0 1", ("engine first", None), 2),
    ("user castles, engine answers",
     "r3k2r/pppq1ppp/2npbn2/4p3/4P3/2NPBN2/PPPQ1PPP/R3K2R w KQkq - 0 1",
     ("force, then go", "e1g1"), 3),
]

# Ten seconds on each clock, no increment: the engine spends about a fiftieth per move.
CLOCK = ["level 0 1 0", "time 1000", "otim 1000"]

# The moves the user makes in analysis mode.
ANALYSED_MOVES = ["e2e4", "c7c5", "g1f3", "d7d6", "d2d4"]

# A line of thinking output in the xboard protocol: depth, score, time, nodes, line.
THINKING = re.compile(r"^\s*(\d+)\s+[+-]?\d+\s+\d+\s+\d+\s")


def thinking_depth(line):
    """The depth of a line of thinking output, or None for any other line."""
    m = THINKING.match(line)
    return int(m.group(1)) if m else None


class PolyglotXboard(unittest.TestCase):
    def start(self, workdir):
        # The configuration as shipped, perhaps with the engine of a build; polyglot's log shows
        # what the engine replied to the options it was sent. A Hash other than the default
        # makes polyglot pass it on with "setoption".
        self.log = os.path.join(workdir, "polyglot.log")
        args = [POLYGLOT, CONFIG, "-log", "true", "-lf", self.log, "-uci", "Hash=16"]
        if ENGINE:
            args += ["-ec", ENGINE[0], "-ed", os.path.dirname(ENGINE[0])]
        session = Session(args, cwd=workdir, env=dict(os.environ, HOME=workdir))
        self.addCleanup(session.kill)
        session.send("xboard")
        session.send("protover 2")
        features = session.read_until(lambda line: line == "feature done=1")
        # polyglot names the engine by the "id name" it gave.
        self.assertTrue('feature myname="Vantorel 1.0.0"' in features, session.report())
        return session

    def quit(self, session):
        """Ends the session; returns polyglot's log."""
        session.send("quit")
        self.assertEqual(session.finish(), 0, session.report())
        with open(self.log, errors="replace") as f:
            log = f.read()
        # The engine took every option it was sent (a refused one is answered with an
        # "info string" line) and ended when polyglot quit.
        self.assertEqual(re.findall(r"Engine->Adapter: (info string .*)", log), [])
        self.assertIn("Adapter->Engine: setoption name Hash value 16", log)
        self.assertRegex(log, r"Child exited with status 0")
        return log

    def test_config_sets_only_engine_options_within_their_ranges(self):
        # polyglot passes on only the options the engine declares, and only values that differ
        # from the defaults: a misspelt name in the configuration would be dropped silently.
        config = configparser.ConfigParser(inline_comment_prefixes=(";", "#"))
        config.optionxform = str
        config.read(CONFIG)
        with tempfile.TemporaryDirectory() as workdir:
            log = self.quit(self.start(workdir))
        declared = {m.group(1): (int(m.group(2)), int(m.group(3))) for m in re.finditer(
            r"Engine->Adapter: option name (.+) type spin default -?\d+ min (-?\d+) max (-?\d+)", log)}
        self.assertEqual(len(declared), 4, log)
        self.assertTrue(config["Engine"])
        for name, value in config["Engine"].items():
            with self.subTest(name):
                self.assertIn(name, declared)
                low, high = declared[name]
                self.assertTrue(low <= int(value) <= high, f"{value} not in {low}..{high}")

    def engine_move(self, session, position, moves):
        """Reads up to the engine's next move, checks it is legal, returns it."""
        lines = session.read_until(lambda line: line.startswith("move ") or
                                   line.startswith("Illegal move") or line.startswith("Error"))
        last = lines[-1]
        self.assertTrue(last.startswith("move "), f"not a move: {last}\n{session.report()}")
        move = last.split()[1]
        legal = legal_moves(PERFT, position or "startpos", moves)
        self.assertTrue(move in legal, f"illegal move {move} after {moves}\n{session.report()}")
        return move

    def test_games(self):
        for name, fen, (opening, first_move), engine_moves in GAMES:
            with self.subTest(name), tempfile.TemporaryDirectory() as workdir:
                rng = random.Random(name)
                session = self.start(workdir)
                session.send("new")
                for line in CLOCK:
                    session.send(line)
                moves = []
                if fen:
                    session.send("force")
                    session.send("setboard " + fen)
                if opening != "engine first":
                    session.send("usermove " + first_move)
                    moves.append(first_move)
                if opening != "user first":
                    session.send("go")
                for n in range(engine_moves):
                    moves.append(self.engine_move(session, fen, moves))
                    if n + 1 == engine_moves:
                        break
                    legal = legal_moves(PERFT, fen or "startpos", moves)
                    if not legal:
                        break  # the engine mated or stalemated the opponent
                    reply = rng.choice(legal)
                    session.send("usermove " + reply)
                    moves.append(reply)
                self.quit(session)

    def test_analysis_follows_every_move(self):
        # On every move in analysis mode polyglot sends "stop", the new "position" and
        # "go infinite" at once, without waiting for the stopped search's "bestmove": the
        # engine must answer them all, in order, or the analysis stops following the game.
        with tempfile.TemporaryDirectory() as workdir:
            session = self.start(workdir)
            for line in ["new", "post", "analyze"]:
                session.send(line)
            for n in range(len(ANALYSED_MOVES) + 1):
                if n > 0:
                    session.send("usermove " + ANALYSED_MOVES[n - 1])
                # A fresh analysis starts again at depth 1 (every earlier line was deeper);
                # the next move comes while it searches on.
                session.read_until(lambda line: thinking_depth(line) == 1)
                session.read_until(lambda line: (thinking_depth(line) or 0) >= 3)
            session.send(".")
            session.read_until_prefix("stat01:")
            # Out of analysis mode, the engine plays on from the position analysed last.
            session.send("exit")
            for line in CLOCK:
                session.send(line)
            session.send("go")
            self.engine_move(session, None, ANALYSED_MOVES)
            log = self.quit(session)

        # What the engine was asked and answered: one search per "go", on the position sent
        # before it; its reports, then its move, come before the next search's.
        positions, searches = [], []
        for m in re.finditer(r"Adapter->Engine: (position .*|go .*)|Engine->Adapter: (info depth .*|bestmove .*)",
                             log):
            sent, answer = m.group(1), m.group(2)
            if sent and sent.startswith("position "):
                words = sent.split()
                moves = words[words.index("moves") + 1:] if "moves" in words else []
                self.assertEqual(words[1], "startpos", sent)
                positions.append(moves)
            elif sent:
                searches.append({"moves": positions[-1], "reports": [], "bestmove": None})
            elif answer.startswith("info depth "):
                open_searches = [s for s in searches if s["bestmove"] is None]
                self.assertTrue(open_searches, answer)
                open_searches[0]["reports"].append(answer.split(" pv ")[1].split()[0])
            else:
                open_searches = [s for s in searches if s["bestmove"] is None]
                self.assertTrue(open_searches, answer)
                open_searches[0]["bestmove"] = answer.split()[1]
        self.assertEqual([s["moves"] for s in searches],
                         [ANALYSED_MOVES[:n] for n in range(len(ANALYSED_MOVES) + 1)] + [ANALYSED_MOVES])
        for s in searches:
            with self.subTest(moves=s["moves"]):
                legal = legal_moves(PERFT, "startpos", s["moves"])
                self.assertTrue(s["reports"], "no analysis")
                for first in s["reports"]:
                    self.assertIn(first, legal)
                self.assertIn(s["bestmove"], legal)


if __name__ == "__main__":
    if not POLYGLOT:
        skip("polyglot is not installed (Debian: apt-get install polyglot)")
    unittest.main(argv=sys.argv[:1], verbosity=2)
