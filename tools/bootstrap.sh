#!/usr/bin/env bash
# Installs the Debian packages the project builds, runs and tests with.
# Idempotent: asks dpkg first and touches apt only when something is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config
  libsdl2-dev libepoxy-dev libglm-dev libstb-dev libfreetype-dev
  libtinygltf-dev libopenal-dev libsndfile1-dev libvorbis-dev libogg-dev libkissfft-dev
  zlib1g-dev libzip-dev nlohmann-json3-dev libcli11-dev libcpp-httplib-dev libbrotli-dev
  libfmt-dev libpcg-cpp-dev libssl-dev libbackward-cpp-dev libdw-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libgl1-mesa-dri libegl-mesa0 libgl-dev libegl-dev
  ffmpeg xvfb clang-format
  xdotool xclip libx11-dev curl git python3
  libpulse-dev pulseaudio pulseaudio-utils
)

# One question to the package database for the whole list; a package it has never heard of
# is simply absent from the answer, and counts as missing like one that is not installed.
declare -A installed=()
while read -r name status; do
  [ "$status" = "installed" ] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "[bootstrap] installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
