#!/usr/bin/env bash
# The main job. Until the console update of a simulated device stands, it runs the pieces
# that stand, in a fresh machine root, and says what it ran.
set -euo pipefail
build_dir=${1:-build}
cd "$(dirname "$0")/.."
bin="$PWD/$build_dir/bin"
export KELVANE_ROOT=${KELVANE_ROOT:-$(mktemp -d)}
echo "demo: machine root $KELVANE_ROOT"

step() { echo; echo "demo: $*"; }

step "registering the diagnostics log core: kvregsvr QVXDiagnostics.so"
"$bin/kvregsvr" "$bin/QVXDiagnostics.so"
"$bin/kvreg" query 'HKEY_CLASSES_ROOT\QVXDiagnostics.QVXDiagnosticLogItem.1'

step "importing a driver settings file: kvreg import"
regfile="$KELVANE_ROOT/demo.reg"
cat > "$regfile" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Tessmark\TK_DEMO]
"Description"="Demonstration driver key"
"Version"=dword:00010002
REG
"$bin/kvreg" import "$regfile"
"$bin/kvreg" query 'HKEY_LOCAL_MACHINE\Software\Tessmark\TK_DEMO'

step "PCCC echo transactions (240 bytes) over DF1 at 19200 baud, WZDF1F32 to the simulated DF1 peer"
"$bin/df1_echo_bench" --benchmark_color=false 2>&1 | tail -n 3

echo
echo "demo: ran the registry, component registration and the DF1 link; the console"
echo "demo: firmware update of a simulated device is not built yet."
