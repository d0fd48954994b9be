#!/usr/bin/env bash
# Set up, configure, build and run every test: the plain release build, the
# same suite built with AddressSanitizer and UndefinedBehaviorSanitizer, and
# a short run of every fuzz target (scripts/fuzz.sh).
# KF_CONFIGS picks configurations (default "plain sanitize fuzz").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
CONFIGS=${KF_CONFIGS:-plain sanitize fuzz}

run_suite() {  # build directory, extra configure options...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKF_WERROR=ON "$@"
  cmake --build "$dir" -j "$JOBS"
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 900)
}

for config in $CONFIGS; do
  echo "== configuration: $config" >&2
  case $config in
    plain) run_suite "$BUILD_DIR" ;;
    sanitize)
      # Any finding ends the test with a report; leaks are findings too.
      # Warnings are the plain build's check: with the sanitizers GCC's
      # flow-based warnings (stringop-overflow) report paths that cannot run.
      ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1} \
      UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        run_suite "$BUILD_DIR-sanitize" -DKF_SANITIZE=ON -DKF_BENCH=OFF -DKF_WERROR=OFF ;;
    fuzz) FUZZ_BUILD_DIR="$BUILD_DIR-fuzz" JOBS=$JOBS bash scripts/fuzz.sh ;;
    *) echo "unknown configuration $config" >&2; exit 2 ;;
  esac
done
