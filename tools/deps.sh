#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail
packages=(build-essential cmake pkg-config g++ libsdl2-dev zlib1g-dev libssl-dev openssl
          libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
          libcurl4-openssl-dev python3
          libmpg123-dev ffmpeg
          libavformat-dev libavcodec-dev libswresample-dev libswscale-dev libavutil-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
