"""The datagrams of the simulated day, as the zarni.Receiver took them, decode
to the records zarnilisten --json prints for the same datagrams (sent to it
again over loopback), member for member; the receiver's sequence tracking
saw them all."""
import json
import os
import socket
import subprocess
import time

import numpy as np

import zarni
from conftest import free_port, tool, wait_for


def _lines(path):
    with open(path, "rb") as f:
        return f.read().decode().splitlines()


class _LineCounter:
    """Counts the lines of a growing file, reading only what is new."""

    def __init__(self, path):
        self.path, self.offset, self.lines = path, 0, 0

    def __call__(self):
        with open(self.path, "rb") as f:
            f.seek(self.offset)
            chunk = f.read()
        self.offset += len(chunk)
        self.lines += chunk.count(b"\n")
        return self.lines


def test_datagrams_equal_zarnilisten(day, tmp_path):
    records = []
    receiver = zarni.Receiver.__new__(zarni.Receiver)  # the tracking of a receiver, no socket
    receiver.decoder, receiver.trackers, receiver.on_lost = zarni.Decoder(), {}, None
    receiver.malformed = receiver.bad_checksums = 0
    receiver.filler, receiver._stopped = None, False
    for data, sender in day.datagrams:
        records.extend(receiver.take(data, sender))
    receiver.finish()
    assert receiver.malformed == 0 and receiver.bad_checksums == 0
    assert receiver.lost == 0, "records lost on loopback"
    kinds = {r["kind"] for r in records}
    assert {"start_of_day", "quote", "daily_reference", "arbitrage"} <= kinds, kinds

    port = free_port(socket.SOCK_DGRAM)
    out = tmp_path / "listen.json"
    err = tmp_path / "listen.err"
    with open(out, "wb") as o, open(err, "wb") as e:
        listen = subprocess.Popen([tool("zarnilisten"), "--port", str(port), "--address",
                                   "127.0.0.1", "--json", "--count", str(len(records)),
                                   "--date", str(day.date)], stdout=o, stderr=e)
    try:
        wait_for(lambda: b"listening on" in err.read_bytes(), 30, "zarnilisten to listen")
        printed_lines = _LineCounter(out)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            sent = 0
            for i in range(0, len(day.datagrams), 1000):  # in batches it takes at once
                batch = day.datagrams[i:i + 1000]
                for data, _ in batch:
                    s.sendto(data, ("127.0.0.1", port))
                sent += sum(data[k:k + 4] != b"\xff\xff\xff\xff"
                            for data, _ in batch for k in range(0, 512, 128))
                wait_for(lambda: printed_lines() >= sent, 30, "zarnilisten to print")
        assert listen.wait(30) == 0
    finally:
        if listen.poll() is None:
            listen.kill()
            listen.wait()
    printed = [json.loads(line) for line in _lines(out)]
    assert len(printed) == len(records)
    for i, (want, got) in enumerate(zip(printed, records)):
        want.pop("from")
        got = dict(got)
        got.pop("from")
        if "amount" in want:
            assert np.float32(want.pop("amount")) == np.float32(got.pop("amount")), i
        assert want == got, "record %d" % i
    print("%d broadcast records equal (%s)" % (len(records), ", ".join(
        "%s %d" % (k, sum(r["kind"] == k for r in records)) for k in sorted(kinds))))


def test_receiver_iterates_live_datagrams():
    with zarni.Receiver(0, address="127.0.0.1", timeout=0.5) as rx:
        t = zarni.Transform(20160118)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for seq in (0, 1, 3):
                rec = bytearray(128)
                rec[0:4] = seq.to_bytes(4, "little")
                rec[6] = 0xF1
                rec[7:11] = (20160118).to_bytes(4, "little")
                rec[127] = sum(rec[:127]) & 0xFF
                t.apply(rec)
                s.sendto(bytes(rec) + b"\xff" * 4 + bytes(124) + (b"\xff" * 4 + bytes(124)) * 2,
                         ("127.0.0.1", rx.port))
            s.sendto(b"short", ("127.0.0.1", rx.port))
        rx.decoder.date = 20160118
        got = list(rx)
    assert [r["seq"] for r in got] == [0, 1, 3]
    assert all(r["kind"] == "start_of_day" and r["date"] == 20160118 for r in got)
    assert rx.malformed == 1 and rx.lost == 1


def test_sequence_tracker_late_lost_restart():
    t = zarni.SequenceTracker(late_window=4)
    lost = []
    for seq in [0, 1, 3, 2, 5, 6, 7, 8, 9, 10, 10, 0, 1]:
        lost += t.observe(seq)
    assert lost == [(4, 4)] and t.duplicates == 1 and t.restarts == 1


def test_transform_examples_of_the_documentation():
    before = bytes.fromhex("1122334455667788")
    for date, key, after in ((20160118, None, "57eae21699dc4db6"),
                             (20160115, None, "688aaccef1022446")):
        rec = bytearray(128)
        rec[7:15] = before
        zarni.Transform(date, key or zarni.DEFAULT_KEY).apply(rec)
        assert rec[7:15].hex() == after
    assert zarni.Transform(20160118, zarni.parse_key("0011223344556677")).day_key.hex() == \
        "19a0a9b43a43cbd7"


def test_wrong_key_gives_bad_records(day):
    data = day.datagrams[0][0]
    assert zarni.decode_datagram(data)[0]["kind"] == "start_of_day"
    if zarni.Transform(day.date).rotate:
        return  # on a rotation day the key plays no part
    assert {r["kind"] for r in zarni.decode_datagram(data, key="0011223344556677")} == {"bad"}
