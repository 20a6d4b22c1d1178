"""Gap fill and snapshots through the unit's recovery service. Over the
simulated day (recovering.py drops datagrams on the way to a recovering
zarni.Receiver and to zarnilisten --recover): the rows both end with are the
same records, byte for byte; every number is delivered or reported lost; the
snapshots equal zarnilisten --snapshot's. Against a service of the test's own:
broken answers raise BadReply, never a short result."""
import socket
import threading

import pytest

import zarni
from zarni import recovery


@pytest.fixture(scope="module")
def rec(day):
    r = day.recovering
    assert r.error is None, r.error
    return r


def test_gap_fill_ends_with_zarnilisten_recovers_table(rec):
    got = rec.received
    stats = got["stats"]
    print("dropped %d of %d datagrams; zarni.Receiver: %s; zarnilisten: %s" % (
        rec.dropped, rec.count, got["summary"], rec.listen_summary))
    assert stats["lost"] == 0 and " lost 0," in rec.listen_summary
    assert stats["filled"] > 0 and stats["snapshots"] >= 1 and stats["covered_by_snapshot"] > 0
    assert stats["bad_checksums"] == stats["bad_replies"] == 0
    assert got["table"] and len(got["table"]) == len(rec.listen_table)
    for i, (a, b) in enumerate(zip(got["table"], rec.listen_table)):
        assert a == b, "row %d %s" % (i, recovery.row_key(b))


def test_every_number_is_delivered_or_reported_lost(rec, day):
    got = rec.received
    seen = list(got["numbers"])
    for first, last in got["lost"]:
        seen.extend(range(first, last + 1))
    assert sorted(seen) == list(range(got["joined"] + 1, rec.highest + 1))
    assert sum(last - first + 1 for first, last in got["lost"]) == \
        got["stats"]["covered_by_snapshot"]
    # What a resend delivered is what the datagram carried; each gap's
    # records in number order.
    wire = {}
    for data, _ in day.datagrams:
        for k in range(0, 512, 128):
            if data[k:k + 4] != b"\xff\xff\xff\xff":
                wire[int.from_bytes(data[k:k + 4], "little")] = data[k:k + 128]
    decoder = zarni.Decoder()
    recovered = got["recovered"]
    assert len(recovered) == got["stats"]["filled"] > 0 and got["snapshot_rows"] > 0
    for r in recovered:
        assert {k: v for k, v in r.items() if k != "recovered"} == decoder.record(
            wire[r["seq"]]), r["seq"]
    for a, b in zip(recovered, recovered[1:]):
        assert b["seq"] > a["seq"], (a["seq"], b["seq"])


def test_snapshot_equals_zarnilisten_snapshot(rec):
    snap = rec.snapshot
    assert snap.newest == rec.highest and snap.run == rec.received["run"]
    assert sorted(snap.plain, key=recovery.row_key) == rec.snapshot_table
    quotes = snap.array("quote")
    assert len(quotes) == sum(r["kind"] == "quote" for r in snap.records) > 0
    assert quotes["sequence"].max() <= snap.newest
    assert {r["kind"] for r in snap.records} >= {"quote", "daily_reference", "arbitrage"}
    code, of_code = rec.code_snapshot
    assert of_code.records and all(r["code"] == code for r in of_code.records)
    assert [p for p in snap.plain if recovery.row_key(p)[1].split(b"\0")[0] ==
            code.encode()] == of_code.plain
    frame = snap.frame("quote")
    assert list(frame["seq"]) == list(quotes["sequence"])


# ---- broken answers, from a service of the test's own --------------------

def _frame(kind, payload=b""):
    return (len(payload) + 1).to_bytes(4, "little") + bytes([kind]) + payload


def _status(status=0, reason=0):
    return _frame(0x8F, bytes([status]) + bytes(4) + bytes([reason]) + b"x")


