#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/index/bench.sh BUILD_DIR [REPORTS]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
# Not built without the collector.
[ -x "$BUILD/bin/jxbench-index" ] || exit 0
exec "$BUILD/bin/jxbench-index" "${2:-10000}"
