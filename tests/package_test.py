#!/usr/bin/env python3
"""Builds the Debian package from a build tree with cpack, looks inside it (control fields,
dependencies, files, permissions, manual, licence and changelog), checks it with lintian where
that is installed, installs it into a temporary root and plays the installed engine through a
short UCI session.

usage: package_test.py BUILD_DIR SOURCE_DIR CPACK [--system]
Skipped (status 77) where the machine lacks the Debian packaging tools.

With --system (for CI on a fresh machine, as root) the package is installed on the machine
itself with apt-get, the same checks run against the installed files and the engine on the
PATH, and the package is purged at the end. Debian puts games in /usr/games, which a user's
PATH holds and root's does not: the checks add it to the PATH as a user has it.
"""
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from engine_session import Session, find_program, legal_moves, skip  # noqa: E402

BUILD, SOURCE, CPACK = (os.path.abspath(a) for a in sys.argv[1:4])
SYSTEM = sys.argv[4:] == ["--system"]
if SYSTEM and "/usr/games" not in os.environ.get("PATH", "").split(os.pathsep):
    os.environ["PATH"] += os.pathsep + "/usr/games"

# The file that puts the engine in xboard's engine list.
PLUGIN = "usr/share/games/plugins/uci/vantorel.eng"
# The first line of every xboard engine-list file: the name and version of that file format,
# written as xboard's own engine-list files have it.
XBOARD_LIST_HEADER = "plugin spec 0.0"

# Every file of the package with its mode; directories are the parents of these, mode 0755.
FILES = {
    "usr/games/vantorel": 0o755,
    "usr/games/vantorel-perft": 0o755,
    "usr/games/vantorel-eval": 0o755,
    "usr/share/man/man6/vantorel.6.gz": 0o644,
    "usr/share/man/man6/vantorel-perft.6.gz": 0o644,
    "usr/share/man/man6/vantorel-eval.6.gz": 0o644,
    PLUGIN: 0o644,
    "usr/share/doc/vantorel/copyright": 0o644,
    "usr/share/doc/vantorel/changelog.gz": 0o644,
    "usr/share/doc/vantorel/examples/polyglot.ini": 0o644,
}

# Files shipped as they stand in the repository.
COPIES = {
    PLUGIN: "dist/vantorel.eng",
    "usr/share/doc/vantorel/copyright": "dist/copyright",
    "usr/share/doc/vantorel/examples/polyglot.ini": "dist/polyglot.ini",
}


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, check=True, **kwargs).stdout


def package_of(path):
    """The installed package owning a file, trying the paths a merged /usr gives it."""
    real = os.path.realpath(path)
    candidates = [path, real]
    for p in (path, real):
        if not p.startswith("/usr/"):
            candidates.append("/usr" + p)
    for candidate in candidates:
        found = subprocess.run(["dpkg", "-S", candidate], capture_output=True, text=True)
        if found.returncode == 0:
            return found.stdout.split(":")[0]
    return None


