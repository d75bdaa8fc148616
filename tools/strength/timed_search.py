"""One UCI engine process whose searches are timed from "go" to "bestmove".

Shared by the speed tools (tools/strength/speed.py, tools/web/speed.py): the engine reads its
options, then each search gets a new game and a position, and is timed once the engine has
answered "isready", so that start-up and table clearing stay out of the time.
"""
import os
import subprocess
import sys
import time


class TimedEngine:
    def __init__(self, command, options=(), env=None, name="the engine"):
        self.name = name
        self.proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     env={**os.environ, **(env or {})}, bufsize=1)
        self.send("uci")
        self.wait("uciok")
        for option, value in options:
            self.send(f"setoption name {option} value {value}")
        self.ready()

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def wait(self, prefix):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                sys.exit(f"{self.name} ended before {prefix!r}")
            if line.startswith(prefix):
                return line

    def ready(self):
        self.send("isready")
        self.wait("readyok")

    def search(self, fen, go):
        """(seconds to bestmove, nodes of the last info line, seconds to that line)."""
        self.send("ucinewgame")
        self.send("position fen " + fen)
        self.ready()
        start = time.perf_counter()
        self.send(go)
        nodes, at = 0, 0.0
        while True:
            line = self.proc.stdout.readline()
            now = time.perf_counter() - start
            if not line:
                sys.exit(f"{self.name} ended during a search")
            words = line.split()
            if words[:1] == ["info"] and "nodes" in words:
                nodes, at = int(words[words.index("nodes") + 1]), now
            if words[:1] == ["bestmove"]:
                return now, nodes, at

    def quit(self):
        self.send("quit")
        self.proc.wait()
