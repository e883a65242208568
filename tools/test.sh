#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the whole test suite.
#   tools/test.sh [--sanitize=thread]
# --sanitize=thread instead builds a second tree with the thread sanitizer (build/tsan) that
# holds only the tests whose work runs on several threads, and runs those.
# Each stage's wall time is printed when it ends, and all of them again at the end.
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

stage_times=()
started=$SECONDS
# stage NAME COMMAND...: runs the command as one timed stage of the run.
stage() {
  local name="$1" begin=$SECONDS
  shift
  echo "[test.sh] $name ..."
  "$@"
  local took=$((SECONDS - begin))
  stage_times+=("$(printf '%-26s %3d:%02d' "$name" $((took / 60)) $((took % 60)))")
  echo "[test.sh] $name took $((took / 60)) min $((took % 60)) s"
}
quietly() { "$@" >/dev/null; }
summary() {
  local status=$? took=$((SECONDS - started))
  echo "[test.sh] stage times${sanitize:+ (thread sanitizer)}:"
  for line in "${stage_times[@]}"; do echo "[test.sh]   $line"; done
  printf '[test.sh]   %-26s %3d:%02d%s\n' "all" $((took / 60)) $((took % 60)) \
    "$([ "$status" -eq 0 ] || echo "  (failed, status $status)")"
}
trap summary EXIT

stage "packages" tools/bootstrap.sh

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
jobs="$(nproc)"
# Line tables only: backtraces, sanitizer reports and debuggers still name file and line, and
# the compile takes half the time of full debug information, whose variable tracking is most
# of the cost of an optimised build.
flags=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  -DQORVALE_WERROR="$werror")
# The engine's GL tests draw through SDL's offscreen driver on Mesa; no display is needed.
# The window tests (label "window") get a virtual X display of their own below.
export SDL_VIDEODRIVER=offscreen ALSOFT_DRIVERS=null

if [ "$sanitize" = "thread" ]; then
  build="${QORVALE_TSAN_BUILD_DIR:-$root/build/tsan}"
  stage "configure (tsan)" quietly cmake -S "$root" -B "$build" "${flags[@]}" -DQORVALE_SANITIZE=thread
  stage "build (tsan)" cmake --build "$build" -j "$jobs"
  export TSAN_OPTIONS="suppressions=$root/tools/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
  cd "$build"
  # Without address randomisation where the machine allows it: the sanitizer's fixed shadow
  # layout cannot always be had beside a heavily randomised one.
  norandom=()
  setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
  stage "threaded suite (tsan)" "${norandom[@]}" ctest -L threaded --no-tests=error --output-on-failure \
    -j "$jobs" --timeout 900
  exit 0
fi

build="${QORVALE_BUILD_DIR:-$root/build/test}"

# CI also holds every source to the repository's formatting.
if [ "${CI:-}" = "true" ]; then
  stage "formatting" bash -c "git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run -Werror"
fi

stage "configure" quietly cmake -S "$root" -B "$build" "${flags[@]}"
stage "build" cmake --build "$build" -j "$jobs"
cd "$build"
# One test per core: the software rasteriser then draws in each test's own thread, since
# rasteriser threads of its own would only take cores from the other tests.
stage "main suite" env LP_NUM_THREADS=0 ctest --output-on-failure -j "$jobs" --timeout 600 -LE window

# The tests that need a real window run on Xvfb, one at a time (they share its pointer and
# focus). In this run none may skip: a skipped window test would pass unseen.
window_tests() {
  local log="$build/window-tests.log"
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" env -u SDL_VIDEODRIVER \
    ctest -L window --no-tests=error --output-on-failure --timeout 300 | tee "$log"
  if grep -q "(Skipped)" "$log"; then
    echo "tools/test.sh: window tests were skipped on the virtual display" >&2
    return 1
  fi
}
stage "window tests" window_tests
