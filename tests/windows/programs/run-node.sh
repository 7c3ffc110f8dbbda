#!/usr/bin/env bash
# run-node.sh NODE_EXE SCRIPT [ARGUMENTS...]: Node.js for Windows under Wine (wine-run.sh), its
# standard output and error in a file, printed when it ends. Under Wine node.exe cannot write to a
# Unix pipe (console.log fails with EBADF), which is what ctest gives it. The tests report through
# case_reporter.mjs, in GoogleTest's lines (see ../cases.sh). The exit code is node's.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Wine's drive Z: is the root of this machine's file system.
reporter="file:///Z:${here// /%20}/case_reporter.mjs"
node_exe=$1
shift
out=$(mktemp "${TMPDIR:-/tmp}/orv-node.XXXXXX")
bash "$here/../wine-run.sh" "$node_exe" --test-reporter="$reporter" \
  --test-reporter-destination=stdout "$@" >"$out" 2>&1
code=$?
cat "$out"
rm -f "$out"
exit "$code"
