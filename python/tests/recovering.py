"""Receivers of the simulated day behind a lossy path, joining once the day's
numbering has begun, each from a snapshot: the session's taker
forwards every datagram of the unit, except those `dropped` picks, to a
recovering zarni.Receiver (recover_child.py) and to zarnilisten --recover
--table.
At the close, once the broadcast is quiet and both have caught up, it takes a
snapshot with zarni.read_snapshot and with zarnilisten --snapshot --table, and
keeps everything for the tests (test_recovery.py). Nothing here raises into
the session's fixture: a failure is kept in `error`."""
import os
import pickle
import signal
import socket
import subprocess
import sys
import time
import traceback

import zarni


def dropped(index):
    """Singles, bursts of 20 datagrams, and one run of 4,000 (at least as many
    records, beyond the ring of RING)."""
    return index % 397 == 7 or 500 <= index % 1000 < 520 or 24000 <= index < 28000


def _udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _wait(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class _Listen:
    """One zarnilisten --recover with its table."""

    def __init__(self, tool, address, root, name, snapshot):
        self.port = _udp_port()
        self.table = os.path.join(root, name + ".table")
        self.err = os.path.join(root, name + ".err")
        args = [tool("zarnilisten"), "--port", str(self.port), "--address", "127.0.0.1",
                "--recover", address, "--table", self.table] + (["--snapshot"] if snapshot else [])
        with open(self.err, "wb") as e:
            self.process = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=e)

    def stderr(self):
        with open(self.err, "rb") as f:
            return f.read().decode(errors="replace")

    def end(self):
        """SIGTERM; the table's records and the summary line."""
        self.process.send_signal(signal.SIGTERM)
        assert self.process.wait(30) == 0, self.stderr()
        with open(self.table, "rb") as f:
            data = f.read()
        summary = [line for line in self.stderr().splitlines() if "records live" in line]
        return [data[i:i + 128] for i in range(0, len(data), 128)], summary[-1]

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


class Recovering:
    RING = 2048

    def __init__(self, tool, address, root):
        self.tool, self.address, self.root = tool, address, root
        self.error = None
        self.count = 0
        self.dropped = 0
        self.highest = None
        self.last_at = time.monotonic()
        self.out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.child_port = None
        self.child = None
        self.listen = self.listen_snapshot = None

    def _fail(self):
        if self.error is None:
            self.error = traceback.format_exc()

    def start(self):
        try:
            self.listen = _Listen(self.tool, self.address, self.root, "recover", True)
            _wait(lambda: "snapshot taken" in self.listen.stderr(), 30, "zarnilisten --recover")
            self.child_out = os.path.join(self.root, "child.out")
            self.child_result = os.path.join(self.root, "child.pickle")
            with open(self.child_out, "wb") as out:
                self.child = subprocess.Popen(
                    [sys.executable, os.path.join(os.path.dirname(__file__), "recover_child.py"),
                     self.address, self.child_result], stdout=out, stderr=subprocess.STDOUT)
            _wait(lambda: self._child_text().startswith("port "), 30, "the zarni.Receiver")
            self.child_port = int(self._child_text().split()[1])
            _wait(lambda: "snapshot taken" in self._child_text(), 30, "its snapshot")
        except Exception:
            self._fail()

    def _child_text(self):
        with open(self.child_out, "rb") as f:
            return f.read().decode(errors="replace")

    def forward(self, data):
        index = self.count
        self.count += 1
        self.last_at = time.monotonic()
        for k in range(0, len(data), 128):
            if data[k:k + 4] == b"\xff\xff\xff\xff":
                continue
            seq = int.from_bytes(data[k:k + 4], "little")
            if self.highest is None or seq > self.highest or self.highest - seq > 1024:
                self.highest = seq
        if dropped(index):
            self.dropped += 1
            return
        if self.listen is not None:
            self.out.sendto(data, ("127.0.0.1", self.listen.port))
        if self.child_port is not None:
            self.out.sendto(data, ("127.0.0.1", self.child_port))

    def at_close(self):
        if self.error is not None:
            return
        try:
            _wait(lambda: time.monotonic() - self.last_at > 1.5, 60, "a quiet broadcast")
            caught = "caught up to record %d " % self.highest
            _wait(lambda: caught in self.listen.stderr(), 30, "zarnilisten to catch up")
            _wait(lambda: caught in self._child_text(), 30, "the zarni.Receiver to catch up")
            self.listen_snapshot = _Listen(self.tool, self.address, self.root, "snapshot", True)
            _wait(lambda: caught in self.listen_snapshot.stderr(), 30,
                  "zarnilisten --snapshot to catch up")
            self.snapshot = self._snapshot()
            code = next(r["code"] for r in self.snapshot.records if r["kind"] == "quote")
            self.code_snapshot = (code, self._snapshot(code=code))
            self.listen_table, self.listen_summary = self.listen.end()
            self.snapshot_table, _ = self.listen_snapshot.end()
            self.child.send_signal(signal.SIGTERM)
            assert self.child.wait(30) == 0, self._child_text()
            with open(self.child_result, "rb") as f:
                self.received = pickle.load(f)
        except Exception:
            self._fail()

    def _snapshot(self, **kwargs):
        while True:
            try:
                return zarni.read_snapshot(self.address, **kwargs)
            except zarni.Refused as e:
                if e.status.reason_name != "busy":
                    raise
                time.sleep(0.1)  # SnapshotsPerSecond used up: the next second's

    def stop(self):
        if self.child is not None and self.child.poll() is None:
            self.child.kill()
            self.child.wait()
        for listen in (self.listen, self.listen_snapshot):
            if listen is not None:
                listen.kill()
        self.out.close()
