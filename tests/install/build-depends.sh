#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# build-depends.sh SOURCE_DIR [CONTROL]: after a package build in SOURCE_DIR
# (its obj-* folder as dpkg-buildpackage left it), fails when the
# Build-Depends of CONTROL (SOURCE_DIR/debian/control) name a package the
# build did not use, or miss one it used.
# build-depends.sh --self-check SOURCE_DIR: the same on SOURCE_DIR's
# control, which must pass, and on a copy with a used package taken out
# and an unused one put in, which must fail and name both.
# What the build used: every file CMake read while configuring and every
# program it found, every library pkg-config gave its own checks, every header a compiler read, and every program,
# library and folder the build's commands named, mapped to the packages
# that hold them. A package the Build-Depends, build-essential or the
# essential set bring in anyway counts as named.
set -euo pipefail
if [ "${1:-}" = --self-check ]; then
    [ -d "${2:-}" ] && compgen -G "$2/obj-*/CMakeCache.txt" >/dev/null || { echo "skipped: no package build in ${2:-} (./dev package makes one)"; exit 77; }
    here=$(dirname "$0")
    bash "$here/build-depends.sh" "$2" || exit 1
    mutated=$(mktemp)
    trap 'rm -f "$mutated"' EXIT
    sed 's/^\( *\)libdeflate-dev,$/\1qt6-websockets-dev,/' "$2/debian/control" >"$mutated"
    out=$(bash "$here/build-depends.sh" "$2" "$mutated") && { echo "a control without libdeflate-dev passed: $out"; exit 1; }
    grep -q 'does not bring libdeflate-dev' <<<"$out" || { echo "libdeflate-dev not missed: $out"; exit 1; }
    grep -q 'names qt6-websockets-dev' <<<"$out" || { echo "qt6-websockets-dev not found unused: $out"; exit 1; }
    echo "build-depends: a used package left out and an unused one named are both found"
    exit 0
