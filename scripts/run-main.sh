#!/bin/sh
# Installs what is missing, builds the library optimised and runs the main job.
set -eu
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
./build/kb_list_properties
