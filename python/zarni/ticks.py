"""The ticks of mavtran.kdt (or of a backup's mavtra.kdt), along each row's
chain of 28006-byte pages by the rules of docs/files.md: row r's first page
at r x 28006; a page's first `count` records in arrival order; `next` the
offset of the row's next page or 0xFFFFFFFF.

Anything that `zarnidump check` reports about the chains raises
TickChainError with the row and the page: a count above 1000, a used record
that is all zero (a torn append), a page that links on before it is full, a
`next` off a page boundary, past the end, into a first page, into another
row's chain or back into its own, a page after the first n that no chain
reaches (when every row is read). The one tolerated case is the one the
format names: a full page whose `next` points exactly one page past the end
of the file (a crash between the two writes that start a page) ends the chain.
"""
import os

import numpy as np

from . import layouts, values
from .errors import DamagedFile, TickChainError
from .market import Market
from .table import table

PAGE = 28006
PER_PAGE = 1000
NO_NEXT = 0xFFFFFFFF
_RECORD = layouts.TickRecord


class _Chains:
    def __init__(self, path, data, rows):
        self.path = path
        self.data = data
        self.size = len(data)
        self.pages = self.size // PAGE
        self.owner = np.full(self.pages, -1, dtype=np.int64)
        self.rows = rows if rows is not None else self._infer_rows()

    def _head(self, at):
        return (int.from_bytes(self.data[at:at + 2], "little"),
                int.from_bytes(self.data[at + 2:at + 6], "little"))

    def _infer_rows(self):
        # Overflow pages follow the first pages and a chain only reaches pages
        # after them: the first page already reached by an earlier chain is the
        # first overflow page.
        owner = np.full(self.pages, -1, dtype=np.int64)
        for r in range(self.pages):
            if owner[r] != -1:
                return r
            owner[r] = r
            at = r * PAGE
            while True:
                _, nxt = self._head(at)
                if (nxt == NO_NEXT or nxt % PAGE or nxt // PAGE >= self.pages or nxt // PAGE <= r
                        or owner[nxt // PAGE] != -1):
                    break
                at = nxt
                owner[at // PAGE] = r
        return self.pages

    def walk(self, row):
        """[(page offset, records array)] of the row's chain."""
        def fail(at, reason):
            raise TickChainError(self.path, row, at, reason)

        at = row * PAGE
        if at + PAGE > self.size:
            fail(at, "the first page lies past the end of the file (%d bytes)" % self.size)
        self.owner[row] = row
        out = []
        while True:
            count, nxt = self._head(at)
            if count > PER_PAGE:
                fail(at, "counts %d records (at most 1000)" % count)
            records = np.frombuffer(self.data, _RECORD, count, at + 6)
            zero = np.flatnonzero(~np.frombuffer(self.data, np.uint8, count * 28, at + 6)
                                  .reshape(count, 28).any(axis=1))
            if len(zero):
                fail(at, "record %d of %d is all zero (its count was written before it: a torn "
                         "append)" % (zero[0], count))
            out.append((at, records))
            if nxt == NO_NEXT:
                return out
            link = "links to %d" % nxt
            if count < PER_PAGE:
                fail(at, "%s with only %d of 1000 records used" % (link, count))
            if nxt % PAGE:
                fail(at, "%s, which is not on a page boundary (a multiple of 28006)" % link)
            if nxt == self.size:
                return out  # the new page was never written: the chain ends here
            if nxt + PAGE > self.size:
                fail(at, "%s, past the end of the file (%d bytes)" % (link, self.size))
            index = nxt // PAGE
            if self.owner[index] == row:
                fail(at, "%s, a loop: that page is already in the row's chain" % link)
            if index < self.rows:
                fail(at, "%s, the first page of row %d" % (link, index))
            if self.owner[index] >= 0:
                fail(at, "%s, a page already in the chain of row %d" % (link, self.owner[index]))
            self.owner[index] = row
            at = nxt

    def orphans(self):
        return [p * PAGE for p in range(self.rows, self.pages) if self.owner[p] == -1]


def read_ticks(path, code=None, scaled=True, mavinfo=None):
    """The ticks of one code (str) or of all rows, in row order and each row's
    arrival order. `page` is the page index (offset / 28006), `seq` the
    position along the row's chain."""
    with open(path, "rb") as f:
        data = f.read()
    market = Market.beside(os.path.dirname(os.path.abspath(path)), mavinfo)
    n = market.instrument_count()
    if len(data) % PAGE:
        raise DamagedFile(path, "is %d bytes, not a whole number of 28006-byte pages" % len(data))
    if n is not None and len(data) < n * PAGE:
        raise DamagedFile(path, "is %d bytes, shorter than the %d first pages of its "
                          "instruments (%d bytes)" % (len(data), n, n * PAGE))
    chains = _Chains(str(path), data, n)
    if code is not None:
        row = market.row_of_code(code)
        if row < 0:
            raise LookupError("%s: no row of code %s in the mavnow.kdt beside it" % (path, code))
        wanted = [row]
    else:
        wanted = range(chains.rows)
    parts, rows, pages, seqs = [], [], [], []
    for row in wanted:
        seq = 0
        for at, records in chains.walk(row):
            parts.append(records)
            rows.append(np.full(len(records), row))
            pages.append(np.full(len(records), at // PAGE))
            seqs.append(np.arange(seq, seq + len(records)))
            seq += len(records)
    if code is None:
        orphans = chains.orphans()
        if orphans:
            raise TickChainError(str(path), None, orphans[0], "%d page(s) belong to no row's chain"
                                 % len(orphans))
    t = np.concatenate(parts) if parts else np.empty(0, _RECORD)
    rows = np.concatenate(rows).astype(np.int64) if rows else np.empty(0, np.int64)
    mag = np.array([market.magnification_of_row(r) for r in range(int(rows.max()) + 1)],
                   dtype=np.int64)[rows] if len(rows) else np.empty(0, np.int64)
    minutes = values.slot_minute(t["slot"], market.uses_241_slots(rows))
    codes = np.array([market.code_of_row(r) for r in range(int(rows.max()) + 1)] if len(rows)
                     else [""], dtype=object).astype(str)
    price = (lambda v: values.scale(v, mag)) if scaled else (lambda v: v.astype(np.int64))
    return table([
        ("row", rows), ("code", codes[rows] if len(rows) else np.array([], "U1")),
        ("page", np.concatenate(pages).astype(np.int64) if pages else np.empty(0, np.int64)),
        ("seq", np.concatenate(seqs).astype(np.int64) if seqs else np.empty(0, np.int64)),
        ("slot", t["slot"].astype(np.int64)),
        ("time", values.at_minute(np.full(len(t), market.date()), minutes)),
        ("minute", minutes), ("price", price(t["price"])),
        ("volume", values.decode_count(t["volume"])), ("amount", t["amount"]),
        ("bid", price(t["bidPrice"])), ("ask", price(t["askPrice"])),
        ("open_interest", values.decode_count(t["openInterest"]))])
