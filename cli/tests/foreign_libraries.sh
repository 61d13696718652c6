#!/bin/sh
# The program starts the same from any folder: a file in the caller's current folder that bears the
# name of a library it needs is never loaded (a loader that looked there would stop at the first
# non-library with "file too short", or load whatever was planted).
# Usage: foreign_libraries.sh PROGRAM
program=$1
folder=$(mktemp -d) || exit 1
trap 'rm -rf "$folder"' EXIT
for name in $(LC_ALL=C readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
    echo "not a library" >"$folder/$name"
done
[ -e "$folder/libqbxapi.so.1" ] || { echo "FAILED: $program does not name libqbxapi.so.1"; exit 1; }
out=$(cd "$folder" && "$program" --version 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
    echo "FAILED: started in a folder with files named as its libraries: status $status, $out"
    exit 1
fi
echo "ok: $out"
