#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Crash path figures; run by bench/run.sh with the build folder.
set -euo pipefail
BIN=$1/bin
"$BIN/jxbench-stacktrace"
[ ! -x "$BIN/jxbench-crashpath" ] || "$BIN/jxbench-crashpath"
