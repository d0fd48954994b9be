#!/usr/bin/env bash
# Set up, configure, build and run every test: the plain release build (GCC,
# benches included), the same suite built with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, and a short run of every fuzz target
# (scripts/fuzz.sh), whose programs come from that same sanitizer build.
# KF_CONFIGS picks configurations (default "plain sanitize fuzz").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
CONFIGS=${KF_CONFIGS:-plain sanitize fuzz}
source scripts/sanitize-options.sh

# test_engine fails when a level this machine runs was skipped or never ran
# (the emulated-processor runs require their own model's levels instead).
levels=$(bash scripts/cpu-levels.sh)
export KF_REQUIRE_LEVELS=${KF_REQUIRE_LEVELS:-$levels}
names=(SSE2 SSSE3 SSE4.2 AVX AVX2 AVX-512)
top=${levels#0-}
lacks=""
if [ "$top" -lt 5 ]; then lacks=" (no ${names[top + 1]} here: levels $((top + 1))-5 are skipped)"; fi
echo "== processor levels (from /proc/cpuinfo): $levels, up to ${names[top]}$lacks;" \
     "required of test_engine: $KF_REQUIRE_LEVELS" >&2

run_suite() {  # build directory, extra configure options...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKF_WERROR=ON "$@"
  cmake --build "$dir" -j "$JOBS"
  local rc=0
  (cd "$dir" && ctest --output-on-failure -j "$JOBS" --timeout 900) || rc=$?
  # The levels each engine test run exercised and skipped, for the log.
  grep -h "^engine level" "$dir/Testing/Temporary/LastTest.log" >&2 || true
  return $rc
}

for config in $CONFIGS; do
  echo "== configuration: $config" >&2
  case $config in
    plain) run_suite "$BUILD_DIR" ;;
    sanitize)
      # Any finding ends the test with a report; leaks are findings too.
      # The build holds the fuzz targets as well (scripts/sanitize-options.sh).
      ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1} \
      UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
        run_suite "$BUILD_DIR-sanitize" "${KF_SANITIZE_OPTIONS[@]}" ;;
    fuzz) FUZZ_BUILD_DIR="$BUILD_DIR-sanitize" JOBS=$JOBS bash scripts/fuzz.sh ;;
    *) echo "unknown configuration $config" >&2; exit 2 ;;
  esac
done
