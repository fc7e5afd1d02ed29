#!/usr/bin/env bash
# Installs the Debian packages that building trov and vexamin needs; with
# --tests also those of the test suite. Run by root it installs them with
# apt-get; anyone else is told what is missing (status 1) or that nothing is.
set -euo pipefail
packages=(cmake make g++ libacl1-dev)
if [ "${1:-}" = --tests ]; then
  packages+=(libgtest-dev python3 tar libarchive-tools cpio pax gzip bzip2 ncompress xz-utils zstd
             lz4 lzip lzop
             attr acl clang libclang-rt-dev man-db groff-base dpkg-dev file mandoc lintian openssh-server)
elif [ $# -gt 0 ]; then
  echo "usage: $0 [--tests]" >&2
  exit 2
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${missing[@]}"
else
  echo "Missing build dependencies; as root run: apt-get install ${missing[*]}" >&2
  exit 1
fi
