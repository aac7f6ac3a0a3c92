#!/bin/sh
# Builds the libFuzzer targets with clang (a tree of its own, build-fuzz), writes
# their seed corpora, and runs every target for SECONDS each.
#
#   scripts/fuzz.sh SECONDS [TARGET...]     (targets: tiff bmp jpeg png gif pdf
#                                            settings batch scan runs; default all)
#
# What a run keeps lives outside the clone, under $KB_FUZZ_DIR (default
# ~/.cache/kavrel-fuzz): corpus/TARGET (the inputs that reached new code, fed back
# to the next run beside the seeds), findings/TARGET (crash-, leak-, timeout- and
# oom- files: each one an input to turn into a regression test) and
# logs/TARGET.log. KB_FUZZ_PARALLEL targets run at once (default 1), each on one
# core. Exit status 1 when a target found something.
set -eu
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
    echo "usage: $0 SECONDS [TARGET...]" >&2
    exit 2
fi
seconds="$1"
shift
targets="${*:-tiff bmp jpeg png gif pdf settings batch scan runs}"
out="${KB_FUZZ_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/kavrel-fuzz}"
parallel="${KB_FUZZ_PARALLEL:-1}"
jobs="${KB_FUZZ_BUILD_JOBS:-$(nproc)}"
# KB_FUZZ_RUNS=N also stops a target after N inputs.
runs="${KB_FUZZ_RUNS:+-runs=$KB_FUZZ_RUNS}"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKB_FUZZ=ON \
    -DKB_BUILD_TESTS=OFF -DKB_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j"$jobs" --target fuzz_all
bin="$(pwd)/build-fuzz/fuzz"
mkdir -p "$out/corpus" "$out/findings" "$out/logs"

dict_of() {
    case "$1" in
        tiff) echo "-dict=$(pwd)/fuzz/dict/tiff.dict" ;;
        pdf) echo "-dict=$(pwd)/fuzz/dict/pdf.dict" ;;
        settings | batch) echo "-dict=$(pwd)/fuzz/dict/xml.dict" ;;
    esac
}

run_one() {
    t="$1"
    mkdir -p "$out/corpus/$t" "$out/findings/$t"
    # A finding stops the target; the next run goes on from the corpus.
    if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$bin/fuzz_$t" $(dict_of "$t") -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
 -print_final_stats=1 $runs -artifact_prefix="$out/findings/$t/" \
        "$out/corpus/$t" "$bin/seeds/$t" >"$out/logs/$t.log" 2>&1; then
        echo "fuzz_$t: $(grep -E '^#[0-9]+.*(DONE|pulse)' "$out/logs/$t.log" | tail -1)"
    else
        echo "fuzz_$t: FOUND SOMETHING, see $out/logs/$t.log and $out/findings/$t/" >&2
        grep -E 'ERROR|SUMMARY|Test unit written' "$out/logs/$t.log" | head -5 >&2
        return 1
    fi
}

status=0
running=0
pids=""
for t in $targets; do
    if [ ! -x "$bin/fuzz_$t" ]; then
        echo "no target $t" >&2
        exit 2
    fi
    run_one "$t" &
    pids="$pids $!"
    running=$((running + 1))
    if [ "$running" -ge "$parallel" ]; then
        for p in $pids; do wait "$p" || status=1; done
        pids=""
        running=0
    fi
done
for p in $pids; do wait "$p" || status=1; done
exit "$status"
