#!/usr/bin/env bash
# How well the medians of a default `quintora run` repeat: N runs back to back,
# then for each metric the spread of the N medians beside the CV within each
# run, whether each median lies inside the other runs' reported intervals
# (min-max for results that carry none), and the wall time of every run.
#
#   bench/host/repeat.sh [-n N] [-b BUILD_DIR] [-c OTHER_BUILD_DIR] [-o LIST] [-k DIR] [-- RUN OPTIONS]
#
# -n runs (default 3), -b the build to time (default build), -c a second build
# whose runs alternate with the first's (each build's table is printed), -o the
# --only list (default: every measurement), -k a folder to keep each run's JSON
# in. Results are not saved in a store; the disk measurement writes under a
# temporary folder here, removed afterwards.
set -euo pipefail
n=3 builds=(build) only= keep=
while getopts n:b:c:o:k: opt; do
    case $opt in
    n) n=$OPTARG ;;
    b) builds[0]=$OPTARG ;;
    c) builds+=("$OPTARG") ;;
    o) only=$OPTARG ;;
    k) keep=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[[ ${1:-} == -- ]] && shift
for b in "${builds[@]}"; do
    [[ -x $b/bin/quintora ]] || { echo "missing $b/bin/quintora: build first (make build)" >&2; exit 1; }
done

scratch=$(mktemp -d "$PWD/.repeat-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/disk" "$scratch/data"
args=(run --no-save --progress never --disk-path "$scratch/disk" --json -)
[[ -n $only ]] && args+=(--only "$only")

for ((i = 1; i <= n; i++)); do
    for ((b = 0; b < ${#builds[@]}; b++)); do
        out="$scratch/build$b"
        mkdir -p "$out"
        load=$(cut -d' ' -f1-3 /proc/loadavg)
        start=$(date +%s.%N)
        XDG_DATA_HOME="$scratch/data" "${builds[b]}/bin/quintora" "${args[@]}" "$@" \
            >"$out/run$i.json" 2>"$out/run$i.err" || true
        end=$(date +%s.%N)
        echo "$start $end $load" >"$out/run$i.time"
        echo "${builds[b]} run $i: $(awk '{printf "%.0f s", $2 - $1}' "$out/run$i.time"), load before $load" >&2
        [[ -n $keep ]] && mkdir -p "$keep/build$b" && cp "$out/run$i.json" "$out/run$i.time" "$keep/build$b/"
    done
done

for ((b = 0; b < ${#builds[@]}; b++)); do
    ((${#builds[@]} > 1)) && echo "== ${builds[b]}"
    python3 - "$scratch/build$b" "$n" <<'PY'
import json, statistics as st, sys
scratch, n = sys.argv[1], int(sys.argv[2])
docs, walls = [], []
for i in range(1, n + 1):
    start, end, *load = open(f"{scratch}/run{i}.time").read().split()
    walls.append((float(end) - float(start), " ".join(load)))
    try:
        docs.append(json.load(open(f"{scratch}/run{i}.json")))
    except ValueError:
        print(f"run {i} printed no result:", open(f"{scratch}/run{i}.err").read()[-400:])
        docs.append(None)
rows = {}
for doc in filter(None, docs):
    for m in doc["measurements"]:
        for metric in m["metrics"]:
            s = metric["summary"]
            if s.get("median") is None:
                continue
            key = f'{m["name"]} {metric["name"]}' if len(m["metrics"]) > 1 else m["name"]
            rows.setdefault(key, []).append(s)
print(f"{'measurement':18} {'medians spread':>14} {'CV within runs':>22} {'runs':>10} {'within interval':>16}")
for key, sums in rows.items():
    medians = [s["median"] for s in sums]
    mean = st.mean(medians)
    spread = 100 * (max(medians) - min(medians)) / mean if mean else 0
    cvs = "/".join(f'{s["cv_percent"] or 0:.1f}' for s in sums)
    counts = "/".join(str(s["runs"]) for s in sums)
    ivs = [s.get("interval") or {"low": s["min"], "high": s["max"]} for s in sums]
    pairs = [(a, b) for a in range(len(sums)) for b in range(len(sums)) if a != b]
    ok = sum(ivs[b]["low"] <= medians[a] <= ivs[b]["high"] for a, b in pairs)
    inside = f"{ok} of {len(pairs)}"
    print(f"{key:18} {spread:13.1f} % {cvs + ' %':>22} {counts:>10} {inside:>16}")
for i, (wall, load) in enumerate(walls, 1):
    print(f"run {i}: wall {wall:6.1f} s, load before {load}")
PY
done