fi
src=$(cd "$1" && pwd)
control=${2:-$src/debian/control}
obj=$(find "$src" -maxdepth 1 -type d -name 'obj-*' | head -1)
[ -n "$obj" ] && [ -f "$obj/CMakeCache.txt" ] || { echo "build-depends: no package build in $src" >&2; exit 1; }
work=$(mktemp -d "${TMPDIR:-/tmp}/jxbuilddeps.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Configured again with the same cache, to learn every file CMake reads.
mkdir -p "$obj/.cmake/api/v1/query"
touch "$obj/.cmake/api/v1/query/cmakeFiles-v1"
cmake "$obj" >/dev/null
paths() { grep -oE '(^|[ :;,="=])(/usr|/lib|/bin|/sbin|/etc)/[^ :;,"'\'')]*' | sed -E 's/^[ :;,="]//'; }
{
    cat "$obj"/.cmake/api/v1/reply/cmakeFiles-v1-*.json | paths
    # The programs configure found and ran (the libraries it found but the
    # build does not link, such as FindOpenGL's optional ones, do not count).
    sed -n 's/^[A-Za-z0-9_.+-]*:\(FILEPATH\|INTERNAL\)=\(\/.*\)$/\2/p' "$obj/CMakeCache.txt" |
        while IFS= read -r p; do if [ -f "$p" ] && [ -x "$p" ] && [[ $p != *.so* ]]; then echo "$p"; fi; done
    # What the project's own pkg_check_modules found (not those of the
    # find modules of Qt's, which may look for what the build never links).
    for prefix in $(grep -rhoE 'pkg_check_modules\([A-Za-z0-9_]+' --include=CMakeLists.txt --include='*.cmake' \
        "$src/CMakeLists.txt" "$src/src" "$src/tools" "$src/tests" "$src/libexec" "$src/cmake" 2>/dev/null | sed 's/.*(//' | sort -u); do
        sed -n "s/^pkgcfg_lib_${prefix}_[A-Za-z0-9_]*:FILEPATH=\(\/.*\)$/\1/p" "$obj/CMakeCache.txt"
    done
    ninja -C "$obj" -t deps | paths
    # The commands of everything the build made, tests run at build time
    # included.
    awk -F'\t' 'NR > 1 { print $4 }' "$obj/.ninja_log" | sort -u >"$work/outputs"
    (cd "$obj" && xargs -a "$work/outputs" ninja -t commands -s) | sed 's/-I/ /g; s/-L/ /g; s/-isystem/ /g' | paths
} | sort -u >"$work/used"
# Both the name used and the file it resolves to; /lib and /usr/lib alike.
while IFS= read -r p; do
    [ -e "$p" ] || continue
    printf '%s\n' "$p"
    readlink -f -- "$p"
done <"$work/used" | sort -u >"$work/used-resolved"

# Which package owns each used path. A folder counts only when a single
# package has it (/usr/include is everybody's).
awk '
FNR == 1 { pkg = FILENAME; sub(/^.*\//, "", pkg); sub(/\.list$/, "", pkg); sub(/:.*$/, "", pkg) }
FILENAME != "-" { owners[$0] = owners[$0] ? owners[$0] "," pkg : pkg; count[$0]++; next }
{
    p = $0; alt = p
    if (p ~ /^\/usr\/(lib|bin|sbin|lib64)\//) sub(/^\/usr/, "", alt); else if (p ~ /^\/(lib|bin|sbin|lib64)\//) alt = "/usr" p
    o = (p in owners) ? p : ((alt in owners) ? alt : "")
    if (o == "") next
    if (count[o] > 1 && system("test -d \"" o "\"") == 0) next
    n = split(owners[o], list, ",")
    for (i = 1; i <= n; i++) print list[i] "\t" p
}' /var/lib/dpkg/info/*.list - <"$work/used-resolved" | sort -u >"$work/owned"
cut -f1 "$work/owned" | sort -u >"$work/used-packages"

# Build-Depends of debian/control: every alternative, no versions,
# architectures or profiles.
awk '/^Build-Depends:/ { f = 1; sub(/^Build-Depends:/, ""); print; next } f && /^[ \t]/ { print; next } { f = 0 }' \
    "$control" | sed 's/([^)]*)//g; s/\[[^]]*\]//g; s/<[^>]*>//g' | tr ',|' '\n\n' |
    sed 's/[[:space:]]//g; s/:any$//' | grep -v '^$' | sort -u >"$work/named"

# What the named packages bring: the dependency closure over the installed
# packages, with providers for virtual names.
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Essential}\t${Depends}, ${Pre-Depends}\t${Provides}\n' |
    awk -F'\t' '$1 ~ /^ii/' >"$work/installed"
awk -F'\t' -v named="$work/named" '
BEGIN { while ((getline n < named) > 0) roots[n] = 1; roots["build-essential"] = 1 }
{
    pkg = $2; installed[pkg] = 1; deps[pkg] = $4
    if ($3 == "yes") roots[pkg] = 1
    n = split($5, prov, ","); for (i = 1; i <= n; i++) { p = prov[i]; gsub(/\(.*\)| /, "", p); if (p != "") providers[p] = providers[p] " " pkg }
}
END {
    for (r in roots) queue[++tail] = r
    while (head < tail) {
        name = queue[++head]
        if (name in seen) continue
        seen[name] = 1
        targets = installed[name] ? name : ""
        if (name in providers) targets = targets providers[name]
        m = split(targets, t, " ")
        for (j = 1; j <= m; j++) {
            p = t[j]; if (p == "" || (p in closure)) continue
            closure[p] = 1; print p
            k = split(deps[p], d, /[,|]/)
            for (i = 1; i <= k; i++) { x = d[i]; gsub(/\(.*\)|[[:space:]]|:any|:native/, "", x); if (x != "") queue[++tail] = x }
        }
    }
}' "$work/installed" | sort -u >"$work/closure"

fail=0
while IFS= read -r pkg; do
    grep -qx -- "$pkg" "$work/closure" && continue
    echo "build-depends: debian/control does not bring $pkg, which the build uses: $(awk -F'\t' -v p="$pkg" '$1 == p { print $2; exit }' "$work/owned")"
    fail=1
done <"$work/used-packages"
while IFS= read -r pkg; do
    # The packaging itself.
    [[ $pkg == debhelper-compat || $pkg == debhelper ]] && continue
    grep -qx -- "$pkg" "$work/used-packages" && continue
    # A package of no files of its own (a transitional or meta package)
    # is used when what it depends on is.
    if ! dpkg -L "$pkg" 2>/dev/null | grep -qvE '^/\.$|^/usr$|^/usr/share$|^/usr/share/(doc|lintian)(/|$)'; then
        direct=$(awk -F'\t' -v p="$pkg" '$2 == p { print $4 }' "$work/installed" | tr ',|' '\n\n' | sed 's/(.*)//; s/[[:space:]]//g; s/:any$//')
        grep -qxF -f <(grep -v '^$' <<<"$direct") "$work/used-packages" && continue
    fi
    echo "build-depends: debian/control names $pkg, which the build does not use"
    fail=1
done <"$work/named"
[ $fail -eq 0 ] && echo "build-depends: debian/control names what the build uses ($(wc -l <"$work/named") packages)"
exit $fail
