#!/bin/sh
# Output that cannot be written is a failure of its own: exit 74 and one line on stderr, whatever the
# program had to say. Each case: a description, a redirection of stdout, the arguments.
# Usage: output_lost.sh PROGRAM
program=$1
failed=0
run() {
    what=$1 redirect=$2
    shift 2
    err=$(eval "\"\$program\" \"\$@\" $redirect" 2>&1)
    status=$?
    case $err in
        "qbxnb-marks-cli: cannot write to standard output"*) line_ok=1 ;;
        *) line_ok=0 ;;
    esac
    lines=$(printf '%s\n' "$err" | wc -l)
    if [ "$status" -ne 74 ] || [ "$line_ok" -ne 1 ] || [ "$lines" -ne 1 ]; then
        echo "FAILED: $what: status $status, stderr: $err"
        failed=1
    else
        echo "ok: $what: $err"
    fi
}
run "usage to a full device" ">/dev/full" --help
run "version to a full device" ">/dev/full" --version
run "usage to a closed stdout" ">&-" --help
exit $failed
