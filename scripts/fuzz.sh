#!/usr/bin/env bash
# Build the libFuzzer targets (clang, AddressSanitizer, UndefinedBehavior-
# Sanitizer: the sanitizer suite's build, scripts/sanitize-options.sh) and
# run each one, JOBS at a time, first replaying its committed corpus
# fuzz/corpus/NAME (seeds and the inputs of past findings). Any crash, leak,
# timeout or out-of-memory fails the run; the input that caused it is kept in
# the printed folder.
# By default each target runs a fixed number of inputs (about 30 seconds'
# worth, table below) from a fixed seed, so a run's length does not hang on
# the machine's speed. (The inputs drawn still vary a little: paths chosen by
# buffer alignment and worker threads change the coverage that guides them.)
#   FUZZ_TARGETS="fuzz_resize fuzz_psd"  only these targets
#   FUZZ_SECONDS=600                     run for a time instead of a count
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${FUZZ_BUILD_DIR:-build-sanitize}
SECONDS_EACH=${FUZZ_SECONDS:-}
declare -A RUNS=(
  [fuzz_codec]=4000 [fuzz_decode]=9000 [fuzz_description]=50000
  [fuzz_metafile]=140000 [fuzz_misc]=700000 [fuzz_psd]=14000 [fuzz_raw]=30000
  [fuzz_remap]=100000 [fuzz_resize]=14000 [fuzz_vecmath]=700000
  [fuzz_warp]=20000 [fuzz_warp_table]=350000)
JOBS=${JOBS:-$(nproc)}
TARGETS=${FUZZ_TARGETS:-$(cd fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')}

source scripts/sanitize-options.sh
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKF_WERROR=ON \
  "${KF_SANITIZE_OPTIONS[@]}" >/dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$JOBS" --target $TARGETS

# A fixed seed starts every run alike: FUZZ_SEED=0 lets libFuzzer pick one,
# as longer local hunts should.
SEED=${FUZZ_SEED:-1}

work=$(mktemp -d "${TMPDIR:-/tmp}/kf-fuzz.XXXXXX")

# One target's run; its outcome goes to $work/NAME/outcome ("ok" or
# "finding") and its one-line summary to standard output.
run_target() {
  local t=$1
  mkdir -p "$work/$t/new" "fuzz/corpus/$t"
  local corpora=("$PWD/fuzz/corpus/$t")
  # The decoders also start from the codec tests' corpus of tricky pictures.
  [ "$t" = fuzz_decode ] && corpora+=("$PWD/tests/codec/corpus" "$PWD/fuzz/corpus/fuzz_psd")
  # ... and from the pictures everyday writers produce.
  [ "$t" = fuzz_decode ] && corpora+=("$PWD/tests/codec/interop/files")
  [ "$t" = fuzz_metafile ] && corpora+=("$PWD/tests/codec/metafile_seeds")
  local log="$work/$t/log"
  local bin budget
  bin="$(cd "$BUILD_DIR" && pwd)/fuzz/$t"
  if [ -n "$SECONDS_EACH" ]; then
    budget=(-max_total_time="$SECONDS_EACH")
  else
    # The time cap only guards a much slower machine.
    budget=(-runs="${RUNS[$t]:-20000}" -max_total_time=240)
  fi
  local started=$SECONDS
  if (cd "$work/$t" && "$bin" "${budget[@]}" -seed="$SEED" \
        -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 -artifact_prefix="$work/$t/" \
        "$work/$t/new" "${corpora[@]}") >"$log" 2>&1; then
    echo ok >"$work/$t/outcome"
    echo "$t: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs," \
         "$(grep -o 'cov: [0-9]*' "$log" | tail -1), no finding ($((SECONDS - started)) s)"
  else
    echo finding >"$work/$t/outcome"
    echo "$t: FINDING ($((SECONDS - started)) s)"
  fi
}

# Independent targets run side by side, each with its own count and seed.
running=0
for t in $TARGETS; do
  if [ "$running" -ge "$JOBS" ]; then wait -n || true; running=$((running - 1)); fi
  run_target "$t" &
  running=$((running + 1))
done
wait

failed=0
for t in $TARGETS; do
  [ "$(cat "$work/$t/outcome" 2>/dev/null)" = ok ] && continue
  log="$work/$t/log"
  echo "$t: FINDING (log and input in $work/$t)" >&2
  grep -A30 -m1 -E '^==[0-9]+==ERROR|runtime error|deadly signal|ALARM|out-of-memory' "$log" >&2 || tail -40 "$log" >&2
  failed=1
done
[ $failed -eq 0 ] && rm -rf "$work"
exit $failed
