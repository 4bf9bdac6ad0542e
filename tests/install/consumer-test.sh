#!/usr/bin/env bash
set -euo pipefail
build=$1 source=$2 cmake=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/jxinstall.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/JXCrashRpt/JXCrashRpt.h"

# find_package
"$cmake" -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
"$cmake" --build "$work/build" >/dev/null

# pkg-config
pcdir=$(dirname "$(find "$prefix" -name jxcrashrpt.pc | head -1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs jxcrashrpt)
c++ -std=c++17 -fPIC "$source/consumer.cpp" -o "$work/consumer-pc" $flags \
    -Wl,-rpath,"$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir jxcrashrpt)"

# A crash in the installed library: the stored choice sends at once (to a
# closed port), so no dialog waits for a user.
mkdir -p "$work/tmp" "$work/config" "$work/home"
for consumer in "$work/build/consumer" "$work/consumer-pc"; do
    out=$(TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config HOME=$work/home "$consumer")
    echo "$out"
    grep -q '^consumer callback on the main thread$' <<<"$out"
done
echo "install consumer: ok"
