"""The exceptions of the readers."""


class DamagedFile(Exception):
    """A file that `zarnidump check` would report as damaged: the wrong size for
    its records, broken constants, a broken tick chain. `path` names the file,
    `reason` says what is wrong. A file the unit is rewriting at that moment can
    look damaged for an instant; read it again before calling it damage."""

    def __init__(self, path, reason):
        super().__init__("%s: %s" % (path, reason))
        self.path = str(path)
        self.reason = reason


class TickChainError(DamagedFile):
    """A broken page chain of mavtran.kdt: `row` is the instrument's row,
    `page` the file offset of the page where the chain breaks (None for a page
    that belongs to no row's chain, `orphan` then holds its offset)."""

    def __init__(self, path, row, page, reason):
        where = "row %s, page at %s" % (row, page) if row is not None else "page at %s" % page
        super().__init__(path, "%s: %s" % (where, reason))
        self.row = row
        self.page = page


class CaptureDamaged(DamagedFile):
    """A capture whose header, a block or a record is wrong (CRC, length,
    kind, layout, decompression): `offset` is where it is, the records after
    it are not read. A torn tail (the file ends inside the last record or block,
    as a killed recorder leaves it) is no damage: see Capture.stop."""

    def __init__(self, path, offset, reason):
        super().__init__(path, "at offset %d: %s" % (offset, reason))
        self.offset = offset


class MalformedDatagram(ValueError):
    """A datagram that is not 512 bytes long."""
