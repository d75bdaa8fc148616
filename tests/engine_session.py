"""Shared helpers of the Python end-to-end tests: a child process driven line by line over pipes,
as a GUI drives an engine, and the legal-move referee (vantorel-perft --divide ... 1).

The timeouts only guard against a hung child; no test asserts on timing.
"""
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

# ctest reports a test that exits with this status as skipped.
SKIP = 77


def skip(reason):
    """Ends the test as skipped, saying why."""
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def find_program(name, extra_dirs=()):
    """The program's path on the PATH or in one of extra_dirs, or None."""
    found = shutil.which(name)
    if found:
        return found
    for d in extra_dirs:
        path = os.path.join(d, name)
        if os.access(path, os.X_OK):
            return path
    return None


class Session:
    """A child process with piped standard input and output, read line by line."""

    def __init__(self, args, cwd=None, env=None):
        self.args = args
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, bufsize=1, cwd=cwd,
                                     env=env)
        self.lines = queue.Queue()
        self.transcript = []  # every line sent ("> ") and received ("< "), for failure reports
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def send(self, line):
        self.transcript.append("> " + line)
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()

    def read_until(self, done, timeout=60):
        """Lines up to and including the first for which done(line) holds.

        Raises AssertionError when the child ends or stays silent for too long first."""
        deadline = time.monotonic() + timeout
        seen = []
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(left, 0.001))
            except queue.Empty:
                raise AssertionError(f"no expected line within {timeout} s\n{self.report()}")
            if line is None:
                raise AssertionError(f"{self.args[0]} ended early\n{self.report()}")
            self.transcript.append("< " + line)
            seen.append(line)
            if done(line):
                return seen

    def read_until_prefix(self, prefix, timeout=60):
        return self.read_until(lambda line: line.startswith(prefix), timeout)

    def finish(self, timeout=30):
        """Closes the input and waits for the child's exit status."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise AssertionError(f"{self.args[0]} did not end within {timeout} s\n{self.report()}")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for stream in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                stream.close()
            except (BrokenPipeError, ValueError):
                pass

    def report(self):
        return "\n".join(self.transcript[-20:])


def legal_moves(perft, position, moves):
    """The legal moves, in long algebraic notation, after playing moves from position
    (a FEN or "startpos")."""
    args = [perft, "--divide", position, "1"]
    if moves:
        args += ["moves"] + list(moves)
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    legal = []
    for line in out.splitlines():
        words = line.split()
        if len(words) == 2 and words[1] == "1":
            legal.append(words[0])
    return legal
