# The X server and Wine start-up the screenshot scripts and the Windows tests share.
# Sourced (POSIX sh), not run:
#   . scripts/lib/xvfb-wine.sh
#   wine_env WINDOWS_BUILD_DIR      # WINEPREFIX inside that build, no debug output, no
#                                   # Mono or Gecko installer prompts
#   with_xvfb WxH LOG CMD [ARGS...] # CMD on an X server of its own (Xvfb) of that size,
#                                   # on a display number nobody uses; the server's
#                                   # output goes to LOG; CMD's exit status is returned
#   on_wine_desktop NAME WxH LOG PROGRAM [ARGS...]
#                                   # PROGRAM under Wine in a Wine desktop of its own
#                                   # (explorer /desktop) on such an X server: Wine's
#                                   # default desktop started without a server cannot
#                                   # show a window. Wine's explorer does not pass the
#                                   # program's exit status on.
# Needs Xvfb (scripts/setup-deps.sh) and, for Wine, scripts/setup-windows-deps.sh.

wine_env() {
    WINEPREFIX="$1/wine-prefix"
    WINEDEBUG=-all
    WINEDLLOVERRIDES="mscoree,mshtml="
    export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
}

with_xvfb() {
    _xw_size=$1
    _xw_log=$2
    shift 2
    command -v Xvfb > /dev/null || { echo "Xvfb is missing (scripts/setup-deps.sh)" >&2; return 1; }
    _xw_display=
    for _xw_n in $(seq 90 160); do
        if [ ! -e "/tmp/.X$_xw_n-lock" ] && [ ! -e "/tmp/.X11-unix/X$_xw_n" ]; then
            _xw_display=$_xw_n
            break
        fi
    done
    [ -n "$_xw_display" ] || { echo "no free X display" >&2; return 1; }
    Xvfb ":$_xw_display" -screen 0 "${_xw_size}x24" -nolisten tcp > "$_xw_log" 2>&1 &
    _xw_pid=$!
    _xw_tries=0
    while [ ! -e "/tmp/.X11-unix/X$_xw_display" ]; do
        _xw_tries=$((_xw_tries + 1))
        if [ $_xw_tries -gt 100 ] || ! kill -0 "$_xw_pid" 2> /dev/null; then
            echo "Xvfb did not start:" >&2
            cat "$_xw_log" >&2
            kill "$_xw_pid" 2> /dev/null || true
            return 1
        fi
        sleep 0.1
    done
    _xw_rc=0
    DISPLAY=":$_xw_display" "$@" || _xw_rc=$?
    kill "$_xw_pid" 2> /dev/null || true
    wait "$_xw_pid" 2> /dev/null || true
    return $_xw_rc
}

on_wine_desktop() {
    _wd_name=$1
    _wd_size=$2
    _wd_log=$3
    shift 3
    with_xvfb "$_wd_size" "$_wd_log" wine explorer "/desktop=$_wd_name,$_wd_size" "$@" < /dev/null
}
