#!/bin/sh
# Reads the benchmark's corpus, its tilted pages and its 2-D sets (tilted,
# small, in perspective, large QR versions) with two builds of the library and
# lists every difference in any field of any result: value, type, rectangle,
# page, direction and hits, and the order of the results of a file.
#
#   scripts/compare-results.sh [--before LIB] [--after LIB] [--out FOLDER] [KB_BENCH ARGS...]
#   scripts/compare-results.sh --tsv BEFORE.tsv AFTER.tsv
#
# --before names the build to compare with (for instance a worktree of the last
# commit built with the benchmark: git worktree add ../before HEAD, then its
# build-bench); --after defaults to this tree's build-bench/libkavrelbarcode.so. Other arguments
# go to kb_bench (--pages N, --seed N, --every-symbology, --2d-share X, ...). With --tsv two
# library-results.tsv files written earlier are compared. The exit status is 0
# when the results are identical, 1 when they differ, 2 on a failed run.
set -e

# Lists the files whose results differ, with both sides' lines, and a count.
compare() {
    awk -F '\t' '
        FNR == 1 { side = (NR == 1) ? 0 : 1; next }
        {
            if (!($1 in seen)) { seen[$1] = 1; order[n++] = $1 }
            line[side, $1] = line[side, $1] "\n    " $0
        }
        END {
            files = 0
            for (i = 0; i < n; i++) {
                f = order[i]
                if (line[0, f] == line[1, f]) continue
                files++
                printf "%s\n  before:%s\n  after:%s\n", f, \
                    (0, f) in line ? line[0, f] : "\n    (not read)", (1, f) in line ? line[1, f] : "\n    (not read)"
            }
            printf "compare-results: %d files, %d with a difference\n", n, files
            exit files > 0 ? 1 : 0
        }' "$1" "$2"
}

if [ "${1:-}" = "--tsv" ]; then
    [ $# -eq 3 ] || { echo "usage: $0 --tsv BEFORE.tsv AFTER.tsv" >&2; exit 2; }
    compare "$2" "$3"
    exit $?
fi

cd "$(dirname "$0")/.."
before=
after=build-bench/libkavrelbarcode.so
out=bench/out/compare
# The script's own options anywhere among kb_bench's (which take no spaces).
pass=
while [ $# -gt 0 ]; do
    case "$1" in
    --before) before=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) pass="$pass $1"; shift ;;
    esac
done
# shellcheck disable=SC2086
set -- $pass
bench=build-bench/bench/kb_bench
[ -x "$bench" ] || { echo "$0: build kb_bench first (build-bench, target kb_bench)" >&2; exit 2; }
[ -n "$before" ] || { echo "$0: --before LIB is needed" >&2; exit 2; }
for lib in "$before" "$after"; do
    [ -f "$lib" ] || { echo "$0: no library at $lib" >&2; exit 2; }
done
mkdir -p "$out"
# The two builds read one after the other, each in a corpus of its own drawn
# from the same seed, so that one cannot see the other's files.
"$bench" --library-only --lib "$before" --out "$out/before" "$@" > "$out/before-times.md" || exit 2
"$bench" --library-only --lib "$after" --out "$out/after" "$@" > "$out/after-times.md" || exit 2
echo "before ($before):"
cat "$out/before-times.md"
echo "after ($after):"
cat "$out/after-times.md"
set +e
compare "$out/before/library-results.tsv" "$out/after/library-results.tsv" > "$out/differences.txt"
status=$?
head -n 200 "$out/differences.txt"
exit $status
