#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the headless demo and holds it to what it claims: success only with a
# stored archive identical to the one made, and frames with file:line.
set -uo pipefail
out=$("$@" 2>&1)
status=$?
printf '%s\n' "$out"
[ $status -eq 0 ] || { echo "FAIL: the demo exited with $status"; exit 1; }
grep -q '^   verified: identical$' <<<"$out" || { echo "FAIL: no verified line"; exit 1; }
grep -qE '^   [^ ].* at [^ ]+\.(cpp|h):[0-9]+$' <<<"$out" || { echo "FAIL: no frame with file:line"; exit 1; }
