#!/bin/sh
# Installs what is missing, then builds twice (optimised, and with AddressSanitizer
# plus UndefinedBehaviorSanitizer) and runs every test in both builds; after the
# optimised build, the installed package is checked (a library-only build installed
# into a temporary prefix, a C program built against it with pkg-config and with
# find_package, and from the sources with add_subdirectory); last, a ThreadSanitizer
# build of the tests runs the threaded ones (names "Threaded..."); and then every
# fuzz target runs briefly on its seeds and what earlier runs found.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
jobs="$(nproc)"

# The benchmark is built too (so that it keeps compiling), never run here.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKB_BUILD_BENCH=ON
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

./tests/install/check-install.sh

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_SANITIZE=ON
cmake --build build-asan -j"$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j"$jobs")

# Only the test program is built with ThreadSanitizer, and only the tests whose names
# begin with "Threaded" run there: those that drive scans from several threads.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_TSAN=ON
cmake --build build-tsan -j"$jobs" --target kb_tests
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --output-on-failure -j"$jobs" -R '^Threaded')

# Every fuzz target for 20 s, three at a time (scripts/fuzz.sh; a finding fails the stage).
KB_FUZZ_PARALLEL=3 ./scripts/fuzz.sh 20
