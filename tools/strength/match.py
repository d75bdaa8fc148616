#!/usr/bin/env python3
"""Plays a match between two builds of the engine, or one and another UCI engine, through fastchess.

    tools/strength/match.py NEW OLD [options]

NEW and OLD are each a git commit (anything `git rev-parse` takes, e.g. HEAD, main, a1b2c3d),
"worktree" for the work tree as it stands (uncommitted changes included), or the path of an
engine executable (e.g. /usr/games/toga2). Commits and the work tree are built outside the work
tree, in --build-dir (default /tmp/vantorel-match), from `git archive` / a copy of the tracked
files, as release builds of the engine.

The games are played by the tournament manager fastchess (Disservin's fastchess, its source on
GitHub), found at --fastchess, else on the PATH, else at ../shared/tools/fastchess beside the
repository; where it is missing the script says so and exits with status 2. Every opening of
--openings is played twice with colours reversed, in an order shuffled by --seed. With --sprt
(the default: elo0=0 elo1=5 alpha=0.05 beta=0.05, logistic Elo) the match stops as soon as the
test decides; with --games N it plays N games (N/2 pairs). Every game goes to --pgn; at the end
the script prints the score, the Elo difference with its 95 % error and the SPRT's verdict,
counted from that PGN by tools/strength/pgn_tally.py.

Examples:
    tools/strength/match.py worktree HEAD --tc 5+0.05 --concurrency 6
    tools/strength/match.py HEAD /usr/games/toga2 --tc 10+0.1 --games 400 --concurrency 6
"""
import argparse
import fcntl
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pgn_tally  # noqa: E402

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHARED = os.path.normpath(os.path.join(REPO, "..", "shared"))


# ---------------------------------------------------------------- building