def plain_troff(text):
    """The words of a manual page source without font changes and escaped hyphens."""
    return re.sub(r"\\f[BIRP]", "", text).replace("\\-", "-")


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="vantorel-package-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)
        out = os.path.join(cls.tmp, "out")
        built = subprocess.run([CPACK, "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                                "-G", "DEB", "-B", out], capture_output=True, text=True)
        if built.returncode != 0:
            raise AssertionError("cpack failed:\n" + built.stdout + built.stderr)
        debs = [f for f in os.listdir(out) if re.fullmatch(r"vantorel_.*\.deb", f)]
        if len(debs) != 1:
            raise AssertionError(f"expected one vantorel_*.deb in {os.listdir(out)}")
        cls.deb = os.path.join(out, debs[0])
        cls.arch = run("dpkg", "--print-architecture").strip()
        with open(os.path.join(BUILD, "CPackConfig.cmake")) as f:
            cls.version = re.search(r'set\(CPACK_PACKAGE_VERSION "([^"]*)"\)', f.read()).group(1)
        cls.fields = {}
        for line in run("dpkg-deb", "--field", cls.deb).splitlines():
            if line and not line[0].isspace():
                key, _, value = line.partition(":")
                cls.fields[key] = value.strip()
        cls.description = run("dpkg-deb", "--field", cls.deb, "Description").splitlines()
        payload = subprocess.run(["dpkg-deb", "--fsys-tarfile", cls.deb], capture_output=True,
                                 check=True).stdout
        with tarfile.open(fileobj=io.BytesIO(payload)) as tar:
            cls.members = {m.name.removeprefix("./").rstrip("/"): m for m in tar.getmembers()}
        cls.members.pop("", None)  # the archive's root "./"
        if SYSTEM:
            cls.root = "/"
            env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
            cls.addClassCleanup(run, "apt-get", "purge", "-y", "vantorel", env=env)
            cls.installed_at = time.time()
            run("apt-get", "install", "-y", cls.deb, env=env)
        else:
            # Unpacked once for the checks that run the installed programs.
            cls.root = os.path.join(cls.tmp, "root")
            run("dpkg-deb", "-x", cls.deb, cls.root)

    def installed(self, path):
        return os.path.join(self.root, path)

    def test_file_name_and_control_fields(self):
        self.assertEqual(os.path.basename(self.deb), f"vantorel_{self.version}_{self.arch}.deb")
        for field, expected in [("Package", "vantorel"), ("Version", self.version),
                                ("Architecture", self.arch), ("Section", "games"),
                                ("Priority", "optional")]:
            with self.subTest(field):
                self.assertEqual(self.fields.get(field), expected)
        # The maintainer set when the build was configured, a name and an address.
        with open(os.path.join(BUILD, "CMakeCache.txt")) as f:
            maintainer = re.search(r"^VANTOREL_MAINTAINER:STRING=(.*)$", f.read(), re.M).group(1)
        self.assertEqual(self.fields.get("Maintainer"), maintainer)
        self.assertRegex(maintainer, r"^\S.* <[^<>@\s]+@[^<>@\s]+\.[^<>@\s]+>$")
        self.assertEqual(self.description[0], "UCI chess engine")
        for line in self.description[1:]:
            with self.subTest(line=line):
                # Continuation lines of the control file start with one blank and fit a terminal.
                self.assertRegex(line, r"^ \S")
                self.assertLessEqual(len(line), 80)

    def test_dependencies_are_the_packages_of_the_loaded_libraries(self):
        depends = {}
        for item in self.fields.get("Depends", "").split(","):
            match = re.fullmatch(r"\s*([a-z0-9.+-]+)(?:\s*\(([<>=]+)\s*([^)]+)\))?\s*", item)
            self.assertIsNotNone(match, f"unexpected Depends entry {item!r}")
            depends[match.group(1)] = (match.group(2), match.group(3))
        loaded = set()
        for path in FILES:
            if not path.startswith("usr/games/"):
                continue
            for line in run("ldd", self.installed(path)).splitlines():
                match = re.search(r"=> (/\S+)", line) or re.match(r"\s*(/\S+)", line)
                if match:
                    owner = package_of(match.group(1))
                    self.assertIsNotNone(owner, f"{path}: no package owns {match.group(1)}")
                    loaded.add(owner)
        self.assertEqual(set(depends), loaded)
        self.assertTrue({"libc6", "libstdc++6"} <= loaded)
        # apt-get install on this machine would find every dependency satisfied.
        for name, (relation, version) in depends.items():
            with self.subTest(name):
                have = run("dpkg-query", "-W", "-f=${Version}", name).strip()
                if relation:
                    ok = subprocess.run(["dpkg", "--compare-versions", have, relation, version])
                    self.assertEqual(ok.returncode, 0, f"{name} {have} is not {relation} {version}")

    def test_files_owners_and_permissions(self):
        files = {name: m for name, m in self.members.items() if not m.isdir()}
        self.assertEqual(set(files), set(FILES))
        dirs = {os.path.dirname(name) for name in FILES}
        for d in list(dirs):
            while d:
                dirs.add(d)
                d = os.path.dirname(d)
        self.assertEqual({name for name, m in self.members.items() if m.isdir()}, dirs)
        for name, member in self.members.items():
            with self.subTest(name):
                self.assertTrue(member.isdir() or member.isfile(), "neither file nor directory")
                self.assertEqual((member.uid, member.gid, member.uname, member.gname),
                                 (0, 0, "root", "root"))
                self.assertEqual(member.mode, 0o755 if member.isdir() else FILES[name])

    def test_dated_at_the_sources_not_at_the_build(self):
        # The time of the tree's last commit, as Debian's reproducible builds ask (the copies
        # outside git that tests/release_test.py builds fall back to the changelog's date).
        expected = os.environ.get("SOURCE_DATE_EPOCH")
        if expected is None:
            last = subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"], capture_output=True,
                                  text=True) if shutil.which("git") else None
            if not os.path.exists(os.path.join(SOURCE, ".git")) or not last or last.returncode != 0:
                self.skipTest("the tree is no git checkout of its own, or git cannot read it")
            expected = last.stdout.strip()
        for name, member in self.members.items():
            with self.subTest(name):
                self.assertEqual(int(member.mtime), int(expected))

    def test_shipped_files_are_the_repository_files_and_carry_no_build_paths(self):
        for installed, source in COPIES.items():
            with self.subTest(installed), open(self.installed(installed), "rb") as a, \
                    open(os.path.join(SOURCE, source), "rb") as b:
                self.assertEqual(a.read(), b.read())
        for name in FILES:
            with self.subTest(name), open(self.installed(name), "rb") as f:
                data = f.read()
                for tree in {BUILD, SOURCE}:
                    self.assertNotIn(tree.encode(), data)

    def test_licence_and_changelog(self):
        with open(self.installed("usr/share/doc/vantorel/copyright")) as f:
            copyright = f.read()
        # Machine-readable form: a header paragraph naming the format, then paragraphs for the
        # files and the licence, whose short name points at Debian's copy of the text.
        self.assertTrue(copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertRegex(copyright, r"(?m)^Files: \*\nCopyright: \d{4} \S.*\nLicense: GPL-3\+$")
        self.assertRegex(copyright, r"(?m)^License: GPL-3\+\n This program is free software")
        self.assertIn('"/usr/share/common-licenses/GPL-3"', copyright)
        with open(os.path.join(SOURCE, "COPYING")) as f:
            self.assertIn("GNU GENERAL PUBLIC LICENSE\n                       Version 3", f.read())
        # The changelog as it stands in the tree, compressed without a name or time stamp, and
        # its latest entry is the packaged version.
        with open(self.installed("usr/share/doc/vantorel/changelog.gz"), "rb") as f:
            packed = f.read()
        self.assertEqual(packed[3], 0, "gzip header holds a file name or other fields")
        self.assertEqual(packed[4:8], b"\0\0\0\0", "gzip header holds a time stamp")
        with open(os.path.join(SOURCE, "dist/changelog"), "rb") as f:
            self.assertEqual(gzip.decompress(packed), f.read())
        latest = gzip.decompress(packed).decode().splitlines()[0]
        self.assertRegex(latest, r"^vantorel \(" + re.escape(self.version) + r"\) \S+; urgency=\w+$")

    def test_xboard_plugin_runs_an_installed_program_in_uci_mode(self):
        # xboard reads the uci folder of its plugin directory and adds "<command> -fUCI" to its
        # engine list for each file: the format's version, the command, the variants played.
        with open(self.installed(PLUGIN)) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 3, lines)
        self.assertEqual(lines[0], XBOARD_LIST_HEADER)
        self.assertEqual(lines[2], "chess")
        # The command is a program of the package, found on a user's PATH as polyglot is.
        self.assertIn("usr/games/" + lines[1], FILES)
        # xboard takes the file only when it is newer than the user's saved settings: the
        # package dates it at installation, not at its build.
        if SYSTEM:
            self.assertGreaterEqual(os.stat(self.installed(PLUGIN)).st_mtime, int(self.installed_at))

    def test_lintian_finds_no_errors(self):
        lintian = find_program("lintian")
        if not lintian:
            self.skipTest("lintian is not installed (Debian: apt-get install lintian)")
        checked = subprocess.run([lintian, "--no-tag-display-limit", self.deb], capture_output=True,
                                 text=True, timeout=300)
        tags = [line for line in checked.stdout.splitlines() if re.match(r"[A-Z]: ", line)]
        for line in tags:
            if not line.startswith("E: "):
                print(line, file=sys.stderr)
        self.assertEqual([line for line in tags if line.startswith("E: ")], [],
                         checked.stdout + checked.stderr)
        self.assertIn(checked.returncode, (0, 1), checked.stderr)

    def test_packager_sets_the_maintainer_when_configuring(self):
        cases = [
            ("a name and an address", "Jane Packager <jane@example.net>", True),
            ("a name alone", "Orvendahl", False),
            ("an address alone", "<jane@example.net>", False),
            ("no domain", "Jane Packager <jane>", False),
        ]
        for name, maintainer, accepted in cases:
            with self.subTest(name):
                tree = tempfile.mkdtemp(dir=self.tmp)
                configured = subprocess.run(
                    [os.path.join(os.path.dirname(CPACK), "cmake"), "-S", SOURCE, "-B", tree, "-DBUILD_TESTING=OFF",
                     "-DVANTOREL_MAINTAINER=" + maintainer], capture_output=True, text=True, timeout=120)
                self.assertEqual(configured.returncode == 0, accepted, configured.stdout + configured.stderr)
                if accepted:
                    with open(os.path.join(tree, "CPackConfig.cmake")) as f:
                        self.assertIn(f'set(CPACK_DEBIAN_PACKAGE_MAINTAINER "{maintainer}")', f.read())
                else:
                    self.assertIn("VANTOREL_MAINTAINER", configured.stderr)

    def test_manual_documents_every_option_with_its_range(self):
        with gzip.open(self.installed("usr/share/man/man6/vantorel.6.gz"), "rt") as f:
            page = f.read()
        session = Session([self.installed("usr/games/vantorel")])
        self.addCleanup(session.kill)
        session.send("uci")
        lines = session.read_until(lambda line: line == "uciok")
        options = [re.fullmatch(r"option name (.+) type spin default (-?\d+) min (-?\d+) max (-?\d+)", line)
                   for line in lines if line.startswith("option ")]
        self.assertEqual(len(options), 4, lines)
        processors = {os.cpu_count(), len(os.sched_getaffinity(0))}
        for match in options:
            self.assertIsNotNone(match, lines)
            name, default, low, high = match.groups()
            with self.subTest(name):
                entry = re.search(r"^\.TP\n\.B " + re.escape(name) + r"\n(.*?)(?=^\.(?:TP|PP|SH))",
                                  page, re.M | re.S)
                self.assertIsNotNone(entry, f"no entry for {name} under OPTIONS")
                text = " ".join(plain_troff(entry.group(1)).split())
                self.assertIn(f"default {default}", text)
                ranges = [f"{low} to {high}"]
                if int(high) in processors:
                    ranges.append(f"{low} to the number of processors")
                self.assertTrue(any(r in text for r in ranges), f"{ranges} not in: {text}")
        session.send("quit")
        self.assertEqual(session.finish(), 0)
        text = " ".join(plain_troff(page).split())
        for mentioned in ["./engine/test_positions/WinAtChess.epd", "./games.fen",
                          "/usr/games/vantorel", "/usr/games/vantorel-perft", "/usr/games/vantorel-eval",
                          "/usr/share/games/plugins/uci/vantorel.eng",
                          "/usr/share/doc/vantorel/examples/polyglot.ini",
                          "/usr/share/doc/vantorel/copyright", ".SH COPYRIGHT",
                          ".SH EXIT STATUS", ".SH TOOLS", "vantorel bench", "vantorel tune",
                          "vantorel trace-tune"]:
            with self.subTest(mentioned):
                self.assertIn(mentioned, text)
        # The tools' pages point at the engine's page, which is there.
        for tool in ["vantorel-perft", "vantorel-eval"]:
            with self.subTest(tool), gzip.open(self.installed(f"usr/share/man/man6/{tool}.6.gz"), "rt") as f:
                self.assertEqual(f.read(), ".so man6/vantorel.6\n")
        groff = find_program("groff")
        if groff:
            lint = subprocess.run([groff, "-man", "-ww", "-z"], input=page, capture_output=True, text=True)
            self.assertEqual(lint.stderr, "")

    def test_installed_engine_plays_a_uci_session(self):
        perft = self.installed("usr/games/vantorel-perft")
        # Installed on the machine, the engine is started by name, as a GUI would.
        engine = "vantorel" if SYSTEM else self.installed("usr/games/vantorel")
        session = Session([engine], cwd=self.tmp)
        self.addCleanup(session.kill)
        self.assertEqual(session.read_until(lambda line: True), [f"Vantorel {self.version}"])
        session.send("uci")
        lines = session.read_until(lambda line: line == "uciok")
        self.assertEqual(lines[0], f"id name Vantorel {self.version}")
        for moves in [["e2e4"], ["e2e4", "e7e5", "g1f3"]]:
            with self.subTest(moves=moves):
                session.send("setoption name Hash value 16")
                session.send("isready")
                self.assertEqual(session.read_until(lambda line: True), ["readyok"])
                session.send("position startpos moves " + " ".join(moves))
                session.send("go depth 6")
                lines = session.read_until_prefix("bestmove ")
                self.assertTrue(all(line.startswith("info depth ") for line in lines[:-1]), lines)
                self.assertIn(lines[-1].split()[1], legal_moves(perft, "startpos", moves))
        session.send("quit")
        self.assertEqual(session.finish(), 0)

    def test_installed_bench_runs_from_any_directory(self):
        # The suite is built in: an empty working directory serves.
        bench = subprocess.run([self.installed("usr/games/vantorel"), "bench"], capture_output=True,
                               text=True, cwd=self.tmp, timeout=300)
        self.assertEqual(bench.returncode, 0, bench.stderr)
        self.assertRegex(bench.stdout, r"(?m)^Nodes\t:\t[1-9]\d*$")

    def test_installed_tools(self):
        cases = [
            ("perft counts the start position", ["vantorel-perft", "startpos", "3"], "", "8902\n"),
            ("perft lists the legal moves", ["vantorel-perft", "--divide", "8/8/8/8/8/2k5/8/K7 w - - 0 1", "1"],
             "", "a1b1 1\na1a2 1\n2\n"),
            ("eval reads FENs, marks the rest", ["vantorel-eval"],
             "rnbqkbnr/pppppppp/8/8/8/8/PPPPPPPP/RNBQKBNR w KQkq - 0 1;1/2-1/2\nnot a position\n", None),
        ]
        for name, (tool, *args), stdin, expected in cases:
            with self.subTest(name):
                out = subprocess.run([self.installed("usr/games/" + tool), *args], input=stdin,
                                     capture_output=True, text=True, timeout=60)
                self.assertEqual(out.returncode, 0, out.stderr)
                if expected is not None:
                    self.assertEqual(out.stdout, expected)
                else:
                    self.assertRegex(out.stdout, r"^-?\d+\ninvalid\n$")

    def test_apt_installed_it_on_the_machine(self):
        if not SYSTEM:
            self.skipTest("installing on the machine itself is for CI (--system)")
        self.assertEqual(find_program("vantorel"), "/usr/games/vantorel")
        listed = set(run("dpkg-query", "-L", "vantorel").split())
        self.assertTrue({"/" + name for name in FILES} <= listed)

    def test_installed_engine_plays_through_polyglot_with_the_shipped_configuration(self):
        if not SYSTEM:
            self.skipTest("the build's engine plays through polyglot in Polyglot.XboardGames")
        games = subprocess.run([sys.executable, os.path.join(SOURCE, "tests/polyglot_test.py"),
                                "/usr/share/doc/vantorel/examples/polyglot.ini", "/usr/games/vantorel-perft"],
                               capture_output=True, text=True, timeout=300)
        if games.returncode == 77:
            self.skipTest(games.stdout.strip())
        self.assertEqual(games.returncode, 0, games.stdout + games.stderr)

    def test_dpkg_installs_and_removes_it_in_an_empty_root(self):
        if SYSTEM:
            self.skipTest("the package is installed on the machine itself")
        if os.geteuid() != 0:
            self.skipTest("dpkg --root needs root; the unpacked package is checked above")
        root = os.path.join(self.tmp, "dpkg-root")
        for d in ["info", "updates", "triggers"]:
            os.makedirs(os.path.join(root, "var/lib/dpkg", d))
        open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
        # The empty root has none of the dependencies (the host's are checked above) and no
        # shell: the maintainer script runs outside it, told the root in DPKG_ROOT.
        before = time.time()
        run("dpkg", "--root=" + root, "--force-depends", "--force-script-chrootless", "-i", self.deb)
        status = run("dpkg-query", "--root=" + root, "-W", "-f=${Status} ${Version}", "vantorel")
        self.assertEqual(status, f"install ok installed {self.version}")
        listed = {p.lstrip("/") for p in run("dpkg-query", "--root=" + root, "-L", "vantorel").split()}
        self.assertTrue(set(FILES) <= listed)
        for name, mode in FILES.items():
            with self.subTest(name):
                self.assertEqual(os.stat(os.path.join(root, name)).st_mode & 0o7777, mode)
        # Dated at installation, so that xboard sees a new engine (see the xboard plugin test).
        self.assertGreaterEqual(os.stat(os.path.join(root, PLUGIN)).st_mtime, int(before))
        run("dpkg", "--root=" + root, "--purge", "vantorel")
        left = [os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs
                if not os.path.relpath(d, root).startswith("var/lib/dpkg")]
        self.assertEqual(left, [])


if __name__ == "__main__":
    missing = [tool for tool in ["dpkg", "dpkg-deb", "dpkg-shlibdeps", "file", "ldd"]
               if not find_program(tool)]
    if missing:
        skip("the package needs " + ", ".join(missing) + " (Debian: apt-get install dpkg-dev file)")
    unittest.main(argv=sys.argv[:1], verbosity=2)
