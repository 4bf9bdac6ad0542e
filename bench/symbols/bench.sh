#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# bench/symbols/bench.sh BUILD_DIR [REPORTS]
set -euo pipefail
BUILD=$(cd "$1" && pwd)
# Not built without libdw and libdebuginfod.
[ -x "$BUILD/bin/jxbench-symbols" ] || exit 0
exec "$BUILD/bin/jxbench-symbols" "${2:-1000}" "$BUILD"
