#!/usr/bin/env bash
# Installs the Debian packages on a clean Debian 12 (a debootstrap chroot with
# none of the build packages) as an author would, and checks what they would
# try first. Run by hand, as root; not part of the tests (it downloads a base
# system from Debian's mirror and takes minutes).
#
#   bench/clean_install.sh [KEL.deb KEL-DEVTOOL.deb]   default: what scripts/package makes
#
# Steps: apt-get install ./kel_….deb alone (what it adds, and no Qt); kel
# --version; kel build of the shipped starter pack; kel serve answering on
# loopback; man -w kel; then ./kel-devtool_….deb; kel-devtool --version; the
# window opened under Xvfb with its title read back from the X server; apt-get
# remove, then again installed and apt-get purge, each time checked against
# the packages' whole file lists. What opens a socket or a window (kel serve,
# Xvfb and the window) runs in a network namespace of its own, with only
# loopback, and Xvfb picks a free display itself (-displayfd). The pristine
# base system is kept in $KEL_CHROOT_BASE (default /var/tmp/kel-bookworm-base)
# and copied for every run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mirror="${KEL_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
base="${KEL_CHROOT_BASE:-/var/tmp/kel-bookworm-base}"
[ "$(id -u)" -eq 0 ] || { echo "clean_install: run as root (debootstrap, chroot, unshare)" >&2; exit 1; }

if [ $# -eq 2 ]; then
  debs=("$1" "$2")
elif [ $# -eq 0 ]; then
  mapfile -t debs < <("$root/scripts/package" | tail -2)
else
  echo "usage: bench/clean_install.sh [KEL.deb KEL-DEVTOOL.deb]" >&2
  exit 2
fi
kel_deb=$(realpath "${debs[0]}")
devtool_deb=$(realpath "${debs[1]}")
echo "packages: $kel_deb $devtool_deb"

# debootstrap, and ip (iproute2) to bring up loopback in the namespaces.
"$root/scripts/setup" debootstrap iproute2
if [ ! -x "$base/usr/bin/apt-get" ]; then
  echo "debootstrap: bookworm (minbase) from $mirror into $base"
  rm -rf "$base"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >/dev/null
fi

chroot_dir=$(mktemp -d /var/tmp/kel-clean-install.XXXXXX)
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
  rm -rf "$chroot_dir" "$chroot_dir.lists"
}
trap cleanup EXIT
cp -a "$base/." "$chroot_dir/"
for fs in proc sys dev dev/pts; do
  mount --bind "/$fs" "$chroot_dir/$fs"
  mounted+=("$chroot_dir/$fs")
done
mount -t tmpfs tmpfs "$chroot_dir/dev/shm" 2>/dev/null && mounted+=("$chroot_dir/dev/shm") || true
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
cp "$kel_deb" "$devtool_deb" "$chroot_dir/tmp/"
kel_file=$(basename "$kel_deb")
devtool_file=$(basename "$devtool_deb")

chroot_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive)
in_chroot() { chroot "$chroot_dir" "${chroot_env[@]}" "$@"; }
# In a network namespace of its own, where only loopback is up.
in_netns_chroot() {
  unshare -n sh -c 'ip link set lo up && exec chroot "$@"' sh "$chroot_dir" "${chroot_env[@]}" "$@"
}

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
# Prints apt-get's summary lines of an install: how many packages, how much disk.
summary() { grep -E '^([0-9]+ upgraded|After this operation|Setting up kel)' || true; }

# The paths of the packages' file lists that are still there, except folders
# that an installed package still owns. $1 holds the lists (dpkg -L).
left_behind() {
  local path
  while IFS= read -r path; do
    [ "$path" != /. ] || continue
    [ -e "$chroot_dir$path" ] || [ -L "$chroot_dir$path" ] || continue
    if [ -d "$chroot_dir$path" ] && [ ! -L "$chroot_dir$path" ] &&
      chroot "$chroot_dir" dpkg-query -S "$path" >/dev/null 2>&1; then
      continue
    fi
    echo "$path"
  done <"$1"
}
# Succeeds when nothing of the file lists in $1 is left and dpkg has no record
# of either package beyond the state $2 ("not-installed", or "config-files"
# after a remove of a package with configuration files).
nothing_left() {
  local lists=$1 allowed=$2 left p state
  left=$(left_behind "$lists")
  [ -z "$left" ] || { echo "left behind:"; sed 's/^/  /' <<<"$left"; return 1; }
  for p in kel kel-devtool; do
    state=$(in_chroot dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || echo not-installed)
    case " not-installed $allowed " in
      *" $state "*) ;;
      *) echo "$p is still $state"; return 1 ;;
    esac
  done
}

step "apt-get update; man-db, as on a desktop system"
in_chroot apt-get update -qq
in_chroot apt-get install -y -qq --no-install-recommends man-db >/dev/null

