"""Capture files of the recording driver (docs/capture.md), plain or with zstd
blocks: a checked header, then records, each with its CRC-32C.

    cap = zarni.read_capture("index-20270118-091500.zcap")
    cap.header            # the CaptureFileHeader (numpy.void)
    cap.records           # one element per record: its header fields, kind name
    cap.payloads          # the payload bytes of each record
    cap.stop              # "clean" or "torn" (the file ends inside its last record/block)
    cap.payload(i)        # the kind's struct of record i (numpy.void) and the bytes after it

A damaged file (magic, version, header size or CRC, a length beyond the
limits, a CRC mismatch, a block that does not decompress to its length, an
unknown kind, a payload of the wrong size) raises CaptureDamaged with the
offset. Block-compressed captures need the zstandard module.
"""
import numpy as np

from . import layouts
from .errors import CaptureDamaged
from .table import table

MAGIC = b"ZARNICAP"
VERSION = 1
BLOCK_MAGIC = 0x4B4C425A
MAX_PAYLOAD = 1 << 20
MAX_BLOCK = 4 << 20
KIND_NAMES = ("unknown", "begin", "end", "marketinfo", "count", "pulled", "pushed", "status",
              "drvinfo", "version", "unitcode", "lost")
PAYLOADS = {1: "CaptureBegin", 2: "CaptureEnd", 3: "CaptureMarketInfo", 4: "CaptureFrameCount",
            5: "CapturePulledFrame", 6: "CapturePushedFrame", 7: "CaptureStatus",
            8: "CaptureDriverInfo", 9: "CaptureVersion", 10: "CaptureUnitCode", 11: "CaptureLost"}
_EXACT = {2, 4, 7, 8, 9, 10, 11}  # kinds whose payload is exactly their struct


def _crc_table():
    t = []
    for i in range(256):
        c = i
        for _ in range(8):
            c = (c >> 1) ^ 0x82F63B78 if c & 1 else c >> 1
        t.append(c)
    return t


_TABLE = _crc_table()


def _crc32c_python(data, previous=0):
    c = previous ^ 0xFFFFFFFF
    t = _TABLE
    for b in bytes(data):
        c = t[(c ^ b) & 0xFF] ^ (c >> 8)
    return c ^ 0xFFFFFFFF


try:  # Debian's python3-crcmod computes it in C
    import crcmod.predefined

    _crc32c_fast = crcmod.predefined.mkPredefinedCrcFun("crc-32c")
except ImportError:  # pragma: no cover - the slow path still gives the same values
    _crc32c_fast = None


def crc32c(data, previous=0):
    """CRC-32C (Castagnoli, reflected, initial value and final xor 0xFFFFFFFF);
    crc32c(b, crc32c(a)) continues over a second piece."""
    if _crc32c_fast is not None:
        return _crc32c_fast(bytes(data), previous)
    return _crc32c_python(data, previous)


def payload_fits(kind, payload):
    if kind not in PAYLOADS:
        return False
    size = layouts.DTYPES[PAYLOADS[kind]].itemsize
    if kind == 3:
        return len(payload) >= size and len(payload) == size + payload[8] * 11
    return len(payload) == size if kind in _EXACT else len(payload) >= size


class Capture:
    def __init__(self, path, header, heads, payloads, offsets, stop):
        self.path = path
        self.header = header
        self.payloads = payloads
        self.stop = stop
        kinds = heads["kind"] if len(heads) else np.empty(0, np.uint8)
        self.records = table([
            ("offset", np.asarray(offsets, dtype=np.int64)),
            ("kind", kinds.astype(np.int64)),
            ("kind_name", np.array([KIND_NAMES[k] if k < len(KIND_NAMES) else "unknown"
                                    for k in kinds], dtype=str) if len(kinds)
             else np.array([], "U1")),
            ("length", heads["length"].astype(np.int64) if len(heads) else np.empty(0, np.int64)),
            ("mono_ns", heads["monoNs"].astype(np.uint64) if len(heads) else np.empty(0, np.uint64)),
            ("local_date", heads["localDate"].astype(np.int64) if len(heads)
             else np.empty(0, np.int64)),
            ("local_ms", heads["localMs"].astype(np.int64) if len(heads)
             else np.empty(0, np.int64))])

    @property
    def compressed(self):
        return int(self.header["compression"]) == 1

    def payload(self, i):
        """The struct of record i's kind and the bytes that follow it."""
        kind = int(self.records["kind"][i])
        dtype = layouts.DTYPES[PAYLOADS[kind]]
        data = self.payloads[i]
        return np.frombuffer(data[:dtype.itemsize], dtype)[0], data[dtype.itemsize:]


