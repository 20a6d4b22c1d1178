"""A UDP receiver of the unit's broadcast: the records of every datagram in
arrival order, lost ranges counted per sender and, with the unit's recovery
service named, gaps filled and snapshots taken (docs/recovery.md).

    with zarni.Receiver(port) as rx:           # a UDP receiver with sequence tracking
        for record in rx:
            ...
"""
import socket
import time

from .broadcast import DATAGRAM, EMPTY, RECORD, Decoder, SequenceTracker
from .recovery import GapFiller


class Receiver:
    """Receives the broadcast on a UDP port (on every local address or on
    `address`). Iterating yields each record (a dict as Decoder.record, with
    "from": "ip:port"); `timeout` seconds without a datagram end the iteration
    (None waits for ever; stop() ends it from another thread). Per sender a
    SequenceTracker (`trackers`) counts lost records and duplicates;
    `on_lost(sender, first, last)` is called for each lost range. Datagrams of
    another length are counted in `malformed`.

    With `recover` ("host:port" of the unit's recovery service) every gap is
    filled instead (zarni.recovery.GapFiller, as zarnilisten --recover does):
    the iteration yields the new live records, each gap's records once the
    service resent them ("recovered": True, in number order) and, after the
    records were gone or the unit numbered anew, the snapshot rows that changed
    the table ("snapshot": True); duplicates are not yielded. `snapshot=True`
    starts from a snapshot of every row. on_lost is then called for the ranges
    that will never be delivered; `on_caught_up(run, number)` each time
    nothing is missing and the newest number the service named has arrived.
    `filler` holds the table, the counts (`filler.stats`) and summary()."""

    def __init__(self, port, address="0.0.0.0", key=None, date=None, timeout=None,
                 on_lost=None, buffer_bytes=4 << 20, recover=None, snapshot=False,
                 recovery_timeout=5.0, on_caught_up=None):
        self.decoder = Decoder(key, date)
        self.timeout = timeout
        self.on_lost = on_lost
        self.trackers = {}
        self.malformed = 0
        self.bad_checksums = 0
        self.filler = None
        self.start_snapshot = snapshot
        self.on_caught_up = on_caught_up
        self._stopped = False
        self._sender = None
        if recover is not None:
            self.filler = GapFiller(recover, self.decoder, on_lost=self._filler_lost,
                                    timeout=recovery_timeout)
        elif snapshot:
            raise ValueError("snapshot=True needs recover=")
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, buffer_bytes)
        self.sock.bind((address, port))
        self.port = self.sock.getsockname()[1]

    def stop(self):
        """Ends the iteration within a few milliseconds (from any thread)."""
        self._stopped = True

    @property
    def caught_up(self):
        """With recover: nothing is missing and the newest number the service
        named has arrived."""
        return self.filler is not None and self.filler.caught_up

    def _filler_lost(self, first, last):
        self._lost(self._sender or "%s:%d" % self.filler.client.address, first, last)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.finish()
        self.close()

    def datagrams(self):
        """(bytes, "ip:port") of every datagram, undecoded."""
        self.sock.settimeout(self.timeout)
        while True:
            try:
                data, (host, port) = self.sock.recvfrom(2048)
            except socket.timeout:
                return
            yield data, "%s:%d" % (host, port)

    def __iter__(self):
        if self.filler is None:
            for data, sender in self.datagrams():
                if self._stopped:
                    return
                yield from self.take(data, sender)
            return
        yield from self._recovering()

    def _recovering(self):
        clock = self.filler.clock
        began = clock()
        if self.start_snapshot:
            # Datagrams arriving meanwhile wait in the socket's buffer; the
            # snapshot and they meet by the rows' numbers.
            while True:
                rows = self.filler.start_from_snapshot()
                if rows is not None:
                    yield from rows
                    break
                if self._stopped:
                    return
                if self.timeout is not None and clock() - began > self.timeout:
                    raise self.filler.last_error
                time.sleep(0.1)  # the service is not there yet, or refused
            self.start_snapshot = False
        last = clock()
        said = None
        while not self._stopped:
            wait = 0.002
            if self.timeout is not None:
                left = self.timeout - (clock() - last)
                if left <= 0:
                    return
                wait = min(wait, left)
            self.sock.settimeout(wait)
            try:
                data, (host, port) = self.sock.recvfrom(2048)
            except socket.timeout:
                data = None
            if data is not None:
                last = clock()
                yield from self.take(data, "%s:%d" % (host, port))
            yield from self.filler.poll()
            if self.on_caught_up is not None and self.filler.caught_up:
                now = (self.filler.run, self.filler.highest)
                if now != said:
                    said = now
                    self.on_caught_up(*now)

    def take(self, data, sender):
        """The records of one datagram from `sender`, tracked (with recover:
        through the gap filler; call filler.poll() between datagrams)."""
        if len(data) != DATAGRAM:
            self.malformed += 1
            return []
        if self.filler is not None:
            self._sender = sender
            out = []
            for i in range(0, DATAGRAM, RECORD):
                if data[i:i + 4] != EMPTY:
                    out.extend(self.filler.take(data[i:i + RECORD], sender))
            return out
        out = []
        tracker = self.trackers.setdefault(sender, SequenceTracker())
        for i in range(0, DATAGRAM, RECORD):
            raw = data[i:i + RECORD]
            if raw[:4] == EMPTY:
                continue
            for first, last in tracker.observe(int.from_bytes(raw[:4], "little")):
                self._lost(sender, first, last)
            record = self.decoder.record(raw)
            if record["kind"] == "bad":
                self.bad_checksums += 1
            record["from"] = sender
            out.append(record)
        return out

    def _lost(self, sender, first, last):
        if self.on_lost is not None:
            self.on_lost(sender, first, last)

    def finish(self):
        """At the end: what is still missing is lost."""
        if self.filler is not None:
            self.filler.finish()
        for sender, tracker in self.trackers.items():
            for first, last in tracker.finish():
                self._lost(sender, first, last)

    @property
    def lost(self):
        if self.filler is not None:
            return self.filler.stats["lost"]
        return sum(t.lost for t in self.trackers.values())
