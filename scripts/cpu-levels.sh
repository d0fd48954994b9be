#!/usr/bin/env bash
# Prints the engine's processor levels this machine runs, as "0-N", found
# from the kernel's feature flags (/proc/cpuinfo) and not from the engine's
# own detection: scripts/test.sh hands it to test_engine as
# KF_REQUIRE_LEVELS, so a level the detection loses fails the run.
# Levels: 0 SSE2, 1 SSSE3, 2 SSE4.2, 3 AVX, 4 AVX2 (with FMA, BMI1, BMI2),
# 5 AVX-512 (F, CD, BW, DQ, VL). The kernel lists avx and avx512* only when
# it enabled their register state.
set -euo pipefail
flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
has() { for f in "$@"; do [[ $flags == *" $f "* ]] || return 1; done; }
level=-1
has sse2 && level=0
[ $level -eq 0 ] && has pni ssse3 && level=1
[ $level -eq 1 ] && has sse4_1 sse4_2 && level=2
[ $level -eq 2 ] && has avx && level=3
[ $level -eq 3 ] && has avx2 fma bmi1 bmi2 && level=4
[ $level -eq 4 ] && has avx512f avx512cd avx512bw avx512dq avx512vl && level=5
if [ $level -lt 0 ]; then echo "cpu-levels: no SSE2 in /proc/cpuinfo" >&2; exit 1; fi
echo "0-$level"
