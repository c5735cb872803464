# Sourced by scripts/test and scripts/run: a private Xvfb for headless runs.
# The server picks a free display number itself (-displayfd), so runs side by
# side never share a server or stop each other's.
# -noreset: without it the server resets whenever its last client leaves,
# and a test connecting during the reset cannot open the display.
#
# The software rasterizer keeps compiled shaders in an on-disk cache whose
# key leaves out LP_NATIVE_VECTOR_WIDTH: machine code cached by a run at the
# default width, loaded into a run at another, corrupts the heap inside the
# first draw that uses it. A run that sets the width gets a cache of that
# width alone.
if [ -n "${LP_NATIVE_VECTOR_WIDTH:-}" ] && [ -z "${MESA_SHADER_CACHE_DIR:-}" ]; then
  export MESA_SHADER_CACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/mesa-width-$LP_NATIVE_VECTOR_WIDTH"
fi
XVFB_PID=""
stop_xvfb() {
  if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
  XVFB_PID=""
}
start_xvfb() { # exports DISPLAY on success
  local out n
  out="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$out" >/dev/null 2>&1 &
  XVFB_PID=$!
  for _ in $(seq 1 100); do
    n="$(head -n 1 "$out" 2>/dev/null || true)"
    if [ -n "$n" ] && xdpyinfo -display ":$n" >/dev/null 2>&1; then
      rm -f "$out"; export DISPLAY=":$n"; return 0
    fi
    kill -0 "$XVFB_PID" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$out"; stop_xvfb; return 1
}
