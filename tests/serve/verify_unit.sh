#!/bin/sh
# The systemd unit as installed, verified by systemd-analyze: any warning fails the test.
# usage: verify_unit.sh UNIT INSTALLED_PROGRAM BUILT_PROGRAM
# The unit names the program where make install puts it; the copy verified names the program
# just built instead, so that the check of ExecStart= finds it before anything is installed.
set -eu
unit=$1 installed=$2 built=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
grep -q "^ExecStart=$installed serve " "$unit" || { echo "$unit: ExecStart= does not run $installed serve"; exit 1; }
sed "s|^ExecStart=$installed |ExecStart=$built |" "$unit" > "$dir/keyglow.service"
for key in DynamicUser=yes StateDirectory=keyglow 'SupplementaryGroups=audio dialout' Restart=on-failure KillSignal=SIGINT TimeoutStopSec=; do
    grep -q "^$key" "$unit" || { echo "$unit: has no $key"; exit 1; }
done
if ! out=$(systemd-analyze verify --man=no "$dir/keyglow.service" 2>&1); then
    echo "$out"; exit 1
fi
if [ -n "$out" ]; then
    echo "systemd-analyze verify warns:"; echo "$out"; exit 1
fi
echo "keyglow.service verifies"
