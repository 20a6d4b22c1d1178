"""Over the whole simulated day: every reader's result equals what
`zarnidump --json --scaled` prints for the same file, row for row and field
for field (and, unscaled, the stored integers)."""
import glob
import os

import pytest

import zarni
from compare import assert_rows_equal, dump_json
from conftest import tool

REALTIME = [("mavinfo.kdt", lambda p: zarni.read_market_info(p)),
            ("mavnow.kdt", lambda p: zarni.read_quotes(p)),
            ("mavnowex.kdt", lambda p: zarni.read_references(p)),
            ("mavhisn.kdt", lambda p: zarni.read_trends(p)),
            ("mavhisn2.kdt", lambda p: zarni.read_trend_extras(p)),
            ("mavtl.kdt", lambda p: zarni.read_tl(p)),
            ("mavtran.kdt", lambda p: zarni.read_ticks(p))]


@pytest.mark.parametrize("name,reader", REALTIME, ids=[r[0] for r in REALTIME])
def test_realtime_files(day, name, reader, record_property):
    path = day.realtime_file(name)
    rows = assert_rows_equal(dump_json(tool("zarnidump"), "--scaled", path), reader(path), name)
    record_property("rows", rows)
    assert rows > 0
    print("%s: %d records equal" % (name, rows))


def test_unscaled_quotes_and_ticks(day):
    dump = tool("zarnidump")
    for name, reader in (("mavnow.kdt", zarni.read_quotes), ("mavtran.kdt", zarni.read_ticks)):
        path = day.realtime_file(name)
        assert_rows_equal(dump_json(dump, path), reader(path, scaled=False), name)


def test_ticks_of_one_code(day):
    path = day.realtime_file("mavtran.kdt")
    quotes = zarni.read_quotes(day.realtime_file("mavnow.kdt"))
    traded = [c for c, v in zip(quotes["code"], quotes["volume"]) if v > 0]
    for code in (traded[0], traded[-1]):  # one of each driver's market
        ticks = zarni.read_ticks(path, code=code)
        assert len(ticks) > 0
        assert_rows_equal(dump_json(tool("zarnidump"), "--scaled", "--code", code, path), ticks,
                          "mavtran.kdt of " + code)


def test_history_files(day):
    dump = tool("zarnidump")
    counts = {}
    for pattern, reader in (("day/*.day", zarni.read_day_lines),
                            ("1mn/*.1mn", zarni.read_minute_bars),
                            ("min/*.nmn", zarni.read_minute_bars),
                            ("cdptbp.kdt", zarni.read_cdp),
                            ("nametbl.kdt", lambda p, scaled=True: zarni.read_name_table(p))):
        paths = sorted(glob.glob(os.path.join(day.history, pattern)))
        assert paths, pattern
        counts[pattern] = 0
        for path in paths:
            counts[pattern] += assert_rows_equal(dump_json(dump, "--scaled", path), reader(path),
                                                 path)
    print("history records equal:", counts)
    assert all(counts.values())


def test_backup_directory(day):
    dump = tool("zarnidump")
    backup = zarni.Backup(day.backup())
    listing = backup.listing()
    printed = dump_json(dump, day.backup())
    for row in printed:  # a missing size or record count prints as null
        row["size"] = -1 if row["size"] is None else row["size"]
        row["records"] = -1 if row["records"] is None else row["records"]
    assert_rows_equal(printed, listing, "backup listing")
    assert list(listing["status"]) == ["ok"] * 5
    for name, reader in (("mavinfo.kdt", backup.market_info), ("mavnow.kdt", backup.quotes),
                         ("mavnowex.kdt", backup.references), ("mavhis.kdt", backup.trends),
                         ("mavtra.kdt", backup.ticks)):
        path = os.path.join(day.backup(), name)
        assert_rows_equal(dump_json(dump, "--scaled", path), reader(), "backup " + name)


def test_the_day_is_whole_for_check_and_the_readers(day):
    result = __import__("subprocess").run([tool("zarnidump"), "check", day.data],
                                          capture_output=True, text=True)
    assert result.returncode == 0, result.stdout
