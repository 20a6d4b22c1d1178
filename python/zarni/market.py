"""What a reader needs to know about the market a file belongs to: the market
information of mavinfo.kdt (date, magnification of every category, which
rows use 241 minute slots) and, per row, the category, code and name of the
day's quote table. Built from the files beside a real-time file, or for a
history file from its data root, as zarnidump does."""
import os

import numpy as np

from . import layouts, values
from .errors import DamagedFile

MAX_CATEGORIES = 16
_QUOTE_LIMIT = 64 << 20  # no real-time quote file comes near this


class MarketInfo:
    """mavinfo.kdt: `raw` is the MarketFileHeader record (numpy.void)."""

    def __init__(self, raw, path=None):
        self.raw = raw
        self.path = path
        self.date = int(raw["marketDate"])
        self.minute = int(raw["marketMinute"])
        self.category_count = int(raw["categoryCount"])
        self.instrument_count = int(raw["instrumentCount"])
        tail = raw.tobytes()[1016:1020]
        self.check_code = int(np.frombuffer(tail, "<i4")[0]) if len(tail) == 4 else None
        self.magnifications = raw["categories"]["priceMagnification"].astype(np.int64)

    @property
    def market_date(self):
        return values.dates(self.date)

    def uses_241_slots(self, rows):
        """Rows at or after the first row of entry 3 of a market of more than
        3 categories use the 241-slot layout."""
        rows = np.asarray(rows)
        if self.category_count <= 3:
            return np.zeros(rows.shape, dtype=bool)
        return rows >= int(self.raw["categories"][3]["firstRow"])


def read_info_record(path, strict=True):
    """The MarketFileHeader of a mavinfo.kdt; DamagedFile for a file of another
    size or with other constants than 1000, 271 and 1 (strict)."""
    data = _read(path, 1040)
    if len(data) < 16:
        raise DamagedFile(path, "is %d bytes, too short for the 16-byte head of mavinfo.kdt"
                          % len(data))
    if strict and os.path.getsize(path) != 1040:
        raise DamagedFile(path, "is %d bytes; mavinfo.kdt is 1040 bytes" % os.path.getsize(path))
    raw = np.frombuffer(data.ljust(1040, b"\0"), layouts.MarketFileHeader)[0]
    if strict and (raw["constant10"], raw["constant12"], raw["constant14"]) != (1000, 271, 1):
        raise DamagedFile(path, "the constants at offsets 10, 12 and 14 are %d, %d, %d "
                          "(1000, 271, 1 expected)" % (raw["constant10"], raw["constant12"],
                                                       raw["constant14"]))
    if strict and raw["categoryCount"] > MAX_CATEGORIES:
        raise DamagedFile(path, "counts %d categories (at most 16)" % raw["categoryCount"])
    return MarketInfo(raw, str(path))


def _read(path, limit=None):
    with open(path, "rb") as f:
        return f.read() if limit is None else f.read(limit)


