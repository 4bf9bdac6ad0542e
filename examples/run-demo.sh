#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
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
# The crash's own folder goes once the report is sent; the demo shows it.
export JXCRASHRPT_KEEP_CRASH_FOLDER=1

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
        echo "--gui needs a display; without one, run it under a virtual one: xvfb-run -a ./dev demo --gui"
        exit 1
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
    # Bounded: a workflow that hangs is a failure, not a wait.
    timeout 120 "$BIN/jxcrashdemo" --signal bus --thread worker --upload "$upload" 2>"$work/demo.err"
    status=$?
    set -e
fi
echo "== exit status: $status"

# Each crash writes into a private folder of its own under the temporary one.
folders=("$TMPDIR"/jxcrashrpt-*/)
folder=${folders[0]}
descriptor=$folder/crashrpt.xml
if [ ! -d "$folder" ] || [ ! -f "$descriptor" ]; then
    echo "no report was made"
    sed 's/^/   /' "$work/demo.err" 2>/dev/null || true
    exit 1
fi
echo "== report folder: $folder"
crashlog=$folder/crashinfo.xml
reason=$(sed -n 's/.*Reason="\([^"]*\)".*/\1/p' "$crashlog" | head -1)
echo "== reason: ${reason:-none}"
# The crashing thread's stack (CallStack; the other threads follow in
# Threads): its frames as the report has them, those with a source line.
echo "== top frames of the crashing thread:"
sed -n '/<CallStack>/,/<\/CallStack>/p' "$crashlog" | grep -m 12 '<Frame .*File=' | while read -r frame; do
    fn=$(sed -n 's/.* Function="\([^"]*\)".*/\1/p' <<<"$frame")
    file=$(sed -n 's/.* File="\([^"]*\)".*/\1/p' <<<"$frame")
    line=$(sed -n 's/.* Line="\([^"]*\)".*/\1/p' <<<"$frame")
    fn=$(sed 's/&lt;/</g; s/&gt;/>/g; s/&quot;/"/g; s/&apos;/'"'"'/g; s/&amp;/\&/g' <<<"${fn:-?}")
    printf '   %s at %s:%s\n' "$fn" "${file##*/}" "$line"
done
echo "== report files:"
grep -o 'name="[^"]*" description="[^"]*"' "$descriptor" | while read -r item; do
    name=$(sed 's/name="\([^"]*\)".*/\1/' <<<"$item")
    desc=$(sed 's/.*description="\([^"]*\)"/\1/' <<<"$item")
    path=$name
    [ "${path#/}" = "$path" ] && path=$folder$name
    if [ -f "$path" ]; then size="$(stat -c %s "$path") bytes"; else size="not written"; fi
    printf '   %-48s %-16s %s\n' "${name##*/}" "$desc" "$size"
done

guid=$(sed -n 's:.*<CrashGUID>\(.*\)</CrashGUID>.*:\1:p' "$descriptor")
made=$folder$guid.zip
stored=$work/store/$guid.zip
echo "== collector log:"
grep -F "$guid" "$work/collector.log" | sed 's/^/   /' || sed 's/^/   /' "$work/collector.log"
if [ ! -f "$stored" ]; then
    echo "== the collector stored nothing; fallback folder:"
    ls -l "$TMPDIR"/Tessaline_crashreports*/ 2>/dev/null | sed 's/^/   /' || echo "   (none)"
    exit 1
fi
[ -f "$made" ] || { echo "== the archive made is missing: $made"; exit 1; }
sent=$(md5sum <"$made" | cut -d' ' -f1)
got=$(md5sum <"$stored" | cut -d' ' -f1)
echo "== stored by the collector: $stored ($(stat -c %s "$stored") bytes)"
echo "   MD5 of the archive made:   $sent"
echo "   MD5 of the archive stored: $got"
if [ "$sent" != "$got" ]; then
    echo "   MISMATCH"; exit 1
fi
echo "   verified: identical"
exit $status