step "apt-get install ./$kel_file (the command line tool alone)"
start=$(date +%s)
in_chroot sh -c "cd /tmp && apt-get install -y -q ./$kel_file" | summary
echo "installed in $(($(date +%s) - start)) s"
for p in g++ cmake qt6-base-dev libboost1.81-dev; do
  check "no build package $p" sh -c "! chroot '$chroot_dir' dpkg -s $p >/dev/null 2>&1"
done
check "no Qt library with kel alone" sh -c "! chroot '$chroot_dir' dpkg-query -W -f='\${Package}\n' | grep -E '^(libqt|qt6-)'"

step "kel --version"
check "kel --version" shows '^kel [0-9.]*$' in_chroot kel --version

step "kel build of the shipped starter pack"
check "kel build" in_chroot sh -c \
  'cd /tmp && kel build /usr/share/kel/starter-pack out | tail -1 && test -s out/systems.kel'
check "the documentation's link to the starter pack" in_chroot test -f \
  /usr/share/doc/kel/examples/starter-pack/ember-realms/system/system.kel.json

step "kel serve of that output, fetched on loopback (network namespace)"
check "kel serve answers" in_netns_chroot bash -c '
  kel serve --bind 127.0.0.1 --port 19190 --no-announce /tmp/out >/tmp/serve.log 2>&1 & server=$!
  status=1
  for i in $(seq 1 50); do
    if { exec 3<>/dev/tcp/127.0.0.1/19190; } 2>/dev/null; then
      printf "GET /systems.json HTTP/1.0\r\n\r\n" >&3
      head -1 <&3 | grep -q "^HTTP/1.[01] 200" && status=0
      exec 3<&-
      break
    fi
    sleep 0.1
  done
  kill -INT $server; wait $server 2>/dev/null
  [ $status -eq 0 ] || cat /tmp/serve.log
  exit $status'

step "man -w kel"
check "man -w kel" shows '/kel\.1\.gz$' in_chroot man -w kel

step "apt-get install ./$devtool_file (the window)"
start=$(date +%s)
in_chroot sh -c "cd /tmp && apt-get install -y -q ./$devtool_file" | summary
echo "installed in $(($(date +%s) - start)) s"
check "kel-devtool --version" shows '^kel-devtool [0-9.]*$' in_chroot kel-devtool --version
check "man -w kel-devtool" shows '/kel-devtool\.1\.gz$' in_chroot man -w kel-devtool

step "libraries of the window and of Qt's X11 platform plugin"
check "nothing missing" sh -c "! chroot '$chroot_dir' sh -c 'ldd /usr/bin/kel-devtool \
  /usr/lib/*/qt6/plugins/platforms/libqxcb.so' | grep 'not found'"

step "the window under Xvfb (Xvfb and x11-utils added only now; network namespace)"
in_chroot apt-get install -y -qq --no-install-recommends xvfb x11-utils >/dev/null
check "window title \"Quillory Dev Tool\"" in_netns_chroot sh -c '
  rm -f /tmp/display
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>/tmp/display >/dev/null 2>&1 & xvfb=$!
  for i in $(seq 1 100); do [ -s /tmp/display ] && break; sleep 0.1; done
  display=:$(cat /tmp/display)
  echo "Xvfb chose display $display"
  DISPLAY=$display XDG_RUNTIME_DIR=/tmp kel-devtool >/tmp/devtool.log 2>&1 & app=$!
  found=1
  for i in $(seq 1 50); do
    if DISPLAY=$display xwininfo -root -tree | grep -q "\"Quillory Dev Tool\""; then found=0; break; fi
    sleep 0.2
  done
  DISPLAY=$display xwininfo -root -tree | grep "Quillory" || cat /tmp/devtool.log
  kill $app; wait $app 2>/dev/null; kill $xvfb; wait $xvfb 2>/dev/null
  exit $found'

lists="$chroot_dir.lists"
in_chroot dpkg -L kel kel-devtool | sort -u >"$lists"
echo
echo "file lists: $(wc -l <"$lists") paths"

step "apt-get remove kel-devtool kel"
in_chroot apt-get remove -y -qq kel-devtool kel >/dev/null
check "nothing of either package left after remove" nothing_left "$lists" config-files

step "apt-get install both again, then apt-get purge kel-devtool kel"
in_chroot sh -c "cd /tmp && apt-get install -y -qq ./$kel_file ./$devtool_file" >/dev/null
in_chroot apt-get purge -y -qq kel-devtool kel >/dev/null
check "nothing of either package left after purge" nothing_left "$lists" ""
check "dpkg keeps no record of them" sh -c "! ls '$chroot_dir'/var/lib/dpkg/info/kel.* \
  '$chroot_dir'/var/lib/dpkg/info/kel-devtool.* 2>/dev/null"

echo
if [ "$failures" -eq 0 ]; then echo "clean install: all checks passed"; else echo "clean install: $failures failed"; fi
[ "$failures" -eq 0 ]
