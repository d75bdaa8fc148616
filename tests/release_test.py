#!/usr/bin/env python3
"""Reproducible builds: what ships, built twice from two clean copies of the tree in folders of
different lengths, one after the other (so at different times) and under different time zones,
must come out the same byte for byte.

  release: `make release` in each copy; the two SHA256SUMS must be equal, and so every file
           they list (the binaries, each checked by its bench under its emulator, and the
           README). Each SHA256SUMS must hold every file of its release/, correctly.
  package: the Debian package, configured, built and packed by cpack in each copy; the two
           packages must be equal, and every archive member dated at the sources' date (the
           copies are outside git: the newest dist/changelog entry's date).

usage: release_test.py release SOURCE_DIR
       release_test.py package SOURCE_DIR CMAKE CPACK
Skipped (status 77) where the machine lacks what the build needs.
"""
import email.utils
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_session import find_program, skip  # noqa: E402
from makefile_test import copy_tree  # noqa: E402

# Make's -j for each build: enough to keep it short, little enough for a loaded CI machine.
JOBS = str(min(len(os.sched_getaffinity(0)), 6))
# The two builds' folders below their temporary folder, of different lengths, and their time zones.
BUILDS = [("tree", "UTC"), (os.path.join("a", "much", "longer", "folder", "for", "the", "tree"), "Asia/Kolkata")]


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def run(args, cwd, zone, what):
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env["TZ"] = zone
    done = subprocess.run(args, cwd=cwd, env=env, capture_output=True, text=True, umask=0o022)
    if done.returncode != 0:
        fail(f"{what} in {cwd} exited {done.returncode}:\n" + (done.stdout + done.stderr)[-4000:])
    return done.stdout


def first_difference(a, b):
    with open(a, "rb") as f:
        x = f.read()
    with open(b, "rb") as f:
        y = f.read()
    if x == y:
        return None
    at = next((i for i, (p, q) in enumerate(zip(x, y)) if p != q), min(len(x), len(y)))
    return f"first differs at byte {at} (sizes {len(x)} and {len(y)})"


def path_leaks(path, trees):
    """The build folders a file carries, byte for byte."""
    with open(path, "rb") as f:
        data = f.read()
    return [t for t in trees if t.encode() in data]


def changelog_date(tree):
    with open(os.path.join(tree, "dist", "changelog"), encoding="utf-8") as f:
        stamp = re.search(r"^ -- .*>  (.*)$", f.read(), re.M).group(1)
    return int(email.utils.parsedate_to_datetime(stamp).timestamp())


def compare(trees, files, where):
    """Each of files (relative to where in each tree) must be the same in both trees."""
    differing = []
    for name in files:
        a, b = (os.path.join(t, where, name) for t in trees)
        difference = first_difference(a, b)
        if difference:
            leaks = path_leaks(a, trees) + path_leaks(b, trees)
            differing.append(f"{name}: {difference}" + (f"; it holds its build folder {leaks[0]}" if leaks else ""))
    if differing:
        fail("the two builds differ:\n  " + "\n  ".join(differing))


def check_release(trees):
    needed = ["make", "g++", "x86_64-w64-mingw32-g++-posix", "aarch64-linux-gnu-g++", "qemu-x86_64",
              "qemu-aarch64", "wine", "wineserver", "sha256sum", "em++", "node"]
    missing = [p for p in needed if not find_program(p)]
    if missing:
        skip("make release needs " + ", ".join(missing))
    with open("/proc/cpuinfo") as f:
        if " avx2" not in f.read():
            skip("the x86-64-v3 exe is checked under Wine on this processor, which lacks AVX2")
    sums = []
    for tree, (_, zone) in zip(trees, BUILDS):
        run(["make", "release", "JOBS=" + JOBS], tree, zone, "make release")
        out = os.path.join(tree, "release")
        with open(os.path.join(out, "SHA256SUMS")) as f:
            text = f.read()
        listed = [line.split("  ", 1)[1] for line in text.splitlines()]
        if sorted(listed) != sorted(set(os.listdir(out)) - {"SHA256SUMS"}):
            fail(f"SHA256SUMS lists {listed}, release/ holds {sorted(os.listdir(out))}")
        run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], out, zone, "sha256sum -c SHA256SUMS")
        with open(os.path.join(out, "README")) as f:
            readme = f.read()
        left = re.findall(r"@[A-Z_]+@", readme)
        if left:
            fail("the release README still has " + ", ".join(left))
        day = time.strftime("%Y-%m-%d", time.gmtime(changelog_date(tree)))
        if "a copy of the Vantorel sources outside git (dated " + day + ")" not in " ".join(readme.split()):
            fail("the release README of a copy outside git does not give the changelog's date " + day)
        sums.append((text, listed))
    compare(trees, sums[0][1] + ["SHA256SUMS"], "release")
    print(f"make release twice: the same {len(sums[0][1])} files\n" + sums[0][0], end="")


def check_package(trees, cmake, cpack):
    missing = [p for p in ("dpkg-shlibdeps", "file", "g++") if not find_program(p)]
    if missing:
        skip("the Debian package needs " + ", ".join(missing))
    debs = []
    for tree, (_, zone) in zip(trees, BUILDS):
        build = os.path.join(tree, "build-engine")
        run([cmake, "-S", ".", "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"], tree, zone,
            "cmake")
        run([cmake, "--build", build, "-j" + JOBS], tree, zone, "the build")
        run([cpack, "--config", os.path.join(build, "CPackConfig.cmake"), "-G", "DEB", "-B",
             os.path.join(tree, "package")], tree, zone, "cpack")
        found = [f for f in os.listdir(os.path.join(tree, "package")) if f.endswith(".deb")]
        if len(found) != 1:
            fail(f"cpack made {found}, not one .deb")
        debs.append(found[0])
    if debs[0] != debs[1]:
        fail(f"the packages are named {debs[0]} and {debs[1]}")
    compare(trees, debs[:1], "package")

    # Every date inside the package is the sources': the ar members' and their tar members'.
    expected = changelog_date(trees[0])
    with open(os.path.join(trees[0], "package", debs[0]), "rb") as f:
        data = f.read()
    if not data.startswith(b"!<arch>\n"):
        fail("the package is no ar archive")
    at, dates = 8, {}
    while at + 60 <= len(data):
        header = data[at:at + 60]
        name, size = header[:16].decode().strip().rstrip("/"), int(header[48:58])
        dates[name] = int(header[16:28])
        body = data[at + 60:at + 60 + size]
        if name.endswith((".tar.gz", ".tar.xz", ".tar.zst", ".tar")):
            with tarfile.open(fileobj=io.BytesIO(body)) as tar:
                dates.update({f"{name}:{m.name}": int(m.mtime) for m in tar.getmembers()})
        at += 60 + size + size % 2
    wrong = {k: v for k, v in dates.items() if v != expected}
    if len(dates) < 10 or wrong:
        fail(f"package members not dated {expected} (the changelog's newest entry): {wrong or dates}")
    print(f"the package built twice: the same {debs[0]}, its {len(dates)} members dated {expected}")


def main():
    mode, source = sys.argv[1], os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="vantorel-reproducible-") as tmp:
        trees = []
        for i, (folder, _) in enumerate(BUILDS):
            tree = os.path.join(tmp, str(i), folder)
            os.makedirs(tree)
            copy_tree(source, tree)
            trees.append(tree)
        if mode == "release":
            check_release(trees)
        elif mode == "package":
            check_package(trees, *sys.argv[3:5])
        else:
            fail("unknown mode " + mode)


if __name__ == "__main__":
    main()
