# Sourced by the Windows end-to-end scripts: the Linux handset simulator on a
# pseudo-terminal whose link Wine maps as a COM port, ended when the script exits.
#
#   start_sim NAME LAYOUT    starts "$LINUX/bin/handset-sim" with LAYOUT, its flash in
#                            "$WORK/flash.bin", linked at "$LINK"; its output in
#                            "$WORK/sim.out" (the pseudo-terminal first) and sim.err; NAME
#                            names the test in a failure. Sets SIM_PID.

SIM_PID=""
stop_sim() {
    if [ -n "$SIM_PID" ]; then
        kill "$SIM_PID" 2>/dev/null || true
        wait "$SIM_PID" 2>/dev/null || true
    fi
}
trap stop_sim EXIT

start_sim() {
    rm -f "$LINK"
    "$LINUX/bin/handset-sim" --layout "$2" --flash "$WORK/flash.bin" \
        --link "$LINK" > "$WORK/sim.out" 2> "$WORK/sim.err" &
    SIM_PID=$!
    tries=0
    while [ ! -s "$WORK/sim.out" ] || [ ! -L "$LINK" ]; do
        tries=$((tries + 1))
        if [ $tries -gt 100 ] || ! kill -0 "$SIM_PID" 2>/dev/null; then
            echo "$1: handset-sim did not start:" >&2
            cat "$WORK/sim.err" >&2
            exit 1
        fi
        sleep 0.1
    done
}
