#!/usr/bin/env bash
# Builds the Debian packages:
#   zorv_VERSION_armhf.deb   the board: the controller and its systemd unit (runs as root on the
#                            board's devices), the directories it expects
#   zorv_VERSION_amd64.deb   a PC: the simulated controller with its unit, and the tools
# Usage: scripts/package.sh [--arch amd64|armhf|all] [--out DIR]
#   ZORV_PKG_BUILD_AMD64 / ZORV_PKG_BUILD_ARMHF name existing build directories to reuse
#   (they are reconfigured for the install prefix /usr); otherwise build-pkg/<arch> is built.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=all
out=build-pkg
while [ $# -gt 0 ]; do
  case $1 in
    --arch) arch=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "package.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
case $arch in amd64|armhf|all) ;; *) echo "package.sh: --arch amd64, armhf or all" >&2; exit 2 ;; esac
for tool in help2man dpkg-deb fakeroot; do
  command -v $tool >/dev/null || { echo "package.sh: $tool is missing (scripts/deps.sh installs it)" >&2; exit 1; }
done
mkdir -p "$out"
out=$(cd "$out" && pwd)
version=$(sed -nE 's/^project\(zorv VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

# Configure (or reconfigure) a build for the prefix /usr and install it into a staging tree.
stage_build() {
  local dir=$1 stage=$2; shift 2
  cmake -S . -B "$dir" -G Ninja "${launcher[@]}" -DCMAKE_INSTALL_PREFIX=/usr "$@" >"$dir.package.log" 2>&1 \
    || { cat "$dir.package.log"; return 1; }
  ninja -C "$dir" >>"$dir.package.log" 2>&1 || { tail -40 "$dir.package.log"; return 1; }
  rm -rf "$stage"
  DESTDIR="$stage" cmake --install "$dir" --strip >>"$dir.package.log" 2>&1 || { tail -20 "$dir.package.log"; return 1; }
}

# Manual pages from each program's --help and --version. RUN runs a program of the package
# (the ARM ones under qemu-arm).
man_pages() {
  local stage=$1 run=$2 prog section path
  for prog in "$stage"/usr/sbin/* "$stage"/usr/bin/*; do
    [ -x "$prog" ] || continue
    case $prog in */sbin/*) section=8 ;; *) section=1 ;; esac
    path="$stage/usr/share/man/man$section"
    mkdir -p "$path"
    local wrapper
    wrapper=$(mktemp -d)/$(basename "$prog")
    printf '#!/bin/sh\nexec %s "%s" "$@"\n' "$run" "$prog" >"$wrapper"
    chmod +x "$wrapper"
    help2man -N -s "$section" -n "$(describe "$(basename "$prog")")" -o "$path/$(basename "$prog").$section" "$wrapper"
    rm -rf "$(dirname "$wrapper")"
    gzip -9nf "$path/$(basename "$prog").$section"
  done
}

describe() {
  case $1 in
    zorvd) echo "controller firmware: runs downloaded IEC 61131-3 programs, Modbus and configuration servers" ;;
    zorvasm) echo "assembler for the controller's byte code" ;;
    zorvctl) echo "programming client of the controller" ;;
    zorvsim) echo "drives the inputs and shows the outputs of a simulated controller" ;;
    zorvc) echo "Structured Text compiler for the controller" ;;
    *) echo "$1" ;;
  esac
}

# Package metadata, maintainer scripts and documentation; then the .deb.
finish() {
  local stage=$1 pkgarch=$2 depends=$3 summary=$4
  local doc=$stage/usr/share/doc/zorv
  mkdir -p "$doc" "$stage/DEBIAN"
  cp packaging/copyright "$doc/copyright"
  printf 'zorv (%s) stable; urgency=medium\n\n  * Release %s.\n\n -- Zorv Developers <zorv@example.org>  %s\n' \
    "$version" "$version" "$(date -R -d @"${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}")" \
    | gzip -9n >"$doc/changelog.gz"
  local size
  size=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
  cat >"$stage/DEBIAN/control" <<CONTROL
Package: zorv
Version: $version
Architecture: $pkgarch
Maintainer: Zorv Developers <zorv@example.org>
Installed-Size: $size
Depends: $depends
Section: misc
Priority: optional
Homepage: https://example.org/zorv
Description: $summary
 The firmware of a compact programmable logic controller as one Linux
 process: it runs IEC 61131-3 programs downloaded as byte code, keeps its
 process data in a Modbus register image in battery-backed memory, serves
 Modbus TCP and RTU, polls expansion modules, runs PID loops and calendar
 events and answers a configuration tool.
CONTROL
  for script in postinst prerm postrm; do
    install -m 0755 "packaging/$script" "$stage/DEBIAN/$script"
  done
  find "$stage" -type d -exec chmod 0755 {} +
  chmod 0700 "$stage"/mnt/user/data_flash 2>/dev/null || true
  local deb="$out/zorv_${version}_${pkgarch}.deb"
  fakeroot dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null
  echo "$deb"
}

if [ "$arch" = amd64 ] || [ "$arch" = all ]; then
  dir=${ZORV_PKG_BUILD_AMD64:-build-pkg/amd64}
  extra=()
  [ -n "${ZORV_PKG_BUILD_AMD64:-}" ] || extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_TESTS=OFF -DZORV_BENCH=OFF)
  mkdir -p "$(dirname "$dir")"
  stage="$out/stage-amd64"
  stage_build "$dir" "$stage" "${extra[@]}" -DZORV_SERVICE=sim
  man_pages "$stage" ""
  # Library dependencies as Debian computes them.
  tmp=$(mktemp -d)
  mkdir -p "$tmp/debian"
  printf 'Source: zorv\n\nPackage: zorv\nArchitecture: amd64\n' >"$tmp/debian/control"
  deps=$(cd "$tmp" && dpkg-shlibdeps -O -e "$stage"/usr/sbin/* "$stage"/usr/bin/* 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
  rm -rf "$tmp"
  finish "$stage" amd64 "${deps:-libc6, libstdc++6, libgcc-s1}" "simulated PLC controller and its programming tools"
fi

if [ "$arch" = armhf ] || [ "$arch" = all ]; then
  dir=${ZORV_PKG_BUILD_ARMHF:-build-pkg/armhf}
  extra=()
  [ -n "${ZORV_PKG_BUILD_ARMHF:-}" ] || extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORV_TESTS=OFF
    -DCMAKE_TOOLCHAIN_FILE=cmake/arm-linux-gnueabihf.cmake -DZORV_TOOLS=OFF -DZORV_BENCH=OFF -DZORV_INTEGRATION=OFF)
  mkdir -p "$(dirname "$dir")"
  stage="$out/stage-armhf"
  stage_build "$dir" "$stage" "${extra[@]}" -DZORV_SERVICE=board
  # The board's flash file system holds the parameter records and the stored program.
  mkdir -p "$stage/mnt/user/data_flash"
  man_pages "$stage" "qemu-arm -L /usr/arm-linux-gnueabihf"
  finish "$stage" armhf "libc6 (>= 2.34), libgcc-s1 (>= 3.5), libstdc++6 (>= 12)" "PLC controller firmware for the board"
fi
