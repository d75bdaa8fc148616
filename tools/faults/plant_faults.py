#!/usr/bin/env python3
"""Plants known faults one at a time and reports which of them the tests catch.

Every *.json beside this script (tools/faults/) holds a JSON array of faults:

    {"name": "...", "file": "backend/move_gen.cpp",
     "find": "exact text, occurring exactly once in the file", "replace": "...",
     "expect": "regex of full test names (Suite.Name) that must fail"}

The tree is copied into a scratch directory (never the working tree itself) and built there
once; then each fault in turn is applied to the copy, the test binary is rebuilt (incrementally,
in the one scratch build directory) and run without the bench-signature test (in parallel
shards; a run five times slower than the clean one counts as a hang), and the file is put back. Per fault the report says: killed (by which tests; a warning when none of them match
"expect"), survived, or did not build.

    python3 tools/faults/plant_faults.py [-j N] [--shards N] [--scratch DIR] [--list] [NAME ...]

NAMEs (or regexes) choose a subset of the faults by name. The exit status is 0 when every fault
chosen was killed by an expected test, 1 otherwise, 2 for a bad fault list.
"""
import argparse
import filecmp
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

FAULTS = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(FAULTS))
SIGNATURE_TEST = "BenchSuite.WholeSuiteMatchesTheSignatureInTheReadme"
TEST_BINARY = os.path.join("tests", "vantorel_tests")
SKIPPED_DIRS = {".git", "__pycache__"}
FAULT_TIMEOUT = 900  # seconds for the clean run; each fault then gets five times its time


def load_faults():
    faults = []
    for path in sorted(glob.glob(os.path.join(FAULTS, "*.json"))):
        with open(path, encoding="utf-8") as f:
            try:
                entries = json.load(f)
            except json.JSONDecodeError as e:
                print(f"{path}: {e}", file=sys.stderr)
                raise SystemExit(2)
        if not isinstance(entries, list):
            print(f"{path}: not a JSON array", file=sys.stderr)
            raise SystemExit(2)
        for i, entry in enumerate(entries):
            missing = [k for k in ("name", "file", "find", "replace", "expect") if not isinstance(entry.get(k), str)]
            if missing:
                print(f"{path}: entry {i} lacks {', '.join(missing)}", file=sys.stderr)
                raise SystemExit(2)
            entry["source"] = os.path.relpath(path, REPO)
            faults.append(entry)
    names = [f["name"] for f in faults]
    dupes = sorted({n for n in names if names.count(n) > 1})
    if dupes:
        print("duplicate fault names: " + ", ".join(dupes), file=sys.stderr)
        raise SystemExit(2)
    return faults


def check_fault(fault):
    """Returns the problem with a fault's text against the working tree, or None."""
    path = os.path.join(REPO, fault["file"])
    if not os.path.isfile(path):
        return f"no file {fault['file']}"
    with open(path, encoding="utf-8") as f:
        count = f.read().count(fault["find"])
    if count != 1:
        return f"'find' occurs {count} times in {fault['file']}"
    if fault["find"] == fault["replace"]:
        return "'replace' equals 'find'"
    try:
        re.compile(fault["expect"])
    except re.error as e:
        return f"bad 'expect' regex: {e}"
    return None


def is_build_dir(name):
    return name.startswith("build") or name.startswith("cmake-build")


def sync_tree(src_root):
    """Mirrors the working tree into src_root, touching only files whose content differs, so
    the scratch build stays incremental from one run to the next."""
    wanted = set()
    for dirpath, dirnames, filenames in os.walk(REPO):
        rel_dir = os.path.relpath(dirpath, REPO)
        dirnames[:] = [d for d in dirnames
                       if d not in SKIPPED_DIRS and not (rel_dir == "." and is_build_dir(d))]
        for name in filenames:
            rel = os.path.normpath(os.path.join(rel_dir, name))
            wanted.add(rel)
            src, dst = os.path.join(REPO, rel), os.path.join(src_root, rel)
            if os.path.islink(src):
                continue
            if os.path.exists(dst) and filecmp.cmp(src, dst, shallow=False):
                continue
            os.makedirs(os.path.dirname(dst), exist_ok=True)
            shutil.copy(src, dst)  # a fresh time stamp, so make rebuilds what changed
    for dirpath, _, filenames in os.walk(src_root):
        for name in filenames:
            rel = os.path.normpath(os.path.relpath(os.path.join(dirpath, name), src_root))
            if rel not in wanted:
                os.remove(os.path.join(dirpath, name))


