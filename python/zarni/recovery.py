"""The unit's recovery service (docs/recovery.md): TCP frames of {u32 length,
u8 type, payload}, integers little-endian, `length` counting the type byte and
the payload (1-1024). A hello names the run and its numbers, a resend gives
records again exactly as their datagrams carried them, a snapshot gives the
last record of every row.

    with zarni.RecoveryClient("127.0.0.1:47100") as client:
        hello = client.hello()
        answer = client.resend(hello.run, 100, 120)   # wire records and the status
    snap = zarni.read_snapshot("127.0.0.1:47100")     # every current row, decoded

GapFiller is the receiving side (what zarni.Receiver uses with `recover=`):
it follows the numbers, asks for every gap, falls back to a snapshot when the
records are gone, and keeps the newest record of every row.

An answer that breaks the protocol (cut short, a frame of another type or
length, records that are not the ones asked for, a snapshot with more or fewer
rows than it announced) raises BadReply, and the connection is closed; an
answer is never returned short without its status saying so.
"""
import collections
import socket
import time

import numpy as np

from . import layouts
from .broadcast import Decoder, record_fields

RECORD = 128
MAX_FRAME = 1024

HELLO, RESEND, SNAPSHOT = 0x01, 0x02, 0x03
HELLO_ANSWER, RECORD_FRAME, SNAPSHOT_BEGIN, SNAPSHOT_RECORD, STATUS = 0x81, 0x82, 0x83, 0x84, 0x8F

OK, GONE, REFUSED = 0, 1, 2
STATUS_NAMES = {OK: "ok", GONE: "gone", REFUSED: "refused"}
REASON_NAMES = {
    0: "none", 1: "unknown run", 2: "reversed range", 3: "range too large", 4: "not yet sent",
    5: "bad frame", 6: "busy", 7: "too many connections", 8: "deadline", 9: "no numbering"}
UNKNOWN_RUN, NOT_YET_SENT, BUSY, NO_NUMBERING = 1, 4, 6, 9


class RecoveryError(Exception):
    """The service could not be reached, or the connection failed or closed."""


class BadReply(RecoveryError):
    """An answer of the service that breaks the protocol; `reason` says how.
    The connection is closed."""

    def __init__(self, reason):
        super().__init__("bad reply from the recovery service: " + reason)
        self.reason = reason


class Refused(RecoveryError):
    """A request the service did not serve (read_snapshot); `status` is its
    Status (`status.reason_name`: "busy", "unknown run", ...)."""

    def __init__(self, status):
        super().__init__("the recovery service refused: %s (%s)" % (status.reason_name,
                                                                     status.text))
        self.status = status


Hello = collections.namedtuple("Hello", "run newest oldest any")
Hello.__doc__ = """run (0: the broadcast is not running), the newest number sent, the
oldest held, and whether a record was sent in this run."""


class Status(collections.namedtuple("Status", "status oldest reason text")):
    """The status frame that ends every resend and snapshot."""

    @property
    def name(self):
        return STATUS_NAMES.get(self.status, "unknown")

    @property
    def reason_name(self):
        return REASON_NAMES.get(self.reason, "unknown")


Resent = collections.namedtuple("Resent", "records status")
Resent.__doc__ = """The wire records (128 bytes each, numbers first, first+1, ...) and
the status: "ok" when all of first..last came, else the records before the
point where the answer ended."""

SnapshotAnswer = collections.namedtuple("SnapshotAnswer", "run newest rows status")
SnapshotAnswer.__doc__ = """run and newest of the snapshot begin (None when it was refused
before it began), rows as (numbered, 128 wire bytes), and the status."""


def parse_address(address):
    """("host", port) of "host:port" or of a (host, port) pair."""
    if isinstance(address, str):
        host, sep, port = address.rpartition(":")
        if not sep or not host or not port.isdigit():
            raise ValueError("a recovery address is HOST:PORT, not %r" % address)
        address = (host, int(port))
    host, port = address
    if not 0 < int(port) < 65536:
        raise ValueError("a recovery port is 1-65535, not %r" % port)
    return str(host), int(port)


def _u32(b, at):
    return int.from_bytes(b[at:at + 4], "little")


