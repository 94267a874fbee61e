#!/bin/sh
# The manual pages format without a single warning: man-db's man --warnings
# (groff with every warning on) and, where it is installed, mandoc -T lint
# (which also reports style). Any message fails the test. Every page has
# the sections a reader looks for (those of a program also OPTIONS); this
# part runs without either tool.
#
#   lint_manpages.sh PAGE...
#
# Ends with 77 (a skip) when neither man nor mandoc is installed.
status=0
tools=0
out=$(mktemp) || exit 1
trap 'rm -f "$out"' EXIT
for page in "$@"; do
    sections="NAME|SYNOPSIS|DESCRIPTION|FILES|EXIT STATUS|EXAMPLES|SEE ALSO"
    case $page in *.1) sections="$sections|OPTIONS" ;; esac
    IFS='|'
    for section in $sections; do
        grep -qx "\.SH \"\{0,1\}$section\"\{0,1\}" "$page" || {
            echo "FAILED: $page has no section $section"
            status=1
        }
    done
    unset IFS
    if command -v man >/dev/null 2>&1; then
        tools=1
        # the width is fixed so that the result does not depend on the terminal
        MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$page" 2>"$out" >/dev/null || echo "man ended with status $?" >>"$out"
        if [ -s "$out" ]; then
            echo "FAILED: man --warnings -l $page:"
            cat "$out"
            status=1
        fi
    fi
    if command -v mandoc >/dev/null 2>&1; then
        tools=1
        if ! mandoc -T lint "$page" >"$out" 2>&1 || [ -s "$out" ]; then
            echo "FAILED: mandoc -T lint $page:"
            cat "$out"
            status=1
        fi
    fi
done
if [ $tools -eq 0 ]; then
    echo "SKIP: neither man nor mandoc is installed here (.ci/run installs them for CI)"
    exit 77
fi
command -v mandoc >/dev/null 2>&1 || echo "note: mandoc is not installed; only man --warnings ran"
command -v man >/dev/null 2>&1 || echo "note: man is not installed; only mandoc -T lint ran"
[ $status -eq 0 ] && echo "$# pages, no warnings"
exit $status
