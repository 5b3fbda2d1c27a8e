#!/usr/bin/env bash
# The main job: a console firmware update, end to end, in a fresh machine root. Until the
# simulated ZMT device is wired in, the device is the scriptable test driver; the program,
# the control, the catalog, the script and the log are the real ones.
set -euo pipefail
build_dir=${1:-build}
cd "$(dirname "$0")/.."
bin="$PWD/$build_dir/bin"
export KELVANE_ROOT=${KELVANE_ROOT:-$(mktemp -d)}
program="$KELVANE_ROOT/ProgramFiles/Kelvane Pellora/Kelvane"
echo "demo: machine root $KELVANE_ROOT"

echo "demo: installing (registers the control libraries, lays out the catalog)"
./scripts/kvsetup.sh "$bin"

export KV_TESTDRIVER_SCENARIO="$program/TK_TEST.scenario"
export KV_TESTDRIVER_RECORD="$KELVANE_ROOT/received.bin"
echo "demo: Kelvane -C TEST-1 -P DRV1 1 10.0.0.1 -R 1.2 -S"
status=0
"$bin/Kelvane" -C TEST-1 -P DRV1 1 10.0.0.1 -R 1.2 -S || status=$?
echo "demo: Kelvane exited with $status"
echo "demo: the application log, $program/Kelvane.log:"
sed 's/^/  /' "$program/Kelvane.log"
if cmp -s "$program/0001/000C/0036/fw12.bin" "$KV_TESTDRIVER_RECORD"; then
    echo "demo: the device received the image byte for byte"
else
    echo "demo: the device did not receive the image" >&2
    status=2
fi
exit "$status"
