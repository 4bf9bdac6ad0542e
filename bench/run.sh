#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every benchmark, run by ./dev bench with the build folder: the codecs,
# then each other bench/*/bench.sh that is executable.
#   bench/run.sh BUILD_DIR
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: bench/run.sh BUILD_DIR" >&2
    exit 2
fi
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)

status=0
"$HERE/codecs/codecs.sh" "$BUILD" || status=1

for script in "$HERE"/*/bench.sh; do
    [ -x "$script" ] || continue
    [ "$(dirname "$script")" = "$HERE/codecs" ] && continue
    echo
    echo "== $(basename "$(dirname "$script")")"
    "$script" "$BUILD" || status=1
done
exit $status
