#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# consumer-test.sh install|subproject|package|system BUILD_DIR CONSUMER_SOURCE CMAKE VERSION
#   install:    installs the build into a private prefix and builds a host
#               against it, with find_package and with pkg-config.
#   subproject: builds a host that adds the source tree with add_subdirectory
#               and links a kernel library of its own, then installs the host
#               with the library's runtime.
#   package:    unpacks the Debian packages in BUILD_DIR (./dev package's
#               output) into a private root and builds a host against it,
#               with find_package and with pkg-config.
#   system:     the Debian packages installed on this system with apt, with
#               what their Depends brought and little else: a host builds
#               against /usr (BUILD_DIR is unused).
# Either way the host reaches only the interface, sees the project's VERSION,
# gets no Qt module the interface does not need, and a crash in it ends in
# the host's callback on the main thread.
set -euo pipefail
mode=$1 build=$2 source=$3 cmake=$4 version=$5
root_source=$(cd "$source/../../.." && pwd)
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

# Only QtCore (and the stand-in kernel with its QtNetwork) reach the host.
interface_only_core() {
    local libs
    libs=$(cat "$1")
    grep -qE 'Qt6::(Gui|Widgets|Xml|Core5Compat)' <<<"$libs" && fail "the target hands the host more than it needs: $libs"
    grep -q 'Qt6::Core' <<<"$libs" || fail "the target does not hand the host QtCore: $libs"
}

# files PREFIX: the files and links under PREFIX, relative, sorted.
files() { (cd "$1" && find . \( -type f -o -type l \) | sed 's|^\./||' | sort); }

# pkgconfig_consumer PREFIX: builds a host with the pkg-config file found
# under PREFIX, which names no module the interface does not need, and none
# as private: only the shared library is installed.
pkgconfig_consumer() {
    local pcdir
    pcdir=$(dirname "$(find "$1" -name jxcrashrpt.pc | head -1)")
    pc() { PKG_CONFIG_PATH=$pcdir pkg-config "$@" jxcrashrpt; }
    test -f "$(pc --variable=translationsdir)/jxcrashrpt_de.qm" || fail "pkg-config translationsdir has no translations"
    [ "$(pc --modversion)" = "$version" ] || fail "pkg-config version $(pc --modversion), not $version"
    requires=$(pc --print-requires | awk '{print $1}' | sort | xargs)
    [ "$requires" = "Qt6Core Qt6Network" ] || fail "pkg-config Requires: $requires"
    private=$(pc --print-requires-private | awk '{print $1}' | sort | xargs)
    [ -z "$private" ] || fail "pkg-config Requires.private: $private"
    # shellcheck disable=SC2046
    c++ -std=c++17 -fPIC "$source/consumer.cpp" -o "$work/consumer-pc" $(pc --cflags --libs) \
        $(pkg-config --cflags --libs Qt6Widgets) -Wl,-rpath,"$(pc --variable=libdir)"
    consumers+=("$work/consumer-pc")
}

# prefix_consumers PREFIX: hosts built against what is installed in PREFIX,
# with find_package and with pkg-config.
prefix_consumers() {
    "$cmake" -S "$source" -B "$work/build" -G Ninja -DCMAKE_PREFIX_PATH="$1" >/dev/null
    "$cmake" --build "$work/build" >/dev/null
    probe "$work/build"
    interface_only_core "$work/build/interface-libs.txt"
    consumers+=("$work/build/consumer")
    pkgconfig_consumer "$1"
}

# says_version PROGRAM NAME: PROGRAM --version names itself and the version.
says_version() {
    "$1" --version | grep -qx "$2 $version" || fail "$1 --version does not say $2 $version"
}

