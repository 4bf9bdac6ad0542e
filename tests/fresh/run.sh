#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# ./dev fresh: what a newcomer on a clean Debian 12 machine gets. In a root
# made from Debian's packages alone, a fresh clone of the committed tree runs
# ./dev demo, ./dev test and ./dev package; then the packages are installed
# with apt into a second clean root, with only what their Depends bring and
# the compiler, and a host is built against them. One line a step with its
# time; every log in one folder.
#   JX_FRESH_DIR    the logs and roots (default build-fresh/)
#   JX_FRESH_CACHE  the cache (default ~/.cache/jxcrashrpt-fresh), shared by
#                   every clone: the bootstrapped root, kept for a day and
#                   the same package lists, and the packages apt downloads
#                   in the roots
#   JX_FRESH_KEEP   1 keeps the roots afterwards
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OUT=${JX_FRESH_DIR:-$ROOT/build-fresh}
CACHE=${JX_FRESH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/jxcrashrpt-fresh}
SUITE=bookworm
MIRRORS=("deb http://deb.debian.org/debian $SUITE main"
    "deb http://deb.debian.org/debian $SUITE-updates main"
    "deb http://deb.debian.org/debian-security $SUITE-security main")
# A newcomer has cloned the project, so git is there; nothing else is.
BASE_PACKAGES=ca-certificates,git

