#!/bin/sh
# Installs what is missing, builds the library optimised and runs the split job:
# the split example separates samples/batch.tif (or the files given) into one
# TIFF file per document, named by its number and the barcode on its first page
# (pages before the first barcode page form a document with the number alone),
# in build/split-out/, and lists the file every input page went to.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
if [ "$#" -eq 0 ]; then set -- samples/batch.tif; fi
./build/kb_split_files --mode 0 --pattern 'build/split-out/%d_%s.tif' "$@"
