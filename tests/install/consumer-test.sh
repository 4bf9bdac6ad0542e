#!/usr/bin/env bash
# consumer-test.sh install|subproject BUILD_DIR CONSUMER_SOURCE CMAKE
#   install:    installs the build into a private prefix and builds a host
#               against it, with find_package and with pkg-config.
#   subproject: builds a host that adds the source tree with add_subdirectory
#               and links a kernel library of its own.
# Either way the host reaches only the interface, and a crash in it ends in
# the host's callback on the main thread.
set -euo pipefail
mode=$1 build=$2 source=$3 cmake=$4
root=$(cd "$source/../../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/jxconsumer.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "consumer test ($mode): $*" >&2; exit 1; }

# The interface compiles; internal headers and the old flat names are not found.
probe() {
    local dir=$1 target
    for target in $("$cmake" --build "$dir" --target help | sed -n 's/^\(probe_[a-z_]*\):.*/\1/p'); do
        if "$cmake" --build "$dir" --target "$target" >"$work/probe.log" 2>&1; then
            [[ $target == probe_interface_* ]] || fail "$target compiles: an internal header is reachable"
        else
            [[ $target == probe_interface_* ]] && { cat "$work/probe.log"; fail "$target does not compile"; }
            grep -q 'No such file or directory' "$work/probe.log" || { cat "$work/probe.log"; fail "$target failed for another reason"; }
        fi
    done
}

consumers=()
case "$mode" in
install)
    # Installed in one place and used from another: nothing may name the
    # install prefix.
    "$cmake" --install "$build" --prefix "$work/staging" >/dev/null
    prefix=$work/prefix
    mv "$work/staging" "$prefix"
    test -f "$prefix/include/JXCrashRpt/JXCrashRpt.h" || fail "no umbrella header installed"
    # Only the interface folders: nothing of the library loose in include/.
    loose=$(find "$prefix/include" -mindepth 1 -maxdepth 1 ! -name JXCrashRpt ! -name JXHostKernel)
    [ -z "$loose" ] || fail "installed outside the interface folders: $loose"

    "$cmake" -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
    "$cmake" --build "$work/build" >/dev/null
    probe "$work/build"
    consumers+=("$work/build/consumer")

    pcdir=$(dirname "$(find "$prefix" -name jxcrashrpt.pc | head -1)")
    pc() { PKG_CONFIG_PATH=$pcdir pkg-config "$@" jxcrashrpt; }
    test -f "$(pc --variable=translationsdir)/jxcrashrpt_de.qm" || fail "pkg-config translationsdir has no translations"
    # shellcheck disable=SC2046
    c++ -std=c++17 -fPIC "$source/consumer.cpp" -o "$work/consumer-pc" $(pc --cflags --libs) \
        -Wl,-rpath,"$(pc --variable=libdir)"
    consumers+=("$work/consumer-pc")
    ;;
subproject)
    "$cmake" -S "$source" -B "$work/build" -G Ninja -DJX_SOURCE_DIR="$root" >/dev/null
    "$cmake" --build "$work/build" >/dev/null
    probe "$work/build"
    consumers+=("$work/build/consumer")
    test -f "$(cat "$work/build/translations-dir.txt")/jxcrashrpt_de.qm" || fail "JXCRASHRPT_TRANSLATIONS_DIR has no translations"
    # Only the library's targets: no tests, tools, benchmarks or demo.
    built=$(find "$work/build/jxcrashrpt" -type f \( -perm -u+x -o -name '*.a' -o -name '*.so*' \) \
        ! -name 'libJXCrashRpt.so*' ! -name system_profiler ! -name jxcrash-handler ! -path '*/CMakeFiles/*')
    [ -z "$built" ] || fail "the subproject built more than the library: $built"
    [ "$(cd "$work/build" && ctest -N | sed -n 's/^Total Tests: //p')" = 0 ] || fail "the subproject added tests"
    # The host has no install rules, and the subproject adds none to them.
    "$cmake" --install "$work/build" --prefix "$work/host-prefix" >/dev/null
    [ -z "$(find "$work/host-prefix" -type f 2>/dev/null)" ] || fail "the subproject installs into the host's prefix"
    # The host's kernel in place of the stand-in.
    library=$(find "$work/build" -name 'libJXCrashRpt.so.*.*' | head -1)
    needed=$(readelf -d "$library" | grep NEEDED)
    grep -q libConsumerKernel <<<"$needed" || fail "the library does not link the host's kernel"
    if grep -q libJXHostKernel <<<"$needed" || [ -n "$(find "$work/build" -name 'libJXHostKernel*')" ]; then
        fail "the stand-in kernel was built or linked"
    fi
    ;;
*)
    fail "unknown mode"
    ;;
esac

# A crash in the host: the stored choice sends at once (to a closed port), so
# no dialog waits for a user.
mkdir -p "$work/tmp" "$work/config" "$work/home"
for consumer in "${consumers[@]}"; do
    out=$(TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/config HOME=$work/home "$consumer")
    echo "$out"
    grep -q '^translator installed: yes$' <<<"$out" || fail "$consumer: no embedded translation"
    grep -q '^consumer callback on the main thread$' <<<"$out" || fail "$consumer: no callback on the main thread"
done
echo "$mode consumer: ok"
