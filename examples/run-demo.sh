#!/usr/bin/env bash
# ./dev demo: the whole crash workflow of a host, end to end, on loopback.
#   (no option)  headless: a worker thread of the demo host crashes, the stored
#                choice sends the report at once, the collector stores it
#   --gui        on a display: the demo's window; crash it with a button and
#                answer the real dialog yourself
set -euo pipefail
BUILD=$1; shift
BIN=$BUILD/bin
gui=0
[ "${1:-}" = "--gui" ] && gui=1

work=$(mktemp -d "${TMPDIR:-/tmp}/jxdemo.XXXXXX")
collector_pid=
cleanup() {
    [ -n "$collector_pid" ] && kill "$collector_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/tmp" "$work/home" "$work/config" "$work/store"
# A private world: the demo touches none of the user's files or settings.
export TMPDIR=$work/tmp HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/tmp

"$BIN/jxcrash-collector" --port 0 --store "$work/store" >"$work/collector.log" 2>&1 &
collector_pid=$!
port=
for _ in $(seq 100); do
    port=$(grep -oE '127\.0\.0\.1:[0-9]+' "$work/collector.log" | head -1 | cut -d: -f2 || true)
    [ -n "$port" ] && break
    sleep 0.1
done
[ -n "$port" ] || { echo "the collector did not start:"; cat "$work/collector.log"; exit 1; }
upload=127.0.0.1:$port/crashupload
echo "== collector listening on $upload, storing into $work/store"

if [ $gui -eq 1 ]; then
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "--gui needs a display (try: xvfb-run ./dev demo --gui)"; exit 1
    fi
    unset QT_QPA_PLATFORM
    set +e
    "$BIN/jxcrashdemo" --upload "$upload"
    status=$?
    set -e
else
    export QT_QPA_PLATFORM=offscreen
    # The user agreed once and for all: reports go out without asking.
    mkdir -p "$XDG_CONFIG_HOME/Brannock Works"
    printf '[PerfMon]\nUserChoice=1\n' >"$XDG_CONFIG_HOME/Brannock Works/Tessaline.conf"
    echo "== jxcrashdemo --signal bus --thread worker (stored choice: send without asking)"
    set +e
    "$BIN/jxcrashdemo" --signal bus --thread worker --upload "$upload" 2>"$work/demo.err"
    status=$?
    set -e
fi
echo "== exit status: $status"

descriptor=$TMPDIR/crashrpt.xml
if [ ! -f "$descriptor" ]; then
    echo "no report was made"; exit $status
fi
reason=$(grep -o 'Reason="[^"]*"' "$TMPDIR/crashinfo.xml" | head -1 || true)
echo "== reason: ${reason:-none}"
echo "== report files:"
grep -o 'name="[^"]*" description="[^"]*"' "$descriptor" | while read -r item; do
    name=$(sed 's/name="\([^"]*\)".*/\1/' <<<"$item")
    desc=$(sed 's/.*description="\([^"]*\)"/\1/' <<<"$item")
    if [ -f "$TMPDIR/$name" ]; then size="$(stat -c %s "$TMPDIR/$name") bytes"; else size="not written"; fi
    printf '   %-48s %-16s %s\n' "$name" "$desc" "$size"
done
echo "== crash descriptor ($descriptor):"
sed 's/^/   /' "$descriptor"

guid=$(sed -n 's:.*<CrashGUID>\(.*\)</CrashGUID>.*:\1:p' "$descriptor")
stored=$work/store/$guid.zip
echo "== collector log:"
sed 's/^/   /' "$work/collector.log"
if [ -f "$stored" ]; then
    sent=$(md5sum <"$TMPDIR/$guid.zip" | cut -d' ' -f1)
    got=$(md5sum <"$stored" | cut -d' ' -f1)
    echo "== stored by the collector: $stored ($(stat -c %s "$stored") bytes)"
    echo "   MD5 of the archive made: $sent"
    echo "   MD5 of the archive stored: $got"
    [ "$sent" = "$got" ] && echo "   verified: identical" || { echo "   MISMATCH"; exit 1; }
    if command -v unzip >/dev/null; then unzip -l "$stored" | sed 's/^/   /'; fi
else
    echo "== the collector stored nothing; fallback folder:"
    ls -l "$TMPDIR/Tessaline_crashreports/" 2>/dev/null | sed 's/^/   /' || echo "   (none)"
    [ $gui -eq 1 ] || exit 1
fi
exit $status
