#!/usr/bin/env bash
# check_binaries.sh on images of its own, standing in for a deliverable (OrvendeliaService): a
# program importing comctl32's GetWindowSubclass by ordinal passes and one importing it by name
# is refused; and the import table's positive controls, with objdump's output altered the ways a
# parse can go wrong (no import table at all, function lines of another form, no kernel32.dll),
# each fail the check with its message.
#
# check_binaries_test.sh OBJDUMP IMPORTS_BY_NAME IMPORTS_BY_ORDINAL
set -uo pipefail
objdump=$1
by_name=$2
by_ordinal=$3
check=$(dirname "$0")/../check_binaries.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/build/bin"
# objdump with its output passed through the sed script in $ALTER (none: as it is).
cat >"$work/objdump" <<SCRIPT
#!/usr/bin/env bash
"$objdump" "\$@" | sed -e "\${ALTER:-}"
SCRIPT
chmod +x "$work/objdump"

failures=0
# expect IMAGE EXIT_STATUS TEXT [ALTER]: the check's exit status and a line of its output.
expect() {
  local image=$1 status=$2 text=$3 out got
  cp "$image" "$work/build/bin/OrvendeliaService.exe"
  out=$(ALTER=${4:-} bash "$check" "$work/objdump" "$work/build" OrvendeliaService)
  got=$?
  if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" <<<"$out"; then
    echo "FAIL: expected status $status and '$text' ($(basename "$image") ${4:+altered by '$4'}); got $got:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok: $text"
  fi
}

expect "$by_ordinal" 0 "ok OrvendeliaService"
expect "$by_name" 1 "FAIL OrvendeliaService: imports GetWindowSubclass from comctl32.dll by name"
expect "$by_ordinal" 1 "FAIL OrvendeliaService: no DLL read from the import table" \
  's/^The Import Tables/The Imports/'
expect "$by_ordinal" 1 "FAIL OrvendeliaService: imports no function of kernel32.dll" \
  's/^\t\([0-9a-f]*\)\t/\t\1:/'
expect "$by_ordinal" 1 "FAIL OrvendeliaService: imports no function of comctl32.dll" \
  '/<none>/d'
expect "$by_ordinal" 1 "FAIL OrvendeliaService: does not import kernel32.dll" \
  '/DLL Name: KERNEL32.dll/,/^$/d'
[ "$failures" -eq 0 ]
