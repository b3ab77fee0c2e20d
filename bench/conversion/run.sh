#!/usr/bin/env bash
# Conversion benchmark: the kernel's S-record conversion as a whole process, `borvane -C
# DIR inspect IMAGE -o OUT` (or, where the command-line tool is not built, the
# benchmark's own convert_bench), against two independent converters, srec_cat and
# objcopy, and against reading the file alone, `cat FILE >/dev/null`, on 1, 4 and 32 MiB
# images. Every output is first checked to be byte-identical to srec_cat's.
#
#   bench/conversion/run.sh BUILD_DIR [PAIRS]
#   BENCH_CALLGRIND=1 bench/conversion/run.sh BUILD_DIR   # also instruction counts
#
# Each figure is the median of PAIRS paired ratios (default 11), the two runs of a pair
# back to back (pair_timer.py), printed with the 1-minute load average before and after
# its series: on a shared machine the wall times of a loaded series mean little. The
# ratio of CPU times (user + system) is printed beside it. Peak memory is the most
# resident memory of any run (getrusage). With BENCH_CALLGRIND=1, the instructions the
# kernel's conversion executes (valgrind's callgrind) are a second, repeatable measure.
#
# Goals: at 32 MiB srec_cat / ours >= 30x, objcopy / ours >= 8x, ours / cat <= 3.5x; at
# 1 MiB objcopy / ours >= 1.5x; peak memory at most the device (32 MiB) + 8 MiB.
set -euo pipefail

BUILD=$(cd "${1:?usage: run.sh BUILD_DIR [PAIRS]}" && pwd)
PAIRS=${2:-11}
HERE=$(cd "$(dirname "$0")" && pwd)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/borvane-bench-conversion-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

for tool in python3 srec_cat objcopy cmp awk; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 2; }
done

if [ -x "$BUILD/bin/borvane" ]; then
    OURS=borvane
elif [ -x "$BUILD/bench/conversion/convert_bench" ]; then
    OURS=convert_bench
    echo "note: $BUILD/bin/borvane is not built; timing convert_bench"
else
    echo "run.sh: neither $BUILD/bin/borvane nor convert_bench is built" >&2
    exit 2
fi

echo "generating images in $WORK ..."
python3 "$HERE/make_bench_dir.py" "$WORK" 1 4 32
DEVICE_MIB=32

# The command of each tool for: input, output, image size. Each image covers addresses
# 0 .. its size in the one flash device at address 0.
cmd_of() {
    case $1 in
        borvane) echo "$BUILD/bin/borvane -C $WORK inspect $2 -o $3" ;;
        convert_bench) echo "$BUILD/bench/conversion/convert_bench $WORK $2 $3" ;;
        srec_cat) echo "srec_cat $2 -Motorola -fill 0xFF 0 $4 -offset -0 -o $3 -Binary" ;;
        objcopy) echo "objcopy -I srec -O binary --gap-fill 0xFF $2 $3" ;;
        cat) echo "cat $2" ;;
    esac
}

fmt() { awk -v a="$1" 'BEGIN { printf "%.2f", a }'; }
field() { tr ' ' '\n' <<< "$1" | sed -n "s/^$2=//p"; }
verdict() { awk -v a="$1" -v op="$2" -v b="$3" \
    'BEGIN { ok = (op == ">=") ? a >= b : a <= b; print ok ? "met" : "MISSED" }'; }

status=0
for mib in 1 4 32; do
    in="$WORK/image-${mib}MiB.mot"
    size=$((mib << 20))
    echo
    echo "== ${mib} MiB image ($(( $(stat -c %s "$in") / 1000000 )) MB of S-record text)," \
         "median of $PAIRS paired ratios"

    # Same bytes as srec_cat, or no figures.
    for tool in srec_cat objcopy $OURS; do
        rm -f "$WORK/$tool.bin"
        $(cmd_of $tool "$in" "$WORK/$tool.bin" $size) >/dev/null 2>&1 || true
    done
    for tool in objcopy $OURS; do
        if ! cmp -s "$WORK/$tool.bin" "$WORK/srec_cat.bin"; then
            echo "  $tool: OUTPUT DIFFERS from srec_cat"; status=1
        fi
    done
    [ $status = 0 ] || continue

    ours_out="$WORK/ours.bin"
    ours_cmd=$(cmd_of $OURS "$in" "$ours_out" $size)
    declare -A result=()
    for other in srec_cat objcopy cat; do
        other_out="$WORK/$other.bin"
        [ $other = cat ] && other_out=-
        other_cmd=$(cmd_of $other "$in" "$other_out" $size)
        if [ $other = cat ]; then
            # ours / cat: ours is the second command of the pair.
            result[$other]=$(python3 "$HERE/pair_timer.py" "$PAIRS" - "$ours_out" \
                "$other_cmd" "$ours_cmd")
        else
            result[$other]=$(python3 "$HERE/pair_timer.py" "$PAIRS" "$ours_out" "$other_out" \
                "$ours_cmd" "$other_cmd")
        fi
    done

    printf '  %-22s %8s %8s %12s %12s   %s\n' ratio wall cpu "median s" "vs median s" \
        "load 1m before -> after"
    for other in srec_cat objcopy cat; do
        r=${result[$other]}
        if [ $other = cat ]; then
            name="$OURS / cat"; ours_s=$(field "$r" wall_b); other_s=$(field "$r" wall_a)
        else
            name="$other / $OURS"; ours_s=$(field "$r" wall_a); other_s=$(field "$r" wall_b)
        fi
        printf '  %-22s %7sx %7sx %12s %12s   %s -> %s\n' "$name" "$(fmt "$(field "$r" wall)")" \
            "$(fmt "$(field "$r" cpu)")" "$ours_s" "$other_s" "$(field "$r" load_before)" \
            "$(field "$r" load_after)"
    done
    rss_kib=0
    for other in srec_cat objcopy; do
        k=$(field "${result[$other]}" rss_a)
        [ "$k" -gt "$rss_kib" ] && rss_kib=$k
    done
    k=$(field "${result[cat]}" rss_b)
    [ "$k" -gt "$rss_kib" ] && rss_kib=$k
    rss_mib=$(awk -v k="$rss_kib" 'BEGIN { printf "%.1f", k / 1024 }')
    echo "  peak memory of $OURS: $rss_mib MiB (device $DEVICE_MIB MiB)"

    if [ $mib = 32 ]; then
        echo "  goals: srec_cat / $OURS >= 30x $(verdict "$(field "${result[srec_cat]}" wall)" '>=' 30)," \
             "objcopy / $OURS >= 8x $(verdict "$(field "${result[objcopy]}" wall)" '>=' 8)," \
             "$OURS / cat <= 3.5x $(verdict "$(field "${result[cat]}" wall)" '<=' 3.5)," \
             "peak memory <= $((DEVICE_MIB + 8)) MiB $(verdict "$rss_mib" '<=' $((DEVICE_MIB + 8)))"
    elif [ $mib = 1 ]; then
        echo "  goal: objcopy / $OURS >= 1.5x $(verdict "$(field "${result[objcopy]}" wall)" '>=' 1.5)"
    fi
    unset result

    if [ "${BENCH_CALLGRIND:-0}" = 1 ] && command -v valgrind >/dev/null; then
        for tool in $OURS objcopy; do
            rm -f "$WORK/cg.bin"
            n=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
                $(cmd_of $tool "$in" "$WORK/cg.bin" $size) 2>&1 >/dev/null |
                sed -n 's/.*Collected : *//p')
            echo "  instructions ($tool, callgrind): $n"
        done
    fi
done
exit $status