class RecoveryClient:
    """A blocking connection to the recovery service, one request at a time.
    `timeout` seconds for the connect and for each read and write. Connects at
    the first request (or connect()); a failed connection raises RecoveryError
    and is closed, the next request connects again."""

    def __init__(self, address, timeout=5.0):
        self.address = parse_address(address)
        self.timeout = timeout
        self.sock = None

    def connect(self):
        if self.sock is None:
            try:
                self.sock = socket.create_connection(self.address, self.timeout)
            except OSError as e:
                raise RecoveryError("cannot connect to %s:%d: %s" % (self.address + (e,))) from e
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return self

    def close(self):
        if self.sock is not None:
            self.sock.close()
            self.sock = None

    @property
    def connected(self):
        return self.sock is not None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _send(self, kind, payload=b""):
        self.connect()
        try:
            self.sock.sendall((len(payload) + 1).to_bytes(4, "little") + bytes([kind]) + payload)
        except OSError as e:
            self.close()
            raise RecoveryError("sending to the recovery service failed: %s" % e) from e

    def _read(self, n):
        out = bytearray()
        while len(out) < n:
            try:
                chunk = self.sock.recv(n - len(out))
            except OSError as e:
                self.close()
                raise RecoveryError("reading from the recovery service failed: %s" % e) from e
            if not chunk:
                self.close()
                raise BadReply("the connection closed %s" % (
                    "inside a frame" if out else "before the answer ended"))
            out += chunk
        return bytes(out)

    def _bad(self, reason):
        self.close()
        return BadReply(reason)

    def read_frame(self):
        """(type, payload) of the next frame."""
        head = self._read(5)
        length = _u32(head, 0)
        if not 1 <= length <= MAX_FRAME:
            raise self._bad("a frame length of %d (1-%d)" % (length, MAX_FRAME))
        return head[4], self._read(length - 1)

    def _status(self, payload):
        if len(payload) < 6:
            raise self._bad("a status frame of %d bytes (at least 6)" % len(payload))
        status = Status(payload[0], _u32(payload, 1), payload[5],
                        payload[6:].decode("ascii", "replace"))
        if status.status not in STATUS_NAMES:
            raise self._bad("status %d" % status.status)
        if status.reason == 5 or status.reason in (7, 8):
            self.close()  # the service closes the connection after these
        return status

    def _unexpected(self, kind, payload, wanted):
        if kind == STATUS and wanted != STATUS:
            status = self._status(payload)
            if status.status == REFUSED:
                raise Refused(status)
        raise self._bad("a frame of type 0x%02X (%d bytes) where %s belongs" % (
            kind, len(payload), wanted))

    def hello(self):
        """The Hello of the current run."""
        self._send(HELLO)
        kind, payload = self.read_frame()
        if kind != HELLO_ANSWER:
            self._unexpected(kind, payload, "a hello answer")
        if len(payload) < 17:
            raise self._bad("a hello answer of %d bytes (17)" % len(payload))
        return Hello(int.from_bytes(payload[0:8], "little"), _u32(payload, 8), _u32(payload, 12),
                     payload[16] != 0)

    def resend(self, run, first, last):
        """The records first..last (both included) of `run`: a Resent. A
        refusal or "gone" is in its status, not raised."""
        self._send(RESEND, run.to_bytes(8, "little") + first.to_bytes(4, "little") +
                   last.to_bytes(4, "little"))
        records = []
        while True:
            kind, payload = self.read_frame()
            if kind == STATUS:
                status = self._status(payload)
                if status.status == OK and len(records) != last - first + 1:
                    raise self._bad("status ok after %d of the %d records asked for" % (
                        len(records), last - first + 1))
                return Resent(records, status)
            if kind != RECORD_FRAME or len(payload) != RECORD:
                raise self._bad("a frame of type 0x%02X (%d bytes) inside a resend" % (
                    kind, len(payload)))
            want = first + len(records)
            if want > last or _u32(payload, 0) != want:
                raise self._bad("record %d where %s belongs" % (
                    _u32(payload, 0), want if want <= last else "the status"))
            records.append(payload)

    def snapshot(self):
        """Every current row: a SnapshotAnswer. A refusal is in its status."""
        self._send(SNAPSHOT)
        begin, rows = None, []
        while True:
            kind, payload = self.read_frame()
            if kind == STATUS:
                status = self._status(payload)
                if status.status == OK and (begin is None or len(rows) != begin[2]):
                    raise self._bad("status ok after %d rows of %s" % (
                        len(rows), "a snapshot that never began" if begin is None else
                        "the %d announced" % begin[2]))
                run, newest = begin[:2] if begin is not None else (None, None)
                return SnapshotAnswer(run, newest, rows, status)
            if kind == SNAPSHOT_BEGIN and begin is None and len(payload) >= 16:
                begin = (int.from_bytes(payload[0:8], "little"), _u32(payload, 8),
                         _u32(payload, 12))
            elif (kind == SNAPSHOT_RECORD and begin is not None and len(payload) == RECORD + 1
                  and len(rows) < begin[2]):
                rows.append((payload[0] != 0, payload[1:]))
            else:
                raise self._bad("a frame of type 0x%02X (%d bytes) %s of a snapshot" % (
                    kind, len(payload), "before the begin" if begin is None else
                    "at row %d" % len(rows)))


