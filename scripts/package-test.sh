#!/usr/bin/env bash
# Installs vlm_tr142 the three ways an integrator or a Debian user would, and
# takes each out again, so the machine is left as it was found:
#   1. make install into a staging folder (DESTDIR, PREFIX, INSTALL_MOD_PATH):
#      the module, the tools, the manual page and the dissector land where
#      they belong;
#   2. DKMS: dkms add, build and install for the installed Debian kernel,
#      modinfo of the installed module, dkms remove;
#   3. the Debian packages: dpkg-buildpackage -us -uc -b, lintian without
#      error, apt-get install of both .deb files, tr142sim --version and dkms
#      status, then purged with whatever their installation brought in.
# Needs root (CI runs as root) and dkms, dh-dkms, debhelper and lintian
# (scripts/extra-packages.txt). Ends with a ctest-style count of its checks.
#   KDIR  kernel headers (default: those Debian's linux-headers-amd64 stands for)
#   OUT   work folder (default build/package)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
OUT=${OUT:-$root/build/package}

checks=0 failures=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    checks=$((checks + 1))
    if "$@"; then
        echo "ok - $what"
    else
        failures=$((failures + 1))
        echo "not ok - $what"
    fi
}
logged() { # logged LOG COMMAND...: the command's output goes to LOG
    local log=$1
    shift
    "$@" >>"$log" 2>&1
}
finish() {
    local passed=$((checks - failures))
    echo "$((checks ? passed * 100 / checks : 0))% tests passed, $failures tests failed out of $checks"
    [ "$failures" -eq 0 ]
}

if [ "$(id -u)" -ne 0 ]; then
    echo "package-test: needs root (dkms and apt-get install change the system); not run" >&2
    exit 1
