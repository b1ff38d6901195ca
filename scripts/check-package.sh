#!/usr/bin/env bash
# Inspects a package built by scripts/package.sh: its metadata, that every file the unit and the
# manual pages name is there, the machine of its binaries, the unit under systemd-analyze verify,
# and (amd64) that the unpacked programs run and print the package's version.
#   scripts/check-package.sh DEB
set -uo pipefail
deb=${1:?package file}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bad=0
check() {  # check WHAT COMMAND...
  local what=$1; shift
  if "$@" >"$work/out" 2>&1; then echo "ok: $what"; else echo "FAILED: $what"; sed 's/^/    /' "$work/out" | head -20; bad=1; fi
}
field() { dpkg-deb -f "$deb" "$1"; }

version=$(sed -nE 's/^project\(zorv VERSION ([0-9.]+).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
arch=$(field Architecture)
check "package zorv $version" test "$(field Package) $(field Version)" = "zorv $version"
check "architecture amd64 or armhf" test "$arch" = amd64 -o "$arch" = armhf
dpkg-deb -x "$deb" "$work/root"
dpkg-deb -e "$deb" "$work/DEBIAN"
r=$work/root
unit=$r/lib/systemd/system/zorvd.service
check "systemd unit" test -f "$unit"
exec_path=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
check "the unit's program $exec_path is in the package" test -x "$r$exec_path"
check "the unit restarts the controller after a crash" grep -q '^Restart=always' "$unit"
check "with a back-off between restarts" grep -q '^RestartSec=[1-9]' "$unit"
check "the unit is enabled at boot" grep -q '^WantedBy=multi-user.target' "$unit"
# Verify the unit as systemd would load it, with its program taken from the unpacked tree (its
# manual page is checked below, not through man(1), which a build machine may lack).
sed "s#^ExecStart=$exec_path#ExecStart=$r$exec_path#" "$unit" >"$work/zorvd.service"
check "systemd-analyze verify" systemd-analyze verify --man=no "$work/zorvd.service"
for prog in "$r"/usr/sbin/* "$r"/usr/bin/*; do
  [ -e "$prog" ] || continue
  name=$(basename "$prog")
  case $prog in */sbin/*) page=$r/usr/share/man/man8/$name.8.gz ;; *) page=$r/usr/share/man/man1/$name.1.gz ;; esac
  check "manual page of $name" test -s "$page"
  want=ARM; [ "$arch" = amd64 ] && want=X86-64
  check "$name is a $want binary" sh -c "readelf -h '$prog' | grep -q 'Machine:.*$want'"
  if [ "$arch" = amd64 ]; then
    check "$name --version prints $version" sh -c "'$prog' --version | grep -qx '$name $version'"
  fi
done
check "copyright file" test -s "$r/usr/share/doc/zorv/copyright"
for script in postinst prerm postrm; do
  check "$script is a POSIX shell script" sh -n "$work/DEBIAN/$script"
done
if [ "$arch" = amd64 ]; then
  for tool in zorvasm zorvctl zorvsim zorvc; do check "tool $tool" test -x "$r/usr/bin/$tool"; done
  check "the simulated controller's unit keeps its board in a state directory" grep -q '^StateDirectory=zorvd' "$unit"
else
  check "the board's flash directory" test -d "$r/mnt/user/data_flash"
fi
[ $bad -eq 0 ] && echo "check-package: $(basename "$deb") is sound" || echo "check-package: $(basename "$deb") FAILED"
exit $bad
