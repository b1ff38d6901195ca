#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
#   scripts/deps.sh            everything (native, sanitizer, cross and fuzz builds, test peers)
#   scripts/deps.sh --build    only what building and running the controller needs
set -euo pipefail

build=(cmake ninja-build g++ pkg-config libgtest-dev libgmock-dev googletest)
tests=(clang libclang-rt-14-dev libbenchmark-dev libmodbus-dev g++-arm-linux-gnueabihf qemu-user lua5.4 ccache
       help2man fakeroot dpkg-dev binutils file systemd)

want=("${build[@]}")
[ "${1:-}" = "--build" ] || want+=("${tests[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