need() { echo "./dev fresh: $*" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || need "it makes a Debian root with mmdebstrap and runs in it with chroot and its own mounts, so it runs as root (sudo ./dev fresh)"
for tool in mmdebstrap unshare chroot mount umount; do
    command -v "$tool" >/dev/null || need "$tool is missing (Debian packages mmdebstrap, util-linux, coreutils, mount)"
done
unshare --mount --propagation private true 2>/dev/null ||
    need "this system does not let it make a mount namespace (a container without CAP_SYS_ADMIN?)"

# The mounts live in a namespace of their own: should the cleanup below
# fail, they still go when the run ends, and the host never sees them.
if [ "${JX_FRESH_IN_NAMESPACE:-}" != 1 ]; then
    JX_FRESH_IN_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

logs=$OUT/logs
rm -rf "$logs"
mkdir -p "$logs" "$CACHE"
commit=$(git -C "$ROOT" rev-parse --short HEAD)
version=$(sed -n 's/^project(JXCrashRpt VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt")

# What this run mounted and made, one a line: the steps run in subshells.
mounts=$OUT/mounts roots=$OUT/roots step_pid=
: >"$mounts"
: >"$roots"
# kill_in ROOT: ends what still runs in ROOT (a server a failed step left).
kill_in() {
    local dir pid
    dir=$(readlink -f "$1")
    for pid in /proc/[0-9]*; do
        [ "$(readlink "$pid/root" 2>/dev/null)" = "$dir" ] && kill -KILL "${pid#/proc/}" 2>/dev/null || true
    done
}
cleanup() {
    local status=$? try dir target
    [ -n "$step_pid" ] && kill -TERM "$step_pid" 2>/dev/null
    while IFS= read -r dir; do kill_in "$dir"; done <"$roots"
    # The last mounted first, each tried a few times, then detached.
    while IFS= read -r target; do
        for try in 1 2 3 4 5; do
            umount "$target" 2>/dev/null && break
            if [ $try -eq 5 ]; then
                umount -l "$target" 2>/dev/null || echo "fresh: could not unmount $target" >&2
            fi
            sleep 1
        done
    done < <(tac "$mounts")
    while IFS= read -r dir; do
        # Never through a mount that is still there.
        if grep -q " $(readlink -f "$dir")/" /proc/self/mountinfo; then
            echo "fresh: $dir still has mounts; left in place" >&2
        elif [ "${JX_FRESH_KEEP:-0}" != 1 ]; then
            rm -rf --one-file-system "$dir"
        fi
    done <"$roots"
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mount_in() { # mount_in ROOT ARGS... TARGET (TARGET relative to ROOT)
    local dir=$1 target=${*: -1}
    mkdir -p "$dir/$target"
    mount "${@:2:$#-2}" "$dir/$target"
    echo "$dir/$target" >>"$mounts"
}

# The root's cache key: the day and every list of packages the commands
# install from.
key=$(date -u +%Y%m%d)-$({ sed -n '/^BUILD_NEEDS=/,/^FRESH_NEEDS=/p' "$ROOT/dev"; cat "$ROOT/debian/control"; echo "$BASE_PACKAGES ${MIRRORS[*]}"; } |
    sha256sum | cut -c1-12)
cache=$CACHE/$key
archives=$CACHE/archives-$key

summary=()
failed=0
# step NAME COMMAND...: runs COMMAND with its output in logs/NAME.log; the
# first command that fails ends it. Its status is left in $ok (1 or 0): a
# function called where its status is tested would run without errexit.
step() {
    local name=$1 start=$SECONDS status
    shift
    # In the background, so that a signal to this script is taken at once,
    # not when the step ends.
    set +e
    (set -e; "$@") >"$logs/$name.log" 2>&1 &
    step_pid=$!
    wait $step_pid
    status=$?
    step_pid=
    set -e
    local line
    if [ $status -eq 0 ]; then
        line=$(printf 'fresh: %-9s ok      %5d s' "$name" $((SECONDS - start)))
    else
        line=$(printf 'fresh: %-9s FAILED  %5d s  (exit %d, %s)' "$name" $((SECONDS - start)) $status "$logs/$name.log")
        failed=1
    fi
    summary+=("$line")
    echo "$line"
    ok=$((status == 0))
}

make_root() {
    if [ -f "$cache/root.tar" ]; then
        echo "reusing $cache/root.tar"
        return 0
    fi
    # Only today's root is kept.
    find "$CACHE" -mindepth 1 -maxdepth 1 ! -name "$key" ! -name "archives-$key" -exec rm -rf {} +
    mkdir -p "$cache" "$archives"
    mmdebstrap --variant=apt --format=tar --include="$BASE_PACKAGES" "$SUITE" "$cache/root.tar.part" "${MIRRORS[@]}"
    mv "$cache/root.tar.part" "$cache/root.tar"
}

# new_root NAME: a clean root from the cache, mounted, with this machine's
# name servers and local certificate authorities (a network whose TLS goes
# through a proxy of its own needs them as the host does).
new_root() {
    local dir=$OUT/$1
    rm -rf --one-file-system "$dir"
    mkdir -p "$dir"
    echo "$dir" >>"$roots"
    tar -xf "$cache/root.tar" -C "$dir"
    cp -L /etc/resolv.conf "$dir/etc/resolv.conf"
    if compgen -G '/usr/local/share/ca-certificates/*.crt' >/dev/null; then
        cp /usr/local/share/ca-certificates/*.crt "$dir/usr/local/share/ca-certificates/"
        chroot "$dir" update-ca-certificates >/dev/null 2>&1
    fi
    mount_in "$dir" -t proc proc proc
    mount_in "$dir" -t sysfs -o ro sysfs sys
    mount_in "$dir" --bind /dev dev
    mount_in "$dir" -t devpts -o newinstance,ptmxmode=0666 devpts dev/pts
    mount_in "$dir" -t tmpfs -o mode=1777 tmpfs dev/shm
    mount_in "$dir" --bind "$archives" var/cache/apt/archives
    git clone --quiet --no-local "$ROOT" "$dir/root/jxcrashrpt"
}

# in_root NAME COMMAND: COMMAND in the clone, with a newcomer's environment:
# nothing of this machine's but the certificate settings and proxies.
in_root() {
    local dir=$OUT/$1 env=(HOME=/root LANG=C.UTF-8 TERM=dumb PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
    local name
    for name in JOBS CI NODE_EXTRA_CA_CERTS SSL_CERT_FILE SSL_CERT_DIR CURL_CA_BUNDLE GIT_SSL_CAINFO \
        http_proxy https_proxy no_proxy HTTP_PROXY HTTPS_PROXY NO_PROXY; do
        [ -n "${!name:-}" ] && env+=("$name=${!name}")
    done
    chroot "$dir" /usr/bin/env -i "${env[@]}" /bin/bash -c "cd /root/jxcrashrpt && $2"
}

# The packages of the first root installed into a second, with apt, as a
# user would, then a host built against them.
consumer() {
    new_root consumer
    mkdir -p "$OUT/consumer/tmp/debs"
    cp "$OUT"/newcomer/root/jxcrashrpt/build-package/*.deb "$OUT/consumer/tmp/debs/"
    rm -f "$OUT"/consumer/tmp/debs/*-dbgsym_*
    in_root consumer "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        -o DPkg::Lock::Timeout=600 cmake ninja-build g++ pkg-config /tmp/debs/*.deb >/dev/null && \
        QT_QPA_PLATFORM=offscreen bash tests/install/consumer-test.sh system - \$PWD/tests/install/consumer cmake $version"
}

echo "fresh: a clean Debian 12 root, a fresh clone of $commit; logs in $logs"
start=$SECONDS
step root make_root
[ $ok -eq 1 ] || { echo "fresh: no root, nothing else runs" >&2; exit 1; }
step newcomer new_root newcomer
[ $ok -eq 1 ] || exit 1
step demo in_root newcomer "./dev demo"
step test in_root newcomer "./dev test"
step package in_root newcomer "./dev package"
if [ $ok -eq 1 ]; then step consumer consumer; fi
grep -A100 '^Skipped' "$logs/test.log" >"$logs/test-skips.log" 2>/dev/null || true
echo
echo "fresh summary ($commit, $((SECONDS - start)) s in all):"
printf '%s\n' "${summary[@]}"
[ -s "$logs/test-skips.log" ] && sed 's/^/  test: /' "$logs/test-skips.log"
exit $failed
