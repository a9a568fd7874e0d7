#!/usr/bin/env bash
# Runs the benchmarks and prints every ratio and figure they report beside
# its baseline (bench/baseline.txt: the figures of the last release on the
# reference machine), marking those more than 15% worse. All ratios and
# figures are "lower is better" (product / anchor, megabytes, milliseconds).
#
#   scripts/bench-compare.sh [-b build-dir] [-o output-file] [bench args...]
#   scripts/bench-compare.sh --from output-file      (compare saved output)
#
# Without bench names it runs bench_listframe, bench_grid, bench_filter,
# bench_data, bench_http (list only) and bench_module. A bench is named
# with its arguments as one word, e.g. "bench_module --quick".
# Exit status: 0, or 1 when some figure is more than 15% worse.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$here/build"
out=""
from=""
while [ $# -gt 0 ]; do
    case "$1" in
        -b) build="$2"; shift 2 ;;
        -o) out="$2"; shift 2 ;;
        --from) from="$2"; shift 2 ;;
        *) break ;;
    esac
done
baseline="$here/bench/baseline.txt"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

if [ -z "$from" ]; then
    if [ $# -eq 0 ]; then
        set -- "bench_listframe" "bench_grid" "bench_filter" "bench_data" "bench_http 1000000 0" "bench_module"
    fi
    from="${out:-$(mktemp)}"
    : > "$from"
    for b in "$@"; do
        read -r -a cmd <<< "$b"
        echo "== ${cmd[*]} ($(cut -d' ' -f1-3 /proc/loadavg))" | tee -a "$from"
        "$build/bin/${cmd[0]}" "${cmd[@]:1}" 2>&1 | tee -a "$from" || echo "== ${cmd[0]} failed" | tee -a "$from"
    done
fi

awk -v baseline="$baseline" '
    BEGIN {
        while ((getline line < baseline) > 0) {
            if (line ~ /^[ \t]*(#|$)/) continue
            split(line, f, /[ \t]+/)
            base[f[1]] = f[2]; order[++nb] = f[1]
        }
        worse = 0
    }
    /^(ratio|figure) / { now[$2] = $3; if (!($2 in seen)) { seen[$2] = 1; names[++nn] = $2 } }
    END {
        printf "%-44s %10s %10s %8s\n", "name", "now", "baseline", "change"
        for (i = 1; i <= nn; ++i) {
            n = names[i]
            if (n in base && base[n] > 0) {
                ch = (now[n] / base[n] - 1) * 100
                mark = ch > 15 ? "  WORSE" : ""
                if (ch > 15) worse = 1
                printf "%-44s %10.3f %10.3f %+7.1f%%%s\n", n, now[n], base[n], ch, mark
            } else {
                printf "%-44s %10.3f %10s %8s\n", n, now[n], "-", "new"
            }
        }
        for (i = 1; i <= nb; ++i)
            if (!(order[i] in seen))
                printf "%-44s %10s %10.3f %8s\n", order[i], "-", base[order[i]], "not run"
        exit worse
    }' "$from"
