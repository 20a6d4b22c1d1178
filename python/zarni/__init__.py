"""ZarniDCD's data in Python: numpy dtypes of every record the unit writes or
sends, readers of its real-time files, history files, day backups and
captures returning numpy arrays (zarni.to_frame makes DataFrames of them), and
its UDP broadcast decoded, with gaps filled and snapshots taken through the
unit's recovery service. See docs/python.md."""
from . import layouts
from .backup import Backup, read_backup
from .broadcast import (DEFAULT_KEY, Decoder, SequenceTracker, Transform, decode_datagram,
                        parse_key, record_fields)
from .capture import Capture, crc32c, read_capture
from .errors import CaptureDamaged, DamagedFile, MalformedDatagram, TickChainError
from .files import (read_cdp, read_day_lines, read_market_info, read_minute_bars,
                    read_name_table, read_quotes, read_references, read_tl, read_trend_extras,
                    read_trends)
from .recovery import (BadReply, GapFiller, RecoveryClient, RecoveryError, Refused, Snapshot,
                       read_snapshot)
from .market import Market, MarketInfo, read_info_record
from .receiver import Receiver
from .table import to_frame
from .ticks import read_ticks
from .values import decode_count

__version__ = "1.0.0"

__all__ = [
    "layouts", "Backup", "read_backup", "DEFAULT_KEY", "Decoder", "Receiver", "SequenceTracker",
    "Transform", "decode_datagram", "parse_key", "record_fields", "Capture", "crc32c",
    "read_capture", "CaptureDamaged", "DamagedFile", "MalformedDatagram", "TickChainError",
    "read_cdp", "read_day_lines", "read_market_info", "read_minute_bars", "read_name_table",
    "read_quotes", "read_references", "read_tl", "read_trend_extras", "read_trends", "Market",
    "MarketInfo", "read_info_record", "to_frame", "read_ticks", "decode_count", "BadReply",
    "GapFiller", "RecoveryClient", "RecoveryError", "Refused", "Snapshot", "read_snapshot",
]
