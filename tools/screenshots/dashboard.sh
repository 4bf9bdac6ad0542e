#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# tools/screenshots/dashboard.sh BUILD_DIR: the dashboard's three pages after
# real crashes of the test host, taken by headless Chromium, into docs/images.
set -euo pipefail
build=$(cd "${1:?usage: dashboard.sh BUILD_DIR}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v chromium >/dev/null || { echo "no chromium: dashboard pictures skipped"; exit 0; }

work=$(mktemp -d "${TMPDIR:-/tmp}/jxdash.XXXXXX")
collector=
trap '[ -n "$collector" ] && kill $collector 2>/dev/null; rm -rf "$work"' EXIT
head -c 24 /dev/urandom | base64 | tr '+/' '-_' >"$work/token"
token=$(cat "$work/token")
mkdir -p "$work/store"
"$build/bin/jxcrash-collector" --port 0 --store "$work/store" --dashboard 127.0.0.1:0 \
    --dashboard-token-file "$work/token" >"$work/out" 2>"$work/log" &
collector=$!
for _ in $(seq 50); do grep -q '^dashboard on' "$work/out" 2>/dev/null && break; sleep 0.1; done
upload=$(sed -n 's/^listening on //p' "$work/out")
dashboard=http://$(sed -n 's/^dashboard on //p' "$work/out")

crash() { # signal description
    local home
    home=$(mktemp -d "$work/host.XXXXXX")
    mkdir -p "$home/tmp" "$home/home" "$home/config"
    TMPDIR=$home/tmp HOME=$home/home XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/tmp QT_QPA_PLATFORM=offscreen \
        timeout 60 "$build/bin/jxtesthost" --signal "$1" --thread worker --upload "$upload" \
        --answer send --description "$2" >/dev/null 2>&1 || true
}
crash bus "Opened the project from the network share, then it closed."
crash bus "Crashed right after pressing Save."
crash bus "Happens every time I drag a file onto the window."
crash fpe "Set the zoom to 0 % and the window vanished."
crash fpe "<b>Printing</b> a page with an empty table."
crash ill "Started on the old laptop."

shot() { # name url
    local profile
    profile=$(mktemp -d "$work/profile.XXXXXX")
    local sandbox=()
    [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox) # Chromium refuses to start as root with its sandbox
    timeout 60 chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --user-data-dir="$profile" "${sandbox[@]}" \
        --hide-scrollbars --window-size=1200,720 --screenshot="$root/docs/images/$1" "$2" >/dev/null 2>&1
    echo "wrote $root/docs/images/$1"
}
shot dashboard-groups.png "$dashboard/?token=$token"
id=$(curl -s -H "Authorization: Bearer $token" "$dashboard/" | grep -o 'href="/group?id=[0-9]*"' | head -1 |
    sed 's/^href="\/group?id=//; s/"$//')
shot dashboard-group.png "$dashboard/group?id=$id&token=$token"
guid=$(curl -s -H "Authorization: Bearer $token" "$dashboard/group?id=$id" | grep -o 'guid=[0-9a-f-]*' | head -1)
shot dashboard-report.png "$dashboard/report?$guid&token=$token"
# The triage pictures: taken by the browser test as it clicks through.
if [ -x "$build/bin/tst_dashboard" ]; then
    SCREENSHOTS=$root/docs/images QT_QPA_PLATFORM=offscreen "$build/bin/tst_dashboard" triageInBrowser >/dev/null &&
        echo "wrote $root/docs/images/triage-groups.png and triage-group.png"
fi
