"""A recovering zarni.Receiver in a process of its own (so that it takes no
time from the session's taker): python3 recover_child.py HOST:PORT OUT.
Starts from a snapshot. Prints "port N" when it listens, "snapshot taken",
and "caught up to record N of run R" as zarnilisten --recover does; on
SIGTERM writes OUT (a pickle: the first snapshot's newest number, the numbers
it delivered, the recovered records, the lost ranges, the table, the
counts)."""
import pickle
import signal
import sys

import zarni


def main(address, out):
    lost = []
    rx = zarni.Receiver(0, address="127.0.0.1", recover=address, snapshot=True,
                        on_lost=lambda sender, first, last: lost.append((first, last)),
                        on_caught_up=lambda run, n: print(
                            "caught up to record %d of run %d" % (n, run), flush=True))
    signal.signal(signal.SIGTERM, lambda *_: rx.stop())
    print("port %d" % rx.port, flush=True)
    numbers, recovered, snapshot_rows = [], [], 0
    said, joined = False, None
    for record in rx:
        if not said:
            print("snapshot taken", flush=True)
            said, joined = True, rx.filler.highest
        if record.get("snapshot"):
            snapshot_rows += 1
            continue
        numbers.append(record["seq"])
        if record.get("recovered"):
            recovered.append(record)
    rx.finish()
    rx.close()
    with open(out, "wb") as f:
        pickle.dump({"numbers": numbers, "recovered": recovered, "lost": lost,
                     "snapshot_rows": snapshot_rows, "joined": joined,
                     "table": rx.filler.table_records(),
                     "stats": rx.filler.stats, "run": rx.filler.run,
                     "summary": rx.filler.summary()}, f)


if __name__ == "__main__":
    main(*sys.argv[1:])
