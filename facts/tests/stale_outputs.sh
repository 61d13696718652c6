#!/usr/bin/env bash
# The up-to-date check against outputs gone stale, in a copy of the kept files: each stale file is
# named with the command that rewrites it, that command makes them current again and touches nothing
# else, and a document that lost its markers stops both.
#   stale_outputs.sh EXPORTER SOURCE_DIR WORK_DIR VERSION LIBRARY_FILE
set -euo pipefail
exporter=$1 source=$2 work=$3 version=$4 library=$5
rewrite="the rewrite command"

rm -rf "$work"
mkdir -p "$work/tree"
(cd "$source" && find . \( -path ./build -o -path ./.git \) -prune -o \
    \( -name '*.md' -o -path ./python/qbxapi/_vocabulary.py \) -type f -print0 |
    xargs -0 cp --parents -t "$work/tree")
tree=$work/tree

fail() { echo "FAIL: $*" >&2; exit 1; }
check() { "$exporter" check "$tree" "$version" "$library" "$rewrite" 2>"$work/said"; }
write() { "$exporter" write "$tree" "$version" "$library" >"$work/wrote" 2>&1; }
same_as_source() { cmp -s "$source/$1" "$tree/$1" || fail "$1 differs from the source after the rewrite"; }

check || fail "a faithful copy is reported stale: $(cat "$work/said")"

# Each row: a file, and what to do to it.
cases=(
    "README.md|s/^| \`fall2\` | Спад DIGIN2 | 4 |/| \`fall2\` | Спад DIGIN2 | 9 |/"
    "python/qbxapi/_vocabulary.py|s/^    FALL2 = 4$/    FALL2 = 9/"
    "cli/qbxnb-marks-cli.1.md|/^- \"Не удалось остановить синхрометки\"/d"
    "qbxserver/README.md|s/5 \`internal\`<!-- end journal-modes -->/<!-- end journal-modes -->/"
)
for row in "${cases[@]}"; do
    file=${row%%|*} edit=${row#*|}
    sed -i "$edit" "$tree/$file"
    cmp -s "$source/$file" "$tree/$file" && fail "the case for $file changed nothing"
    ! check || fail "$file made stale passed the check"
    grep -q "^$file: not what the C++ tables give now" "$work/said" || fail "$file not named: $(cat "$work/said")"
    grep -qx "rewrite them with: $rewrite" "$work/said" || fail "no rewrite command given for $file"
    write || fail "write failed: $(cat "$work/wrote")"
    [[ "$(cat "$work/wrote")" == "rewrote $file" ]] || fail "write for $file did: $(cat "$work/wrote")"
    same_as_source "$file"
    check || fail "still stale after the rewrite of $file: $(cat "$work/said")"
done

# A document without its end marker: neither checked nor written, and nothing else is rewritten.
sed -i 's/^<!-- end mark-mode-constants -->$//' "$tree/qbxlib/qbxapi.3.md"
sed -i 's/^| `fall2` | Спад DIGIN2 | 4 |/| `fall2` | Спад DIGIN2 | 9 |/' "$tree/README.md"
! check || fail "a lost marker passed the check"
grep -q 'qbxlib/qbxapi.3.md: needs "<!-- begin mark-mode-constants -->" and then "<!-- end mark-mode-constants -->"' \
    "$work/said" || fail "the lost marker was not named: $(cat "$work/said")"
! write || fail "write went ahead without the marker"
cmp -s "$source/README.md" "$tree/README.md" && fail "write rewrote README.md despite the lost marker"
echo "stale outputs named and rewritten"
