#!/usr/bin/env python3
"""The root Makefile, as a distributed testing worker uses it: a clean copy of the tree is built
with `make -j EXE=<name> CXX=<compiler>` alone, and the engine it gives runs `bench` from an
empty folder (the suite built into the program) with the node count the README quotes and a
speed taken from the milliseconds. `make clean` then leaves the copy as it was.

A cross compiler builds the same way (the build-time tool is built for this machine): its
engine's bench runs under RUNNER (e.g. wine, or qemu-aarch64 -L /usr/aarch64-linux-gnu). A
compiler for Windows names the program vantorel-make.exe, as MinGW's own make does. CXX may
carry flags ("clang++ -stdlib=libc++").

usage: makefile_test.py build SOURCE_DIR CXX [RUNNER...]  the make build with compiler CXX
       makefile_test.py in-source SOURCE_DIR CMAKE        CMake refuses to overwrite the Makefile
Skipped (status 77) where the machine lacks the compiler or make.
"""
import contextlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_session import find_program, skip  # noqa: E402

# Top-level entries of a working tree that are not sources: build folders and what a build
# in the source folder leaves.
NOT_SOURCES = re.compile(r"^(build.*|cmake-build.*|\.git|\.make-build|CMakeCache\.txt|CMakeFiles|vantorel)$")


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def copy_tree(source, target):
    """The sources as a fresh checkout has them: the files git knows of (with new ones not
    ignored) where the tree is a git working tree, else everything but build output."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True) if shutil.which("git") else None
    if listed is not None and listed.returncode == 0 and listed.stdout:
        for rel in listed.stdout.decode().split("\0"):
            src = os.path.join(source, rel)
            if rel and os.path.isfile(src):  # a file deleted but not yet committed is gone
                os.makedirs(os.path.dirname(os.path.join(target, rel)), exist_ok=True)
                shutil.copy2(src, os.path.join(target, rel))
        return
    for name in os.listdir(source):
        if NOT_SOURCES.match(name):
            continue
        src = os.path.join(source, name)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(target, name), symlinks=True,
                            ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(src, os.path.join(target, name))


@contextlib.contextmanager
def clean_copy(source, prefix):
    """A fresh copy of the tree's sources (copy_tree) in a temporary folder, removed afterwards."""
    with tempfile.TemporaryDirectory(prefix=prefix) as tmp:
        tree = os.path.join(tmp, "tree")
        os.makedirs(tree)
        copy_tree(source, tree)
        yield tree


def check_clean(tree, before, exe):
    """make clean EXE=exe must succeed and leave the tree's files as they were (before)."""
    cleaned = subprocess.run(["make", "clean", "EXE=" + exe], cwd=tree, capture_output=True, text=True)
    if cleaned.returncode != 0:
        fail("make clean failed: " + cleaned.stderr)
    if files_in(tree) != before:
        fail("make clean left " + ", ".join(sorted(set(files_in(tree)) - set(before))))


def files_in(root):
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)


def readme_signature(source):
    """The bench node count the README quotes (its last "Nodes<TAB>:<TAB><digits>" line)."""
    signature = None
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        for line in f:
            if re.fullmatch(r"Nodes\t:\t\d+", line.rstrip("\n")):
                signature = line.rstrip("\n")
    if signature is None:
        fail("README.md quotes no bench node count")
    return signature


def check_bench(binary, signature, runner=()):
    with tempfile.TemporaryDirectory(prefix="vantorel-make-bench-") as empty:
        bench = subprocess.run([*runner, binary, "bench"], cwd=empty, capture_output=True, timeout=600)
        if b"\r" in bench.stdout:
            fail("bench printed a carriage return: " + repr(bench.stdout))
        bench = subprocess.CompletedProcess(bench.args, bench.returncode, bench.stdout.decode(), bench.stderr.decode())
        if bench.returncode != 0:
            fail(f"bench from an empty folder exited {bench.returncode}: {bench.stderr.strip()}")
        if bench.stderr:
            fail("bench wrote to standard error: " + bench.stderr.strip())
        lines = bench.stdout.splitlines()
        m = [re.fullmatch(label + r"\t:\t(\d+)", line) for label, line in zip(("Time", "Nodes", "NPS"), lines)]
        if len(lines) != 3 or not all(m):
            fail("bench did not print the three lines Time, Nodes and NPS:\n" + bench.stdout)
        if os.listdir(empty):
            fail("bench left files in its working folder: " + ", ".join(os.listdir(empty)))
    time_ms, nodes, nps = (int(x.group(1)) for x in m)
    if lines[1] != signature:
        fail(f"bench printed {lines[1]!r}, the README quotes {signature!r}")
    expected = nodes * 1000 // time_ms if time_ms > 0 else nodes
    if abs(nps - expected) > 1:
        fail(f"NPS {nps} is not Nodes x 1000 / Time = {expected} (Time {time_ms}, Nodes {nodes})")
    print(f"bench from an empty folder: Time {time_ms} ms, Nodes {nodes}, NPS {nps}")


