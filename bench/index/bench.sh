#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/index/bench.sh BUILD_DIR [REPORTS...]   (default 10000 100000)
set -euo pipefail
BUILD=$(cd "$1" && pwd)
# Not built without the collector.
[ -x "$BUILD/bin/jxbench-index" ] || exit 0
shift
exec "$BUILD/bin/jxbench-index" "$@"
