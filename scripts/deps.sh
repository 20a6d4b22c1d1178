# Installs the build and test dependencies that are missing, and only those.
# Sourced by run.sh and test.sh.

zarni_missing_packages() {
  local missing=()
  command -v cmake >/dev/null 2>&1 || missing+=(cmake)
  command -v g++ >/dev/null 2>&1 || missing+=(g++)
  command -v make >/dev/null 2>&1 || missing+=(make)
  [ -f /usr/include/gtest/gtest.h ] || missing+=(libgtest-dev)
  [ -f /usr/include/gmock/gmock.h ] || missing+=(libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
  # Boost: the frame queue (lockfree) and the monitor's HTTP endpoint (Beast, Asio).
  { [ -f /usr/include/boost/lockfree/spsc_queue.hpp ] && [ -f /usr/include/boost/beast/http.hpp ]; } ||
    missing+=(libboost-dev)
  command -v python3 >/dev/null 2>&1 || missing+=(python3)
  # The kill-point sweep's syscall injection (tests/soak/killpoints.py).
  command -v strace >/dev/null 2>&1 || missing+=(strace)
  # sd_notify for the service manager; pkg-config finds it; dpkg-deb and dpkg-shlibdeps for cpack -G DEB.
  [ -f /usr/include/systemd/sd-daemon.h ] || missing+=(libsystemd-dev)
  command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
  command -v dpkg-shlibdeps >/dev/null 2>&1 || missing+=(dpkg-dev)
  # The monitor's tests: the Prometheus text parser and the headless browser
  # that loads the status page.
  [ -x /usr/bin/chromium ] || missing+=(chromium)
  # A CJK font, so that the browser draws the instruments' Chinese names in
  # the status page's screenshots.
  [ -d /usr/share/fonts/truetype/wqy ] || missing+=(fonts-wqy-zenhei)
  /usr/bin/python3 -c 'import prometheus_client' >/dev/null 2>&1 || missing+=(python3-prometheus-client)
  # NATS JetStream: the publisher's C client and the server its tests start.
  [ -f /usr/include/nats/nats.h ] || missing+=(libnats-dev)
  [ -x /usr/sbin/nats-server ] || [ -x /usr/bin/nats-server ] || missing+=(nats-server)
  # ThreadSanitizer's runtime for g++ (the build/tsan configuration).
  if command -v g++ >/dev/null 2>&1 && [ "$(g++ -print-file-name=libtsan.so)" = libtsan.so ]; then
    missing+=(libtsan2)
  fi
  # clang with libFuzzer's runtime (the fuzz targets, build/fuzz).
  if ! command -v clang++ >/dev/null 2>&1; then
    missing+=(clang libclang-rt-dev)
  elif ! ls "$(clang++ -print-resource-dir)"/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 &&
       ! ls "$(clang++ -print-resource-dir)"/lib/x86_64-*/libclang_rt.fuzzer.a >/dev/null 2>&1; then
    missing+=(libclang-rt-dev)
  fi
  # The Wireshark dissector's test: tshark (with its Lua) reads the captures,
  # tcpdump takes one on loopback when the test runs as root.
  command -v tshark >/dev/null 2>&1 || missing+=(tshark)
  command -v tcpdump >/dev/null 2>&1 || [ -x /usr/sbin/tcpdump ] || missing+=(tcpdump)
  # The Python package (python/, tests/python): numpy, pandas, zstandard for
  # zstd captures, crcmod for the CRC-32C of captures, pytest, venv and
  # setuptools for its install test, all from Debian's Python.
  /usr/bin/python3 -c 'import numpy' >/dev/null 2>&1 || missing+=(python3-numpy)
  /usr/bin/python3 -c 'import pandas' >/dev/null 2>&1 || missing+=(python3-pandas)
  /usr/bin/python3 -c 'import zstandard' >/dev/null 2>&1 || missing+=(python3-zstandard)
  /usr/bin/python3 -c 'import crcmod' >/dev/null 2>&1 || missing+=(python3-crcmod)
  /usr/bin/python3 -c 'import pytest' >/dev/null 2>&1 || missing+=(python3-pytest)
  /usr/bin/python3 -c 'import ensurepip' >/dev/null 2>&1 || missing+=(python3-venv)
  /usr/bin/python3 -c 'import setuptools' >/dev/null 2>&1 || missing+=(python3-setuptools)
  # The manual pages: help2man (from each program's --help) and pandoc (the
  # settings page from the README); lintian checks the packages.
  command -v help2man >/dev/null 2>&1 || missing+=(help2man)
  command -v pandoc >/dev/null 2>&1 || missing+=(pandoc)
  command -v lintian >/dev/null 2>&1 || missing+=(lintian)
  # zstd for the block-compressed captures of the recording and replay drivers.
  [ -f /usr/include/zstd.h ] || missing+=(libzstd-dev)
  command -v pkg-config >/dev/null 2>&1 || missing+=(pkg-config)
  echo "${missing[@]}"
}

zarni_ensure_dependencies() {
  local missing
  missing=$(zarni_missing_packages)
  [ -z "$missing" ] && return 0
  echo "Installing missing packages: $missing"
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  $sudo apt-get update -y
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends $missing
}