def build(src_root, build_dir, jobs):
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        r = subprocess.run(["cmake", "-S", src_root, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            return False, r.stdout + r.stderr
    r = subprocess.run(["cmake", "--build", build_dir, "-j", str(jobs), "--target", "vantorel_tests"],
                       capture_output=True, text=True)
    return r.returncode == 0, r.stdout + r.stderr


def run_tests(src_root, build_dir, shards, timeout):
    """Runs the tests; a test that hangs or crashes is left out and the rest run again, so the
    tests after it in its shard still count. Returns (failed test names, crash or hang text or None)."""
    failed, notes, excluded = set(), [], [SIGNATURE_TEST]
    for _ in range(4):
        round_failed, round_notes, hung = run_shards(src_root, build_dir, shards, timeout, excluded)
        failed |= round_failed
        notes += round_notes
        if not hung:
            break
        excluded += sorted(hung)
    return sorted(failed), "; ".join(notes) or None


def run_shards(src_root, build_dir, shards, timeout, excluded):
    """One run of the test binary in parallel shards: (failed, notes, tests that hung or crashed)."""
    cmd = [os.path.join(build_dir, TEST_BINARY), "--gtest_filter=-" + ":".join(excluded)]
    procs = []
    for i in range(shards):
        env = dict(os.environ, GTEST_TOTAL_SHARDS=str(shards), GTEST_SHARD_INDEX=str(i))
        # Output goes to a file: a full pipe would stall a shard while another is being read.
        log = tempfile.TemporaryFile(mode="w+", dir=build_dir)
        procs.append((subprocess.Popen(cmd, cwd=src_root, env=env, stdout=log, stderr=subprocess.STDOUT,
                                       start_new_session=True), log))
    failed, abnormal, hung_tests = set(), [], set()
    deadline = time.monotonic() + timeout
    for proc, log in procs:
        hung = False
        try:
            proc.wait(timeout=max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            hung = True
        log.seek(0)
        out = log.read()
        log.close()
        started = re.findall(r"^\[ RUN      \] (\S+)", out, re.M)
        if hung:
            finished = set(re.findall(r"^\[ +(?:OK|FAILED) +\] (\S+) \(", out, re.M))
            unfinished = [t for t in started if t not in finished]
            abnormal.append(f"hung for {timeout:.0f} s" + (f" in {unfinished[-1]}" if unfinished else ""))
            failed.update(unfinished[-1:])
            hung_tests.update(unfinished[-1:])
            continue
        shard_failed = set(re.findall(r"^\[  FAILED  \] ([^\s,]+\.[^\s,]+)", out, re.M))
        failed |= shard_failed
        if proc.returncode < 0 or (proc.returncode != 0 and not shard_failed):
            # A crash leaves no summary; the last test started is the one that died.
            abnormal.append(f"exit status {proc.returncode}" + (f" in {started[-1]}" if started else ""))
            failed.update(started[-1:])
            hung_tests.update(started[-1:])  # the rest of its shard runs again without it
    return failed, abnormal, hung_tests


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("names", nargs="*", help="fault names or regexes to run (default: all)")
    parser.add_argument("-j", "--jobs", type=int, default=8, help="parallel build jobs (default 8)")
    parser.add_argument("--scratch", default=os.path.join(tempfile.gettempdir(), "vantorel-faults-" +
                                                          os.path.basename(REPO)),
                        help="scratch directory for the copy and its build (reused between runs)")
    parser.add_argument("--shards", type=int, default=4, help="test processes run side by side (default 4)")
    parser.add_argument("--list", action="store_true", help="list the faults and exit")
    args = parser.parse_args()

    faults = load_faults()
    if args.names:
        patterns = [re.compile(n) for n in args.names]
        faults = [f for f in faults if any(p.fullmatch(f["name"]) or p.search(f["name"]) for p in patterns)]
        if not faults:
            print("no fault matches", file=sys.stderr)
            return 2
    problems = [(f["name"], p) for f in faults if (p := check_fault(f))]
    for name, problem in problems:
        print(f"bad fault {name}: {problem}", file=sys.stderr)
    if problems:
        return 2
    if args.list:
        for f in faults:
            print(f"{f['name']}\t{f['file']}\t{f['expect']}")
        return 0

    scratch = os.path.abspath(args.scratch)
    if os.path.commonpath([scratch, REPO]) == REPO:
        print("the scratch directory must lie outside the working tree", file=sys.stderr)
        return 2
    src_root, build_dir = os.path.join(scratch, "src"), os.path.join(scratch, "build")
    os.makedirs(src_root, exist_ok=True)
    sync_tree(src_root)
    # A run that was killed while a fault was planted leaves objects built from it: rebuild that file.
    marker = os.path.join(scratch, "planted")
    if os.path.exists(marker):
        with open(marker, encoding="utf-8") as f:
            stale = os.path.join(src_root, f.read().strip())
        if os.path.exists(stale):
            os.utime(stale)
        os.remove(marker)
    # A terminate signal unwinds like an interrupt, so the planted file is put back.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))

    print(f"building the unchanged copy in {scratch} ...", flush=True)
    ok, log = build(src_root, build_dir, args.jobs)
    if not ok:
        print(log[-4000:])
        print("the unchanged tree does not build", file=sys.stderr)
        return 1
    started = time.monotonic()
    failed, abnormal = run_tests(src_root, build_dir, args.shards, FAULT_TIMEOUT)
    # A planted fault may make a search endless: a run far slower than the clean one is a hang.
    timeout = max(60.0, 5 * (time.monotonic() - started))
    if failed or abnormal:
        print("the unchanged tree fails: " + ", ".join(failed) + (f" ({abnormal})" if abnormal else ""),
              file=sys.stderr)
        return 1

    results = {"killed": 0, "warned": 0, "survived": 0, "no build": 0}
    for fault in faults:
        path = os.path.join(src_root, fault["file"])
        with open(path, encoding="utf-8") as f:
            original = f.read()
        with open(marker, "w", encoding="utf-8") as f:
            f.write(fault["file"])
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original.replace(fault["find"], fault["replace"], 1))
            ok, log = build(src_root, build_dir, args.jobs)
            if not ok:
                results["no build"] += 1
                errors = [l for l in log.splitlines() if "error" in l][:3]
                print(f"DID NOT BUILD  {fault['name']}: " + " | ".join(errors), flush=True)
                continue
            failed, abnormal = run_tests(src_root, build_dir, args.shards, timeout)
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
            os.remove(marker)
        note = f" ({abnormal})" if abnormal else ""
        if not failed and not abnormal:
            results["survived"] += 1
            print(f"SURVIVED       {fault['name']}", flush=True)
            continue
        expected = [t for t in failed if re.search(fault["expect"], t)]
        if expected:
            results["killed"] += 1
            print(f"killed         {fault['name']} by {', '.join(failed)}{note}", flush=True)
        else:
            results["warned"] += 1
            print(f"KILLED (WARN)  {fault['name']} by {', '.join(failed)}{note}, none matching "
                  f"/{fault['expect']}/", flush=True)

    # Leave the copy built from the unchanged tree, so the next run starts incrementally.
    build(src_root, build_dir, args.jobs)
    print(f"\n{len(faults)} faults: {results['killed']} killed as expected, {results['warned']} killed by "
          f"other tests only, {results['survived']} survived, {results['no build']} did not build")
    return 0 if results["killed"] == len(faults) else 1


if __name__ == "__main__":
    sys.exit(main())
