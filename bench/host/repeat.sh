#!/usr/bin/env bash
# How well the medians of a default `quintora run` repeat: N runs back to back,
# then for each metric the spread of the N medians beside the CV within each
# run, whether each median lies inside the other runs' reported intervals
# (min-max for results that carry none), how many medians rested on busy runs,
# and the wall time of every run. Beside each run, peer tools take the same
# work three times, interleaved (sysbench cpu for the integer and
# floating-point tests, openssl speed md5 for MD5, the argon2 tool for Argon2,
# build/bench/triad for memory): their spread of medians, their CV, and how
# their medians move with quintora's (Pearson r) tell whether a drift is the
# machine's or quintora's.
#
#   bench/host/repeat.sh [-n N] [-b BUILD_DIR] [-c OTHER_BUILD_DIR] [-o LIST] [-k DIR] [-P] [-- RUN OPTIONS]
#
# -n runs (default 3), -b the build to time (default build), -c a second build
# whose runs alternate with the first's (each build's table is printed), -o the
# --only list (default: every measurement), -k a folder to keep each run's JSON
# in, -P no peer tools. Results are not saved in a store; the disk measurement
# writes under a temporary folder here, removed afterwards. The peers are
# Debian's sysbench, openssl and argon2 (scripts/packages.txt) and the triad of
# the first build.
set -euo pipefail
n=3 builds=(build) only= keep= peers=1
while getopts n:b:c:o:k:P opt; do
    case $opt in
    n) n=$OPTARG ;;
    b) builds[0]=$OPTARG ;;
    c) builds+=("$OPTARG") ;;
    o) only=$OPTARG ;;
    k) keep=$OPTARG ;;
    P) peers= ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
[[ ${1:-} == -- ]] && shift
for b in "${builds[@]}"; do
    [[ -x $b/bin/quintora ]] || { echo "missing $b/bin/quintora: build first (make build)" >&2; exit 1; }
done
triad=${builds[0]}/bench/triad
if [[ -n $peers ]]; then
    for tool in sysbench openssl argon2 "$triad"; do
        command -v "$tool" >/dev/null || { echo "missing $tool: bash scripts/install-deps.sh, make build; or -P" >&2; exit 1; }
    done
fi

scratch=$(mktemp -d "$PWD/.repeat-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/disk" "$scratch/data"
args=(run --no-save --progress never --disk-path "$scratch/disk" --json -)
[[ -n $only ]] && args+=(--only "$only")
threads=$(nproc)

# One run of a peer: its figure on standard output (higher is better but for
# argon2's seconds).
peer() {
    case $1 in
    sysbench) sysbench cpu --threads="$threads" --time=5 run | awk '/events per second/ {print $4}' ;;
    md5) openssl speed -mr -seconds 3 -multi "$threads" md5 2>/dev/null | awk -F: '/^\+F:/ {print $NF}' ;;
    argon2) echo -n quintora-bench | argon2 quintora-salt -id -t 3 -m 16 -p "$threads" | awk '/seconds/ {print $1}' ;;
    triad) "$triad" "$threads" | awk '{print $2}' ;;
    esac
}
peerNames=(sysbench md5 argon2 triad)

# Three rounds of every peer, the order shuffled per round, as the modules' runs.
peerRuns() {
    local out=$1 round name
    for round in 1 2 3; do
        for name in $(printf '%s\n' "${peerNames[@]}" | shuf); do
            echo "$name $(peer "$name")" >>"$out"
        done
    done
}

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
        [[ -n $peers ]] && peerRuns "$out/peers$i.txt"
        [[ -n $keep ]] && mkdir -p "$keep/build$b" && cp "$out/run$i.json" "$out/run$i.time" "$keep/build$b/"
    done
done

for ((b = 0; b < ${#builds[@]}; b++)); do
    ((${#builds[@]} > 1)) && echo "== ${builds[b]}"
    python3 - "$scratch/build$b" "$n" <<'PY'
import json, os, statistics as st, sys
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

def cv(values):
    return 100 * st.stdev(values) / st.mean(values) if len(values) > 1 and st.mean(values) else 0

def spread(medians):
    mean = st.mean(medians)
    return 100 * (max(medians) - min(medians)) / mean if mean else 0

def pearson(xs, ys):
    if len(xs) < 3 or st.pstdev(xs) == 0 or st.pstdev(ys) == 0:
        return None
    mx, my = st.mean(xs), st.mean(ys)
    cov = sum((x - mx) * (y - my) for x, y in zip(xs, ys))
    return cov / (len(xs) * st.pstdev(xs) * st.pstdev(ys))

rows, byRun = {}, {}
for i, doc in enumerate(docs):
    if doc is None:
        continue
    for m in doc["measurements"]:
        busy = [r["busy"] for r in m["runs"]]
        for metric in m["metrics"]:
            s = metric["summary"]
            if s.get("median") is None:
                continue
            key = f'{m["name"]} {metric["name"]}' if len(m["metrics"]) > 1 else m["name"]
            # The median rested on busy runs unless it was of quiet ones.
            quiet = m.get("quiet_median") and busy.count(False) >= 3
            rows.setdefault(key, []).append((s, any(busy) and not quiet))
            byRun.setdefault(key, {})[i] = s["median"]
print(f"{'measurement':18} {'medians spread':>14} {'CV within runs':>22} {'runs':>10} {'within interval':>16} {'busy medians':>13}")
for key, cells in rows.items():
    sums = [s for s, _ in cells]
    medians = [s["median"] for s in sums]
    cvs = "/".join(f'{s["cv_percent"] or 0:.1f}' for s in sums)
    counts = "/".join(str(s["runs"]) for s in sums)
    ivs = [s.get("interval") or {"low": s["min"], "high": s["max"]} for s in sums]
    pairs = [(a, b) for a in range(len(sums)) for b in range(len(sums)) if a != b]
    ok = sum(ivs[b]["low"] <= medians[a] <= ivs[b]["high"] for a, b in pairs)
    inside = f"{ok} of {len(pairs)}"
    busy = f"{sum(b for _, b in cells)} of {len(cells)}"
    print(f"{key:18} {spread(medians):13.1f} % {cvs + ' %':>22} {counts:>10} {inside:>16} {busy:>13}")

peers = {}
for i in range(n):
    path = f"{scratch}/peers{i + 1}.txt"
    if not os.path.exists(path):
        continue
    for line in open(path):
        name, *value = line.split()
        if value:
            peers.setdefault(name, {}).setdefault(i, []).append(float(value[0]))
against = {"sysbench": ["cpu.float", "cpu.int"], "md5": ["cpu.md5"], "argon2": ["cpu.argon2"],
           "triad": ["mem"]}
if peers:
    print(f"\n{'peer':18} {'medians spread':>14} {'CV within runs':>22} {'r with quintora':>24}")
for name, runs in peers.items():
    medians = {i: st.median(v) for i, v in runs.items()}
    cvs = "/".join(f"{cv(v):.1f}" for v in runs.values())
    rs = []
    for key in against[name]:
        common = sorted(set(medians) & set(byRun.get(key, {})))
        r = pearson([medians[i] for i in common], [byRun[key][i] for i in common])
        rs.append(f"{key} {'-' if r is None else f'{r:.2f}'}")
    print(f"{name:18} {spread(list(medians.values())):13.1f} % {cvs + ' %':>22} {', '.join(rs):>24}")
for i, (wall, load) in enumerate(walls, 1):
    print(f"run {i}: wall {wall:6.1f} s, load before {load}")
PY
done
