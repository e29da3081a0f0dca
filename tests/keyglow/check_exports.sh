#!/bin/sh
# Fails unless the library exports its public class and no dynamic symbol outside the namespace
# keyglow_plg (typeinfo and vtables included).
lib="$1"
symbols=$(nm -D --defined-only -C "$lib") || exit 1
if ! printf '%s\n' "$symbols" | grep -q ' keyglow_plg::keyglow_t::keyglow_t('; then
    echo "keyglow_plg::keyglow_t is not exported by $lib"
    exit 1
fi
outside=$(printf '%s\n' "$symbols" | sed -E 's/^[0-9a-fA-F]* *[A-Za-z] //' |
    grep -v -E '^((typeinfo|typeinfo name|vtable) for )?keyglow_plg::')
if [ -n "$outside" ]; then
    echo "exported outside keyglow_plg:"
    printf '%s\n' "$outside"
    exit 1
fi
