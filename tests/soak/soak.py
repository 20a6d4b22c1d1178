#!/usr/bin/env python3
"""Crash soak of ZarniDCD on the simulated market.

Each trial is one simulated trading day in a fresh temporary installation: the
real zarnidcd with libzarnisim.so at a high market speed. During the day the
unit is killed with SIGKILL at chosen moments and started again at once:

  init   while the day's initialisation runs (after "转码开始初始化")
  flush  just after a local-clock minute boundary, when the minute flush runs
  mid    at a random moment of the trading day
  close  inside the close-of-day job (after "开始收盘作业")

The driver continues its market across the restarts (StateFile) and records
every quote it pushed (PushLog) before the unit sees it. Right after each kill
the tick and quote files are read as the kill left them. After the day's close
job has finished, the unit is stopped with SIGTERM and the trial is checked:

  damaged files   `zarnidump check DATA_ROOT` reports findings
  lost ticks      a tick that was in mavtran.kdt at a kill is no longer there,
                  or a trade that was in mavnow.kdt at a kill never got its tick
  duplicated      a tick twice in a row's chain (same volume)
  foreign         a tick that the driver never pushed (e.g. an all-zero record)
  out of order    volumes going back along a chain
  quote/tick      at the end a row's quote record and its last tick disagree
  history         a traded instrument lacks the day's bar in day/, or a whole
                  day block (270 bars) in 1mn/ or (54 bars) in min/, or the day
                  bar's volume differs from the day's volume
  stale backup    the day backup's mavtra.kdt/mavnow.kdt differ from the final
                  real-time files

Ticks pushed but still in the unit's queue at a kill are legitimately absent:
only what reached the files is held to account.
"""

import argparse
import json
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from collections import Counter, defaultdict

PAGE = 28006
TICKS_PER_PAGE = 1000
NO_NEXT = 0xFFFFFFFF
TICK = struct.Struct("<HiIfiiIH")
QUOTE_LAST_VOLUME = struct.Struct("<iI")  # lastPrice at 31, volume at 35
BAR = struct.Struct("<IiiiiiIiII")

SESSIONS = ((9 * 3600 + 15 * 60, 11 * 3600 + 30 * 60), (13 * 3600, 15 * 3600 + 15 * 60))
BREAK = (SESSIONS[0][1], SESSIONS[1][0])

LINE_INIT_START = "转码开始初始化"
LINE_INIT_END = "初始化流程结束"
LINE_CLOSE_START = "开始收盘作业..."
LINE_CLOSE_END = "收盘作业结束..."
LINE_CLOSE_FLOW_END = "收盘作业流程结束"


def decode_count(w):
    return (w & 0x7FFFFFFF) * 100 if w & 0x80000000 else w


