# Sourced by scripts/test.sh and scripts/fuzz.sh: the configure options of
# the one clang build with AddressSanitizer and UndefinedBehaviorSanitizer
# that serves both the sanitizer suite and the fuzz targets. Its libraries
# also carry libFuzzer's coverage hooks; the test programs link without
# libFuzzer, the fuzz targets with it.
# shellcheck disable=SC2034
KF_SANITIZE_OPTIONS=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
                     -DKF_SANITIZE=ON -DFUZZ=ON -DKF_BENCH=OFF)
