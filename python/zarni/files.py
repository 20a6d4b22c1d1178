"""Readers of the real-time and history files of docs/files.md. Each returns a
numpy structured array, one element per record (per used slot of the trend
files, per tick of mavtran.kdt), with the columns of `zarnidump --json`:

* prices in the market's units (stored / the category's magnification from
  mavinfo.kdt) as float64 with scaled=True (the default), the stored integers
  (int64) with scaled=False; where the magnification is unknown the stored
  integer stays;
* count-encoded volumes and open interest decoded (int64), amounts float32;
* codes and names as str (GBK decoded);
* dates as datetime64[D], times as datetime64[m] (the market date plus the
  minute a slot stands for; `minute` is the minute of the day alone).

A file that `zarnidump check` would call damaged raises DamagedFile (the
wrong size for its records, for a real-time file the wrong size for its
instrument count). zarni.to_frame turns any result into a DataFrame.
"""
import os

import numpy as np

from . import layouts, values
from .errors import DamagedFile
from .market import MAX_CATEGORIES, Market, read_info_record
from .table import table

TREND_SLOTS = 271
TL_KINDS = 6


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _whole(path, data, size, header=0):
    if len(data) < header:
        raise DamagedFile(path, "is %d bytes, shorter than its %d-byte header" % (len(data),
                                                                                   header))
    if (len(data) - header) % size:
        raise DamagedFile(path, "is %d bytes, not %sa whole number of %d-byte records"
                          % (len(data), "a header and " if header else "", size))
    return (len(data) - header) // size


def _rows_checked(path, market, rows, per_row):
    n = market.instrument_count() if market.info is not None else None
    if n is not None and rows != n:
        raise DamagedFile(path, "is %d bytes; %d instruments need %d" % (rows * per_row, n,
                                                                         n * per_row))


def _price(values_, magnification, scaled):
    if not scaled:
        return np.asarray(values_, dtype=np.int64)
    return values.scale(values_, magnification)


def _context(path, mavinfo):
    return Market.beside(os.path.dirname(os.path.abspath(path)), mavinfo)


def _row_magnifications(market, rows):
    return np.array([market.magnification_of_row(int(r)) for r in rows], dtype=np.int64)


def _codes(market, rows):
    return np.array([market.code_of_row(int(r)) for r in rows], dtype=object).astype(str) \
        if len(rows) else np.array([], dtype="U1")


def _minutes(market, rows, slots):
    return values.slot_minute(slots, market.uses_241_slots(rows))


def _times(market, minutes):
    return values.at_minute(np.full(len(minutes), market.date()), minutes)


