#!/usr/bin/env bash
# Builds the game (Release) and starts it with the arguments given, e.g. tools/run.sh --world demo
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
tools/bootstrap.sh
build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORVALE_TESTS=OFF -DQORVALE_BENCH=OFF >/dev/null
# The game and the offline Build API: what `cmake --install "$build"` lays out.
cmake --build "$build" -j "$(nproc)" --target qorvale qorvale-buildapi
exec "$build/qorvale" "$@"
