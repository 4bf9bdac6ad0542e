#!/usr/bin/env bash
# ./dev fuzz [seconds]: builds the libFuzzer targets with clang and runs each
# for the given time (60 s by default) on its committed seed corpus, grown
# in a scratch copy. Findings land in build-fuzz/findings/.
set -euo pipefail
seconds=${1:-60}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${JX_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
if [ ! -f "$BUILD/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DJXCRASHRPT_FUZZ=ON -DJXCRASHRPT_BUILD_TESTS=OFF -DJXCRASHRPT_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD" --parallel "$(nproc)" >"$BUILD/build.log" 2>&1 || { tail -50 "$BUILD/build.log"; exit 1; }
mkdir -p "$BUILD/findings" "$BUILD/corpus"
status=0
for target in "$BUILD"/bin/fuzz_*; do
    name=$(basename "$target")
    seeds=$ROOT/tests/fuzz/corpus/${name#fuzz_}
    work=$BUILD/corpus/${name#fuzz_}
    mkdir -p "$work"
    [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
    echo "== $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$BUILD/findings/$name-" \
        "$work" >"$BUILD/$name.log" 2>&1; then
        status=1
        echo "   FINDING, see $BUILD/$name.log"
    fi
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|cov: ' "$BUILD/$name.log" | tail -3 | sed 's/^/   /'
done
exit $status
