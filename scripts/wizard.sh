#!/usr/bin/env bash
# The wizard against a simulated ZMT device: cipsim serves one device at route "1 0" on a
# free loopback port, kvsetup.sh installs into a fresh machine root (unless KELVANE_ROOT is
# set), and Kelvane starts without arguments. The driver's browse dialog asks for the path:
# pick the device under SIM-1. cipsim stops when Kelvane ends.
#   wizard.sh [BUILD_DIR]
set -euo pipefail
build_dir=${1:-build}
cd "$(dirname "$0")/.."
case $build_dir in
    /*) bin="$build_dir/bin" ;;
    *) bin="$PWD/$build_dir/bin" ;;
esac
export KELVANE_ROOT=${KELVANE_ROOT:-$(mktemp -d)}
images="$KELVANE_ROOT/cipsim-images"
mkdir -p "$images"
echo "wizard: machine root $KELVANE_ROOT"

coproc CIPSIM { exec "$bin/cipsim" --port 0 --device "1 0" --updates-to 2.1 --images "$images"; }
cipsim_pid=$CIPSIM_PID
trap 'kill "$cipsim_pid" 2>/dev/null || true' EXIT
listening=
read -r -t 10 listening <&"${CIPSIM[0]}" || true
if [[ $listening != "cipsim: listening on 127.0.0.1:"* ]]; then
    echo "wizard: cipsim did not start" >&2
    exit 1
fi
echo "wizard: $listening"
./scripts/kvsetup.sh "$bin" "${listening##*:}"

echo 'wizard: starting Kelvane; in the driver'"'"'s browse dialog pick the device under SIM-1'
status=0
"$bin/Kelvane" || status=$?
echo "wizard: Kelvane exited with $status"
exit "$status"
