#!/usr/bin/env python3
"""Crash-state explorer: what a power failure can leave of ZarniDCD's data root.

1. Record. One simulated day with a minute flush and a close, on the simulated
   market in a fresh installation (soak.py's), with the file-operation recorder
   preloaded (libzarnicrashrec.so): every write, truncate, create, rename,
   link, unlink and sync under the data root, in the order they took effect,
   and the unit's log lines, which tell the phases apart. The one- and
   five-minute files start with as many earlier days as they keep, so that the
   close cuts old days off.

2. Build crash states. The rule: a file's data survives up to its last
   fsync/fdatasync; a create, rename, link or unlink survives once its
   directory is synced. At each sync point (just after a sync) the explorer
   builds four states:
     none  the synced data and the synced names only;
     half  the synced names; each file's unsynced writes, the first half of
           them in order;
     all   every name; every write;
     torn  every name; every write but the last one of each file, which stops
           at the first 4 KB boundary it crosses.
   Identical states are built once. The phase of a point: init (up to the
   end of the initialisation), trading (the update path's syncs), flush (the
   minute flush: the syncs of the trend files and those made with them), close
   (from the close job on, with the stop after it).

3. Check each state. The real unit starts on it (same day, same market; the
   driver continues the recorded market for a few market minutes), trades,
   closes and is stopped. The state fails when the unit does not start, trade
   or finish its close, when `zarnidump check` reports a finding, when a tick
   that was synced (its write logged before a sync of its file) is missing
   from its row's chain, or when a synced history bar of a day the file still
   keeps is gone or changed (today's bars count once the day was complete).

  crashstates.py --bin build/test/bin --short        50 states (the test run)
  crashstates.py --bin DIR                           every state (the soak)
  crashstates.py --bin DIR --phase close --jobs 4
"""

import argparse
import concurrent.futures
import hashlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soak  # noqa: E402

PHASES = ("init", "trading", "flush", "close")
VARIANTS = ("none", "half", "all", "torn")
# The short run: sync points taken evenly from each phase, and at most this
# many (distinct) states of each: 50 in all, about 4 minutes on two cores.
SHORT_POINTS = {"init": 5, "trading": 5, "flush": 5, "close": 10}
SHORT_STATES = {"init": 10, "trading": 10, "flush": 10, "close": 20}
BLOCK = 4096

LINE_TRADING = "初始化流程结束"
LINE_CLOSE_FAILED = "收盘作业失败"

# The recording's local clock (time-shift library): the initialisation just
# before a minute boundary, the minute flush at it, the close 27 s after the start.
REC_CLOCK = (10, 0, 46)
REC_OPEN = 100040
REC_CLOSE = 100113
# Each check's clock: the start at 10:10:00, the close 7 s later.
CHECK_CLOCK = (10, 10, 0)
CHECK_OPEN = 100955
CHECK_CLOSE = 101007
REC_SPEED = 600.0  # the highest the driver takes: the market runs from 09:14 to about 13:45
REC_RATE = 400
KEEP_ONE = 2
KEEP_FIVE = 2
PER_DAY_ONE = 270
PER_DAY_FIVE = 54


class Args:
    speed = REC_SPEED
    rate = REC_RATE


def write_settings(inst, open_time, close_time, sim_lines):
    with open(os.path.join(inst.app, "zarnidcd.ini"), "w") as f:
        f.write(
            "[DriverConfig]\nDriverMode = 0\nDriverPath = %s/libzarnisim.so\n"
            "[MarketConfig]\nOpenTime = %06d\nCloseTime = %06d\nkeep1mindays = %d\n"
            "keep5mindays = %d\nmaxbackupfiledays = 10\nNoCheckLocalDate = false\n"
            "[KovoConfig]\nKovoPath = %s\n[BroadCastConfig]\nSendIpxFlag = false\n"
            "sendinitpkg = 1\n[TLData]\nUseTLData = false\n"
            % (inst.app, open_time, close_time, KEEP_ONE, KEEP_FIVE, inst.data))
    with open(os.path.join(inst.app, "zarnisim.ini"), "w") as f:
        f.write("[Sim]\n" + "".join(line + "\n" for line in sim_lines))


