#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
tools/bootstrap.sh

build="${QORVALE_BUILD_DIR:-$root/build/test}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs="$(nproc)"

# CI also holds every source to the repository's formatting.
if [ "${CI:-}" = "true" ]; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORVALE_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$jobs"
# The engine's GL tests draw through SDL's offscreen driver on Mesa; no display is needed.
export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600
