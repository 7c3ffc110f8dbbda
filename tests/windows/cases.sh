#!/usr/bin/env bash
# The cases of one run of the Windows build's tests, as ctest reports them (see CMakeLists.txt).
# A run is a GoogleTest program, or the node tests through run-node.sh, whose reporter writes
# GoogleTest's lines; each case ends with one of
#   [       OK ] NAME (N ms)      [  FAILED  ] NAME (N ms)      [  SKIPPED ] NAME (N ms)
# and a skipped case's reason is the text between a line that ends in ": Skipped" and that end.
#
# cases.sh run OUTPUT [--may-skip CASE]... -- COMMAND...
#   Runs COMMAND with its output also in OUTPUT. Its exit code is COMMAND's, or 1 when a case
#   skipped that is not named with --may-skip (it would be folded into the run's pass) or
#   skipped without saying why.
# cases.sh result OUTPUT CASE
#   The verdict of CASE in the run that wrote OUTPUT: exit code 0 when it passed, 77 when it
#   skipped (its reason is the output), 1 when it failed or is not in the run.
# cases.sh skipped DIR
#   Every case that skipped in the runs whose outputs are in DIR, with its reason: ctest names a
#   skipped test but does not show its output.
set -uo pipefail

# One line "passed|failed|skipped<TAB>NAME<TAB>REASON" per case of the output on standard input.
case_lines() {
  awk '
    function name_of(line) {
      line = substr(line, 14)
      sub(/ \([0-9]+ ms\)$/, "", line)
      sub(/, where GetParam\(\) = .*$/, "", line)
      return line
    }
    { sub(/\r$/, "") }
    /: Skipped$/ { reading = 1; reason = ""; next }
    /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
      printf "skipped\t%s\t%s\n", name_of($0), reason
      reading = 0; reason = ""; next
    }
    /^\[       OK \] .* \([0-9]+ ms\)$/ { printf "passed\t%s\t\n", name_of($0); reading = 0; next }
    /^\[  FAILED  \] .* \([0-9]+ ms\)$/ { printf "failed\t%s\t\n", name_of($0); reading = 0; next }
    /^\[ RUN      \] / { reading = 0; reason = ""; next }
    reading && $0 != "" { reason = reason (reason == "" ? "" : " ") $0 }
  '
}

mode=${1:-}
case "$mode" in
  run)
    output=$2
    run=$(basename "$output" .log)
    shift 2
    may_skip=()
    while [ "$#" -gt 0 ] && [ "$1" != "--" ]; do
      [ "$1" = "--may-skip" ] || { echo "cases.sh: unknown option $1" >&2; exit 2; }
      may_skip+=("$2")
      shift 2
    done
    shift
    mkdir -p "$(dirname "$output")"
    "$@" 2>&1 | tee "$output"
    code=${PIPESTATUS[0]}
    unreported=0
    while IFS=$'\t' read -r status name reason; do
      [ "$status" = skipped ] || continue
      if [ -z "$reason" ]; then
        echo "cases.sh: $name skipped without saying why" >&2
        unreported=1
      fi
      known=0
      for allowed in "${may_skip[@]}"; do [ "$allowed" = "$name" ] && known=1; done
      if [ "$known" = 0 ]; then
        echo "cases.sh: $name skipped ($reason) but ctest has no test of its own for it:" \
          "add \"$name\" to MAY_SKIP of orv_wine_test($run) under tests/windows/" >&2
        unreported=1
      fi
    done < <(case_lines <"$output")
    [ "$code" = 0 ] && [ "$unreported" = 1 ] && code=1
    exit "$code"
    ;;
  result)
    output=$2
    wanted=$3
    [ -f "$output" ] || { echo "no output of the run at $output" >&2; exit 1; }
    verdict=$(case_lines <"$output" | awk -F '\t' -v name="$wanted" '$2 == name')
    status=${verdict%%$'\t'*}
    reason=${verdict#*$'\t'*$'\t'}
    case "$status" in
      passed) echo "$wanted passed in the run"; exit 0 ;;
      skipped) echo "$wanted skipped: $reason"; exit 77 ;;
      failed) echo "$wanted failed in the run (its output is in $output)"; exit 1 ;;
      *) echo "$wanted is not in the run (its output is in $output)"; exit 1 ;;
    esac
    ;;
  skipped)
    for output in "$2"/*.log; do
      [ -f "$output" ] || continue
      case_lines <"$output" | awk -F '\t' -v run="$(basename "$output" .log)" \
        '$1 == "skipped" { printf "%s/%s: %s\n", run, $2, $3 }'
    done
    ;;
  *)
    echo "usage: cases.sh run OUTPUT [--may-skip CASE]... -- COMMAND... | cases.sh result OUTPUT CASE" \
      "| cases.sh skipped DIR" >&2
    exit 2
    ;;
esac
