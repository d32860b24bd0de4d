#!/bin/sh
# Mutation run of the image decoders under AddressSanitizer and UBSan, by hand or nightly (not in CI):
#   tests/imageio/mutate/run.sh [BUILD_DIR] [CASES] [SEED]
# A sanitizer report stops the run; the case that caused it is left as mutate-current.bin in BUILD_DIR.
set -eu
build=${1:-build}
cases=${2:-5000}
seed=${3:-1}
cmake --build "$build" --target imageio_mutate -j3
here=$(cd "$(dirname "$0")" && pwd)
cd "$build"
LSAN_OPTIONS=suppressions=$here/../asan/lsan.supp QT_QPA_PLATFORM=offscreen ./tests/imageio_mutate "$cases" "$seed" "$PWD"
