#!/bin/sh
# Installs the build BUILD into PREFIX (emptied first) with cmake --install, then checks the
# installed SDK: the shared libraries with their version and soname links, the runtime archive,
# the public headers in the include form of the tree, the CMake and pkg-config files, no part of
# the private agent core, and a keyglow-host that runs from PREFIX on PREFIX's libraries, with
# its help and the documents it points to.
# usage: install_prefix.sh BUILD PREFIX VERSION SOVERSION
set -u
build=$1 prefix=$2 version=$3 soversion=$4
failed=0
fail() { echo "FAIL: $*"; failed=1; }

rm -rf "$prefix"
if ! log=$(cmake --install "$build" --prefix "$prefix" 2>&1); then
    printf '%s\n' "$log"
    echo "FAIL: cmake --install"
    exit 1
fi

for lib in kucross kuw plg_keyglow; do
    real=$prefix/lib/lib$lib.so.$version
    [ -f "$real" ] && [ ! -L "$real" ] || fail "lib/lib$lib.so.$version is not a file"
    for link in lib$lib.so.$soversion lib$lib.so; do
        [ -L "$prefix/lib/$link" ] && [ "$(readlink -f "$prefix/lib/$link")" = "$(readlink -f "$real")" ] ||
            fail "lib/$link is not a link to lib$lib.so.$version"
    done
    soname=$(readelf -d "$real" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\].*/\1/p')
    [ "$soname" = "lib$lib.so.$soversion" ] || fail "lib$lib.so.$version has soname '$soname'"
done

for file in lib/libkhost.a \
            include/keyglow/kucross/kuc_ref.h include/keyglow/kuw/kuw_data.h \
            include/keyglow/host/runtime/khost_manual.h include/keyglow/host/runtime/khost_threaded.h \
            include/keyglow/plg_keyglow/src/keyglow.h \
            lib/cmake/keyglow/keyglowConfig.cmake lib/cmake/keyglow/keyglowConfigVersion.cmake \
            lib/cmake/keyglow/keyglowTargets.cmake \
            lib/pkgconfig/keyglow.pc lib/pkgconfig/keyglow-kucross.pc lib/pkgconfig/keyglow-kuw.pc \
            lib/pkgconfig/keyglow-khost.pc lib/pkgconfig/keyglow-plg.pc; do
    [ -f "$prefix/$file" ] || fail "$file is missing"
done

# Private parts: the agent core and what only the runtime's own sources use.
private=$(find "$prefix" \( -name 'simpleagent*' -o -name '*agent_core*' -o -name 'khost_futex.h' \
                            -o -name '*.cpp' -o -name 'libkg_*' \) -print)
[ -z "$private" ] || fail "private files installed: $private"
# Headers only in the folders of the public libraries.
stray=$(find "$prefix/include" -type f ! -path "$prefix/include/keyglow/kucross/*" \
             ! -path "$prefix/include/keyglow/kuw/*" ! -path "$prefix/include/keyglow/host/runtime/*" \
             ! -path "$prefix/include/keyglow/plg_keyglow/src/keyglow.h" -print)
[ -z "$stray" ] || fail "headers outside the public folders: $stray"

grep -q "^prefix=$prefix\$" "$prefix/lib/pkgconfig/keyglow.pc" || fail "keyglow.pc does not name the prefix $prefix"

# The program runs from the prefix, on the prefix's libraries, with no search path given.
host=$prefix/bin/keyglow-host
out=$(env -u LD_LIBRARY_PATH "$host" --version 2>&1)
[ "$out" = "keyglow-host $version" ] || fail "keyglow-host --version printed '$out'"
for lib in libkucross libkuw libplg_keyglow; do
    where=$(env -u LD_LIBRARY_PATH ldd "$host" | sed -n "s/^[[:space:]]*$lib\.so\.$soversion => \([^ ]*\).*/\1/p")
    [ -n "$where" ] && [ "$(readlink -f "$where")" = "$(readlink -f "$prefix/lib/$lib.so.$soversion")" ] ||
        fail "keyglow-host loads $lib from '$where'"
done

# Its help, and the documents that the help points to: the scenario format, the example set-up.
env -u LD_LIBRARY_PATH "$host" play --help 2>&1 | grep -q '^usage: keyglow-host play ' || fail "keyglow-host play --help"
for file in share/doc/keyglow/scenario-format.md share/doc/keyglow/setup.toml; do
    [ -f "$prefix/$file" ] || fail "$file is missing"
done
env -u LD_LIBRARY_PATH "$host" play --config "$prefix/share/doc/keyglow/setup.toml" --fast --quiet >/dev/null 2>&1 ||
    fail "keyglow-host play --config share/doc/keyglow/setup.toml"

exit $failed
