#!/usr/bin/env python3
"""make profile-build with one compiler, from a clean copy of the tree: the instrumented build,
its training run and the build with the profile all happen, the training leaves counts that the
second build reads (the build stops otherwise), and the engine it gives benches the README's
signature. make clean then leaves the copy as it was.

usage: profile_build_test.py SOURCE_DIR CXX
Skipped (status 77) where the machine lacks the compiler, make, or (for clang) llvm-profdata.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_session import find_program, skip  # noqa: E402
from makefile_test import check_bench, check_clean, clean_copy, fail, files_in, readme_signature  # noqa: E402


def main(source, cxx):
    compiler = find_program(cxx)
    if not compiler or not find_program("make"):
        skip(f"needs make and {cxx}")
    clang = "clang" in subprocess.run([compiler, "--version"], capture_output=True, text=True).stdout
    if clang:
        major = subprocess.run([compiler, "-dumpversion"], capture_output=True, text=True).stdout.split(".")[0]
        if not (find_program("llvm-profdata-" + major) or find_program("llvm-profdata")):
            skip(f"no llvm-profdata for {cxx} (Debian: apt-get install llvm-{major})")
    signature = readme_signature(source)
    with clean_copy(source, "vantorel-profile-") as tree:
        before = files_in(tree)
        jobs = "-j" + str(min(os.cpu_count() or 1, 8))
        built = subprocess.run(["make", jobs, "profile-build", "CXX=" + cxx, "EXE=vantorel-pgo"], cwd=tree,
                               capture_output=True, text=True, timeout=1800)
        if built.returncode != 0:
            fail(f"make profile-build CXX={cxx} exited {built.returncode}:\n{built.stdout[-3000:]}{built.stderr[-3000:]}")
        use_flag = "-fprofile-instr-use=" if clang else "-fprofile-use"
        uses = [line for line in built.stdout.splitlines() if " -c " in line and use_flag in line]
        if not uses:
            fail(f"no object was compiled with {use_flag}:\n{built.stdout[-3000:]}")
        check_bench(os.path.join(tree, "vantorel-pgo"), signature)
        check_clean(tree, before, "vantorel-pgo")
    print("ok")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    main(os.path.abspath(sys.argv[1]), sys.argv[2])