def _record(seq, good=True, date=20160118):
    rec = bytearray(128)
    rec[0:4] = seq.to_bytes(4, "little")
    rec[6] = 0x40
    rec[9:15] = b"IF2701"
    rec[127] = (sum(rec[:127]) + (0 if good else 1)) & 0xFF
    zarni.Transform(date).apply(rec)
    return bytes(rec)


class _Service:
    """Answers each request read with the next of `answers` (bytes), then
    closes."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.address = "127.0.0.1:%d" % self.server.getsockname()[1]
        self.thread = threading.Thread(target=self._serve)
        self.thread.start()

    def _serve(self):
        conn, _ = self.server.accept()
        with conn:
            for answer in self.answers:
                head = conn.recv(5)
                if len(head) < 5:
                    return
                length = int.from_bytes(head[:4], "little")
                while length > 1:
                    length -= len(conn.recv(length - 1))
                conn.sendall(answer)

    def close(self):
        self.thread.join(10)
        self.server.close()


def _hello_of(run, newest):
    return _frame(0x81, run.to_bytes(8, "little") + newest.to_bytes(4, "little") + bytes(4) +
                  b"\1")


HELLO = _hello_of(7, 20)
BEGIN2 = _frame(0x83, (7).to_bytes(8, "little") + (20).to_bytes(4, "little") +
                (2).to_bytes(4, "little"))


def _row(seq):
    return _frame(0x84, b"\1" + _record(seq))


@pytest.mark.parametrize("request_, answer, reason", [
    ("hello", HELLO[:9], "closed inside a frame"),
    ("hello", _frame(0x82, _record(1)), "type 0x82"),
    ("hello", _frame(0x81, bytes(12)), "hello answer of 12 bytes"),
    ("hello", b"\0\0\0\0\x81", "frame length of 0"),
    ("hello", (2000).to_bytes(4, "little") + b"\x81", "frame length of 2000"),
    ("resend", _frame(0x82, _record(3)) + _status(), "status ok after 1 of the 2"),
    ("resend", _frame(0x82, _record(4)), "record 4 where 3 belongs"),
    ("resend", _frame(0x82, _record(3)[:100]), "(100 bytes) inside a resend"),
    ("resend", _frame(0x82, _record(3)) + _frame(0x82, _record(4)) + _frame(0x82, _record(5)),
     "record 5 where the status belongs"),
    ("resend", _frame(0x82, _record(3)), "before the answer ended"),
    ("resend", _frame(0x8F, b"\0\0"), "status frame of 2 bytes"),
    ("snapshot", _row(1) + _status(), "before the begin"),
    ("snapshot", BEGIN2 + _row(1) + _status(), "after 1 rows of the 2 announced"),
    ("snapshot", BEGIN2 + _row(1) + _row(2) + _row(3), "at row 2"),
    ("snapshot", _status(), "never began"),
    ("snapshot", BEGIN2 + _row(1) + _frame(0x84, _record(2)), "at row 1"),
])
def test_broken_answers_raise(request_, answer, reason):
    service = _Service([answer])
    try:
        with zarni.RecoveryClient(service.address, timeout=5) as client:
            with pytest.raises(zarni.BadReply, match=reason.replace("(", r"\(").replace(
                    ")", r"\)")):
                {"hello": client.hello, "resend": lambda: client.resend(7, 3, 4),
                 "snapshot": client.snapshot}[request_]()
            assert not client.connected
    finally:
        service.close()


def test_snapshot_refused_or_with_a_bad_checksum_raises():
    for answers, error, match in (
            ([_status(2, 6)], zarni.Refused, "busy"),
            ([BEGIN2 + _row(1) + _frame(0x84, b"\1" + _record(2, good=False)) + _status()],
             zarni.BadReply, "snapshot row 1: the checksum")):
        service = _Service(answers)
        try:
            with pytest.raises(error, match=match):
                zarni.read_snapshot(service.address, date=20160118)
        finally:
            service.close()


def test_a_resent_record_with_a_bad_checksum_is_reported_lost():
    # Numbers 0, 1, then 4: 2 and 3 are asked for; 3 comes back damaged.
    service = _Service([_hello_of(7, 4), _frame(0x82, _record(2)) +
                        _frame(0x82, _record(3, good=False)) + _status()])
    lost = []
    filler = zarni.GapFiller(service.address, zarni.Decoder(date=20160118), gap_wait=0,
                             on_lost=lambda first, last: lost.append((first, last)))
    try:
        live = [r["seq"] for seq in (0, 1, 4) for r in filler.take(_record(seq))]
        filled = filler.poll()  # the hello, then the resend
        assert live == [0, 1, 4]
        assert [(r["seq"], r["recovered"]) for r in filled] == [(2, True)]
        assert lost == [(3, 3)] and filler.stats["lost"] == 1 and not filler.missing
        assert filler.stats["bad_checksums"] == 1
    finally:
        filler.finish()
        service.close()


def test_a_number_far_below_is_a_new_run_only_when_the_hello_says_so():
    # A record that waited in the socket's buffer while a snapshot was read
    # is old, not a new numbering: the hello names the same run. Then the
    # unit restarts: the hello names another run, and a snapshot follows.
    # (The run is known before the first datagram here; numbers taken before
    # it was known are the next test's case.)
    begin = _frame(0x83, (8).to_bytes(8, "little") + (3).to_bytes(4, "little") +
                   (1).to_bytes(4, "little"))
    service = _Service([_hello_of(7, 1100), _hello_of(7, 1100), _hello_of(8, 3),
                        begin + _frame(0x84, b"\1" + _record(3)) + _status()])
    lost = []
    filler = zarni.GapFiller(service.address, zarni.Decoder(date=20160118), gap_wait=0,
                             on_lost=lambda first, last: lost.append((first, last)))
    try:
        filler.poll()  # the hello: run 7, before any datagram
        for seq in range(1101):
            filler.take(_record(seq))
        assert filler.take(_record(10)) == []
        assert filler.poll() == [] and filler.stats["new_runs"] == 0 and filler.caught_up
        assert filler.take(_record(2)) == []
        rows = filler.poll()  # another run: its snapshot
        assert filler.stats["new_runs"] == 1 and filler.stats["snapshots"] == 1
        assert [(r["seq"], r["snapshot"]) for r in rows] == [(3, True)]
        assert filler.run == 8 and filler.highest == 3 and filler.caught_up and lost == []
        assert [r["seq"] for r in filler.take(_record(4))] == [4]
    finally:
        filler.finish()
        service.close()


def test_a_restart_after_numbers_taken_before_the_run_was_known_takes_a_snapshot():
    # The unit's short first run (0-6) came before the receiver knew any run;
    # the day's run then starts at 0 again. Those numbers cannot be asked
    # about, so the current run's snapshot takes their place.
    begin = _frame(0x83, (8).to_bytes(8, "little") + (3).to_bytes(4, "little") +
                   (1).to_bytes(4, "little"))
    service = _Service([_hello_of(8, 3), begin + _frame(0x84, b"\1" + _record(3)) + _status()])
    lost = []
    filler = zarni.GapFiller(service.address, zarni.Decoder(date=20160118), gap_wait=0,
                             on_lost=lambda first, last: lost.append((first, last)))
    try:
        for seq in range(7):
            filler.take(_record(seq))
        assert [r["seq"] for r in filler.take(_record(0))] == [0]
        assert filler.stats["new_runs"] == 1 and filler.need_snapshot
        rows = filler.poll()  # the hello names run 8; its snapshot follows
        assert [(r["seq"], r["snapshot"]) for r in rows] == [(3, True)]
        assert filler.run == 8 and filler.stats["snapshots"] == 1 and filler.caught_up
        assert not filler.unverified_run and lost == [(1, 3)]
    finally:
        filler.finish()
        service.close()