def hhmmss(second):
    second = max(0, min(86399, int(second)))
    return "%02d:%02d:%02d" % (second // 3600, second % 3600 // 60, second % 60)


# ---------------------------------------------------------------- files


def read_chains(path, rows):
    """Each row's ticks as (price, volume, slot) in chain order, and problems."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return {}, ["mavtran.kdt missing"]
    pages = len(data) // PAGE
    chains, problems = {}, []
    for row in range(min(rows, pages)):
        ticks, offset, seen = [], row * PAGE, set()
        while True:
            if offset in seen:
                problems.append("row %d: loop at page %d" % (row, offset // PAGE))
                break
            seen.add(offset)
            count, nxt = struct.unpack_from("<HI", data, offset)
            for i in range(min(count, TICKS_PER_PAGE)):
                slot, price, volume, _, _, _, _, _ = TICK.unpack_from(data, offset + 6 + 28 * i)
                ticks.append((price, decode_count(volume), slot))
            if nxt == NO_NEXT:
                break
            if nxt % PAGE or nxt + PAGE > len(data):
                if nxt != len(data) - len(data) % PAGE:
                    problems.append("row %d: bad link %d" % (row, nxt))
                break
            offset = nxt
        chains[row] = ticks
    return chains, problems


def read_quotes(path):
    """Each row's (code, last price, volume) from mavnow.kdt."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return {}
    out = {}
    for row in range(len(data) // 128):
        rec = data[row * 128:(row + 1) * 128]
        code = rec[1:7].rstrip(b"\0").decode("ascii", "replace")
        last, volume = QUOTE_LAST_VOLUME.unpack_from(rec, 31)
        out[row] = (code, last, decode_count(volume))
    return out


def read_push_log(path):
    """Per row, the set of (last, volume) the driver pushed."""
    pushed = defaultdict(set)
    lines = 0
    try:
        with open(path, "r", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("#") or not line.endswith("\n"):
                    continue
                parts = line.split()
                if len(parts) != 6:
                    continue
                _, _, row, last, volume, _ = parts
                pushed[int(row)].add((int(last), int(volume)))
                lines += 1
    except OSError:
        pass
    return pushed, lines


def bar_date(t):
    return (t >> 20) * 10000 + ((t >> 16) & 0xF) * 100 + ((t >> 11) & 0x1F)


def read_bars(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    return [BAR.unpack_from(data, i) for i in range(0, len(data) - len(data) % 40, 40)]


# ---------------------------------------------------------------- the unit


class Installation:
    """A temporary installation: app directory with the binaries, data root."""

    def __init__(self, root, bindir, args, trial_seed):
        self.root = root
        self.app = os.path.join(root, "app")
        self.data = os.path.join(root, "data")
        self.log = os.path.join(root, "zarnidcd.log")
        self.push_log = os.path.join(root, "pushed.txt")
        self.state_file = os.path.join(root, "simstate.txt")
        self.realtime = os.path.join(self.data, "sysdata", "realtime", "zarni")
        os.makedirs(self.app)
        for sub in ("system/cfg", "sysdata/realtime"):
            os.makedirs(os.path.join(self.data, sub))
        for name in ("zarnidcd", "libServiceInterActiveDll.so", "libzarnisim.so"):
            shutil.copy2(os.path.join(bindir, name), os.path.join(self.app, name))
        with open(os.path.join(self.data, "system/cfg/subnets.ini"), "w") as f:
            f.write("[SUBNETS]\n127.0.0.1\n")
        with open(os.path.join(self.data, "system/cfg/Holiday.ini"), "w") as f:
            f.write("; no holidays\n")
        with open(os.path.join(self.data, "sysdata/realtime/dcdinfo.dat"), "wb") as f:
            f.write(b"\0" * 16 + struct.pack(">H", 47000 + trial_seed % 1000) + b"\0" * 46)

        now = time.time()
        self.t0 = now
        # 09:14 to the close at 15:15, plus the margin before the unit's close.
        self.day_seconds = (15 * 3600 + 15 * 60 - (9 * 3600 + 14 * 60)) / args.speed
        self.market_close_at = now + self.day_seconds
        self.close_at = self.market_close_at + 3
        close_time = time.strftime("%H%M%S", time.localtime(self.close_at))
        open_time = time.strftime("%H%M%S", time.localtime(now))
        self.date = int(time.strftime("%Y%m%d", time.localtime(self.close_at)))
        with open(os.path.join(self.app, "zarnidcd.ini"), "w") as f:
            f.write(
                "[DriverConfig]\nDriverMode = 0\nDriverPath = %s/libzarnisim.so\n"
                "[MarketConfig]\nOpenTime = %d\nCloseTime = %d\nkeep1mindays = 5\n"
                "keep5mindays = 30\nmaxbackupfiledays = 10\nNoCheckLocalDate = false\n"
                "[KovoConfig]\nKovoPath = %s\n[BroadCastConfig]\nSendIpxFlag = false\n"
                "sendinitpkg = 1\n[TLData]\nUseTLData = false\n"
                % (self.app, int(open_time), int(close_time), self.data))
        with open(os.path.join(self.app, "zarnisim.ini"), "w") as f:
            f.write(
                "[Sim]\nMarket = index\nSeed = %d\nStartTime = 091400\nSpeed = %g\n"
                "TotalRate = %d\nStateFile = %s\nPushLog = %s\n"
                % (trial_seed, args.speed, args.rate, self.state_file, self.push_log))
        self.proc = None
        self.log_offset = 0
        self._read, self._text = b"", ""
        self.started_at = 0.0

    def start(self):
        env = dict(os.environ)
        env["ZARNI_LOG_FILE"] = self.log
        env["ZARNI_LOG_LEVEL"] = "INFO"
        env["ZARNI_CONSOLE"] = os.path.join(self.app, "zarnidcd.sock")
        env.pop("ZARNISIM_INI", None)
        try:
            self.log_offset = os.path.getsize(self.log)
        except OSError:
            self.log_offset = 0
        self._read, self._text = b"", ""
        self.started_at = time.time()
        self.proc = subprocess.Popen([os.path.join(self.app, "zarnidcd"), "test"], cwd=self.app,
                                     env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run_log(self):
        """The log lines of the current run (read on from where the last call ended)."""
        try:
            with open(self.log, "rb") as f:
                f.seek(self.log_offset + len(self._read))
                more = f.read()
        except OSError:
            more = b""
        if more:
            self._read += more
            self._text = self._read.decode("utf-8", "replace")
        return self._text

    def wait_for(self, text, timeout, busy_after=None):
        """Polls the log for text; from busy_after (a time.time()) on without sleeping,
        so that a kill can follow the line within a fraction of a millisecond."""
        end = time.time() + timeout
        while True:
            now = time.time()
            if text in self.run_log():
                return True
            if now >= end or self.proc.poll() is not None:
                return text in self.run_log()
            if busy_after is None or now < busy_after:
                time.sleep(0.001)

    def kill(self):
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()

    def stop(self, timeout=30):
        self.proc.send_signal(signal.SIGTERM)
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None

    def market_second(self):
        """The simulated market's clock now, from the driver's state file."""
        try:
            with open(self.state_file) as f:
                fields = dict(p.split("=", 1) for p in f.read().split() if "=" in p)
            origin = int(fields["origin_ms"]) / 1000.0
            return int(fields["start"]) + (time.time() - origin) * float(fields["speed"])
        except (OSError, KeyError, ValueError):
            return 9 * 3600 + 14 * 60 + (time.time() - self.t0) * 1.0


# ---------------------------------------------------------------- a trial


def pause(seconds):
    """Waits a short time exactly (sleep overshoots by about a millisecond)."""
    end = time.perf_counter() + seconds
    while time.perf_counter() < end:
        pass


class Trial:
    def __init__(self, number, seed, args, bindir, workdir):
        self.number = number
        self.rng = random.Random(seed)
        self.args = args
        self.root = tempfile.mkdtemp(prefix="soak%03d-" % number, dir=workdir)
        self.inst = Installation(self.root, bindir, args, seed)
        self.kills = []  # dicts: kind, market time, inside (bool), detail
        self.snapshots = []  # (chains, quotes) right after each kill
        self.rows = 16
        self.errors = []
        self.restart_failed = False

    def note_failed_start(self):
        errors = [l for l in self.inst.run_log().splitlines() if " ERROR " in l]
        if self.inst.proc.poll() is not None:
            self.restart_failed = True
            self.errors.append("the unit exited (code %s) after a restart: %s" % (
                self.inst.proc.returncode, " | ".join(errors[-2:])))
        else:
            self.errors.append("the unit did not initialise within 30 s: %s" % " | ".join(
                errors[-2:]))

    def mtime(self, name):
        try:
            return os.path.getmtime(os.path.join(self.inst.realtime, name))
        except OSError:
            return 0.0

    def snapshot(self):
        chains, _ = read_chains(os.path.join(self.inst.realtime, "mavtran.kdt"), self.rows)
        quotes = read_quotes(os.path.join(self.inst.realtime, "mavnow.kdt"))
        self.snapshots.append((chains, quotes))

    def record_kill(self, kind, inside):
        second = self.inst.market_second()
        self.kills.append({"kind": kind, "market": hhmmss(second), "inside": inside,
                           "session": any(a <= second < b for a, b in SESSIONS)})

    def kill_and_restart(self, kind, inside_line_end):
        self.inst.kill()
        log = self.inst.run_log()
        inside = inside_line_end is None or inside_line_end not in log
        self.record_kill(kind, inside)
        self.snapshot()
        self.inst.start()

    def trading_kill(self, kind, window_end):
        inst = self.inst
        if kind == "init":
            # The restart that follows a kill initialises the day again; kill it there.
            # The initialisation starts about 5 s after the start.
            if not inst.wait_for(LINE_INIT_START, 30, busy_after=inst.started_at + 4.5):
                self.note_failed_start()
                return False
            pause(self.rng.uniform(0, self.args.init_window))
            self.kill_and_restart("init", LINE_INIT_END)
            return True
        if not inst.wait_for(LINE_INIT_END, 30):
            self.note_failed_start()
            return False
        if kind == "flush":
            now = time.time()
            boundary = (int(now) // 60 + 1) * 60
            if boundary + 0.1 < window_end and boundary - now < self.args.flush_wait:
                time.sleep(max(0.0, boundary - time.time() - 0.005))
                # The unit flushes within a pass (50 ms) of the boundary: kill as soon as
                # the trend file is being written, or at a random moment of the window.
                give_up = boundary + self.rng.uniform(0, 0.2)
                while self.mtime("mavhisn.kdt") < boundary and time.time() < give_up:
                    pass
                pause(self.rng.uniform(0, 0.00005))
                self.inst.kill()
                # The flush writes mavhisn.kdt, then mavhisn2.kdt: their times tell where
                # the kill fell.
                written = [self.mtime("mavhisn.kdt") >= boundary,
                           self.mtime("mavhisn2.kdt") >= boundary]
                self.record_kill("flush", written[0] and not written[1])
                self.kills[-1]["flush"] = ("inside" if written[0] and not written[1] else
                                           "after" if written[0] else "before")
                self.snapshot()
                self.inst.start()
                return True
            kind = "mid"
        delay = self.rng.uniform(0.05, self.args.max_run)
        # No mid kills in the midday break: wait for the afternoon session.
        at = self.inst.market_second() + delay * self.args.speed
        if BREAK[0] <= at < BREAK[1]:
            delay += (BREAK[1] - at) / self.args.speed + self.rng.uniform(0.05, 1.0)
        if time.time() + delay >= window_end:
            return False
        time.sleep(delay)
        self.kill_and_restart(kind, None)
        return True

    def run(self, trading_kills, close_kills):
        inst = self.inst
        inst.start()
        window_end = inst.market_close_at - 0.5
        done = 0
        while done < trading_kills and time.time() < window_end:
            kind = self.rng.choices(["init", "flush", "mid"],
                                    weights=[0.25, 0.2, 0.55])[0]
            if not self.trading_kill(kind, window_end):
                break
            done += 1
        if self.restart_failed:
            return done
        for _ in range(close_kills):
            busy = max(inst.close_at - 0.5, inst.started_at + 4.5)
            if not inst.wait_for(LINE_CLOSE_START, inst.close_at - time.time() + 60,
                                 busy_after=busy):
                if inst.proc.poll() is not None:
                    self.note_failed_start()
                else:
                    self.errors.append("no close job seen")
                break
            pause(self.rng.uniform(0, self.args.close_window))
            self.kill_and_restart("close", LINE_CLOSE_END)
        if self.restart_failed:
            return done
        if not inst.wait_for(LINE_CLOSE_FLOW_END, max(0, inst.close_at - time.time()) + 60):
            if inst.proc.poll() is not None:
                self.note_failed_start()
                return done
            self.errors.append("the close job did not finish: %s" %
                               inst.run_log()[-600:].replace("\n", " | "))
        code = inst.stop()
        if code is None:
            self.errors.append("the unit did not stop on SIGTERM")
        return done

    # ------------------------------------------------------------ checks

    def check(self, zarnidump):
        inst = self.inst
        result = {"trial": self.number, "root": self.root, "kills": self.kills,
                  "errors": list(self.errors), "restart_failed": self.restart_failed}
        proc = subprocess.run([zarnidump, "check", inst.data], capture_output=True, text=True)
        findings = [l for l in proc.stdout.splitlines() + proc.stderr.splitlines()
                    if l and not l.startswith("OK:")]
        result["damaged"] = findings if proc.returncode != 0 else []

        pushed, pushed_lines = read_push_log(inst.push_log)
        result["pushed_records"] = pushed_lines
        chains, chain_problems = read_chains(os.path.join(inst.realtime, "mavtran.kdt"), self.rows)
        quotes = read_quotes(os.path.join(inst.realtime, "mavnow.kdt"))
        result["chain_problems"] = chain_problems

        dup, foreign, disorder, examples = 0, 0, 0, []
        final_sets = {}
        for row, ticks in chains.items():
            seen = Counter()
            last_volume = -1
            for i, (price, volume, slot) in enumerate(ticks):
                key = (price, volume)
                seen[key] += 1
                if seen[key] == 2:
                    dup += 1
                    examples.append("row %d: tick %d (price %d, volume %d) duplicated"
                                    % (row, i, price, volume))
                elif key not in pushed[row]:
                    foreign += 1
                    examples.append("row %d: tick %d (price %d, volume %d, slot %d) never pushed"
                                    % (row, i, price, volume, slot))
                if volume < last_volume and seen[key] == 1:
                    disorder += 1
                    examples.append("row %d: tick %d volume %d after %d"
                                    % (row, i, volume, last_volume))
                last_volume = max(last_volume, volume)
            final_sets[row] = set((p, v) for p, v, _ in ticks)

        # A tick or quote seen at several kills counts once.
        lost_written, lost_quoted, kill_mismatch = set(), set(), 0
        for k, (snap_chains, snap_quotes) in enumerate(self.snapshots):
            for row, ticks in snap_chains.items():
                missing = [(p, v) for p, v, _ in ticks if (p, v) not in final_sets.get(row, ())]
                new = [m for m in missing if (row,) + m not in lost_written]
                if new:
                    lost_written.update((row,) + m for m in new)
                    examples.append("kill %d (%s): row %d lost %d written ticks, first %s"
                                    % (k, self.kills[k]["kind"], row, len(new), new[0]))
                code, last, volume = snap_quotes.get(row, ("", 0, 0))
                tail = (ticks[-1][0], ticks[-1][1]) if ticks else (0, 0)
                if volume > 0 and (last, volume) != tail:
                    kill_mismatch += 1
                    if ((last, volume) in pushed[row] and
                            (last, volume) not in final_sets.get(row, ()) and
                            (row, last, volume) not in lost_quoted):
                        lost_quoted.add((row, last, volume))
                        examples.append(
                            "kill %d (%s): row %d %s quote (last %d, volume %d) in mavnow.kdt, "
                            "tick file ends at %s; the tick never appears"
                            % (k, self.kills[k]["kind"], row, code, last, volume, tail))

        final_mismatch = 0
        for row, (code, last, volume) in quotes.items():
            ticks = chains.get(row, [])
            tail = (ticks[-1][0], ticks[-1][1]) if ticks else (0, 0)
            if volume > 0 and (last, volume) != tail:
                final_mismatch += 1
                examples.append("end: row %d %s quote (last %d, volume %d), last tick %s"
                                % (row, code, last, volume, tail))

        incomplete = []
        if self.restart_failed:
            quotes_for_history = {}  # no close could run: the day's history is not at stake
        else:
            quotes_for_history = quotes
        hist = os.path.join(inst.data, "sysdata", "history", "zarni")
        for row, (code, last, volume) in quotes_for_history.items():
            if volume <= 0 or not code:
                continue
            day = read_bars(os.path.join(hist, "day", code + ".day"))
            bars = [b for b in (day or []) if b[0] == inst.date]
            if len(bars) != 1:
                incomplete.append("%s: %d day bars dated %d" % (code, len(bars), inst.date))
            elif decode_count(bars[0][6]) != volume:
                incomplete.append("%s: day bar volume %d, day's volume %d"
                                  % (code, decode_count(bars[0][6]), volume))
            for sub, ext, want in (("1mn", ".1mn", 270), ("min", ".nmn", 54)):
                mbars = read_bars(os.path.join(hist, sub, code + ext))
                got = sum(1 for b in (mbars or []) if bar_date(b[0]) == inst.date)
                if got != want:
                    incomplete.append("%s%s: %d bars of the day, not %d" % (code, ext, got, want))

        stale = []
        backup = os.path.join(inst.realtime, "%d.dat" % inst.date)
        for live, copy in (("mavtran.kdt", "mavtra.kdt"), ("mavnow.kdt", "mavnow.kdt")):
            a, b = os.path.join(inst.realtime, live), os.path.join(backup, copy)
            try:
                same = open(a, "rb").read() == open(b, "rb").read()
            except OSError:
                same = False
            if not same and not self.restart_failed:
                stale.append(copy)

        result.update(duplicated=dup, foreign=foreign, out_of_order=disorder,
                      lost_written=len(lost_written), lost_quoted=len(lost_quoted),
                      kill_quote_ahead=kill_mismatch, final_mismatch=final_mismatch,
                      incomplete_history=incomplete, stale_backup=stale,
                      examples=examples[:40])
        return result


# ---------------------------------------------------------------- main


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", required=True, help="directory of the Release binaries")
    ap.add_argument("--kills", type=int, default=100, help="kills during trading")
    ap.add_argument("--close-kills", type=int, default=20, help="kills inside close jobs")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--speed", type=float, default=300, help="market seconds per real second")
    ap.add_argument("--rate", type=int, default=2000, help="quote updates per real second")
    ap.add_argument("--per-day", type=int, default=8, help="at most this many trading kills a day")
    ap.add_argument("--close-per-day", type=int, default=2, help="close kills a day")
    ap.add_argument("--max-run", type=float, default=2.5,
                    help="longest run (s) after the initialisation before a mid kill")
    ap.add_argument("--init-window", type=float, default=0.0015,
                    help="kill within this many seconds after the initialisation starts")
    ap.add_argument("--close-window", type=float, default=0.009,
                    help="kill within this many seconds after the close job starts")
    ap.add_argument("--flush-wait", type=float, default=20,
                    help="wait at most this long for a minute boundary")
    ap.add_argument("--work", default=None, help="directory for the trials (default: a temp dir)")
    ap.add_argument("--keep", action="store_true", help="keep the trials' directories")
    ap.add_argument("--json", default=None, help="write every trial's result to this file")
    args = ap.parse_args()

    zarnidump = os.path.join(args.bin, "zarnidump")
    for name in ("zarnidcd", "libServiceInterActiveDll.so", "libzarnisim.so", "zarnidump"):
        if not os.path.exists(os.path.join(args.bin, name)):
            sys.exit("soak: %s missing in %s" % (name, args.bin))
    workdir = args.work or tempfile.mkdtemp(prefix="zarni-soak-")
    os.makedirs(workdir, exist_ok=True)
    master = random.Random(args.seed)
    results = []
    trading_left, close_left, number = args.kills, args.close_kills, 0
    started = time.time()
    while trading_left > 0 or close_left > 0:
        number += 1
        t = min(trading_left, args.per_day)
        c = min(close_left, args.close_per_day)
        trial = Trial(number, master.randrange(1, 1 << 30), args, args.bin, workdir)
        done = trial.run(t, c)
        r = trial.check(zarnidump)
        results.append(r)
        trading_left -= sum(1 for k in r["kills"] if k["kind"] != "close")
        close_left -= sum(1 for k in r["kills"] if k["kind"] == "close")
        bad = (r["damaged"] or r["duplicated"] or r["foreign"] or r["lost_written"] or
               r["lost_quoted"] or r["final_mismatch"] or r["incomplete_history"] or
               r["out_of_order"] or r["errors"])
        print("trial %d: %d kills (%s), %s" % (
            number, len(r["kills"]),
            " ".join("%s@%s%s" % (k["kind"], k["market"],
                                  "(%s)" % k["flush"] if "flush" in k else
                                  "" if k["inside"] else "(after)")
                     for k in r["kills"]),
            "FAULTS" if bad else "clean"), flush=True)
        if bad:
            for e in r["errors"]:
                print("   error:", e)
            for d in r["damaged"][:5]:
                print("   damaged:", d)
            for e in r["examples"][:6]:
                print("   ", e)
            for h in r["incomplete_history"][:4]:
                print("   history:", h)
        if not args.keep and not bad:
            shutil.rmtree(trial.root, ignore_errors=True)
        if done == 0 and t > 0 and not r["kills"]:
            print("soak: a trial made no kill; stopping", file=sys.stderr)
            break

    kills = Counter(k["kind"] for r in results for k in r["kills"])
    inside = Counter(k["kind"] for r in results for k in r["kills"] if k["inside"])
    total = lambda key: sum(r[key] for r in results)
    print()
    print("Summary (seed %d, speed %g, %.0f s)" % (args.seed, args.speed, time.time() - started))
    print("  trials (simulated days)       %d" % len(results))
    print("  kills                         %s" % ", ".join(
        "%s %d" % (k, kills[k]) for k in ("init", "flush", "mid", "close")))
    print("  killed before the end line    init %d of %d, close %d of %d" % (
        inside["init"], kills["init"], inside["close"], kills["close"]))
    print("  trading kills in a session    %d of %d (the others in the midday break)" % (
        sum(1 for r in results for k in r["kills"] if k["kind"] != "close" and k["session"]),
        sum(1 for r in results for k in r["kills"] if k["kind"] != "close")))
    flush = Counter(k.get("flush") for r in results for k in r["kills"] if k["kind"] == "flush")
    print("  flush kills: before/inside/after the minute flush  %d/%d/%d" % (
        flush["before"], flush["inside"], flush["after"]))
    print("  trials with damaged files     %d (%d findings)" % (
        sum(1 for r in results if r["damaged"]), sum(len(r["damaged"]) for r in results)))
    print("  lost ticks (written, gone)    %d" % total("lost_written"))
    print("  lost ticks (quoted, no tick)  %d" % total("lost_quoted"))
    print("  duplicated ticks              %d" % total("duplicated"))
    print("  ticks never pushed            %d" % total("foreign"))
    print("  ticks out of order            %d" % total("out_of_order"))
    print("  quote/tick disagree at a kill %d (rows, informational)" % total("kill_quote_ahead"))
    print("  quote/tick disagree at end    %d (rows)" % total("final_mismatch"))
    print("  incomplete history days       %d trials, %d files" % (
        sum(1 for r in results if r["incomplete_history"]),
        sum(len(r["incomplete_history"]) for r in results)))
    print("  backups differing from final  %d trials" % sum(1 for r in results if r["stale_backup"]))
    print("  unit could not start again    %d trials" % sum(
        1 for r in results if r["restart_failed"]))
    print("  trial errors                  %d" % sum(len(r["errors"]) for r in results))
    print("  work directory                %s" % workdir)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=1, ensure_ascii=False)
    clean = all(not (r["damaged"] or r["duplicated"] or r["foreign"] or r["lost_written"] or
                     r["lost_quoted"] or r["final_mismatch"] or r["incomplete_history"] or
                     r["out_of_order"] or r["errors"]) for r in results)
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main())
