# Sourced: a private Wine prefix under build/ with one persistent server, stopped on exit.
top=${top:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}
export WINEPREFIX=${WINEPREFIX:-$top/build/wineprefix}
export WINEDEBUG=-all
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset DISPLAY
kdr_wine_start() {
  mkdir -p "$WINEPREFIX"
  # One persistent server for the whole run keeps Wine's helpers from holding the runner's pipes open.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    # Plain wineboot: "wineboot -i" leaves two services.exe in a new prefix, each with its own service
    # database, so a service created through one is unknown to the next call.
    wineboot </dev/null >/dev/null 2>&1 || true
    wine winecfg /v win10 </dev/null >/dev/null 2>&1 || true
    # No crash debugger: winedbg --auto ends a crashed process with the exit code of the last thread
    # that ended before it (0 once any thread has exited), so a crash would pass as success. Without a
    # debugger that starts, the process ends with the exception's code (5 for an access violation).
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger \
      /d kdr-no-crash-debugger /f </dev/null >/dev/null 2>&1 || true
  fi
  wine cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
}
