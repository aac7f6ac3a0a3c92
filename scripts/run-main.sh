#!/bin/sh
# Installs what is missing, builds the library and the example program optimised
# (nothing else: no tests, no other programs) and runs the main job: the example
# program scans samples/sample.tif, or the files given as arguments.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)" --target kb_scan_files
# Reads the committed sample TIFF (or the files given) and prints every barcode;
# the sample is named as from the top of the repository.
if [ "$#" -eq 0 ]; then set -- samples/sample.tif; fi
./build/kb_scan_files "$@"
