#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
#   tools/test.sh [--sanitize=thread]
# --sanitize=thread instead builds a second tree with the thread sanitizer (build/tsan) whose
# test programs hold only the tests that run work on several threads, and runs those.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

sanitize=""
for arg in "$@"; do
  case "$arg" in
    --sanitize=thread) sanitize=thread ;;
    *)
      echo "usage: tools/test.sh [--sanitize=thread]" >&2
      exit 2
      ;;
  esac
done

tools/bootstrap.sh

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs="$(nproc)"
# The engine's GL tests draw through SDL's offscreen driver on Mesa; no display is needed.
# The window tests (label "window") get a virtual X display of their own below.
export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null

if [ "$sanitize" = "thread" ]; then
  build="${QORVALE_TSAN_BUILD_DIR:-$root/build/tsan}"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORVALE_WERROR="$werror" \
    -DQORVALE_SANITIZE=thread -DQORVALE_BENCH=OFF >/dev/null
  # Only the programs that hold threaded tests.
  cmake --build "$build" -j "$jobs" --target test_engine test_headless test_game
  export TSAN_OPTIONS="suppressions=$root/tools/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
  cd "$build"
  # Without address randomisation where the machine allows it: the sanitizer's fixed shadow
  # layout cannot always be had beside a heavily randomised one.
  norandom=()
  setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
  exec "${norandom[@]}" ctest -L threaded --no-tests=error --output-on-failure -j "$jobs" --timeout 900
fi

build="${QORVALE_BUILD_DIR:-$root/build/test}"

# CI also holds every source to the repository's formatting.
if [ "${CI:-}" = "true" ]; then
  git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQORVALE_WERROR="$werror" >/dev/null
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" --timeout 600 -LE window

# The tests that need a real window run on Xvfb, one at a time (they share its pointer and
# focus). In this run none may skip: a skipped window test would pass unseen.
log="$build/window-tests.log"
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" env -u SDL_VIDEODRIVER \
  ctest -L window --no-tests=error --output-on-failure --timeout 300 | tee "$log"
if grep -q "(Skipped)" "$log"; then
  echo "tools/test.sh: window tests were skipped on the virtual display" >&2
  exit 1
fi
