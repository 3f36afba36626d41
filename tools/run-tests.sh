#!/usr/bin/env bash
# Installs what is missing, builds Quillet with its tests and runs them: the ordinary build (its
# tests build the page with emscripten and try it in headless chromium, tests/web), then
# the loader's tests under valgrind, the Debian packages, the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, then a bounded fuzzing run of the loader and the
# operations.
#   QUILLET_QUICK=1   only the ordinary build, its tests and the Debian packages
#   QUILLET_TEST_DEB=1   also install the packages in a fresh Debian root (tools/test-deb.sh)
#   QUILLET_FUZZ_SECONDS=N   how long to fuzz (default 60)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/install-deps.sh"
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

echo "== ordinary build and tests"
# Every option this script relies on is set here: a folder configured otherwise is put right.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DQUILLET_BUILD_TESTS=ON -DQUILLET_BUILD_BENCH=ON -DQUILLET_SANITIZE=OFF -DQUILLET_FUZZ=OFF \
    -DQUILLET_BUILD_PYTHON=ON -DPython3_EXECUTABLE=/usr/bin/python3
cmake --build "$root/build" -j "$jobs"
ctest --test-dir "$root/build" --output-on-failure --no-tests=error -j "$jobs"

echo "== Debian packages"
rm -rf "$root/build/packages"
cpack --config "$root/build/CPackConfig.cmake" -G DEB -B "$root/build/packages"
if [ "${QUILLET_TEST_DEB:-0}" = 1 ]; then
    bash "$root/tools/test-deb.sh" "$root/build/packages"
fi

[ "${QUILLET_QUICK:-0}" = 1 ] && exit 0

echo "== the loader's tests under valgrind memcheck (every decoded byte defined)"
# The ordinary build's test binary, on every file of the test data: any read of memory that no
# decoder wrote (and any invalid access) is an error, and one error fails the stage.
loader_tests='Files/DecodedBaseline.*:DecodedBaselineTable.*:Formats/CutOff.*:Files/HostileLoad.*'
loader_tests+=':Formats/LoadDepth.*:Tags/ExifOrientation.*:Tags/CorpusOrientation.*:Load.*'
loader_tests+=':LoadFromMemory.*:Formats/ExactRoundTrip.*'
valgrind --error-exitcode=1 --leak-check=no --suppressions="$root/tools/valgrind.supp" -q \
    "$root/build/tests/platform/test_platform" --gtest_filter="$loader_tests"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILLET_BUILD_TESTS=ON -DQUILLET_SANITIZE=ON -DQUILLET_BUILD_BENCH=OFF -DQUILLET_FUZZ=OFF \
    -DQUILLET_BUILD_PYTHON=OFF
cmake --build "$root/build-asan" -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp:print_suppressions=0"
ctest --test-dir "$root/build-asan" --output-on-failure --no-tests=error -j "$jobs" --timeout 600

if [ -f "$root/tests/fuzz/CMakeLists.txt" ]; then
    echo "== fuzzing the loader and the operations"
    CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_FUZZ=ON -DQUILLET_SANITIZE=OFF \
        -DQUILLET_BUILD_TESTS=OFF -DQUILLET_BUILD_BENCH=OFF -DQUILLET_BUILD_PYTHON=OFF
    cmake --build "$root/build-fuzz" -j "$jobs" --target fuzz_load
    bash "$root/tests/fuzz/run-fuzz.sh" "$root/build-fuzz/tests/fuzz/fuzz_load" \
        "${QUILLET_FUZZ_SECONDS:-60}"
fi
echo "== all tests passed"
