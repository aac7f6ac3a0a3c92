#!/bin/sh
# The library as another project uses it: builds the library alone (with the packages
# that only the tests, benchmark and PDF module need made unfindable), installs it into
# a temporary prefix, then builds tests/install/consumer.c against that prefix twice,
# through pkg-config and through find_package(KavrelBarcode), and once more from the
# sources with add_subdirectory, and runs each program on samples/sample.tif. Run from
# anywhere; needs cmake, a C compiler and pkg-config.
set -eu
cd "$(dirname "$0")/../.."
top="$(pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/kb-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT INT TERM
jobs="$(nproc)"

fail() {
    echo "check-install: $*" >&2
    exit 1
}

# Under add_subdirectory the top of the source tree is the other project's: the project
# names its own files from PROJECT_SOURCE_DIR (CMAKE_SOURCE_DIR serves only to tell
# whether it is the top project).
cmake_files="$(git ls-files -- CMakeLists.txt '*/CMakeLists.txt' '*.cmake' '*.cmake.in' 2>/dev/null ||
    find . -path './build*' -prune -o \( -name CMakeLists.txt -o -name '*.cmake' -o -name '*.cmake.in' \) -print)"
# shellcheck disable=SC2086,SC2016 # one file name a word; the text sought is literal
misuse="$(grep -n 'CMAKE_SOURCE_DIR' $cmake_files /dev/null |
    grep -v 'string(COMPARE EQUAL "${CMAKE_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}"' || true)"
[ -z "$misuse" ] || fail "CMAKE_SOURCE_DIR where PROJECT_SOURCE_DIR is meant:
$misuse"

# The packages only the tests, the benchmark, Java and the PDF module need: a
# library-only build must not look for them.
unneeded="-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_ZXing=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_EXPAT=ON -DCMAKE_DISABLE_FIND_PACKAGE_JNI=ON
    -DCMAKE_DISABLE_FIND_PACKAGE_Java=ON --no-warn-unused-cli"

# shellcheck disable=SC2086 # the options are words
cmake -S . -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DKB_LIBRARY_ONLY=ON $unneeded \
    >"$work/configure.log" || { cat "$work/configure.log"; fail "configure failed"; }
cmake --build "$work/build" -j"$jobs" >"$work/build.log" || { cat "$work/build.log"; fail "build failed"; }
# The prefix is given at install time, as packagers do: nothing may still point at the
# one the build was configured with.
prefix="$work/prefix"
cmake --install "$work/build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

library="$(find "$prefix" -name 'libkavrelbarcode.so' | head -n 1)"
[ -n "$library" ] || fail "no libkavrelbarcode.so under $prefix"
libdir="$(dirname "$library")"
for header in include/kavrelbarcode*.h; do
    [ -f "$prefix/$header" ] || fail "$header is not installed"
done
soname="$(readelf -d "$libdir/libkavrelbarcode.so" | sed -n 's/.*Library soname: \[\(.*\)\].*/\1/p')"
# A versioned SONAME (libkavrelbarcode.so.N), so that a program keeps the ABI it was built with.
case "$soname" in
    libkavrelbarcode.so.[0-9]*) ;;
    *) fail "the library's SONAME is '$soname', not a versioned name" ;;
esac
[ -e "$libdir/$soname" ] || fail "the SONAME link $soname is not installed"

expected="$work/expected.txt"
cat >"$expected" <<'LIST'
1 CODE39 PO 88213
1 CODE39 INVOICE-2026-0042
2 CODE39 SHIPMENT/7731
3 CODE39 ARCHIVE BOX 12
LIST

# Runs a consumer program on the sample and compares what it printed; the program must
# load the library by its SONAME.
check_program() {
    how="$1"
    program="$2"
    needed="$(readelf -d "$program" | sed -n 's/.*Shared library: \[\(libkavrelbarcode[^]]*\)\].*/\1/p')"
    [ "$needed" = "$soname" ] || fail "$how: the program needs '$needed', not the SONAME $soname"
    "$program" "$top/samples/sample.tif" >"$work/$how.txt" || { cat "$work/$how.txt"; fail "$how: the program failed"; }
    diff -u "$expected" "$work/$how.txt" || fail "$how: the program read something else"
    echo "check-install: $how: built and read samples/sample.tif"
}

# pkg-config: the flags a Makefile would use; the run-time path is the caller's choice.
pcdir="$libdir/pkgconfig"
[ -f "$pcdir/kavrelbarcode.pc" ] || fail "kavrelbarcode.pc is not installed in $pcdir"
flags="$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs kavrelbarcode)" || fail "pkg-config does not know kavrelbarcode"
rpath="$(PKG_CONFIG_PATH="$pcdir" pkg-config --variable=libdir kavrelbarcode)"
# shellcheck disable=SC2086 # the flags are words
cc -std=c99 -Wall -Wextra -Werror -pedantic tests/install/consumer.c $flags -Wl,-rpath,"$rpath" \
    -o "$work/consumer-pkg-config" || fail "pkg-config: the program does not build"
check_program pkg-config "$work/consumer-pkg-config"

# find_package from a separate CMake project.
cmake -S tests/install -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" >"$work/consumer.log" ||
    { cat "$work/consumer.log"; fail "find_package: the consumer project does not configure"; }
cmake --build "$work/consumer" >>"$work/consumer.log" || { cat "$work/consumer.log"; fail "find_package: the program does not build"; }
check_program find_package "$work/consumer/kb_install_consumer"

# add_subdirectory from a separate CMake project: the library alone by default, the
# same target name.
# shellcheck disable=SC2086 # the options are words
cmake -S tests/install -B "$work/subdirectory" -DKB_FROM_SOURCE="$top" -DCMAKE_BUILD_TYPE=Release $unneeded \
    >"$work/subdirectory.log" || { cat "$work/subdirectory.log"; fail "add_subdirectory: the project does not configure"; }
cmake --build "$work/subdirectory" -j"$jobs" >>"$work/subdirectory.log" ||
    { cat "$work/subdirectory.log"; fail "add_subdirectory: the program does not build"; }
[ ! -e "$work/subdirectory/kavrelbarcode/tests" ] || fail "add_subdirectory: the tests were configured too"
check_program add_subdirectory "$work/subdirectory/kb_install_consumer"