def row_key(plain):
    """What identifies a row in a plain record: ("Q", code) a quote, ("D", code)
    a daily reference, ("T", code, kind) an arbitrage value; None for the
    records of no row. Keys sort as zarnilisten --table orders its rows."""
    kind = plain[6]
    code = bytes(plain[9:15])
    if 0x40 <= kind <= 0x4F:
        return ("Q", code, 0)
    if kind == 0xF9:
        return ("D", code, 0)
    if kind == 0xFA:
        return ("T", code, _u32(plain, 15))
    return None


_LAYOUT_OF = {"quote": "BroadcastQuote", "daily_reference": "BroadcastDailyReference",
              "arbitrage": "BroadcastArbitrage"}


class Snapshot:
    """The rows of one snapshot: `run`, `newest` (the newest number sent when it
    was taken), `records` (dicts as Decoder.record, with "numbered": False for a
    row not sent in this run, whose "seq" is then 0) and `plain` (the 128-byte
    records, transform undone), in the service's order."""

    def __init__(self, run, newest, plain, numbered, decoded):
        self.run, self.newest = run, newest
        self.plain = plain
        self.records = decoded
        for record, n in zip(decoded, numbered):
            record["numbered"] = n

    def __len__(self):
        return len(self.records)

    def array(self, kind="quote"):
        """The rows of one kind ("quote", "daily_reference", "arbitrage") as a
        numpy array of the record's layout (zarni.layouts: C field names,
        stored integers)."""
        dtype = layouts.DTYPES[_LAYOUT_OF[kind]]
        rows = [p for p, r in zip(self.plain, self.records) if r["kind"] == kind]
        return np.frombuffer(b"".join(bytes(p) for p in rows), dtype).copy()

    def frame(self, kind=None):
        """A pandas DataFrame of the records (of one kind, or all)."""
        import pandas as pd

        return pd.DataFrame([r for r in self.records if kind is None or r["kind"] == kind])


def read_snapshot(address, key=None, date=None, code=None, timeout=5.0):
    """A snapshot of every current row from the service at `address`
    ("host:port"): a Snapshot. `key` and `date` as for Decoder; `code` keeps
    only the rows of that instrument (its last quote, daily reference and
    arbitrage values). Refused when the service does not serve it (e.g.
    "busy": SnapshotsPerSecond used up; ask again later), BadReply for a broken
    answer or a row whose checksum fails under every tried date (a wrong key
    or date, or damage), RecoveryError when it cannot be reached."""
    decoder = Decoder(key, date)
    with RecoveryClient(address, timeout) as client:
        answer = client.snapshot()
    if answer.status.status != OK:
        raise Refused(answer.status)
    plain, numbered, decoded = [], [], []
    for i, (n, wire) in enumerate(answer.rows):
        p = decoder.plain(wire)
        if p is None:
            raise BadReply("snapshot row %d: the checksum fails under every tried date (a "
                           "wrong key or date?)" % i)
        record = record_fields(p)
        if code is not None and record.get("code") != code:
            continue
        plain.append(bytes(p))
        numbered.append(n)
        decoded.append(record)
    return Snapshot(answer.run, answer.newest, plain, numbered, decoded)


class Row:
    """One row of a GapFiller's table: the plain record, its number, whether
    the number is of the run (`numbered`) and the filler's generation then."""
    __slots__ = ("plain", "seq", "numbered", "generation")

    def __init__(self, plain, seq, numbered, generation):
        self.plain, self.seq, self.numbered, self.generation = plain, seq, numbered, generation


