#!/usr/bin/env python3
"""Kill-point sweep of ZarniDCD's trading-day writes.

Each point is one fresh installation on the simulated market (soak.py's). The
unit runs under strace, which kills it with SIGKILL at the N-th write of one
phase's file (syscall injection: -e inject=pwrite64:signal=KILL:when=N):

  init    the full initialisation's writes of mavtran.kdt's empty pages and
          of the other real-time files (every pwrite under the real-time dir)
  quote   writes of mavnow.kdt during trading
  ticks   writes of mavtran.kdt during trading (records, counts, new pages)
  flush   the minute flush's writes of mavhisn.kdt and mavhisn2.kdt

Then the unit is started again without strace, trades for a moment and is
stopped with SIGTERM. A point is damaged when `zarnidump check` reports a
finding, or the tick file holds a tick the driver never pushed (its push
record), a tick twice, or a row whose last tick disagrees with its quote.

  killpoints.py --bin build/release/bin                 every phase, default points
  killpoints.py --bin DIR --phase init --points 1-40    one phase, points 1 to 40
  killpoints.py --bin DIR --short                       the test run's few points
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from collections import Counter

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402

# The file(s) whose writes count, and the first write to count from (the
# writes before it belong to the start: the quote and tick files are laid
# out by the initialisation first).
PHASES = {
    "init": {"files": ["mavinfo.kdt", "mavnow.kdt", "mavnowex.kdt", "mavhisn.kdt",
                       "mavhisn2.kdt", "mavtl.kdt", "mavtran.kdt"], "points": range(1, 24)},
    "quote": {"files": ["mavnow.kdt"], "points": range(2, 40, 3)},
    "ticks": {"files": ["mavtran.kdt"], "points": range(17, 80, 5)},
    "flush": {"files": ["mavhisn.kdt", "mavhisn2.kdt"], "points": range(3, 9)},
}
SHORT = {"init": [2, 9, 15], "quote": [5], "ticks": [20, 40], "flush": [3]}


class Args:
    speed = 300.0
    rate = 2000


def run_point(bindir, zarnidump, workdir, phase, point, seed):
    root = tempfile.mkdtemp(prefix="kp-%s-%03d-" % (phase, point), dir=workdir)
    inst = soak.Installation(root, bindir, Args(), seed)
    os.makedirs(inst.realtime, exist_ok=True)
    paths = [os.path.join(inst.realtime, name) for name in PHASES[phase]["files"]]
    env = dict(os.environ)
    env["ZARNI_LOG_FILE"] = inst.log
    env["ZARNI_LOG_LEVEL"] = "INFO"
    env["ZARNI_CONSOLE"] = os.path.join(inst.app, "zarnidcd.sock")
    env.pop("ZARNISIM_INI", None)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    cmd = ["strace", "-f", "-qq", "-o", "/dev/null"]
    for p in paths:
        cmd += ["-P", p]
    cmd += ["-e", "trace=pwrite64,write", "-e",
            "inject=pwrite64,write:signal=KILL:when=%d" % point,
            os.path.join(inst.app, "zarnidcd"), "test"]
    proc = subprocess.Popen(cmd, cwd=inst.app, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    try:
        proc.wait(timeout=40)
        killed = True
    except subprocess.TimeoutExpired:
        # The point lies beyond the writes of the phase in this run.
        killed = False
    try:
        os.killpg(proc.pid, signal.SIGKILL)  # strace and the unit it started
    except ProcessLookupError:
        pass
    proc.wait()

    inst.start()
    result = {"phase": phase, "point": point, "killed": killed, "problems": []}
    if not inst.wait_for(soak.LINE_INIT_END, 40):
        result["problems"].append("no initialisation after the restart")
    else:
        time.sleep(1.5)  # trades on the repaired files
    if inst.stop() is None:
        result["problems"].append("no stop on SIGTERM")

    proc = subprocess.run([zarnidump, "check", inst.data], capture_output=True, text=True)
    if proc.returncode != 0:
        result["problems"] += [l for l in proc.stdout.splitlines() if l][:5]
    pushed, _ = soak.read_push_log(inst.push_log)
    chains, chain_problems = soak.read_chains(os.path.join(inst.realtime, "mavtran.kdt"), 16)
    result["problems"] += chain_problems
    quotes = soak.read_quotes(os.path.join(inst.realtime, "mavnow.kdt"))
    for row, ticks in chains.items():
        seen = Counter((p, v) for p, v, _ in ticks)
        for (p, v), n in seen.items():
            if n > 1:
                result["problems"].append("row %d: tick (%d, %d) %d times" % (row, p, v, n))
            if (p, v) not in pushed[row]:
                result["problems"].append("row %d: tick (%d, %d) never pushed" % (row, p, v))
        code, last, volume = quotes.get(row, ("", 0, 0))
        tail = (ticks[-1][0], ticks[-1][1]) if ticks else (0, 0)
        if volume > 0 and (last, volume) != tail:
            result["problems"].append("row %d: quote (%d, %d), last tick %s" % (row, last,
                                                                              volume, tail))
    result["damaged"] = bool(result["problems"])
    if not result["damaged"]:
        shutil.rmtree(root, ignore_errors=True)
    else:
        result["root"] = root
    return result


def parse_points(text):
    first, _, last = text.partition("-")
    return range(int(first), int(last or first) + 1)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", required=True, help="directory of zarnidcd, its libraries, zarnidump")
    ap.add_argument("--phase", action="append", choices=sorted(PHASES))
    ap.add_argument("--points", default=None, help="N or N-M (default: the phase's own)")
    ap.add_argument("--short", action="store_true", help="the few points of the test run")
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    if shutil.which("strace") is None:
        print("killpoints: strace is not installed")
        return 1
    bindir = os.path.abspath(args.bin)
    zarnidump = os.path.join(bindir, "zarnidump")
    workdir = args.work or tempfile.mkdtemp(prefix="zarni-killpoints-")
    phases = args.phase or list(PHASES)
    totals = {}
    damaged = 0
    seed = 1
    for phase in phases:
        if args.points:
            points = parse_points(args.points)
        elif args.short:
            points = SHORT[phase]
        else:
            points = PHASES[phase]["points"]
        tried = killed = 0
        for point in points:
            seed += 1
            r = run_point(bindir, zarnidump, workdir, phase, point, seed)
            tried += 1
            killed += r["killed"]
            status = "damaged" if r["damaged"] else "ok"
            print("%-6s point %3d: %s%s" % (phase, point, "killed, " if r["killed"] else
                                            "not reached, ", status), flush=True)
            for p in r["problems"][:8]:
                print("    " + p)
            if r["damaged"]:
                damaged += 1
                print("    kept: " + r["root"])
        totals[phase] = (tried, killed)
    for phase, (tried, killed) in totals.items():
        print("%-6s %d points tried, %d killed the unit" % (phase, tried, killed))
    print("damaged: %d" % damaged)
    if not args.work and damaged == 0:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if damaged else 0


if __name__ == "__main__":
    sys.exit(main())
