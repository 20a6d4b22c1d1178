"""Every dtype of zarni.layouts has the size and field offsets the compiler
gives the C headers (tests/python/layout_print.cpp prints them)."""
import os
import subprocess

import pytest

from zarni import layouts


def test_every_record_matches_the_c_headers():
    program = os.environ.get("ZARNI_LAYOUT_PRINT")
    if not program:
        pytest.skip("ZARNI_LAYOUT_PRINT names no layout printer")
    sizes, offsets = {}, {}
    for line in subprocess.run([program], capture_output=True, text=True,
                               check=True).stdout.splitlines():
        word = line.split()
        if word[0] == "record":
            sizes[word[1]] = int(word[2])
            offsets[word[1]] = {}
        else:
            offsets[word[1]][word[2]] = int(word[3])
    assert set(sizes) == set(layouts.DTYPES)
    for name, dtype in layouts.DTYPES.items():
        assert dtype.itemsize == sizes[name], name
        mine = {field: dtype.fields[field][1] for field in dtype.names}
        assert mine == offsets[name], name
