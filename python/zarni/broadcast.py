"""The unit's UDP broadcast (docs/broadcast.md): 512-byte datagrams of four
128-byte slots; bytes 7-14 of every record travel transformed with the day's
record transform, the checksum (byte 127) is the sum of bytes 0-126 before it.

    decoder = zarni.Decoder(key=None)          # the default key "ZarniDCD"
    for record in decoder.datagram(data):      # dicts named as zarnilisten --json
        ...
    # zarni.Receiver (receiver.py) receives it on a UDP port.

A record whose checksum fails under every tried date comes back as
{"seq": ..., "kind": "bad", "reason": "checksum"}.
"""
import datetime

import numpy as np

from . import layouts, values
from .errors import MalformedDatagram

DEFAULT_KEY = b"ZarniDCD"
DATAGRAM = 512
RECORD = 128
EMPTY = b"\xff\xff\xff\xff"
NO_POSITION = 0xFFFF
ROTATE_BITS = 21
# Dates tried around the receiver's: the one that matched last first, then
# today, yesterday, tomorrow, two and three days back.
TRIED_OFFSETS = (0, -1, 1, -2, -3)


def parse_key(text):
    """An installation key of exactly 16 hexadecimal digits as 8 bytes."""
    text = text.strip()
    if len(text) != 16:
        raise ValueError("an installation key is 16 hexadecimal digits")
    return bytes.fromhex(text)


def _weekday(d):  # 0 Sunday ... 6 Saturday
    return (d.isoweekday()) % 7


def _rotl8(v, n):
    return ((v << n) | (v >> (8 - n))) & 0xFF