# crash_groups COLLECTOR HOST: the host crashed five ways, each report sent
# to the collector: five groups, each named after the host's own function,
# none after the stripped library or a runtime.
crash_groups() {
    local token port dashboard kind groups expected
    token=$(head -c 24 /dev/urandom | base64)
    echo "$token" >"$work/token"
    "$1" --port 0 --store "$work/store" --dashboard 127.0.0.1:0 --dashboard-token-file "$work/token" \
        >"$work/collector.out" 2>"$work/collector.err" &
    local collector=$!
    for _ in $(seq 100); do grep -q '^dashboard on' "$work/collector.out" && break; sleep 0.1; done
    port=$(sed -n 's/^listening on [^:]*:\([0-9]*\).*/\1/p' "$work/collector.out")
    dashboard=$(sed -n 's/^dashboard on [^:]*:\([0-9]*\)$/\1/p' "$work/collector.out")
    [ -n "$port" ] && [ -n "$dashboard" ] || { kill "$collector"; fail "the collector did not start: $(cat "$work/collector.err")"; }
    mkdir -p "$work/crash"
    for kind in segv-main segv-worker abort qFatal throw; do
        TMPDIR=$work/crash XDG_CONFIG_HOME=$work/config HOME=$work/home timeout 60 "$2" "$kind" \
            "127.0.0.1:$port/crashupload" >/dev/null 2>&1 || { kill "$collector"; fail "the $kind crash did not end with 0"; }
    done
    exec 3<>"/dev/tcp/127.0.0.1/$dashboard"
    printf 'GET /api/groups HTTP/1.0\r\nAuthorization: Bearer %s\r\n\r\n' "$token" >&3
    groups=$(grep -o '"signature": *"[^"]*"' <&3 | sed 's/.*: *"//; s/"$//' | sort)
    exec 3<&-
    kill "$collector"
    wait "$collector" || true
    expected=$(printf '%s\n' 'DocumentView::paintCell(int)' 'IndexWorker::scanFolder()' 'Settings::verify()' \
        'QMessageLogger::fatal(char const*, ...) const | Printer::start()' 'std::runtime_error | Loader::open()' | sort)
    [ "$groups" = "$expected" ] || fail "the five crashes grouped as: $groups"
    echo "five crashes, five groups:" $'\n'"$groups"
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

    # The runtime alone: the library with its SONAME link, its helpers and
    # translations; no headers, package files or .so link.
    "$cmake" --install "$build" --prefix "$work/runtime" --component Runtime >/dev/null
    runtime=$(files "$work/runtime")
    grep -q "/libJXCrashRpt\.so\.${version%%.*}$" <<<"$runtime" || fail "Runtime has no SONAME link: $runtime"
    grep -q '/jxcrashrpt/system_profiler$' <<<"$runtime" || fail "Runtime has no profiler"
    grep -q '/jxcrashrpt_de\.qm$' <<<"$runtime" || fail "Runtime has no translations"
    other=$(grep -vE '/lib[A-Za-z]+\.so\.[0-9.]+$|/jxcrashrpt/[^/]+$|/jxcrashrpt/translations/[^/]+\.qm$' <<<"$runtime" || true)
    [ -z "$other" ] || fail "Runtime holds development files: $other"
    "$cmake" --install "$build" --prefix "$work/development" --component Development >/dev/null
    says_version "$work/runtime/libexec/jxcrashrpt/system_profiler" "system_profiler (JXCrashRpt)"
    development=$(files "$work/development")
    for wanted in include/JXCrashRpt/JXCrashRpt.h include/JXCrashRpt/JxVersion.h /JXCrashRptConfig.cmake \
        /pkgconfig/jxcrashrpt.pc '/libJXCrashRpt\.so$'; do
        grep -q -- "$wanted" <<<"$development" || fail "Development has no $wanted"
    done

    prefix_consumers "$prefix"
    ;;
subproject)
    "$cmake" -S "$source" -B "$work/build" -G Ninja -DJX_SOURCE_DIR="$root_source" >/dev/null
    "$cmake" --build "$work/build" >/dev/null
    probe "$work/build"
    consumers+=("$work/build/consumer")
    test -f "$(cat "$work/build/translations-dir.txt")/jxcrashrpt_de.qm" || fail "JXCRASHRPT_TRANSLATIONS_DIR has no translations"
    # Only the library's targets: no tests, tools, benchmarks or demo.
    built=$(find "$work/build/jxcrashrpt" -type f \( -perm -u+x -o -name '*.a' -o -name '*.so*' \) \
        ! -name 'libJXCrashRpt.so*' ! -name system_profiler ! -name jxcrash-handler ! -name jxcrash-threads ! -path '*/CMakeFiles/*')
    [ -z "$built" ] || fail "the subproject built more than the library: $built"
    [ "$(cd "$work/build" && ctest -N | sed -n 's/^Total Tests: //p')" = 0 ] || fail "the subproject added tests"
    interface_only_core "$work/build/interface-libs.txt"
    # The host installs itself and gets the library's runtime with it, and
    # nothing for development.
    "$cmake" --install "$work/build" --prefix "$work/host-prefix" >/dev/null
    installed=$(files "$work/host-prefix")
    for wanted in bin/consumer "/libJXCrashRpt\.so\.${version%%.*}$" /jxcrashrpt/system_profiler$ /jxcrashrpt_de\.qm$; do
        grep -q -- "$wanted" <<<"$installed" || fail "the host's install has no $wanted: $installed"
    done
    other=$(grep -E '^include/|\.so$|\.pc$|\.cmake$' <<<"$installed" || true)
    [ -z "$other" ] || fail "the host's install holds development files: $other"
    unresolved=$(ldd "$work/host-prefix/bin/consumer" | grep 'not found' || true)
    [ -z "$unresolved" ] || fail "the installed host does not find its libraries: $unresolved"
    consumers+=("$work/host-prefix/bin/consumer")
    # Asked for, the whole development set is installed too.
    "$cmake" -S "$source" -B "$work/build" -DJXCRASHRPT_INSTALL=ON >/dev/null
    "$cmake" --install "$work/build" --prefix "$work/full-prefix" >/dev/null
    full=$(files "$work/full-prefix")
    for wanted in include/JXCrashRpt/JXCrashRpt.h include/JXCrashRpt/JxVersion.h '/libJXCrashRpt\.so$' /pkgconfig/jxcrashrpt.pc; do
        grep -q -- "$wanted" <<<"$full" || fail "JXCRASHRPT_INSTALL=ON installed no $wanted"
    done
    # The host's kernel in place of the stand-in.
    library=$(find "$work/build" -name 'libJXCrashRpt.so.*.*' | head -1)
    needed=$(readelf -d "$library" | grep NEEDED)
    grep -q libConsumerKernel <<<"$needed" || fail "the library does not link the host's kernel"
    if grep -q libJXHostKernel <<<"$needed" || [ -n "$(find "$work/build" -name 'libJXHostKernel*')" ]; then
        fail "the stand-in kernel was built or linked"
    fi
    ;;
