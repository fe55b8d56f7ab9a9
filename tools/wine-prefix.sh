# Sourced by tools/wine-run and ./check windows: the environment for running the Windows build
# under wine, in a prefix of the build's own.

# Sets WINEPREFIX and the quiet settings, makes the prefix once (with an empty AeDebug debugger,
# so that a crash ends the program with a status instead of a debugger's dump) and keeps one
# wineserver running: without it every wine process waits seconds for a server of its own.
twinlyst_wine_env() {
  local build
  mkdir -p "$1"
  # Absolute, since the tests run the program from directories of their own.
  build=$(cd "$1" && pwd)
  export WINEPREFIX="$build/wineprefix"
  export WINEDEBUG=-all
  # Wine would otherwise offer to install Mono and Gecko when it makes the prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.twinlyst-ready" ]; then
      wineboot -i >/dev/null 2>&1
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Debugger /t REG_SZ /d '' /f >/dev/null 2>&1
      wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
        /v Auto /t REG_SZ /d 1 /f >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.twinlyst-ready"
    fi
    # A server already running for the prefix makes this one end at once.
    wineserver -p30 </dev/null >/dev/null 2>&1 9>&- || true
    # The first program of a server starts wine's own services, which inherit its output: started
    # here, they hold no pipe of a test's open.
    wine cmd.exe /c exit </dev/null >/dev/null 2>&1 9>&- || true
  ) 9>"$build/.wine-lock"
}
