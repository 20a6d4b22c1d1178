"""A day backup directory, sysdata/realtime/zarni/YYYYMMDD.dat/: the copies
the close-of-day job makes, read with the backup's own mavinfo.kdt."""
import os

import numpy as np

from . import files, ticks
from .errors import DamagedFile
from .market import read_info_record
from .table import table

# (name in the backup, copy of, bytes per instrument, whole pages) in the job's order.
COPIES = (("mavinfo.kdt", "mavinfo.kdt", 1040, None), ("mavnow.kdt", "mavnow.kdt", 128, False),
          ("mavnowex.kdt", "mavnowex.kdt", 24, False), ("mavhis.kdt", "mavhisn.kdt", 7588, False),
          ("mavtra.kdt", "mavtran.kdt", 28006, True))


class Backup:
    """The day backup at `path`. Its readers are those of the real-time files."""

    def __init__(self, path):
        self.path = str(path)
        if not os.path.isdir(self.path):
            raise DamagedFile(self.path, "is not a directory")

    def _file(self, name):
        return os.path.join(self.path, name)

    def listing(self):
        """One element per copy (and per other file): its size, the records it
        holds, the size the backup's mavinfo.kdt demands and "ok", "missing"
        or "not a copy of the close-of-day job". A copy of the wrong size
        raises DamagedFile."""
        try:
            n = read_info_record(self._file("mavinfo.kdt"), strict=False).instrument_count
        except (OSError, DamagedFile):
            n = None
        out = []
        for name, copy_of, per, pages in COPIES:
            expected = "" if n is None else (str(per) if pages is None else
                                             (">= " if pages else "") + str(per * n))
            path = self._file(name)
            if not os.path.isfile(path):
                out.append((name, copy_of, -1, -1, expected, "missing"))
                continue
            size = os.path.getsize(path)
            status = "ok" if n is not None else "size unchecked: no readable mavinfo.kdt"
            if n is not None:
                bad = (size != per if pages is None else
                       (size % per or size < per * n) if pages else size != per * n)
                if bad:
                    raise DamagedFile(path, "is %d bytes; expected %s" % (size, expected))
            out.append((name, copy_of, size, size // per, expected, status))
        known = {c[0] for c in COPIES}
        for name in sorted(os.listdir(self.path)):
            if name not in known:
                size = os.path.getsize(self._file(name)) if os.path.isfile(self._file(name)) else -1
                out.append((name, "", size, -1, "", "not a copy of the close-of-day job"))
        cols = list(zip(*out)) if out else [[]] * 6
        return table([("file", np.array(cols[0], dtype=str)),
                      ("copy_of", np.array(cols[1], dtype=str)),
                      ("size", np.array(cols[2], dtype=np.int64)),
                      ("records", np.array(cols[3], dtype=np.int64)),
                      ("expected", np.array(cols[4], dtype=str)),
                      ("status", np.array(cols[5], dtype=str))])

    def market_info(self, all=False):
        return files.read_market_info(self._file("mavinfo.kdt"), all=all)

    def quotes(self, scaled=True):
        return files.read_quotes(self._file("mavnow.kdt"), scaled=scaled)

    def references(self, scaled=True):
        return files.read_references(self._file("mavnowex.kdt"), scaled=scaled)

    def trends(self, scaled=True, all=False):
        return files.read_trends(self._file("mavhis.kdt"), scaled=scaled, all=all)

    def ticks(self, code=None, scaled=True):
        return ticks.read_ticks(self._file("mavtra.kdt"), code=code, scaled=scaled)


def read_backup(path):
    """The listing of a day backup directory (Backup(path).listing())."""
    return Backup(path).listing()
