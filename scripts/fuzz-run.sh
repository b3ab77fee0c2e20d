#!/bin/bash
# Runs the libFuzzer targets of a fuzz build (make build-fuzz) for SECONDS each, two at a
# time unless FUZZ_JOBS says otherwise:
#   scripts/fuzz-run.sh BUILD_FUZZ_DIR SECONDS [TARGET...]
# TARGET is a name of BUILD_FUZZ_DIR/fuzz_targets.txt ("srecord", "profile", ...); all of
# them when none is named. Each run starts from a copy of the checked-in corpus in
# BUILD_FUZZ_DIR/fuzz-runs/<name>/corpus (the checked-in folder never grows here) and
# uses the target's dictionary. Any finding fails the run: a crash, a sanitizer report,
# a leak, an input slower than FUZZ_TIMEOUT seconds (10) or a run over FUZZ_RSS_MB (2560).
# The finding is left in BUILD_FUZZ_DIR/fuzz-runs/<name>/ and named in the output, with
# the command that reproduces it.
set -eu

if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_FUZZ_DIR SECONDS [TARGET...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
shift 2
manifest="$build/fuzz_targets.txt"
if [ ! -f "$manifest" ]; then
    echo "$manifest missing: configure $build with -DBORVANE_FUZZ=ON (make build-fuzz)" >&2
    exit 2
fi

export FUZZ_SECONDS_EACH=$seconds FUZZ_RUNS_DIR="$build/fuzz-runs"
export FUZZ_TIMEOUT=${FUZZ_TIMEOUT:-10} FUZZ_RSS_MB=${FUZZ_RSS_MB:-2560}
# UBSan reports end the run (the build has -fno-sanitize-recover); the stack helps.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# One target: name, binary, checked-in corpus, dictionary ("-" for none). Writes
# fuzz-runs/<name>/result: "ok EXECUTIONS SEEDS CORPUS" or "FAIL ...".
run_one() {
    local name=$1 binary=$2 corpus=$3 dict=$4
    local work="$FUZZ_RUNS_DIR/$name"
    rm -rf "$work"
    mkdir -p "$work/corpus"
    cp "$corpus"/. "$work/corpus/" -R
    local seeds
    seeds=$(find "$work/corpus" -type f | wc -l)
    local args=(-max_total_time="$FUZZ_SECONDS_EACH" -timeout="$FUZZ_TIMEOUT"
        -rss_limit_mb="$FUZZ_RSS_MB" -print_final_stats=1 -artifact_prefix="$work/")
    [ "$dict" != "-" ] && args+=(-dict="$dict")
    local rc=0
    "$binary" "${args[@]}" "$work/corpus" >"$work/log" 2>&1 || rc=$?
    local execs corpus_now
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -1)
    corpus_now=$(find "$work/corpus" -type f | wc -l)
    if [ "$rc" -eq 0 ]; then
        echo "ok ${execs:-?} $seeds $corpus_now" >"$work/result"
    else
        echo "FAIL ${execs:-?} $seeds $corpus_now exit $rc" >"$work/result"
    fi
}
export -f run_one

declare -A wanted=()
for t in "$@"; do wanted[$t]=1; done
names=()
lines=()
while IFS=$'\t' read -r name binary corpus dict; do
    [ -n "$name" ] || continue
    if [ $# -gt 0 ] && [ -z "${wanted[$name]:-}" ]; then continue; fi
    names+=("$name")
    lines+=("$name"$'\t'"$binary"$'\t'"$corpus"$'\t'"$dict")
    unset "wanted[$name]"
done <"$manifest"
if [ ${#wanted[@]} -gt 0 ]; then
    echo "no such fuzz target: ${!wanted[*]} (see $manifest)" >&2
    exit 2
fi

jobs=${FUZZ_JOBS:-2}
echo "fuzzing ${#names[@]} targets for ${seconds} s each, $jobs at a time"
start=$(date +%s)
printf '%s\n' "${lines[@]}" |
    xargs -d '\n' -P "$jobs" -I{} bash -c 'IFS=$'"'"'\t'"'"' read -r n b c d <<<"$1"; run_one "$n" "$b" "$c" "$d"' _ {}

failed=0
for name in "${names[@]}"; do
    work="$FUZZ_RUNS_DIR/$name"
    verdict=FAIL execs="?" seeds="?" corpus_now="?" rest="no result"
    [ -f "$work/result" ] && read -r verdict execs seeds corpus_now rest <"$work/result"
    if [ "$verdict" = ok ]; then
        echo "fuzz_$name: ok, $execs executions in $seconds s (corpus $seeds -> $corpus_now inputs)"
        continue
    fi
    failed=1
    echo "fuzz_$name: FAILED ($rest) after $execs executions; from $work/log:"
    # The report itself: from the sanitizer's or libFuzzer's first error line on.
    report=$(grep -n -m1 -E '^==[0-9]+==ERROR|runtime error:|^==[0-9]+== ERROR: libFuzzer|broken promise|^ERROR: libFuzzer' "$work/log" | cut -d: -f1)
    sed -n "${report:-1},+40p" "$work/log" | sed 's/^/    /'
    for finding in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* \
        "$work"/slow-unit-*; do
        [ -e "$finding" ] || continue
        echo "  finding: $finding"
        echo "    reproduce: $build/tests/fuzz/fuzz_$name $finding"
    done
done
echo "fuzzing took $(($(date +%s) - start)) s"
exit $failed
