#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The freeze watch's cost; run by bench/run.sh with the build folder.
set -euo pipefail
"$1/bin/jxbench-freezes"
