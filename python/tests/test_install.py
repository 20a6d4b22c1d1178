"""`pip install ./python` into a venv of Debian's Python with the system's
packages (numpy, pandas, zstandard and setuptools from Debian), offline, no
compiled extension; the installed package works, and the pandas example of
docs/python.md runs."""
import os
import shutil
import subprocess
import sys

import pytest

SOURCE = os.path.join(os.path.dirname(__file__), "..")


def test_install_into_a_venv(tmp_path, day):
    if not os.access("/usr/bin/python3", os.X_OK):
        pytest.skip("no /usr/bin/python3")
    source = tmp_path / "source"
    shutil.copytree(SOURCE, source, ignore=shutil.ignore_patterns("tests", "__pycache__",
                                                                  "*.egg-info", "build"))
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)],
                   check=True)
    python = str(venv / "bin" / "python")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "PYTHONHOME")}
    subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-build-isolation",
                    "--no-cache-dir", "-q", str(source)], check=True, env=env, cwd=tmp_path)
    history = os.path.join(day.history, "1mn")
    code = sorted(os.listdir(history))[0][:-4]
    script = '''
import sys, zarni
assert zarni.__file__.startswith(sys.prefix), zarni.__file__
bars = zarni.to_frame(zarni.read_minute_bars(sys.argv[1]), index="time")
m15 = bars.resample("15min", label="right", closed="right").agg(
    {"open": "first", "high": "max", "low": "min", "close": "last", "volume": "sum"}).dropna()
assert 18 <= len(m15) <= 20 and m15["volume"].sum() == bars["volume"].sum(), m15
print(len(m15))
'''
    out = subprocess.run([python, "-c", script, os.path.join(history, code + ".1mn")],
                         capture_output=True, text=True, env=env, cwd=tmp_path)
    assert out.returncode == 0, out.stderr
    files = subprocess.run([python, "-m", "pip", "show", "-f", "zarni"], capture_output=True,
                           text=True, env=env).stdout
    assert ".so" not in files
