#!/usr/bin/env bash
# Builds ZarniDCD (Release), lays out a demo installation under build/demo/ and
# runs the unit in the foreground on the simulated market, logging to the
# terminal.
#
# By default the simulated market clock runs 30 times faster than real time
# (09:15 to 15:15 market time in about twelve minutes), the close time is set
# so that the close-of-day job runs once the simulated day is over, and the
# demo stops after that job and shows where the day's files went. It exits 0
# only when the unit started, ran the close-of-day job and stopped cleanly;
# otherwise it says what failed and exits non-zero.
#
# Each run starts a new simulated day with fresh real-time files: the
# real-time files and today's day backup of an earlier run are removed, the
# history and the other days' backups are kept (--fresh removes them too).
#
#   ./run.sh                  one fast simulated day, then stop
#   ./run.sh --speed 600      a faster day (a whole number from 1 to 600)
#   ./run.sh --keep-running   stay up after the close job (Ctrl-C to stop)
#   ./run.sh --realtime       the market clock follows the local clock; the
#                             default open and close times; runs until Ctrl-C
#   ./run.sh --two-drivers    the commodity market as a second driver
#   ./run.sh --tl             also start the TL data server and use it
#   ./run.sh --fresh          start from an empty data root (the history and the
#                             day's backups of earlier runs are kept otherwise)
#   ./run.sh --monitor [PORT] turn the HTTP endpoint on (status page, /status,
#                             /metrics) on 127.0.0.1:PORT, a free port when none
#                             is given, and print its URL
set -euo pipefail
cd "$(dirname "$0")"
speed=30
keep=0
realtime=0
two=0
tl=0
fresh=0
monitor=0
monitor_port=""
usage_error() { echo "run.sh: $1 (see ./run.sh --help)" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --speed)
      [ $# -ge 2 ] || usage_error "--speed needs a value"
      speed="$2"; shift 2 ;;
    --keep-running) keep=1; shift ;;
    --realtime) realtime=1; keep=1; shift ;;
    --two-drivers) two=1; shift ;;
    --tl) tl=1; shift ;;
    --fresh) fresh=1; shift ;;
    --monitor)
      monitor=1; shift
      if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then monitor_port="$1"; shift; fi ;;
    -h|--help) awk 'NR > 1 && /^#/ { print } /^set -euo/ { exit }' "$0"; exit 0 ;;
    *) usage_error "unknown option: $1" ;;
  esac
done
if ! [[ "$speed" =~ ^[0-9]{1,3}$ ]] || [ "$((10#$speed))" -lt 1 ] || [ "$((10#$speed))" -gt 600 ]; then
  usage_error "--speed must be a whole number from 1 to 600, not '$speed'"
