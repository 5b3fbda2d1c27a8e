#!/usr/bin/env bash
# Installs Kelvane into the machine root (KELVANE_ROOT, else the per-user default):
# registers the built component libraries with kvregsvr and lays out the program's
# directory with a sample catalog entry for the test driver, its update script and image.
#   kvsetup.sh BIN_FOLDER
set -euo pipefail
bin=${1:?usage: kvsetup.sh BIN_FOLDER}
bin=$(cd "$bin" && pwd)
if [[ -n ${KELVANE_ROOT:-} ]]; then
    root=$KELVANE_ROOT
elif [[ -n ${XDG_DATA_HOME:-} ]]; then
    root=$XDG_DATA_HOME/kelvane
else
    root=$HOME/.local/share/kelvane
fi
program="$root/ProgramFiles/Kelvane Pellora/Kelvane"

# The single-threaded control first: both name the ProgID Kelvane.KelvaneCtrl, and the
# multi-threaded library's registration is the one the program uses.
for library in Kelvane.so MT_Kelvane.so QVXDiagnostics.so; do
    if [[ -f $bin/$library ]]; then
        "$bin/kvregsvr" -s "$bin/$library"
    fi
done

# Catalog TEST-1: the test driver's device (vendor 1, product type 12, product code 54).
mkdir -p "$program/0001/000C/0036"
regfile=$(mktemp)
trap 'rm -f "$regfile"' EXIT
cat > "$regfile" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Kelvane Pellora\Kelvane\Catalog\TEST-1]
"DriverName"="TK_TEST"
"VendorId"="1"
"ProductType"="12"
"ProductCode"="54"
REG
"$bin/kvreg" import "$regfile"

folder="$program/0001/000C/0036"
printf 'KELVANE-TEST-IMAGE' > "$folder/fw12.bin"
cat > "$folder/fw12.nvs" <<'NVS'
[Device]
Description=Test firmware 1.2
NewRevision=1.2
NumberIdentities=1
Identity1=1,12,54,2,3,TEST-1
ConnectionType=CONNECTED
NumberUpdates=1
[Update1]
NVSInstance=1
MajorRevision=1
MinorRevision=2
MaxTimeoutSeconds=30
StartingLocation=0
FileSize=18
DataFileName=fw12.bin
UpdateReset=1
AutoResetOnError=0
NVS

# What the test driver answers for that device (KV_TESTDRIVER_SCENARIO): revision 1.1
# when first identified, 1.2 after the update.
identity='status 0x21
moreinfo 1 "0000ABCD"
moreinfo 9 "Product Name: TEST-1"
moreinfocount 10
deviceinfo 0 u16 1
deviceinfo 1 u16 12
deviceinfo 2 u16 54'
cat > "$program/TK_TEST.scenario" <<SCENARIO
[NVS_Identify#1]
moreinfo 0 "1.1"
$identity
[NVS_Identify]
moreinfo 0 "1.2"
$identity
[NVS_Update]
chunksize 6
[NVS_Transfer]
progress 50 "Transfer"
SCENARIO
echo "kvsetup: program directory $program"
