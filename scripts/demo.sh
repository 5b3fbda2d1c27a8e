#!/usr/bin/env bash
# The main job: a console firmware update, end to end, in a fresh machine root. cipsim
# serves one ZMT device on a free loopback port; the program, the control, the ZMT driver,
# the communication server's library, the catalog, the script and the log are the real ones.
#   demo.sh [BUILD_DIR]
set -euo pipefail
build_dir=${1:-build}
cd "$(dirname "$0")/.."
bin="$PWD/$build_dir/bin"
export KELVANE_ROOT=${KELVANE_ROOT:-$(mktemp -d)}
program="$KELVANE_ROOT/ProgramFiles/Kelvane Pellora/Kelvane"
images="$KELVANE_ROOT/cipsim-images"
mkdir -p "$images"
echo "demo: machine root $KELVANE_ROOT"

# The device at route "1 0" runs firmware 1.1 and reports 2.1 once reset after an image.
coproc CIPSIM { exec "$bin/cipsim" --port 0 --device "1 0" --updates-to 2.1 --images "$images"; }
cipsim_pid=$CIPSIM_PID
trap 'kill "$cipsim_pid" 2>/dev/null || true' EXIT
listening=
read -r -t 10 listening <&"${CIPSIM[0]}" || true
if [[ $listening != "cipsim: listening on 127.0.0.1:"* ]]; then
    echo "demo: cipsim did not start" >&2
    exit 1
fi
port=${listening##*:}
echo "demo: $listening"

echo "demo: installing (registers the libraries, imports the drivers' .reg files, lays out the catalog)"
./scripts/kvsetup.sh "$bin" "$port"

echo 'demo: Kelvane -C ZMT-1 -P "SIM-1 1 0" -R 2.1 -S'
status=0
"$bin/Kelvane" -C ZMT-1 -P "SIM-1 1 0" -R 2.1 -S || status=$?
echo "demo: Kelvane exited with $status"
if [[ -f $program/Kelvane.log ]]; then
    echo "demo: the application log, $program/Kelvane.log:"
    sed 's/^/  /' "$program/Kelvane.log"
else
    echo "demo: Kelvane wrote no log" >&2
    status=2
fi

# cipsim writes what its NVS instances hold when it stops.
kill -TERM "$cipsim_pid"
cipsim_status=0
wait "$cipsim_pid" || cipsim_status=$?
trap - EXIT
if ((cipsim_status != 0)); then
    echo "demo: cipsim ended with $cipsim_status" >&2
    status=2
elif cmp -s "$program/0001/000C/0001/zmt21.bin" "$images/1-0.1.bin"; then
    echo "demo: NVS instance 1 of the device holds the image byte for byte ($(stat -c %s "$images/1-0.1.bin") bytes)"
else
    echo "demo: the device does not hold the image" >&2
    status=2
fi
exit "$status"