package)
    # Building the packages takes minutes; ./dev package does it and runs
    # this test on them, and the suite reuses what it left.
    debs=$(find "$build" -maxdepth 1 -name '*.deb' ! -name '*-dbgsym_*' 2>/dev/null | sort || true)
    if ! command -v dpkg-deb >/dev/null || [ -z "$debs" ]; then
        echo "skipped: no Debian packages in $build (./dev package builds them)"
        exit 77
    fi
    for package in libjxcrashrpt1 libjxcrashrpt-dev jxcrash-collector; do
        grep -q "/${package}_${version}_" <<<"$debs" || fail "no $package $version in $build"
    done
    root=$work/root
    for deb in $debs; do
        dpkg-deb -x "$deb" "$root"
        name=$(basename "$deb" | cut -d_ -f1)
        dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||' >"$work/$name.files"
    done
    # Each package holds its own part: no development file in the runtime.
    grep -qE '\.h$|\.so$|\.pc$|\.cmake$' "$work/libjxcrashrpt1.files" && fail "libjxcrashrpt1 holds development files"
    grep -qE "/libJXCrashRpt\.so\.${version%%.*}$" "$work/libjxcrashrpt1.files" || fail "libjxcrashrpt1 has no SONAME link"
    grep -q '/jxcrashrpt/system_profiler$' "$work/libjxcrashrpt1.files" || fail "libjxcrashrpt1 has no profiler"
    grep -q '^usr/include/JXCrashRpt/JxVersion\.h$' "$work/libjxcrashrpt-dev.files" || fail "libjxcrashrpt-dev has no version header"
    grep -q '^usr/bin/jxcrash-collector$' "$work/jxcrash-collector.files" || fail "jxcrash-collector has no service"
    for page in jxcrash-collector jxcrash-symbolize; do
        grep -q "^usr/share/man/man1/$page\.1\.gz$" "$work/jxcrash-collector.files" || fail "jxcrash-collector has no manual page of $page"
    done
    if [ -f "$root_source/tools/collector/jxcrash-collector.service" ]; then
        grep -q 'systemd/system/jxcrash-collector\.service$' "$work/jxcrash-collector.files" || fail "jxcrash-collector has no unit file"
    fi
    libdir=$(dirname "$(find "$root" -name 'libJXCrashRpt.so.*.*' | head -1)")
    export LD_LIBRARY_PATH=$libdir
    says_version "$root/usr/bin/jxcrash-symbolize" jxcrash-symbolize
    says_version "$libdir/jxcrashrpt/system_profiler" "system_profiler (JXCrashRpt)"

    prefix_consumers "$root/usr"
    crash_groups "$root/usr/bin/jxcrash-collector" "$work/build/deployedhost"
    ;;
system)
    for package in libjxcrashrpt1 libjxcrashrpt-dev jxcrash-collector; do
        installed=$(dpkg-query -W -f='${Version}' "$package" 2>/dev/null || true)
        [ "$installed" = "$version" ] || fail "$package $version is not installed (${installed:-none})"
    done
    for page in jxcrash-collector jxcrash-symbolize; do
        man_page=$(dpkg -L jxcrash-collector | grep "/man1/$page\.1\.gz$") || fail "no manual page of $page"
        zcat "$man_page" | grep -q '^\.SH OPTIONS' || fail "the manual page of $page lists no options"
    done
    unit=$(dpkg -L jxcrash-collector | grep 'systemd/system/jxcrash-collector\.service$') || fail "no unit file"
    grep -qx 'Documentation=man:jxcrash-collector(1)' "$unit" || fail "the unit names no documentation"
    says_version /usr/bin/jxcrash-collector jxcrash-collector
    says_version /usr/bin/jxcrash-symbolize jxcrash-symbolize
    prefix_consumers /usr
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
    # The string and the numbers alike.
    grep -qx "version: $version $version" <<<"$out" || fail "$consumer: not the project's version $version"
    grep -q '^consumer callback on the main thread$' <<<"$out" || fail "$consumer: no callback on the main thread"
done
echo "$mode consumer: ok"