def _records(path, data, base, offset_of, heads, payloads, offsets, at_end_torn):
    """Takes the records of `data` (a whole file body or a block). Returns
    None when they were all whole, else "torn" at a cut record."""
    at = 0
    while at < len(data):
        where = offset_of(at)
        if len(data) - at < 28:
            if at_end_torn:
                return "torn"
            raise CaptureDamaged(path, where, "a record cut short")
        head = np.frombuffer(data, layouts.CaptureRecordHeader, 1, at)[0]
        length = int(head["length"])
        if length > MAX_PAYLOAD:
            raise CaptureDamaged(path, where, "record length %d beyond 1 MiB" % length)
        if len(data) - at - 28 < length:
            if at_end_torn:
                return "torn"
            raise CaptureDamaged(path, where, "a record cut short")
        payload = bytes(data[at + 28:at + 28 + length])
        if crc32c(payload, crc32c(data[at + 8:at + 28])) != int(head["crc"]):
            raise CaptureDamaged(path, where, "record CRC mismatch")
        kind = int(head["kind"])
        if kind not in PAYLOADS:
            raise CaptureDamaged(path, where, "unknown record kind %d" % kind)
        if not payload_fits(kind, payload):
            raise CaptureDamaged(path, where, "a %s payload of %d bytes" % (KIND_NAMES[kind],
                                                                            length))
        heads.append(head)
        payloads.append(payload)
        offsets.append(base + at if base is not None else where)
        at += 28 + length
    return None


def read_capture(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 64:
        raise CaptureDamaged(path, 0, "%d bytes, shorter than the 64-byte header" % len(data))
    header = np.frombuffer(data, layouts.CaptureFileHeader, 1)[0]
    if bytes(header["magic"]) != MAGIC:
        raise CaptureDamaged(path, 0, "not a capture (magic)")
    if int(header["version"]) != VERSION or int(header["headerSize"]) != 64:
        raise CaptureDamaged(path, 0, "version %d, header size %d (1 and 64 known)"
                             % (header["version"], header["headerSize"]))
    if crc32c(data[:60]) != int(header["crc"]):
        raise CaptureDamaged(path, 0, "header CRC mismatch")
    heads, payloads, offsets = [], [], []
    stop = "clean"
    if int(header["compression"]) == 0:
        if _records(path, data[64:], 64, lambda a: 64 + a, heads, payloads, offsets, True):
            stop = "torn"
    elif int(header["compression"]) == 1:
        import zstandard

        at = 64
        while at < len(data):
            if len(data) - at < 16:
                stop = "torn"
                break
            block = np.frombuffer(data, layouts.CaptureBlockHeader, 1, at)[0]
            stored, raw = int(block["storedLength"]), int(block["rawLength"])
            if int(block["magic"]) != BLOCK_MAGIC:
                raise CaptureDamaged(path, at, "no block magic")
            if raw > MAX_BLOCK or stored > MAX_BLOCK + (MAX_BLOCK >> 7) + 1024:
                raise CaptureDamaged(path, at, "block lengths %d/%d beyond the limits"
                                     % (stored, raw))
            if len(data) - at - 16 < stored:
                stop = "torn"
                break
            body = data[at + 16:at + 16 + stored]
            if crc32c(body, crc32c(data[at:at + 12])) != int(block["crc"]):
                raise CaptureDamaged(path, at, "block CRC mismatch")
            try:
                plain = zstandard.ZstdDecompressor().decompress(body, max_output_size=raw)
            except zstandard.ZstdError as e:
                raise CaptureDamaged(path, at, "block does not decompress: %s" % e)
            if len(plain) != raw:
                raise CaptureDamaged(path, at, "block decompresses to %d bytes, not %d"
                                     % (len(plain), raw))
            block_at = at
            _records(path, plain, None, lambda a, b=block_at: b, heads, payloads, offsets, False)
            at += 16 + stored
    else:
        raise CaptureDamaged(path, 0, "compression %d unknown" % header["compression"])
    heads = np.array(heads, dtype=layouts.CaptureRecordHeader)
    return Capture(str(path), header, heads, payloads, offsets, stop)
