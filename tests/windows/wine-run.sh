#!/usr/bin/env bash
# Runs one Windows program of the Windows build's tests under Wine, in a run of its own (the tests
# call it through orv_wine_test, in CMakeLists.txt). The run gets a private Wine prefix that
# reports Windows 10 (a copy of a template the first run makes under the build folder) and a
# virtual X display for whatever makes windows, started before the prefix's wineserver so that
# both see it. Both end with the run, whose exit code is the program's.
#
# wine-run.sh PROGRAM.exe [ARGUMENTS...]
# ORV_WINE_TEMPLATE: where the template prefix lives (the test registration sets it).
set -uo pipefail

template=${ORV_WINE_TEMPLATE:?ORV_WINE_TEMPLATE names the template prefix}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs .NET or a browser, and Wine would offer to install them.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"

# The template's recipe; a template made by another recipe is made anew.
recipe=2
ready=$template/.ready-$recipe
make_template() {
  mkdir -p "$(dirname "$template")"
  exec 9>"$template.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    rm -rf "$template"
    WINEPREFIX=$template wineboot --init >/dev/null 2>&1
    WINEPREFIX=$template wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f \
      >/dev/null 2>&1
    # Wine's debugger for unhandled exceptions writes its report and ends the program instead of
    # waiting in a crash dialog that nobody will answer.
    WINEPREFIX=$template wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog \
      /t REG_DWORD /d 0 /f >/dev/null 2>&1
    WINEPREFIX=$template wineserver --wait
    touch "$ready"
  fi
  flock -u 9
  exec 9>&-
}
[ -f "$ready" ] || make_template

run=$(mktemp -d "${TMPDIR:-/tmp}/orv-wine.XXXXXX")
xvfb_pid=""
finish() {
  WINEPREFIX=$run/prefix wineserver --kill 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$run"
}
trap finish EXIT
trap 'exit 143' TERM INT
cp -a "$template" "$run/prefix"
export WINEPREFIX=$run/prefix

Xvfb -displayfd 3 -nolisten tcp -screen 0 1920x1080x24 3>"$run/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$run/display" ] && break
  sleep 0.05
done
[ -s "$run/display" ] || { echo "wine-run: the virtual display did not start" >&2; exit 125; }
export DISPLAY=:$(head -n 1 "$run/display")

wine "$@"
