#!/usr/bin/env bash
# Installs what the build, the tests and the demo need, from Debian's packages.
# This is the one place that lists packages; it installs only what is missing.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config make
  # fuzzers (libFuzzer with AddressSanitizer and UBSan)
  clang-14 libclang-rt-14-dev
  # tests and benchmarks; python3 runs every test program whole and shuffled
  libgtest-dev libgmock-dev libbenchmark-dev python3
  # registry store
  libsqlite3-dev
  # names compared without case: Unicode case tables that do not follow the process locale
  libicu-dev
  # user interface and the GUI dispatcher; a virtual X server (with xauth for xvfb-run)
  # and fonts for the screenshots of the windows on a real X server
  qt6-base-dev qt6-qpa-plugins xvfb xauth fonts-dejavu-core
  # the screen tests of the programs' own windows: a small window manager to run them under
  # too, and xwininfo and xprop to see where the X server placed them
  openbox x11-utils
  # DF1 tests: an independent CRC-16 to check the codec against
  python3-crcmod
  # buffer-file tests: two independent readers of dBASE III tables
  python3-dbfread dbview
  # text tests: locale sources, to check formatting under a foreign process locale
  locales
  # ZMT tests: decodes the recorded EtherNet/IP/CIP exchange to check it independently
  tshark
  # event-log tests: an independent reader of the legacy event-log backup file
  libevt-utils python3-libevt
  # database adaptor: unixODBC with the SQLite and PostgreSQL drivers, and a PostgreSQL
  # server that the tests start themselves (initdb in a temporary folder)
  unixodbc-dev libsqliteodbc odbc-postgresql postgresql
  # the data source dialogs' tests compare their lists with the installer's own (odbcinst -q)
  odbcinst
  # XML texts of the diagnostics (source controls, reader settings)
  libpugixml-dev
  # export tests: an independent check that the XML export is well-formed
  libxml2-utils
  # console tests: a real terminal to check the console screen in, and a private session
  # bus for the progress signals
  tmux dbus
  # report list paint benchmark: instruction counts
  valgrind
  # SNMP driver tests: an SNMP agent (and its command-line tools) on a loopback port, TFTP
  # clients that fetch from our server and a TFTP server to compare it with
  snmpd snmp tftp-hpa atftp tftpd-hpa
  # CE receiver tests: a second datagram sender beside python3
  socat
  # viewer printing tests: the printed PDF read back (text, boxes, fonts, images)
  poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
