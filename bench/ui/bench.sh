#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Details dialog figures; run by bench/run.sh with the build folder.
set -euo pipefail
QT_QPA_PLATFORM=offscreen "$1/bin/jxbench-dialogs"