fi
for tool in dkms dpkg-buildpackage lintian dh_dkms; do
    command -v "$tool" >/dev/null || { echo "package-test: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done

if [ -z "${KDIR:-}" ]; then
    # The headers Debian's linux-headers-amd64 stands for (others may be beside them).
    dep=$(dpkg-query -W -f='${Depends}' linux-headers-amd64 2>/dev/null | sed 's/[ ,(].*//')
    KDIR=/usr/src/linux-headers-${dep#linux-headers-}
fi
release=$(sed -n 's/^#define UTS_RELEASE "\(.*\)"$/\1/p' "$KDIR/include/generated/utsrelease.h")
[ -n "$release" ] && [ -d "/lib/modules/$release/build" ] ||
    { echo "package-test: no headers of an installed kernel at $KDIR" >&2; exit 1; }
name=vlm-tr142
version=$(sed -n 's/^PACKAGE_VERSION="\(.*\)"/\1/p' dkms.conf)
src=/usr/src/$name-$version

# Refuse to touch an installation that was there before.
if [ -e "$src" ] || [ -e "/var/lib/dkms/$name" ] ||
    dpkg-query -W -f='${Status}\n' vlm-tr142-dkms vlm-tr142-tools 2>/dev/null | grep -q "installed"; then
    echo "package-test: $name is already on this machine ($src, /var/lib/dkms/$name or its packages); not touched" >&2
    exit 1
fi

before_packages=$(mktemp)
dpkg-query -W -f='${Package}\n' | sort >"$before_packages"
added_source=0
cleanup() {
    set +e
    if dpkg-query -W -f='${Status}\n' vlm-tr142-dkms vlm-tr142-tools 2>/dev/null | grep -q "installed"; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q vlm-tr142-dkms vlm-tr142-tools >"$OUT/purge.log" 2>&1
    fi
    # Exactly what the packages' installation brought in, nothing else.
    mapfile -t brought < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' |
        sort | comm -13 "$before_packages" -)
    if [ ${#brought[@]} -gt 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "${brought[@]}" >>"$OUT/purge.log" 2>&1
    fi
    [ -e "/var/lib/dkms/$name" ] && dkms remove -m "$name" -v "$version" --all >/dev/null 2>&1
    [ "$added_source" -eq 1 ] && rm -rf "$src"
    rm -f "$before_packages"
}
trap cleanup EXIT
rm -rf "$OUT"
mkdir -p "$OUT"
t0=$(date +%s)

echo "package-test: make install into $OUT/stage (PREFIX=/usr)"
stage=$OUT/stage
make --no-print-directory install KDIR="$KDIR" PREFIX=/usr DESTDIR="$stage" INSTALL_MOD_PATH="$stage" \
    INSTALL_BUILD="$OUT/install-build" >"$OUT/install.log" 2>&1 || { cat "$OUT/install.log"; exit 1; }
check "make install puts the module under INSTALL_MOD_PATH/lib/modules/$release" \
    test -f "$(find "$stage/lib/modules/$release" -name vlm_tr142.ko | head -n1)"
check "make install installs no test module" test -z "$(find "$stage/lib/modules" -name 'tr142_testmod.ko')"
check "make install puts tr142sim and tr142agent in DESTDIR/PREFIX/bin" \
    test -x "$stage/usr/bin/tr142sim" -a -x "$stage/usr/bin/tr142agent"
if command -v help2man >/dev/null; then
    check "make install puts the manual page in DESTDIR/PREFIX/share/man/man1" test -f "$stage/usr/share/man/man1/tr142sim.1"
fi
check "make install puts the dissector where Debian's Wireshark reads Lua plugins" \
    test -f "$stage/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/wireshark/plugins/tr142.lua"
t1=$(date +%s)

echo "package-test: DKMS for $release"
check "dkms.conf, debian/changelog and VERSION give one version ($version)" \
    test "$version" = "$(cat VERSION)" -a "$(dpkg-parsechangelog -S Version)" = "$version"
make --no-print-directory dkms-source DKMS_SOURCE_DIR="$src" >/dev/null
added_source=1
check "dkms add" logged "$OUT/dkms.log" dkms add -m "$name" -v "$version"
check "dkms build for $release" logged "$OUT/dkms.log" dkms build -m "$name" -v "$version" -k "$release"
check "dkms install for $release" logged "$OUT/dkms.log" dkms install -m "$name" -v "$version" -k "$release"
ko=/lib/modules/$release/updates/dkms/vlm_tr142.ko
check "the installed module is vlm_tr142 $version for $release" \
    test "$(modinfo -F name "$ko" 2>/dev/null)" = vlm_tr142 -a "$(modinfo -F vermagic "$ko" 2>/dev/null | cut -d' ' -f1)" = "$release" \
    -a "$(modinfo -F version "$ko" 2>/dev/null)" = "$version"
check "the installed module is the product one (no test hooks)" \
    test -z "$(nm "$ko" 2>/dev/null | grep -E ' [wWvV] | tr142_tm_')"
modinfo "$ko" 2>/dev/null | grep -E '^(filename|version|description|license|vermagic|parm):' || true
check "dkms remove takes the module out again" logged "$OUT/dkms.log" dkms remove -m "$name" -v "$version" --all
check "nothing of the module is left under /lib/modules/$release" test ! -e "$ko"
rm -rf "$src"
added_source=0
t2=$(date +%s)

echo "package-test: Debian packages"
pkgsrc=$OUT/src/$name-$version
mkdir -p "$pkgsrc"
tar -C "$root" --exclude=./build --exclude=./.git -cf - . | tar -C "$pkgsrc" -xf -
if (cd "$pkgsrc" && dpkg-buildpackage -us -uc -b) >"$OUT/dpkg-buildpackage.log" 2>&1; then
    check "dpkg-buildpackage -us -uc -b" true
else
    tail -n 40 "$OUT/dpkg-buildpackage.log"
    check "dpkg-buildpackage -us -uc -b" false
    finish
    exit 1
fi
debs=("$OUT"/src/vlm-tr142-dkms_*_all.deb "$OUT"/src/vlm-tr142-tools_*.deb)
check "both packages are built" test -f "${debs[0]}" -a -f "${debs[1]}"
lintian --tag-display-limit 0 "${debs[@]}" >"$OUT/lintian.log" 2>&1 || true
cat "$OUT/lintian.log"
check "lintian finds no error" bash -c "! grep -q '^E: ' '$OUT/lintian.log'"
check "apt-get install of both packages" \
    logged "$OUT/apt-install.log" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${debs[@]}"
check "tr142sim --version tells the installed tr142sim" bash -c "/usr/bin/tr142sim --version | grep -q '^tr142sim '"
dkms status -m "$name" >"$OUT/dkms-status.log" 2>&1 || true
cat "$OUT/dkms-status.log"
check "dkms status shows the module installed for $release" \
    grep -q "^$name/$version, $release, [^:]*: installed" "$OUT/dkms-status.log"
check "apt-get purge takes both packages out" \
    logged "$OUT/apt-purge.log" env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q vlm-tr142-dkms vlm-tr142-tools
check "no DKMS tree and no source folder are left" test ! -e "/var/lib/dkms/$name" -a ! -e "$src"
t3=$(date +%s)
echo "package-test: make install $((t1 - t0)) s, DKMS $((t2 - t1)) s, Debian packages $((t3 - t2)) s"
finish