def make_build(source, cxx, runner=()):
    # CXX may carry flags, as a worker may pass it ("clang++ -stdlib=libc++").
    compiler = find_program(cxx.split()[0])
    if not compiler:
        skip(f"no {cxx.split()[0]} on the PATH")
    if not find_program("make"):
        skip("no make on the PATH (Debian: apt-get install make)")
    if runner and not find_program(runner[0]):
        skip(f"no {runner[0]} on the PATH to run what {cxx} builds")
    if "-stdlib=libc++" in cxx.split():
        probe = subprocess.run([compiler, "-stdlib=libc++", "-x", "c++", "-", "-o", os.devnull],
                               input="#include <atomic>\nint main() {}\n", capture_output=True, text=True)
        if probe.returncode != 0:
            skip("no libc++ for " + cxx.split()[0] + " (Debian: apt-get install libc++-dev libc++abi-dev)")
    version = subprocess.run([compiler, "-dumpversion"], capture_output=True, text=True).stdout.strip()
    machine = subprocess.run([compiler, "-dumpmachine"], capture_output=True, text=True).stdout.strip()
    print(f"{cxx} {version} for {machine}")
    program = "vantorel-make" + (".exe" if "mingw" in machine else "")
    signature = readme_signature(source)
    with clean_copy(source, "vantorel-make-") as tree:
        before = files_in(tree)
        jobs = str(min(os.cpu_count() or 1, 8))
        # As the worker calls it; it adds CC= and EVALFILE= for some engines, which are ignored.
        command = ["make", "-j" + jobs, "EXE=vantorel-make", "CXX=" + cxx, "CC=cc", "EVALFILE=/nonexistent.nnue"]
        built = subprocess.run(command, cwd=tree, capture_output=True, text=True, timeout=1200)
        if built.returncode != 0:
            fail(f"{' '.join(command)} exited {built.returncode}:\n{built.stdout[-3000:]}{built.stderr[-3000:]}")
        binary = os.path.join(tree, program)
        if not os.access(binary, os.X_OK):
            fail("make left no executable ./" + program)
        # Object files go to one hidden folder; nothing else is added to the tree.
        added = sorted(set(files_in(tree)) - set(before))
        stray = [f for f in added if f != program and not f.startswith(".make-build/")]
        if stray:
            fail("make wrote outside .make-build/: " + ", ".join(stray))
        # A second make has nothing to do.
        again = subprocess.run(["make", "EXE=vantorel-make", "CXX=" + cxx], cwd=tree, capture_output=True,
                               text=True, timeout=300)
        if again.returncode != 0 or cxx in again.stdout:
            fail("a second make rebuilt something:\n" + again.stdout)
        if "-stdlib=libc++" in cxx.split() and find_program("ldd"):
            libraries = subprocess.run(["ldd", binary], capture_output=True, text=True).stdout
            if "libc++" not in libraries:
                fail("the engine built with -stdlib=libc++ does not use libc++:\n" + libraries)
        check_bench(binary, signature, runner)
        check_clean(tree, before, "vantorel-make")
    print("ok")


def in_source(source, cmake):
    with clean_copy(source, "vantorel-in-source-") as tree:
        with open(os.path.join(tree, "Makefile"), "rb") as f:
            makefile = f.read()
        configured = subprocess.run([cmake, "-S", tree, "-B", tree], capture_output=True, text=True, timeout=300)
        if configured.returncode == 0:
            fail("cmake configured a build in the source folder")
        if "does not build in its source folder" not in configured.stderr:
            fail("cmake failed without saying why:\n" + configured.stderr)
        with open(os.path.join(tree, "Makefile"), "rb") as f:
            if f.read() != makefile:
                fail("cmake changed the root Makefile")
    print("ok")


if __name__ == "__main__":
    if len(sys.argv) < 4 or sys.argv[1] not in ("build", "in-source") or (sys.argv[1] == "in-source" and len(sys.argv) != 4):
        print(__doc__)
        sys.exit(2)
    mode, source, tool = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3]
    if mode == "build":
        make_build(source, tool, sys.argv[4:])
    else:
        in_source(source, tool)
