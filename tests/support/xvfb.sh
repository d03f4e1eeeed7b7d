# Sourced by the scripts that need an X server of their own (sh or bash).
# start_xvfb NUMBER_FILE: starts Xvfb on a free display of its own, waits until it accepts clients,
# and sets DISPLAY and xvfb_pid. A display is claimed by the server's own lock file, so two starts
# never share one: a server that finds its number taken ends, and the next number is tried. The
# server writes the number to NUMBER_FILE once it listens (-displayfd); a server left to pick
# its number itself takes no lock, and another could start on that number as well. -noreset:
# a server resets whenever its last client leaves, and a client that connects meanwhile fails
# (a loop of xdotool calls leaves often).
start_xvfb() {
  _xvfb_tries=0
  while [ $_xvfb_tries -lt 100 ]; do
    # Numbers no other script scans, from a different place for each caller.
    _xvfb_n=$((300 + ($$ + _xvfb_tries * 7) % 100))
    _xvfb_tries=$((_xvfb_tries + 1))
    [ -e "/tmp/.X$_xvfb_n-lock" ] && continue
    : >"$1"
    Xvfb ":$_xvfb_n" -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$1" >/dev/null 2>&1 </dev/null &
    xvfb_pid=$!
    _xvfb_waited=0
    while ! grep -qx "$_xvfb_n" "$1" 2>/dev/null; do
      kill -0 "$xvfb_pid" 2>/dev/null || break
      if [ $_xvfb_waited -ge 300 ]; then
        echo "Xvfb :$_xvfb_n did not come up within 30 s" >&2
        kill "$xvfb_pid" 2>/dev/null
        xvfb_pid=
        return 1
      fi
      sleep 0.1
      _xvfb_waited=$((_xvfb_waited + 1))
    done
    if grep -qx "$_xvfb_n" "$1" 2>/dev/null; then
      DISPLAY=":$_xvfb_n"
      export DISPLAY
      return 0
    fi
    # The number was taken: the server has ended.
    wait "$xvfb_pid" 2>/dev/null || true
  done
  xvfb_pid=
  echo "no free X display in 300-399" >&2
  return 1
}

# focus_window WINDOW: gives WINDOW the keyboard focus and waits until it has it (10 s at most),
# so that one key typed after it reaches that window and no other.
focus_window() {
  _xvfb_waited=0
  while [ "$(xdotool getwindowfocus 2>/dev/null)" != "$1" ]; do
    if [ $_xvfb_waited -ge 100 ]; then
      echo "window $1 never took the focus" >&2
      return 1
    fi
    xdotool windowfocus "$1" 2>/dev/null || true
    sleep 0.1
    _xvfb_waited=$((_xvfb_waited + 1))
  done
}
