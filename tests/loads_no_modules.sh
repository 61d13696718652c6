#!/bin/sh
# The command-line tool, printing a text of the library (Windows-1251, converted by our own table),
# loads what it is linked with and nothing more: no conversion module of iconv, nor anything else
# opened at run time, which every call of the tool from a script would pay for.
# Usage: loads_no_modules.sh PROGRAM
program=$1
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
# Port 1 of loopback refuses at once, so the tool reports the library's text for it.
QBXAPI_SERVER=127.0.0.1:1 LD_DEBUG=files LD_DEBUG_OUTPUT="$folder/loader" "$program" list \
    >"$folder/out" 2>"$folder/err"
status=$?
if [ "$status" -ne 1 ] || ! grep -q 'Нет связи с сервером крейтов' "$folder/err"; then
    echo "FAILED: expected the library's text for a refused connection and status 1, got status $status:"
    cat "$folder/out" "$folder/err"
    exit 1
fi
log=$(cat "$folder"/loader.*) || { echo "FAILED: the loader wrote no log (LD_DEBUG)"; exit 1; }
opened=$(printf '%s\n' "$log" | sed -n 's/.*file=\([^ ]*\) \[[0-9]*\]; *dynamically loaded by .*/\1/p' | sort -u)
if [ -n "$opened" ]; then
    echo "FAILED: $program opened at run time:"
    printf '%s\n' "$opened"
    exit 1
fi
echo "ok: loaded only what it is linked with:" \
    $(printf '%s\n' "$log" | sed -n 's/.*file=\([^ ]*\) \[[0-9]*\]; *needed by .*/\1/p' | sort -u)
