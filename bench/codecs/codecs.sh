#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Codec benchmark: our codecs against QByteArray's and OpenSSL's Base64,
# memcpy, Node's Base64 (node-peer.js) and, when it can be had, KCodecs (a
# Qt 5 program built here on its own); Node and KCodecs run as processes
# driven through pipes, their rounds alternating with the others'. Our side
# runs twice: on the best instruction set path the processor has, and on
# the scalar path forced.
#   bench/codecs/codecs.sh BUILD_DIR
set -euo pipefail
BUILD=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
DATA=$BUILD/bench-codecs-data
KBUILD=$BUILD/bench-kcodecs
BENCH=$BUILD/bin/jxbench-codecs

if [ ! -x "$BENCH" ]; then
    echo "codecs: $BENCH is missing (configure with JXCRASHRPT_BUILD_BENCH=ON)" >&2
    exit 1
fi

# Inputs are made once per build folder; the program that reads them is
# the one that wrote them, so both sides see the same bytes.
if [ ! -f "$DATA/.complete" ] || [ "$BENCH" -nt "$DATA/.complete" ]; then
    echo "codecs: writing the 64 MiB inputs to $DATA"
    rm -rf "$DATA"
    "$BENCH" inputs "$DATA"
    touch "$DATA/.complete"
fi

kcodecs_ready() {
    dpkg-query -W -f='${Status}' libkf5codecs-dev 2>/dev/null | grep -q 'install ok installed'
}

install_kcodecs() {
    kcodecs_ready && return 0
    local sudo=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || return 1
        sudo=(sudo -n)
    fi
    echo "codecs: installing libkf5codecs-dev for the KCodecs side"
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null 2>&1 || true
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        libkf5codecs-dev qtbase5-dev cmake ninja-build g++ >/dev/null 2>&1
}

PEERS=()
if install_kcodecs && cmake -S "$HERE/kcodecs" -B "$KBUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$KBUILD.log" 2>&1 \
        && cmake --build "$KBUILD" >>"$KBUILD.log" 2>&1; then
    PEERS+=(--kcodecs "$KBUILD/jxbench-kcodecs")
else
    echo "codecs: KCodecs could not be installed or built (log: $KBUILD.log); its sides are not measured" >&2
fi
if command -v node >/dev/null; then
    PEERS+=(--node "$HERE/node-peer.js")
else
    echo "codecs: node is missing; its sides are not measured" >&2
fi

echo "codecs: measuring our codecs, Qt, OpenSSL, memcpy, Node and KCodecs"
"$BENCH" run "$DATA" "${PEERS[@]}"
echo
echo "codecs: the same with the scalar path forced"
JX_CODEC_ISA=scalar "$BENCH" run "$DATA" "${PEERS[@]}"