def unit_env(inst, extra):
    env = dict(os.environ)
    env["ZARNI_LOG_FILE"] = inst.log
    env["ZARNI_LOG_LEVEL"] = "INFO"
    env["ZARNI_CONSOLE"] = os.path.join(inst.app, "zarnidcd.sock")
    env.pop("ZARNISIM_INI", None)
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "detect_leaks=0") + \
        ":verify_asan_link_order=0"
    env.update(extra)
    return env


def start_unit(inst, env):
    inst.log_offset = os.path.getsize(inst.log) if os.path.exists(inst.log) else 0
    inst._read, inst._text = b"", ""
    inst.proc = subprocess.Popen([os.path.join(inst.app, "zarnidcd"), "test"], cwd=inst.app,
                                 env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)


def pack_bar_time(date, hour, minute):
    return ((date // 10000) << 20) | ((date // 100 % 100) << 16) | ((date % 100) << 11) | \
        (hour << 6) | minute


def prior_bars(kind, days, today):
    """Earlier days' bars (dates 2020-01-01 on, always before today)."""
    out = b""
    for d in range(days):
        date = 20200101 + d
        if kind == "day":
            out += struct.pack("<iiiiiiIiII", date, 100, 110, 90, 105, 1, 10, 100, 5, 0)
            continue
        per_day = PER_DAY_ONE if kind == "1mn" else PER_DAY_FIVE
        for i in range(per_day):
            t = pack_bar_time(date, 9 + i // 60 % 6, i % 60)
            out += soak.BAR.pack(t, 100 + i, 110, 90, 105, 1, 10, 100, 5, 0)
    return out


# ------------------------------------------------------------ 1. record


def probe_codes(bindir, work, seed):
    """The instrument codes of the simulated market (a start killed after its initialisation)."""
    inst = soak.Installation(tempfile.mkdtemp(prefix="probe-", dir=work), bindir, Args(), seed)
    inst.start()
    ok = inst.wait_for(soak.LINE_INIT_END, 60)
    inst.kill()
    codes = [c for _, (c, _, _) in sorted(soak.read_quotes(
        os.path.join(inst.realtime, "mavnow.kdt")).items()) if c]
    shutil.rmtree(inst.root, ignore_errors=True)
    if not ok or not codes:
        raise RuntimeError("the probe start did not initialise")
    return codes


def snapshot_tree(root):
    files, dirs = {}, {root}
    for base, subdirs, names in os.walk(root):
        for d in subdirs:
            dirs.add(os.path.join(base, d))
        for n in names:
            with open(os.path.join(base, n), "rb") as f:
                files[os.path.join(base, n)] = f.read()
    return files, dirs


def record(bindir, work, seed):
    codes = probe_codes(bindir, work, seed)
    inst = soak.Installation(tempfile.mkdtemp(prefix="record-", dir=work), bindir, Args(), seed)
    write_settings(inst, REC_OPEN, REC_CLOSE, [
        "Market = index", "Seed = %d" % seed, "StartTime = 091400", "Speed = %g" % REC_SPEED,
        "TotalRate = %d" % REC_RATE, "StateFile = %s" % inst.state_file,
        "PushLog = %s" % inst.push_log])
    today = int(time.strftime("%Y%m%d"))
    history = os.path.join(inst.data, "sysdata", "history", "zarni")
    for kind, ext, days in (("1mn", "1mn", KEEP_ONE), ("min", "nmn", KEEP_FIVE), ("day", "day", 3)):
        os.makedirs(os.path.join(history, kind), exist_ok=True)
        for code in codes:
            with open(os.path.join(history, kind, "%s.%s" % (code, ext)), "wb") as f:
                f.write(prior_bars("day" if kind == "day" else ext, days, today))
    os.sync()
    files, dirs = snapshot_tree(inst.data)
    log = os.path.join(inst.root, "ops.log")
    env = unit_env(inst, {
        "LD_PRELOAD": ":".join([os.path.join(bindir, "libzarnicrashrec.so"),
                                os.path.join(bindir, "libzarnitimeshift.so")]),
        "ZARNI_TIME_AT": "%02d%02d%02d" % REC_CLOCK,
        "ZARNI_CRASHREC_ROOT": inst.data,
        "ZARNI_CRASHREC_LOG": log,
        "ZARNI_CRASHREC_MARKS": inst.log,
    })
    env.pop("ZARNI_TIME_SHIFT", None)
    start_unit(inst, env)
    closed = inst.wait_for(soak.LINE_CLOSE_FLOW_END, 90)
    inst.stop()
    if not closed:
        raise RuntimeError("the recorded day did not close; see " + inst.log)
    with open(inst.state_file) as f:
        state_line = f.read().strip()
    return inst, files, dirs, log, state_line, codes


# ------------------------------------------------------------ 2. crash states


class Model:
    """The data root as written (volatile) and as a power failure keeps it (durable)."""

    def __init__(self, files, dirs):
        self.next_id = 0
        self.vol, self.dur, self.pend = {}, {}, {}
        self.ns, self.dns = {}, {}
        self.dirs, self.ddirs = set(dirs), set(dirs)
        self.npend = {}
        self.by_ino = {}
        for path, data in files.items():
            i = self.new_file(data)
            self.ns[path] = self.dns[path] = i

    def new_file(self, data=b""):
        self.next_id += 1
        self.vol[self.next_id] = bytearray(data)
        self.dur[self.next_id] = bytes(data)
        self.pend[self.next_id] = []
        return self.next_id

    def file_of(self, ino, path):
        """The file a descriptor's operation is on: by its current name, else by its inode."""
        i = self.ns.get(path)
        if i is None:
            i = self.by_ino.get(ino)
        if i is None and path.endswith(" (deleted)"):
            i = self.new_file()  # unlinked before anything of it was seen
            self.by_ino[ino] = i
            return i
        if i is None:
            i = self.new_file()
            self.ns[path] = i
            self.npend.setdefault(os.path.dirname(path), []).append(("link", path, i))
        self.by_ino[ino] = i
        return i

    @staticmethod
    def apply(buf, op):
        if op[0] == "W":
            _, off, data = op
            if len(buf) < off:
                buf.extend(b"\0" * (off - len(buf)))
            buf[off:off + len(data)] = data
        else:
            del buf[op[1]:]
            buf.extend(b"\0" * max(0, op[1] - len(buf)))

    def ns_op(self, directory, op):
        self.npend.setdefault(directory, []).append(op)

    def durable_ns_apply(self, op):
        kind = op[0]
        if kind == "link":
            self.dns[op[1]] = op[2]
        elif kind == "unlink":
            self.dns.pop(op[1], None)
        elif kind == "rename":
            _, src, dst, i = op
            if self.dns.get(src) == i:
                del self.dns[src]
            self.dns[dst] = i
        elif kind == "exchange":
            _, a, b, ia, ib = op
            self.dns[a], self.dns[b] = ib, ia
        elif kind == "mkdir":
            self.ddirs.add(op[1])
        elif kind == "rmdir":
            self.ddirs.discard(op[1])

    def step(self, fields, blob):
        kind = fields[0]
        if kind == "O":
            ino, created, path = fields[1], fields[2] == "1", fields[3]
            if created:
                i = self.new_file()
                self.ns[path] = i
                self.by_ino[ino] = i
                self.ns_op(os.path.dirname(path), ("link", path, i))
            else:
                self.file_of(ino, path)
        elif kind == "W":
            ino, off, length, at, path = fields[1], int(fields[2]), int(fields[3]), int(
                fields[4]), fields[5]
            i = self.file_of(ino, path)
            op = ("W", off, blob[at:at + length])
            self.apply(self.vol[i], op)
            self.pend[i].append(op)
        elif kind == "T":
            i = self.file_of(fields[1], fields[3])
            op = ("T", int(fields[2]))
            self.apply(self.vol[i], op)
            self.pend[i].append(op)
        elif kind == "R":
            flags, src, dst = int(fields[1]), fields[2], fields[3]
            if flags & 2:
                ia, ib = self.ns.get(src), self.ns.get(dst)
                self.ns[src], self.ns[dst] = ib, ia
                self.ns_op(os.path.dirname(dst), ("exchange", src, dst, ia, ib))
            elif src in self.ns:
                i = self.ns.pop(src)
                self.ns[dst] = i
                self.ns_op(os.path.dirname(dst), ("rename", src, dst, i))
        elif kind == "L":
            if fields[1] in self.ns:
                self.ns[fields[2]] = self.ns[fields[1]]
                self.ns_op(os.path.dirname(fields[2]), ("link", fields[2], self.ns[fields[1]]))
        elif kind == "U":
            self.ns.pop(fields[1], None)
            self.ns_op(os.path.dirname(fields[1]), ("unlink", fields[1]))
        elif kind == "K":
            self.dirs.add(fields[1])
            self.ns_op(os.path.dirname(fields[1]), ("mkdir", fields[1]))
        elif kind == "X":
            self.dirs.discard(fields[1])
            self.ns_op(os.path.dirname(fields[1]), ("rmdir", fields[1]))
        elif kind == "S":
            i = self.file_of(fields[1], fields[2])
            self.dur[i] = bytes(self.vol[i])
            self.pend[i] = []
        elif kind == "D":
            for op in self.npend.pop(fields[1], []):
                self.durable_ns_apply(op)

    def content(self, i, variant):
        ops = self.pend[i]
        if variant == "none" or not ops:
            return self.dur[i]
        buf = bytearray(self.dur[i])
        if variant == "half":
            for op in ops[:len(ops) // 2]:
                self.apply(buf, op)
        elif variant == "all":
            return bytes(self.vol[i])
        else:  # torn
            for op in ops[:-1]:
                self.apply(buf, op)
            last = ops[-1]
            if last[0] == "W":
                off, data = last[1], last[2]
                edge = (off // BLOCK + 1) * BLOCK
                last = ("W", off, data[:max(0, edge - off)])
            self.apply(buf, last)
        return bytes(buf)

    def state(self, variant):
        """{path: bytes} and the directories of the state."""
        names = self.dns if variant in ("none", "half") else self.ns
        dirs = self.ddirs if variant in ("none", "half") else self.dirs
        files = {}
        for path, i in names.items():
            if i is None or os.path.dirname(path) not in dirs:
                continue
            files[path] = self.content(i, variant)
        return files, dirs

    def durable_files(self):
        return {p: self.dur[i] for p, i in self.dns.items()
                if i is not None and os.path.dirname(p) in self.ddirs}


SPLITS = {"O": 3, "W": 5, "T": 3, "R": 3, "L": 2, "U": 1, "K": 1, "X": 1, "S": 2, "D": 1, "M": 1}


def read_ops(log):
    with open(log, "rb") as f:
        for raw in f:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            yield line.split(" ", SPLITS.get(line[:1], 1))


def phase_points(log, files, dirs):
    """Every sync point as (index, phase); the phases follow the unit's log lines."""
    model_phase = "init"
    points = []
    flush_until = -1
    for n, fields in enumerate(read_ops(log)):
        kind = fields[0]
        if kind == "M":
            text = bytes.fromhex(fields[1]).decode("utf-8", "replace")
            if LINE_TRADING in text and model_phase == "init":
                model_phase = "trading"
            if soak.LINE_CLOSE_START in text:
                model_phase = "close"
            continue
        if kind not in ("S", "D"):
            continue
        phase = model_phase
        if phase == "trading":
            path = fields[-1]
            if os.path.basename(path).startswith("mavhisn"):
                phase = "flush"
                flush_until = n + 8  # the syncs of the same SyncAll
            elif n <= flush_until:
                phase = "flush"
        points.append((n, phase))
    return points


def choose(points, phases, short):
    chosen = []
    for phase in phases:
        mine = [n for n, p in points if p == phase]
        if short and mine:
            k = SHORT_POINTS[phase]
            step = max(1, len(mine) // k)
            mine = mine[step // 2::step][:k] if len(mine) > k else mine
        chosen += [(n, phase) for n in mine]
    return sorted(chosen)


def build_states(log, files, dirs, chosen, quota=None):
    """The states of the chosen points, each once; with a quota, at most that many a phase."""
    with open(log + ".data", "rb") as f:
        blob = f.read()
    model = Model(files, dirs)
    wanted = dict(chosen)
    states, seen = [], set()
    taken = {p: 0 for p in PHASES}
    for n, fields in enumerate(read_ops(log)):
        if fields[0] != "M":
            model.step(fields, blob)
        if n not in wanted:
            continue
        if quota and taken[wanted[n]] >= quota[wanted[n]]:
            continue
        durable = model.durable_files()
        for variant in VARIANTS:
            state_files, state_dirs = model.state(variant)
            digest = hashlib.sha256()
            for p in sorted(state_files):
                digest.update(p.encode() + b"\0" + hashlib.sha256(state_files[p]).digest())
            for d in sorted(state_dirs):
                digest.update(d.encode() + b"\1")
            key = digest.hexdigest()
            if key in seen:
                continue
            seen.add(key)
            if quota and taken[wanted[n]] >= quota[wanted[n]]:
                break
            taken[wanted[n]] += 1
            states.append({"point": n, "phase": wanted[n], "variant": variant,
                           "files": state_files, "dirs": sorted(state_dirs),
                           "durable": durable})
    return states


# ------------------------------------------------------------ 3. check


def synced_ticks(durable, realtime):
    data = durable.get(os.path.join(realtime, "mavtran.kdt"))
    if not data:
        return {}
    tmp = tempfile.NamedTemporaryFile(delete=False)
    tmp.write(data)
    tmp.close()
    chains, _ = soak.read_chains(tmp.name, 64)
    os.unlink(tmp.name)
    return chains


def bars_of(data):
    return [data[i:i + 40] for i in range(0, len(data) - len(data) % 40, 40)]


def bar_date(kind, bar):
    return struct.unpack_from("<i", bar)[0] if kind == "day" else \
        soak.bar_date(struct.unpack_from("<I", bar)[0])


def lost_bars(durable, data_root, today):
    problems = []
    history = os.path.join(data_root, "sysdata", "history", "zarni")
    for path, data in durable.items():
        rel = os.path.relpath(path, history)
        kind = rel.split(os.sep)[0]
        if rel.startswith("..") or kind not in ("day", "1mn", "min"):
            continue
        per_day = {"day": 1, "1mn": PER_DAY_ONE, "min": PER_DAY_FIVE}[kind]
        try:
            with open(path, "rb") as f:
                final = bars_of(f.read())
        except OSError:
            problems.append("%s: gone" % rel)
            continue
        kept = bars_of(data)
        if not final:
            if kept:
                problems.append("%s: empty after the restart" % rel)
            continue
        oldest = bar_date(kind, final[0])
        todays = [b for b in kept if bar_date(kind, b) == today]
        final_set = set(final)
        for bar in kept:
            date = bar_date(kind, bar)
            if date < oldest or (date == today and len(todays) < per_day):
                continue
            if bar not in final_set:
                problems.append("%s: synced bar of %d lost" % (rel, date))
                break
    return problems


def check_state(bindir, zarnidump, work, state, seed, state_line, rec_data):
    root = tempfile.mkdtemp(prefix="s%05d-%s-" % (state["point"], state["variant"]), dir=work)
    inst = soak.Installation(root, bindir, Args(), seed)
    shutil.rmtree(inst.data)
    for d in state["dirs"]:
        os.makedirs(inst.data + d[len(rec_data):], exist_ok=True)
    for path, data in state["files"].items():
        with open(inst.data + path[len(rec_data):], "wb") as f:
            f.write(data)
    durable = {inst.data + p[len(rec_data):]: d for p, d in state["durable"].items()}
    # The driver continues the recorded market at 15:11 (market clock) for the
    # last minutes of the day, about 10 s; the unit initialises about 5 s after
    # its start and closes 7 s after it.
    # The unit runs on a clock that reads CHECK_CLOCK today when it starts.
    t = time.localtime()
    at = time.mktime((t.tm_year, t.tm_mon, t.tm_mday) + CHECK_CLOCK + (0, 0, -1))
    line = re.sub(r"origin_ms=\d+", "origin_ms=%d" % int(at * 1000), state_line)
    line = re.sub(r"start=\d+", "start=%d" % (15 * 3600 + 11 * 60), line)
    line = re.sub(r"speed=[\d.]+", "speed=25.000000", line)
    line = re.sub(r"closed=\d", "closed=0", line)
    with open(inst.state_file, "w") as f:
        f.write(line + "\n")
    write_settings(inst, CHECK_OPEN, CHECK_CLOSE, [
                       "Market = index", "Seed = %d" % seed, "StartTime = 151100",
                       "Speed = 25", "TotalRate = %d" % REC_RATE,
                       "StateFile = %s" % inst.state_file, "PushLog = %s" % inst.push_log])
    before, _ = soak.read_chains(os.path.join(inst.realtime, "mavtran.kdt"), 64)
    before_ticks = sum(len(t) for t in before.values())
    problems = []
    env = unit_env(inst, {"LD_PRELOAD": os.path.join(bindir, "libzarnitimeshift.so"),
                          "ZARNI_TIME_AT": "%02d%02d%02d" % CHECK_CLOCK})
    env.pop("ZARNI_TIME_SHIFT", None)
    start_unit(inst, env)
    if not inst.wait_for(soak.LINE_INIT_END, 40):
        problems.append("no initialisation")
    elif not inst.wait_for(soak.LINE_CLOSE_FLOW_END, 40):
        problems.append("no close")
    else:
        log = inst.run_log()
        if soak.LINE_CLOSE_END not in log or LINE_CLOSE_FAILED in log:
            problems.append("the close failed")
    if inst.stop() is None:
        problems.append("no stop on SIGTERM")
    proc = subprocess.run([zarnidump, "check", inst.data], capture_output=True, text=True)
    if proc.returncode != 0:
        problems += ["zarnidump: " + l for l in proc.stdout.splitlines() if l][:5]
    chains, chain_problems = soak.read_chains(os.path.join(inst.realtime, "mavtran.kdt"), 64)
    problems += chain_problems
    if sum(len(t) for t in chains.values()) <= before_ticks:
        problems.append("no trade after the restart")
    synced = synced_ticks(durable, inst.realtime)
    state["synced_ticks"] = sum(len(t) for t in synced.values())
    for row, ticks in synced.items():
        got = chains.get(row, [])
        if got[:len(ticks)] != ticks:
            problems.append("row %d: synced ticks lost (%d synced, %d kept)" %
                            (row, len(ticks), len(got)))
    problems += lost_bars(durable, inst.data, int(time.strftime("%Y%m%d")))
    if not problems:
        shutil.rmtree(root, ignore_errors=True)
    return state, problems, root


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", required=True, help="zarnidcd, its libraries, zarnidump, the recorder")
    ap.add_argument("--short", action="store_true", help="at most 60 states (the test run)")
    ap.add_argument("--phase", action="append", choices=PHASES)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    bindir = os.path.abspath(args.bin)
    zarnidump = os.path.join(bindir, "zarnidump")
    work = args.work or tempfile.mkdtemp(prefix="zarni-crashstates-")
    os.makedirs(work, exist_ok=True)
    phases = args.phase or list(PHASES)
    started = time.time()

    inst, files, dirs, log, state_line, codes = record(bindir, work, args.seed)
    points = phase_points(log, files, dirs)
    print("recorded: %d instruments, %d sync points (%s) in %.1f s" % (
        len(codes), len(points), ", ".join("%s %d" % (p, sum(1 for _, q in points if q == p))
                                           for p in PHASES), time.time() - started), flush=True)
    chosen = choose(points, phases, args.short)
    states = build_states(log, files, dirs, chosen, SHORT_STATES if args.short else None)
    print("states built: %d" % len(states), flush=True)

    built = {p: 0 for p in PHASES}
    failed = {p: 0 for p in PHASES}
    kept = {p: 0 for p in PHASES}  # synced ticks the states held to account
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        futures = [pool.submit(check_state, bindir, zarnidump, work, s, args.seed, state_line,
                               inst.data) for s in states]
        for future in concurrent.futures.as_completed(futures):
            state, problems, root = future.result()
            built[state["phase"]] += 1
            kept[state["phase"]] += state.get("synced_ticks", 0)
            status = "ok"
            if problems:
                failed[state["phase"]] += 1
                status = "FAILED (kept: %s)" % root
            print("%-7s point %6d %-4s: %s" % (state["phase"], state["point"], state["variant"],
                                               status), flush=True)
            for p in problems[:6]:
                print("    " + p)
    for p in phases:
        print("%-7s states built %d, failed %d (synced ticks checked: %d)" % (
            p, built[p], failed[p], kept[p]))
    total_failed = sum(failed.values())
    print("failed: %d of %d states, %.0f s" % (total_failed, len(states), time.time() - started))
    if not args.work and total_failed == 0:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if total_failed else 0


if __name__ == "__main__":
    sys.exit(main())
