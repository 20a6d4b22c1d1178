"""The captures of the simulated day (one plain, one with zstd blocks) read
record for record as zarnicap lists them; damaged and torn ones."""
import subprocess

import pytest

import zarni
from conftest import tool


def _listed(path):
    out = subprocess.run([tool("zarnicap"), "list", path], capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    rows = []
    for line in out.stdout.splitlines():
        date, clock, _, _, kind, length = line.split()[:6]
        rows.append((int(date), clock, kind, int(length)))
    return rows


def _clock(ms):
    return "%02d:%02d:%02d.%03d" % (ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)


def test_captures_equal_zarnicap(day):
    caps = day.captures()
    assert len(caps) == 2
    compressed = set()
    for path in caps:
        cap = zarni.read_capture(path)
        compressed.add(cap.compressed)
        assert cap.stop == "clean"
        mine = [(int(r["local_date"]), _clock(int(r["local_ms"])), r["kind_name"], int(r["length"]))
                for r in cap.records]
        assert mine == _listed(path)
        assert cap.records["kind_name"][-1] == "end"
        pushed = [i for i, k in enumerate(cap.records["kind_name"]) if k == "pushed"]
        frame, rest = cap.payload(pushed[0])
        assert int(frame["cls"]) == 10 and len(rest) > 0
        print("%s: %d records equal" % (path, len(mine)))
    assert compressed == {False, True}


def _damage(src, tmp_path, at, byte=None, cut=None):
    data = bytearray(open(src, "rb").read())
    if byte is not None:
        data[at] ^= byte
    if cut is not None:
        data = data[:cut]
    path = tmp_path / "damaged.zcap"
    path.write_bytes(bytes(data))
    return str(path)


def test_damaged_and_torn_captures(day, tmp_path):
    for src in day.captures():
        cap = zarni.read_capture(src)
        second = int(cap.records["offset"][1])
        with pytest.raises(zarni.CaptureDamaged):
            zarni.read_capture(_damage(src, tmp_path, second + 30, byte=0x40))
        assert subprocess.run([tool("zarnicap"), "check", _damage(src, tmp_path, second + 30,
                                                                  byte=0x40)],
                              capture_output=True).returncode == 1
        with pytest.raises(zarni.CaptureDamaged):
            zarni.read_capture(_damage(src, tmp_path, 3, byte=1))  # the magic
        size = len(open(src, "rb").read())
        torn = zarni.read_capture(_damage(src, tmp_path, 0, cut=size - 3))
        assert torn.stop == "torn" and len(torn.records) < len(cap.records)