def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def build(which, build_dir, jobs):
    """Directory holding vantorel built from a commit or the work tree, and its label.

    Matches run at the same time may need the same build: each build holds a lock on its
    directory, and the second match waits for it and takes the finished build."""
    os.makedirs(build_dir, exist_ok=True)
    key = "worktree" if which == "worktree" else subprocess.run(
        ["git", "-C", REPO, "rev-parse", "--verify", which + "^{commit}"], check=True, capture_output=True,
        text=True).stdout.strip()
    with open(os.path.join(build_dir, key + ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        return build_locked(which, key, build_dir, jobs)


def build_locked(which, sha, build_dir, jobs):
    if which == "worktree":
        files = subprocess.run(["git", "-C", REPO, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                               check=True, capture_output=True).stdout.split(b"\0")
        digest = subprocess.run(["git", "-C", REPO, "stash", "create"], check=True, capture_output=True,
                                text=True).stdout.strip() or subprocess.run(
            ["git", "-C", REPO, "rev-parse", "HEAD"], check=True, capture_output=True, text=True).stdout.strip()
        target = os.path.join(build_dir, "worktree")
        shutil.rmtree(target, ignore_errors=True)
        source = os.path.join(target, "src")
        for name in files:
            if not name:
                continue
            path = name.decode()
            if not os.path.isfile(os.path.join(REPO, path)):
                continue
            os.makedirs(os.path.dirname(os.path.join(source, path)), exist_ok=True)
            shutil.copy2(os.path.join(REPO, path), os.path.join(source, path))
        label = f"worktree ({digest[:10]})"
    else:
        target = os.path.join(build_dir, sha)
        source = os.path.join(target, "src")
        label = f"{which} ({sha[:10]})"
        if os.path.isfile(os.path.join(target, "build", "vantorel")) and os.path.isfile(os.path.join(target, "built")):
            return os.path.join(target, "build"), label
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(source)
        archive = subprocess.Popen(["git", "-C", REPO, "archive", sha], stdout=subprocess.PIPE)
        run(["tar", "-x", "-C", source], stdin=archive.stdout)
        if archive.wait():
            raise SystemExit(f"git archive {sha} failed")
    out = os.path.join(target, "build")
    print(f"building {label} in {out}", flush=True)
    run(["cmake", "-S", source, "-B", out, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF"],
        stdout=subprocess.DEVNULL)
    run(["cmake", "--build", out, "-j", str(jobs), "--target", "vantorel"], stdout=subprocess.DEVNULL)
    open(os.path.join(target, "built"), "w").close()  # a build cut short is made again next time
    return out, label


def resolve(which, build_dir, jobs):
    """(command, label) of an engine named by commit, "worktree" or path."""
    if which != "worktree" and os.path.isfile(which) and os.access(which, os.X_OK):
        return os.path.abspath(which), os.path.basename(which)
    out, label = build(which, build_dir, jobs)
    return os.path.join(out, "vantorel"), label


# ---------------------------------------------------------------- fastchess

FASTCHESS_SOURCE = ("fastchess is Disservin's tournament manager for UCI engines; its source is on GitHub "
                    "(github.com/Disservin/fastchess). Build it there with `make`, then put the `fastchess` "
                    "it makes on the PATH or in ../shared/tools/ beside this repository, or name it with "
                    "--fastchess PATH.")


def find_fastchess(given):
    """The path of a fastchess that runs here; exits with status 2, saying why, when there is none."""
    if given:
        candidates = [given]
    else:
        on_path = shutil.which("fastchess")
        candidates = ([on_path] if on_path else []) + [os.path.join(SHARED, "tools", "fastchess")]
    problems = []
    for path in candidates:
        if not os.path.isfile(path):
            continue
        try:
            done = subprocess.run([path, "-version"], capture_output=True, timeout=30)
        except (OSError, subprocess.TimeoutExpired) as err:
            problems.append(f"{path} cannot be started: {err}")
            continue
        if 0 <= done.returncode < 128:
            return path
        signal = -done.returncode if done.returncode < 0 else done.returncode - 128
        problems.append(f"{path} does not run on this machine (killed by signal {signal}"
                        f"{', illegal instruction: built for another processor' if signal == 4 else ''})")
    if not problems:
        where = f"not at {given}" if given else f"not on the PATH and not at {candidates[-1]}"
        problems.append(f"the tournament manager fastchess was not found: {where}")
    print("match.py: no games played: " + "; ".join(problems) + ".\n" + FASTCHESS_SOURCE, file=sys.stderr)
    raise SystemExit(2)


def play(args, fastchess, new, old, sprt):
    cmd = [fastchess,
           "-engine", f"cmd={new[0]}", f"name={new[1]}",
           "-engine", f"cmd={old[0]}", f"name={old[1]}",
           "-each", "proto=uci", f"tc={args.tc}", f"option.Hash={args.hash}",
           "-openings", f"file={args.openings}", "format=epd", "order=random", "-repeat", "-srand", str(args.seed),
           "-rounds", str(args.games // 2 if args.games else 100000), "-concurrency", str(args.concurrency),
           "-resign", "movecount=4", "score=1000", "-draw", "movenumber=40", "movecount=8", "score=10",
           "-pgnout", f"file={args.pgn}", "append=false"]
    if sprt:
        cmd += ["-sprt", f"elo0={sprt['elo0']:g}", f"elo1={sprt['elo1']:g}", f"alpha={sprt['alpha']:g}",
                f"beta={sprt['beta']:g}", "model=logistic"]
    print(" ".join(cmd), flush=True)
    child = subprocess.Popen(cmd)
    while True:
        try:
            return child.wait()
        except KeyboardInterrupt:
            # Ctrl-C reaches the tournament manager too: let it stop and write its games.
            print("interrupted: waiting for fastchess to stop", flush=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("new")
    ap.add_argument("old")
    ap.add_argument("--tc", default="10+0.1", help="time control as fastchess takes it: base+increment in seconds")
    ap.add_argument("--games", type=int, default=0, help="a fixed number of games (even) in place of the SPRT")
    ap.add_argument("--sprt", default="elo0=0 elo1=5 alpha=0.05 beta=0.05")
    ap.add_argument("--concurrency", type=int, default=4)
    ap.add_argument("--hash", type=int, default=64)
    ap.add_argument("--openings", default=os.path.join(SHARED, "data", "openings.epd"))
    ap.add_argument("--fastchess", help="the tournament manager (default: on the PATH, else ../shared/tools/)")
    ap.add_argument("--build-dir", default="/tmp/vantorel-match")
    ap.add_argument("--jobs", type=int, default=8, help="build jobs")
    ap.add_argument("--pgn", default="match.pgn", help="receives every game (written anew)")
    ap.add_argument("--seed", type=int, default=1, help="order of the openings")
    args = ap.parse_args()
    if args.games % 2:
        raise SystemExit("--games must be even: each opening is played twice with colours reversed")
    sprt = None if args.games else pgn_tally.parse_sprt(args.sprt)
    fastchess = find_fastchess(args.fastchess)
    if not os.path.isfile(args.openings):
        raise SystemExit(f"openings file not found: {args.openings} (name one with --openings)")
    args.openings = os.path.abspath(args.openings)

    new = resolve(args.new, args.build_dir, args.jobs)
    old = resolve(args.old, args.build_dir, args.jobs)
    if new[1] == old[1]:
        new, old = (new[0], "new " + new[1]), (old[0], "old " + old[1])
    print(f"NEW {new[1]}: {new[0]}\nOLD {old[1]}: {old[0]}\ntc {args.tc}, "
          f"{'%d games' % args.games if args.games else 'SPRT ' + args.sprt}, concurrency {args.concurrency}, "
          f"fastchess {fastchess}", flush=True)
    status = play(args, fastchess, new, old, sprt)
    if os.path.isfile(args.pgn):
        text, _ = pgn_tally.report(pgn_tally.tally_files(new[1], [args.pgn]), sprt, new[1], old[1])
        print(f"\nfrom {args.pgn}:\n{text}", flush=True)
    if status:
        print(f"fastchess ended with status {status}", file=sys.stderr)
    return status


if __name__ == "__main__":
    sys.exit(main())