class Transform:
    """The record transform of one date yyyymmdd and installation key."""

    def __init__(self, date, key=DEFAULT_KEY):
        d = datetime.date(date // 10000, date // 100 % 100, date % 100)
        self.date = date
        self.rotate = (d.month + d.day + _weekday(d)) % 2 == 1
        digits = b"%08d" % date
        r = 1 + date % 7
        self.day_key = bytes(_rotl8((key[i] + digits[i]) & 0xFF, r) for i in range(8))

    def undo(self, record):
        """bytes 7-14 of a 128-byte record (bytearray) put back."""
        if self.rotate:
            v = int.from_bytes(record[7:15], "big")
            v = ((v >> ROTATE_BITS) | (v << (64 - ROTATE_BITS))) & 0xFFFFFFFFFFFFFFFF
            record[7:15] = v.to_bytes(8, "big")
        else:
            for i in range(8):
                record[7 + i] ^= self.day_key[i]

    def apply(self, record):
        if self.rotate:
            v = int.from_bytes(record[7:15], "big")
            v = ((v << ROTATE_BITS) | (v >> (64 - ROTATE_BITS))) & 0xFFFFFFFFFFFFFFFF
            record[7:15] = v.to_bytes(8, "big")
        else:
            self.undo(record)


def checksum(record):
    return sum(record[:127]) & 0xFF


def _position(p):
    return None if p == NO_POSITION else int(p)


def _code(field):
    return values.text(field)


def _book(q, side):
    levels = [[int(values.int24(q[side + "Price0"])), int(q[side + "Volume0"])]]
    for k in range(4):
        level = q[side + "s"][k]
        levels.append([int(values.int24(level["price"])), int(values.int24(level["volume"]))])
    return levels


def _count(word):
    return int(values.decode_count(word))


def record_fields(record):
    """A plain (transform undone, checksum good) 128-byte record as a dict with
    zarnilisten's JSON member names; prices stay the stored integers."""
    data = bytes(record)
    head = np.frombuffer(data, layouts.BroadcastRecord)[0]
    kind = int(head["kind"])
    out = {"seq": int(head["sequence"]), "slot": int(head["minuteSlot"])}
    if 0x40 <= kind <= 0x4F:
        q = np.frombuffer(data, layouts.BroadcastQuote)[0]
        out.update(kind="quote", category=kind - 0x40, position=_position(q["position"]),
                   code=_code(q["code"]), pre_close=int(q["preClose"]), open=int(q["openPrice"]),
                   high=int(q["highPrice"]), low=int(q["lowPrice"]), last=int(q["lastPrice"]),
                   volume=_count(q["volume"]), amount=float(q["amount"]), bids=_book(q, "bid"),
                   asks=_book(q, "ask"), outer_volume=_count(q["outerVolume"]),
                   inner_volume=_count(q["innerVolume"]),
                   open_interest=_count(q["openInterest"]), close=int(q["closePrice"]),
                   settle=int(q["settlePrice"]))
    elif kind == 0xF1:
        s = np.frombuffer(data, layouts.BroadcastStartOfDay)[0]
        out.update(kind="start_of_day", date=int(s["date"]),
                   minute_plus_one=int(s["minutePlusOne"]))
    elif kind == 0xF9:
        d = np.frombuffer(data, layouts.BroadcastDailyReference)[0]
        out.update(kind="daily_reference", position=_position(d["position"]),
                   code=_code(d["code"]), limit_up=int(d["limitUp"]),
                   limit_down=int(d["limitDown"]), pre_settle=int(d["preSettle"]),
                   pre_open_interest=int(d["preOpenInterest"]))
    elif kind == 0xFA:
        a = np.frombuffer(data, layouts.BroadcastArbitrage)[0]
        out.update(kind="arbitrage", position=_position(a["position"]), code=_code(a["code"]),
                   tl_kind=int(a["tlKind"]), value1=int(a["value1"]), value2=int(a["value2"]),
                   value3=int(a["value3"]))
    else:
        out.update(kind="unknown", kind_byte=kind)
    return out


def _today():
    d = datetime.date.today()
    return d.year * 10000 + d.month * 100 + d.day


def _add_days(date, days):
    d = datetime.date(date // 10000, date // 100 % 100, date % 100) + datetime.timedelta(days)
    return d.year * 10000 + d.month * 100 + d.day


class Decoder:
    """Takes datagrams apart: finds the sender's transform date around `date`
    (default: the local date at each record), stays with a date once it matched
    and changes only when it stops matching."""

    def __init__(self, key=None, date=None):
        self.key = DEFAULT_KEY if key is None else (parse_key(key) if isinstance(key, str)
                                                    else bytes(key))
        self.date = date
        self.current = None  # the transform date that matched last
        self._transforms = {}

    def _try(self, date, raw):
        t = self._transforms.get(date)
        if t is None:
            t = self._transforms[date] = Transform(date, self.key)
        record = bytearray(raw)
        t.undo(record)
        return record if checksum(record) == record[127] else None

    def plain(self, raw):
        """The record with its transform undone, or None when no tried date
        gives a good checksum."""
        if self.current is not None:
            record = self._try(self.current, raw)
            if record is not None:
                return record
        around = self.date if self.date is not None else _today()
        for offset in TRIED_OFFSETS:
            candidate = _add_days(around, offset)
            if candidate == self.current:
                continue
            record = self._try(candidate, raw)
            if record is not None:
                self.current = candidate
                return record
        return None

    def record(self, raw):
        record = self.plain(raw)
        if record is None:
            return {"seq": int.from_bytes(raw[:4], "little"), "kind": "bad", "reason": "checksum"}
        return record_fields(record)

    def datagram(self, data):
        """The records of one datagram, every non-empty slot in order;
        MalformedDatagram when it is not 512 bytes."""
        if len(data) != DATAGRAM:
            raise MalformedDatagram("a datagram of %d bytes (not 512)" % len(data))
        return [self.record(data[i:i + RECORD]) for i in range(0, DATAGRAM, RECORD)
                if data[i:i + 4] != EMPTY]


def decode_datagram(data, key=None, date=None):
    """The records of one datagram (a one-off Decoder)."""
    return Decoder(key, date).datagram(data)


class SequenceTracker:
    """Lost records from one sender's sequence numbers. A number that has not
    arrived `late_window` numbers after it is lost; a late one (the sender's
    two threads may swap two records) is not. A 0 after higher numbers, or a
    number more than 1024 below the highest, is a restart (the sender's daily
    initialisation): what was missing is lost and counting starts again."""

    RESTART_DISTANCE = 1024

    def __init__(self, late_window=64):
        self.late_window = late_window
        self.highest = None
        self.missing = set()
        self.lost = 0
        self.gaps = 0
        self.duplicates = 0
        self.restarts = 0

    def observe(self, seq):
        """Takes one number; returns the (first, last) ranges found lost by it."""
        lost = []
        if self.highest is None:
            self.highest = seq
            return lost
        if seq > self.highest:
            self.missing.update(range(self.highest + 1, seq))
            self.highest = seq
        elif seq in self.missing:
            self.missing.discard(seq)
        elif (seq == 0 and self.highest > 0) or self.highest - seq > self.RESTART_DISTANCE:
            self.restarts += 1
            self._expire(None, lost)
            self.highest = seq
            return lost
        else:
            self.duplicates += 1
            return lost
        if self.highest > self.late_window:
            self._expire(self.highest - self.late_window, lost)
        return lost

    def finish(self):
        lost = []
        self._expire(None, lost)
        return lost

    def _expire(self, below, lost):
        run = sorted(self.missing)
        i = 0
        while i < len(run):
            j = i
            while j + 1 < len(run) and run[j + 1] == run[j] + 1:
                j += 1
            if below is not None and run[j] >= below:
                break
            lost.append((run[i], run[j]))
            self.lost += run[j] - run[i] + 1
            self.gaps += 1
            i = j + 1
        self.missing.difference_update(run[:i])