class GapFiller:
    """The receiving side of the recovery service for one unit's broadcast, as
    zarnilisten --recover does it. Takes the plain records the datagrams carry,
    follows the numbers; a missing number waits `gap_wait` seconds for a late
    datagram (or until `late_window` numbers are past it) and is then asked for
    by a resend. When the ring no longer holds it ("gone"), or the unit numbers
    anew (a new run: numbers back at 0, or a hello naming another run), a
    snapshot of every row takes its place. After `idle_hello` seconds without a
    datagram it asks the newest number, so a gap at the end of a burst is seen.

    take() and poll() return the records to deliver, as dicts (Decoder.record):
    new live records, the records a resend filled ("recovered": True, in number
    order) and the snapshot rows that changed the table ("snapshot": True,
    "numbered"). `table` keeps the newest record of every row by the
    consistency rule (a record replaces a row's only when its number is above
    the row's, or the row has no number of this run).

    `on_lost(first, last)` is called for every range whose records will never
    be delivered: gone from the ring or of an earlier run (a snapshot then
    refreshes the rows; `stats["covered_by_snapshot"]`), a resent record whose
    checksum fails (`bad_checksums`, `lost`), and what is still missing at
    finish() (`lost`). Connection failures and bad replies (`bad_replies`,
    `last_error`) are retried after half a second."""

    RETRY = 0.5

    def __init__(self, address, decoder, on_lost=None, timeout=5.0, gap_wait=0.003,
                 idle_hello=0.25, late_window=64, clock=time.monotonic):
        self.client = RecoveryClient(address, timeout)
        self.decoder = decoder
        self.on_lost = on_lost
        self.gap_wait, self.idle_hello, self.late_window = gap_wait, idle_hello, late_window
        self.clock = clock
        self.table = {}
        self.missing = {}  # number -> gap id
        self.gaps = {}  # gap id -> [seen, remaining]
        self.next_gap = 0
        self.run = 0  # the run of the numbers below; 0: not known
        self.generation = 1
        self.started = False
        self.highest = 0
        self.newest_named = 0
        self.need_snapshot = False
        self.check_run = False  # a number fell back: the next poll asks the run
        self.unverified_run = False  # the numbers were taken before the run was known
        self.last_datagram = self.last_hello = self.retry_after = float("-inf")
        self.last_error = None
        self.fill_ms = []
        self.stats = dict.fromkeys(
            ("live", "filled", "lost", "snapshot_rows", "covered_by_snapshot", "duplicates",
             "bad_checksums", "bad_replies", "snapshots", "new_runs"), 0)

    # ---- what was missing ----------------------------------------------------
    def _report(self, numbers):
        if self.on_lost is None or not numbers:
            return
        if isinstance(numbers, range):
            self.on_lost(numbers.start, numbers.stop - 1)
            return
        numbers = sorted(numbers)
        first = prev = numbers[0]
        for n in numbers[1:]:
            if n != prev + 1:
                self.on_lost(first, prev)
                first = n
            prev = n
        self.on_lost(first, prev)

    def _note_missing(self, first, last):
        if last < first:
            return
        gap = self.next_gap
        self.next_gap += 1
        self.gaps[gap] = [self.clock(), last - first + 1]
        for n in range(first, last + 1):
            self.missing[n] = gap

    def _resolve(self, seq, filled):
        gap_id = self.missing.pop(seq, None)
        if gap_id is None:
            return
        if filled:
            self.stats["filled"] += 1
        gap = self.gaps.get(gap_id)
        if gap is None:
            return
        gap[1] -= 1
        if gap[1] == 0:
            if filled:
                self.fill_ms.append((self.clock() - gap[0]) * 1000.0)
            del self.gaps[gap_id]

    def _cover(self, numbers):
        numbers = list(numbers)
        self.stats["covered_by_snapshot"] += len(numbers)
        for n in numbers:
            gap_id = self.missing.pop(n)
            self.gaps.pop(gap_id, None)
        self._report(numbers)

    def _new_run(self, run):
        self._cover(list(self.missing))
        self.gaps.clear()
        self.run = run
        self.generation += 1
        self.started = False
        self.highest = 0
        self.newest_named = 0
        self.stats["new_runs"] += 1

    # ---- rows ---------------------------------------------------------------
    def _apply(self, plain, seq, numbered):
        key = row_key(plain)
        if key is None:
            return True
        row = self.table.get(key)
        if (row is not None and row.numbered and row.generation == self.generation and
                (not numbered or seq <= row.seq)):
            return False
        self.table[key] = Row(bytes(plain), seq, numbered, self.generation)
        return True

    def table_records(self):
        """The plain records of every row, in the order of their keys (as
        zarnilisten --table writes them)."""
        return [self.table[k].plain for k in sorted(self.table)]

    # ---- records in ---------------------------------------------------------
    def take(self, wire, sender=None):
        """One live wire record (128 bytes); the records to deliver."""
        self.last_datagram = self.clock()
        plain = self.decoder.plain(wire)
        if plain is None:
            # Its number is not believed; the neighbours' numbers open the gap.
            self.stats["bad_checksums"] += 1
            return []
        seq = _u32(plain, 0)
        # A number far below the highest, or back at 0: the unit numbers anew (a
        # new day, a restart), or the record waited in the socket's buffer while
        # a snapshot was read. When the numbers are known to be of a run, the
        # hello tells (another run: a snapshot follows) and until then the
        # record is old. Numbers taken before the run was known cannot be asked
        # about: a snapshot of the current run takes their place.
        far_below = seq < self.highest and self.highest - seq > 1024
        back_to_zero = seq == 0 and 0 not in self.missing
        if self.started and (far_below or back_to_zero):
            if self.run != 0 and not self.unverified_run:
                self.check_run = True
                self.stats["duplicates"] += 1
                return []
            self._new_run(0)
            self.need_snapshot = True
        fresh = True
        if not self.started:
            self.started = True
            self.unverified_run = self.run == 0
            if not (self.run == 0 and seq > 0 and not self.need_snapshot):
                self._note_missing(0, seq - 1)  # else a late joiner takes it from here
            self.highest = seq
        elif seq > self.highest:
            self._note_missing(self.highest + 1, seq - 1)
            self.highest = seq
        elif seq in self.missing:
            self._resolve(seq, False)
        else:
            fresh = False
        if not fresh:
            self.stats["duplicates"] += 1
            self._apply(plain, seq, True)
            return []
        self.stats["live"] += 1
        self._apply(plain, seq, True)
        out = record_fields(plain)
        if sender is not None:
            out["from"] = sender
        return [out]

    def _take_resent(self, wire, out):
        seq = _u32(wire, 0)
        plain = self.decoder.plain(wire)
        if plain is None:
            self.stats["bad_checksums"] += 1
            if seq in self.missing:
                # The service holds these bytes; asking again gives them again.
                self._resolve(seq, False)
                self.stats["lost"] += 1
                self._report([seq])
            return
        if seq not in self.missing:
            self.stats["duplicates"] += 1
            self._apply(plain, seq, True)
            return
        self._resolve(seq, True)
        self._apply(plain, seq, True)
        record = record_fields(plain)
        record["recovered"] = True
        out.append(record)

    # ---- the service ----------------------------------------------------------
    def _failed(self, error, delay=RETRY):
        self.last_error = error
        if isinstance(error, BadReply):
            self.stats["bad_replies"] += 1
        self.retry_after = self.clock() + delay

    def _ensure(self):
        if not self.client.connected:
            if self.clock() < self.retry_after:
                return False
            try:
                self.client.connect()
            except RecoveryError as e:
                self._failed(e)
                return False
        if self.run == 0 and not self._hello():
            return False
        return self.client.connected

    def _hello(self):
        try:
            answer = self.client.hello()
        except RecoveryError as e:
            self._failed(e)
            return False
        self.last_hello = self.clock()
        if answer.run == 0:
            return True  # the broadcast is not running
        if self.run == 0:
            self.run = answer.run
        elif answer.run != self.run:
            self._new_run(answer.run)
            self.need_snapshot = True
            return True
        self.newest_named = answer.newest
        if answer.any and self.started and answer.newest > self.highest:
            self._note_missing(self.highest + 1, answer.newest)
            self.highest = answer.newest
        return True

    def start_from_snapshot(self):
        """Takes a snapshot before any datagram; the rows, or None when the
        service cannot be reached or refused (try again shortly)."""
        self.need_snapshot = True
        self.retry_after = float("-inf")
        if not self._ensure():
            return None
        return self._snapshot()

    def _snapshot(self):
        try:
            answer = self.client.snapshot()
        except RecoveryError as e:
            self._failed(e)
            return None
        if answer.status.status != OK:
            if answer.status.reason in (UNKNOWN_RUN, NO_NUMBERING):
                self.run = 0
            self._failed(Refused(answer.status), 0.2)
            return None
        if answer.run != self.run:
            self._new_run(answer.run)
        out = []
        for numbered, wire in answer.rows:
            plain = self.decoder.plain(wire)
            if plain is None:
                self.stats["bad_checksums"] += 1
                continue
            self.stats["snapshot_rows"] += 1
            if self._apply(plain, _u32(plain, 0), numbered):
                record = record_fields(plain)
                record.update(snapshot=True, numbered=numbered)
                out.append(record)
        self.stats["snapshots"] += 1
        self._cover([n for n in self.missing if n <= answer.newest])
        if self.started and self.highest < answer.newest:
            # Not arrived yet, and no longer needed: a record of these that
            # comes later is older than the snapshot's rows.
            skipped = range(self.highest + 1, answer.newest + 1)
            self.stats["covered_by_snapshot"] += len(skipped)
            self._report(skipped)
        if not self.started or self.highest < answer.newest:
            self.highest = answer.newest
        self.started = True
        self.unverified_run = False
        self.newest_named = answer.newest
        self.need_snapshot = False
        return out

    def _fill_due(self, now):
        ranges = []
        for seq in sorted(self.missing):
            gap = self.gaps.get(self.missing[seq])
            waited = gap is None or now - gap[0] >= self.gap_wait
            if not waited and self.highest - seq < self.late_window:
                continue
            if ranges and seq - ranges[-1][1] <= 16 and seq - ranges[-1][0] < 16384:
                ranges[-1][1] = seq
            else:
                ranges.append([seq, seq])
        out = []
        for first, last in ranges:
            try:
                answer = self.client.resend(self.run, first, last)
            except RecoveryError as e:
                self._failed(e)
                return out
            for wire in answer.records:
                self._take_resent(wire, out)
            status = answer.status
            if status.status == GONE:
                self.need_snapshot = True
                return out
            if status.status == REFUSED:
                if status.reason == UNKNOWN_RUN:
                    self.run = 0
                    self.need_snapshot = True
                else:
                    self.retry_after = now + (0.002 if status.reason == NOT_YET_SENT else 0.2)
                return out
        return out

    def poll(self):
        """Fills the gaps that are due, takes a snapshot when one is needed and,
        after a quiet spell, asks the newest number; the records to deliver.
        Call it between datagrams, at least every few milliseconds."""
        now = self.clock()
        if now < self.retry_after or not self._ensure():
            return []
        if self.check_run:
            self.check_run = False
            if not self._hello():
                return []
        if self.need_snapshot:
            return self._snapshot() or []
        out = self._fill_due(now) if self.missing else []
        if (now - self.last_datagram >= self.idle_hello and now - self.last_hello >=
                self.idle_hello and self.client.connected):
            self._hello()
        return out

    @property
    def caught_up(self):
        """Nothing missing, and the newest number the service named has come."""
        return (not self.missing and not self.need_snapshot and self.run != 0 and self.started
                and self.highest >= self.newest_named)

    def finish(self):
        """At the end: what is still missing is lost."""
        self.stats["lost"] += len(self.missing)
        self._report(list(self.missing))
        self.missing.clear()
        self.gaps.clear()
        self.client.close()

    def summary(self):
        """The summary line of zarnilisten --recover."""
        def pct(p):
            if not self.fill_ms:
                return 0.0
            v = sorted(self.fill_ms)
            return v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]
        s = self.stats
        return ("records live %d, filled %d, lost %d, fill latency p50 %.1f ms p99 %.1f ms "
                "(gaps filled %d, snapshots %d, snapshot rows %d, covered by snapshot %d, "
                "duplicates %d, bad checksums %d, new runs %d)" % (
                    s["live"], s["filled"], s["lost"], pct(0.5), pct(0.99), len(self.fill_ms),
                    s["snapshots"], s["snapshot_rows"], s["covered_by_snapshot"],
                    s["duplicates"], s["bad_checksums"], s["new_runs"]))
