#!/usr/bin/env bash
# Usage: man_page_fits.sh PAGE.gz PAGE.md   (PAGE.md: the page's Markdown, its includes expanded)
# Reads the page as man shows it on a terminal of 80 columns and on one of 132, and checks at both that
# troff has nothing to warn about, that no line is wider than the terminal (but a line of an example,
# which man cannot wrap), and that every name with a hyphen or an underscore (an option such as
# --max-connections-per-peer, a constant such as QBX_ERR_CRATE_NOT_FOUND) is read whole on one line;
# and that each table is wider on the wider terminal.
set -euo pipefail
export LC_ALL=C.UTF-8
page=$1
markdown=$2
narrow=80
wide=132

failed=0
fail() {
    echo "$(basename "$page"): $*" >&2
    failed=1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Words with a hyphen or an underscore, one a line. In the Markdown the escapes (\-, \*) go first.
names() { { grep -oE '[A-Za-z0-9_-]*[-_][A-Za-z0-9_-]*' || true; } | sort -u; }
sed 's/\\//g' "$markdown" | names >"$work/names"

# The Markdown's lines without their indent: a line of an example shows as it is written.
declare -A written
while IFS= read -r line; do
    line="${line#"${line%%[![:space:]]*}"}"
    line="${line%"${line##*[![:space:]]}"}"
    [[ -z "$line" ]] || written["$line"]=1
done <"$markdown"

render() { # WIDTH: the page as text in $work/WIDTH, troff's warnings in $work/WIDTH.err
    MANWIDTH=$1 MAN_KEEP_FORMATTING='' man --warnings -E UTF-8 -l "$page" >"$work/$1" 2>"$work/$1.err"
}

for width in $narrow $wide; do
    render "$width"
    if [[ -s "$work/$width.err" ]]; then
        fail "at $width columns troff warns:"
        cat "$work/$width.err" >&2
    fi
    number=0
    while IFS= read -r line; do
        number=$((number + 1))
        ((${#line} > width)) || continue
        trimmed="${line#"${line%%[![:space:]]*}"}"
        trimmed="${trimmed%"${trimmed##*[![:space:]]}"}"
        [[ -n "${written[$trimmed]+set}" ]] ||
            fail "at $width columns line $number is ${#line} wide: $line"
    done <"$work/$width"

    # The first and the last line are the page's title, upper case; the rest holds the Markdown's names.
    sed '1d;$d' "$work/$width" | names >"$work/$width.names"
    while IFS= read -r piece; do
        fail "at $width columns a name is broken across lines: \"$piece\" is no word of the page"
    done < <(comm -23 "$work/$width.names" "$work/names")
    while IFS= read -r option; do
        grep -qxF -- "$option" "$work/$width.names" ||
            fail "at $width columns the option $option is on no line whole"
    done < <(grep -E '^--[A-Za-z0-9]' "$work/names")
done

# A table's header rule spans the table.
rules() { grep -E '^ *─+$' "$1" | while IFS= read -r rule; do rule="${rule// /}"; echo "${#rule}"; done; }
mapfile -t narrow_rules < <(rules "$work/$narrow")
mapfile -t wide_rules < <(rules "$work/$wide")
if ((${#narrow_rules[@]} != ${#wide_rules[@]})); then
    fail "${#narrow_rules[@]} tables at $narrow columns, ${#wide_rules[@]} at $wide"
else
    for i in "${!narrow_rules[@]}"; do
        ((wide_rules[i] > narrow_rules[i])) ||
            fail "table $((i + 1)) is ${narrow_rules[i]} columns wide at $narrow columns and ${wide_rules[i]} at $wide"
    done
fi
exit $failed
