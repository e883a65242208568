#!/usr/bin/env bash
# Stages an installed copy of the game into DIR: Release builds of qorvale and qorvale-buildapi,
# assets/, the render package's data, the traffic district and saves/ with the five showcase
# worlds rebuilt from their recipes (the recipes themselves stay in the source tree).
#   tools/package.sh DIR        (JOBS=n sets the build's parallelism, 3 by default)
# QORVALE_PACKAGE_BUILD names the build folder (build/release by default); with
# QORVALE_PACKAGE_PREBUILT=1 that folder is taken as already configured and built, and only the
# install, the rebuild of the worlds and the trimming of their undo jobs run.
set -euo pipefail

dir=${1:?usage: tools/package.sh DIR}
src=$(cd "$(dirname "$0")/.." && pwd)
build=${QORVALE_PACKAGE_BUILD:-$src/build/release}

if [ -e "$dir" ] && [ -n "$(ls -A "$dir" 2>/dev/null)" ]; then
  echo "package.sh: $dir is not empty; stage into a new folder" >&2
  exit 1
fi

if [ "${QORVALE_PACKAGE_PREBUILT:-0}" != 1 ]; then
  launcher=()
  if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVALE_TESTS=OFF -DQORVALE_BENCH=OFF "${launcher[@]}" >/dev/null
  cmake --build "$build" -j"${JOBS:-3}" --target qorvale qorvale-buildapi qorvale-showcasegen
fi
for program in qorvale qorvale-buildapi qorvale-showcasegen; do
  if [ ! -x "$build/$program" ]; then
    echo "package.sh: $build/$program is missing; build it first" >&2
    exit 1
  fi
done
cmake --install "$build" --prefix "$dir" >/dev/null
"$build/qorvale-showcasegen" --rebuild "$dir/saves"
# The factory's undo jobs would let a player undo the showcase itself; the copy ships without.
for world in "$dir"/saves/*/; do rm -rf "$world/undo"; done
echo "package.sh: staged $(du -sh "$dir" | cut -f1) in $dir"
