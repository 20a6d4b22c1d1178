"""Compares a reader's array with what zarnidump --json (or zarnilisten
--json) printed: row for row, each member against the column of its name."""
import json
import math
import subprocess

import numpy as np

FLOAT32 = {"amount"}


def dump_json(zarnidump, *args):
    result = subprocess.run([zarnidump, "--json", *args], capture_output=True)
    assert result.returncode == 0, result.stderr.decode()
    return [json.loads(line) for line in result.stdout.decode().splitlines()]


def _text(value, member):
    if isinstance(value, np.datetime64):
        if member in ("date", "market_date"):
            return str(value.astype("datetime64[D]"))
        return str(value.astype("datetime64[m]"))[-5:]  # HH:MM
    return value


def cell(row, member, names):
    """The array's value for a zarnidump member: `time` of trends, ticks and
    bars is HH:MM of the datetime64 column, `market_time` that of the header."""
    if member in names:
        return _text(row[member], member)
    raise AssertionError("no column %s" % member)


def same(expected, actual, member):
    if expected is None:
        return actual is None or (isinstance(actual, (float, np.floating)) and math.isnan(actual))
    if member in FLOAT32 and isinstance(expected, (int, float)):
        return np.float32(expected) == np.float32(actual)
    if isinstance(expected, str):
        return expected == str(actual)
    return expected == actual


def assert_rows_equal(expected, array, what):
    assert len(expected) == len(array), "%s: %d rows printed, %d read" % (what, len(expected),
                                                                          len(array))
    names = set(array.dtype.names)
    for i, (want, row) in enumerate(zip(expected, array)):
        for member, value in want.items():
            got = cell(row, member, names)
            assert same(value, got, member), "%s row %d %s: printed %r, read %r" % (
                what, i, member, value, got)
    return len(expected)
