"""Drives UCI engines for the data scripts, and plays the refereed self-play games of datagen.py.

tools/fitting/label.py uses the engine driver (Engine, parse_score); tools/fitting/datagen.py
alone uses the game loop (play). Matches do not: they go through the tournament manager
(tools/strength/match.py). Data generation keeps a loop of its own because it needs what a
tournament manager does not give: each position of a game as a FEN, with the mover's own score
of it and whether the side to move is in check, games at a fixed depth drawn per side and per
game, and openings left by random legal moves. The engine's referee (vantorel-referee, one
long-lived process per game runner) checks every move and gives each position's FEN, whether
the side to move is in check and its legal moves.

A game ends by checkmate, stalemate, threefold repetition, the fifty-move rule, bare kings (or
king and one minor piece against a king), an engine that does not answer or exits, an illegal
move, or by adjudication on the engines' own scores: won when both sides agree for
`resign_moves` moves each that one side is at least `resign_cp` ahead, drawn after move
`draw_after` when both stay within `draw_cp` for `draw_moves` moves each, and drawn at
`max_plies`.
"""
import queue
import subprocess
import threading
import time


class EngineError(Exception):
    pass


class Engine:
    """One UCI engine process."""

    def __init__(self, command, name, options=None):
        self.name = name
        self.command = command
        self.options = dict(options or {})
        self.proc = None
        self.start()

    def start(self):
        self.proc = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(self.proc, self.lines), daemon=True).start()
        self.send("uci")
        self.wait_for("uciok", 30)
        for key, value in self.options.items():
            self.send(f"setoption name {key} value {value}")
        self.ready()

    @staticmethod
    def _read(proc, lines):
        for line in proc.stdout:
            lines.put(line.rstrip("\n"))
        lines.put(None)

    def send(self, line):
        try:
            self.proc.stdin.write(line + "\n")
            self.proc.stdin.flush()
        except (BrokenPipeError, OSError) as err:
            raise EngineError(f"{self.name}: cannot write: {err}")

    def wait_for(self, prefix, timeout):
        """The lines up to and including the first that starts with prefix."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise EngineError(f"{self.name}: no '{prefix}' within {timeout:.1f} s")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line is None:
                raise EngineError(f"{self.name}: engine exited")
            seen.append(line)
            if line.startswith(prefix):
                return seen

    def ready(self):
        self.send("isready")
        self.wait_for("readyok", 60)

    def alive(self):
        return self.proc.poll() is None

    def restart(self):
        self.quit()
        self.start()

    def quit(self):
        try:
            self.send("quit")
            self.proc.wait(timeout=5)
        except Exception:
            self.proc.kill()
            self.proc.wait()
        return self.proc.returncode


class Referee:
    def __init__(self, path):
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)

    def look(self, start, moves):
        """(fen, in_check, legal_moves) of the start position ("startpos" or a FEN) after moves."""
        line = "startpos" if start == "startpos" else "fen " + start
        if moves:
            line += " moves " + " ".join(moves)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise RuntimeError("the referee exited")
        parts = [p.strip() for p in answer.split(";")]
        if parts[0] == "error":
            raise ValueError(parts[1])
        return parts[0], parts[1] == "1", parts[2].split()

    def quit(self):
        self.proc.stdin.close()
        self.proc.wait()


def full_fen(fen):
    """A FEN with all six fields (EPD openings have four)."""
    fields = fen.split()
    return " ".join(fields[:4] + (fields[4:6] if len(fields) >= 6 else ["0", "1"]))


def bare(fen):
    """King against king, or against king and one knight or bishop."""
    pieces = [c for c in fen.split()[0] if c.isalpha() and c not in "kK"]
    return len(pieces) == 0 or (len(pieces) == 1 and pieces[0] in "nNbB")


class Adjudication:
    def __init__(self, resign_cp=1000, resign_moves=4, draw_after=40, draw_cp=10, draw_moves=8, max_plies=400):
        self.resign_cp, self.resign_moves = resign_cp, resign_moves
        self.draw_after, self.draw_cp, self.draw_moves = draw_after, draw_cp, draw_moves
        self.max_plies = max_plies


def parse_score(lines):
    """The last reported score in centipawns for the mover (mate as +-100000), or None."""
    for line in reversed(lines):
        words = line.split()
        if words[:1] == ["info"] and "score" in words:
            i = words.index("score")
            if i + 2 < len(words):
                try:
                    value = int(words[i + 2])
                except ValueError:
                    return None
                if words[i + 1] == "mate":
                    return 100000 if value > 0 else -100000
                if words[i + 1] == "cp":
                    return value
    return None


class Game:
    """Result of one game: '1-0', '0-1' or '1/2-1/2', how it ended, the moves played after the
    opening, and for each position before a move its FEN, the mover's score of it, and whether
    the side to move was in check."""

    def __init__(self, opening):
        self.opening = opening
        self.moves, self.fens, self.scores, self.checks = [], [], [], []
        self.result = self.ending = None
        self.fault = None


def play(referee, white, black, opening, adjudication, depths):
    """Plays one game from the opening FEN (or "startpos"), each colour searching to its own
    fixed depth, depths = {"w": d, "b": d}."""
    game = Game(opening)
    engines = {"w": white, "b": black}
    for e in (white, black):
        if not e.alive():
            e.restart()
        e.send("ucinewgame")
        e.ready()
    start = opening if opening == "startpos" else full_fen(opening)
    seen = {}
    lead_run = {"w": 0, "b": 0}  # plies in a row whose mover saw that side ahead by the margin
    draw_run = 0
    first_side = "w" if start == "startpos" or start.split()[1] == "w" else "b"
    fullmove = 1 if start == "startpos" else int(start.split()[5])
    position_cmd = "position startpos" if start == "startpos" else "position fen " + start

    def finish(result, ending):
        game.result, game.ending = result, ending
        return game

    while True:
        fen, in_check, legal = referee.look(start, game.moves)
        ply = len(game.moves)
        side = first_side if ply % 2 == 0 else ("b" if first_side == "w" else "w")
        other = "b" if side == "w" else "w"
        win_for_other = "1-0" if other == "w" else "0-1"
        if not legal:
            return finish(win_for_other, "checkmate") if in_check else finish("1/2-1/2", "stalemate")
        key = " ".join(fen.split()[:4])
        seen[key] = seen.get(key, 0) + 1
        if seen[key] >= 3:
            return finish("1/2-1/2", "threefold repetition")
        if int(fen.split()[4]) >= 100:
            return finish("1/2-1/2", "fifty-move rule")
        if bare(fen):
            return finish("1/2-1/2", "insufficient material")
        if ply >= adjudication.max_plies:
            return finish("1/2-1/2", "adjudicated at the ply limit")
        moves_done = fullmove + (ply + (first_side == "b")) // 2
        fen_fields = fen.split()
        game.fens.append(" ".join(fen_fields[:5] + [str(moves_done)]))
        game.checks.append(in_check)

        engine = engines[side]
        engine.send(position_cmd + (" moves " + " ".join(game.moves) if game.moves else ""))
        try:
            engine.send(f"go depth {depths[side]}")
            lines = engine.wait_for("bestmove", 120.0)
        except EngineError as err:
            game.fault = str(err)
            engine.restart()
            return finish(win_for_other, "no answer" if "within" in str(err) else "engine failure")
        words = lines[-1].split()
        move = words[1] if len(words) > 1 else ""
        score = parse_score(lines)
        game.scores.append(score)
        if move not in legal:
            game.fault = f"{engine.name} played {move!r}, not a legal move in {fen}"
            return finish(win_for_other, "illegal move")
        game.moves.append(move)

        # Adjudication: consecutive plies whose mover's score agrees that one side is ahead.
        white_view = None if score is None else (score if side == "w" else -score)
        for winner, sign in (("w", 1), ("b", -1)):
            ahead = white_view is not None and sign * white_view >= adjudication.resign_cp
            lead_run[winner] = lead_run[winner] + 1 if ahead else 0
            if lead_run[winner] >= 2 * adjudication.resign_moves:
                return finish("1-0" if winner == "w" else "0-1", "adjudicated win")
        if score is not None and abs(score) <= adjudication.draw_cp:
            draw_run += 1
        else:
            draw_run = 0
        if moves_done >= adjudication.draw_after and draw_run >= 2 * adjudication.draw_moves:
            return finish("1/2-1/2", "adjudicated draw")
