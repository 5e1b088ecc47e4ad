#!/usr/bin/env bash
# Installs the Debian packages the workbench needs to build, run and test.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git ca-certificates
  nlohmann-json3-dev libtomlplusplus-dev libfmt-dev
  libzip-dev zlib1g-dev libdeflate-dev liblz4-dev libxxhash-dev libspng-dev libssl-dev libsodium-dev libcurl4-openssl-dev libsqlite3-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libx11-dev libxtst-dev
  opencl-headers ocl-icd-libopencl1 pocl-opencl-icd
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth dbus-x11 fonts-dejavu-core nodejs
  clang-16 libclang-rt-16-dev
  lld  # links the test programs in half the time
  minisign  # the update signature tests cross-check with the reference tool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
