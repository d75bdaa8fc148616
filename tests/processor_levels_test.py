#!/usr/bin/env python3
"""The processor levels and the start-up processor check, on emulated processors.

Each x86-64 level is built with make (ARCH=...) from a clean copy of the tree and started under
qemu-x86_64 on the oldest processor model it is meant for, where its bench must give the
README's signature, and on the newest model it is not meant for, where it must refuse with one
line (on standard error, and on standard output, which is a pipe here) and exit status 1,
instead of dying on an illegal instruction. Unknown levels stop make and CMake.

usage: processor_levels_test.py SOURCE_DIR CMAKE
Skipped (status 77) without qemu-x86_64, make or g++, or on a machine that is not x86-64.
"""
import os
import platform
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_session import find_program, skip  # noqa: E402
from makefile_test import copy_tree, readme_signature  # noqa: E402

SOURCE, CMAKE = os.path.abspath(sys.argv[1]), sys.argv[2]

# qemu's models: the Core 2 has no POPCNT, the Nehalem has POPCNT and no AVX; the Haswell
# (without TSX and the system features user-mode qemu does not emulate) has all of x86-64-v3.
CORE2, NEHALEM, HASWELL = "core2duo", "Nehalem", "Haswell-noTSX,-pcid,-x2apic,-tsc-deadline,-invpcid"

REFUSALS = {
    ("x86-64-popcnt", CORE2):
        "This Vantorel build (x86-64-popcnt) needs POPCNT, which this processor lacks: take the x86-64 build instead.",
    ("x86-64-v3", NEHALEM):
        "This Vantorel build (x86-64-v3) needs AVX, AVX2, BMI1, BMI2, F16C, FMA, LZCNT, MOVBE, XSAVE, which this "
        "processor lacks: take the x86-64-popcnt build instead.",
    ("x86-64-v3", CORE2):
        "This Vantorel build (x86-64-v3) needs POPCNT, SSE4.1, SSE4.2, AVX, AVX2, BMI1, BMI2, F16C, FMA, LZCNT, MOVBE, "
        "XSAVE, which this processor lacks: take the x86-64 build instead.",
}
RUNS = [("x86-64", CORE2), ("x86-64-popcnt", NEHALEM), ("x86-64-v3", HASWELL)]


def emulated(binary, cpu, *args, stdin=""):
    return subprocess.run(["qemu-x86_64", "-cpu", cpu, binary, *args], input=stdin, capture_output=True,
                          text=True, timeout=600)


class ProcessorLevels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="vantorel-levels-")
        cls.tree = os.path.join(cls.tmp.name, "tree")
        os.makedirs(cls.tree)
        copy_tree(SOURCE, cls.tree)
        cls.signature = readme_signature(SOURCE)
        cls.binaries = {}
        jobs = "-j" + str(min(os.cpu_count() or 1, 8))
        for level in ("x86-64", "x86-64-popcnt", "x86-64-v3"):
            exe = "vantorel-" + level
            built = subprocess.run(["make", jobs, "ARCH=" + level, "EXE=" + exe, "BUILD_DIR=.make-build/" + level],
                                   cwd=cls.tree, capture_output=True, text=True, timeout=1200)
            if built.returncode != 0:
                raise AssertionError(f"make ARCH={level} failed:\n{built.stdout[-2000:]}{built.stderr[-2000:]}")
            cls.binaries[level] = os.path.join(cls.tree, exe)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_each_level_benches_the_signature_on_its_oldest_processor(self):
        for level, cpu in RUNS:
            with self.subTest(level=level, cpu=cpu):
                bench = emulated(self.binaries[level], cpu, "bench")
                self.assertEqual(bench.returncode, 0, bench.stderr)
                self.assertEqual(bench.stderr, "")
                self.assertIn(self.signature, bench.stdout.splitlines())

    def test_each_level_refuses_an_older_processor_with_one_line(self):
        for (level, cpu), line in REFUSALS.items():
            for args in ((), ("bench",)):  # UCI mode and a batch mode alike
                with self.subTest(level=level, cpu=cpu, args=args):
                    run = emulated(self.binaries[level], cpu, *args, stdin="uci\nquit\n")
                    self.assertEqual(run.returncode, 1, run.stderr)
                    self.assertEqual(run.stderr, line + "\n")
                    # A GUI reads only standard output: the same line, and nothing before it.
                    self.assertEqual(run.stdout, line + "\n")

    def test_the_default_level_is_x86_64_popcnt(self):
        # Without ARCH, the flags of ARCH=x86-64-popcnt (the flags the build always had):
        # make finds every object of that level up to date and only links.
        default = subprocess.run(["make", "EXE=vantorel-default", "BUILD_DIR=.make-build/x86-64-popcnt"],
                                 cwd=self.tree, capture_output=True, text=True, timeout=600)
        self.assertEqual(default.returncode, 0, default.stderr)
        self.assertNotIn(" -c ", default.stdout)
        with open(os.path.join(self.tree, ".make-build", "x86-64-popcnt", "flags")) as f:
            level_flags = f.read().split()
        self.assertIn("-mpopcnt", level_flags)
        self.assertFalse([f for f in level_flags if f.startswith("-march")], level_flags)

    def test_unknown_level_stops_make_and_cmake(self):
        made = subprocess.run(["make", "ARCH=x86-64-v9"], cwd=self.tree, capture_output=True, text=True)
        self.assertNotEqual(made.returncode, 0)
        self.assertIn("Unknown processor level ARCH=x86-64-v9: the levels are x86-64 x86-64-popcnt x86-64-v3 "
                      "native armv8 apple-silicon", made.stderr)
        wrong = subprocess.run(["make", "ARCH=armv8"], cwd=self.tree, capture_output=True, text=True)
        self.assertNotEqual(wrong.returncode, 0)
        self.assertIn("ARCH=armv8 is for aarch64 arm64 compilers", wrong.stderr)
        with tempfile.TemporaryDirectory(prefix="vantorel-levels-cmake-") as build:
            configured = subprocess.run([CMAKE, "-S", self.tree, "-B", build, "-DVANTOREL_ARCH=x86-64-v9",
                                         "-DBUILD_TESTING=OFF"], capture_output=True, text=True, timeout=300)
            self.assertNotEqual(configured.returncode, 0)
            self.assertIn("Unknown processor level VANTOREL_ARCH=x86-64-v9", " ".join(configured.stderr.split()))


if __name__ == "__main__":
    if platform.machine() not in ("x86_64", "AMD64"):
        skip("the levels run under qemu-x86_64 on an x86-64 machine")
    missing = [tool for tool in ("qemu-x86_64", "make", "g++") if not find_program(tool)]
    if missing:
        skip("needs " + ", ".join(missing) + " (Debian: apt-get install qemu-user make g++)")
    unittest.main(argv=sys.argv[:1], verbosity=2)