class Market:
    """The context of one day's files. `info` is a MarketInfo or None; per row:
    `categories` (int, -1 unknown), `codes` (bytes), `names` (str); `name_table`
    maps code bytes to (category, name) from nametbl.kdt."""

    def __init__(self, info=None, categories=(), codes=(), names=(), name_table=None):
        self.info = info
        self.categories = np.asarray(categories, dtype=np.int64)
        self.codes = list(codes)
        self.names = list(names)
        self.name_table = name_table or {}

    @classmethod
    def beside(cls, realtime_dir, mavinfo=None):
        """From mavinfo.kdt (or `mavinfo`), mavnow.kdt and mavnowex.kdt in a directory."""
        market = cls()
        market._load_realtime(realtime_dir, mavinfo)
        return market

    @classmethod
    def of_history(cls, history_dir, mavinfo=None):
        """From nametbl.kdt of sysdata/history/zarni and the real-time files of
        the same data root (sysdata/realtime/zarni)."""
        market = cls()
        path = os.path.join(history_dir, "nametbl.kdt")
        if os.path.isfile(path):
            data = _read(path, _QUOTE_LIMIT)
            records = np.frombuffer(data[:len(data) // 16 * 16], layouts.NameTableRecord)
            for r in records:
                key = values.field_bytes(r["code"])
                market.name_table.setdefault(key, (int(r["category"]), values.text(r["name"])))
        zarni = os.path.normpath(history_dir)
        parent = os.path.dirname(zarni)
        if os.path.basename(zarni) == "zarni" and os.path.basename(parent) == "history":
            realtime = os.path.join(os.path.dirname(parent), "realtime", "zarni")
            market._load_realtime(realtime, mavinfo)
        elif mavinfo is not None:
            market.info = read_info_record(mavinfo, strict=False)
        return market

    def _load_realtime(self, directory, mavinfo):
        info_path = mavinfo or os.path.join(directory, "mavinfo.kdt")
        if self.info is None and os.path.isfile(info_path):
            try:
                self.info = read_info_record(info_path, strict=False)
            except DamagedFile:
                self.info = None
        quotes = os.path.join(directory, "mavnow.kdt")
        if not self.codes and os.path.isfile(quotes):
            data = _read(quotes, _QUOTE_LIMIT)
            q = np.frombuffer(data[:len(data) // 128 * 128], layouts.QuoteRecord)
            self.categories = q["category"].astype(np.int64)
            self.codes = [values.field_bytes(c) for c in q["code"]]
        ex = os.path.join(directory, "mavnowex.kdt")
        if not self.names and os.path.isfile(ex):
            data = _read(ex, _QUOTE_LIMIT)
            x = np.frombuffer(data[:len(data) // 24 * 24], layouts.QuoteExRecord)
            self.names = [values.text(n) for n in x["name"]]

    # ---- per row ----
    def instrument_count(self):
        if self.info is not None:
            return self.info.instrument_count
        return len(self.codes) if self.codes else None

    def code_of_row(self, row):
        return values.text(self.codes[row]) if 0 <= row < len(self.codes) else ""

    def name_of_row(self, row):
        return self.names[row] if 0 <= row < len(self.names) else ""

    def category_of_row(self, row):
        return int(self.categories[row]) if 0 <= row < len(self.categories) else -1

    def row_of_code(self, code):
        """The row of a code (str or bytes), or -1."""
        key = code if isinstance(code, bytes) else code.encode("gb18030")
        try:
            return self.codes.index(key)
        except ValueError:
            return -1

    def magnification_of_category(self, category):
        if self.info is None or not 0 <= category < MAX_CATEGORIES:
            return 0
        return int(self.info.magnifications[category])

    def magnification_of_row(self, row):
        """By the row's category in mavnow.kdt; failing that, by the entry of
        mavinfo.kdt whose rows contain it."""
        by_category = self.magnification_of_category(self.category_of_row(row))
        if by_category != 0 or self.info is None or row < 0:
            return by_category
        by_range = 0
        entries = self.info.raw["categories"]
        for k in range(min(self.info.category_count, MAX_CATEGORIES)):
            first, count = int(entries[k]["firstRow"]), int(entries[k]["instrumentCount"])
            if first <= row < first + count:
                by_range = int(entries[k]["priceMagnification"])
        return by_range

    def category_of_code(self, code):
        key = code if isinstance(code, bytes) else code.encode("gb18030")
        if key in self.name_table:
            return self.name_table[key][0]
        return self.category_of_row(self.row_of_code(key))

    def name_of_code(self, code):
        key = code if isinstance(code, bytes) else code.encode("gb18030")
        if key in self.name_table:
            return self.name_table[key][1]
        return self.name_of_row(self.row_of_code(key))

    def magnification_of_code(self, code):
        return self.magnification_of_category(self.category_of_code(code))

    def uses_241_slots(self, rows):
        rows = np.asarray(rows)
        if self.info is None:
            return np.zeros(rows.shape, dtype=bool)
        return self.info.uses_241_slots(rows)

    def date(self):
        """The market date as datetime64[D] (NaT without mavinfo.kdt)."""
        return self.info.market_date if self.info is not None else np.datetime64("NaT", "D")
