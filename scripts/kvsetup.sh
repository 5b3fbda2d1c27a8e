#!/usr/bin/env bash
# Installs Kelvane into the machine root (KELVANE_ROOT, else the per-user default):
# registers the built component libraries with kvregsvr, imports the drivers' .reg files
# with kvreg and lays out the program's directory with sample catalog entries, their update
# scripts and images: TEST-1 for the test driver, ZMT-1 for a simulated ZMT device that the
# communication server's driver SIM-1 reaches on 127.0.0.1 at CIPSIM_PORT, SNM-1 for a
# simulated SNMP network module (driver TK_SNMP); and the license text.
#   kvsetup.sh BIN_FOLDER [CIPSIM_PORT]     (default: $KV_CIPSIM_PORT, else 44818)
set -euo pipefail
bin=${1:?usage: kvsetup.sh BIN_FOLDER [CIPSIM_PORT]}
bin=$(cd "$bin" && pwd)
port=${2:-${KV_CIPSIM_PORT:-44818}}
if ! [[ $port =~ ^[0-9]+$ ]] || ((port < 1 || port > 65535)); then
    echo "kvsetup: bad port $port" >&2
    exit 2
fi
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

# The drivers' own registry entries, shipped beside their libraries.
for reg in "$bin"/*.reg; do
    if [[ -f $reg ]]; then
        "$bin/kvreg" import "$reg"
    fi
done

# Catalog TEST-1: the test driver's device (vendor 1, product type 12, product code 54).
# Catalog ZMT-1: cipsim's device (vendor 1, product type 12, product code 1) behind SIM-1.
mkdir -p "$program/0001/000C/0036" "$program/0001/000C/0001" "$program/0001/000C/0040"
regfile=$(mktemp)
trap 'rm -f "$regfile"' EXIT
cat > "$regfile" <<REG
REGEDIT4

[HKEY_LOCAL_MACHINE\Software\Kelvane Pellora\Kelvane\Catalog\TEST-1]
"DriverName"="TK_TEST"
"VendorId"="1"
"ProductType"="12"
"ProductCode"="54"

[HKEY_LOCAL_MACHINE\Software\Kelvane Pellora\Kelvane\Catalog\ZMT-1]
"DriverName"="TK_ZMT"
"VendorId"="1"
"ProductType"="12"
"ProductCode"="1"
"DisableSubminor"="1"

[HKEY_LOCAL_MACHINE\Software\Kelvane Pellora\Kelvane\Catalog\SNM-1]
"DriverName"="TK_SNMP"
"VendorId"="1"
"ProductType"="12"
"ProductCode"="64"

[HKEY_LOCAL_MACHINE\Software\Conduvo\DTL32\Drivers\SIM-1]
"Address"="127.0.0.1"
"Port"=dword:$(printf '%08x' "$port")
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
# ZMT-1 firmware 2.1: one 64 KiB image for NVS instance 1, reset after the update.
folder="$program/0001/000C/0001"
head -c 65536 /dev/urandom > "$folder/zmt21.bin"
cat > "$folder/zmt21.nvs" <<'NVS'
[Device]
Description=ZMT firmware 2.1
NewRevision=2.1
DisableSubminor=1
NumberIdentities=1
Identity1=1,12,1,1,1,ZMT-1
ConnectionType=CONNECTED
NumberUpdates=1
[Update1]
NVSInstance=1
MajorRevision=2
MinorRevision=1
MaxTimeoutSeconds=30
StartingLocation=0
FileSize=65536
DataFileName=zmt21.bin
UpdateReset=1
AutoResetOnError=0
PostResetDelay=0
NVS
# SNM-1 firmware 2.4: one 256 KiB image that the module fetches by TFTP from the driver; the
# revision line after the update comes from the word after "Firmware" in its sysDescr.
folder="$program/0001/000C/0040"
head -c 262144 /dev/urandom > "$folder/snm24.bin"
cat > "$folder/snm24.nvs" <<'NVS'
[Device]
Description=SNM firmware 2.4
NewRevision=2.4
RevisionSpec="%%Firmware "
NumberIdentities=1
Identity1=1,12,64,2,3,SNM-1
ProgrammingProtocol=TK_SNMP
ConnectionType=UNCONNECTED
NumberUpdates=1
[Update1]
NVSInstance=1
MajorRevision=2
MinorRevision=4
MaxTimeoutSeconds=30
StartingLocation=0
FileSize=262144
DataFileName=snm24.bin
UpdateReset=0
LastTransferDelay=1
AutoResetOnError=0
NVS
# The license text that License Agreement shows.
cp "$(dirname "$0")/../app/LICENSE.TXT" "$program/LICENSE.TXT"
echo "kvsetup: program directory $program"
