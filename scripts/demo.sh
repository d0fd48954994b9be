#!/usr/bin/env bash
# Set up, build and render the bundled example animation into out/
# (frame-000000.png, ...). Extra arguments go to kinefold-render.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
BUILD_DIR=${BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" -j "$(nproc)" --target kinefold-render
mkdir -p out
"$BUILD_DIR"/host/kinefold-render examples/animation.json -o out "$@"
echo "demo: frames written to out/" >&2
