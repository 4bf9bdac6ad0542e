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

# The probes read files with the shell's own read where they can: every
# program started is a fork and an exec, most of what a run costs.

# The value of the first line of a "key: value" file whose key is one of
# the names after the file, blanks around the colon dropped; empty if none.
first_value() {
    file=$1
    shift
    [ -r "$file" ] || return 0
    while IFS= read -r line; do
        for key in "$@"; do
            case $line in
            "$key"*)
                rest=${line#"$key"}
                rest=${rest#"${rest%%[![:space:]]*}"}
                case $rest in
                :*)
                    rest=${rest#:}
                    printf '%s\n' "${rest#"${rest%%[![:space:]]*}"}"
                    return 0
                    ;;
                esac
                ;;
            esac
        done
    done <"$file"
}

os_name() {
    if [ -r /etc/os-release ]; then
        name=""
        while IFS= read -r line; do
            case $line in
            PRETTY_NAME=*)
                name=${line#PRETTY_NAME=}
                name=${name#\"}
                name=${name%\"}
                break
                ;;
            esac
        done </etc/os-release
        [ -n "$name" ] && { printf '%s\n' "$name"; return; }
    fi
    uname -s
}

cpu_model() {
    model=$(first_value /proc/cpuinfo "model name" "cpu model" "Hardware" "Model")
    if [ -z "$model" ] && have sysctl; then
        model=$(sysctl -n hw.model 2>/dev/null)
    fi
    [ -n "$model" ] || model=$machine
    printf '%s\n' "$model"
}

# The processors online, as getconf counts them: the kernel's list of
# ranges ("0-3,6").
cpu_count() {
    count=""
    if [ -r /sys/devices/system/cpu/online ] && IFS= read -r ranges </sys/devices/system/cpu/online; then
        count=0
        old_ifs=$IFS
        IFS=,
        for range in $ranges; do
            case $range in
            *-*) count=$((count + ${range#*-} - ${range%-*} + 1)) ;;
            [0-9]*) count=$((count + 1)) ;;
            esac
        done
        IFS=$old_ifs
        [ "$count" -gt 0 ] || count=""
    fi
    [ -n "$count" ] || count=$(getconf _NPROCESSORS_ONLN 2>/dev/null)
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
    ids=""
    for dev in /sys/class/drm/card[0-9]*/device; do
        [ -r "$dev/vendor" ] && [ -r "$dev/device" ] || continue
        IFS= read -r vendor <"$dev/vendor"
        IFS= read -r device <"$dev/device"
        ids="$ids    PCI ${vendor#0x}:${device#0x}
"
    done
    [ -z "$ids" ] || printf '%s' "$ids" | sort -u
}

overview() {
    # One uname for the three names; none of them holds a blank.
    set -- $(uname -s -r -m)
    kernel=$1
    release=$2
    machine=$3
    echo "Software:"
    echo
    echo "    System Version: $(os_name)"
    echo "    Kernel Version: $kernel $release"
    echo
    echo "Hardware:"
    echo
    echo "    Processor Name: $(cpu_model)"
    echo "    Number of Processors: $(cpu_count)"
    echo "    Architecture: $machine"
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
