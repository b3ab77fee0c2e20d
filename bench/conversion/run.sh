#!/usr/bin/env bash
# Conversion benchmark: times the kernel's S-record conversion as a whole process against
# two independent converters on the same 32 MiB and 4 MiB images, checks that every
# output is byte-identical, and prints median times, ratios and peak memory.
#
#   bench/conversion/run.sh BUILD_DIR
#
# Kernel side: BUILD_DIR/bin/borvane (`borvane -C DIR inspect IMAGE -o OUT`) when it is
# built and gives the right bytes, and BUILD_DIR/bench/conversion/convert_bench (init,
# convert, write the range: the kernel's own work without the tool's). Goals on the
# 32 MiB image: at least 15x faster than srec_cat and 2.5x faster than objcopy, peak
# memory at most the image buffer (32 MiB) + 16 MiB.
set -euo pipefail

BUILD=$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/borvane-bench-conversion-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

for tool in python3 srec_cat objcopy cmp awk; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 2; }
done
HAVE_TIME=1
[ -x /usr/bin/time ] || { HAVE_TIME=0; echo "note: /usr/bin/time missing (Debian package 'time'): no peak memory figures"; }
HAVE_HYPERFINE=1
command -v hyperfine >/dev/null || HAVE_HYPERFINE=0

echo "generating images in $WORK ..."
python3 "$HERE/make_bench_dir.py" "$WORK" 4 32

# The command of each tool for: input, output, image size. Each image covers addresses
# 0 .. its size in the one flash device at address 0.
cmd_of() {
    case $1 in
        borvane) echo "$BUILD/bin/borvane -C $WORK inspect $2 -o $3" ;;
        convert_bench) echo "$BUILD/bench/conversion/convert_bench $WORK $2 $3" ;;
        srec_cat) echo "srec_cat $2 -Motorola -fill 0xFF 0 $4 -offset -0 -o $3 -Binary" ;;
        objcopy) echo "objcopy -I srec -O binary --gap-fill 0xFF $2 $3" ;;
    esac
}

OURS=()
[ -x "$BUILD/bin/borvane" ] && OURS+=(borvane) || echo "note: $BUILD/bin/borvane is not built"
[ -x "$BUILD/bench/conversion/convert_bench" ] && OURS+=(convert_bench)
if [ ${#OURS[@]} = 0 ]; then
    echo "run.sh: neither $BUILD/bin/borvane nor convert_bench is built" >&2
    exit 2
fi

# "median-wall median-cpu" of lines "wall cpu"
medians_of() {
    awk '{ w[NR] = $1; c[NR] = $2 }
         function med(a, n,   i, j, t) {
             for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
             return (n % 2) ? a[(n+1)/2] : (a[n/2] + a[n/2+1]) / 2 }
         END { print med(w, NR), med(c, NR) }'
}

# Median wall seconds and CPU seconds (user + system) of a command writing to out, by
# hyperfine or by a loop with /usr/bin/time. On a shared machine the CPU time is the
# steadier figure. The output is removed before each run: rewriting a file in place
# makes some file systems flush it to disk on close, which would time the disk.
time_cmd() {
    local runs=$1 cmd=$2 out=$3 json="$WORK/timing.json"
    if [ "$HAVE_HYPERFINE" = 1 ]; then
        hyperfine -N --style none --warmup 1 --runs "$runs" --prepare "rm -f $out" \
            --export-json "$json" "$cmd" >/dev/null 2>&1
        python3 -c 'import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"][0]
u, s = r["user"], r["system"]  # per-run lists in newer versions, means in older ones
cpu = statistics.median(a + b for a, b in zip(u, s)) if isinstance(u, list) else u + s
print(r["median"], cpu)' "$json"
    else
        for _ in $(seq "$runs"); do
            rm -f "$out"
            /usr/bin/time -f "%e %U %S" $cmd 2>&1 >/dev/null | tail -1 | awk '{ print $1, $2 + $3 }'
        done | medians_of
    fi
}

peak_mib() {
    rm -f "$2"
    if [ "$HAVE_TIME" = 1 ]; then
        /usr/bin/time -f %M $1 2>&1 >/dev/null | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'
    else
        echo n/a
    fi
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { print (a >= b) ? "met" : "MISSED" }'; }

status=0
for mib in 32 4; do
    in="$WORK/image-${mib}MiB.mot"
    size=$((mib << 20))
    runs=$(( mib == 32 ? 5 : 10 ))
    echo
    echo "== ${mib} MiB image ($(( $(stat -c %s "$in") / 1000000 )) MB of S-record text), median of $runs runs"
    declare -A wall=() cpu=() rss=()
    for tool in srec_cat objcopy "${OURS[@]}"; do
        out="$WORK/$tool.bin"
        rm -f "$out"
        $(cmd_of $tool "$in" "$out" $size) >/dev/null 2>&1 || true
        if [ "$tool" != srec_cat ]; then
            if cmp -s "$out" "$WORK/srec_cat.bin"; then
                echo "$tool: output identical to srec_cat"
            else
                echo "$tool: OUTPUT DIFFERS from srec_cat"; status=1
            fi
        fi
        read -r wall[$tool] cpu[$tool] <<< "$(time_cmd "$runs" "$(cmd_of $tool "$in" "$out" $size)" "$out")"
        rss[$tool]=$(peak_mib "$(cmd_of $tool "$in" "$out" $size)" "$out")
    done

    printf '  %-14s %9s %9s %14s\n' tool "wall s" "cpu s" "peak RSS MiB"
    for tool in "${OURS[@]}" srec_cat objcopy; do
        printf '  %-14s %9.3f %9.3f %14s\n' $tool "${wall[$tool]}" "${cpu[$tool]}" "${rss[$tool]}"
    done
    for tool in "${OURS[@]}"; do
        echo "  $tool: srec_cat/$tool $(ratio "${wall[srec_cat]}" "${wall[$tool]}")x wall," \
             "$(ratio "${cpu[srec_cat]}" "${cpu[$tool]}")x cpu;" \
             "objcopy/$tool $(ratio "${wall[objcopy]}" "${wall[$tool]}")x wall," \
             "$(ratio "${cpu[objcopy]}" "${cpu[$tool]}")x cpu"
        if [ "$mib" = 32 ]; then
            echo "    goals: srec_cat >= 15x $(at_least "$(ratio "${wall[srec_cat]}" "${wall[$tool]}")" 15)," \
                 "objcopy >= 2.5x $(at_least "$(ratio "${wall[objcopy]}" "${wall[$tool]}")" 2.5)," \
                 "peak RSS <= 48 MiB $( [ "${rss[$tool]}" = n/a ] && echo n/a || at_least 48 "${rss[$tool]}")"
        fi
    done
    unset wall cpu rss
done
exit $status
