#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ./dev fuzz [seconds]: builds the libFuzzer targets with clang and runs each
# for the given time (60 s by default) on its committed seed corpus, grown
# in a scratch copy. Findings land in build-fuzz/findings/. The Base64 and
# quoted-printable targets run once per instruction set path the processor
# has (JX_CODEC_ISA); FUZZ_TARGETS="fuzz_base64 ..." picks targets.
set -euo pipefail
seconds=${1:-60}
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${JX_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}
if [ ! -f "$BUILD/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DJXCRASHRPT_FUZZ=ON -DJXCRASHRPT_BUILD_TESTS=OFF -DJXCRASHRPT_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$BUILD" --parallel "${JOBS:-$(nproc)}" >"$BUILD/build.log" 2>&1 || { tail -50 "$BUILD/build.log"; exit 1; }
mkdir -p "$BUILD/findings" "$BUILD/corpus"

# The paths of the vector codecs this processor can run.
paths() {
    local flags
    flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
    echo scalar
    if [[ " $flags " == *" ssse3 "* && " $flags " == *" sse4_1 "* ]]; then echo ssse3; fi
    if [[ " $flags " == *" avx2 "* ]]; then echo avx2; fi
    if [[ " $flags " == *" avx512bw "* && " $flags " == *" avx512vl "* ]]; then echo avx512bw; fi
    if [[ " $flags " == *" avx512bw "* && " $flags " == *" avx512vbmi "* ]]; then echo avx512; fi
}

status=0
for target in "$BUILD"/bin/fuzz_*; do
    name=$(basename "$target")
    if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
    seeds=$ROOT/tests/fuzz/corpus/${name#fuzz_}
    work=$BUILD/corpus/${name#fuzz_}
    mkdir -p "$work"
    [ -d "$seeds" ] && cp -n "$seeds"/* "$work"/ 2>/dev/null || true
    isas=default
    case $name in fuzz_base64 | fuzz_quotedprintable) isas=$(paths) ;; esac
    for isa in $isas; do
        if [ "$isa" = default ]; then
            log=$BUILD/$name.log label=$name run=("$target")
        else
            log=$BUILD/$name@$isa.log label="$name ($isa)" run=(env JX_CODEC_ISA="$isa" "$target")
        fi
        echo "== $label for ${seconds}s"
        if ! "${run[@]}" -max_total_time="$seconds" -print_final_stats=1 \
            -artifact_prefix="$BUILD/findings/$name-" "$work" >"$log" 2>&1; then
            status=1
            echo "   FINDING, see $log"
        fi
        grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb|cov: ' "$log" | tail -3 | sed 's/^/   /'
    done
done
exit $status
