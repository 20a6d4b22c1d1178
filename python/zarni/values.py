"""The value encodings of the unit's files and datagrams (docs/files.md,
"Common rules"): count-encoded volumes, 3-byte integers, NUL-padded GBK text,
scaled prices, dates, minute slots and the packed time of the minute bars.
Every function takes numpy arrays (or scalars) and works element-wise."""
import numpy as np

REPLACEMENT = "\ufffd"


def decode_count(words):
    """Count encoding: a word up to 2147483647 is the value; with bit 31 set the
    value is (word & 0x7FFFFFFF) x 100. Returns int64."""
    w = np.asarray(words, dtype=np.uint32).astype(np.int64)
    return np.where(w & 0x80000000, (w & 0x7FFFFFFF) * 100, w)


def int24(triples):
    """3-byte little-endian unsigned integers: an array of shape (..., 3) of u1."""
    b = np.asarray(triples, dtype=np.uint32)
    return b[..., 0] | (b[..., 1] << 8) | (b[..., 2] << 16)


def _without_controls(text):
    return "".join(REPLACEMENT if (ord(c) < 0x20 or 0x7F <= ord(c) <= 0x9F) else c for c in text)


def text(field):
    """A NUL-padded GBK field (bytes, as numpy gives an S field) as text: the
    bytes up to the first NUL, decoded as GB18030 (the superset of GBK), each
    byte that starts no valid sequence and every control character U+FFFD."""
    raw = bytes(field).split(b"\0", 1)[0]
    out, at = [], 0
    while at < len(raw):
        try:
            out.append(raw[at:].decode("gb18030"))
            break
        except UnicodeDecodeError as e:
            out.append(raw[at:at + e.start].decode("gb18030"))
            out.append(REPLACEMENT)
            at += e.start + 1
    return _without_controls("".join(out))


def texts(fields):
    """text() of every element, as a numpy array of str."""
    return np.array([text(f) for f in np.asarray(fields).ravel()], dtype=object).reshape(
        np.shape(fields)).astype(str) if np.size(fields) else np.array([], dtype="U1")


def field_bytes(field):
    """The bytes of a NUL-padded field up to its first NUL (the code as the unit keeps it)."""
    return bytes(field).split(b"\0", 1)[0]


def scale(prices, magnification):
    """Prices in the market's units: stored / magnification, as float64. A
    magnification of 0 (unknown) leaves the stored integers (as float64)."""
    p = np.asarray(prices, dtype=np.float64)
    m = np.asarray(magnification, dtype=np.float64)
    return np.where(m > 0, p / np.where(m > 0, m, 1), p)


def is_date(yyyymmdd):
    d = np.asarray(yyyymmdd, dtype=np.int64)
    y, m, day = d // 10000, d // 100 % 100, d % 100
    return (y >= 1900) & (y <= 9999) & (m >= 1) & (m <= 12) & (day >= 1) & (day <= 31)


def dates(yyyymmdd):
    """yyyymmdd integers as numpy datetime64[D]; NaT where the value is no date."""
    d = np.atleast_1d(np.asarray(yyyymmdd, dtype=np.int64))
    out = np.full(d.shape, np.datetime64("NaT"), dtype="datetime64[D]")
    for i, v in enumerate(d):
        if is_date(v):
            try:
                out[i] = np.datetime64("%04d-%02d-%02d" % (v // 10000, v // 100 % 100, v % 100))
            except ValueError:  # 31 February and the like
                pass
    return out if np.ndim(yyyymmdd) else out[0]


def at_minute(day, minute_of_day):
    """A date (datetime64[D]) plus minutes of the day, as datetime64[m]."""
    return np.asarray(day, dtype="datetime64[D]").astype("datetime64[m]") + np.asarray(
        minute_of_day, dtype=np.int64).astype("timedelta64[m]")


def slot_minute(slots, layout241):
    """The minute of the day a minute slot stands for: s + 555 (s <= 135) else
    s + 645 in the 271-slot layout; s + 540 (s <= 150) else s + 660 in the
    241-slot one."""
    s = np.asarray(slots, dtype=np.int64)
    return np.where(layout241, np.where(s <= 150, s + 540, s + 660),
                    np.where(s <= 135, s + 555, s + 645))


def bar_date(time):
    """yyyymmdd of a MinuteBar time (bits 31-20 year, 19-16 month, 15-11 day)."""
    t = np.asarray(time, dtype=np.int64)
    return (t >> 20) * 10000 + ((t >> 16) & 0xF) * 100 + ((t >> 11) & 0x1F)


def bar_minute(time):
    """Minute of the day of a MinuteBar time (bits 10-6 hour, 5-0 minute)."""
    t = np.asarray(time, dtype=np.int64)
    return ((t >> 6) & 0x1F) * 60 + (t & 0x3F)
