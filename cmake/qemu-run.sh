#!/bin/sh
# Runs a Linux program built for another processor under qemu-user (Debian package qemu-user),
# with the target's libraries from Debian's cross libc in /usr/<triple>:
#   cmake/qemu-run.sh program [arguments...]
# The processor is read from the program's ELF header: aarch64 runs under qemu-aarch64 with
# /usr/aarch64-linux-gnu, 32-bit ARM under qemu-arm with /usr/arm-linux-gnueabihf. The exit
# status is the program's.
set -eu
[ $# -ge 1 ] || { echo "usage: $0 program [arguments...]" >&2; exit 2; }
# e_machine, bytes 18 and 19 of the header, little-endian.
machine=$(od -An -tu1 -j18 -N2 "$1" | tr -s ' ' | sed 's/^ //')
case "$machine" in
  "183 0") qemu=qemu-aarch64 triple=aarch64-linux-gnu ;;
  "40 0") qemu=qemu-arm triple=arm-linux-gnueabihf ;;
  *) echo "$0: $1 is no aarch64 or ARM program (ELF machine: $machine)" >&2; exit 126 ;;
esac
export QEMU_LD_PREFIX="${QEMU_LD_PREFIX:-/usr/$triple}"
exec "$qemu" "$@"
