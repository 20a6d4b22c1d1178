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
  page    a tick page filling: the unit trades until one row's page holds
          1000 ticks (no successor yet) and is stopped there with SIGKILL;
          each point then restarts that state under strace, killed at the
          N-th write of mavtran.kdt, so the points sweep the new page's write
          and its link (a point that left a page no chain reaches is counted)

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
import struct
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
    "page": {"files": ["mavtran.kdt"], "points": range(1, 61)},
}
SHORT = {"init": [2, 9, 15], "quote": [5], "ticks": [20, 40], "flush": [3], "page": [1]}
PAGE = soak.PAGE
ROWS = 16

# Everything started here, for the clean-up on SIGINT/SIGTERM.
LIVE = {"groups": set(), "installations": [], "dirs": []}


class Args:
    speed = 300.0
    rate = 2000


class FastArgs:
    # Enough updates that a row's first page fills within seconds.
    speed = 300.0
    rate = 20000


def cleanup(signum, _frame):
    for pgid in list(LIVE["groups"]):
        try:
            os.killpg(pgid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    for inst in LIVE["installations"]:
        if inst.proc is not None and inst.proc.poll() is None:
            inst.proc.kill()
            inst.proc.wait()
    for d in LIVE["dirs"]:
        shutil.rmtree(d, ignore_errors=True)
    print("killpoints: stopped by signal %d, processes and temporary files removed" % signum,
          flush=True)
    os._exit(128 + signum)


def unreached_pages(path):
    """Pages after the first rows that no chain reaches and that hold something."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    pages = len(data) // PAGE
    reached = [False] * pages
    for row in range(min(ROWS, pages)):
        at = row * PAGE
        while at // PAGE < pages and not reached[at // PAGE]:
            reached[at // PAGE] = True
            _, nxt = struct.unpack_from("<HI", data, at)
            if nxt == soak.NO_NEXT or nxt % PAGE:
                break
            at = nxt
    free = b"\0\0\xff\xff\xff\xff" + b"\0" * (PAGE - 6)
    return [p * PAGE for p in range(ROWS, pages)
            if not reached[p] and data[p * PAGE:(p + 1) * PAGE] != free]


def full_page_row(path):
    """A row whose current page holds 1000 ticks and links nowhere, or None."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    pages = len(data) // PAGE
    for row in range(min(ROWS, pages)):
        at, guard = row * PAGE, 0
        while guard < pages:
            count, nxt = struct.unpack_from("<HI", data, at)
            if nxt == soak.NO_NEXT or nxt % PAGE or nxt + PAGE > len(data):
                break
            at, guard = nxt, guard + 1
        count, nxt = struct.unpack_from("<HI", data, at)
        if count == soak.TICKS_PER_PAGE and nxt == soak.NO_NEXT:
            return row
    return None


def prepare_full_page(bindir, workdir, seed):
    """A day stopped (SIGKILL) while one row's page is full and not yet linked
    on: its root, or None when no such moment was caught."""
    root = tempfile.mkdtemp(prefix="kp-page-template-", dir=workdir)
    inst = soak.Installation(root, bindir, FastArgs(), seed)
    LIVE["installations"].append(inst)
    inst.start()
    tran = os.path.join(inst.realtime, "mavtran.kdt")
    caught = None
    if inst.wait_for(soak.LINE_INIT_END, 40):
        end = time.time() + 60
        while time.time() < end and inst.proc.poll() is None:
            caught = full_page_row(tran)
            if caught is not None:
                inst.proc.send_signal(signal.SIGSTOP)
                caught = full_page_row(tran)
                inst.kill()
                break
            time.sleep(0.001)
    if inst.proc.poll() is None:
        inst.kill()
    if caught is None:
        shutil.rmtree(root, ignore_errors=True)
        return None
    return inst


def run_point(bindir, zarnidump, workdir, phase, point, seed, template=None):
    root = tempfile.mkdtemp(prefix="kp-%s-%03d-" % (phase, point), dir=workdir)
    inst = soak.Installation(root, bindir, FastArgs() if template else Args(), seed)
    LIVE["installations"].append(inst)
    if template is not None:
        # The template's day: its files, the simulator's state and push record.
        shutil.rmtree(inst.data)
        shutil.copytree(template.data, inst.data, symlinks=True)
        for name in ("state_file", "push_log"):
            if os.path.exists(getattr(template, name)):
                shutil.copy2(getattr(template, name), getattr(inst, name))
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
    LIVE["groups"].add(proc.pid)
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
    LIVE["groups"].discard(proc.pid)
    unlinked = bool(unreached_pages(os.path.join(inst.realtime, "mavtran.kdt")))

    inst.start()
    result = {"phase": phase, "point": point, "killed": killed, "unlinked": unlinked,
              "problems": []}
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
    for offset in unreached_pages(os.path.join(inst.realtime, "mavtran.kdt")):
        result["problems"].append("page %d reached by no chain after the restart" % offset)
    result["damaged"] = bool(result["problems"])
    LIVE["installations"].remove(inst)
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
    ap.add_argument("--seed", type=int, default=1, help="first seed (ports follow it)")
    args = ap.parse_args()
    signal.signal(signal.SIGINT, cleanup)
    signal.signal(signal.SIGTERM, cleanup)
    if shutil.which("strace") is None:
        print("killpoints: strace is not installed")
        return 1
    bindir = os.path.abspath(args.bin)
    zarnidump = os.path.join(bindir, "zarnidump")
    workdir = args.work or tempfile.mkdtemp(prefix="zarni-killpoints-")
    if not args.work:
        LIVE["dirs"].append(workdir)
    phases = args.phase or list(PHASES)
    totals = {}
    damaged = 0
    seed = args.seed
    for phase in phases:
        template = None
        if phase == "page":
            # The moment is caught by polling the file, which a busy machine
            # can miss: a few tries, each on a day of its own. A day where it
            # is never caught is no damage; the phase is then not tried.
            for _ in range(5):
                seed += 1
                template = prepare_full_page(bindir, workdir, seed)
                if template is not None:
                    break
            if template is None:
                print("page   no moment with a full page caught in 5 days: the phase is not tried")
                totals[phase] = (0, 0, 0)
                continue
            LIVE["installations"].remove(template)
        if args.points:
            points = parse_points(args.points)
        elif args.short:
            points = SHORT[phase]
        else:
            points = PHASES[phase]["points"]
        tried = killed = unlinked = 0
        for point in points:
            seed += 1
            r = run_point(bindir, zarnidump, workdir, phase, point, seed, template)
            tried += 1
            killed += r["killed"]
            unlinked += r["unlinked"]
            status = "damaged" if r["damaged"] else "ok"
            print("%-6s point %3d: %s%s%s" % (phase, point, "killed, " if r["killed"] else
                                              "not reached, ",
                                              "a page left unlinked, " if r["unlinked"] else "",
                                              status), flush=True)
            for p in r["problems"][:8]:
                print("    " + p)
            if r["damaged"]:
                damaged += 1
                print("    kept: " + r["root"])
        totals[phase] = (tried, killed, unlinked)
        if template is not None:
            shutil.rmtree(template.root, ignore_errors=True)
    for phase, (tried, killed, unlinked) in totals.items():
        print("%-6s %d points tried, %d killed the unit, %d left a page no chain reaches" %
              (phase, tried, killed, unlinked))
    print("damaged: %d" % damaged)
    if not args.work and damaged == 0:
        shutil.rmtree(workdir, ignore_errors=True)
    return 1 if damaged else 0


if __name__ == "__main__":
    sys.exit(main())
