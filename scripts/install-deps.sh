#!/bin/sh
# Installs every Debian package that the build, the tests and the benchmark need.
# Safe to run again: when everything is present it changes nothing.
set -eu

PACKAGES="
build-essential cmake pkg-config python3
libtiff-dev libjpeg62-turbo-dev libpng-dev zlib1g-dev libgif-dev
libboost-regex-dev openjdk-17-jdk-headless
libmupdf-dev libgumbo-dev libjbig2dec0-dev libopenjp2-7-dev libmujs-dev
libfreetype-dev libbrotli-dev libharfbuzz-dev
libzint-dev libgtest-dev libgmock-dev libbenchmark-dev
libzxing-dev libzbar-dev
qpdf libtiff-tools libexpat1-dev
clang libclang-rt-14-dev llvm
"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -z "$missing" ]; then
    echo "install-deps: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "install-deps: installing$missing"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends $missing
