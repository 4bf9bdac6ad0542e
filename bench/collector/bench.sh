#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The collector's figures under attack; run by bench/run.sh with the build folder.
set -euo pipefail
BIN=$1/bin
# Not built without Qt Sql; starts nginx (nginx-light) for its ceiling.
[ ! -x "$BIN/jxbench-collector" ] || "$BIN/jxbench-collector"
