#!/bin/sh
# The unit as an install under a prefix writes it: under PREFIX/lib/systemd/system, running
# PREFIX/bin/keyglow-host (make install's PREFIX, the Debian package's /usr), verified.
# usage: install_unit.sh SERVE_INSTALL_SCRIPT BUILT_PROGRAM VERIFY_SCRIPT
set -eu
install_script=$1 built=$2 verify=$3
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake -DCMAKE_INSTALL_PREFIX="$dir/usr" -P "$install_script" > /dev/null
unit="$dir/usr/lib/systemd/system/keyglow.service"
[ -f "$unit" ] || { echo "no $unit"; exit 1; }
sh "$verify" "$unit" "$dir/usr/bin/keyglow-host" "$built"
