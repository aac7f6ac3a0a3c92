#!/bin/sh
# Builds the library and the benchmark, then reads a freshly generated corpus with
# the library and its open-source peers. Arguments go to kb_bench (--quick for a
# few dozen pages; --pages N, --seed N, --threads N, --out FOLDER, --lib PATH to
# read with another build of the library; --conditions N, --conditions-only,
# --split-only, --multipage-only, --pdf-write-only, --speed-only (--speed-pages N),
# --2d-only (--2d-share X) for one part alone).
set -e
cd "$(dirname "$0")/.."
sh scripts/install-deps.sh
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKB_BUILD_BENCH=ON
# --pdf-only: PDF pages beside the same pages as TIFF, on one core (bench/pdf_pages.cpp).
if [ "${1:-}" = "--pdf-only" ]; then
    shift
    cmake --build build-bench -j"$(nproc)" --target kb_pdf_bench
    exec ./build-bench/bench/kb_pdf_bench --out bench/out "$@"
fi
cmake --build build-bench -j"$(nproc)" --target kb_bench kb_microbench
./build-bench/bench/kb_bench --out bench/out "$@"
