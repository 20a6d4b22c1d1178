"""numpy dtypes of every record in include/zarni/records.h, broadcast.h and capture.h.

All of them come from the one table ``LAYOUTS`` below: a record is a list of
``(field, type, count)`` with the C header's own field names, packed and
little-endian. Types are numpy type codes, ``"int24"`` for the 3-byte
unsigned integers, ``"char"`` for NUL-padded text bytes, or the name of
another record of the table. ``count`` makes an array (``char`` arrays become
one byte string). ``tests/test_layouts.py`` checks every size and offset
against the compiler's view of the C headers.
"""
import numpy as np

LAYOUTS = {
    # ---- records.h ----
    "TradingSession": [("start", "u2", 1), ("end", "u2", 1)],
    "CategoryEntry": [
        ("name", "char", 8), ("instrumentCount", "u2", 1), ("firstRow", "u2", 1),
        ("sessionCount", "u1", 1), ("sessions", "TradingSession", 4), ("constant29", "u2", 1),
        ("constant31", "u1", 1), ("slotCount", "u2", 1), ("currentSlot", "u2", 1),
        ("priceMagnification", "u2", 1), ("constant38", "u1", 1), ("bookDepth", "u1", 1),
        ("reserved", "u1", 24)],
    "MarketFileHeader": [
        ("marketDate", "i4", 1), ("marketMinute", "u2", 1), ("categoryCount", "u1", 1),
        ("reserved7", "u1", 1), ("instrumentCount", "u2", 1), ("constant10", "u2", 1),
        ("constant12", "u2", 1), ("constant14", "u1", 1), ("reserved15", "u1", 1),
        ("categories", "CategoryEntry", 16)],
    "BookLevel24": [("price", "int24", 1), ("volume", "int24", 1)],
    "QuoteRecord": [
        ("category", "u1", 1), ("code", "char", 6), ("closePrice", "i4", 1),
        ("settlePrice", "i4", 1), ("preClose", "i4", 1), ("openPrice", "i4", 1),
        ("highPrice", "i4", 1), ("lowPrice", "i4", 1), ("lastPrice", "i4", 1),
        ("volume", "u4", 1), ("amount", "f4", 1), ("bidPrice0", "int24", 1),
        ("bidVolume0", "u4", 1), ("bids", "BookLevel24", 4), ("askPrice0", "int24", 1),
        ("askVolume0", "u4", 1), ("asks", "BookLevel24", 4), ("simNetValue", "u2", 1),
        ("outerVolume", "u4", 1), ("innerVolume", "u4", 1), ("openInterest", "u4", 1),
        ("reserved119", "u4", 1), ("currentVolume", "u4", 1), ("reserved127", "u1", 1)],
    "QuoteExRecord": [
        ("name", "char", 8), ("limitUp", "i4", 1), ("limitDown", "i4", 1),
        ("preSettle", "i4", 1), ("preOpenInterest", "u4", 1)],
    "TrendRecord": [
        ("price", "i4", 1), ("volume", "u4", 1), ("amount", "f4", 1), ("bidVolumeSum", "u4", 1),
        ("askVolumeSum", "u4", 1), ("settlePrice", "i4", 1), ("openInterest", "u4", 1)],
    "TrendExRecord": [("open", "i4", 1), ("high", "i4", 1), ("low", "i4", 1)],
    "TLTrendRecord": [("value1", "i4", 1), ("value2", "i4", 1), ("value3", "i4", 1)],
    "TLTrendItem": [
        ("code", "char", 6), ("kind", "u2", 1), ("value1", "i4", 1), ("value2", "i4", 1),
        ("value3", "i4", 1)],
    "TickRecord": [
        ("slot", "u2", 1), ("price", "i4", 1), ("volume", "u4", 1), ("amount", "f4", 1),
        ("bidPrice", "i4", 1), ("askPrice", "i4", 1), ("openInterest", "u4", 1),
        ("reserved", "u2", 1)],
    "TickPage": [("count", "u2", 1), ("next", "u4", 1), ("records", "TickRecord", 1000)],
    "DayBar": [
        ("date", "i4", 1), ("openPrice", "i4", 1), ("highPrice", "i4", 1), ("lowPrice", "i4", 1),
        ("closePrice", "i4", 1), ("amountThousands", "i4", 1), ("volume", "u4", 1),
        ("settlePrice", "i4", 1), ("openInterest", "u4", 1), ("reserved", "u4", 1)],
    "CdpFileHeader": [("date", "i4", 1), ("reserved", "i4", 1)],
    "CdpRecord": [
        ("code", "char", 6), ("highHigh", "i4", 1), ("high", "i4", 1), ("pivot", "i4", 1),
        ("low", "i4", 1), ("lowLow", "i4", 1), ("direction", "u1", 1), ("trendBalance", "i4", 1),
        ("rangeLow", "i4", 1), ("rangeHigh2", "i4", 1), ("rangeHigh", "i4", 1),
        ("rangeLow2", "i4", 1), ("volumes", "u4", 5), ("opens", "i4", 5), ("highs", "i4", 5),
        ("lows", "i4", 5), ("closes", "i4", 5)],
    "NameTableRecord": [("category", "u1", 1), ("code", "char", 6), ("name", "char", 8),
                        ("flag", "u1", 1)],
    "MinuteBar": [
        ("time", "u4", 1), ("open", "i4", 1), ("high", "i4", 1), ("low", "i4", 1),
        ("close", "i4", 1), ("amount", "i4", 1), ("volume", "u4", 1), ("settlePrice", "i4", 1),
        ("openInterest", "u4", 1), ("reserved", "u4", 1)],
    # ---- broadcast.h ----
    "BroadcastRecord": [("sequence", "u4", 1), ("minuteSlot", "u2", 1), ("kind", "u1", 1),
                        ("body", "u1", 120), ("checksum", "u1", 1)],
    "BroadcastQuote": [
        ("sequence", "u4", 1), ("minuteSlot", "u2", 1), ("kind", "u1", 1), ("position", "u2", 1),
        ("code", "char", 6), ("preClose", "i4", 1), ("openPrice", "i4", 1),
        ("highPrice", "i4", 1), ("lowPrice", "i4", 1), ("lastPrice", "i4", 1),
        ("volume", "u4", 1), ("amount", "f4", 1), ("bidPrice0", "int24", 1),
        ("bidVolume0", "u4", 1), ("bids", "BookLevel24", 4), ("askPrice0", "int24", 1),
        ("askVolume0", "u4", 1), ("asks", "BookLevel24", 4), ("zero105", "u2", 1),
        ("outerVolume", "u4", 1), ("innerVolume", "u4", 1), ("openInterest", "u4", 1),
        ("closePrice", "i4", 1), ("settlePrice", "i4", 1), ("checksum", "u1", 1)],
    "BroadcastStartOfDay": [
        ("sequence", "u4", 1), ("minuteSlot", "u2", 1), ("kind", "u1", 1), ("date", "u4", 1),
        ("minutePlusOne", "u2", 1), ("zero13", "u1", 32), ("flag", "u1", 1),
        ("zero46", "u1", 81), ("checksum", "u1", 1)],
    "BroadcastDailyReference": [
        ("sequence", "u4", 1), ("minuteSlot", "u2", 1), ("kind", "u1", 1), ("position", "u2", 1),
        ("code", "char", 6), ("limitUp", "i4", 1), ("limitDown", "i4", 1),
        ("preSettle", "i4", 1), ("preOpenInterest", "u4", 1), ("zero31", "u1", 96),
        ("checksum", "u1", 1)],
    "BroadcastArbitrage": [
        ("sequence", "u4", 1), ("minuteSlot", "u2", 1), ("kind", "u1", 1), ("position", "u2", 1),
        ("code", "char", 6), ("tlKind", "u4", 1), ("value2", "i4", 1), ("value1", "i4", 1),
        ("value3", "i4", 1), ("zero31", "u1", 96), ("checksum", "u1", 1)],
    "BroadcastDatagram": [("slots", "BroadcastRecord", 4)],
    # ---- capture.h (and the driver structs its payloads hold) ----
    "MarketInfo": [
        ("marketNumber", "u1", 1), ("marketState", "u1", 1), ("instrumentCount", "u2", 1),
        ("categoryCount", "u1", 1), ("timeZone", "i1", 1), ("marketDate", "i4", 1),
        ("marketTime", "i4", 1), ("checkCode", "i4", 1)],
    "CategoryInfo": [("name", "char", 8), ("attribute", "u1", 1),
                     ("priceMagnification", "u2", 1)],
    "DriverInfo": [("unitType", "u2", 1), ("name", "char", 32), ("reserved34", "u1", 8),
                   ("description", "char", 40), ("reserved82", "u1", 90)],
    "DriverStatusRecord": [("driverDefined", "u1", 44), ("running", "u1", 1)],
    "CaptureFileHeader": [
        ("magic", "char", 8), ("version", "u2", 1), ("headerSize", "u2", 1),
        ("compression", "u1", 1), ("reserved13", "u1", 3), ("localDate", "i4", 1),
        ("localTime", "i4", 1), ("driverFile", "char", 36), ("crc", "u4", 1)],
    "CaptureRecordHeader": [
        ("length", "u4", 1), ("crc", "u4", 1), ("kind", "u1", 1), ("reserved9", "u1", 1),
        ("reserved10", "u2", 1), ("monoNs", "u8", 1), ("localDate", "u4", 1),
        ("localMs", "u4", 1)],
    "CaptureBlockHeader": [("magic", "u4", 1), ("storedLength", "u4", 1),
                           ("rawLength", "u4", 1), ("crc", "u4", 1)],
    "CaptureBegin": [("result", "i4", 1)],
    "CaptureEnd": [("result", "i4", 1)],
    "CaptureMarketInfo": [("count", "u4", 1), ("result", "i4", 1), ("categories", "u1", 1),
                          ("info", "MarketInfo", 1)],
    "CaptureFrameCount": [("cls", "u4", 1), ("kind", "u4", 1), ("arg3", "u4", 1),
                          ("arg4", "u4", 1), ("result", "i4", 1)],
    "CapturePulledFrame": [("cls", "u4", 1), ("kind", "u4", 1), ("arg3", "u4", 1),
                           ("arg4", "u4", 1), ("index", "u4", 1), ("size", "u4", 1),
                           ("result", "i4", 1)],
    "CapturePushedFrame": [("cls", "u1", 1), ("kind", "u1", 1), ("extra", "u1", 1),
                           ("reserved", "u1", 1)],
    "CaptureStatus": [("result", "i4", 1), ("status", "DriverStatusRecord", 1)],
    "CaptureDriverInfo": [("result", "i4", 1), ("info", "DriverInfo", 1)],
    "CaptureVersion": [("version", "u4", 1)],
    "CaptureUnitCode": [("subUnitId", "u4", 1), ("result", "i4", 1)],
    "CaptureLost": [("records", "u4", 1), ("bytes", "u4", 1)],
}


def _build():
    dtypes = {}

    def field_type(kind, count):
        if kind == "char":
            return "S%d" % count, ()
        shape = () if count == 1 else (count,)
        if kind == "int24":
            return ("u1", (3,)) if count == 1 else (np.dtype(("u1", (3,))), shape)
        if kind in dtypes:
            return dtypes[kind], shape
        return np.dtype(kind).newbyteorder("<"), shape

    for name, fields in LAYOUTS.items():
        members = []
        for field, kind, count in fields:
            base, shape = field_type(kind, count)
            members.append((field, base, shape) if shape else (field, base))
        dtypes[name] = np.dtype(members)  # packed: numpy aligns nothing unless asked
    return dtypes


DTYPES = _build()
globals().update(DTYPES)  # zarni.layouts.QuoteRecord is the dtype of a QuoteRecord

__all__ = ["LAYOUTS", "DTYPES"] + list(DTYPES)
