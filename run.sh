#!/usr/bin/env bash
# Builds ZarniDCD (Release), lays out a demo installation under build/demo/ and
# runs the unit in the foreground on the simulated market, logging to the
# terminal.
#
# By default the simulated market clock runs 30 times faster than real time
# (09:14 to 15:16 market time in about twelve minutes), the close time is set
# so that the close-of-day job runs once the simulated day is over, and the
# demo stops after that job and shows where the day's files went.
#
#   ./run.sh                  one fast simulated day, then stop
#   ./run.sh --speed 60       a faster day
#   ./run.sh --keep-running   stay up after the close job (Ctrl-C to stop)
#   ./run.sh --realtime       the market clock follows the local clock; the
#                             default open and close times; runs until Ctrl-C
#   ./run.sh --two-drivers    the commodity market as a second driver
#   ./run.sh --tl             also start the TL data server and use it
#   ./run.sh --fresh          start from an empty data root (the history and the
#                             day's backups of earlier runs are kept otherwise)
set -euo pipefail
cd "$(dirname "$0")"
speed=30
keep=0
realtime=0
two=0
tl=0
fresh=0
while [ $# -gt 0 ]; do
  case "$1" in
    --speed) speed="$2"; shift 2 ;;
    --keep-running) keep=1; shift ;;
    --realtime) realtime=1; keep=1; speed=1; shift ;;
    --two-drivers) two=1; shift ;;
    --tl) tl=1; shift ;;
    --fresh) fresh=1; shift ;;
    -h|--help) awk 'NR > 1 && /^#/ { print } /^set -euo/ { exit }' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done

. scripts/deps.sh
zarni_ensure_dependencies

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARNI_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

demo="$PWD/build/demo"
app="$demo/opt/zarnidcd"
data="$demo/data"
[ "$fresh" = 1 ] && rm -rf "$data"
mkdir -p "$app" "$demo/config/servicesystem" "$data/system/cfg" "$data/sysdata/realtime"
for f in zarnidcd zarnictl libServiceInterActiveDll.so libzarnisim.so; do
  cp -f "$build/bin/$f" "$app/$f"
done
for f in zarnilisten zarnidump zarni-tlserver; do
  [ -x "$build/bin/$f" ] && cp -f "$build/bin/$f" "$app/$f"
done
cp -f "$app/libzarnisim.so" "$app/libzarnisim-commodity.so"

# The broadcast goes to this machine only; its port is the big-endian u16 at
# offset 16 of dcdinfo.dat.
printf '[SUBNETS]\n127.0.0.1\n' > "$data/system/cfg/subnets.ini"
[ -f "$data/system/cfg/Holiday.ini" ] || printf '; [Zarni.2027]\n; 01 = 1\n' > "$data/system/cfg/Holiday.ini"
python3 - "$data/sysdata/realtime/dcdinfo.dat" <<'PY'
import struct, sys
with open(sys.argv[1], "wb") as f:
    f.write(b"\0" * 16 + struct.pack(">H", 47001) + b"\0" * 46)
PY

now_s=$(date +%s)
hhmmss() { date -d "@$1" +%H%M%S | sed 's/^0*//'; }
if [ "$realtime" = 1 ]; then
  start_time=$(date +%H%M%S)
  open_time=90000
  close_time=160000
else
  start_time=91400
  open_time=$(hhmmss "$now_s")
  # 09:14 to 15:16 market time, plus a little.
  day_s=$(( (15*3600 + 16*60 - (9*3600 + 14*60)) / speed + 10 ))
  close_s=$(( now_s + day_s ))
  if [ "$(date -d "@$close_s" +%d)" != "$(date -d "@$now_s" +%d)" ]; then
    echo "The simulated day would end after midnight; run it later or with --speed." >&2
    exit 1
  fi
  close_time=$(hhmmss "$close_s")
  [ -z "$open_time" ] && open_time=0
fi

mode=0
[ "$two" = 1 ] && mode=3
cat > "$app/zarnidcd.ini" <<INI
; ZarniDCD demo settings, written by run.sh
[DriverConfig]
DriverMode = $mode
DriverPath = $app/libzarnisim.so
2ndDriverPath = $app/libzarnisim-commodity.so
[MarketConfig]
OpenTime = $open_time
CloseTime = $close_time
keep1mindays = 5
keep5mindays = 30
maxbackupfiledays = 10
NoCheckLocalDate = false
[KovoConfig]
KovoPath = $data
[BroadCastConfig]
SendIpxFlag = false
sendinitpkg = 1
[TLData]
UseTLData = $([ "$tl" = 1 ] && echo true || echo false)
TlDataIPAddr = 127.0.0.1
TlDataPort = 18000
TlDataFilePath = $data/sysdata/realtime/zarni/tldata.dat
INI

cat > "$app/zarnisim.ini" <<INI
; Simulated market, written by run.sh
[Sim]
Market = index
Seed = 7
StartTime = $start_time
Speed = $speed
StartDelaySeconds = 3
[libzarnisim-commodity.so]
Market = commodity
INI

tlpid=""
if [ "$tl" = 1 ] && [ -x "$app/zarni-tlserver" ]; then
  "$app/zarni-tlserver" --port 18000 --seed 7 &
  tlpid=$!
fi
cleanup() { [ -n "$tlpid" ] && kill "$tlpid" 2>/dev/null || true; }
trap cleanup EXIT

echo "ZarniDCD demo: $app"
echo "  data root        $data"
echo "  settings         $app/zarnidcd.ini (open $open_time, close $close_time)"
echo "  console          $app/zarnictl status | stop | print marketinfo | print mavnow IH$(date +%y%m)"
if [ -x "$app/zarnilisten" ]; then
  echo "  broadcast        in a second terminal: $app/zarnilisten --port 47001"
fi
echo

cd "$app"
export ZARNI_LOG_LEVEL="${ZARNI_LOG_LEVEL:-INFO}"
log="$demo/zarnidcd.log"
rm -f "$log"
if [ "$keep" = 1 ]; then
  ./zarnidcd test 2>&1 | tee "$log"
  exit "${PIPESTATUS[0]}"
fi

./zarnidcd test > >(tee "$log") 2>&1 &
pid=$!
trap 'kill -TERM $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; cleanup' INT TERM
while kill -0 "$pid" 2>/dev/null; do
  if grep -q '收盘作业流程结束' "$log" 2>/dev/null; then
    sleep 1
    ./zarnictl stop >/dev/null 2>&1 || kill -TERM "$pid"
    break
  fi
  sleep 1
done
wait "$pid" || true
echo
echo "The day is closed."
echo "  real-time files  $data/sysdata/realtime/zarni/"
echo "  day backup       $data/sysdata/realtime/zarni/$(date +%Y%m%d).dat/"
echo "  history          $data/sysdata/history/zarni/ (day/, 1mn/, min/, cdptbp.kdt, nametbl.kdt)"
echo "  log              $log"
