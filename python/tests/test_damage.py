"""Damaged files raise the documented exceptions, exactly where zarnidump
check reports the damage; the healthy day raises nothing."""
import os
import shutil
import subprocess

import pytest

import zarni
from conftest import tool

PAGE = 28006


@pytest.fixture
def root(day, tmp_path):
    """A copy of the day's data root (real-time files and history)."""
    copy = tmp_path / "data"
    shutil.copytree(day.data, copy)
    return str(copy)


def _rt(root, name):
    return os.path.join(root, "sysdata", "realtime", "zarni", name)


def _check_reports(root):
    result = subprocess.run([tool("zarnidump"), "check", root], capture_output=True, text=True)
    assert result.returncode == 1, result.stdout
    return result.stdout


def _patch(path, offset, data):
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data)


def _first_overflow(root):
    """(row, offset of its first page, offset of its second page) of a row whose
    chain has a second page."""
    n = zarni.read_info_record(_rt(root, "mavinfo.kdt")).instrument_count
    data = open(_rt(root, "mavtran.kdt"), "rb").read()
    for row in range(n):
        nxt = int.from_bytes(data[row * PAGE + 2:row * PAGE + 6], "little")
        if nxt != 0xFFFFFFFF:
            return row, row * PAGE, nxt
    pytest.skip("no row of the day filled a page")


def _used_row(root):
    n = zarni.read_info_record(_rt(root, "mavinfo.kdt")).instrument_count
    data = open(_rt(root, "mavtran.kdt"), "rb").read()
    for row in range(n):
        count = int.from_bytes(data[row * PAGE:row * PAGE + 2], "little")
        if 2 <= count < 1000:
            return row, count
    pytest.skip("no row with a part-filled first page")


def _tick_damage(root, case):
    path = _rt(root, "mavtran.kdt")
    if case == "count above 1000":
        row, _ = _used_row(root)
        _patch(path, row * PAGE, (1001).to_bytes(2, "little"))
        return row, row * PAGE
    if case == "torn append":
        row, count = _used_row(root)
        _patch(path, row * PAGE + 6 + (count - 1) * 28, bytes(28))
        return row, row * PAGE
    if case == "link before full":
        row, count = _used_row(root)
        _patch(path, row * PAGE + 2, (0).to_bytes(4, "little"))
        return row, row * PAGE
    if case == "link off a page boundary":
        row, first, nxt = _first_overflow(root)
        _patch(path, first + 2, (nxt + 1).to_bytes(4, "little"))
        return row, first
    if case == "link into a first page":
        row, first, _ = _first_overflow(root)
        _patch(path, first + 2, (0 if row else PAGE).to_bytes(4, "little"))
        return row, first
    if case == "orphan page":
        row, first, nxt = _first_overflow(root)
        _patch(path, first, (1000).to_bytes(2, "little") + b"\xff\xff\xff\xff")
        # the chain now ends at its full first page; the page it linked to belongs to none
        return None, nxt
    raise AssertionError(case)


TICK_CASES = ["count above 1000", "torn append", "link before full", "link off a page boundary",
              "link into a first page", "orphan page"]


@pytest.mark.parametrize("case", TICK_CASES)
def test_broken_tick_chains_raise_with_row_and_page(root, case):
    row, page = _tick_damage(root, case)
    with pytest.raises(zarni.TickChainError) as raised:
        zarni.read_ticks(_rt(root, "mavtran.kdt"))
    if case != "orphan page" or raised.value.row is None:
        assert (raised.value.row, raised.value.page) == (row, page)
    assert "mavtran.kdt" in _check_reports(root)


def test_a_link_one_page_past_the_end_ends_the_chain(root):
    row, first, nxt = _first_overflow(root)
    path = _rt(root, "mavtran.kdt")
    whole = zarni.read_ticks(path)
    size = os.path.getsize(path)
    last = first
    while True:  # the row's last page, filled up and linked to the page not yet written
        nxt = int.from_bytes(open(path, "rb").read()[last + 2:last + 6], "little")
        if nxt == 0xFFFFFFFF:
            break
        last = nxt
    count = int.from_bytes(open(path, "rb").read()[last:last + 2], "little")
    if count != 1000:
        _patch(path, last, (1000).to_bytes(2, "little"))
        for i in range(count, 1000):  # records that are not zero
            _patch(path, last + 6 + i * 28, b"\x01" + bytes(27))
    _patch(path, last + 2, size.to_bytes(4, "little"))
    ticks = zarni.read_ticks(path)
    assert len(ticks) == len(whole) + 1000 - count


@pytest.mark.parametrize("name,reader,cut", [
    ("mavnow.kdt", zarni.read_quotes, 1), ("mavnowex.kdt", zarni.read_references, 24),
    ("mavhisn.kdt", zarni.read_trends, 7588), ("mavhisn2.kdt", zarni.read_trend_extras, 5),
    ("mavtl.kdt", zarni.read_tl, 19512), ("mavinfo.kdt", zarni.read_market_info, 1),
    ("mavtran.kdt", zarni.read_ticks, 10)])
def test_files_of_the_wrong_size_raise(root, name, reader, cut):
    path = _rt(root, name)
    os.truncate(path, os.path.getsize(path) - cut)
    with pytest.raises(zarni.DamagedFile) as raised:
        reader(path)
    assert raised.value.path == path
    assert name in _check_reports(root)


def test_history_files_cut_inside_a_record_raise(root):
    history = os.path.join(root, "sysdata", "history", "zarni")
    day_file = os.path.join(history, "day", sorted(os.listdir(os.path.join(history, "day")))[0])
    with open(day_file, "ab") as f:
        f.write(b"\1\2\3")
    with pytest.raises(zarni.DamagedFile):
        zarni.read_day_lines(day_file)
    assert os.path.basename(day_file) in _check_reports(root)


def test_constants_of_mavinfo(root):
    path = _rt(root, "mavinfo.kdt")
    _patch(path, 10, (999).to_bytes(2, "little"))
    with pytest.raises(zarni.DamagedFile):
        zarni.read_market_info(path)
    assert "mavinfo.kdt" in _check_reports(root)
