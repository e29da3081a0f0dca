#!/bin/sh
# Makes the Debian package of the build BUILD with cpack in WORK (emptied first), checks its
# name, its control fields and its runtime dependencies, unpacks it into WORK/root with dpkg -x,
# checks that it holds keyglow.service, and runs the keyglow-host in it: --version, and a
# golden scenario of SCENARIOS compared by RUN_SCENARIO (tests/script/run_scenario.cmake). The
# package is for ARCH (a Debian architecture); one for another architecture runs under EMULATOR,
# a qemu-user command (qemu-aarch64).
# usage: package.sh BUILD WORK VERSION SCENARIOS RUN_SCENARIO ARCH [EMULATOR]
set -u
build=$1 work=$2 version=$3 scenarios=$4 run_scenario=$5 arch=$6 emulator=${7:-}
failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$work"
mkdir -p "$work"
if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" > "$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
deb=$work/out/keyglow_${version}_$arch.deb
if [ ! -f "$deb" ]; then
    cat "$work/cpack.log"
    echo "FAIL: no $deb"
    exit 1
fi

[ "$(dpkg-deb -f "$deb" Package)" = keyglow ] || fail "Package is not keyglow"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "Version is not $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "Architecture is not $arch"
depends=$(dpkg-deb -f "$deb" Depends)
for package in libc6 libstdc++6 librtmidi; do
    printf '%s\n' "$depends" | grep -q "\(^\|, \)$package[^,]* (>= " ||
        fail "Depends lacks $package: $depends"
done
# The package's own libraries are not dependencies.
printf '%s\n' "$depends" | grep -q 'keyglow\|libkuw\|libkucross' && fail "Depends names the package's own libraries: $depends"

root=$work/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
host=$root/usr/bin/keyglow-host
# The unpacked program as a command of this machine (the scenario runner takes one path).
run_host=$host
if [ -n "$emulator" ]; then
    run_host=$work/keyglow-host
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$emulator" "$host" > "$run_host"
    chmod +x "$run_host"
fi
out=$(env -u LD_LIBRARY_PATH "$run_host" --version 2>&1)
[ "$out" = "keyglow-host $version" ] || fail "keyglow-host --version printed '$out'"
if [ -n "$emulator" ]; then
    # ldd runs this machine's loader; the target's lists what it loads when the emulator asks.
    libraries=$(env -u LD_LIBRARY_PATH $emulator -E LD_TRACE_LOADED_OBJECTS=1 "$host")
else
    libraries=$(env -u LD_LIBRARY_PATH ldd "$host")
fi
where=$(printf '%s\n' "$libraries" | sed -n 's/^[[:space:]]*libplg_keyglow\.so\.[0-9]* => \([^ ]*\).*/\1/p')
case $(readlink -f "$where") in
"$(readlink -f "$root")"/usr/lib/*) ;;
*) fail "the unpacked keyglow-host loads libplg_keyglow from '$where'" ;;
esac
grep -q '^prefix=/usr$' "$root/usr/lib/pkgconfig/keyglow.pc" || fail "keyglow.pc in the package does not name /usr"
# The unit that starts serve at boot, where systemd looks for a package's units, running the
# packaged program (the unit itself is verified by tests/serve).
unit=$root/usr/lib/systemd/system/keyglow.service
if [ -f "$unit" ]; then
    grep -q '^ExecStart=/usr/bin/keyglow-host serve ' "$unit" || fail "the packaged keyglow.service does not run /usr/bin/keyglow-host serve"
else
    fail "the package has no /usr/lib/systemd/system/keyglow.service"
fi

(cd "$scenarios" && env -u LD_LIBRARY_PATH cmake -DPROGRAM="$run_host" -DSCENARIO=format_example.scn \
    -DEXPECTED_OUT="$scenarios/format_example.out" -P "$run_scenario") || fail "the golden scenario format_example"

exit $failed
