#!/usr/bin/env bash
# Reads holding registers over Modbus TCP with nothing but bash, for scripts and smoke tests:
#   scripts/modbus-read.sh HOST PORT FIRST COUNT     FIRST as a register number (40001 ...)
# Prints the values as decimal numbers, one per line; exit status 1 if no valid answer came.
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 HOST PORT FIRST COUNT" >&2; exit 2; }
host=$1 port=$2 first=$3 count=$4
[[ $first =~ ^4[0-9]{4}$ && $count =~ ^[0-9]+$ && $count -ge 1 && $count -le 125 ]] \
  || { echo "$0: FIRST must be a holding register number (40001-49999), COUNT 1-125" >&2; exit 2; }
addr=$((first - 40001))
hex() { printf '\\x%02x' "$@"; }
exec 3<>"/dev/tcp/$host/$port" || exit 1
# Transaction 1, protocol 0, length 6, unit 1, function 3, address, count.
printf "$(hex 0 1 0 0 0 6 1 3 $((addr >> 8)) $((addr & 255)) $((count >> 8)) $((count & 255)))" >&3
answer=$(timeout 5 head -c $((9 + 2 * count)) <&3 | od -An -v -tu1 | tr "\n" " ") || true
exec 3<&-
read -r -a b <<<"$answer"
if [ ${#b[@]} -ne $((9 + 2 * count)) ] || [ "${b[7]}" -ne 3 ] || [ "${b[8]}" -ne $((2 * count)) ]; then
  echo "$0: no valid answer from $host:$port" >&2
  exit 1
fi
for ((i = 0; i < count; i++)); do echo $((b[9 + 2 * i] * 256 + b[10 + 2 * i])); done
