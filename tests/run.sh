#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tests/run.sh BUILD_DIR [ctest arguments]: the suite, then every test and
# test function that was skipped, with the reason it gave. A skip is not a
# failure, but it must not pass unseen.
set -uo pipefail
build=$1; shift
report=$build/Testing/ctest-results.xml
rm -f "$report"
cd "$build" || exit 1
# The whole output of passing tests too: the QtTest skip lines are in it.
ctest --output-on-failure --output-junit "$report" --test-output-size-passed 4194304 "$@"
status=$?
[ -f "$report" ] || exit $status
# ctest's own skips (a skip code, a requirement missing) are test cases that
# did not run, their reason the last line they printed; QtTest's are
# "SKIP   : tst_X::function(data) reason" lines in a test's output.
awk '
function unescape(s) {
    gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s); gsub(/&apos;/, "\047", s)
    gsub(/&amp;/, "\\&", s)
    return s
}
function flush() {
    if (name != "" && notrun) skips[++n] = name ": " (last != "" ? last : why)
    name = ""; notrun = 0; last = ""; why = ""
}
/<testcase / {
    flush()
    match($0, /name="[^"]*"/); name = unescape(substr($0, RSTART + 6, RLENGTH - 7))
    notrun = ($0 ~ /status="(notrun|disabled)"/)
    next
}
/<skipped / && match($0, /message="[^"]*"/) { why = unescape(substr($0, RSTART + 9, RLENGTH - 10)); next }
/<\/testcase>/ { flush(); next }
{
    line = $0
    sub(/^[ \t]*<system-out>/, "", line); sub(/<\/system-out>.*$/, "", line)
    line = unescape(line)
    if (line ~ /^SKIP *: /) {
        sub(/^SKIP *: */, "", line)
        skips[++n] = line
    } else if (line ~ /[^ \t]/) {
        last = line
        sub(/^[ \t]+/, "", last)
    }
}
END {
    if (n == 0) { print "\nSkipped: none"; exit }
    printf "\nSkipped (%d):\n", n
    for (i = 1; i <= n; i++) print "  " skips[i]
}' "$report"
exit $status