fi
speed=$((10#$speed))
if [ -n "$monitor_port" ] && { [ "${#monitor_port}" -gt 5 ] || [ "$((10#$monitor_port))" -lt 1 ] ||
                               [ "$((10#$monitor_port))" -gt 65535 ]; }; then
  usage_error "--monitor PORT must be a TCP port from 1 to 65535, not '$monitor_port'"
fi
[ -n "$monitor_port" ] && monitor_port=$((10#$monitor_port))
[ "$realtime" = 1 ] && speed=1

. scripts/deps.sh
zarni_ensure_dependencies

build=build/release
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DZARNI_TESTS=OFF >/dev/null
cmake --build "$build" -j "${ZARNI_JOBS:-$(nproc)}"

demo="$PWD/build/demo"
app="$demo/opt/zarnidcd"
data="$demo/data"
realtime_dir="$data/sysdata/realtime/zarni"

# A unit that still serves the demo's data root (another ./run.sh) holds the
# lock on its zarnidcd.lock: its files and programs are left alone.
holder=$(python3 - "$data/zarnidcd.lock" <<'PY'
import errno, fcntl, os, sys
try:
    fd = os.open(sys.argv[1], os.O_RDWR)
    fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
except OSError as e:
    if e.errno in (errno.EACCES, errno.EAGAIN):
        with open(sys.argv[1]) as f:
            print(f.read().strip() or "unknown")
PY
)
if [ -n "$holder" ]; then
  echo "run.sh: another zarnidcd (PID $holder) serves the demo's data root $data;" \
       "stop it first ($app/zarnictl stop)." >&2
  exit 1
fi
if [ "$fresh" = 1 ]; then
  rm -rf "$data"
  fresh_note="an empty data root (--fresh)"
else
  # A new simulated day starts afresh, so the real-time files of an earlier
  # run would hold a later market state than the new one: the unit would
  # reload them and refuse the new day's updates as going backwards. Today's
  # day backup goes with them (the close-of-day job keeps the first backup of
  # a day); the history and the backups of other days stay.
  removed=0
  if [ -d "$realtime_dir" ]; then
    removed=$(find "$realtime_dir" -maxdepth 1 -type f | wc -l)
    find "$realtime_dir" -maxdepth 1 -type f -delete
    today_backup="$realtime_dir/$(date +%Y%m%d).dat"
    if [ -d "$today_backup" ]; then
      rm -rf "$today_backup"
      removed="$removed files and today's day backup"
    fi
  fi
  fresh_note="fresh real-time files ($removed of an earlier run removed; history and other days' backups kept)"
fi
mkdir -p "$app" "$demo/config/servicesystem" "$data/system/cfg" "$data/sysdata/realtime"
for f in zarnidcd zarnictl libServiceInterActiveDll.so libzarnisim.so; do
  cp -f "$build/bin/$f" "$app/$f"
done
for f in zarnilisten zarnidump zarnicap zarni-tlserver libzarnirecord.so libzarnireplay.so; do
  if [ -f "$build/bin/$f" ]; then cp -f "$build/bin/$f" "$app/$f"; fi
done
cp -f "$app/libzarnisim.so" "$app/libzarnisim-commodity.so"

# The broadcast goes to this machine only, to a UDP port that nothing here
# listens on yet (so that two demos on one machine do not mix); its port is
# the big-endian u16 at offset 16 of dcdinfo.dat.
printf '[SUBNETS]\n127.0.0.1\n' > "$data/system/cfg/subnets.ini"
[ -f "$data/system/cfg/Holiday.ini" ] || printf '; [Zarni.2027]\n; 01 = 1\n' > "$data/system/cfg/Holiday.ini"
port=$(python3 - "$data/sysdata/realtime/dcdinfo.dat" <<'PY'
import socket, struct, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 0))
port = s.getsockname()[1]
s.close()
with open(sys.argv[1], "wb") as f:
    f.write(b"\0" * 16 + struct.pack(">H", port) + b"\0" * 46)
print(port)
PY
)

now_s=$(date +%s)
hhmmss() { date -d "@$1" +%H%M%S | sed 's/^0*//'; }
if [ "$realtime" = 1 ]; then
  start_time=$(date +%H%M%S)
  open_time=90000
  close_time=160000
else
  # Both margins are real seconds, so the market-time lead and lag grow with
  # the speed. The unit asks for the day's data 5 s after it starts: the
  # simulated market clock starts lead_s real seconds' worth of market time
  # before 09:15, so that the unit has the day from its first trade. The unit
  # writes the trend file whenever the local clock's minute advances: the
  # close-of-day job runs close_margin_s after the first minute boundary that
  # follows the market's close at 15:15 (plus its final updates), so that the
  # day's files hold the whole day.
  lead_s=8
  close_margin_s=5
  start_market=$(( 9*3600 + 15*60 - lead_s * speed ))
  [ "$start_market" -lt 0 ] && start_market=0
  start_time=$(printf '%02d%02d%02d' $((start_market / 3600)) $((start_market / 60 % 60)) $((start_market % 60)))
  market_s=$(( 15*3600 + 15*60 + 5 - start_market ))
  market_end_s=$(( now_s + 1 + (market_s + speed - 1) / speed ))
  close_s=$(( (market_end_s + 2) / 60 * 60 + 60 + close_margin_s ))
  if [ "$(date -d "@$close_s" +%d)" != "$(date -d "@$now_s" +%d)" ]; then
    echo "run.sh: the simulated day would end after midnight; run it later or with a higher --speed." >&2
    exit 1
  fi
  open_time=$(hhmmss "$now_s")
  close_time=$(hhmmss "$close_s")
  [ -z "$open_time" ] && open_time=0
fi

# The HTTP endpoint of --monitor: the port asked for, else one that nothing
# on this machine listens on now.
if [ "$monitor" = 1 ] && [ -z "$monitor_port" ]; then
  monitor_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
fi

# The settings hold the data root in 79 characters: a longer path is given
# relative to the unit's directory, its current directory.
root_setting="$data"
[ "${#root_setting}" -gt 79 ] && root_setting="../../data"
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
KovoPath = $root_setting
[BroadCastConfig]
SendIpxFlag = false
sendinitpkg = 1
[TLData]
UseTLData = $([ "$tl" = 1 ] && echo true || echo false)
TlDataIPAddr = 127.0.0.1
TlDataPort = 18000
TlDataFilePath = $root_setting/sysdata/realtime/zarni/tldata.dat
INI
if [ "$monitor" = 1 ]; then
  printf '[Monitor]\nHttpPort = %s\nHttpAddress = 127.0.0.1\n' "$monitor_port" >> "$app/zarnidcd.ini"
fi

cat > "$app/zarnisim.ini" <<INI
; Simulated market, written by run.sh
[Sim]
Market = index
Seed = 7
StartTime = $start_time
Speed = $speed
StartDelaySeconds = 2
[libzarnisim-commodity.so]
Market = commodity
INI

tlpid=""
if [ "$tl" = 1 ] && [ -x "$app/zarni-tlserver" ]; then
  "$app/zarni-tlserver" --port 18000 --seed 7 &
  tlpid=$!
fi

# A socket path holds at most 107 bytes: with a longer one the console
# socket is named relative to the unit's directory, its current directory.
ctl="$app/zarnictl"
if [ $(( ${#app} + 14 )) -gt 107 ]; then
  export ZARNI_CONSOLE=zarnidcd.sock
  ctl="cd $app && ZARNI_CONSOLE=zarnidcd.sock ./zarnictl"
fi
# An instrument that the simulated index market always lists: IH and the
# month after the local date's month.
code="IH$(date -d "$(date +%Y-%m-15) +1 month" +%y%m)"
echo "ZarniDCD demo: $app"
echo "  data root        $data: $fresh_note"
echo "  settings         $app/zarnidcd.ini (open $(printf '%06d' "$open_time"), close $(printf '%06d' "$close_time"))"
if [ "$monitor" = 1 ]; then
  echo "  status page      http://127.0.0.1:$monitor_port/ (also /status and /metrics)"
fi
echo "  market           simulated, ${speed}x from $start_time market time"
echo "  console          $ctl status | stop | print marketinfo | print mavnow $code"
if [ -x "$app/zarnilisten" ]; then
  echo "  broadcast        127.0.0.1 port $port; in a second terminal: $app/zarnilisten --port $port"
else
  echo "  broadcast        127.0.0.1 port $port"
fi
echo

cd "$app"
export ZARNI_LOG_LEVEL="${ZARNI_LOG_LEVEL:-INFO}"
log="$demo/zarnidcd.log"
rm -f "$log"

# The unit's log goes to the terminal and to $log through tee. Ctrl-C reaches
# every process of the terminal's foreground group: tee ignores it, so that
# it shows the unit's stop lines; the unit stops on it; this script notes it
# and waits for both.
fifo="$demo/zarnidcd.fifo"
rm -f "$fifo"
mkfifo "$fifo"
(trap '' INT; exec tee "$log" < "$fifo") &
teepid=$!
pid=""
interrupted=0
cleanup() {
  [ -n "$tlpid" ] && kill "$tlpid" 2>/dev/null
  rm -f "$fifo"
  return 0
}
trap cleanup EXIT
trap 'interrupted=1' INT
trap 'interrupted=1; [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null' TERM

close_done='<MDcdProcessIO>收盘作业流程结束'
close_failed='<MDcdProcessIO>收盘作业流程失败'
status=0
if [ "$keep" = 1 ]; then
  # In the foreground, reading the terminal: ESC stops it too.
  ./zarnidcd test > "$fifo" 2>&1 || status=$?
else
  ./zarnidcd test > "$fifo" 2>&1 < /dev/null &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ "$interrupted" = 0 ] && grep -a -q -e "$close_done" -e "$close_failed" "$log" 2>/dev/null; then
      ./zarnictl stop > /dev/null 2>&1 || kill -TERM "$pid" 2>/dev/null || true
      break
    fi
    sleep 1 || true  # Ctrl-C ends the sleep, not the loop
  done
  # wait returns early when a trapped signal arrives; the unit's own status
  # comes once it has ended.
  while :; do
    status=0
    wait "$pid" || status=$?
    kill -0 "$pid" 2>/dev/null || break
  done
fi
wait "$teepid" 2>/dev/null || true

echo
errors=$(grep -a -c -F 'ERROR  [' "$log" || true)
fail() {
  echo "The demo FAILED: $1" >&2
  if [ "$errors" -gt 0 ]; then
    echo "  the unit's error lines:" >&2
    grep -a -F 'ERROR  [' "$log" | sed 's/^/    /' >&2
  fi
  echo "  log              $log" >&2
  exit 1
}
case "$status" in
  0) ;;
  254) fail "zarnidcd did not start (exit status 254, a start-up step failed)." ;;
  255) fail "zarnidcd could not load its service-manager library (exit status 255)." ;;
  *) fail "zarnidcd ended with exit status $status." ;;
esac
if grep -a -q "$close_failed" "$log"; then
  fail "the close-of-day job failed."
fi
if ! grep -a -q "$close_done" "$log"; then
  # Stopped on purpose before the close time (Ctrl-C; with --keep-running or
  # --realtime also ESC or zarnictl stop): not a failure, but no closed day.
  if [ "$interrupted" = 1 ] || [ "$keep" = 1 ]; then
    echo "The unit stopped before the close-of-day job ran: the day is not closed."
    echo "  real-time files  $realtime_dir/"
    echo "  log              $log"
    [ "$interrupted" = 1 ] && exit 130
    exit 0
  fi
  fail "zarnidcd stopped without running the close-of-day job."
fi
backup="$realtime_dir/$(date +%Y%m%d).dat"
[ -d "$backup" ] || fail "the close-of-day job ran, but the day backup $backup/ is missing."
[ "$errors" -eq 0 ] || fail "the unit logged $errors error line(s)."
echo "The day is closed."
echo "  real-time files  $realtime_dir/"
echo "  day backup       $backup/"
echo "  history          $data/sysdata/history/zarni/ (day/, 1mn/, min/, cdptbp.kdt, nametbl.kdt)"
echo "  log              $log"
