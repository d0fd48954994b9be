#!/usr/bin/env bash
# Soak test of the plug-in (not part of scripts/test.sh): builds the release
# tree and runs kinefold-soak on the example animation, SOAK_OPS random
# reads, seeks, skips, reopenings and new sources (default 100000) with seed
# SOAK_SEED (default 1). It fails on any failed call, any picture that
# differs from a straight read, and any growth of the heap in use between
# checkpoints taken with no source alive. glibc's per-thread cache keeps
# freed blocks counted as in use, so it is switched off for an exact count.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
JOBS=${JOBS:-$(nproc)}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target kinefold-soak
GLIBC_TUNABLES=glibc.malloc.tcache_count=0 \
  "$BUILD_DIR"/host/kinefold-soak examples/animation.json --ops "${SOAK_OPS:-100000}" \
  --seed "${SOAK_SEED:-1}" --checkpoint 5000 --tolerance 0 "$@"
