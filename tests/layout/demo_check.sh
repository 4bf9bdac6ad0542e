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
# The crashing thread's frames begin at the fault, in the report and in
# what the callback was given: none of the handler's above it.
first=$(grep -A1 '^== top frames of the crashing thread:$' <<<"$out" | sed -n 2p)
[[ $first == "   JxFaults::busError() at "* ]] || { echo "FAIL: the report's frames begin with: $first"; exit 1; }
grep -qE '^  #0  [^ ]+: JxFaults::busError\(\)' <<<"$out" || { echo "FAIL: the callback's frame 0 is not the fault"; exit 1; }
