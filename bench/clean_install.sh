#!/usr/bin/env bash
# Installs the Debian package on a clean Debian 12 (a debootstrap chroot with
# none of the build packages) as an author would, and checks what they would
# try first. Run by hand, as root; not part of the tests (it downloads a base
# system from Debian's mirror and takes minutes).
#
#   bench/clean_install.sh [PACKAGE.deb]     default: what scripts/package makes
#
# Steps: apt-get install ./kel_….deb; kel --version; kel build of the shipped
# starter pack; man -w kel; kel-devtool --version; the window opened under Xvfb
# with its title read back from the X server; apt-get remove, and nothing of the
# package left behind. The pristine base system is kept in $KEL_CHROOT_BASE
# (default /var/tmp/kel-bookworm-base) and copied for every run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mirror="${KEL_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
base="${KEL_CHROOT_BASE:-/var/tmp/kel-bookworm-base}"
[ "$(id -u)" -eq 0 ] || { echo "clean_install: run as root (debootstrap and chroot)" >&2; exit 1; }

deb="${1:-$("$root/scripts/package" | tail -1)}"
deb=$(realpath "$deb")
echo "package: $deb"

command -v debootstrap >/dev/null || apt-get install -y -qq --no-install-recommends debootstrap
if [ ! -x "$base/usr/bin/apt-get" ]; then
  echo "debootstrap: bookworm (minbase) from $mirror into $base"
  rm -rf "$base"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >/dev/null
fi

chroot_dir=$(mktemp -d /var/tmp/kel-clean-install.XXXXXX)
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
  rm -rf "$chroot_dir"
}
trap cleanup EXIT
cp -a "$base/." "$chroot_dir/"
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$chroot_dir/$fs"
  mounted+=("$chroot_dir/$fs")
done
mount -t tmpfs tmpfs "$chroot_dir/dev/shm" 2>/dev/null && mounted+=("$chroot_dir/dev/shm") || true
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
cp "$deb" "$chroot_dir/tmp/"
in_chroot() { chroot "$chroot_dir" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "$@"; }

step() { printf '\n== %s\n' "$*"; }
# shows PATTERN COMMAND...: runs it, prints its output, and succeeds when that matches.
shows() {
  local pattern=$1 out
  shift
  out=$("$@") || return 1
  printf '%s\n' "$out"
  grep -q -- "$pattern" <<<"$out"
}
failures=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}

step "apt-get update; man-db, as on a desktop system"
in_chroot apt-get update -qq
in_chroot apt-get install -y -qq --no-install-recommends man-db >/dev/null

step "apt-get install ./$(basename "$deb")"
start=$(date +%s)
in_chroot sh -c "cd /tmp && apt-get install -y -q ./$(basename "$deb")" | grep -E '^(Setting up kel|[0-9]+ upgraded)' 
echo "installed in $(($(date +%s) - start)) s"
for p in g++ cmake qt6-base-dev libboost1.81-dev; do
  check "no build package $p" sh -c "! chroot '$chroot_dir' dpkg -s $p >/dev/null 2>&1"
done

step "kel --version, kel-devtool --version"
check "kel --version" shows '^kel [0-9.]*$' in_chroot kel --version
check "kel-devtool --version" shows '^kel-devtool [0-9.]*$' in_chroot kel-devtool --version

step "kel build of the shipped starter pack"
check "kel build" in_chroot sh -c \
  'cd /tmp && kel build /usr/share/doc/kel/examples/starter-pack out | tail -1 && test -s out/systems.kel'

step "man -w kel"
check "man -w kel" shows '/kel\.1\.gz$' in_chroot man -w kel

step "libraries of the window and of Qt's X11 platform plugin"
check "nothing missing" sh -c "! chroot '$chroot_dir' sh -c 'ldd /usr/bin/kel-devtool \
  /usr/lib/*/qt6/plugins/platforms/libqxcb.so' | grep 'not found'"

step "the window under Xvfb (Xvfb and x11-utils added only now)"
in_chroot apt-get install -y -qq --no-install-recommends xvfb x11-utils >/dev/null
check "window title \"Quillory Dev Tool\"" in_chroot sh -c '
  Xvfb :57 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & xvfb=$!
  sleep 1
  DISPLAY=:57 XDG_RUNTIME_DIR=/tmp kel-devtool >/tmp/devtool.log 2>&1 & app=$!
  found=1
  for i in $(seq 1 50); do
    if DISPLAY=:57 xwininfo -root -tree | grep -q "\"Quillory Dev Tool\""; then found=0; break; fi
    sleep 0.2
  done
  DISPLAY=:57 xwininfo -root -tree | grep "Quillory" || cat /tmp/devtool.log
  kill $app; wait $app 2>/dev/null; kill $xvfb; wait $xvfb 2>/dev/null
  exit $found'

step "apt-get remove kel"
in_chroot apt-get remove -y -qq kel >/dev/null
check "nothing of kel left" sh -c "! ls '$chroot_dir'/usr/bin/kel '$chroot_dir'/usr/bin/kel-devtool \
  '$chroot_dir'/usr/share/man/man1/kel.1.gz '$chroot_dir'/usr/share/doc/kel 2>/dev/null"

echo
if [ "$failures" -eq 0 ]; then echo "clean install: all checks passed"; else echo "clean install: $failures failed"; fi
[ "$failures" -eq 0 ]
