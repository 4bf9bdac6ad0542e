#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Start-up with pending reports; run by bench/run.sh with the build folder.
set -euo pipefail
"$1/bin/jxbench-pendingstart"
