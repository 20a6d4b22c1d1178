#!/usr/bin/env bash
# run.sh's options that are refused before anything is built or started, and
# its help text naming --monitor.
set -u
root="$1"
fail=0
expect() {  # expected status, expected text in stderr or stdout, args...
  local want="$1" text="$2"; shift 2
  local out status
  out=$("$root/run.sh" "$@" 2>&1); status=$?
  if [ "$status" != "$want" ] || [[ "$out" != *"$text"* ]]; then
    echo "FAIL: run.sh $*: status $status (want $want), output: $out"; fail=1
  fi
}
expect 2 "--monitor PORT must be a TCP port from 1 to 65535, not '70000'" --monitor 70000
expect 2 "--monitor PORT must be a TCP port from 1 to 65535, not '0'" --monitor 0
expect 2 "unknown option: abc" --monitor abc
expect 0 "--monitor [PORT] turn the HTTP endpoint on" --help
exit $fail
