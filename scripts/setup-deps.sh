#!/usr/bin/env bash
# Installs what the library needs to build and test, with apt-get (as root, or
# through sudo). Does nothing when every package is already installed. The
# proxy servers are for the tests, which start their own instances on free
# loopback ports.
set -euo pipefail

packages=(
  cmake g++ make pkg-config clang libclang-rt-14-dev
  libapr1-dev libgoogle-glog-dev libprotobuf-dev protobuf-compiler libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev python3-protobuf
  microsocks dante-server tinyproxy
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
# The proxy packages would start system services on install; the tests run
# their own instances, so keep the services from starting.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod +x /usr/sbin/policy-rc.d
  trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
fi
echo "Installing: ${missing[*]}"
if ! $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