def _sessions(entry):
    parts = []
    for s in entry["sessions"][:min(int(entry["sessionCount"]), 4)]:
        parts.append("%02d:%02d-%02d:%02d" % (s["start"] // 60, s["start"] % 60,
                                              s["end"] // 60, s["end"] % 60))
    return " ".join(parts)


# ---- mavinfo.kdt -------------------------------------------------------------

def read_market_info(path, all=False):
    """mavinfo.kdt: one element per category entry (the first categoryCount,
    all 16 with all=True), with the header's values in every element."""
    info = read_info_record(path)
    raw = info.raw
    shown = MAX_CATEGORIES if all else min(info.category_count, MAX_CATEGORIES)
    entries = raw["categories"][:shown]
    day = values.dates(info.date)
    return table([
        ("market_date", np.full(shown, day)),
        ("market_time", np.full(shown, values.at_minute(day, info.minute)
                                if not np.isnat(day) else np.datetime64("NaT", "m"))),
        ("market_minute", np.full(shown, info.minute, dtype=np.int64)),
        ("categories", np.full(shown, info.category_count, dtype=np.int64)),
        ("instruments", np.full(shown, info.instrument_count, dtype=np.int64)),
        ("check_code", np.full(shown, info.check_code, dtype=np.int64)),
        ("entry", np.arange(shown)),
        ("name", [values.text(e["name"]) for e in entries] or np.array([], "U1")),
        ("count", entries["instrumentCount"].astype(np.int64)),
        ("first_row", entries["firstRow"].astype(np.int64)),
        ("sessions", [_sessions(e) for e in entries] or np.array([], "U1")),
        ("slots", entries["slotCount"].astype(np.int64)),
        ("current_slot", entries["currentSlot"].astype(np.int64)),
        ("magnification", entries["priceMagnification"].astype(np.int64)),
        ("book_depth", entries["bookDepth"].astype(np.int64)),
    ])


# ---- mavnow.kdt, mavnowex.kdt ------------------------------------------------

def read_quotes(path, scaled=True, mavinfo=None):
    """mavnow.kdt: the quote table, one element per row."""
    data = _read(path)
    n = _whole(path, data, 128)
    market = _context(path, mavinfo)
    _rows_checked(path, market, n, 128)
    q = np.frombuffer(data, layouts.QuoteRecord)
    rows = np.arange(n)
    mag = _row_magnifications(market, rows)
    cols = [("row", rows), ("category", q["category"].astype(np.int64)),
            ("code", values.texts(q["code"])),
            ("name", np.array([market.name_of_row(r) for r in rows], dtype=object).astype(str)
             if n else np.array([], "U1"))]
    for name, field in (("last", "lastPrice"), ("open", "openPrice"), ("high", "highPrice"),
                        ("low", "lowPrice"), ("close", "closePrice"), ("settle", "settlePrice"),
                        ("pre_close", "preClose")):
        cols.append((name, _price(q[field], mag, scaled)))
    cols += [("volume", values.decode_count(q["volume"])), ("amount", q["amount"]),
             ("current_volume", values.decode_count(q["currentVolume"])),
             ("inner_volume", values.decode_count(q["innerVolume"])),
             ("outer_volume", values.decode_count(q["outerVolume"])),
             ("open_interest", values.decode_count(q["openInterest"]))]
    for side in ("bid", "ask"):
        first_price = values.int24(q[side + "Price0"])
        first_volume = q[side + "Volume0"].astype(np.int64)
        levels = q[side + "s"]
        for k in range(5):
            price = first_price if k == 0 else values.int24(levels["price"][:, k - 1])
            volume = first_volume if k == 0 else values.int24(levels["volume"][:, k - 1])
            cols.append(("%s%d" % (side, k + 1), _price(price, mag, scaled)))
            cols.append(("%s%d_vol" % (side, k + 1), np.asarray(volume, dtype=np.int64)))
    return table(cols)


def read_references(path, scaled=True, mavinfo=None):
    """mavnowex.kdt: limits, previous settlement and open interest, per row."""
    data = _read(path)
    n = _whole(path, data, 24)
    market = _context(path, mavinfo)
    _rows_checked(path, market, n, 24)
    x = np.frombuffer(data, layouts.QuoteExRecord)
    rows = np.arange(n)
    mag = _row_magnifications(market, rows)
    return table([("row", rows), ("code", _codes(market, rows)), ("name", values.texts(x["name"])),
                  ("limit_up", _price(x["limitUp"], mag, scaled)),
                  ("limit_down", _price(x["limitDown"], mag, scaled)),
                  ("pre_settle", _price(x["preSettle"], mag, scaled)),
                  ("pre_open_interest", values.decode_count(x["preOpenInterest"]))])


# ---- trend files -------------------------------------------------------------

def _trend_records(path, dtype, per_slot, mavinfo, all):
    data = _read(path)
    row_bytes = TREND_SLOTS * per_slot * dtype.itemsize
    n = _whole(path, data, row_bytes)
    market = _context(path, mavinfo)
    _rows_checked(path, market, n, row_bytes)
    records = np.frombuffer(data, dtype)
    index = np.arange(len(records))
    if not all:
        used = np.frombuffer(data, np.uint8).reshape(len(records), dtype.itemsize).any(axis=1)
        records, index = records[used], index[used]
    rows = index // (TREND_SLOTS * per_slot)
    slots = index // per_slot % TREND_SLOTS
    minutes = _minutes(market, rows, slots)
    head = [("row", rows), ("code", _codes(market, rows)), ("slot", slots),
            ("time", _times(market, minutes)), ("minute", minutes)]
    return market, records, rows, index, head


def read_trends(path, scaled=True, mavinfo=None, all=False):
    """mavhisn.kdt (or a backup's mavhis.kdt): the minute trend, one element
    per (row, slot) that received a quote (every slot with all=True)."""
    market, t, rows, _, head = _trend_records(path, layouts.TrendRecord, 1, mavinfo, all)
    mag = _row_magnifications(market, rows)
    return table(head + [
        ("price", _price(t["price"], mag, scaled)), ("volume", values.decode_count(t["volume"])),
        ("amount", t["amount"]), ("bid_volume_sum", values.decode_count(t["bidVolumeSum"])),
        ("ask_volume_sum", values.decode_count(t["askVolumeSum"])),
        ("settle", _price(t["settlePrice"], mag, scaled)),
        ("open_interest", values.decode_count(t["openInterest"]))])


def read_trend_extras(path, scaled=True, mavinfo=None, all=False):
    """mavhisn2.kdt: open, high and low of every used minute slot."""
    market, e, rows, _, head = _trend_records(path, layouts.TrendExRecord, 1, mavinfo, all)
    mag = _row_magnifications(market, rows)
    return table(head + [("open", _price(e["open"], mag, scaled)),
                         ("high", _price(e["high"], mag, scaled)),
                         ("low", _price(e["low"], mag, scaled))])


def read_tl(path, mavinfo=None, all=False):
    """mavtl.kdt: the arbitrage values (x 100, not prices) of every used
    (row, slot, kind)."""
    _, t, _, index, head = _trend_records(path, layouts.TLTrendRecord, TL_KINDS, mavinfo, all)
    return table(head + [("kind", index % TL_KINDS), ("value1", t["value1"].astype(np.int64)),
                         ("value2", t["value2"].astype(np.int64)),
                         ("value3", t["value3"].astype(np.int64))])


# ---- history files -----------------------------------------------------------

def _history_context(path, mavinfo, levels=2):
    """The market of a history file: day/CODE.day and the minute files lie one
    folder below sysdata/history/zarni, cdptbp.kdt directly in it."""
    folder = os.path.abspath(path)
    for _ in range(levels):
        folder = os.path.dirname(folder)
    return Market.of_history(folder, mavinfo)


def _code_of_file(path):
    return os.path.splitext(os.path.basename(path))[0]


def read_day_lines(path, scaled=True, mavinfo=None):
    """day/CODE.day: one element per trading day, oldest first."""
    data = _read(path)
    _whole(path, data, 40)
    b = np.frombuffer(data, layouts.DayBar)
    mag = _history_context(path, mavinfo).magnification_of_code(_code_of_file(path))
    return table([("index", np.arange(len(b))), ("date", values.dates(b["date"])),
                  ("open", _price(b["openPrice"], mag, scaled)),
                  ("high", _price(b["highPrice"], mag, scaled)),
                  ("low", _price(b["lowPrice"], mag, scaled)),
                  ("close", _price(b["closePrice"], mag, scaled)),
                  ("amount_thousands", b["amountThousands"].astype(np.int64)),
                  ("volume", values.decode_count(b["volume"])),
                  ("settle", _price(b["settlePrice"], mag, scaled)),
                  ("open_interest", values.decode_count(b["openInterest"]))])


def read_minute_bars(path, scaled=True, mavinfo=None):
    """1mn/CODE.1mn (one-minute) or min/CODE.nmn (five-minute bars): `time` is
    the bar's label, its last minute."""
    data = _read(path)
    _whole(path, data, 40)
    b = np.frombuffer(data, layouts.MinuteBar)
    mag = _history_context(path, mavinfo).magnification_of_code(_code_of_file(path))
    day = values.dates(values.bar_date(b["time"]))
    minutes = values.bar_minute(b["time"])
    return table([("index", np.arange(len(b))), ("date", day),
                  ("time", values.at_minute(day, minutes)), ("minute", minutes),
                  ("open", _price(b["open"], mag, scaled)), ("high", _price(b["high"], mag, scaled)),
                  ("low", _price(b["low"], mag, scaled)), ("close", _price(b["close"], mag, scaled)),
                  ("amount_hundreds", b["amount"].astype(np.int64)),
                  ("volume", b["volume"].astype(np.int64)),
                  ("settle", _price(b["settlePrice"], mag, scaled)),
                  ("open_interest", values.decode_count(b["openInterest"]))])


_CDP_PRICES = (("high_high", "highHigh"), ("high", "high"), ("pivot", "pivot"), ("low", "low"),
               ("low_low", "lowLow"))
_CDP_RANGE = (("trend_balance", "trendBalance"), ("range_low", "rangeLow"),
              ("range_high2", "rangeHigh2"), ("range_high", "rangeHigh"),
              ("range_low2", "rangeLow2"))


def read_cdp(path, scaled=True, mavinfo=None):
    """cdptbp.kdt: CDP pivot levels of every instrument; `volume_1` ...
    `close_5` are the last five days, 1 the latest."""
    data = _read(path)
    _whole(path, data, 147, header=8)
    header = np.frombuffer(data[:8], layouts.CdpFileHeader)[0]
    c = np.frombuffer(data[8:], layouts.CdpRecord)
    market = _history_context(path, mavinfo, levels=1)
    keys = [values.field_bytes(code) for code in c["code"]]
    mag = np.array([market.magnification_of_code(k) for k in keys], dtype=np.int64)
    cols = [("date", np.full(len(c), values.dates(int(header["date"])))),
            ("index", np.arange(len(c))), ("code", values.texts(c["code"])),
            ("name", np.array([market.name_of_code(k) for k in keys], dtype=object).astype(str)
             if len(c) else np.array([], "U1"))]
    cols += [(name, _price(c[field], mag, scaled)) for name, field in _CDP_PRICES]
    cols.append(("direction", c["direction"].astype(np.int64)))
    cols += [(name, _price(c[field], mag, scaled)) for name, field in _CDP_RANGE]
    for name, field in (("volume", "volumes"), ("open", "opens"), ("high", "highs"),
                        ("low", "lows"), ("close", "closes")):
        for d in range(5):
            v = c[field][:, d]
            cols.append(("%s_%d" % (name, d + 1),
                         values.decode_count(v) if name == "volume" else _price(v, mag, scaled)))
    return table(cols)


def read_name_table(path):
    """nametbl.kdt: category, code and name of every row of the last close."""
    data = _read(path)
    _whole(path, data, 16)
    n = np.frombuffer(data, layouts.NameTableRecord)
    return table([("row", np.arange(len(n))), ("category", n["category"].astype(np.int64)),
                  ("code", values.texts(n["code"])), ("name", values.texts(n["name"])),
                  ("flag", n["flag"].astype(np.int64))])
