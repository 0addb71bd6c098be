#!/usr/bin/env bash
# Start-up cost of the default release build of bilinear-demo, side by side with the least a
# program can do for the same output: a static C program that write()s the expected transcript.
# Prints the wall-time ratio (rounds of hyperfine, the two programs alternating) and the
# instructions each executes (valgrind's callgrind). A benchmark: it fails no build.
#
#   bench/startup.sh [ROUNDS]        needs cmake, ninja, a C and C++ compiler, hyperfine,
#                                    valgrind and python3 (Debian packages of those names)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$root/build/bench-startup
rounds=${1:-10}
mkdir -p "$work"

cmake -S "$root" -B "$work/demo" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DBILINEAR_DEMO_BUILD_TESTS=OFF >/dev/null
cmake --build "$work/demo" >/dev/null
demo=$work/demo/bilinear-demo

{
    echo 'static const unsigned char transcript[] = {'
    od -An -v -tu1 "$root/tests/demo/data/transcript.euc-kr.txt" | sed -E 's/([0-9]+)/\1,/g'
    echo '};'
    echo '#include <unistd.h>'
    echo 'int main(void) { return write(1, transcript, sizeof transcript) < 0; }'
} >"$work/baseline.c"
cc -O2 -static -o "$work/baseline" "$work/baseline.c"
baseline=$work/baseline

if ! cmp -s <("$baseline") <("$demo"); then
    echo "startup.sh: the demo's transcript differs from tests/demo/data/transcript.euc-kr.txt" >&2
    exit 1
fi

# Short rounds, each program going first in every other one, so that a change in the machine's
# load falls on both alike.
for round in $(seq "$rounds"); do
    order=("$baseline" "$demo")
    ((round % 2)) || order=("$demo" "$baseline")
    hyperfine -N --style none --warmup 50 --runs 300 --export-json "$work/round-$round.json" \
              "${order[@]}" >/dev/null 2>&1
done

instructions() {
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$1" 2>&1 >/dev/null |
        sed -nE 's/.*Collected : ([0-9]+).*/\1/p'
}

python3 - "$work" "$rounds" "$(instructions "$baseline")" "$(instructions "$demo")" <<'PY'
import json, statistics, sys
work, rounds, base_ins, demo_ins = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
ratios = []
for r in range(1, rounds + 1):
    results = json.load(open(f"{work}/round-{r}.json"))["results"]
    base, demo = sorted(results, key=lambda result: not result["command"].endswith("baseline"))
    ratios.append(demo["median"] / base["median"])
    print(f"round {r}: baseline {base['median'] * 1e6:7.1f} us   demo {demo['median'] * 1e6:7.1f} us"
          f"   ratio {ratios[-1]:.3f}")
ratio = statistics.median(ratios)
print(f"wall-time ratio (median of rounds): {ratio:.3f}   goal <= 1.15: {'met' if ratio <= 1.15 else 'NOT met'}")
print(f"instructions: baseline {base_ins:,}   demo {demo_ins:,}"
      f"   goal <= 450,000: {'met' if demo_ins <= 450000 else 'NOT met'}")
PY
