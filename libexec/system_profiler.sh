#!/bin/sh
# SPDX-License-Identifier: MIT
# Describes this machine for a crash report, where the platform has no
# system_profiler of its own.
#   system_profiler SPPrintersDataType   the printers the system knows
#   system_profiler                      an overview of the machine
#   system_profiler --version            the JXCrashRpt version it came with
# The report leaves the machine: nothing here may print a user name, a host
# name, a serial number or a network address. Every probe is a file read or
# a quick command, so a run takes a few milliseconds.

LC_ALL=C
export LC_ALL

have() {
    command -v "$1" >/dev/null 2>&1
}

# A hung print server must not hold the crash workflow.
bounded() {
    if have timeout; then
        timeout 5 "$@"
    else
        "$@"
    fi
}

printers() {
    echo "Printers:"
    echo
    listed=""
    if have lpstat; then
        # Names and states only: "lpstat -v" would show device addresses.
        listed=$(bounded lpstat -p 2>/dev/null | grep '^printer ')
    fi
    if [ -n "$listed" ]; then
        printf '%s\n' "$listed" | sed 's/^/    /'
    else
        echo "    No printer is configured."
    fi
}

os_name() {
    if [ -r /etc/os-release ]; then
        name=$(sed -n 's/^PRETTY_NAME=//p' /etc/os-release | sed 's/^"//; s/"$//' | head -n 1)
        [ -n "$name" ] && { printf '%s\n' "$name"; return; }
    fi
    uname -s
}

cpu_model() {
    model=""
    if [ -r /proc/cpuinfo ]; then
        model=$(sed -n -e 's/^model name[[:space:]]*:[[:space:]]*//p' -e 's/^cpu model[[:space:]]*:[[:space:]]*//p' \
            -e 's/^Hardware[[:space:]]*:[[:space:]]*//p' -e 's/^Model[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo | head -n 1)
    fi
    if [ -z "$model" ] && have sysctl; then
        model=$(sysctl -n hw.model 2>/dev/null)
    fi
    [ -n "$model" ] || model=$(uname -m)
    printf '%s\n' "$model"
}

cpu_count() {
    count=$(getconf _NPROCESSORS_ONLN 2>/dev/null)
    if [ -z "$count" ] && [ -r /proc/cpuinfo ]; then
        count=$(grep -c '^processor' /proc/cpuinfo)
    fi
    printf '%s\n' "${count:-unknown}"
}

memory() {
    if [ -r /proc/meminfo ]; then
        awk '/^MemTotal:/ { printf "%.1f GiB\n", $2 / 1048576; found = 1 } END { if (!found) print "unknown" }' /proc/meminfo
    elif have sysctl && bytes=$(sysctl -n hw.physmem 2>/dev/null) && [ -n "$bytes" ]; then
        awk -v b="$bytes" 'BEGIN { printf "%.1f GiB\n", b / 1073741824 }'
    else
        echo "unknown"
    fi
}

graphics() {
    if have lspci; then
        lspci 2>/dev/null | sed -n -e 's/^[^ ]* VGA compatible controller: /    /p' \
            -e 's/^[^ ]* 3D controller: /    /p' -e 's/^[^ ]* Display controller: /    /p'
        return
    fi
    # Without lspci, the PCI ids of the display devices.
    for dev in /sys/class/drm/card[0-9]*/device; do
        [ -r "$dev/vendor" ] && [ -r "$dev/device" ] || continue
        printf '    PCI %s:%s\n' "$(sed 's/^0x//' "$dev/vendor")" "$(sed 's/^0x//' "$dev/device")"
    done | sort -u
}

overview() {
    echo "Software:"
    echo
    echo "    System Version: $(os_name)"
    echo "    Kernel Version: $(uname -s) $(uname -r)"
    echo
    echo "Hardware:"
    echo
    echo "    Processor Name: $(cpu_model)"
    echo "    Number of Processors: $(cpu_count)"
    echo "    Architecture: $(uname -m)"
    echo "    Memory: $(memory)"
    adapters=$(graphics)
    if [ -n "$adapters" ]; then
        echo
        echo "Graphics/Displays:"
        echo
        printf '%s\n' "$adapters"
    fi
}

case "${1:-}" in
--version) echo "system_profiler (JXCrashRpt) @PROJECT_VERSION@" ;;
SPPrintersDataType) printers ;;
"") overview ;;
*) echo "Unknown data type: $1" >&2; exit 1 ;;
esac
exit 0
