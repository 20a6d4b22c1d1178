"""The fixtures of the package's tests: the unit's tools (ZARNI_BIN_DIR, set by
the CTest entry) and one whole simulated day, run once per session: the real
zarnidcd on the simulated market at 600x with two drivers (each behind a
recording driver: one plain capture, one zstd), the TL data server, the
recovery service with a small ring, and a zarni.Receiver taking the
broadcast. The datagrams also go, through a lossy path of the test's own, to
a recovering zarni.Receiver and to zarnilisten --recover (recovering.py)."""
import datetime
import os
import shutil
import signal
import socket
import subprocess
import threading
import time

import pytest

import zarni
from recovering import Recovering

BIN = os.environ.get("ZARNI_BIN_DIR", os.path.join(os.path.dirname(__file__), "..", "..",
                                                   "build", "test", "bin"))
CLOSE_DONE = "<MDcdProcessIO>收盘作业流程结束".encode()
CLOSE_FAILED = "<MDcdProcessIO>收盘作业流程失败".encode()
TRADING = "<MDcdProcessIO>初始化流程结束，进入行情状态。".encode()


def tool(name):
    path = os.path.join(BIN, name)
    if not os.access(path, os.X_OK):
        pytest.skip("%s is not built (ZARNI_BIN_DIR=%s)" % (name, BIN))
    return path


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Day:
    """The data root and outputs of the simulated day."""

    def __init__(self, root):
        self.root = str(root)
        self.app = os.path.join(self.root, "opt", "zarnidcd")
        self.data = os.path.join(self.root, "data")
        self.realtime = os.path.join(self.data, "sysdata", "realtime", "zarni")
        self.history = os.path.join(self.data, "sysdata", "history", "zarni")
        self.log = os.path.join(self.root, "zarnidcd.log")
        self.datagrams = []  # (bytes, sender) as the Receiver took them
        self.date = None

    def realtime_file(self, name):
        return os.path.join(self.realtime, name)

    def captures(self):
        folder = os.path.join(self.app, "capture")
        return sorted(os.path.join(folder, f) for f in os.listdir(folder))

    def backup(self):
        return os.path.join(self.realtime, "%d.dat" % self.date)


def _install(day, broadcast_port, tl_port, close_time, recovery_port):
    os.makedirs(day.app)
    os.makedirs(os.path.join(day.root, "config", "servicesystem"))
    os.makedirs(os.path.join(day.data, "system", "cfg"))
    os.makedirs(os.path.join(day.data, "sysdata", "realtime", "zarni"))
    os.makedirs(os.path.join(day.app, "capture"))
    for name in ("zarnidcd", "libServiceInterActiveDll.so", "libzarnisim.so", "libzarnirecord.so"):
        shutil.copy(tool(name), day.app)
    shutil.copy(tool("libzarnisim.so"), os.path.join(day.app, "libzarnisim-commodity.so"))
    shutil.copy(tool("libzarnirecord.so"), os.path.join(day.app, "libzarnirecord-2.so"))
    with open(os.path.join(day.data, "sysdata", "realtime", "dcdinfo.dat"), "wb") as f:
        f.write(b"\0" * 16 + broadcast_port.to_bytes(2, "big") + b"\0" * 46)
    with open(os.path.join(day.data, "system", "cfg", "subnets.ini"), "w") as f:
        f.write("[SUBNETS]\n127.0.0.1\n")
    with open(os.path.join(day.app, "zarnidcd.ini"), "w") as f:
        f.write("[DriverConfig]\nDriverMode = 3\nDriverPath = %s/libzarnirecord.so\n"
                "2ndDriverPath = %s/libzarnirecord-2.so\n"
                "[MarketConfig]\nOpenTime = 0\nCloseTime = %d\nkeep1mindays = 5\n"
                "keep5mindays = 30\nmaxbackupfiledays = 10\n"
                "[KovoConfig]\nKovoPath = %s\n"
                "[BroadCastConfig]\nSendIpxFlag = false\nsendinitpkg = 1\n"
                "[TLData]\nUseTLData = true\nTlDataIPAddr = 127.0.0.1\nTlDataPort = %d\n"
                "TlDataFilePath = %s/tldata.dat\n"
                "[Recovery]\nPort = %d\nRingRecords = %d\n"
                % (day.app, day.app, close_time, day.data, tl_port, day.realtime, recovery_port,
                   Recovering.RING))
    with open(os.path.join(day.app, "zarnisim.ini"), "w") as f:
        f.write("[Sim]\nMarket = index\nSeed = 7\nStartTime = 091400\nSpeed = 600\n"
                "StartDelaySeconds = 2\n[libzarnisim-commodity.so]\nMarket = commodity\n")
    with open(os.path.join(day.app, "zarnirecord.ini"), "w") as f:
        f.write("[Record]\nDriver = libzarnisim.so\nCaptureFile = capture/index.zcap\n"
                "Compress = 0\n[libzarnirecord-2.so]\nDriver = libzarnisim-commodity.so\n"
                "CaptureFile = capture/commodity.zcap\nCompress = 1\n")


@pytest.fixture(scope="session")
def day(tmp_path_factory):
    now = datetime.datetime.now()
    seconds = now.hour * 3600 + now.minute * 60 + now.second
    if seconds + 300 >= 24 * 3600:
        pytest.skip("too close to midnight for a simulated day")
    tool("zarnidump")
    day = Day(tmp_path_factory.mktemp("day"))
    close = seconds + 55  # 09:14 to 15:16 market time at 600x is about 37 seconds
    close_time = (close // 3600) * 10000 + (close // 60 % 60) * 100 + close % 60
    tl_port = free_port()
    recovery_port = free_port()
    receiver = zarni.Receiver(0, address="127.0.0.1", timeout=0.2)
    _install(day, receiver.port, tl_port, close_time, recovery_port)
    day.recovering = recovering = Recovering(tool, "127.0.0.1:%d" % recovery_port,
                                             day.root)
    stop = threading.Event()

    def take():
        while not stop.is_set():
            for datagram in receiver.datagrams():
                day.datagrams.append(datagram)
                recovering.forward(datagram[0])

    taker = threading.Thread(target=take)
    taker.start()
    tl = subprocess.Popen([tool("zarni-tlserver"), "--port", str(tl_port), "--seed", "7"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    env = dict(os.environ, ZARNI_LOG_LEVEL="INFO")
    log = open(day.log, "wb")
    unit = subprocess.Popen([os.path.join(day.app, "zarnidcd"), "test"], cwd=day.app, env=env,
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    try:
        def closed():
            with open(day.log, "rb") as f:
                text = f.read()
            assert CLOSE_FAILED not in text, "the close-of-day job failed"
            assert unit.poll() is None, "zarnidcd ended early (%s)" % unit.returncode
            return CLOSE_DONE in text
        wait_for(lambda: TRADING in open(day.log, "rb").read(), 60, "the day's initialisation")
        recovering.start()  # its receivers join now, each from a snapshot
        wait_for(closed, 180, "the close-of-day job")
        recovering.at_close()  # while the service still answers
        unit.send_signal(signal.SIGTERM)
        assert unit.wait(60) == 0, open(day.log, "rb").read()[-4000:]
    finally:
        if unit.poll() is None:
            unit.kill()
            unit.wait()
        log.close()
        tl.terminate()
        tl.wait()
        stop.set()
        taker.join()
        receiver.close()
        recovering.stop()
    info = zarni.read_info_record(day.realtime_file("mavinfo.kdt"))
    day.date = int(datetime.date.today().strftime("%Y%m%d"))
    day.market_date = info.date
    return day
