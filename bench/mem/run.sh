#!/usr/bin/env bash
# quintora-mem against a plain SSE2 loop of the same work, alternating in one run
# so that both see the same machine load. Prints each round, the median MB/s of
# each side and the ratio quintora-mem / SSE2 of the medians.
#
#   bench/mem/run.sh [ROUNDS] [BUILD_DIR]      (defaults: 5, build)
#
# Other programs using the memory move both figures a lot; compare ratios from
# one run, not MB/s across runs. On an AMD Zen 4 guest the ratio came out near
# 0.85: the SSE2 loop given the same prefetches keeps 0.96 to 1.0 of its speed,
# while the MMX loop without them is no faster than the kernel, so the gap comes
# from the 64-bit width of the instructions the kernel is defined by.
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
build=${2:-build}
mem="$build/bin/quintora-mem"
verify="$build/bin/quintora"
baseline="$build/bench/mem-sse2-baseline"
for f in "$mem" "$verify" "$baseline"; do
    [[ -x $f ]] || { echo "missing $f: build first (make build)" >&2; exit 1; }
done

checksum=bench-mem-$RANDOM$RANDOM
mem_scores=()
sse_scores=()
for ((i = 1; i <= rounds; i++)); do
    line=$("$mem" "$checksum")
    m=$("$verify" verify --module mem --checksum "$checksum" "$line")
    s=$("$baseline")
    mem_scores+=("$m")
    sse_scores+=("$s")
    printf 'round %d: quintora-mem %s MB/s, sse2 %s MB/s\n' "$i" "$m" "$s"
done

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
m=$(median "${mem_scores[@]}")
s=$(median "${sse_scores[@]}")
awk -v m="$m" -v s="$s" 'BEGIN {printf "median: quintora-mem %s MB/s, sse2 %s MB/s, ratio %.3f\n", m, s, m / s}'
