#!/usr/bin/env bash
# Whether quintora run disturbs what it measures: the scores of the integer
# and memory measurements taken through `quintora run` and by starting the
# same modules from a shell, alternating run by run so that both sides see the
# same load. Prints each side's median, range and CV, and whether the medians
# differ by less than the wider side's range (its run-to-run spread).
#
#   bench/host/scores.sh [RUNS] [BUILD_DIR]      (defaults: 5, build)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-5}
build=${2:-build}
q="$build/bin/quintora"
for f in "$q" "$build/bin/quintora-cpu" "$build/bin/quintora-mem"; do
    [[ -x $f ]] || { echo "missing $f: build first (make build)" >&2; exit 1; }
done
threads=$(nproc)  # the processors of this affinity mask, as quintora's default

host_int=() host_mem=() shell_int=() shell_mem=()
for ((i = 1; i <= runs; i++)); do
    json=$("$q" run --only cpu.int,mem --runs 1 --progress never --json - 2>/dev/null)
    read -r int mem < <(python3 -c '
import json, sys
d = json.load(sys.stdin)
print(" ".join(str(int(m["runs"][0]["values"]["score"])) for m in d["measurements"]))' <<<"$json")
    host_int+=("$int") host_mem+=("$mem")

    c=bench-scores-$RANDOM$RANDOM$RANDOM
    line=$("$build/bin/quintora-cpu" -t 1 -s "$threads" -c "$c")
    shell_int+=("$("$q" verify --module cpu --checksum "$c" "$line")")
    line=$("$build/bin/quintora-mem" "$c")
    shell_mem+=("$("$q" verify --module mem --checksum "$c" "$line")")
    echo "round $i: quintora run $int / $mem, shell ${shell_int[-1]} / ${shell_mem[-1]}"
done

python3 - "${host_int[*]}" "${shell_int[*]}" "${host_mem[*]}" "${shell_mem[*]}" <<'PY'
import statistics as st, sys
def show(name, host, shell):
    h, s = [float(x) for x in host.split()], [float(x) for x in shell.split()]
    def line(side, v):
        cv = 100 * st.stdev(v) / st.mean(v) if len(v) > 1 else 0
        print(f"  {side:13} median {st.median(v):14,.0f}  range {min(v):,.0f}-{max(v):,.0f}  CV {cv:.1f} %")
        return max(v) - min(v)
    print(name)
    spread = max(line("quintora run", h), line("shell", s))
    diff = abs(st.median(h) - st.median(s))
    verdict = "within" if diff <= spread else "OUTSIDE"
    print(f"  medians differ by {diff:,.0f} ({100 * diff / st.median(s):.1f} %), {verdict} the spread")
show("cpu.int (points)", sys.argv[1], sys.argv[2])
show("mem (MB/s)", sys.argv[3], sys.argv[4])
PY
